// The run-length codec: the codes, the round trip, malformed data, the analysis and
// the cropping re-encoder.
#include "spu/RleCodec.h"

#include "UnitBuilder.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"

#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace qm {
namespace {

using test::BuildUnit;
using test::CodeBitmap;
using test::CodeLine;
using test::UnitFromBitmap;
using test::UnitSpec;

class RleCodec : public ::testing::Test
{
protected:
    std::vector<uint8_t> Decoded(const SpuRecord &spu) const
    {
        std::vector<uint8_t> out;
        for (int y = 0; y < spu.height; ++y)
            for (int x = 0; x < spu.width; ++x)
                out.push_back(PixelAt(spu, map, x, y));
        return out;
    }

    PixelMap map;
};

struct Run
{
    int n;
    int c;
};

std::vector<uint8_t> Expand(const std::vector<Run> &runs)
{
    std::vector<uint8_t> out;
    for (const Run &r : runs)
        out.insert(out.end(), size_t(r.n), uint8_t(r.c));
    return out;
}

// One line of runs, its bytes, and whether our encoder writes exactly these bytes (a
// decoder must also take codes longer than needed).
struct CodeCase
{
    const char *name;
    std::vector<Run> runs;
    std::vector<uint8_t> bytes;
    bool encoderWritesIt;
};

TEST_F(RleCodec, RunLengthCodesDecodeAndEncodeAsSpecified)
{
    const std::vector<CodeCase> cases = {
        {"background line of 720 is one end-of-line code", {{720, 0}}, {0x00, 0x00}, true},
        {"end-of-line code keeps its type", {{720, 2}}, {0x00, 0x02}, true},
        {"300 not reaching the end is 255 then 45",
         {{300, 1}, {420, 0}},
         {0x03, 0xFD, 0x0B, 0x50, 0x00, 0x00},
         true},
        {"63 reaching the end keeps its length", {{63, 2}}, {0x0F, 0xE0}, true},
        {"64 reaching the end becomes end-of-line", {{64, 2}}, {0x00, 0x02}, true},
        {"64 not reaching the end is a 16-bit code", {{64, 2}, {1, 0}}, {0x01, 0x02, 0x40}, true},
        {"4-bit codes pad the line to a byte", {{1, 1}, {1, 2}, {1, 3}}, {0x56, 0x70}, true},
        {"8-bit code for 4-15", {{4, 3}, {1, 0}}, {0x13, 0x40}, true},
        {"12-bit code for 16", {{16, 1}, {1, 0}}, {0x04, 0x14}, true},
        {"a run of 2 in a 16-bit code", {{2, 1}, {2, 0}}, {0x00, 0x09, 0x80}, false},
    };
    for (const CodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> line = Expand(c.runs);
        const int width = int(line.size());

        // Decoding: the line twice in the top field (lines 0 and 2), so the second copy
        // only comes out right when the first ended on a byte boundary.
        UnitSpec spec;
        spec.ex = width - 1;
        spec.ey = 2;
        spec.top = c.bytes;
        spec.top.insert(spec.top.end(), c.bytes.begin(), c.bytes.end());
        spec.bottom = {0x00, 0x00};
        auto spu = BuildUnit(spec);
        ASSERT_TRUE(spu);
        ASSERT_EQ(DecodeField(*spu, map, 0), 4 + int(2 * c.bytes.size()));
        for (int y : {0, 2})
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(PixelAt(*spu, map, x, y), line[size_t(x)]) << "x " << x << " y " << y;

        if (!c.encoderWritesIt)
            continue;
        std::copy(line.begin(), line.end(), map.data());
        spu->height = 1;
        std::vector<uint8_t> work(64, 0xEE);
        int end = EncodeField(*spu, map, 0, 0, width - 1, 0, 0, work);
        ASSERT_EQ(end, 4 + int(c.bytes.size()));
        EXPECT_EQ(std::vector<uint8_t>(work.begin() + 4, work.begin() + end), c.bytes);
    }
}

TEST_F(RleCodec, EncodedRandomBitmapsDecodeToTheSamePixels)
{
    std::mt19937 rng(20261218);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int width = 1 + int(rng() % 720);
        const int height = 1 + int(rng() % 60);
        std::vector<uint8_t> types;
        while (types.size() < size_t(width) * size_t(height)) {
            int n = 1 + int(rng() % (rng() % 4 == 0 ? 400 : 20));
            types.insert(types.end(), size_t(n), uint8_t(rng() % 4));
        }
        types.resize(size_t(width) * size_t(height));

        UnitSpec spec;
        spec.ex = width - 1;
        spec.ey = height - 1;
        CodeBitmap(spec, types, width, height);
        auto spu = BuildUnit(spec);
        ASSERT_TRUE(spu);
        ASSERT_EQ(Analyse(*spu, map), 0);
        ASSERT_EQ(Decoded(*spu), types);

        // Our encoder writes the same bytes as the shortest coding of the test.
        std::vector<uint8_t> work(kEncodeWorkArea, 0);
        int endTop = EncodeField(*spu, map, 0, 0, width - 1, 0, height - 1, work);
        int endBottom = EncodeField(*spu, map, 1, 0, width - 1, 0, height - 1, work);
        ASSERT_GT(endBottom, 0);
        EXPECT_EQ(std::vector<uint8_t>(work.begin() + 4, work.begin() + endTop), spec.top);
        EXPECT_EQ(std::vector<uint8_t>(work.begin() + endTop, work.begin() + endBottom),
                  spec.bottom);
    }
}

