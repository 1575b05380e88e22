// A frame-sized Windows bitmap through the bitmap reader and the import into a unit.
// Byte 0: an odd value takes the rest as the file; an even one repeats the bytes after
// the headers up to the length the headers name, so that a small input stands for a
// whole frame. The unit that takes the picture must parse whether the import succeeds
// or is refused.
#include "FuzzSupport.h"
#include "PackBuilder.h"
#include "base/Bytes.h"
#include "spu/BitmapFile.h"
#include "spu/ControlSequence.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "spu/SpuRecord.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Turns the input into a bitmap file in the scratch folder and reads it twice: by the pixel reader
// alone, whose result is ignored, and as an import into a freshly built unit of 320 by 60 pixels.
// Parses then judges the unit by its bytes, through a second record. One static pixel map serves
// both readings, so the unit is analysed into it in between.
constexpr size_t kHeaders = 54;
constexpr size_t kMaxFile = 2 * 1024 * 1024;

std::vector<uint8_t> FileBytes(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> file(data + 1, data + size);
    if (data[0] & 1 || file.size() <= kHeaders)
        return file;
    const int64_t width = int32_t(qm::GetLE32(file.data(), 18));
    // Widened to 64 bits before abs, because the lowest 32-bit value has no positive counterpart
    // in 32 bits. A negative height counts by its magnitude.
    const int64_t height = std::abs(int64_t(int32_t(qm::GetLE32(file.data(), 22))));
    const int64_t bits = int64_t(file[28] | file[29] << 8);
    if (width <= 0 || width > 4096 || height > 4096 || bits > 32)
        return file;
    // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4
    // gives 16 bytes.
    const int64_t row = (width * bits + 31) / 32 * 4;
    const int64_t want = int64_t(qm::GetLE32(file.data(), 10)) + row * height;
    if (width <= 0 || row <= 0 || want <= int64_t(file.size()) || want > int64_t(kMaxFile))
        return file;
    // At least 1, since shorter files have returned, so the modulo below has no zero divisor. A
    // 60-byte file has a body of 6: byte 60 copies byte 54, byte 61 copies byte 55.
    const size_t body = file.size() - kHeaders;
    for (size_t i = file.size(); i < size_t(want); ++i)
        file.push_back(file[kHeaders + (i - kHeaders) % body]);
    return file;
}

std::unique_ptr<qm::SpuRecord> Unit(bool pal)
{
    using namespace qm;
    test::SpuSpec spec;
    spec.sx = 200;
    spec.ex = 519;
    spec.sy = 400;
    spec.ey = 459;
    auto spu = std::make_unique<SpuRecord>();
    spu->videoFormat = pal ? kFormatPal : kFormatNtsc;
    const auto packs = test::SubpicturePacks(test::MakeSpu(spec), 0, 9000);
    QM_FUZZ_REQUIRE(packs.size() == 1
                        && spu->AddPack(packs[0].data(), nullptr, 0, 0, 1, 1, 0, 0, 0, 1) == 1,
                    "the unit to import into loads");
    return spu;
}

bool Parses(const qm::SpuRecord &spu)
{
    using namespace qm;
    SpuRecord fresh;
    fresh.size = GetBE16(spu.bytes.data(), 0);
    fresh.tableOffset = GetBE16(spu.bytes.data(), 2);
    // The size must match before the copy below, whose length comes from the unit's own first two
    // bytes.
    if (fresh.size != spu.size || fresh.tableOffset >= fresh.size)
        return false;
    fresh.bytes.assign(spu.bytes.begin(), spu.bytes.begin() + fresh.size);
    fresh.loaded = true;
    return ParseSequences(fresh, 0, 0) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qm;
    fuzz::Silence();
    if (size < 2 || size > kMaxFile)
        return 0;
    static PixelMap map;
    const std::vector<uint8_t> file = FileBytes(data, size);
    const std::string path = fuzz::WriteScratch("frame.bmp", file.data(), file.size());
    // The height occupies bytes 22 to 25, hence the 26. Exactly 480 picks NTSC; any other value,
    // -480 included, picks PAL.
    const bool pal = file.size() < 26 || GetLE32(file.data(), 22) != 480;
    const TypeColours reference{Rgb{0, 0, 0},
                                Rgb{255, 255, 255},
                                Rgb{128, 128, 128},
                                Rgb{255, 0, 0}};
    BmpImport box;
    LoadBmpPixels(path, pal ? 576 : 480, reference, map, box);

    auto spu = Unit(pal);
    Analyse(*spu, map);
    const int r = LoadBmp(*spu, map, path, nullptr, &reference, DisplayState{}, EditSettings{});
    QM_FUZZ_REQUIRE(Parses(*spu),
                    r == 0 ? "an imported picture leaves a unit that parses"
                           : "a refused import leaves a unit that parses");
    if (r == 0)
        QM_FUZZ_REQUIRE(Analyse(*spu, map) == 0, "an imported picture decodes");
    return 0;
}
