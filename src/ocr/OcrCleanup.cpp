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

// The records first..end-1 of one line, without the line end. barsOnly: only "|" is
// looked at, as a bar.
void CleanLine(std::vector<OcrCharBox> &r, size_t first, size_t end, bool barsOnly)
{
    const LineMetrics m = Measure(r, first, end);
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

void CleanUp(std::vector<OcrCharBox> &records, bool barsOnly)
{
    for (size_t i = 0; i < records.size();) {
        size_t end = i;
        while (end < records.size() && records[end].character != '\n')
            ++end;
        CleanLine(records, i, end, barsOnly);
        i = end + 1;
    }
}

} // namespace

void CleanUpGocrRecords(std::vector<OcrCharBox> &records)
{
    CleanUp(records, false);
}

void CleanUpTesseractRecords(std::vector<OcrCharBox> &records)
{
    CleanUp(records, true);
}

} // namespace qm