// A unit whose bytes are given, to decode what a broken stream may hold.
struct MalformedCase
{
    const char *name;
    UnitSpec spec;
    // The expected bitmap, line by line ('0'-'3'); empty to check only the invariants.
    std::vector<std::string> expected;
    std::function<void(SpuRecord &)> tweak; // changes the built unit
};

TEST_F(RleCodec, MalformedDataStaysInsideTheMapAndTheUnit)
{
    std::vector<MalformedCase> cases;
    {
        MalformedCase c{"a run past the line ends the line", {}, {}, {}};
        c.spec.ex = 7;
        c.spec.ey = 2;
        c.spec.top = {0x3D, 0x00, 0x02}; // 15 of type 1 in a line of 8; then type 2 to the end
        c.spec.bottom = {0x00, 0x03};
        c.expected = {"11111111", "33333333", "22222222"};
        cases.push_back(c);
    }
    {
        MalformedCase c{"data that runs out leaves the field background", {}, {}, {}};
        c.spec.ex = 5;
        c.spec.ey = 5;
        // Nothing but two lines of pixel data: past them the unit ends.
        c.tweak = [](SpuRecord &r) {
            r.bytes = {0x00, 0x08, 0x00, 0x08, 0x00, 0x01, 0x00, 0x02};
            r.size = r.tableOffset = 8;
            r.topFieldOffset = 4;
            r.bottomFieldOffset = 6;
        };
        c.expected = {"111111", "222222", "222222", "111111", "111111", "111111"};
        cases.push_back(c);
    }
    {
        MalformedCase c{"field offsets past the unit read nothing", {}, {}, {}};
        c.spec.ex = 3;
        c.spec.ey = 1;
        c.spec.top = {0x00, 0x00};
        c.spec.bottom = {0x00, 0x00};
        c.spec.topOffset = 0xFFF0;
        c.spec.bottomOffset = 0xFFFF;
        c.spec.tightBuffer = true;
        c.expected = {"0000", "0000"};
        cases.push_back(c);
    }
    {
        MalformedCase c{"zero codes fill whole lines and end", {}, {}, {}};
        c.spec.ex = 99;
        c.spec.ey = 39;
        c.spec.top.assign(40, 0);
        c.spec.bottom.assign(40, 0);
        c.spec.tightBuffer = true;
        c.expected.assign(40, std::string(100, '0'));
        cases.push_back(c);
    }
    {
        MalformedCase c{"an area larger than the map decodes what fits", {}, {}, {}};
        c.spec.ex = 4095;
        c.spec.ey = 575;
        c.spec.top.assign(600, 0);
        c.spec.bottom.assign(600, 0);
        cases.push_back(c);
    }
    {
        MalformedCase c{"an inverted area decodes nothing", {}, {}, {}};
        c.spec.sx = 100;
        c.spec.ex = 50;
        c.spec.ey = 9;
        c.spec.top = {0x00, 0x01};
        cases.push_back(c);
    }

    for (MalformedCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto spu = BuildUnit(c.spec);
        ASSERT_TRUE(spu);
        if (c.tweak)
            c.tweak(*spu);
        std::fill(map.data(), map.data() + map.size(), 0xAA);
        ASSERT_EQ(Analyse(*spu, map), 0);
        const int rows = PixelMap::RowsFor(spu->width, spu->height);
        uint64_t counted = 0;
        for (uint32_t n : spu->pixelCount)
            counted += n;
        // Every pixel of every line the map holds is written exactly once.
        EXPECT_EQ(counted, uint64_t(std::max(spu->width, 0)) * uint64_t(rows));
        for (const auto &line : c.expected) {
            size_t y = size_t(&line - &c.expected[0]);
            std::string got;
            for (int x = 0; x < spu->width; ++x)
                got += char('0' + PixelAt(*spu, map, x, int(y)));
            EXPECT_EQ(got, line) << "line " << y;
        }
        if (rows == 0) {
            EXPECT_EQ(map.data()[0], 0xAA) << "nothing may be written";
        }
    }
}

