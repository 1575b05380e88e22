// The OCR image and what is done to it before GOCR runs: the gap-closing pre-pass, the
// italics pass with its word-gap estimate, the music-note clean-up; and the driver's
// bookkeeping around a recognition.
#include "ocr/OcrEngine.h"

#include "../spu/UnitBuilder.h"
#include "ocr/OcrDriver.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace qm {
namespace {

// A grid of pixel types from rows of characters: '.' 0, 'T' 1 (text), 'o' 2, 'a' 3.
std::vector<uint8_t> Grid(const std::vector<std::string> &rows)
{
    std::vector<uint8_t> g;
    for (const auto &r : rows)
        for (char c : r)
            g.push_back(c == 'T' ? 1 : c == 'o' ? 2 : c == 'a' ? 3 : 0);
    return g;
}

TEST(OcrPrepass, FillsTheInnerCornerOfADiagonalStepOnly)
{
    // (3, 2) lies between the stroke pixel above it and the one below-left of it, which
    // touch only diagonally: it joins the stroke. (3, 6) has text to its left as well as
    // above: left alone.
    auto g = Grid({
        "........",
        "...T....",
        "...o....",
        "..T.....",
        "........",
        "...T....",
        "..To....",
        "..T.....",
        "........",
    });
    const auto before = g;
    OcrPrepass(g.data(), 8, 9, 1, 0, 255);
    EXPECT_EQ(g[2 * 8 + 3], 1) << "inner-corner outline pixel becomes text";
    EXPECT_EQ(g[6 * 8 + 3], 2) << "outline pixel beside text is not a corner";
    g[2 * 8 + 3] = before[2 * 8 + 3];
    EXPECT_EQ(g, before) << "nothing else changes";

    // The same step going down to the right, and a fill value below 255, which is
    // written as it is (the PPM export's use).
    auto h = Grid({"........", "...T....", "...a....", "...T....", "........"});
    OcrPrepass(h.data(), 8, 5, 1, 0, 3);
    EXPECT_EQ(h[2 * 8 + 3], 3);
    // With text both below-left and below, the step is not a one-pixel one.
    auto k = Grid({"........", "...T....", "...o....", "..TT....", "........"});
    const auto beforeK = k;
    OcrPrepass(k.data(), 8, 5, 1, 0, 255);
    EXPECT_EQ(k, beforeK);
}

TEST(OcrPrepass, LeavesBackgroundAndTheBorderColumnsAlone)
{
    // The same corner at x = 1 lies outside the columns the pass examines.
    auto g = Grid({"......", ".T....", ".o....", "T.....", "......"});
    const auto before = g;
    OcrPrepass(g.data(), 6, 5, 1, 0, 255);
    EXPECT_EQ(g, before);
    // A corner pixel of the background type is not filled.
    auto b = Grid({"........", "...T....", "........", "..T.....", "........"});
    const auto beforeB = b;
    OcrPrepass(b.data(), 8, 5, 1, 0, 255);
    EXPECT_EQ(b, beforeB);
}

// An OCR image of width x height with vertical strokes of the given height at the
// columns, leaning right by one column every rowsPerStep rows going up (0: upright).
std::vector<uint8_t> Strokes(
    int width, int height, int top, int bottom, std::vector<int> columns, int rowsPerStep)
{
    std::vector<uint8_t> img(size_t(width) * size_t(height), kOcrPaper);
    for (int x : columns)
        for (int y = top; y <= bottom; ++y) {
            const int lean = rowsPerStep ? (bottom - y) / rowsPerStep : 0;
            for (int w = 0; w < 2; ++w)
                img[size_t(y) * size_t(width) + size_t(x + lean + w)] = kOcrText;
        }
    return img;
}

TEST(ItalicsPass, UprightTextKeepsShearZeroAndMeasuresTheGap)
{
    // Strokes 2 wide at 10, 20, 30: gaps of 8 columns.
    auto img = Strokes(60, 30, 5, 24, {10, 20, 30}, 0);
    const auto before = img;
    const ItalicsResult r = ItalicsPass(img.data(), 60, 30);
    ASSERT_EQ(r.lineTops.size(), 1u);
    EXPECT_EQ(r.lineTops[0], 5);
    EXPECT_EQ(r.shears[0], 0.0f);
    EXPECT_DOUBLE_EQ(r.averageGap, 8.0);
    EXPECT_EQ(AutomaticSpaceWidth(r.averageGap), 11);
    EXPECT_EQ(img, before);
}

TEST(ItalicsPass, SlantOfOneColumnInThreeRowsWinsAt035AndIsStraightenedAt033)
{
    const int width = 80, height = 40, top = 4, bottom = 33;
    auto img = Strokes(width, height, top, bottom, {10, 30, 50}, 3);
    const ItalicsResult r = ItalicsPass(img.data(), width, height);
    ASSERT_EQ(r.shears.size(), 1u);
    EXPECT_FLOAT_EQ(r.shears[0], 0.35f);
    EXPECT_EQ(r.lineTops[0], top);
    // Row r of the line moved right by trunc((r - top) * 0.33): the top row stays, the
    // bottom row (the empty row under the strokes is the line's last) moves most.
    for (int y = top; y <= bottom; ++y) {
        const int lean = (bottom - y) / 3;
        const int shift = int((y - top) * 0.33);
        const uint8_t *row = img.data() + size_t(y) * width;
        EXPECT_EQ(row[10 + lean + shift], kOcrText) << "row " << y;
        for (int x = 0; x < shift; ++x)
            ASSERT_EQ(row[x], kOcrPaper);
    }
    // Straightened, the strokes stand within two columns of upright.
    const int topX = 10 + (bottom - top) / 3;
    const int bottomX = 10 + int((bottom - top) * 0.33);
    EXPECT_LE(std::abs(topX - bottomX), 2);
}

TEST(ItalicsPass, ShortGapsJoinRowsAndLongOnesSeparateLines)
{
    std::vector<uint8_t> img(size_t(40) * 40, kOcrPaper);
    auto fill = [&](int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = 5; x < 8; ++x)
                img[size_t(y) * 40 + size_t(x)] = kOcrText;
    };
    fill(2, 8);   // a line, then a gap of two rows
    fill(11, 15); // the same line
    fill(25, 30); // a second line after a gap of nine rows
    const ItalicsResult r = ItalicsPass(img.data(), 40, 40);
    ASSERT_EQ(r.lineTops.size(), 2u);
    EXPECT_EQ(r.lineTops[0], 2);
    EXPECT_EQ(r.lineTops[1], 25);
    // A single run of columns: no gap to measure.
    EXPECT_DOUBLE_EQ(r.averageGap, 0.0);
}

