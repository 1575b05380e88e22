// Decoding plus painting one unit, as every redisplay does: the largest unit of a
// generated disc over a full PAL frame and alone on the display background, a frame-sized
// unit full of that unit's text, and a frame of noise as the worst case. Then the figures
// with targets: a unit decoded and painted alone (over the display background) against
// FFmpeg's dvd_subtitle decoder and a palette lookup of its pixels, for the largest unit
// of the pal disc and for all its units, in the same run.
//   bench_render [DISCS_DIR] [benchmark options]   (default: the build tree's discs)
#include "BenchSupport.h"
#include "base/Bytes.h"
#include "spu/ControlSequence.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/Render.h"
#include "spu/RleCodec.h"
#include "vob/SpuStore.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if QM_BENCH_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif

using namespace qm;
namespace fs = std::filesystem;

namespace {

fs::path gDiscs = QM_TESTDISCS_DEFAULT;

struct DiscUnit
{
    std::unique_ptr<SpuStore> store;
    SpuRecord *unit = nullptr;
    const Clut *clut = nullptr;
};

// The unit with the largest area on the pal disc; none when the disc is missing.
DiscUnit &LargestDiscUnit()
{
    static DiscUnit d = [] {
        DiscUnit u;
        u.store = std::make_unique<SpuStore>();
        const fs::path dir = gDiscs / "pal" / "VIDEO_TS";
        for (const auto &vob : bench::TitleVobs(dir))
            u.store->files.AddFile(vob);
        if (u.store->files.count() == 0)
            return u;
        u.store->files.SortAndCheck();
        u.store->Scan({});
        for (SpuRecord *r : u.store->MasterSnapshot())
            if (!u.unit || r->width * r->height > u.unit->width * u.unit->height)
                u.unit = r;
        if (u.unit)
            u.clut = u.store->GetClut(u.unit->vobId, u.unit->cellId);
        return u;
    }();
    return d;
}

// A 720 x 576 unit with the pixel types the function gives, in CLUT colours 0-3 with
// a transparent background type 0.
std::unique_ptr<SpuRecord> FrameSizedUnit(const std::function<uint8_t(int x, int y)> &pixel)
{
    const int w = kFrameWidth, h = 576;
    auto spu = std::make_unique<SpuRecord>();
    spu->videoFormat = kFormatPal;
    spu->width = w;
    spu->height = h;
    spu->tableOffset = 0xFF00;
    PixelMap map;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            map.data()[y * w + x] = pixel(x, y);
    std::vector<uint8_t> work(0xFF00, 0);
    EncodeField(*spu, map, 0, 0, w - 1, 0, h - 1, work);
    const int end = EncodeField(*spu, map, 1, 0, w - 1, 0, h - 1, work);
    if (end < 0)
        return nullptr;
    std::vector<uint8_t> u(work.begin(), work.begin() + end);
    const int table = end;
    const uint16_t bottom = spu->bottomFieldOffset;
    u.insert(u.end(),
             {0,
              0,
              uint8_t(table >> 8),
              uint8_t(table),
              kSetDspxa,
              0,
              4,
              uint8_t(bottom >> 8),
              uint8_t(bottom),
              kSetColor,
              0x32,
              0x10,
              kSetContr,
              0xFF,
              0xF0,
              kSetDarea,
              0x00,
              0x02,
              0xCF,
              0x00,
              0x02,
              0x3F,
              kStaDsp,
              kCmdEnd});
    PutBE16(u.data(), 0, uint16_t(u.size()));
    PutBE16(u.data(), 2, uint16_t(table));
    spu->bytes = u;
    spu->bytes.resize(u.size() + 2048);
    spu->size = uint16_t(u.size());
    spu->tableOffset = uint16_t(table);
    spu->loaded = true;
    ParseSequences(*spu, 0, 0);
    spu->SelectSequence(0);
    return spu;
}

void BM_DecodeOverlayDiscUnit(benchmark::State &state)
{
    DiscUnit &d = LargestDiscUnit();
    if (!d.unit) {
        state.SkipWithError("the pal disc is not generated");
        return;
    }
    PixelMap map;
    std::vector<uint8_t> frame(720 * 576 * 3, 16);
    PaintTables tables;
    const DisplayState display;
    for (auto _ : state) {
        Analyse(*d.unit, map);
        OverlayOnFrame(*d.unit,
                       map,
                       frame.data(),
                       720,
                       576,
                       d.clut,
                       nullptr,
                       false,
                       kVideoNormal,
                       display,
                       tables);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetLabel(std::to_string(d.unit->width) + "x" + std::to_string(d.unit->height)
                   + " unit over a 720x576 frame");
}
BENCHMARK(BM_DecodeOverlayDiscUnit)->Unit(benchmark::kMicrosecond);

void BM_DecodeRenderAloneDiscUnit(benchmark::State &state)
{
    DiscUnit &d = LargestDiscUnit();
    if (!d.unit) {
        state.SkipWithError("the pal disc is not generated");
        return;
    }
    PixelMap map;
    std::vector<uint8_t> image(size_t(d.unit->width + 4) * size_t(d.unit->height) * 3);
    PaintTables tables;
    const DisplayState display;
    for (auto _ : state) {
        int columns, rows;
        Analyse(*d.unit, map);
        RenderAlone(*d.unit,
                    map,
                    image.data(),
                    image.size(),
                    columns,
                    rows,
                    1.0,
                    1.0,
                    d.clut,
                    nullptr,
                    false,
                    kVideoNormal,
                    display,
                    tables);
        benchmark::DoNotOptimize(image.data());
    }
    state.SetLabel(std::to_string(d.unit->width) + "x" + std::to_string(d.unit->height)
                   + " unit alone");
}
BENCHMARK(BM_DecodeRenderAloneDiscUnit)->Unit(benchmark::kMicrosecond);

// The whole frame filled with the text of the disc's largest unit, seven rows of it.
std::unique_ptr<SpuRecord> FrameOfText()
{
    DiscUnit &d = LargestDiscUnit();
    if (!d.unit)
        return nullptr;
    PixelMap tile;
    Analyse(*d.unit, tile);
    const int tw = d.unit->width, th = d.unit->height;
    auto spu = FrameSizedUnit([&](int x, int y) {
        const uint8_t t = tile.data()[(y % th) * tw + x % tw];
        return uint8_t(t == d.unit->backgroundType ? 0 : t == 0 ? d.unit->backgroundType : t);
    });
    return spu;
}

// Noise: runs of 1 to 30 pixels of random types on every line, the most work a frame
// can give the decoder and the painter.
std::unique_ptr<SpuRecord> FrameOfNoise()
{
    std::mt19937 rng(1);
    uint8_t type = 0;
    int left = 0;
    return FrameSizedUnit([&](int, int) {
        if (left-- <= 0) {
            left = int(rng() % 30);
            type = uint8_t(rng() % 4);
        }
        return type;
    });
}

void DecodeOverlayFrameSized(benchmark::State &state,
                             std::unique_ptr<SpuRecord> spu,
                             const char *what)
{
    if (!spu) {
        state.SkipWithError("no unit (the pal disc is not generated, or it does not fit)");
        return;
    }
    Clut clut;
    for (int i = 0; i < 16; ++i)
        clut.rgb[size_t(i)] = {uint8_t(i * 16), uint8_t(i * 8), uint8_t(255 - i * 16)};
    PixelMap map;
    std::vector<uint8_t> frame(720 * 576 * 3, 16);
    PaintTables tables;
    const DisplayState display;
    for (auto _ : state) {
        Analyse(*spu, map);
        OverlayOnFrame(
            *spu, map, frame.data(), 720, 576, &clut, nullptr, false, kVideoNormal, display, tables);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetLabel(std::string("720x576 unit of ") + what + ", " + std::to_string(spu->size)
                   + " bytes");
}

void BM_DecodeOverlayFrameOfText(benchmark::State &state)
{
    DecodeOverlayFrameSized(state, FrameOfText(), "text");
}
BENCHMARK(BM_DecodeOverlayFrameOfText)->Unit(benchmark::kMicrosecond);

void BM_DecodeOverlayFrameOfNoise(benchmark::State &state)
{
    DecodeOverlayFrameSized(state, FrameOfNoise(), "noise");
}
BENCHMARK(BM_DecodeOverlayFrameOfNoise)->Unit(benchmark::kMicrosecond);

// Seconds per call of each of two works, measured in turns (so that a slow moment of
// the machine hits both): the best of ten batches of at least 20 ms each.
std::pair<double, double> PerCall(const std::function<void()> &a, const std::function<void()> &b)
{
    using Clock = std::chrono::steady_clock;
    auto batch = [](const std::function<void()> &work) {
        int calls = 0;
        const auto start = Clock::now();
        std::chrono::duration<double> d{};
        do {
            work();
            ++calls;
            d = Clock::now() - start;
        } while (d.count() < 0.02);
        return d.count() / calls;
    };
    double bestA = 1e9, bestB = 1e9;
    for (int round = 0; round < 10; ++round) {
        bestA = std::min(bestA, batch(a));
        bestB = std::min(bestB, batch(b));
    }
    return {bestA, bestB};
}

// Ours: decoded and painted alone at full size, as the picture without video shows it.
struct RenderAloneWork
{
    RenderAloneWork(const std::vector<SpuRecord *> &u, const DiscUnit &d)
        : units(u)
        , disc(d)
    {}
    const std::vector<SpuRecord *> &units;
    const DiscUnit &disc;
    PixelMap map;
    PaintTables tables;
    DisplayState display;
    std::vector<uint8_t> image = std::vector<uint8_t>(size_t(kFrameWidth + 4) * 576 * 3);

    void operator()()
    {
        for (SpuRecord *u : units) {
            int columns, rows;
            Analyse(*u, map);
            RenderAlone(*u,
                        map,
                        image.data(),
                        image.size(),
                        columns,
                        rows,
                        1.0,
                        1.0,
                        u->clut ? u->clut : disc.clut,
                        nullptr,
                        false,
                        kVideoNormal,
                        display,
                        tables);
            benchmark::DoNotOptimize(image.data());
        }
    }
};

#if QM_BENCH_FFMPEG
// FFmpeg: its dvd_subtitle decoder on the units' bytes, then each pixel's palette entry
// looked up into a 32-bit picture.
class FfmpegWork
{
public:
    explicit FfmpegWork(const std::vector<SpuRecord *> &units)
    {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
        ctx_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!ctx_ || avcodec_open2(ctx_, codec, nullptr) != 0)
            failed_ = true;
        for (SpuRecord *u : units) {
            AVPacket *p = av_packet_alloc();
            av_new_packet(p, int(u->size));
            std::copy(u->bytes.begin(), u->bytes.begin() + u->size, p->data);
            packets_.push_back(p);
        }
    }
    ~FfmpegWork()
    {
        for (AVPacket *p : packets_)
            av_packet_free(&p);
        avcodec_free_context(&ctx_);
    }
    FfmpegWork(const FfmpegWork &) = delete;
    FfmpegWork &operator=(const FfmpegWork &) = delete;

    // False when the decoder is missing or refused a unit.
    bool ok() const { return !failed_; }

    void operator()()
    {
        if (failed_)
            return;
        for (AVPacket *p : packets_) {
            AVSubtitle sub{};
            int got = 0;
            if (avcodec_decode_subtitle2(ctx_, &sub, &got, p) < 0 || !got) {
                failed_ = true;
                continue;
            }
            for (unsigned r = 0; r < sub.num_rects; ++r) {
                const AVSubtitleRect *rect = sub.rects[r];
                const auto *palette = reinterpret_cast<const uint32_t *>(rect->data[1]);
                for (int y = 0; y < rect->h; ++y) {
                    const uint8_t *in = rect->data[0] + size_t(y) * size_t(rect->linesize[0]);
                    uint32_t *out = picture_.data() + size_t(y) * size_t(rect->w);
                    for (int x = 0; x < rect->w; ++x)
                        out[x] = palette[in[x]];
                }
            }
            benchmark::DoNotOptimize(picture_.data());
            avsubtitle_free(&sub);
        }
    }

private:
    AVCodecContext *ctx_ = nullptr;
    std::vector<AVPacket *> packets_;
    std::vector<uint32_t> picture_ = std::vector<uint32_t>(size_t(kFrameWidth) * 576);
    bool failed_ = false;
};
#endif

// The figures with targets, in the same run.
int CompareWithFfmpeg()
{
    bench::Targets targets("bench_render");
    DiscUnit &d = LargestDiscUnit();
    if (!d.unit) {
        targets.Unmeasured("render alone / FFmpeg decode + palette",
                           "the pal disc is not generated");
        return targets.Finish();
    }
#if QM_BENCH_FFMPEG
    struct Case
    {
        std::string figure;
        std::vector<SpuRecord *> units;
    } cases[]
        = {{"largest pal unit: render alone / FFmpeg decode + palette", {d.unit}},
           {"all pal units: render alone / FFmpeg decode + palette", d.store->MasterSnapshot()}};
    for (const Case &c : cases) {
        RenderAloneWork ours(c.units, d);
        FfmpegWork theirs(c.units);
        const auto [oursSeconds, theirsSeconds] = PerCall(std::ref(ours), std::ref(theirs));
        std::printf("%zu unit(s): decode + render alone %.1f us, FFmpeg decode + palette %.1f us\n",
                    c.units.size(),
                    oursSeconds * 1e6,
                    theirsSeconds * 1e6);
        if (!theirs.ok())
            targets.Unmeasured(c.figure, "FFmpeg's decoder refused a unit");
        else
            targets.AtMost(c.figure, oursSeconds / theirsSeconds, 1.2);
    }
#else
    targets.Unmeasured("render alone / FFmpeg decode + palette",
                       "built without FFmpeg's libraries (they come with the tests)");
#endif
    return targets.Finish();
}

} // namespace

int main(int argc, char **argv)
{
    bench::TakeDiscsArgument(argc, argv, gDiscs);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return CompareWithFfmpeg();
}
