// Reading and rewriting the text of a VobSub .idx.
#include "subfiles/VobSubIndex.h"

#include "base/ReportHooks.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace qm {

namespace {

// A CR counts as white space, so keys and values from files with CR LF line ends come out without
// it. The casts matter because isspace is undefined for negative char values.
std::string Trim(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// Changes letters one for one, so an offset found in the lowered text also holds in the original;
// the "index:" and "filepos:" searches rely on that.
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return char(std::tolower(c));
    });
    return s;
}

// A non-negative decimal number at p; false when there is none.
bool Number(const char *&p, int64_t &value)
{
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Capped at 2^40, so a long run of digits cannot overflow here, nor when Time multiplies
        // hours by 3,600,000 or a delay is added to the result. The digits are still all consumed.
        value = std::min<int64_t>(value * 10 + (*p - '0'), int64_t(1) << 40);
        ++p;
    }
    return true;
}

// "[+-]hh:mm:ss:ms" (the separator before the milliseconds may also be '.' or ',').
bool Time(const char *&p, int64_t &ms)
{
    while (*p == ' ')
        ++p;
    int sign = 1;
    if (*p == '-' || *p == '+')
        sign = *p++ == '-' ? -1 : 1;
    int64_t h, m, s, f;
    // Each colon is stepped over as it is tested. Minutes and seconds are not held below 60:
    // "00:90:00:000" is 5,400,000 ms.
    if (!Number(p, h) || *p++ != ':' || !Number(p, m) || *p++ != ':' || !Number(p, s))
        return false;
    if (*p != ':' && *p != '.' && *p != ',')
        return false;
    ++p;
    if (!Number(p, f))
        return false;
    // The last field is a plain count of milliseconds, not a decimal fraction: "00:00:01:5" is
    // 1005, and "-00:00:01:500" is -1500. Text after it is left at p, as a timestamp goes on with
    // its file position.
    ms = sign * (((h * 60 + m) * 60 + s) * 1000 + f);
    return true;
}

std::string Hex6(uint32_t v)
{
    return Format("%06x", v & 0xFFFFFF);
}

} // namespace

