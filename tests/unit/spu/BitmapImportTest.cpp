// The bitmap import into a unit: the picture takes the unit's room and position, and a
// picture that does not fit leaves the unit showing what it showed before.
#include "RecordingHooks.h"
#include "TestSupport.h"
#include "UnitBuilder.h"
#include "spu/BitmapFile.h"
#include "spu/ControlSequence.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace qm {
namespace {

namespace fs = std::filesystem;

const TypeColours kColours{Rgb{0, 0, 0}, Rgb{255, 255, 255}, Rgb{255, 0, 0}, Rgb{0, 0, 255}};

// A frame-sized 24-bit bitmap of pixel types (720 x 576, top line first) in kColours.
void WriteBmp(const fs::path &path, const std::vector<uint8_t> &types)
{
    const int w = 720, h = 576;
    std::vector<uint8_t> b(54 + size_t(w) * h * 3, 0);
    b[0] = 'B';
    b[1] = 'M';
    PutLE32(b.data(), 2, uint32_t(b.size()));
    PutLE32(b.data(), 10, 54);
    PutLE32(b.data(), 14, 40);
    PutLE32(b.data(), 18, uint32_t(w));
    PutLE32(b.data(), 22, uint32_t(h));
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb &c = kColours[types[size_t(y) * w + size_t(x)]];
            uint8_t *p = &b[54 + (size_t(h - 1 - y) * w + size_t(x)) * 3];
            p[0] = c[2];
            p[1] = c[1];
            p[2] = c[0];
        }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

class BitmapImport : public ::testing::Test
{
protected:
    void SetUp() override { dir = test::TempDir("bmpimport"); }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // A unit of a 200 x 40 text block at (100, 450), with its free space.
    std::unique_ptr<SpuRecord> Unit(int freeSpace)
    {
        std::vector<uint8_t> types(200 * 40, 0);
        for (int y = 10; y < 30; ++y)
            for (int x = 20; x < 180; ++x)
                types[size_t(y) * 200 + size_t(x)] = x % 7 == 0 ? 2 : 1;
        auto spu = test::UnitFromBitmap(types, 200, 40, 100, 450);
        spu->freeSpace = int16_t(freeSpace);
        return spu;
    }

    std::vector<uint8_t> Shown(SpuRecord &spu)
    {
        EXPECT_EQ(Analyse(spu, map), 0);
        std::vector<uint8_t> out;
        for (int y = 0; y < spu.height; ++y)
            for (int x = 0; x < spu.width; ++x)
                out.push_back(PixelAt(spu, map, x, y));
        return out;
    }

    int Import(SpuRecord &spu, const fs::path &file)
    {
        return LoadBmp(spu, map, file.string(), nullptr, &kColours, DisplayState{}, EditSettings{});
    }

