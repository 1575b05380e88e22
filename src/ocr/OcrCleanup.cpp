// The context rules after GOCR. Characters are Windows-1252 bytes.
#include "OcrCleanup.h"

#include <algorithm>
#include <cstdlib>

namespace qm {

namespace {

bool IsLower(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7) || c == 0x9A || c == 0x9C
           || c == 0x9E;
}

bool IsUpper(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || c == 0x8A || c == 0x8C
           || c == 0x8E || c == 0x9F;
}

bool IsLetter(int c)
{
    return IsLower(c) || IsUpper(c);
}

bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}

// A vertical bar: GOCR's readings of I, l and |.
bool IsBar(int c)
{
    return c == 'I' || c == 'l' || c == '|';
}

int Median(std::vector<int> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What a line's letters say about its heights, in rows of the image; -1 when the line
// has no letter to tell.
struct LineMetrics
{
    int capTop = -1;      // flat-topped capitals
    int ascenderTop = -1; // b d h k
    int baseline = -1;    // the bottom of letters that sit on the line
    int xHeight = 0;      // height of small letters without ascenders
};

LineMetrics Measure(const std::vector<OcrCharBox> &r, size_t first, size_t end)
{
    std::vector<int> caps, ascenders, bottoms, xs;
    for (size_t i = first; i < end; ++i) {
        const int c = r[i].character;
        if (c == 'B' || c == 'D' || c == 'E' || c == 'F' || c == 'H' || c == 'K' || c == 'L'
            || c == 'M' || c == 'N' || c == 'P' || c == 'R' || c == 'T' || c == 'Z')
            caps.push_back(r[i].y0);
        if (c == 'b' || c == 'd' || c == 'h' || c == 'k')
            ascenders.push_back(r[i].y0);
        if ((IsUpper(c) && c != 'J' && c != 'Q') || c == 'a' || c == 'c' || c == 'e' || c == 'm'
            || c == 'n' || c == 'r' || c == 'u' || c == 'v' || c == 'w' || c == 'x' || c == 'z'
            || c == 'h' || c == 'k' || c == 'd' || c == 'b' || IsDigit(c))
            bottoms.push_back(r[i].y1);
        if (c == 'a' || c == 'c' || c == 'e' || c == 'm' || c == 'n' || c == 'o' || c == 'r'
            || c == 's' || c == 'u' || c == 'v' || c == 'w' || c == 'x' || c == 'z')
            xs.push_back(r[i].y1 - r[i].y0 + 1);
    }
    LineMetrics m;
    if (!caps.empty())
        m.capTop = Median(caps);
    if (!ascenders.empty())
        m.ascenderTop = Median(ascenders);
    if (!bottoms.empty())
        m.baseline = Median(bottoms);
    if (!xs.empty())
        m.xHeight = Median(xs);
    return m;
}

// 'l' or 'I' for a bar by its height against the line's capitals and ascenders; 0 when
// they cannot tell (no reference, or capitals and ascenders of one height).
int BarByHeight(const OcrCharBox &bar, const LineMetrics &m)
{
    const int top = bar.y0;
    if (m.capTop >= 0 && m.ascenderTop >= 0) {
        if (m.capTop - m.ascenderTop < 1)
            return 0;
        return std::abs(top - m.ascenderTop) < std::abs(top - m.capTop) ? 'l' : 'I';
    }
    if (m.capTop >= 0)
        return top <= m.capTop - 1 ? 'l' : 0;
    if (m.ascenderTop >= 0)
        return top >= m.ascenderTop + 1 ? 'I' : 0;
    return 0;
}

// Whether a column of the box is text over nearly its whole height: the back of a
// square bracket, which a parenthesis's curve never has.
bool HasFullColumn(const OcrCharBox &b, const OcrImageView &image, bool left)
{
    if (!image.pixels || b.x1 < b.x0 || b.y1 < b.y0 || b.x1 >= image.width || b.y1 >= image.height)
        return false;
    const int h = b.y1 - b.y0 + 1;
    const int w = b.x1 - b.x0 + 1;
    for (int k = 0; k < std::max(1, w / 2); ++k) {
        const int x = left ? b.x0 + k : b.x1 - k;
        int ink = 0;
        for (int y = b.y0; y <= b.y1; ++y)
            ink += image.pixels[size_t(y) * size_t(image.width) + size_t(x)] == kOcrText;
        if (ink * 10 >= h * 9)
            return true;
    }
    return false;
}

// Brackets and parentheses are the tallest marks of a line: from above its capitals to
// below its baseline. GOCR reads them in bold type as "_", "I", "l" or braces; they are
// what the hearing-impaired removal looks for, so their shape decides: opening or
// closing by their place in the line, square or round by the back of a square bracket.
void FixBrackets(std::vector<OcrCharBox> &r,
                 size_t first,
                 size_t end,
                 const LineMetrics &m,
                 const OcrImageView &image,
                 bool bracesOnly)
{
    if (m.baseline < 0 || m.xHeight <= 0)
        return;
    // Above the capitals (a J or a 1 reaches their top, not further), or up to the
    // ascenders' top where the line has no capital to tell.
    // A line of small letters alone: well above their height.
    const int top = m.capTop >= 0         ? m.capTop - 1
                    : m.ascenderTop >= 0 ? m.ascenderTop
                                         : m.baseline - m.xHeight * 13 / 10;
    const int tail = std::max(2, m.xHeight / 5);
    int open = 0;
    for (size_t i = first; i < end; ++i) {
        const int c = r[i].character;
        const bool candidate = c == '_' || IsBar(c) || c == '1' || c == '{' || c == '}'
                               || c == '(' || c == ')' || c == '[' || c == ']';
        const OcrCharBox &b = r[i];
        const bool tall = b.y0 <= top && b.y1 >= m.baseline + tail;
        const bool narrow = (b.x1 - b.x0 + 1) * 2 <= (b.y1 - b.y0 + 1);
        if (!candidate || !tall || !narrow || (bracesOnly && c != '{' && c != '}'))
            continue;
        const int prev = i > first ? r[i - 1].character : ' ';
        const int next = i + 1 < end ? r[i + 1].character : ' ';
        bool opening = prev == ' ' || prev == '-';
        const bool closing = next == ' ' || next == '.' || next == ',' || next == '!'
                             || next == '?' || next == ':' || i + 1 >= end;
        if (opening && closing)
            opening = open == 0;
        else if (!opening && !closing)
            continue;
        // A J's stem is the full column on the side where a bracket has none.
        if (HasFullColumn(b, image, !opening))
            continue;
        const bool square = HasFullColumn(b, image, opening);
        r[i].character = opening ? (square ? '[' : '(') : (square ? ']' : ')');
        open += opening ? 1 : open > 0 ? -1 : 0;
    }
}

// The records first..end-1 of one line, without the line end. barsOnly: only "|" is
// looked at, as a bar.
void CleanLine(std::vector<OcrCharBox> &r,
               size_t first,
               size_t end,
               bool barsOnly,
               const OcrImageView &image)
{
    const LineMetrics m = Measure(r, first, end);
    FixBrackets(r, first, end, m, image, barsOnly);
    auto ch = [&](size_t i) -> int { return i >= first && i < end ? r[i].character : ' '; };
    auto wordStart = [&](size_t i) { return i == first || ch(i - 1) == ' '; };
    auto wordEnd = [&](size_t i) { return i + 1 >= end || ch(i + 1) == ' '; };

    // Bars: the letter's height first, then its neighbours.
    for (size_t i = first; i < end; ++i) {
        if (!IsBar(ch(i)) || (barsOnly && ch(i) != '|'))
            continue;
        const int prev = i > first ? ch(i - 1) : ' ';
        const int next = ch(i + 1);
        int c = BarByHeight(r[i], m);
        if (IsLower(prev) || (IsLetter(prev) && IsLower(next)))
            c = 'l'; // "AIice", "OId", "BiII"
        else if (wordStart(i) && wordEnd(i))
            c = 'I'; // a lone bar is the pronoun, never the small letter
        else if (wordStart(i) && next == '\'' && i + 2 < end) {
            // "I'll", "I'm", "I've", "I'd": French "l'" is followed by a longer word.
            const int a = ch(i + 2), b = ch(i + 3);
            if ((a == 'm' || a == 'd') && wordEnd(i + 2))
                c = 'I';
            else if (((a == 'l' || a == 'I') && (b == 'l' || b == 'I')) || (a == 'v' && b == 'e'))
                c = wordEnd(i + 3) ? 'I' : c;
        }
        if (c == 0 && ch(i) == '|')
            c = IsUpper(next) || next == ' ' || next == '\'' ? 'I' : 'l';
        if (c != 0)
            r[i].character = c;
    }
    if (barsOnly)
        return;

    // Digits: in a word that holds digits, letters shaped like them are digits
    // ("JO:45" is "10:45", "0J7J" is "0171").
    for (size_t i = first; i < end;) {
        size_t j = i;
        bool digit = false, others = false;
        while (j < end && ch(j) != ' ') {
            const int c = ch(j);
            digit = digit || IsDigit(c);
            if (IsLetter(c) && c != 'O' && c != 'J' && !IsBar(c))
                others = true;
            ++j;
        }
        if (digit && !others)
            for (size_t k = i; k < j; ++k) {
                const int c = ch(k);
                if (c == 'O')
                    r[k].character = '0';
                else if (c == 'J' || IsBar(c))
                    r[k].character = '1';
            }
        i = j + 1;
    }

    // Dots and commas: a comma reaches below the baseline, a dot does not; three of them
    // in a row are an ellipsis.
    if (m.baseline >= 0 && m.xHeight > 0) {
        const int tail = std::max(2, m.xHeight / 5);
        for (size_t i = first; i < end; ++i) {
            const int c = ch(i);
            if (c != '.' && c != ',')
                continue;
            const OcrCharBox &b = r[i];
            const bool small = b.y1 - b.y0 + 1 <= m.xHeight * 3 / 4;
            if (!small || b.y0 < m.baseline - m.xHeight / 2)
                continue;
            r[i].character = b.y1 >= m.baseline + tail ? ',' : '.';
        }
        for (size_t i = first; i + 2 < end; ++i) {
            const bool run = (ch(i) == '.' || ch(i) == ',')
                             && (ch(i + 1) == '.' || ch(i + 1) == ',')
                             && (ch(i + 2) == '.' || ch(i + 2) == ',');
            if (run && (ch(i) == '.' || ch(i + 1) == '.' || ch(i + 2) == '.')) {
                r[i].character = r[i + 1].character = r[i + 2].character = '.';
                i += 2;
            }
        }
    }
}

void CleanUp(std::vector<OcrCharBox> &records, bool barsOnly, const OcrImageView &image)
{
    for (size_t i = 0; i < records.size();) {
        size_t end = i;
        while (end < records.size() && records[end].character != '\n')
            ++end;
        CleanLine(records, i, end, barsOnly, image);
        i = end + 1;
    }
}

} // namespace

void CleanUpGocrRecords(std::vector<OcrCharBox> &records, const OcrImageView &image)
{
    CleanUp(records, false, image);
}

void CleanUpTesseractRecords(std::vector<OcrCharBox> &records, const OcrImageView &image)
{
    CleanUp(records, true, image);
}

} // namespace qm