TEST(OcrSpace, WordGapFromTheSettings)
{
    EXPECT_EQ(AutomaticSpaceWidth(3.0), 9) << "without the italics pass";
    EXPECT_EQ(SpaceWidthFor(0), 0) << "Auto";
    EXPECT_EQ(SpaceWidthFor(6), 12);
    EXPECT_EQ(SpaceWidthFor(10), 20);
    EXPECT_EQ(SpaceWidthFor(11), 0) << "out of range is Auto";
}

TEST(ReplaceMusicNotes, Cases)
{
    struct Case
    {
        const char *in;
        const char *out;
    } cases[] = {
        {".' la la .'", "#  la la # "},
        {"no notes", "no notes"},
        {"a.''b .'", "a.''b .'"}, // a further apostrophe ends the replacement
        {".'x.''.'", "# x.''.'"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char line[kOcrLineSize] = {};
        std::strncpy(line, c.in, sizeof line - 1);
        ReplaceMusicNotes(line);
        EXPECT_STREQ(line, c.out) << c.in;
    }
}

// A 300 x 12 unit: a text stroke (type 1) in an outline (2), background 0.
std::unique_ptr<SpuRecord> StrokeUnit(int width = 300)
{
    const int height = 12;
    std::vector<uint8_t> types(size_t(width) * height, 0);
    for (int y = 2; y <= 9; ++y)
        for (int x = 20; x <= 26; ++x)
            types[size_t(y) * width + size_t(x)] = (x == 20 || x == 26 || y == 2 || y == 9) ? 2 : 1;
    return test::UnitFromBitmap(types, width, height, 100, 400);
}

TEST(MakeOcrImage, RowsOfTheWidthPlusThirtyWhiteColumns)
{
    auto unit = StrokeUnit();
    PixelMap map;
    ASSERT_EQ(Analyse(*unit, map), 0);
    ASSERT_EQ(unit->textType, 1);
    std::vector<uint8_t> image(kOcrImageSize, 0x55);
    int width = 0, height = 0, firstRow = 0;
    MakeOcrImage(*unit, map, unit->textType, image.data(), width, height, firstRow);
    EXPECT_EQ(width, 330);
    EXPECT_EQ(firstRow, unit->contentTop);
    EXPECT_EQ(height, unit->contentBottom - unit->contentTop);
    for (int y = 0; y < height; ++y) {
        const int row = firstRow + y;
        for (int x = 0; x < width; ++x) {
            const uint8_t v = image[size_t(y) * size_t(width) + size_t(x)];
            const bool text = x < 300 && map.data()[size_t(row) * 300 + size_t(x)] == 1;
            ASSERT_EQ(v, text ? kOcrText : kOcrPaper) << x << "," << y;
        }
    }
    EXPECT_EQ(image[size_t(height) * size_t(width)], 0x55) << "nothing past the image";
}

TEST(MakeOcrImage, TheAntiAliasInsideTheOutlineIsShaded)
{
    // A fill (1) with a rim of anti-alias (3) inside its outline (2).
    const int width = 60, height = 12;
    std::vector<uint8_t> types(size_t(width) * height, 0);
    for (int y = 2; y <= 9; ++y)
        for (int x = 20; x <= 28; ++x) {
            const bool edge = x == 20 || x == 28 || y == 2 || y == 9;
            const bool rim = x == 21 || x == 27 || y == 3 || y == 8;
            types[size_t(y) * width + size_t(x)] = edge ? 2 : rim ? 3 : 1;
        }
    auto unit = test::UnitFromBitmap(types, width, height, 100, 400);
    PixelMap map;
    ASSERT_EQ(Analyse(*unit, map), 0);
    ASSERT_EQ(unit->textType, 1);
    ASSERT_EQ(ShadeTypeOf(*unit), 3);
    std::vector<uint8_t> image(kOcrImageSize, 0x55);
    int w = 0, h = 0, firstRow = 0;
    MakeOcrImage(*unit, map, unit->textType, image.data(), w, h, firstRow, ShadeTypeOf(*unit));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t t = map.data()[size_t(firstRow + y) * width + size_t(x)];
            const uint8_t want = t == 1 ? kOcrText : t == 3 ? kOcrShade : kOcrPaper;
            ASSERT_EQ(image[size_t(y) * size_t(w) + size_t(x)], want) << x << "," << y;
        }
    // A unit of fill and outline alone has nothing to shade.
    auto plain = StrokeUnit();
    ASSERT_EQ(Analyse(*plain, map), 0);
    std::vector<uint8_t> none(kOcrImageSize, 0x55);
    MakeOcrImage(*plain, map, plain->textType, none.data(), w, h, firstRow, ShadeTypeOf(*plain));
    EXPECT_EQ(std::count(none.begin(), none.begin() + w * h, kOcrShade), 0);
}

