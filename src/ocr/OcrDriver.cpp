// One subpicture through the OCR: pixel types to a two-level image, the engine, the results
// into the record.
#include "ocr/OcrDriver.h"

#include "base/ReportHooks.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "spu/SpuRecord.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace qm {

namespace {

// Holds a chosen pixel apart until the scan is over. Written as the text type at once, it would
// count as text when the pixels to its right and below are tested.
constexpr uint8_t kPrepassMark = 6; // not a pixel type

// Writes all kOcrLines entries: those past the result's line count become empty strings, so no
// line of an earlier reading stays behind.
void CopyLines(const OcrResult &result, OcrText &text)
{
    const int n = std::min(result.lineCount, kOcrLines);
    for (int i = 0; i < kOcrLines; ++i) {
        if (i < n)
            text[size_t(i)] = result.lines[size_t(i)];
        else
            text[size_t(i)][0] = '\0';
    }
}

} // namespace

// Settings 1 to 10 give even widths from 2 to 20, so 3 gives 6; any other value gives 0.
int SpaceWidthFor(int spaceSelect)
{
    return spaceSelect >= 1 && spaceSelect <= 10 ? 2 * spaceSelect : 0;
}

// Closes one-pixel breaks in strokes, in place. A pixel that is neither text nor background is
// chosen when text lies right above it and in exactly one of the two places below and below left.
// The tests reach two columns left, one right and one row up and down, hence the loop bounds and
// the least size of 5 by 3.
void OcrPrepass(
    uint8_t *region, int width, int height, uint8_t textType, uint8_t backgroundType, int fill)
{
    if (!region || width < 5 || height < 3)
        return;
    const uint8_t T = textType;
    auto at = [&](int x, int y) { return region[size_t(y) * size_t(width) + size_t(x)]; };
    for (int y = 1; y <= height - 2; ++y) {
        for (int x = 2; x <= width - 3; ++x) {
            const uint8_t p = at(x, y);
            if (p == T || p == backgroundType)
                continue;
            if (at(x - 1, y) == T || at(x, y - 1) != T || at(x - 1, y - 1) == T)
                continue;
            if (at(x + 1, y + 1) == T || at(x - 2, y + 1) == T)
                continue;
            if ((at(x - 1, y + 1) == T) == (at(x, y + 1) == T))
                continue;
            region[size_t(y) * size_t(width) + size_t(x)] = kPrepassMark;
        }
    }
    // A fill of 255 turns the chosen pixels into text; 0 to 254 is written as it is.
    const uint8_t value = fill > 254 ? T : uint8_t(fill);
    std::replace(region, region + size_t(width) * size_t(height), kPrepassMark, value);
}

void MakeOcrImage(SpuRecord &spu,
                  PixelMap &map,
                  uint8_t textType,
                  uint8_t *image,
                  int &width,
                  int &height,
                  int &firstRow,
                  int shadeType)
{
    // The map holds the bitmap hiddenTopLines higher when the unit is moved above the
    // frame's top.
    firstRow = spu.contentTop;
    // Leaves room for the margin, so the image's full width stays within kOcrImageMaxWidth.
    const int W = std::clamp(spu.width, 0, kOcrImageMaxWidth - kOcrImageMargin);
    const int mapRows = PixelMap::RowsFor(spu.width, spu.height);
    // With contentTop 10 and hiddenTopLines 4 the content starts at map row 6; with contentTop 2
    // it starts at row 0.
    const int mapRow = std::max(firstRow - spu.hiddenTopLines, 0);
    const int H = std::clamp(std::min(spu.contentBottom - spu.contentTop, mapRows - mapRow),
                             0,
                             kOcrImageMaxRows);
    width = W + kOcrImageMargin;
    // A zero height tells the caller that there is nothing to read; the image buffer is then left
    // untouched.
    height = W > 0 ? H : 0;
    if (height == 0)
        return;
    uint8_t *region = map.data() + size_t(mapRow) * size_t(spu.width);
    // Changes the map itself, not a copy. It must run before the loop below, which turns the
    // bridged pixels into kOcrText.
    OcrPrepass(region, spu.width, H, textType, spu.backgroundType, 255);
    for (int r = 0; r < H; ++r) {
        const uint8_t *src = region + size_t(r) * size_t(spu.width);
        uint8_t *dst = image + size_t(r) * size_t(width);
        // Text is tested first, and a shadeType of -1 matches no pixel because src holds unsigned
        // bytes.
        for (int x = 0; x < W; ++x)
            dst[x] = src[x] == textType ? kOcrText : src[x] == shadeType ? kOcrShade : kOcrPaper;
        std::memset(dst + W, kOcrPaper, kOcrImageMargin);
    }
}