TEST_F(RleCodec, RandomBytesNeverEscapeTheUnitOrTheMap)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        UnitSpec spec;
        spec.sx = int(rng() % 800);
        spec.ex = spec.sx + int(rng() % 900) - 50;
        spec.sy = int(rng() % 600);
        spec.ey = spec.sy + int(rng() % 120) - 5;
        spec.top.resize(rng() % 300);
        spec.bottom.resize(rng() % 300);
        for (auto &b : spec.top)
            b = uint8_t(rng());
        for (auto &b : spec.bottom)
            b = uint8_t(rng());
        if (rng() % 4 == 0)
            spec.topOffset = int(rng() % 1000);
        spec.tightBuffer = true;
        auto spu = BuildUnit(spec);
        ASSERT_TRUE(spu);
        ASSERT_EQ(Analyse(*spu, map), 0);
        const int rows = PixelMap::RowsFor(spu->width, spu->height);
        uint64_t counted = 0;
        for (uint32_t n : spu->pixelCount)
            counted += n;
        ASSERT_EQ(counted, uint64_t(std::max(spu->width, 0)) * uint64_t(rows)) << round;
        if (!spu->empty && rows > 0) {
            EXPECT_LE(spu->contentLeft, spu->contentRight);
            EXPECT_LT(spu->contentRight, spu->width);
            EXPECT_LT(spu->contentBottom, rows);
        }
    }
}

// A hand-made subtitle: text of type 1 outlined by type 2, one pixel of type 3, and a
// narrow descender at the right.
const std::vector<std::string> kTextBitmap = {
    "....................", // 0
    "....................", // 1
    ".oooooooooooo..ooo..", // 2
    ".oXXXXXXXXXXo..oXo..", // 3
    ".oXXXXXXXXXXo..oXo..", // 4
    ".oXX+XXXXXXXo..oXo..", // 5
    ".oXXXXXXXXXXo..oXo..", // 6
    ".oooooooooooo..oXo..", // 7
    "...............oXo..", // 8
    "...............oXo..", // 9
    "...............ooo..", // 10
    "....................", // 11
};

std::vector<uint8_t> Types(const std::vector<std::string> &art)
{
    std::vector<uint8_t> out;
    for (const auto &line : art)
        for (char ch : line)
            out.push_back(ch == 'X' ? 1 : ch == 'o' ? 2 : ch == '+' ? 3 : ch == '.' ? 0 : ch - '0');
    return out;
}

TEST_F(RleCodec, AnalysisFindsRolesBoxBaselineOffsetsAndSlack)
{
    const int width = 20, height = 12;
    auto spu = UnitFromBitmap(Types(kTextBitmap), width, height, 100, 400, 5);
    ASSERT_TRUE(spu);
    ASSERT_EQ(Analyse(*spu, map), 0);

    EXPECT_EQ(spu->backgroundType, 0);
    EXPECT_EQ(spu->antiAlias1Type, 2); // the first colour met below the top: the outline
    EXPECT_EQ(spu->textType, 1);
    EXPECT_EQ(spu->antiAlias2Type, 3);
    EXPECT_EQ(spu->contentLeft, 1);
    EXPECT_EQ(spu->contentRight, 17);
    EXPECT_EQ(spu->contentTop, 2);
    // The last line with useful pixels, whichever field it is in.
    EXPECT_EQ(spu->contentBottom, 10);
    // Lines 8 to 10 hold only the descender; line 7 is the bottom of the text row.
    EXPECT_EQ(spu->baseline, 7);
    EXPECT_FALSE(spu->empty);
    EXPECT_EQ(spu->pixelCount[3], 1u);
    EXPECT_EQ(spu->pixelCount[0] + spu->pixelCount[1] + spu->pixelCount[2] + spu->pixelCount[3],
              uint32_t(width * height));
    EXPECT_EQ(spu->slack, 5);

    // Every line's data starts where the coding of the lines before it ends.
    int top = 4, bottom = spu->bottomFieldOffset;
    for (int y = 0; y < height; ++y) {
        int &at = y % 2 ? bottom : top;
        EXPECT_EQ(spu->lineOffsets[size_t(y)], at) << "line " << y;
        std::vector<uint8_t> coded;
        CodeLine(&Types(kTextBitmap)[size_t(y * width)], width, coded);
        at += int(coded.size());
    }
}

