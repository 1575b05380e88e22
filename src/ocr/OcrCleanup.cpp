// The context rules after the engines. Characters are Windows-1252 bytes.
#include "OcrCleanup.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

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

bool In(int c, const char *set)
{
    return c > 0 && c < 256 && c != ' ' && std::strchr(set, c) != nullptr;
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

using Records = std::vector<OcrCharBox>;

LineMetrics Measure(const Records &r)
{
    std::vector<int> caps, ascenders, bottoms, xs;
    for (const OcrCharBox &b : r) {
        const int c = b.character;
        if (In(c, "BDEFHKLMNPRTZ"))
            caps.push_back(b.y0);
        if (In(c, "bdhk"))
            ascenders.push_back(b.y0);
        if ((IsUpper(c) && c != 'J' && c != 'Q') || In(c, "acemnruvwxzhkdb") || IsDigit(c))
            bottoms.push_back(b.y1);
        if (In(c, "acemnorsuvwxz"))
            xs.push_back(b.y1 - b.y0 + 1);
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

// ---------------------------------------------------------------------------------------
// Ink inside a box.

bool Ink(const OcrImageView &image, int x, int y)
{
    return image.pixels && x >= 0 && y >= 0 && x < image.width && y < image.height
           && image.pixels[size_t(y) * size_t(image.width) + size_t(x)] == kOcrText;
}

// A run of columns of a box that hold ink, with the rows its ink spans.
struct Part
{
    int x0, x1, y0, y1;
};

// The parts of a box, left to right; an empty list when there is no image to look at.
std::vector<Part> Parts(const OcrCharBox &b, const OcrImageView &image)
{
    std::vector<Part> parts;
    if (!image.pixels)
        return parts;
    const int x0 = std::max(b.x0, 0), x1 = std::min(b.x1, image.width - 1);
    const int y0 = std::max(b.y0, 0), y1 = std::min(b.y1, image.height - 1);
    bool open = false;
    for (int x = x0; x <= x1; ++x) {
        int top = -1, bottom = -1;
        for (int y = y0; y <= y1; ++y)
            if (Ink(image, x, y)) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        if (top < 0) {
            open = false;
            continue;
        }
        if (!open)
            parts.push_back({x, x, top, bottom});
        Part &p = parts.back();
        p.x1 = x;
        p.y0 = std::min(p.y0, top);
        p.y1 = std::max(p.y1, bottom);
        open = true;
    }
    return parts;
}

// What a small part is by where it stands in its line: a dot or a comma on the baseline,
// a tick (an apostrophe, half a quote) above the small letters.
enum class Mark { None, Dot, Comma, Tick };

Mark MarkOf(const Part &p, const LineMetrics &m)
{
    if (m.baseline < 0 || m.xHeight <= 0)
        return Mark::None;
    const int h = p.y1 - p.y0 + 1, w = p.x1 - p.x0 + 1;
    if (h > m.xHeight * 3 / 4 || w > m.xHeight * 2 / 3)
        return Mark::None;
    const int middle = m.baseline - m.xHeight / 2;
    if (p.y1 < middle && p.y0 <= m.baseline - m.xHeight)
        return Mark::Tick;
    if (p.y0 > middle)
        return p.y1 >= m.baseline + std::max(2, m.xHeight / 5) ? Mark::Comma : Mark::Dot;
    return Mark::None;
}

int MarkCharacter(Mark mark)
{
    return mark == Mark::Dot ? '.' : mark == Mark::Comma ? ',' : '\'';
}

// Leftmost and rightmost ink of each row of a box (-1 for a row without ink).
struct Outline
{
    std::vector<int> left, right;
};

Outline OutlineOf(const OcrCharBox &b, const OcrImageView &image)
{
    Outline o;
    for (int y = b.y0; y <= b.y1; ++y) {
        int l = -1, r = -1;
        for (int x = b.x0; x <= b.x1; ++x)
            if (Ink(image, x, y)) {
                if (l < 0)
                    l = x;
                r = x;
            }
        o.left.push_back(l);
        o.right.push_back(r);
    }
    return o;
}

// The mean of the values from fraction a to b of the rows (rows without ink left out);
// -1 when there are none.
double Band(const std::vector<int> &v, double a, double b)
{
    const int n = int(v.size());
    int sum = 0, count = 0;
    for (int i = int(a * n); i < std::max(int(b * n), int(a * n) + 1) && i < n; ++i)
        if (v[size_t(i)] >= 0) {
            sum += v[size_t(i)];
            ++count;
        }
    return count ? double(sum) / count : -1.0;
}

// The shapes a tall narrow mark can have, told apart by its outline.
enum class Tall { Other, OpenSquare, CloseSquare, OpenRound, CloseRound, J };

Tall TallShape(const OcrCharBox &b, const OcrImageView &image)
{
    if (!image.pixels || b.x1 < b.x0 || b.y1 - b.y0 < 5)
        return Tall::Other;
    const Outline o = OutlineOf(b, image);
    const double w = b.x1 - b.x0 + 1;
    const double lTop = Band(o.left, 0.0, 0.12), lMid = Band(o.left, 0.35, 0.65),
                 lBot = Band(o.left, 0.88, 1.0);
    const double rTop = Band(o.right, 0.0, 0.12), rMid = Band(o.right, 0.35, 0.65),
                 rBot = Band(o.right, 0.88, 1.0);
    if (lTop < 0 || lMid < 0 || lBot < 0)
        return Tall::Other;
    const double bend = std::max(1.0, w / 5);
    auto wide = [&](double l, double r) { return r - l + 1 >= 0.6 * w; };
    auto narrow = [&](double l, double r) { return r - l + 1 <= 0.6 * w; };
    // Square brackets: a straight back and arms at both ends.
    if (wide(lTop, rTop) && wide(lBot, rBot) && narrow(lMid, rMid)) {
        if (std::abs(lTop - lMid) <= 1.5 && std::abs(lBot - lMid) <= 1.5)
            return Tall::OpenSquare;
        if (std::abs(rTop - rMid) <= 1.5 && std::abs(rBot - rMid) <= 1.5)
            return Tall::CloseSquare;
    }
    // Parentheses bow out in the middle; a J's stem is straight and its hook turns left
    // at the bottom only.
    if (lMid <= lTop - bend && lMid <= lBot - bend)
        return Tall::OpenRound;
    if (rMid >= rTop + bend && rMid >= rBot + bend)
        return Tall::CloseRound;
    if (std::abs(rTop - rMid) <= 1.5 && lBot <= lMid - bend && lTop >= lMid - 1)
        return Tall::J;
    return Tall::Other;
}

// ---------------------------------------------------------------------------------------
// The rules, one line at a time (the records of one line, without its line end).

// Brackets and parentheses are the tallest marks of a line: from above its capitals to
// below its baseline. GOCR reads them in bold type as "_", "I", "l" or braces, and a J
// as a parenthesis; they are what the hearing-impaired removal looks for, so their
// outline decides. bracesOnly: only braces are looked at (Tesseract's confusion).
void FixBrackets(Records &r, const LineMetrics &m, const OcrImageView &image, bool bracesOnly)
{
    if (m.baseline < 0 || m.xHeight <= 0)
        return;
    // Above the capitals (a J or a 1 reaches their top, not further), or up to the
    // ascenders' top where the line has no capital to tell; a line of small letters
    // alone: well above their height.
    const int top = m.capTop >= 0        ? m.capTop - 1
                    : m.ascenderTop >= 0 ? m.ascenderTop
                                         : m.baseline - m.xHeight * 13 / 10;
    const int tail = std::max(2, m.xHeight / 5);
    int open = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const int c = r[i].character;
        const bool candidate = c == '_' || IsBar(c) || c == '1' || In(c, "{}()[]");
        const OcrCharBox &b = r[i];
        const bool tall = b.y0 <= top && b.y1 >= m.baseline + tail;
        const bool narrow = (b.x1 - b.x0 + 1) * 2 <= (b.y1 - b.y0 + 1);
        if (!candidate || !tall || !narrow || (bracesOnly && c != '{' && c != '}'))
            continue;
        const int prev = i > 0 ? r[i - 1].character : ' ';
        const int next = i + 1 < r.size() ? r[i + 1].character : ' ';
        bool opening = prev == ' ' || prev == '-';
        const bool closing = In(next, ".,!?:;") || next == ' ' || i + 1 >= r.size();
        if (opening && closing)
            opening = open == 0;
        else if (!opening && !closing)
            continue;
        const Tall shape = TallShape(b, image);
        if (shape == Tall::J) {
            // A word's first letter: "Jump", "July".
            if (opening && IsLower(next))
                r[i].character = 'J';
            continue;
        }
        const bool square = opening ? shape == Tall::OpenSquare : shape == Tall::CloseSquare;
        const bool round = opening ? shape == Tall::OpenRound : shape == Tall::CloseRound;
        if (!square && !round) {
            // An outline that tells nothing (no image): the reading's own kind.
            if (shape != Tall::Other || image.pixels)
                continue;
        }
        const bool squareKind = square || (!round && In(c, "[]{}"));
        r[i].character = opening ? (squareKind ? '[' : '(') : (squareKind ? ']' : ')');
        open += opening ? 1 : open > 0 ? -1 : 0;
    }
}

// Dots read as one box ("...", "..", or two dots GOCR took for a low quote) become one
// record per dot, each with its part of the box. alone: only a dot without another dot
// beside it is looked at (Tesseract's boxes of dots in a row are loose: they overlap
// their neighbours while its characters are right).
void SplitDots(Records &r, const LineMetrics &m, const OcrImageView &image, bool alone)
{
    Records out;
    out.reserve(r.size() + 4);
    for (size_t i = 0; i < r.size(); ++i) {
        const OcrCharBox &b = r[i];
        const int c = b.character;
        const bool dotBeside = (i > 0 && r[i - 1].character == '.')
                               || (i + 1 < r.size() && r[i + 1].character == '.');
        std::vector<Part> parts;
        if ((c == '.' || c == ',' || c == '_' || c == 0x85) && !(alone && dotBeside))
            parts = Parts(b, image);
        bool allDots = parts.size() >= 2;
        for (const Part &p : parts)
            allDots = allDots && MarkOf(p, m) == Mark::Dot;
        if (!allDots) {
            if (c == '.' && !out.empty() && out.back().character == '.' && out.back().x1 >= b.x0)
                continue; // its dot was split from the box before
            out.push_back(b);
            continue;
        }
        for (const Part &p : parts) {
            // A dot the engine gave a box of its own besides.
            if (!out.empty() && out.back().character == '.' && out.back().x1 >= p.x0)
                continue;
            OcrCharBox d = b;
            d.character = '.';
            d.x0 = p.x0;
            d.x1 = p.x1;
            d.y0 = p.y0;
            d.y1 = p.y1;
            out.push_back(d);
        }
    }
    r = std::move(out);
}

// GOCR gives one box to an apostrophe or a quote and the letter beside it ("'t", "'C"),
// or to a letter and the dot after it. The marks are split off by their place in the
// line; the letter is read once more without them.
void SplitGluedMarks(Records &r,
                     const LineMetrics &m,
                     const OcrImageView &image,
                     const Reread &reread)
{
    Records out;
    out.reserve(r.size() + 4);
    for (size_t i = 0; i < r.size(); ++i) {
        const OcrCharBox &b = r[i];
        const int c = b.character;
        std::vector<Part> parts;
        if (c == '_' || IsLetter(c) || IsDigit(c))
            parts = Parts(b, image);
        std::vector<Mark> marks;
        int letters = 0;
        for (const Part &p : parts) {
            marks.push_back(MarkOf(p, m));
            letters += marks.back() == Mark::None ? 1 : 0;
        }
        if (parts.size() < 2 || letters != 1 || marks.size() == size_t(letters)) {
            out.push_back(b);
            continue;
        }
        RereadRequest q;
        for (size_t k = 0; k < parts.size(); ++k) {
            if (marks[k] == Mark::None) {
                q.x0 = parts[k].x0;
                q.x1 = parts[k].x1;
            } else {
                q.erase.push_back({parts[k].x0, parts[k].x1, 0, image.height - 1});
            }
        }
        q.top = b.y0;
        q.bottom = b.y1;
        for (const OcrCharBox &o : r) {
            q.top = std::min(q.top, o.y0);
            q.bottom = std::max(q.bottom, o.y1);
        }
        // Up to two letters on each side.
        q.contextLeft = q.x0;
        q.contextRight = q.x1;
        for (size_t k = i, n = 0; k > 0 && n < 2; --k)
            if (r[k - 1].character != ' ') {
                q.contextLeft = std::min(q.contextLeft, r[k - 1].x0);
                ++n;
            }
        for (size_t k = i + 1, n = 0; k < r.size() && n < 2; ++k)
            if (r[k].character != ' ') {
                q.contextRight = std::max(q.contextRight, r[k].x1);
                ++n;
            }
        const int letter = reread ? reread(q) : 0;
        for (size_t k = 0; k < parts.size(); ++k) {
            OcrCharBox d = b;
            d.x0 = parts[k].x0;
            d.x1 = parts[k].x1;
            if (marks[k] == Mark::None) {
                d.character = letter != 0 ? letter : c;
            } else {
                d.character = MarkCharacter(marks[k]);
                d.y0 = parts[k].y0;
                d.y1 = parts[k].y1;
            }
            out.push_back(d);
        }
    }
    r = std::move(out);
}

// The row of the holes of a box: the white regions its ink encloses, each as its middle
// row (regions of one pixel are left out: they are gaps in a stroke).
std::vector<int> HoleRows(const OcrCharBox &b, const OcrImageView &image)
{
    if (b.x1 < b.x0 || b.y1 < b.y0)
        return {};
    // The box with a frame of paper round it (a neighbour's ink there does not count).
    const int w = b.x1 - b.x0 + 3, h = b.y1 - b.y0 + 3;
    std::vector<int> region(size_t(w) * size_t(h), 0); // 0 unseen, -1 ink
    auto ink = [&](int x, int y) {
        return x > 0 && y > 0 && x < w - 1 && y < h - 1 && Ink(image, b.x0 + x - 1, b.y0 + y - 1);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (ink(x, y))
                region[size_t(y) * size_t(w) + size_t(x)] = -1;
    std::vector<int> rows;
    std::vector<std::pair<int, int>> stack;
    // Label 1 is the paper around the glyph, reached from the frame of the box.
    for (int label = 1, y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0) {
            if (region[size_t(y0) * size_t(w) + size_t(x0)] != 0)
                continue;
            int count = 0, rowSum = 0;
            stack.push_back({x0, y0});
            region[size_t(y0) * size_t(w) + size_t(x0)] = label;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                ++count;
                rowSum += y;
                const int dx[] = {1, -1, 0, 0}, dy[] = {0, 0, 1, -1};
                for (int d = 0; d < 4; ++d) {
                    const int nx = x + dx[d], ny = y + dy[d];
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                        continue;
                    int &v = region[size_t(ny) * size_t(w) + size_t(nx)];
                    if (v == 0) {
                        v = label;
                        stack.push_back({nx, ny});
                    }
                }
            }
            if (label > 1 && count >= 2)
                rows.push_back(b.y0 + rowSum / count - 1);
            ++label;
        }
    return rows;
}

// The accents GOCR cannot put on a letter, and the letters they make (one-byte text).
enum class Accent { None, Acute, Grave, Circumflex, Diaeresis, Ring, Cedilla };

int Compose(int base, Accent accent)
{
    struct Row
    {
        Accent accent;
        const char *bases, *letters;
    };
    static const Row rows[] = {
        {Accent::Acute, "aeiouyAEIOUY", "\xE1\xE9\xED\xF3\xFA\xFD\xC1\xC9\xCD\xD3\xDA\xDD"},
        {Accent::Grave, "aeiouAEIOU", "\xE0\xE8\xEC\xF2\xF9\xC0\xC8\xCC\xD2\xD9"},
        {Accent::Circumflex, "aeiouAEIOU", "\xE2\xEA\xEE\xF4\xFB\xC2\xCA\xCE\xD4\xDB"},
        {Accent::Diaeresis, "aeiouyAEIOUY", "\xE4\xEB\xEF\xF6\xFC\xFF\xC4\xCB\xCF\xD6\xDC\x9F"},
        {Accent::Ring, "aA", "\xE5\xC5"},
        {Accent::Cedilla, "cC", "\xE7\xC7"},
    };
    for (const Row &r : rows)
        if (r.accent == accent && base > 0 && base < 128)
            if (const char *at = std::strchr(r.bases, base))
                return (unsigned char) r.letters[at - r.bases];
    return 0;
}

// What a mark above a letter is by its ink: two dots side by side, a ring, a stroke
// rising to the right or to the left, or a roof.
Accent AccentOf(const OcrCharBox &area, const OcrImageView &image)
{
    const std::vector<Part> parts = Parts(area, image);
    if (parts.size() == 2)
        return Accent::Diaeresis;
    if (parts.size() != 1)
        return Accent::None;
    const OcrCharBox ink{parts[0].x0, parts[0].x1, parts[0].y0, parts[0].y1, 0, 0, 0, 0};
    if (HoleRows(ink, image).size() == 1)
        return Accent::Ring;
    const Outline o = OutlineOf(ink, image);
    const int rows = int(o.left.size());
    if (rows < 2)
        return Accent::None;
    auto middle = [&](int i) { return (o.left[size_t(i)] + o.right[size_t(i)]) / 2.0; };
    const double rise = middle(0) - middle(rows - 1); // > 0: the top stands further right
    const int w = ink.x1 - ink.x0 + 1;
    // A roof: its lowest row has ink at both ends and a gap between.
    bool gap = false;
    for (int x = o.left.back() + 1; x < o.right.back(); ++x)
        gap = gap || !Ink(image, x, ink.y1);
    if (gap && o.right[0] - o.left[0] + 1 <= w / 2 + 1)
        return Accent::Circumflex;
    if (rise >= std::max(1.0, w / 4.0))
        return Accent::Acute;
    if (rise <= -std::max(1.0, w / 4.0))
        return Accent::Grave;
    return Accent::None;
}

// Accented letters GOCR does not read: an unknown box whose ink splits, across a row
// without ink, into a mark above the small letters and a letter below it, or that holds
// a narrow hook under the baseline (a cedilla). The letter is read again without the
// mark, the mark is told by its shape, and the two make one character.
void FixAccents(Records &r, const LineMetrics &m, const OcrImageView &image, const Reread &reread)
{
    if (!reread || m.baseline < 0 || m.xHeight <= 0 || !image.pixels)
        return;
    const int xTop = m.baseline - m.xHeight + 1;
    const int tail = std::max(2, m.xHeight / 5);
    for (size_t i = 0; i < r.size(); ++i) {
        OcrCharBox &b = r[i];
        if (b.character != '_' || b.y1 < b.y0 || b.x1 < b.x0)
            continue;
        // Rows of the box that hold ink.
        std::vector<bool> inked(size_t(b.y1 - b.y0 + 1), false);
        for (int y = b.y0; y <= b.y1; ++y)
            for (int x = b.x0; x <= b.x1 && !inked[size_t(y - b.y0)]; ++x)
                inked[size_t(y - b.y0)] = Ink(image, x, y);
        OcrCharBox mark = b;
        Accent accent = Accent::None;
        // The lowest row without ink above the letter's top ends the mark.
        int split = -1;
        for (int y = b.y0; y <= std::min(b.y1, xTop + 1); ++y)
            if (!inked[size_t(y - b.y0)] && y > b.y0 && inked[size_t(y - 1 - b.y0)])
                split = y;
        if (split > 0 && split - b.y0 <= m.xHeight * 2 / 3) {
            mark.y1 = split - 1;
            accent = AccentOf(mark, image);
        } else if (b.y1 >= m.baseline + tail) {
            // A hook under the baseline, narrower than the letter.
            mark.y0 = m.baseline + 2;
            const std::vector<Part> below = Parts(mark, image);
            if (below.size() == 1 && (below[0].x1 - below[0].x0 + 1) * 2 <= b.x1 - b.x0 + 1)
                accent = Accent::Cedilla;
        }
        if (accent == Accent::None)
            continue;
        RereadRequest q;
        q.x0 = b.x0;
        q.x1 = b.x1;
        q.top = b.y0;
        q.bottom = b.y1;
        for (const OcrCharBox &o : r) {
            q.top = std::min(q.top, o.y0);
            q.bottom = std::max(q.bottom, o.y1);
        }
        q.contextLeft = i > 0 ? r[i - 1].x0 : b.x0;
        q.contextRight = i + 1 < r.size() ? r[i + 1].x1 : b.x1;
        q.erase.push_back({mark.x0, mark.x1, mark.y0, mark.y1});
        int base = reread(q);
        // The letter's case by its height (read alone, it may come out either way): its
        // top at the small letters' or the capitals'.
        int top = accent == Accent::Cedilla ? b.y0 : mark.y1 + 1;
        while (top < b.y1 && !inked[size_t(top - b.y0)])
            ++top;
        const int capTop = m.capTop >= 0 ? m.capTop : m.baseline - m.xHeight * 14 / 10;
        const bool small = std::abs(top - xTop) < std::abs(top - capTop);
        // The stem of an i without its dot reads as a bar or a one.
        if ((IsBar(base) || base == '1' || base == '!') && accent != Accent::Cedilla)
            base = 'i';
        if (base > 0 && base < 128 && IsLetter(base))
            base = small ? std::tolower(base) : std::toupper(base);
        if (const int c = Compose(base, accent))
            b.character = c;
    }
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

void FixBars(Records &r, const LineMetrics &m, bool barsOnly)
{
    auto ch = [&](size_t i) -> int { return i < r.size() ? r[i].character : ' '; };
    auto wordStart = [&](size_t i) { return i == 0 || ch(i - 1) == ' '; };
    auto wordEnd = [&](size_t i) { return i + 1 >= r.size() || ch(i + 1) == ' '; };
    if (!barsOnly) {
        // Runs of bars that their neighbours and heights tell: two bars opening a word,
        // the second taller, are "Il" (French opens its sentences so); two that end a
        // word after an apostrophe are "ll" ("we'll"); and bars that end a word after
        // its capital are small letters ("All"; not after the letters of Roman numerals).
        for (size_t i = 0; i + 1 < r.size(); ++i) {
            size_t j = i;
            while (j < r.size() && IsBar(ch(j)))
                ++j;
            const size_t n = j - i;
            if (n >= 2 && (j >= r.size() || !IsLetter(ch(j)))) {
                const int before = i > 0 ? ch(i - 1) : ' ';
                const bool afterApostrophe = before == '\'' && i >= 2 && IsLower(ch(i - 2));
                const bool afterCapital
                    = IsUpper(before) && !In(before, "IVXLCDM") && wordStart(i - 1);
                if (n == 2 && wordStart(i) && r[i + 1].y0 < r[i].y0) {
                    r[i].character = 'I';
                    r[i + 1].character = 'l';
                } else if ((n == 2 && afterApostrophe) || afterCapital) {
                    for (size_t k = i; k < j; ++k)
                        r[k].character = 'l';
                }
            }
            i = std::max(i, j);
        }
    }
    // The letter's height first, then its neighbours.
    for (size_t i = 0; i < r.size(); ++i) {
        if (!IsBar(ch(i)) || (barsOnly && ch(i) != '|'))
            continue;
        const int prev = i > 0 ? ch(i - 1) : ' ';
        const int next = ch(i + 1);
        int c = BarByHeight(r[i], m);
        if (IsLower(prev) || (IsLetter(prev) && IsLower(next)))
            c = 'l'; // "AIice", "OId", "BiII"
        else if (wordStart(i) && wordEnd(i)) {
            // A lone bar is the pronoun, never the small letter; beside a number it is a
            // figure of it ("1 250").
            const bool number
                = (i + 2 < r.size() && IsDigit(ch(i + 2))) || (i >= 2 && IsDigit(ch(i - 2)));
            c = number ? '1' : 'I';
        } else if (wordStart(i) && next == '\'' && i + 2 < r.size()) {
            // "I'll", "I'm", "I've", "I'd": French "l'" is followed by a longer word.
            const int a = ch(i + 2), b = ch(i + 3);
            if ((a == 'm' || a == 'd') && wordEnd(i + 2))
                c = 'I';
            else if ((IsBar(a) && IsBar(b)) || (a == 'v' && b == 'e'))
                c = wordEnd(i + 3) ? 'I' : c;
        }
        if (c == 0 && ch(i) == '|')
            c = IsUpper(next) || next == ' ' || next == '\'' ? 'I' : 'l';
        if (c != 0)
            r[i].character = c;
    }
}

// Digits and the letters shaped like them: in a word that holds digits and no other
// letters, "O", "J" and bars are digits ("JO:45" is "10:45"); in a word of letters whose
// only figures are zeros, they are "O" ("D0CT0R"), and a lone "1" between small letters
// is an "l".
void FixDigits(Records &r)
{
    auto ch = [&](size_t i) -> int { return i < r.size() ? r[i].character : ' '; };
    for (size_t i = 0; i < r.size();) {
        size_t j = i;
        int digits = 0, zeros = 0, letters = 0, others = 0;
        while (j < r.size() && ch(j) != ' ') {
            const int c = ch(j);
            digits += IsDigit(c) ? 1 : 0;
            zeros += c == '0' ? 1 : 0;
            if (IsLetter(c)) {
                ++letters;
                if (c != 'O' && c != 'J' && !IsBar(c))
                    ++others;
            }
            ++j;
        }
        // A word of three or more of O and J or bars, both kinds in it, is a number
        // ("JOO" is "100"): no word is spelt so.
        int rounds = 0, sticks = 0;
        for (size_t k = i; k < j; ++k) {
            rounds += ch(k) == 'O' ? 1 : 0;
            sticks += ch(k) == 'J' || IsBar(ch(k)) ? 1 : 0;
        }
        if (digits == 0 && j - i >= 3 && rounds > 0 && sticks > 0 && rounds + sticks == int(j - i))
            digits = 1;
        for (size_t k = i; k < j; ++k) {
            const int c = ch(k);
            if (digits > 0 && others == 0) {
                if (c == 'O')
                    r[k].character = '0';
                else if (c == 'J' || IsBar(c))
                    r[k].character = '1';
            } else if (digits == zeros && letters >= 2 && c == '0') {
                r[k].character = 'O';
            } else if (digits == 1 && c == '1' && k > i && k + 1 < j && IsLower(ch(k - 1))
                       && IsLower(ch(k + 1))) {
                r[k].character = 'l';
            }
        }
        i = j + 1;
    }
}

// Dots and commas: a comma reaches below the baseline, a dot does not; three of them in
// a row are an ellipsis. A colon's lower dot stays on the baseline, a semicolon's tail
// goes below it.
void FixDots(Records &r, const LineMetrics &m, const OcrImageView &image)
{
    if (m.baseline < 0 || m.xHeight <= 0)
        return;
    const int tail = std::max(2, m.xHeight / 5);
    for (OcrCharBox &b : r) {
        const int c = b.character;
        if (c == '.' || c == ',') {
            const bool small = b.y1 - b.y0 + 1 <= m.xHeight * 3 / 4;
            if (small && b.y0 >= m.baseline - m.xHeight / 2)
                b.character = b.y1 >= m.baseline + tail ? ',' : '.';
        } else if ((c == ';' || c == ':') && image.pixels && b.y1 - b.y0 + 1 <= m.xHeight * 3 / 2) {
            // The lowest ink of the box against the baseline.
            int lowest = -1;
            for (int y = b.y1; y >= b.y0 && lowest < 0; --y)
                for (int x = b.x0; x <= b.x1 && lowest < 0; ++x)
                    if (Ink(image, x, y))
                        lowest = y;
            if (lowest >= 0)
                b.character = lowest >= m.baseline + tail ? ';' : ':';
        }
    }
    auto dotlike = [&](size_t i) { return r[i].character == '.' || r[i].character == ','; };
    for (size_t i = 0; i + 2 < r.size(); ++i) {
        const bool run = dotlike(i) && dotlike(i + 1) && dotlike(i + 2);
        if (run
            && (r[i].character == '.' || r[i + 1].character == '.' || r[i + 2].character == '.')) {
            r[i].character = r[i + 1].character = r[i + 2].character = '.';
            i += 2;
        }
    }
}

// Two strokes that meet at the bottom: apart in the top rows, one narrow run in the
// middle of the lowest, no hole.
bool IsVee(const OcrCharBox &b, const OcrImageView &image)
{
    const int w = b.x1 - b.x0 + 1, h = b.y1 - b.y0 + 1;
    if (h < 6 || w * 3 < h * 2 || w > h * 2 || !HoleRows(b, image).empty())
        return false;
    auto runs = [&](int y, int &first, int &last) {
        int n = 0;
        first = last = -1;
        for (int x = b.x0; x <= b.x1; ++x)
            if (Ink(image, x, y)) {
                if (x == b.x0 || !Ink(image, x - 1, y))
                    ++n;
                if (first < 0)
                    first = x;
                last = x;
            }
        return n;
    };
    int first = 0, last = 0;
    for (int y = b.y0; y <= b.y0 + h / 6; ++y)
        if (runs(y, first, last) != 2)
            return false;
    if (runs(b.y1, first, last) != 1)
        return false;
    const double middle = (first + last) / 2.0;
    return (last - first + 1) * 5 <= w * 2 && std::abs(middle - (b.x0 + b.x1) / 2.0) <= w / 4.0;
}

// Letters GOCR does not know, told by their outline: a J by its hook and its descent, an
// ampersand standing alone as a word by its one hole, low in a glyph of capital height
// and nearly as wide, a v by its two strokes meeting at the bottom; and a capital read
// small (or the reverse) by its height, for the letters whose cases differ in size alone.
void FixShapes(Records &r, const LineMetrics &m, const OcrImageView &image)
{
    if (m.baseline < 0 || m.xHeight <= 0 || !image.pixels)
        return;
    const int tail = std::max(2, m.xHeight / 5);
    const int capTop = m.capTop >= 0        ? m.capTop
                       : m.ascenderTop >= 0 ? m.ascenderTop
                                            : m.baseline - m.xHeight * 13 / 10;
    const int near = std::max(1, m.xHeight / 8);
    for (size_t i = 0; i < r.size(); ++i) {
        OcrCharBox &b = r[i];
        const int c = b.character;
        const int prev = i > 0 ? r[i - 1].character : ' ';
        const int next = i + 1 < r.size() ? r[i + 1].character : ' ';
        const int h = b.y1 - b.y0 + 1, w = b.x1 - b.x0 + 1;
        const bool capHigh = std::abs(b.y0 - capTop) <= near;
        if ((c == '_' || IsBar(c) || c == '(') && capHigh && b.y1 >= m.baseline + tail
            && (prev == ' ' || IsLetter(prev)) && IsLower(next) && TallShape(b, image) == Tall::J) {
            b.character = 'J';
        } else if (c == '_' && prev == ' ' && next == ' ' && capHigh
                   && std::abs(b.y1 - m.baseline) <= near && w * 10 >= h * 7 && w * 10 <= h * 13) {
            const std::vector<int> holes = HoleRows(b, image);
            if (holes.size() == 1 && holes[0] > (b.y0 + b.y1) / 2)
                b.character = '&';
        } else if (c == '_' && std::abs(b.y1 - m.baseline) <= near && IsVee(b, image)
                   && (std::abs(b.y0 - capTop) <= near
                       || std::abs(b.y0 - (m.baseline - m.xHeight + 1)) <= near)) {
            b.character = std::abs(b.y0 - capTop) <= near ? 'V' : 'v';
        } else if (In(c, "cosuvwxzq") && b.y0 <= capTop + near) {
            b.character = c == 'q' ? 'Q' : c - 'a' + 'A';
        } else if (In(c, "COSUVWXZ") && std::abs(b.y0 - (m.baseline - m.xHeight + 1)) <= near
                   && m.capTop >= 0 && b.y0 > m.capTop + 2 * near) {
            b.character = c - 'A' + 'a';
        }
    }
}

// A grave accent on its own is an apostrophe GOCR saw slanted; two apostrophes side by
// side are a double quote, two angle brackets a guillemet (GOCR reads each half of one).
void FixQuotes(Records &r, const LineMetrics &m)
{
    Records out;
    out.reserve(r.size());
    for (OcrCharBox b : r) {
        if (b.character == '`')
            b.character = '\'';
        const int c = b.character;
        if (!out.empty() && (c == '<' || c == '>' || c == '\'') && out.back().character == c
            && b.x0 - out.back().x1 - 1 <= std::max(2, m.xHeight / (c == '\'' ? 2 : 3))) {
            out.back().character = c == '<' ? 0xAB : c == '>' ? 0xBB : '"';
            out.back().x1 = b.x1;
            out.back().y0 = std::min(out.back().y0, b.y0);
            out.back().y1 = std::max(out.back().y1, b.y1);
            continue;
        }
        out.push_back(b);
    }
    r = std::move(out);
}

enum class Engine { Gocr, Tesseract };

void CleanLine(Records &r, Engine engine, const OcrImageView &image, const Reread &reread)
{
    LineMetrics m = Measure(r);
    SplitDots(r, m, image, engine == Engine::Tesseract);
    if (engine == Engine::Tesseract) {
        FixBrackets(r, m, image, true);
        FixBars(r, m, true);
        return;
    }
    SplitGluedMarks(r, m, image, reread);
    m = Measure(r);
    FixAccents(r, m, image, reread);
    FixBrackets(r, m, image, false);
    FixBars(r, m, false);
    FixDigits(r);
    FixDots(r, m, image);
    FixShapes(r, m, image);
    FixQuotes(r, m);
}

void CleanUp(Records &records, Engine engine, const OcrImageView &image, const Reread &reread)
{
    Records out;
    out.reserve(records.size() + 8);
    for (size_t i = 0; i < records.size();) {
        size_t end = i;
        while (end < records.size() && records[end].character != '\n')
            ++end;
        Records line(records.begin() + long(i), records.begin() + long(end));
        CleanLine(line, engine, image, reread);
        out.insert(out.end(), line.begin(), line.end());
        if (end < records.size())
            out.push_back(records[end]);
        i = end + 1;
    }
    records = std::move(out);
}

// Marks that stand apart from their neighbour where a text spaces them: a dash or an
// opening bracket or guillemet before, a closing one or French "?", "!", ":", ";" after.
bool SpacedPunctuation(int prev, int next)
{
    if (prev == ' ' || next == ' ' || prev == '\n' || next == '\n')
        return false;
    return In(prev, "-([\xAB\x96\x97") || In(next, "?!:;)]\xBB-\x96\x97");
}

} // namespace

void CleanUpGocrRecords(Records &records, const OcrImageView &image, const Reread &reread)
{
    CleanUp(records, Engine::Gocr, image, reread);
}

void CleanUpTesseractRecords(Records &records, const OcrImageView &image)
{
    CleanUp(records, Engine::Tesseract, image, {});
}

void FitRecordsToInk(
    Records &records, size_t first, size_t end, const OcrCharBox &word, const OcrImageView &image)
{
    if (end <= first || end > records.size())
        return;
    const std::vector<Part> parts = Parts(word, image);
    if (parts.size() != end - first)
        return;
    for (size_t k = 0; k < parts.size(); ++k) {
        OcrCharBox &r = records[first + k];
        r.x0 = parts[k].x0;
        r.x1 = parts[k].x1;
        r.y0 = parts[k].y0;
        r.y1 = parts[k].y1;
    }
}

void FitWordsToInk(Records &records, const OcrImageView &image)
{
    auto gap
        = [&](size_t i) { return records[i].character == ' ' || records[i].character == '\n'; };
    for (size_t i = 0; i < records.size();) {
        if (gap(i)) {
            ++i;
            continue;
        }
        size_t end = i;
        OcrCharBox word = records[i];
        for (; end < records.size() && !gap(end); ++end) {
            word.x0 = std::min(word.x0, records[end].x0);
            word.x1 = std::max(word.x1, records[end].x1);
            word.y0 = std::min(word.y0, records[end].y0);
            word.y1 = std::max(word.y1, records[end].y1);
        }
        word.x0 -= 2;
        word.x1 += 2;
        FitRecordsToInk(records, i, end, word, image);
        i = end;
    }
    for (size_t k = 1; k + 1 < records.size(); ++k)
        if (records[k].character == ' ') {
            records[k].x0 = records[k - 1].x1 + 1;
            records[k].x1 = std::max(records[k + 1].x0 - 1, records[k].x0);
        }
}

void InsertBlanksAtWordGaps(Records &records)
{
    Records out;
    out.reserve(records.size() + 8);
    for (size_t i = 0; i < records.size();) {
        size_t end = i;
        while (end < records.size() && records[end].character != '\n')
            ++end;
        // The gaps the engine made words of.
        std::vector<int> words;
        for (size_t k = i + 1; k + 1 < end; ++k)
            if (records[k].character == ' ' && records[k - 1].character != ' '
                && records[k + 1].character != ' ')
                words.push_back(records[k + 1].x0 - records[k - 1].x1 - 1);
        const int threshold = words.empty() ? -1 : std::max(3, Median(words) * 8 / 10);
        for (size_t k = i; k < end; ++k) {
            if (threshold > 0 && k > i
                && SpacedPunctuation(records[k - 1].character, records[k].character)
                && records[k].x0 - records[k - 1].x1 - 1 >= threshold) {
                OcrCharBox blank = records[k];
                blank.character = ' ';
                blank.x0 = records[k - 1].x1 + 1;
                blank.x1 = std::max(records[k].x0 - 1, blank.x0);
                out.push_back(blank);
            }
            out.push_back(records[k]);
        }
        if (end < records.size())
            out.push_back(records[end]);
        i = end + 1;
    }
    records = std::move(out);
}

} // namespace qm