// Gives the second anti-alias type only when it is a valid type (0 to 3) that differs from text,
// background and the first anti-alias type; otherwise -1, which means no shade.
int ShadeTypeOf(const SpuRecord &spu)
{
    const uint8_t t = spu.antiAlias2Type;
    if (spu.textType > 3 || t > 3 || t == spu.textType || t == spu.backgroundType
        || t == spu.antiAlias1Type)
        return -1;
    return t;
}

OcrDriver::OcrDriver() = default;
OcrDriver::~OcrDriver() = default;

int OcrDriver::LastTextType() const
{
    std::lock_guard guard(busy_);
    return lastTextType_;
}

void OcrDriver::SetLastTextType(int type)
{
    std::lock_guard guard(busy_);
    lastTextType_ = type;
}

// Makes each engine on first use and keeps it in its slot. It takes no lock itself: EngineFor and
// RunOcr call it while holding busy_. When the wanted engine can't be made, GOCR stands in, and
// the log says so once per driver.
OcrEngine &OcrDriver::Engine(OcrEngineKind kind)
{
    auto &slot = engines_[kind == OcrEngineKind::Tesseract ? 1 : 0];
    if (!slot)
        slot = MakeOcrEngine(kind);
    if (!slot) {
        if (!warned_) {
            std::string why;
            OcrEngineAvailable(kind, &why);
            LogF(0,
                 "%s cannot run here (%s): using %s",
                 OcrEngineTitle(kind),
                 why.c_str(),
                 OcrEngineTitle(OcrEngineKind::Gocr));
            warned_ = true;
        }
        return Engine(OcrEngineKind::Gocr);
    }
    return *slot;
}

// Tells which engine will really run, after any fallback, and creates it on the way.
OcrEngineKind OcrDriver::EngineFor(const OcrSettings &settings)
{
    std::lock_guard guard(busy_);
    return Engine(settings.engine).Kind();
}

OcrOutcome OcrDriver::RunOcr(SpuRecord &spu, PixelMap &map, const OcrSettings &settings)
{
    if (spu.IsForcedMenu())
        return OcrOutcome::MenuHighlight;

    std::lock_guard guard(busy_);
    if (image_.empty())
        image_.assign(kOcrImageSize, kOcrPaper);
    if (Analyse(spu, map) != 0)
        return OcrOutcome::NotDecoded;

    // A unit with no text type of its own (4 or more) borrows the last one found; a negative value
    // means none has been found yet.
    int textType = lastTextType_;
    if (spu.textType < 4) {
        textType = spu.textType;
        lastTextType_ = textType;
    }
    if (textType < 0)
        return OcrOutcome::NoTextType;

    int width = 0, height = 0, minY = 0;
    // A borrowed text type says nothing of this unit's anti-alias.
    const int shade = spu.textType == textType ? ShadeTypeOf(spu) : -1;
    MakeOcrImage(spu, map, uint8_t(textType), image_.data(), width, height, minY, shade);
    if (height > 0) {
        OcrRequest request;
        request.italics = settings.italics;
        request.spaceWidth = SpaceWidthFor(settings.spaceSelect);
        if (settings.languageOf)
            request.language = settings.languageOf(spu);
        Engine(settings.engine).Recognize(image_.data(), width, height, request, result_);
    } else {
        // Clears the previous unit's reading, which would otherwise be copied into this record
        // below.
        result_ = OcrResult{};
    }

    spu.ocrBoxes = result_.boxes;
    // The engine counts rows from the top of the image; adding minY moves the boxes to the rows
    // contentTop is counted in. With minY 400, row 5 becomes 405.
    for (OcrCharBox &b : spu.ocrBoxes) {
        b.y0 += minY;
        b.y1 += minY;
        b.lineTop += minY;
    }
    spu.ocrBoxCount = int32_t(spu.ocrBoxes.size());
    CopyLines(result_, spu.ocrText);
    // Filled only while its first line is empty, so a later run replaces ocrText but keeps the
    // saved reading.
    if (spu.savedOcrText[0][0] == '\0')
        CopyLines(result_, spu.savedOcrText);
    return OcrOutcome::Recognised;
}

