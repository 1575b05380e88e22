// Windows-1252 and UTF-8.
#include "base/TextCodec.h"

namespace qm {

namespace {

// 0x80-0x9F; 0 where the code page has no character.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The ranges take one, two, three or four bytes. U+20AC falls in the third: 0xE0|2, 0x80|2 and
// 0x80|0x2C give E2 82 AC.
void AppendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

// The result 0 means both "no such character" and the code point 0 itself, so a caller that may
// meet a NUL has to test c as well.
unsigned char Cp1252FromCodePoint(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return (unsigned char) c;
    // The five bytes the code page leaves unassigned stand for themselves both ways.
    if (c < 0xA0 && kHigh[c - 0x80] == 0)
        return (unsigned char) c;
    // U+2019 is found at index 18 and gives 0x92. Zero entries are skipped because they mark
    // unassigned bytes.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] != 0 && char32_t(kHigh[i]) == c)
            return (unsigned char) (0x80 + i);
    return 0;
}

char32_t CodePointFromCp1252(unsigned char b)
{
    if (b >= 0x80 && b < 0xA0 && kHigh[b - 0x80] != 0)
        return kHigh[b - 0x80];
    return b;
}

std::string Cp1252ToUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        AppendUtf8(out, CodePointFromCp1252((unsigned char) c));
    return out;
}

// pos must be below text.size() on entry; each call moves it by at least one, so a loop over the
// text ends.
char32_t NextCodePoint(std::string_view text, size_t &pos)
{
    const auto at = [&](size_t i) { return (unsigned char) text[i]; };
    const unsigned char b = at(pos);
    // Counts the continuation bytes. C0 and C1 could only start overlong forms and F5 upwards lies
    // beyond Unicode, so they count as invalid, like a stray continuation byte. ASCII also gets 0
    // and is returned unchanged.
    const int extra = b >= 0xF0 && b < 0xF5   ? 3
                      : b >= 0xE0 && b < 0xF0 ? 2
                      : b >= 0xC2 && b < 0xE0 ? 1
                                              : 0;
    // Also catches a sequence cut off by the end of the text, before at() could read past it.
    if (extra == 0 || pos + size_t(extra) >= text.size()) {
        ++pos;
        return b;
    }
    // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // further bytes.
    char32_t c = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const unsigned char n = at(pos + size_t(k));
        if ((n & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the bytes after it are decoded afresh.
            ++pos;
            return b;
        }
        c = (c << 6) | (n & 0x3F);
    }
    pos += size_t(extra) + 1;
    return c;
}

std::string Utf8ToCp1252(std::string_view text, char missing)
{
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        const char32_t c = NextCodePoint(text, pos);
        // A valid character from 0x80 up takes at least two bytes, so a step of one marks an
        // invalid byte. A lone E9 stays E9, and the pair C3 A9 becomes E9 as well.
        if (pos == start + 1 && c >= 0x80) {
            out += char(c); // not UTF-8: a byte of one-byte text
            continue;
        }
        const unsigned char b = Cp1252FromCodePoint(c);
        // A zero byte is kept only when the text really holds a NUL.
        out += b != 0 || c == 0 ? char(b) : missing;
    }
    return out;
}

} // namespace qm