TEST(ItalicsPass, TheShiftOfEachRowIsKnownAfterwards)
{
    // Two lines, the lower slanted one column in three rows.
    const int width = 40, height = 30;
    std::vector<uint8_t> img(size_t(width) * height, kOcrPaper);
    for (int y = 1; y <= 8; ++y)
        img[size_t(y) * width + 5] = kOcrText;
    for (int y = 14; y <= 28; ++y)
        for (int x = 0; x < 3; ++x)
            img[size_t(y) * width + size_t(12 + (28 - y) / 3 + x * 8)] = kOcrText;
    const ItalicsResult r = ItalicsPass(img.data(), width, height);
    ASSERT_EQ(r.lineTops.size(), 2u);
    ASSERT_EQ(r.lineBottoms.size(), 2u);
    EXPECT_EQ(r.shears[0], 0.0f);
    EXPECT_GT(r.shears[1], 0.0f);
    EXPECT_EQ(StraightenedShift(r, 5), 0);
    EXPECT_EQ(StraightenedShift(r, r.lineTops[1]), 0);
    // Row top + k moved by trunc(k x 0.33), as the pass added it up.
    EXPECT_EQ(StraightenedShift(r, r.lineTops[1] + 9), 2);
    EXPECT_EQ(StraightenedShift(r, r.lineTops[1] + 12), 3);
    EXPECT_EQ(StraightenedShift(r, r.lineBottoms[1] + 1), 0);
}

