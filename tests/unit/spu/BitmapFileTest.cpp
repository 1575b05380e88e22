// Bitmap and PPM export byte layouts, the nearest-colour mapping, and the checks of the
// bitmap reader.
#include "spu/BitmapFile.h"

#include "RecordingHooks.h"
#include "TestSupport.h"
#include "UnitBuilder.h"
#include "base/ReportHooks.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace qm {
namespace {

// Binary mode keeps the bytes as stored, so sizes and offsets can be checked exactly. A file that
// cannot be opened gives an empty vector, which the callers' size checks then catch.
std::vector<uint8_t> ReadAll(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes when the function returns, so the file is complete before a test hands its
// path to the reader. An existing file is replaced, which lets the table tests reuse one name.
void WriteAll(const std::filesystem::path &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

uint32_t Le32(const std::vector<uint8_t> &b, size_t at)
{
    return GetLE32(b.data(), at);
}

// Low byte first; the shift binds tighter than the or.
uint16_t Le16(const std::vector<uint8_t> &b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}

// A bitmap file as a test wants it, right or wrong.
struct BmpFixture
{
    // The defaults describe a PAL-sized, uncompressed 4-bit file, so a test sets only the field it
    // wants to be different. Palette and pixels start empty and have to be supplied to make the
    // file complete.
    int32_t width = 720;
    int32_t height = 576;
    uint32_t infoSize = 40;
    uint16_t bits = 4;
    uint32_t compression = 0;
    uint32_t colours = 16;        // biClrUsed
    std::vector<uint8_t> palette; // as stored: blue, green, red, 0 per entry
    // At 4 bits a row of 720 pixels takes 360 bytes, already a multiple of four, so rows need no
    // filler.
    std::vector<uint8_t> pixels;  // as stored, bottom row first

    // The headers take 54 bytes whatever infoSize claims: 14 for the file header and 40 for the
    // info header. File size, pixel offset and image size stay zero, so the tests that load such a
    // file successfully also require the reader to do without them.
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> b(54, 0);
        b[0] = 'B';
        b[1] = 'M';
        PutLE32(b.data(), 14, infoSize);
        PutLE32(b.data(), 18, uint32_t(width));
        // A negative height goes through the cast as two's complement, which is how a bitmap
        // stored top row first declares itself.
        PutLE32(b.data(), 22, uint32_t(height));
        b[26] = 1;
        b[28] = uint8_t(bits);
        PutLE32(b.data(), 30, compression);
        PutLE32(b.data(), 46, colours);
        b.insert(b.end(), palette.begin(), palette.end());
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    }
};

// Gives each test its own directory, colours, pixel map and alert recorder. Sample() leaves the
// analysed types in map, which the save functions take along with the unit, so it has to run
// before an export. LoadBmpPixels later writes into the same map.
class BitmapFile : public ::testing::Test
{
protected:
    void SetUp() override { dir = test::TempDir("bitmapfile"); }
    void TearDown() override
    {
        // The error_code overload does not throw on a failed removal, so leftover files cannot
        // turn a passed test into a failed one.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // A 4 x 2 unit at (100, 500) showing every type, in the given colours.
    std::unique_ptr<SpuRecord> Sample()
    {
        test::UnitSpec spec;
        spec.sx = 100;
        spec.sy = 500;
        // The end coordinates are inclusive: 100 to 103 is four columns and 500 to 501 two lines.
        spec.ex = 103;
        spec.ey = 501;
        uint16_t contrasts[4] = {0, 15, 0, 7}; // exported opaque whatever the contrast
        std::copy(contrasts, contrasts + 4, spec.contrasts);
        test::CodeBitmap(spec, {0, 1, 2, 3, 3, 2, 1, 0}, 4, 2);
        auto spu = test::BuildUnit(spec);
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(Analyse(*spu, map), 0);
        return spu;
    }

    // Red, green, blue for types 0 to 3. All four differ, which the round trips need: two equal
    // colours could not be told apart when a pixel is mapped back to its type.
    const TypeColours given{Rgb{10, 20, 30}, Rgb{200, 0, 0}, Rgb{0, 200, 0}, Rgb{0, 0, 200}};
    test::RecordingHooks hooks;
    std::filesystem::path dir;
    PixelMap map;
    DisplayState state;
};

// Checks the header field by field, then single pixels, then reads the file back.
TEST_F(BitmapFile, Export24BitIsAFrameWithTheUnitAtItsPlace)
{
    auto spu = Sample();
    const auto path = dir / "unit24.bmp";
    ASSERT_EQ(SaveBmp(*spu, map, path.string(), 24, nullptr, &given, state), 0);
    const auto b = ReadAll(path);
    // 54 header bytes plus 720 * 576 * 3 = 1244160 pixel bytes; a row of 2160 bytes needs no
    // filler.
    ASSERT_EQ(b.size(), 1244214u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(Le32(b, 2), 1244214u);
    EXPECT_EQ(Le32(b, 6), 0u);
    EXPECT_EQ(Le32(b, 10), 54u);
    EXPECT_EQ(Le32(b, 14), 40u);
    EXPECT_EQ(Le32(b, 18), 720u);
    EXPECT_EQ(Le32(b, 22), 576u);
    EXPECT_EQ(Le16(b, 26), 1);
    EXPECT_EQ(Le16(b, 28), 24);
    EXPECT_EQ(Le32(b, 30), 0u);
    EXPECT_EQ(Le32(b, 34), 1244160u);
    EXPECT_EQ(Le32(b, 38), 0u);
    EXPECT_EQ(Le32(b, 42), 0u);
    EXPECT_EQ(Le32(b, 46), 0u);
    EXPECT_EQ(Le32(b, 50), 0u);

    auto pixel = [&](int x, int y) {
        size_t at = 54 + (size_t(575 - y) * 720 + size_t(x)) * 3;
        return Rgb{b[at + 2], b[at + 1], b[at]};
    };
    EXPECT_EQ(pixel(0, 0), given[0]); // the frame in the background type's colour
    EXPECT_EQ(pixel(101, 500), given[1]);
    EXPECT_EQ(pixel(102, 500), given[2]); // contrast 0, painted opaque all the same
    EXPECT_EQ(pixel(103, 500), given[3]);
    EXPECT_EQ(pixel(100, 501), given[3]);
    // One column right of the unit, so the frame colour must have resumed.
    EXPECT_EQ(pixel(104, 501), given[0]);

    // Read back, every pixel maps to its own type again.
    BmpImport box;
    ASSERT_EQ(LoadBmpPixels(path.string(), 576, given, map, box), 0);
    EXPECT_EQ(map.data()[500 * 720 + 101], 1);
    EXPECT_EQ(map.data()[501 * 720 + 100], 3);
    EXPECT_EQ(box.backgroundType, 0);
    // The box has inclusive edges and covers what differs from the background type. It still spans
    // all four columns although two corners are type 0, because the type 3 pixels sit at (103,
    // 500) and (100, 501).
    EXPECT_EQ(box.left, 100);
    EXPECT_EQ(box.right, 103);
    EXPECT_EQ(box.top, 500);
    EXPECT_EQ(box.bottom, 501);
    EXPECT_TRUE(hooks.alerts.empty());
}

TEST_F(BitmapFile, Export4BitHasThePaletteAndTypeNibbles)
{
    auto spu = Sample();
    const auto path = dir / "unit4.bmp";
    ASSERT_EQ(SaveBmp(*spu, map, path.string(), 4, nullptr, &given, state), 0);
    const auto b = ReadAll(path);
    // Headers, 16 palette entries of four bytes, then 576 rows of 360 bytes.
    ASSERT_EQ(b.size(), 54u + 64u + 207360u);
    EXPECT_EQ(Le32(b, 2), b.size());
    EXPECT_EQ(Le32(b, 10), 118u);
    EXPECT_EQ(Le16(b, 28), 4);
    EXPECT_EQ(Le32(b, 34), 207360u);
    EXPECT_EQ(Le32(b, 46), 16u);
    EXPECT_EQ(Le32(b, 50), 16u);
    for (int i = 0; i < 16; ++i) {
        const size_t at = 54 + size_t(4 * i);
        // Only the four types have colours; the other twelve entries are written as black.
        const Rgb expected = i < 4 ? given[size_t(i)] : Rgb{0, 0, 0};
        EXPECT_EQ(Rgb({b[at + 2], b[at + 1], b[at]}), expected) << "entry " << i;
        EXPECT_EQ(b[at + 3], 0);
    }
    // Row 500 from the top is file row 75; pixels 100-103 are in bytes 50 and 51.
    const size_t row = 118 + 75 * 360;
    // Two pixels share a byte with the left one in the high nibble, so types 0 1 2 3 become 01 23.
    EXPECT_EQ(b[row + 50], 0x01);
    EXPECT_EQ(b[row + 51], 0x23);
    EXPECT_EQ(b[118 + 74 * 360 + 50], 0x32);
    EXPECT_EQ(b[118], 0x00);

    // 9 is no pixel type, so a pixel the reader fails to write shows up in the comparison below
    // instead of passing on what Sample() left there.
    std::fill(map.data(), map.data() + map.size(), 9);
    BmpImport box;
    ASSERT_EQ(LoadBmpPixels(path.string(), 576, given, map, box), 0);
    for (int y = 0; y < 576; ++y)
        for (int x = 0; x < 720; ++x) {
            int expected = 0;
            if (x >= 100 && x < 104 && (y == 500 || y == 501))
                expected = y == 500 ? x - 100 : 103 - x;
            ASSERT_EQ(map.data()[y * 720 + x], expected) << x << "," << y;
        }
}

// Each case spoils one property of an otherwise complete file, so the alert can be traced to that
// property. Every refusal returns -1, but truncated headers and a missing file raise no alert.
TEST_F(BitmapFile, ReaderRefusesWhatItCannotMapBack)
{
    const std::string os2 = "Error: The bitmap must be standard Windows V.3 bitmap - Not OS2 at "
                            "the moment!";
    const std::string size = "Error: The bitmap size should match the picture size for this DVD";
    const std::string format = "Error: The bitmap must be an uncompressed 24bit or 4bit RGB bitmap";
    const std::string shortData = "Error Couldn't read enough data from bitmap file!";
    // A complete 4-bit file: 16 black palette entries and every pixel at index 0.
    auto full4 = [] {
        BmpFixture f;
        f.palette.assign(64, 0);
        f.pixels.assign(360 * 576, 0);
        return f;
    };
    struct Case
    {
        const char *name;
        BmpFixture file;
        std::string message; // empty: fails without one
        size_t truncateTo = 0;
    };
    std::vector<Case> cases;
    {
        Case c{"OS/2 header", full4(), os2};
        c.file.infoSize = 12;
        cases.push_back(c);
    }
    {
        Case c{"wrong width", full4(), size};
        c.file.width = 640;
        cases.push_back(c);
    }
    {
        Case c{"NTSC height on a PAL disc", full4(), size};
        c.file.height = 480;
        cases.push_back(c);
    }
    {
        Case c{"top row first (negative height)", full4(), size};
        c.file.height = -576;
        cases.push_back(c);
    }
    {
        Case c{"compressed", full4(), format};
        c.file.compression = 2;
        cases.push_back(c);
    }
    {
        Case c{"8 bits", full4(), format};
        c.file.bits = 8;
        cases.push_back(c);
    }
    {
        Case c{"short pixel data", full4(), shortData};
        // Cuts the pixels to 1000 of the 207360 bytes while the headers still promise a full
        // picture.
        c.file.pixels.resize(1000);
        cases.push_back(c);
    }
    {
        Case c{"short headers", full4(), ""};
        // 40 bytes end inside the 54 bytes of headers.
        c.truncateTo = 40;
        cases.push_back(c);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder gathers alerts over the whole test, so it is emptied for the count of one
        // to hold in each case.
        hooks.alerts.clear();
        auto bytes = c.file.Bytes();
        if (c.truncateTo)
            bytes.resize(c.truncateTo);
        const auto path = dir / "bad.bmp";
        WriteAll(path, bytes);
        BmpImport box;
        EXPECT_EQ(LoadBmpPixels(path.string(), 576, given, map, box), -1);
        if (c.message.empty()) {
            EXPECT_TRUE(hooks.alerts.empty());
        } else {
            ASSERT_EQ(hooks.alerts.size(), 1u);
            EXPECT_EQ(hooks.alerts[0], c.message);
        }
    }
    hooks.alerts.clear();
    BmpImport box;
    EXPECT_EQ(LoadBmpPixels((dir / "missing.bmp").string(), 576, given, map, box), -1);
    EXPECT_TRUE(hooks.alerts.empty());
}

TEST_F(BitmapFile, FourBitPalettesMapEveryIndexOnce)
{
    // Pixel (1, 0), an odd column of the top line, uses palette index 12.
    auto make = [&](uint32_t declared, size_t stored) {
        BmpFixture f;
        f.colours = declared;
        f.palette.assign(stored * 4, 0);
        auto set = [&](size_t i, Rgb c) {
            // With only two entries stored, setting entry 12 does nothing, which produces the case
            // of an index without an entry.
            if (i < stored) {
                f.palette[4 * i] = c[2];
                f.palette[4 * i + 1] = c[1];
                f.palette[4 * i + 2] = c[0];
            }
        };
        set(0, given[0]);
        set(12, given[2]);
        f.pixels.assign(360 * 576, 0);
        // File row 575 is the top line. Its first byte 0C puts index 0 in pixel 0 and index 12 in
        // pixel 1.
        f.pixels[575 * 360] = 0x0C;
        return f;
    };
    struct Case
    {
        const char *name;
        uint32_t declared;
        size_t stored;
        int typeOfIndex12;
    } cases[] = {
        {"16 colours", 16, 16, 2},
        {"biClrUsed 0 means 16", 0, 16, 2},
        {"entries past the sixteenth are stepped over", 300, 300, 2},
        {"an index without an entry is black", 2, 2, 3},
    };
    // Index 12 matches type 2 exactly when its entry is read, and type 3 exactly when it falls
    // back to black, so the result tells the two apart.
    const TypeColours reference{Rgb{90, 90, 90}, given[1], given[2], Rgb{0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "palette.bmp";
        WriteAll(path, make(c.declared, c.stored).Bytes());
        BmpImport box;
        ASSERT_EQ(LoadBmpPixels(path.string(), 576, reference, map, box), 0);
        // The colour of index 0 is not among the reference colours, so the expected type is
        // computed with NearestType, which takes blue first while Rgb holds red first.
        EXPECT_EQ(map.data()[0], NearestType(given[0][2], given[0][1], given[0][0], reference));
        EXPECT_EQ(map.data()[1], c.typeOfIndex12);
    }
}

TEST_F(BitmapFile, NearestTypeAndDistinctColours)
{
    const TypeColours reference{Rgb{0, 0, 0},
                                Rgb{100, 100, 100},
                                Rgb{100, 100, 100},
                                Rgb{255, 0, 0}};
    EXPECT_EQ(NearestType(0, 0, 0, reference), 0);
    EXPECT_EQ(NearestType(100, 100, 100, reference), 1); // a tie goes to the lower type
    EXPECT_EQ(NearestType(0, 0, 250, reference), 3);     // blue, green, red order
    // Each channel is 60 away from type 0 but only 40 from types 1 and 2, and the lower of those
    // wins again.
    EXPECT_EQ(NearestType(60, 60, 60, reference), 1);

    auto spu = Sample();
    EXPECT_TRUE(AllColoursDistinct(*spu, nullptr, &given, state));
    // Types 1 and 2 share a colour in reference, which is enough to fail the check.
    EXPECT_FALSE(AllColoursDistinct(*spu, nullptr, &reference, state));
}

// Unlike the bitmap export, the picture is only 600 x 60, the unit's own size, with no frame
// around it.
TEST_F(BitmapFile, PpmIsTheUnitsAreaInTypeColours)
{
    std::vector<uint8_t> types(600 * 60, 0);
    types[600 * 1 + 10] = 1;
    types[600 * 59 + 599] = 3;
    auto spu = test::UnitFromBitmap(types, 600, 60, 60, 400);
    ASSERT_EQ(Analyse(*spu, map), 0);
    const auto path = dir / "unit.ppm";
    ASSERT_EQ(SavePpm(*spu, map, path.string(), nullptr, 1.0, 1.0, &given, state), 0);
    const auto b = ReadAll(path);
    const std::string header = "P6\n600 60\n255\n";
    // 600 * 60 * 3 = 108000 bytes follow the text header, without filler between rows.
    ASSERT_EQ(b.size(), header.size() + 108000);
    EXPECT_EQ(std::string(b.begin(), b.begin() + long(header.size())), header);
    auto pixel = [&](int x, int y) {
        size_t at = header.size() + (size_t(y) * 600 + size_t(x)) * 3;
        return Rgb{b[at], b[at + 1], b[at + 2]};
    };
    EXPECT_EQ(pixel(0, 0), given[0]);
    EXPECT_EQ(pixel(10, 1), given[1]); // top row first, red-green-blue
    EXPECT_EQ(pixel(599, 59), given[3]);
}

} // namespace
} // namespace qm