TEST_F(RleCodec, AnalysisOfEmptyAndOddBitmaps)
{
    // No useful pixel: a small box at the top left, and it stays empty when decoded again.
    auto blank = UnitFromBitmap(std::vector<uint8_t>(30 * 20, 0), 30, 20);
    ASSERT_EQ(Analyse(*blank, map), 0);
    EXPECT_TRUE(blank->empty);
    EXPECT_EQ(blank->contentLeft, 0);
    EXPECT_EQ(blank->contentRight, 10);
    EXPECT_EQ(blank->contentTop, 0);
    EXPECT_EQ(blank->contentBottom, 10);
    EXPECT_EQ(blank->baseline, 10);
    ASSERT_EQ(Analyse(*blank, map), 0);
    EXPECT_TRUE(blank->empty);

    // The top-left pixel decides the background, whatever type it is.
    std::vector<std::string> art = {"1111111", "1122211", "1111111"};
    auto odd = UnitFromBitmap(Types(art), 7, 3);
    ASSERT_EQ(Analyse(*odd, map), 0);
    EXPECT_EQ(odd->backgroundType, 1);
    EXPECT_EQ(odd->contentLeft, 2);
    EXPECT_EQ(odd->contentRight, 4);

    // Menu units take their roles from the background type alone.
    const int roles[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
    for (int bg = 0; bg < 4; ++bg) {
        std::vector<uint8_t> types(8 * 4, uint8_t(bg));
        types[10] = uint8_t((bg + 1) % 4);
        auto menu = UnitFromBitmap(types, 8, 4);
        menu->buttonCount = 2;
        ASSERT_EQ(Analyse(*menu, map), 0);
        EXPECT_EQ(menu->textType, roles[bg][0]) << "background " << bg;
        EXPECT_EQ(menu->antiAlias1Type, roles[bg][1]) << "background " << bg;
        EXPECT_EQ(menu->antiAlias2Type, roles[bg][2]) << "background " << bg;
    }
}

// A 40 x 30 bitmap of background with useful pixels on the given lines, columns 10-19.
std::vector<uint8_t> BandBitmap(const std::vector<int> &lines)
{
    std::vector<uint8_t> types(40 * 30, 0);
    for (int y : lines)
        for (int x = 10; x < 20; ++x)
            types[size_t(y * 40 + x)] = 1;
    return types;
}

TEST_F(RleCodec, EncodeUnitCropsOnEvenLinesAndKeepsThePixels)
{
    struct Case
    {
        std::vector<int> lines;
        int contentTop;
        int y0;
    } cases[] = {
        {{7, 9}, 7, 6},         // only odd lines: the top is line 7
        {{8, 9, 10, 11}, 8, 6}, // 8 - 1 = 7, down to the even line 6
        {{7, 8, 9, 10}, 7, 6},  // the first line of either field counts
        {{10, 11, 12}, 10, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("content top " + std::to_string(c.contentTop));
        const std::vector<uint8_t> original = BandBitmap(c.lines);
        auto spu = UnitFromBitmap(original, 40, 30, 200, 300);
        ASSERT_EQ(Analyse(*spu, map), 0);
        ASSERT_EQ(spu->contentTop, c.contentTop);
        const int bottom = spu->contentBottom;

        ASSERT_EQ(EncodeUnit(*spu, map, false), 0);
        EXPECT_TRUE(spu->modified);
        EXPECT_EQ(spu->area[0], 200 + 9);
        EXPECT_EQ(spu->area[1], 300 + c.y0);
        EXPECT_EQ(spu->width, 12);
        EXPECT_EQ(spu->height, std::min(bottom + 2, 29) - c.y0 + 1);
        EXPECT_EQ(spu->area[2], spu->area[0] + 11);
        EXPECT_EQ(spu->area[3], spu->area[1] + spu->height - 1);
        EXPECT_EQ(spu->topFieldOffset, 4);

        // The bytes say the same: parse the table afresh.
        SpuRecord &r = *spu;
        ASSERT_EQ(ParseSequences(r, 0, 0), 0);
        EXPECT_EQ(r.area[0], 209);
        EXPECT_EQ(r.area[1], 300 + c.y0);
        EXPECT_EQ(r.topFieldOffset, 4);
        // Pixel data, zero bytes up to the table.
        for (int i = r.tableOffset - r.slack; i < r.tableOffset; ++i)
            ASSERT_EQ(r.bytes[size_t(i)], 0) << "offset " << i;

        r.analysed = false;
        r.contentTop = r.contentBottom = -1;
        ASSERT_EQ(Analyse(r, map), 0);
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                ASSERT_EQ(PixelAt(r, map, x, y), original[size_t((y + c.y0) * 40 + x + 9)])
                    << x << "," << y;
    }
}

// The fields of a unit end (and start) on lines far apart: the crop keeps the useful
// lines of both, whichever field is decoded last (or first).
TEST_F(RleCodec, CropKeepsEveryPixelOfBothFields)
{
    struct Case
    {
        const char *name;
        std::vector<int> lines;
        int border; // crop border, both ways
        int top, bottom;
    } cases[] = {
        {"the top field ends far below the bottom field", {3, 5, 7, 20}, 1, 3, 20},
        {"the top field ends two lines below it", {5, 7, 8, 10}, 0, 5, 10},
        {"the bottom field starts far above the top field", {3, 16, 18, 20}, 1, 3, 20},
        {"the bottom field starts one line above it", {9, 10, 11, 12}, 0, 9, 12},
        {"a single line in each field, far apart", {27, 2}, 0, 2, 27},
        {"both at once", {1, 14, 16, 28}, 0, 1, 28},
        {"one field only", {11, 13, 15}, 0, 11, 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> original = BandBitmap(c.lines);
        auto spu = UnitFromBitmap(original, 40, 30, 200, 300);
        ASSERT_EQ(Analyse(*spu, map), 0);
        EXPECT_EQ(spu->contentTop, c.top);
        EXPECT_EQ(spu->contentBottom, c.bottom);

        EncodeSettings settings;
        settings.cropBorderX = settings.cropBorderY = c.border;
        ASSERT_EQ(EncodeUnit(*spu, map, false, settings), 0);
        EXPECT_EQ(spu->contentTop + int(spu->area[1]) - 300, c.top);
        EXPECT_EQ(spu->contentBottom + int(spu->area[1]) - 300, c.bottom);

        // Decoded afresh from the bytes: every pixel of the old bitmap is where it was
        // in the frame, and what was cropped away was background.
        SpuRecord &r = *spu;
        ASSERT_EQ(ParseSequences(r, 0, 0), 0);
        r.analysed = false;
        r.contentTop = r.contentBottom = r.lastContentLine = -1;
        ASSERT_EQ(Analyse(r, map), 0);
        const int dx = int(r.area[0]) - 200, dy = int(r.area[1]) - 300;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const int bx = x - dx, by = y - dy;
                const bool inside = bx >= 0 && by >= 0 && bx < r.width && by < r.height;
                ASSERT_EQ(inside ? PixelAt(r, map, bx, by) : 0, original[size_t(y * 40 + x)])
                    << "frame pixel " << x << "," << y;
            }
    }
}

TEST_F(RleCodec, EncodeUnitKeepsABottomFieldLineAboveTheTopFieldsText)
{
    // The first useful line lies in the bottom field, above every useful line of the top
    // field: the crop must keep it, whatever the border. (Each band ends in the bottom
    // field.)
    struct Case
    {
        std::vector<int> lines;
        int border;
    } cases[] = {
        {{7, 8, 9}, 0},
        {{5, 8, 9}, 0},
        {{5, 8, 9}, 1},
        {{3, 10, 11}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("first line " + std::to_string(c.lines[0]) + ", border "
                     + std::to_string(c.border));
        const std::vector<uint8_t> original = BandBitmap(c.lines);
        auto spu = UnitFromBitmap(original, 40, 30, 200, 300);
        ASSERT_EQ(Analyse(*spu, map), 0);
        EncodeSettings settings;
        settings.cropBorderX = 0;
        settings.cropBorderY = c.border;
        ASSERT_EQ(EncodeUnit(*spu, map, false, settings), 0);
        const int y0 = spu->area[1] - 300, x0 = spu->area[0] - 200;
        spu->analysed = false;
        spu->contentTop = spu->contentBottom = -1;
        ASSERT_EQ(Analyse(*spu, map), 0);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const int nx = x - x0, ny = y - y0;
                const bool inside = nx >= 0 && ny >= 0 && nx < spu->width && ny < spu->height;
                const uint8_t now = inside ? PixelAt(*spu, map, nx, ny) : 0;
                ASSERT_EQ(now, original[size_t(y * 40 + x)]) << x << "," << y;
            }
    }
}

TEST_F(RleCodec, EncodeUnitThatDoesNotFitChangesNothing)
{
    auto spu = UnitFromBitmap(BandBitmap({2, 27}), 40, 30, 200, 300);
    ASSERT_EQ(Analyse(*spu, map), 0);
    const std::vector<uint8_t> bytes = spu->bytes;
    const uint16_t top = spu->topFieldOffset, bottom = spu->bottomFieldOffset;

    // A busier bitmap in the same box needs more bytes than the unit has.
    for (int y = 0; y < 30; ++y)
        for (int x = 10; x < 20; ++x)
            map.data()[y * 40 + x] = uint8_t(1 + (x + y) % 3);
    EXPECT_EQ(EncodeUnit(*spu, map, false), -1);
    EXPECT_EQ(spu->bytes, bytes);
    EXPECT_EQ(spu->area[0], 200);
    EXPECT_EQ(spu->area[1], 300);
    EXPECT_EQ(spu->width, 40);
    EXPECT_EQ(spu->topFieldOffset, top);
    EXPECT_EQ(spu->bottomFieldOffset, bottom);
    EXPECT_FALSE(spu->modified);

    // More than the work area holds fails the same way, even with room before the table.
    std::vector<uint8_t> wide(720 * 100, 0);
    wide[0] = 0;
    wide[720 * 50 + 300] = 1;
    auto big = UnitFromBitmap(wide, 720, 100, 0, 0, 50000);
    ASSERT_EQ(Analyse(*big, map), 0);
    for (int i = 1; i < 720 * 100; ++i)
        map.data()[i] = uint8_t(1 + i % 2);
    big->contentLeft = 0;
    big->contentRight = 719;
    big->contentTop = 0;
    big->contentBottom = 99;
    const std::vector<uint8_t> bigBytes = big->bytes;
    EXPECT_EQ(EncodeUnit(*big, map, false), -1);
    EXPECT_EQ(big->bytes, bigBytes);

    // Without SET_DSPXA the new field offsets could not be recorded.
    UnitSpec spec;
    spec.ex = 39;
    spec.ey = 29;
    CodeBitmap(spec, BandBitmap({10}), 40, 30);
    spec.withDspxa = false;
    auto noOffsets = BuildUnit(spec);
    ASSERT_TRUE(noOffsets);
    const std::vector<uint8_t> noOffsetBytes = noOffsets->bytes;
    EXPECT_EQ(EncodeUnit(*noOffsets, map, false), -1);
    EXPECT_EQ(noOffsets->bytes, noOffsetBytes);
}

TEST_F(RleCodec, RestoreHomeAreaUndoesAMovedPosition)
{
    auto spu = UnitFromBitmap(Types(kTextBitmap), 20, 12, 100, 400);
    ASSERT_EQ(Analyse(*spu, map), 0);
    const std::vector<uint8_t> home = Decoded(*spu);
    // Shown from line 2 on, 30 lines higher, as a move above the frame's top does.
    spu->topFieldOffset = spu->lineOffsets[2];
    spu->bottomFieldOffset = spu->lineOffsets[3];
    spu->area[1] = 370;
    spu->area[3] = 379;
    spu->height = 10;
    ASSERT_EQ(RestoreHomeArea(*spu, map), 0);
    EXPECT_EQ(spu->area[1], 400);
    EXPECT_EQ(spu->height, 12);
    EXPECT_EQ(Decoded(*spu), home);
}

} // namespace
} // namespace qm
