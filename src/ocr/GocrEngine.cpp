// GOCR behind one lock, with the straightening of italic lines done before it runs and
// the context rules after it.
#include "GocrEngine.h"

#include "OcrCleanup.h"
#include "base/TextCodec.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <gocr.h>
#include <pgm2asc.h>
#include <unicode.h>
}

namespace qm {

namespace {

// GOCR works through the global OCR_JOB and static tables of its own.
std::mutex &GocrLock()
{
    static std::mutex lock;
    return lock;
}

class GocrEngine final : public OcrEngine
{
public:
    OcrEngineKind Kind() const override { return OcrEngineKind::Gocr; }
    bool RunsInParallel() const override { return false; }
    void Recognize(uint8_t *image,
                   int width,
                   int height,
                   const OcrRequest &request,
                   OcrResult &result) override
    {
        GocrRecognize(image, width, height, request, result);
    }
};

// The height of the tallest text line (a run of rows holding text) of the image.
int TallestLine(const uint8_t *image, int width, int height)
{
    int tallest = 0, run = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = image + size_t(y) * size_t(width);
        run = std::find(row, row + width, kOcrText) != row + width ? run + 1 : 0;
        tallest = std::max(tallest, run);
    }
    return tallest;
}

// GOCR's character filter: every character of the one-byte text (in UTF-8, as the library
// compares them) but the low double quote. GOCR takes two dots for that quote far more
// often than it meets one, and it reports each one it finds on stderr, whatever its
// verbosity. A "-" in the filter stands for a range unless doubled.
const std::string &CharFilter()
{
    static const std::string filter = [] {
        std::string f;
        for (int b = 0x20; b <= 0xFF; ++b) {
            const char32_t c = CodePointFromCp1252((unsigned char) b);
            if (b == '-' || c == 0x201E || (b >= 0x7F && b < 0xA0 && c == char32_t(b)))
                continue;
            f += Cp1252ToUtf8(std::string(1, char(b)));
        }
        return f + "--";
    }();
    return filter;
}

// Lines shorter than this (20 px fonts) are read at twice their size: GOCR loses
// their word gaps and takes their small strokes for others.
constexpr int kSmallLine = 22;

// One box of GOCR's list: its place and its character (a record's byte).
struct GocrBox
{
    int x0, x1, y0, y1;
    int character;
};

// Runs the library over an image (0 text, 255 paper) and gives its boxes in order, line
// ends and blanks included. The caller holds GocrLock(); the image stays the caller's,
// changed (the library marks pixels in their low bits).
std::vector<GocrBox> RunLibrary(uint8_t *pixels, int width, int height, int space)
{
    std::vector<GocrBox> boxes;
    job_t job;
    job_init(&job);
    job_init_image(&job);
    job.cfg.spc = space;
    job.cfg.verbose = 0;
    // The image has two levels: any threshold between them will do, and GOCR need not
    // look for one.
    job.cfg.cs = 128;
    job.cfg.out_format = ISO8859_1;
    job.cfg.cfilter = const_cast<char *>(CharFilter().c_str());
    job.src.p.p = pixels;
    job.src.p.x = width;
    job.src.p.y = height;
    job.src.p.bpp = 1;
    OCR_JOB = &job;
    pgm2asc(&job);
    for (Element *e = job.res.boxlist.start.next; e && e != &job.res.boxlist.stop; e = e->next) {
        const auto *b = static_cast<const struct box *>(e->data);
        if (!b)
            continue;
        const wchar_t c = b->modifier != 0 ? compose(b->c, b->modifier) : b->c;
        boxes.push_back({b->x0, b->x1, b->y0, b->y1, RecordCharacter(char32_t(c))});
    }
    // The image is ours: keep the library from freeing it.
    free_textlines(&job.res.linelist);
    if (job.tmp.ppo.p == pixels)
        job.tmp.ppo.p = nullptr;
    job.src.p.p = nullptr;
    job_free_image(&job);
    OCR_JOB = nullptr;
    return boxes;
}

// Reads a letter once more from a copy of its neighbourhood with the marks that were glued
// to it erased: the letter GOCR reads whose middle lies in the letter's columns.
int ReadAgain(const uint8_t *image, int width, int height, int space, const RereadRequest &q)
{
    constexpr int kMargin = 8;
    const int left = std::clamp(q.contextLeft, 0, width - 1);
    const int right = std::clamp(q.contextRight, left, width - 1);
    const int top = std::clamp(q.top, 0, height - 1);
    const int bottom = std::clamp(q.bottom, top, height - 1);
    const int w = right - left + 1 + 2 * kMargin, h = bottom - top + 1 + 2 * kMargin;
    std::vector<uint8_t> crop(size_t(w) * size_t(h), kOcrPaper);
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            bool erased = false;
            for (const RereadRequest::Area &e : q.erase)
                erased = erased || (x >= e.x0 && x <= e.x1 && y >= e.y0 && y <= e.y1);
            if (!erased)
                crop[size_t(y - top + kMargin) * size_t(w) + size_t(x - left + kMargin)]
                    = image[size_t(y) * size_t(width) + size_t(x)];
        }
    std::lock_guard guard(GocrLock());
    for (const GocrBox &b : RunLibrary(crop.data(), w, h, space)) {
        const int middle = (b.x0 + b.x1) / 2 - kMargin + left;
        if (middle >= q.x0 && middle <= q.x1 && b.character != '_' && b.character != ' '
            && b.character != '\n')
            return b.character;
    }
    return 0;
}

} // namespace