// Returns how many units were worked through, whatever their outcome; after an abort this can be
// fewer than were given. The abort flag is looked at between units, so a unit already begun is
// finished.
size_t RecogniseUnits(const std::vector<SpuRecord *> &units,
                      OcrDriver &driver,
                      const OcrSettings &settings,
                      int threads,
                      const std::atomic<bool> *abort,
                      const OcrProgress &progress)
{
    if (units.empty())
        return 0;
    if (threads <= 0)
        threads = int(std::max(1u, std::thread::hardware_concurrency()));
    // GOCR reads one image at a time behind its lock, and the rest of a unit's work is
    // small beside it: more threads only queue on the lock and move its data from core to
    // core (measured 20-35% slower on all cores than on one).
    if (driver.EngineFor(settings) == OcrEngineKind::Gocr)
        threads = 1;
    // With no more threads than units, every worker gets at least one unit.
    threads = int(std::min(size_t(threads), units.size()));
    std::atomic<size_t> done{0};
    std::mutex progressLock;
    auto report = [&] {
        const size_t n = ++done;
        if (progress) {
            std::lock_guard guard(progressLock);
            progress(n);
        }
    };
    auto aborted = [&] { return abort && abort->load(); };
    if (threads == 1) {
        for (SpuRecord *r : units) {
            if (aborted())
                break;
            driver.RunOcr(*r, ThreadPixelMap(), settings);
            report();
        }
        return done;
    }
    // Consecutive runs, so that a unit without a text type borrows its neighbour's.
    std::lock_guard guard(driver.workersLock_);
    // The worker drivers stay in the driver between calls, so their engines and image buffers are
    // used again.
    auto &drivers = driver.workers_;
    std::vector<std::thread> workers;
    const int seed = driver.LastTextType();
    while (drivers.size() < size_t(threads))
        drivers.push_back(std::make_unique<OcrDriver>());
    // Overwrites what each worker remembers from an earlier call, so every run starts from the
    // same borrowed type.
    for (int t = 0; t < threads; ++t)
        drivers[size_t(t)]->SetLastTextType(seed);
    for (int t = 0; t < threads; ++t) {
        // Ten units on four threads give the runs 0-1, 2-4, 5-6 and 7-9, without gap or overlap.
        const size_t from = units.size() * size_t(t) / size_t(threads);
        const size_t to = units.size() * size_t(t + 1) / size_t(threads);
        // t, from and to change with the loop and are copied; the rest can be held by reference
        // because the workers are joined before the function returns.
        workers.emplace_back([&, t, from, to] {
            PixelMap map;
            for (size_t i = from; i < to && !aborted(); ++i) {
                drivers[size_t(t)]->RunOcr(*units[i], map, settings);
                report();
            }
        });
    }
    for (auto &w : workers)
        w.join();
    // Searches from the last run backwards, so the next call borrows the type found nearest the
    // end of the units.
    for (int t = threads - 1; t >= 0; --t)
        if (drivers[size_t(t)]->LastTextType() >= 0) {
            driver.SetLastTextType(drivers[size_t(t)]->LastTextType());
            break;
        }
    return done;
}

} // namespace qm
