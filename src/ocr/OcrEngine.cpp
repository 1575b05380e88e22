// GOCR behind one lock, with the straightening of italic lines done before it runs.
#include "ocr/OcrEngine.h"

#include <algorithm>
#include <cstring>
#include <mutex>

extern "C" {
#include <gocr.h>
#include <pgm2asc.h>
}

namespace qm {

namespace {

// GOCR works through the global OCR_JOB and static tables of its own.
std::mutex &GocrLock()
{
    static std::mutex lock;
    return lock;
}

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

        if (best > 0.0) {
            const double step = std::min(best, kMaxShiftPerRow);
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
        result.lineTops.push_back(top);
        result.shears.push_back(float(best));
    }
    return result;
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

void GocrRecognize(
    uint8_t *image, int width, int height, bool italics, int spaceWidth, OcrResult &result)
{
    result.lineCount = 0;
    for (auto &line : result.lines)
        line[0] = '\0';
    result.boxes.clear();
    if (!image || width <= 0 || height <= 0)
        return;
    // Nothing to read (a blanked unit): GOCR would only print its complaints.
    const size_t pixels = size_t(width) * size_t(height);
    if (std::find(image, image + pixels, kOcrText) == image + pixels)
        return;

    ItalicsResult slant;
    if (italics)
        slant = ItalicsPass(image, width, height);
    const int space = spaceWidth > 0 ? spaceWidth : AutomaticSpaceWidth(slant.averageGap);

    std::lock_guard guard(GocrLock());
    job_t job;
    job_init(&job);
    job_init_image(&job);
    job.cfg.spc = space;
    job.cfg.verbose = 0;
    // One byte per character, so that text positions and character records agree.
    job.cfg.out_format = ISO8859_1;
    job.src.p.p = image;
    job.src.p.x = width;
    job.src.p.y = height;
    job.src.p.bpp = 1;
    OCR_JOB = &job;
    pgm2asc(&job);

    int line = 0;
    for (Element *e = job.res.boxlist.start.next; e && e != &job.res.boxlist.stop; e = e->next) {
        if (int(result.boxes.size()) >= kMaxOcrBoxes)
            break;
        const auto *b = static_cast<const struct box *>(e->data);
        if (!b)
            continue;
        OcrCharBox r;
        r.x0 = b->x0;
        r.x1 = b->x1;
        r.y0 = b->y0;
        r.y1 = b->y1;
        r.character = b->c == 0 ? '_' : int(uint8_t(b->c & 0xFF));
        r.line = line;
        if (size_t(line) < slant.lineTops.size()) {
            r.lineTop = slant.lineTops[size_t(line)];
            r.shear = slant.shears[size_t(line)];
        }
        if (r.character == ' ') {
            r.x0 += 2;
            r.x1 -= 2;
        }
        result.boxes.push_back(r);
        if (r.character == '\n')
            ++line;
    }

    for (int i = 0; i < kOcrLines; ++i) {
        const char *text = getTextLine(&job.res.linelist, i);
        if (!text)
            break;
        // GOCR indents a line by its distance from the leftmost line: with centred
        // subtitles that is not text.
        while (*text == ' ')
            ++text;
        auto &slot = result.lines[size_t(i)];
        std::strncpy(slot.data(), text, slot.size() - 1);
        slot[slot.size() - 1] = '\0';
        ReplaceMusicNotes(slot.data());
        result.lineCount = i + 1;
    }

    // The image is ours: keep the library from freeing it.
    free_textlines(&job.res.linelist);
    if (job.tmp.ppo.p == image)
        job.tmp.ppo.p = nullptr;
    job.src.p.p = nullptr;
    job_free_image(&job);
    OCR_JOB = nullptr;
}

} // namespace qm