std::unique_ptr<OcrEngine> MakeGocrEngine()
{
    return std::make_unique<GocrEngine>();
}

namespace {

// One reading of a (straightened) image: GOCR's boxes as records, with the line tops
// and shears of the italics pass, and the reading of split letters.
struct Reading
{
    std::vector<OcrCharBox> records;
    int scale = 1;
    std::vector<uint8_t> pixels; // what GOCR read: the image, at twice its size for small text
};

Reading ReadImage(const uint8_t *image, int width, int height, int space, const ItalicsResult &slant)
{
    Reading reading;
    const size_t area = size_t(width) * size_t(height);
    const int scale = TallestLine(image, width, height) < kSmallLine ? 2 : 1;
    reading.scale = scale;
    if (scale > 1) {
        reading.pixels.resize(area * size_t(scale * scale));
        for (int y = 0; y < height * scale; ++y) {
            const uint8_t *src = image + size_t(y / scale) * size_t(width);
            uint8_t *dst = reading.pixels.data() + size_t(y) * size_t(width * scale);
            for (int x = 0; x < width * scale; ++x)
                dst[x] = src[x / scale];
        }
    } else {
        reading.pixels.assign(image, image + area);
    }
    // The word gap is in the bitmap's pixels; doubled small text has wider letters and
    // gaps, though not twice as wide (its strokes stay thin).
    const int gap = space * (scale > 1 ? 3 : 2) / 2;
    // GOCR marks the pixels it has looked at in their low bits: it reads a copy, so that
    // the rules after it see the image as it was.
    std::vector<uint8_t> work(reading.pixels);
    std::vector<GocrBox> boxes;
    {
        std::lock_guard guard(GocrLock());
        boxes = RunLibrary(work.data(), width * scale, height * scale, gap);
    }
    int line = 0;
    for (const GocrBox &b : boxes) {
        if (int(reading.records.size()) >= kMaxOcrBoxes)
            break;
        OcrCharBox r;
        r.x0 = b.x0 / scale;
        r.x1 = b.x1 / scale;
        r.y0 = b.y0 / scale;
        r.y1 = b.y1 / scale;
        r.character = b.character;
        r.line = line;
        if (size_t(line) < slant.lineTops.size()) {
            r.lineTop = slant.lineTops[size_t(line)];
            r.shear = slant.shears[size_t(line)];
        }
        if (r.character == ' ') {
            r.x0 += 2;
            r.x1 -= 2;
        }
        reading.records.push_back(r);
        if (r.character == '\n')
            ++line;
    }
    // Letters split from a glued mark are read again, in the image GOCR read.
    const int w = width * scale, h = height * scale;
    const Reread reread = [&](const RereadRequest &q) {
        RereadRequest s = q;
        for (int *v : {&s.x0, &s.x1, &s.top, &s.bottom, &s.contextLeft, &s.contextRight})
            *v *= scale;
        for (RereadRequest::Area &e : s.erase) {
            e.x0 *= scale;
            e.y0 *= scale;
            e.x1 = e.x1 * scale + scale - 1;
            e.y1 = e.y1 * scale + scale - 1;
        }
        s.x1 += scale - 1;
        s.bottom += scale - 1;
        s.contextRight += scale - 1;
        return ReadAgain(reading.pixels.data(), w, h, gap, s);
    };
    CleanUpGocrRecords(reading.records, OcrImageView{image, width, height}, reread);
    InsertBlanksAtWordGaps(reading.records);
    if (int(reading.records.size()) > kMaxOcrBoxes)
        reading.records.resize(size_t(kMaxOcrBoxes));
    return reading;
}

// The unknown characters of a reading on each line of the italics pass.
std::vector<int> UnknownsPerLine(const std::vector<OcrCharBox> &records, const ItalicsResult &slant)
{
    std::vector<int> unknowns(slant.lineTops.size(), 0);
    for (const OcrCharBox &r : records) {
        if (r.character != '_')
            continue;
        const int middle = (r.y0 + r.y1) / 2;
        for (size_t k = 0; k < slant.lineTops.size(); ++k)
            if (middle >= slant.lineTops[k] && middle <= slant.lineBottoms[k])
                ++unknowns[k];
    }
    return unknowns;
}

} // namespace

