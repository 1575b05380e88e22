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

} // namespace

std::unique_ptr<OcrEngine> MakeGocrEngine()
{
    return std::make_unique<GocrEngine>();
}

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

    ItalicsResult slant;
    if (request.italics)
        slant = ItalicsPass(image, width, height);
    const int scale = TallestLine(image, width, height) < kSmallLine ? 2 : 1;
    // The word gap is in the bitmap's pixels; doubled small text has wider letters and
    // gaps, though not twice as wide (its strokes stay thin).
    const int space
        = (request.spaceWidth > 0 ? request.spaceWidth : AutomaticSpaceWidth(slant.averageGap))
          * (scale > 1 ? 3 : 2) / 2;
    std::vector<uint8_t> scaled;
    uint8_t *pixels = image;
    if (scale > 1) {
        scaled.resize(size_t(width) * size_t(height) * size_t(scale * scale));
        for (int y = 0; y < height * scale; ++y) {
            const uint8_t *src = image + size_t(y / scale) * size_t(width);
            uint8_t *dst = scaled.data() + size_t(y) * size_t(width * scale);
            for (int x = 0; x < width * scale; ++x)
                dst[x] = src[x / scale];
        }
        pixels = scaled.data();
    }

    {
        std::lock_guard guard(GocrLock());
        job_t job;
        job_init(&job);
        job_init_image(&job);
        job.cfg.spc = space;
        job.cfg.verbose = 0;
        job.cfg.out_format = ISO8859_1;
        job.cfg.cfilter = const_cast<char *>(CharFilter().c_str());
        job.src.p.p = pixels;
        job.src.p.x = width * scale;
        job.src.p.y = height * scale;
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
            r.x0 = b->x0 / scale;
            r.x1 = b->x1 / scale;
            r.y0 = b->y0 / scale;
            r.y1 = b->y1 / scale;
            const wchar_t c = b->modifier != 0 ? compose(b->c, b->modifier) : b->c;
            r.character = RecordCharacter(char32_t(c));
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

        // The image is ours: keep the library from freeing it.
        free_textlines(&job.res.linelist);
        if (job.tmp.ppo.p == pixels)
            job.tmp.ppo.p = nullptr;
        job.src.p.p = nullptr;
        job_free_image(&job);
        OCR_JOB = nullptr;
    }

    CleanUpGocrRecords(result.boxes, OcrImageView{image, width, height});
    LinesFromRecords(result, true);
}

} // namespace qm
