// Decoding plus painting one unit, as every redisplay does: the largest unit of a
// generated disc over a full PAL frame and alone on the display background, a frame-sized
// unit full of that unit's text, and a frame of noise as the worst case.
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
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

} // namespace

int main(int argc, char **argv)
{
    bench::TakeDiscsArgument(argc, argv, gDiscs);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