void GocrRecognize(
    uint8_t *image, int width, int height, const OcrRequest &request, OcrResult &result)
{
    result = OcrResult{};
    if (!image || width <= 0 || height <= 0)
        return;
    // Nothing to read (a blanked unit): GOCR would only print its complaints.
    const size_t area = size_t(width) * size_t(height);
    if (std::find(image, image + area, kOcrText) == image + area)
        return;
    // GOCR reads two levels: the shaded anti-alias is paper to it.
    std::replace(image, image + area, kOcrShade, kOcrPaper);

    std::vector<uint8_t> upright;
    ItalicsResult slant;
    if (request.italics) {
        upright.assign(image, image + area);
        slant = ItalicsPass(image, width, height);
    }
    const int space
        = request.spaceWidth > 0 ? request.spaceWidth : AutomaticSpaceWidth(slant.averageGap);
    Reading reading = ReadImage(image, width, height, space, slant);

    // The pass tries shears 0.05 apart: a slanted line with letters GOCR could not read
    // is straightened a little less and a little more, and the reading with the fewest
    // unknown letters is kept (GOCR reads a stroke that still leans as another letter, or
    // none). The other way is tried only when the first did not help.
    const std::vector<int> unknowns = UnknownsPerLine(reading.records, slant);
    int best = 0;
    for (size_t k = 0; k < unknowns.size(); ++k)
        best += slant.shears[k] > 0 ? unknowns[k] : 0;
    const int first = best;
    const ItalicsResult measured = slant;
    for (double delta : {-0.05, 0.05}) {
        if (best == 0 || best < first)
            break;
        ItalicsResult other = measured;
        for (size_t k = 0; k < unknowns.size(); ++k)
            if (unknowns[k] > 0 && measured.shears[k] > 0)
                other.shears[k] = float(std::clamp(measured.shears[k] + delta, 0.05, 0.35));
        std::vector<uint8_t> straightened(upright);
        for (size_t k = 0; k < other.lineTops.size(); ++k)
            StraightenLine(straightened.data(),
                           width,
                           other.lineTops[k],
                           other.lineBottoms[k],
                           other.shears[k]);
        Reading again = ReadImage(straightened.data(), width, height, space, other);
        const std::vector<int> left = UnknownsPerLine(again.records, other);
        int count = 0;
        for (size_t k = 0; k < left.size(); ++k)
            count += other.shears[k] > 0 ? left[k] : 0;
        if (count < best) {
            best = count;
            slant = other;
            reading = std::move(again);
            std::copy(straightened.begin(), straightened.end(), image);
        }
    }
    result.boxes = std::move(reading.records);
    LinesFromRecords(result, true);
}

} // namespace qm