TEST(RunOcr, SkipsMenuHighlightsAndUnitsWithoutAKnownTextType)
{
    OcrDriver ocr;
    PixelMap map;
    // A bitmap of background only: no text type, and none known before.
    auto blank = test::UnitFromBitmap(std::vector<uint8_t>(64 * 8, 0), 64, 8);
    EXPECT_EQ(ocr.RunOcr(*blank, map, {}), OcrOutcome::NoTextType);
    EXPECT_EQ(blank->ocrBoxCount, 0);

    // A menu's forced highlight unit is never recognised; a forced subtitle is.
    auto menu = StrokeUnit();
    ASSERT_EQ(ReplaceCommandCode(*menu, kStaDsp, kFstaDsp, 0), 0);
    ASSERT_TRUE(menu->HasForcedStart());
    auto forcedSubtitle = StrokeUnit();
    ASSERT_EQ(ReplaceCommandCode(*forcedSubtitle, kStaDsp, kFstaDsp, 0), 0);
    menu->buttonCount = 1;
    EXPECT_EQ(ocr.RunOcr(*menu, map, {}), OcrOutcome::MenuHighlight);
    EXPECT_EQ(ocr.LastTextType(), -1);
    EXPECT_EQ(ocr.RunOcr(*forcedSubtitle, map, {}), OcrOutcome::Recognised);

    // Once a unit had a text type, a unit without one borrows it.
    EXPECT_EQ(ocr.LastTextType(), 1);
    EXPECT_EQ(ocr.RunOcr(*blank, map, {}), OcrOutcome::Recognised);
}

TEST(RunOcr, RecordsAreInBitmapRowsAndTheFirstTextIsKept)
{
    OcrDriver ocr;
    PixelMap map;
    auto unit = StrokeUnit();
    ASSERT_EQ(ocr.RunOcr(*unit, map, {}), OcrOutcome::Recognised);
    ASSERT_GT(unit->ocrBoxCount, 0);
    ASSERT_EQ(size_t(unit->ocrBoxCount), unit->ocrBoxes.size());
    // The stroke's fill is rows 3-8, columns 21-25 (the last useful row, 9, is not
    // part of the image).
    const OcrCharBox &b = unit->ocrBoxes[0];
    EXPECT_GE(b.y0, 3);
    EXPECT_LE(b.y1, 8);
    EXPECT_GE(b.x0, 21);
    EXPECT_LE(b.x1, 25);
    ASSERT_TRUE(unit->HasText());
    EXPECT_STREQ(unit->savedOcrText[0].data(), unit->ocrText[0].data());

    // A later recognition with other text leaves the saved text alone.
    std::strcpy(unit->savedOcrText[0].data(), "saved");
    ocr.RunOcr(*unit, map, {});
    EXPECT_STREQ(unit->savedOcrText[0].data(), "saved");
    EXPECT_EQ(unit->ocrText[1][0], '\0');
}

} // namespace
} // namespace qm