std::string VobSubTime(int64_t ms)
{
    if (ms < 0)
        ms = 0;
    // 3723004 gives "01:02:03:004". Hours are not wrapped and take more digits from 100 on.
    return Format("%02lld:%02lld:%02lld:%03lld",
                  static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
}

// Works in two passes: the text is first cut into lines, which are kept for a rewrite, then each
// line is read as a "key: value" setting. Unknown keys are passed over without an error. On
// failure index holds what was read up to the bad line.
bool ParseVobSubIndex(const std::string &text, VobSubIndex &index, std::string &error)
{
    index = VobSubIndex{};
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        index.lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // A closing line feed adds no empty line to the list, so it is noted here: "a\nb" and "a\nb\n"
    // both give two lines and differ only in this flag.
    index.finalLineEnd = !text.empty() && text.back() == '\n';

    // Each "delay:" line replaces the value rather than adding to it, and an "id:" line does not
    // clear it.
    int64_t delay = 0;
    // Editors that save as UTF-8 may begin the file with a byte order mark; it is kept in
    // the line for a rewrite, but it is no part of the first key.
    const std::string bom = "\xEF\xBB\xBF";
    for (size_t n = 0; n < index.lines.size(); ++n) {
        const std::string &raw = index.lines[n];
        const bool marked = n == 0 && raw.compare(0, bom.size(), bom) == 0;
        const std::string line = Trim(marked ? raw.substr(bom.size()) : raw);
        auto fail = [&](const char *what) {
            error = Format("line %zu (\"%.60s\"): %s", n + 1, line.c_str(), what);
            return false;
        };
        if (line.empty() || line[0] == '#')
            continue;
        // The first colon ends the key; times in the value contain more of them.
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue; // not a setting: left as it is
        const std::string key = Lower(Trim(line.substr(0, colon)));
        const std::string value = Trim(line.substr(colon + 1));
        const char *p = value.c_str();
        if (key == "size") {
            int64_t w, h;
            // No blanks are allowed around the x. The second Number steps over it only after the
            // test has found it.
            if (!Number(p, w) || (*p != 'x' && *p != 'X') || !Number(++p, h))
                return fail("the frame size is not WIDTHxHEIGHT");
            index.width = int(w);
            index.height = int(h);
        } else if (key == "palette" && value.empty()) {
            // Written by tools that had no colours to give: no palette, but the line a
            // palette change fills in.
            index.paletteLine = int(n);
        } else if (key == "palette") {
            size_t at = 0;
            int count = 0;
            // Entries past the sixteenth are ignored, and missing ones keep their earlier value, 0
            // at the start. The <= catches a trailing comma: after "ff0000," at equals the size,
            // 7, and the empty item is refused, while "ff0000" moves at past the end and stops.
            while (at <= value.size() && count < 16) {
                size_t comma = value.find(',', at);
                if (comma == std::string::npos)
                    comma = value.size();
                const std::string item = Trim(value.substr(at, comma - at));
                char *endp = nullptr;
                const unsigned long v = std::strtoul(item.c_str(), &endp, 16);
                if (item.empty() || *endp || v > 0xFFFFFF)
                    return fail("a palette entry is not a colour RRGGBB in hex");
                index.palette[size_t(count++)] = uint32_t(v);
                at = comma + 1;
            }
            index.hasPalette = true;
            index.paletteLine = int(n);
        } else if (key == "id") {
            VobSubStream stream;
            const size_t comma = value.find(',');
            stream.language = Trim(value.substr(0, comma));
            const size_t at = Lower(value).find("index:");
            if (at == std::string::npos)
                return fail("the stream has no \"index:\"");
            const char *q = value.c_str() + at + 6;
            while (*q == ' ')
                ++q;
            int64_t number;
            // 31 is the limit because the number is added to substream 0x20, and PrepareVobSub
            // uses it as an array index.
            if (!Number(q, number) || number > 31)
                return fail("the stream index is not a number from 0 to 31");
            stream.index = int(number);
            index.streams.push_back(stream);
        } else if (key == "delay") {
            if (!Time(p, delay))
                return fail("the delay is not [-]hh:mm:ss:ms");
        } else if (key == "timestamp") {
            // An entry joins the stream of the latest "id:" line, so there must be one.
            if (index.streams.empty())
                return fail("a timestamp comes before the first \"id:\" line");
            int64_t ms;
            if (!Time(p, ms))
                return fail("the time is not hh:mm:ss:ms");
            const size_t at = Lower(value).find("filepos:");
            if (at == std::string::npos)
                return fail("the timestamp has no \"filepos:\"");
            char *endp = nullptr;
            const char *q = value.c_str() + at + 8;
            const long long pos = std::strtoll(q, &endp, 16);
            if (endp == q || pos < 0)
                return fail("the file position is not a hexadecimal number");
            // A time of 1000 with a delay of -1500 is stored as 0.
            index.streams.back().entries.push_back({std::max<int64_t>(0, ms + delay), pos});
        }
    }
    return true;
}

std::string IndexTextWithPalette(const VobSubIndex &index, const std::array<uint32_t, 16> &palette)
{
    std::string values;
    for (size_t i = 0; i < palette.size(); ++i)
        values += (i ? ", " : "") + Hex6(palette[i]);
    std::vector<std::string> lines = index.lines;
    auto cr = [](const std::string &line) { return !line.empty() && line.back() == '\r'; };
    if (index.paletteLine >= 0 && size_t(index.paletteLine) < lines.size()) {
        // The key as it was spelt, and the line's own end.
        std::string &old = lines[size_t(index.paletteLine)];
        // The palette line was recorded only after its colon was found, so the key survives, with
        // any byte order mark before it. The right side is complete before old is assigned, so cr
        // still sees the old line end.
        old = old.substr(0, old.find(':') + 1) + " " + values + (cr(old) ? "\r" : "");
    } else {
        // Starts behind the first line, which names the format and must stay first. The last
        // "size:" line moves it further down.
        size_t at = lines.empty() ? 0 : 1;
        for (size_t n = 0; n < lines.size(); ++n)
            if (Lower(Trim(lines[n])).rfind("size:", 0) == 0)
                at = n + 1;
        // The new line takes the line end of the one before it, so a CR LF file stays uniform.
        const bool withCr = at > 0 && cr(lines[at - 1]);
        lines.insert(lines.begin() + long(at), "palette: " + values + (withCr ? "\r" : ""));
    }
    std::string out;
    for (size_t n = 0; n < lines.size(); ++n) {
        out += lines[n];
        // The last line gets a line feed only if the file read had one, even when that line is the
        // added palette.
        if (n + 1 < lines.size() || index.finalLineEnd)
            out += '\n';
    }
    return out;
}

} // namespace qm
