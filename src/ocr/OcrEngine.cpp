// What the engines share: the choice between them, the italics straightening done
// before one runs and the text lines made from its records.
#include "ocr/OcrEngine.h"

#include "GocrEngine.h"
#include "TesseractEngine.h"
#include "base/TextCodec.h"

#include <algorithm>
#include <cstring>

namespace qm {

namespace {

// The shears tried per line, in the order tried; an equal score later wins.
constexpr double kShears[] = {0.0, 0.5, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35};
constexpr double kMaxShiftPerRow = 0.33;

// Column x is occupied when a text pixel lies on the slanted line that starts at the
// bottom row in column x and leans right by s columns per row going up.
std::vector<bool> ColumnProfile(const uint8_t *image, int width, int top, int bottom, double s)
{
    std::vector<bool> occupied(size_t(width), false);
    for (int x = 0; x < width; ++x) {
        for (int k = 0; k <= bottom - top; ++k) {
            const int column = int(k * s + x + 0.2);
            if (column >= width)
                break;
            if (image[size_t(bottom - k) * size_t(width) + size_t(column)] == kOcrText) {
                occupied[size_t(x)] = true;
                break;
            }
        }
    }
    return occupied;
}

// The mean width of the gaps between the runs of occupied columns; 0 for fewer than two runs.
double AverageGap(const std::vector<bool> &occupied)
{
    int runs = 0, gapSum = 0, gap = 0;
    bool inRun = false;
    for (bool o : occupied) {
        if (o) {
            if (!inRun) {
                if (runs > 0)
                    gapSum += gap;
                ++runs;
            }
            inRun = true;
            gap = 0;
        } else {
            inRun = false;
            ++gap;
        }
    }
    return runs < 2 ? 0.0 : double(gapSum) / (runs - 1);
}

} // namespace

ItalicsResult ItalicsPass(uint8_t *image, int width, int height)
{
    ItalicsResult result;
    if (!image || width <= 0 || height <= 0)
        return result;

    std::vector<int> rowText(size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = image + size_t(y) * size_t(width);
        rowText[size_t(y)] = int(std::count(row, row + width, kOcrText));
    }
    // Gaps of one or two rows (the dot of an i, a thin bar) do not split a line.
    for (int y = 2; y <= height - 3; ++y) {
        if (rowText[size_t(y)] == 0 && (rowText[size_t(y - 1)] || rowText[size_t(y - 2)])
            && (rowText[size_t(y + 1)] || rowText[size_t(y + 2)]))
            rowText[size_t(y)] = 1;
    }

    bool first = true;
    for (int y = 0; y < height;) {
        if (rowText[size_t(y)] == 0) {
            ++y;
            continue;
        }
        const int top = y;
        while (y < height && rowText[size_t(y)] != 0)
            ++y;
        const int bottom = y < height ? y : height - 1;

        double best = 0.0;
        int bestScore = -1;
        for (double s : kShears) {
            const auto occupied = ColumnProfile(image, width, top, bottom, s);
            const int score = int(std::count(occupied.begin(), occupied.end(), false));
            if (score >= bestScore) {
                bestScore = score;
                best = s;
            }
            if (first && s == 0.0)
                result.averageGap = AverageGap(occupied);
        }
        first = false;

        StraightenLine(image, width, top, bottom, best);
        result.lineTops.push_back(top);
        result.lineBottoms.push_back(bottom);
        result.shears.push_back(float(best));
    }
    return result;
}

void StraightenLine(uint8_t *image, int width, int top, int bottom, double shear)
{
    if (shear <= 0.0)
        return;
    const double step = std::min(shear, kMaxShiftPerRow);
    double a = 0.0;
    for (int r = top; r <= bottom; ++r, a += step) {
        const int shift = std::min(int(a), width);
        if (shift <= 0)
            continue;
        uint8_t *row = image + size_t(r) * size_t(width);
        std::memmove(row + shift, row, size_t(width - shift));
        std::memset(row, kOcrPaper, size_t(shift));
    }
}

int StraightenedShift(const ItalicsResult &lines, int row)
{
    for (size_t k = 0; k < lines.lineTops.size() && k < lines.lineBottoms.size(); ++k) {
        if (row < lines.lineTops[k] || row > lines.lineBottoms[k] || lines.shears[k] <= 0)
            continue;
        // The sum the pass adds up row by row, so that it truncates alike.
        const double step = std::min(double(lines.shears[k]), kMaxShiftPerRow);
        double a = 0.0;
        for (int r = lines.lineTops[k]; r < row; ++r)
            a += step;
        return int(a);
    }
    return 0;
}

int AutomaticSpaceWidth(double averageGap)
{
    return int(averageGap * 0.5 + 7.5);
}

void ReplaceMusicNotes(char *line)
{
    for (char *p = line; (p = std::strstr(p, ".'")) != nullptr;) {
        if (p[2] == '\'')
            break;
        p[0] = '#';
        p[1] = ' ';
        p += 2;
    }
}

const char *OcrEngineName(OcrEngineKind kind)
{
    return kind == OcrEngineKind::Tesseract ? "tesseract" : "gocr";
}

const char *OcrEngineTitle(OcrEngineKind kind)
{
    return kind == OcrEngineKind::Tesseract ? "Tesseract" : "GOCR";
}

bool ParseOcrEngine(std::string_view name, OcrEngineKind &kind)
{
    for (OcrEngineKind k : {OcrEngineKind::Gocr, OcrEngineKind::Tesseract})
        if (name == OcrEngineName(k)) {
            kind = k;
            return true;
        }
    return false;
}

OcrEngineKind OcrEngineFromPreference(int value)
{
    return value == int(OcrEngineKind::Tesseract) ? OcrEngineKind::Tesseract : kDefaultOcrEngine;
}

int RecordCharacter(char32_t c)
{
    if (c == 0x266A || c == 0x266B) // music notes, which the removal knows as "#"
        return '#';
    const unsigned char b = Cp1252FromCodePoint(c);
    return b == 0 ? '_' : int(b);
}

void LinesFromRecords(OcrResult &result, bool dotQuoteNotes)
{
    constexpr char kApart = '\x01'; // a full stop that is no half of a note
    result.lineCount = 0;
    for (auto &line : result.lines)
        line[0] = '\0';
    std::vector<OcrCharBox> kept;
    kept.reserve(result.boxes.size());
    auto &boxes = result.boxes;
    for (size_t i = 0; i < boxes.size();) {
        // One line: its records up to and including its line end.
        size_t end = i;
        while (end < boxes.size() && boxes[end].character != '\n')
            ++end;
        size_t first = i;
        while (first < end && boxes[first].character == ' ')
            ++first;
        const bool hasLineEnd = end < boxes.size();
        if (first < end) {
            const int line = result.lineCount;
            const size_t from = kept.size();
            for (size_t k = first; k < end + (hasLineEnd ? 1 : 0); ++k) {
                kept.push_back(boxes[k]);
                kept.back().line = line;
            }
            if (line < kOcrLines) {
                auto &slot = result.lines[size_t(line)];
                size_t n = 0;
                for (size_t k = from; k < kept.size() && n + 1 < slot.size(); ++k)
                    if (kept[k].character != '\n')
                        slot[n++] = char(kept[k].character & 0xFF);
                slot[n] = '\0';
                // A music note reads ".'": "#" in the line and in its records. The two
                // halves of a note touch; a full stop and a closing quote stand apart
                // ("at 9.'") and stay.
                std::string before(slot.data());
                if (dotQuoteNotes) {
                    for (size_t k = 0; k + 1 < n; ++k)
                        if (slot[k] == '.' && slot[k + 1] == '\''
                            && kept[from + k + 1].x0 - kept[from + k].x1 > 2)
                            slot[k] = kApart;
                    ReplaceMusicNotes(slot.data());
                    std::replace(slot.begin(), slot.begin() + long(n), kApart, '.');
                }
                for (size_t k = 0; k < n && from + k < kept.size(); ++k)
                    if (slot[k] != before[k])
                        kept[from + k].character = (unsigned char) slot[k];
            }
            ++result.lineCount;
        }
        i = end + (hasLineEnd ? 1 : 0);
    }
    // The last line has no line end.
    while (!kept.empty() && kept.back().character == '\n')
        kept.pop_back();
    result.lineCount = std::min(result.lineCount, kOcrLines);
    boxes = std::move(kept);
}

bool OcrEngineAvailable(OcrEngineKind kind, std::string *why)
{
    if (kind == OcrEngineKind::Tesseract)
        return TesseractAvailable(why);
    return true;
}

std::unique_ptr<OcrEngine> MakeOcrEngine(OcrEngineKind kind)
{
    if (kind == OcrEngineKind::Tesseract)
        return MakeTesseractEngine();
    return MakeGocrEngine();
}

} // namespace qm