    fs::path dir;
    PixelMap map;
    test::RecordingHooks hooks;
};

TEST_F(BitmapImport, PictureTakesTheUnitsRoomAndPosition)
{
    auto spu = Unit(300);
    ASSERT_EQ(SetVerticalMove(*spu, map, 10), 0);
    ASSERT_EQ(SetHorizontalMove(*spu, -20), 0);
    const int size = spu->size;
    spu->modified = false;

    // A band of useful pixels at the top of the frame: lines 20-29, columns 300-399.
    std::vector<uint8_t> frame(720 * 576, 0);
    for (int y = 20; y < 30; ++y)
        for (int x = 300; x < 400; ++x)
            frame[size_t(y) * 720 + size_t(x)] = uint8_t(1 + (x / 10) % 3);
    WriteBmp(dir / "band.bmp", frame);
    ASSERT_EQ(Import(*spu, dir / "band.bmp"), 0);
    EXPECT_TRUE(hooks.alerts.empty());
    EXPECT_TRUE(spu->modified);
    // The crop borders (1 and 1): one column each side, from the even line at or above
    // 19 to one line more below.
    EXPECT_EQ(spu->area[0], 299);
    EXPECT_EQ(spu->area[1], 18);
    EXPECT_EQ(spu->area[2], 400);
    EXPECT_EQ(spu->area[3], 31);
    EXPECT_EQ(spu->verticalMove, 0);
    EXPECT_EQ(spu->horizontalMove, 0);
    // The room of the packs was taken: the table went to the end of it.
    EXPECT_EQ(spu->size, size + 294);
    EXPECT_EQ(spu->freeSpace, 6);
    const std::vector<uint8_t> shown = Shown(*spu);
    for (int y = 0; y < spu->height; ++y)
        for (int x = 0; x < spu->width; ++x)
            ASSERT_EQ(shown[size_t(y) * size_t(spu->width) + size_t(x)],
                      frame[size_t(y + 18) * 720 + size_t(x + 299)])
                << x << "," << y;
}

TEST_F(BitmapImport, PictureThatDoesNotFitRestoresTheOldBitmapAndPosition)
{
    for (int freeSpace : {0, 60}) {
        SCOPED_TRACE(freeSpace);
        hooks.alerts.clear();
        auto spu = Unit(freeSpace);
        ASSERT_EQ(SetVerticalMove(*spu, map, 10), 0);
        ASSERT_EQ(SetHorizontalMove(*spu, -20), 0);
        spu->modified = false;
        const std::vector<uint8_t> shown = Shown(*spu);
        const std::vector<uint8_t> bytes(spu->bytes.begin(), spu->bytes.begin() + spu->size);
        const std::vector<uint16_t> area(spu->area, spu->area + 4);
        const uint16_t top = spu->topFieldOffset, bottom = spu->bottomFieldOffset;

        // Noise over the whole frame cannot be coded in a few hundred bytes.
        std::vector<uint8_t> frame(720 * 576, 0);
        std::mt19937 random(7);
        for (size_t i = 720 * 100; i < frame.size(); ++i)
            frame[i] = uint8_t(random() % 4);
        WriteBmp(dir / "noise.bmp", frame);
        EXPECT_EQ(Import(*spu, dir / "noise.bmp"), -1);
        ASSERT_EQ(hooks.alerts.size(), 1u);
        EXPECT_EQ(hooks.alerts[0],
                  "Ooops! The modified encoded subpic does not fit in the available space on the "
                  "DVD!");
        EXPECT_FALSE(spu->modified);
        EXPECT_EQ(spu->verticalMove, 10);
        EXPECT_EQ(spu->horizontalMove, -20);
        EXPECT_EQ(std::vector<uint16_t>(spu->area, spu->area + 4), area);
        EXPECT_EQ(Shown(*spu), shown);
        if (freeSpace <= 5) {
            // No room to gather: the bytes are exactly as before.
            EXPECT_EQ(std::vector<uint8_t>(spu->bytes.begin(), spu->bytes.begin() + spu->size),
                      bytes);
            EXPECT_EQ(spu->topFieldOffset, top);
            EXPECT_EQ(spu->bottomFieldOffset, bottom);
        } else {
            // The gathered room stays, as slack between the pixel data and the table.
            EXPECT_EQ(spu->size, bytes.size() + size_t(freeSpace - 6));
            EXPECT_EQ(spu->freeSpace, 6);
        }
        // And the unit still moves home to its original bitmap.
        const std::vector<uint8_t> home = [&] {
            auto fresh = Unit(0);
            return Shown(*fresh);
        }();
        ASSERT_EQ(SetVerticalMove(*spu, map, 0), 0);
        EXPECT_EQ(Shown(*spu), home);
    }
}

TEST_F(BitmapImport, UnreadableFilesLeaveTheUnitAlone)
{
    auto spu = Unit(100);
    const std::vector<uint8_t> bytes(spu->bytes.begin(), spu->bytes.begin() + spu->size);
    EXPECT_EQ(Import(*spu, dir / "missing.bmp"), -1);
    EXPECT_EQ(std::vector<uint8_t>(spu->bytes.begin(), spu->bytes.begin() + spu->size), bytes);
    // A bitmap of the wrong size is reported; the room was gathered, nothing else.
    std::vector<uint8_t> header(54, 0);
    header[0] = 'B';
    header[1] = 'M';
    PutLE32(header.data(), 14, 40);
    PutLE32(header.data(), 18, 640);
    PutLE32(header.data(), 22, 480);
    header[28] = 24;
    std::ofstream(dir / "small.bmp", std::ios::binary)
        .write(reinterpret_cast<const char *>(header.data()), 54);
    const std::vector<uint8_t> shown = Shown(*spu);
    EXPECT_EQ(Import(*spu, dir / "small.bmp"), -1);
    ASSERT_EQ(hooks.alerts.size(), 1u);
    EXPECT_EQ(hooks.alerts[0], "Error: The bitmap size should match the picture size for this DVD");
    EXPECT_FALSE(spu->modified);
    EXPECT_EQ(Shown(*spu), shown);
}

} // namespace
} // namespace qm
