// The conversion of decoded pictures to BGR: colour matrix, chroma upsampling in both
// directions, and where each field's lines land in the bottom-up frame.
#include "preview/FrameConverter.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace qm {
namespace {

TEST(YuvLineToBgr, StudioRangeToFullRange)
{
    struct Case
    {
        uint8_t y, cb, cr;
        uint8_t r, g, b;
    } cases[] = {
        {235, 128, 128, 255, 255, 255}, // 1.164 * 219 + 0.5 = 255.4
        {16, 128, 128, 0, 0, 0},
        {126, 128, 128, 128, 128, 128}, // (9539 * 110 + 4096) >> 13 = 128
        {81, 90, 240, 254, 0, 0},       // BT.601 red; blue clamps from -1
        {255, 255, 255, 255, 125, 255}, // red and blue clamp, green does not
        {0, 0, 0, 0, 136, 0},           // green from the negative chroma
        {41, 240, 110, 0, 0, 255},      // BT.601 blue: blue saturates, red truncates to 0
    };
    for (const Case &c : cases) {
        uint8_t bgr[3] = {1, 2, 3};
        YuvLineToBgr(&c.y, &c.cb, &c.cr, 1, bgr);
        EXPECT_EQ(bgr[2], c.r) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
        EXPECT_EQ(bgr[1], c.g) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
        EXPECT_EQ(bgr[0], c.b) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    }
}

TEST(UpsampleChromaLine, InterpolatesExceptTheLastEightSamples)
{
    // 12 samples: the first 4 interpolate with rounding up, the last 8 repeat.
    const uint8_t in[12] = {0, 10, 1, 2, 200, 100, 50, 25, 0, 255, 7, 8};
    uint8_t out[24];
    UpsampleChromaLine(in, 12, out);
    const uint8_t expected[24] = {0,   5,   10,  6,   1,  2,  2,  101, // (1 + 2 + 1) >> 1 = 2
                                  200, 200, 100, 100, 50, 50, 25, 25,  0, 0, 255, 255, 7, 7, 8, 8};
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(out[i], expected[i]) << "output sample " << i;

    // A line of 8 samples or fewer only repeats.
    const uint8_t shortIn[3] = {9, 90, 200};
    uint8_t shortOut[6];
    UpsampleChromaLine(shortIn, 3, shortOut);
    EXPECT_EQ(std::vector<uint8_t>(shortOut, shortOut + 6),
              (std::vector<uint8_t>{9, 9, 90, 90, 200, 200}));
}

TEST(UpsampleChromaVertical, ProgressiveAndInterlacedFilters)
{
    // One column of 8 chroma lines; expected values worked out from the filter taps.
    const uint8_t in[8] = {0, 100, 40, 200, 0, 0, 255, 9};
    uint8_t out[16];
    UpsampleChromaVertical(in, 1, 8, true, out);
    // line 0 as is, line 1 = (3 * 0 + 100 + 2) >> 2, ..., last line as is.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16),
              (std::vector<uint8_t>{0, 25, 75, 85, 55, 80, 160, 150, 50, 0, 0, 64, 191, 194, 71, 9}));

    // Fields T = 0, 40, 0, 255 and B = 100, 200, 0, 9, filtered in eighths.
    UpsampleChromaVertical(in, 1, 8, false, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16),
              (std::vector<uint8_t>{0, 63, 15, 113, 35, 163, 25, 175, 5, 75, 96, 1, 223, 6, 255, 40}));

    // Every column is filtered alike.
    uint8_t wide[8 * 3];
    for (int i = 0; i < 8; ++i)
        for (int x = 0; x < 3; ++x)
            wide[i * 3 + x] = in[i];
    uint8_t wideOut[16 * 3];
    UpsampleChromaVertical(wide, 3, 8, false, wideOut);
    for (int i = 0; i < 16; ++i)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(wideOut[i * 3 + x], out[i]) << "line " << i << " column " << x;
}

// The line and column loops work on 8 or 16 samples at a time where the processor allows;
// they must give the bytes of the sample-by-sample definitions, tails included.
TEST(ConvertLine, EqualsUpsamplingThenMatrixSampleBySample)
{
    std::mt19937 random(7);
    for (int width : {720, 704, 352, 48, 40, 16, 2}) {
        for (int round = 0; round < 20; ++round) {
            const size_t n = static_cast<size_t>(width);
            std::vector<uint8_t> y(n), cb(n / 2), cr(n / 2);
            // Full range and the extremes, so that every clamp is reached.
            for (auto *plane : {&y, &cb, &cr})
                for (auto &v : *plane)
                    v = round % 4 == 0 ? uint8_t(random() % 2 ? 255 : 0) : uint8_t(random());
            std::vector<uint8_t> u444(n), v444(n);
            UpsampleChromaLine(cb.data(), width / 2, u444.data());
            UpsampleChromaLine(cr.data(), width / 2, v444.data());
            std::vector<uint8_t> expected(n * 3), got(n * 3 + 1, 0xEE);
            YuvLineToBgr(y.data(), u444.data(), v444.data(), width, expected.data());
            ConvertLine(y.data(), cb.data(), cr.data(), width, got.data());
            ASSERT_EQ(std::vector<uint8_t>(got.begin(), got.end() - 1), expected)
                << "width " << width;
            EXPECT_EQ(got.back(), 0xEE) << "written past the line, width " << width;
        }
    }
}

const char *PathName(LinePath path)
{
    switch (path) {
    case LinePath::Avx2:
        return "AVX2";
    case LinePath::Sse2:
        return "SSE2";
    case LinePath::Scalar:
        return "scalar";
    }
    return "?";
}

std::vector<LinePath> AvailablePaths()
{
    std::vector<LinePath> paths;
    for (LinePath path : {LinePath::Avx2, LinePath::Sse2, LinePath::Scalar})
        if (LinePathAvailable(path))
            paths.push_back(path);
    return paths;
}

// The line as the sample-by-sample definitions give it: 2 * (width / 2) pixels.
std::vector<uint8_t> ReferenceLine(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int width)
{
    const int cw = width / 2;
    std::vector<uint8_t> u444(size_t(2 * cw)), v444(size_t(2 * cw)), bgr(size_t(6 * cw));
    UpsampleChromaLine(cb, cw, u444.data());
    UpsampleChromaLine(cr, cw, v444.data());
    YuvLineToBgr(y, u444.data(), v444.data(), 2 * cw, bgr.data());
    return bgr;
}

// Every implementation, on widths around its block sizes (16 and 32 pixels, the last 8
// chroma samples repeated), odd ones included: the bytes of the definitions, and nothing
// written past the last pixel pair.
TEST(ConvertLine, EveryPathEqualsTheDefinitionsAtEveryWidth)
{
    std::mt19937 random(3);
    const int widths[]
        = {2,  14, 16, 18, 30,  31,  32,  33,  34,  46,  47,  48,  50,  62,  64,   66,  78,
           80, 94, 96, 98, 126, 128, 130, 352, 702, 704, 718, 720, 721, 722, 1438, 1920};
    for (LinePath path : AvailablePaths()) {
        for (int width : widths) {
            for (int round = 0; round < 8; ++round) {
                const size_t n = size_t(width), cw = n / 2;
                std::vector<uint8_t> y(n), cb(cw), cr(cw);
                for (auto *plane : {&y, &cb, &cr})
                    for (auto &v : *plane)
                        v = round % 4 == 0 ? uint8_t(random() % 2 ? 255 : 0) : uint8_t(random());
                std::vector<uint8_t> got(n * 3 + 4, 0xEE);
                ConvertLineWith(path, y.data(), cb.data(), cr.data(), width, got.data());
                const std::vector<uint8_t> expected
                    = ReferenceLine(y.data(), cb.data(), cr.data(), width);
                ASSERT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + long(6 * cw)), expected)
                    << PathName(path) << " width " << width;
                for (size_t i = 6 * cw; i < got.size(); ++i)
                    ASSERT_EQ(got[i], 0xEE)
                        << PathName(path) << " wrote byte " << i << " of width " << width;
            }
        }
    }
}

// The vector paths compute the matrix in other arithmetic than the scalar one; every
// (Y, Cb, Cr) triple must still give its bytes. Each line holds one Y and one Cr with
// every Cb on the pixels that take their chroma sample as it is (the interpolated ones
// between them are checked too).
TEST(ConvertLine, EveryPathGivesTheMatrixForEveryTriple)
{
    const int width = 512;
    const std::vector<LinePath> paths = AvailablePaths();
    std::vector<uint8_t> y(width), cb(width / 2), cr(width / 2), got(width * 3);
    for (int i = 0; i < width / 2; ++i)
        cb[size_t(i)] = uint8_t(i);
    std::vector<int> mismatches(paths.size(), 0);
    for (int luma = 0; luma < 256; ++luma) {
        for (int i = 0; i < width; ++i)
            y[size_t(i)] = uint8_t(i % 2 ? 255 - luma : luma);
        for (int red = 0; red < 256; ++red) {
            std::fill(cr.begin(), cr.end(), uint8_t(red));
            const std::vector<uint8_t> expected
                = ReferenceLine(y.data(), cb.data(), cr.data(), width);
            for (size_t k = 0; k < paths.size(); ++k) {
                ConvertLineWith(paths[k], y.data(), cb.data(), cr.data(), width, got.data());
                if (got == expected)
                    continue;
                for (int i = 0; i < width; ++i) {
                    const uint8_t *pixel = &got[size_t(3 * i)], *want = &expected[size_t(3 * i)];
                    if (std::equal(pixel, pixel + 3, want) || ++mismatches[k] > 5)
                        continue;
                    ADD_FAILURE() << PathName(paths[k]) << ": Y " << int(y[size_t(i)]) << " Cr "
                                  << red << " pixel " << i << " gives " << int(pixel[0]) << ","
                                  << int(pixel[1]) << "," << int(pixel[2]) << " not "
                                  << int(want[0]) << "," << int(want[1]) << "," << int(want[2]);
                }
            }
        }
    }
    for (size_t k = 0; k < paths.size(); ++k)
        EXPECT_EQ(mismatches[k], 0) << PathName(paths[k]);
}

TEST(UpsampleChromaVertical, WidePlanesEqualEachColumnAlone)
{
    std::mt19937 random(11);
    const int cw = 45, ch = 16; // 16 at a time, then a tail of 13
    std::vector<uint8_t> in(size_t(cw * ch));
    for (auto &v : in)
        v = uint8_t(random());
    for (bool progressive : {true, false}) {
        std::vector<uint8_t> wide(size_t(cw * ch * 2));
        UpsampleChromaVertical(in.data(), cw, ch, progressive, wide.data());
        for (int x = 0; x < cw; ++x) {
            uint8_t column[ch], out[2 * ch];
            for (int i = 0; i < ch; ++i)
                column[i] = in[size_t(i * cw + x)];
            UpsampleChromaVertical(column, 1, ch, progressive, out);
            for (int i = 0; i < 2 * ch; ++i)
                ASSERT_EQ(wide[size_t(i * cw + x)], out[i])
                    << (progressive ? "progressive" : "interlaced") << " line " << i << " column "
                    << x;
        }
    }
}

// Whole frames through Prepare and both fields against the definitions applied one column
// and one line at a time: sizes on and off the block sizes, odd chroma line counts, planes
// too short for the field filters, both chroma types.
TEST(FrameConverter, FramesEqualTheDefinitionsColumnByColumnAndLineByLine)
{
    struct Case
    {
        int width, height;
    } cases[] = {{720, 576},
                 {704, 480},
                 {352, 288},
                 {720, 574},
                 {98, 10},
                 {66, 6},
                 {34, 4},
                 {32, 2},
                 {18, 12},
                 {2, 8}};
    std::mt19937 random(5);
    for (const Case &c : cases) {
        const int w = c.width, h = c.height, cw = w / 2, ch = h / 2;
        std::vector<uint8_t> y(size_t(w * h)), cb(size_t(cw * ch)), cr(size_t(cw * ch));
        for (auto *plane : {&y, &cb, &cr})
            for (auto &v : *plane)
                v = uint8_t(random());
        for (bool progressive : {true, false}) {
            // Vertical upsampling one column at a time.
            std::vector<uint8_t> cb422(size_t(cw * h)), cr422(size_t(cw * h));
            std::vector<uint8_t> column(static_cast<size_t>(ch)), out(static_cast<size_t>(h));
            for (int x = 0; x < cw; ++x) {
                for (auto [in, to] : {std::pair{&cb, &cb422}, std::pair{&cr, &cr422}}) {
                    for (int i = 0; i < ch; ++i)
                        column[size_t(i)] = (*in)[size_t(i * cw + x)];
                    UpsampleChromaVertical(column.data(), 1, ch, progressive, out.data());
                    for (int i = 0; i < h; ++i)
                        (*to)[size_t(i * cw + x)] = out[size_t(i)];
                }
            }
            std::vector<uint8_t> expected(size_t(w * h * 3));
            for (int line = 0; line < h; ++line) {
                const std::vector<uint8_t> row = ReferenceLine(&y[size_t(line * w)],
                                                               &cb422[size_t(line * cw)],
                                                               &cr422[size_t(line * cw)],
                                                               w);
                std::copy(row.begin(), row.end(), expected.begin() + long((h - 1 - line) * w * 3));
            }
            std::vector<uint8_t> got(size_t(w * h * 3));
            FrameConverter converter;
            converter.WriteFrame({y.data(), cb.data(), cr.data(), w, h}, progressive, got.data());
            ASSERT_EQ(got, expected)
                << w << "x" << h << (progressive ? " progressive" : " interlaced");
        }
    }
}

TEST(FrameConverter, EachFieldFillsItsOwnRowsBottomUp)
{
    const int w = 16, h = 32;
    std::vector<uint8_t> y(size_t(w * h)), cb(size_t(w * h / 4), 128), cr(size_t(w * h / 4), 128);
    for (int line = 0; line < h; ++line)
        for (int x = 0; x < w; ++x)
            y[size_t(line * w + x)] = uint8_t(16 + 6 * line); // grey, a different one per line
    YuvPlanes p{y.data(), cb.data(), cr.data(), w, h};
    std::vector<uint8_t> bgr(size_t(w * h * 3), 0xAA);
    FrameConverter conv;
    conv.Prepare(p, false);
    conv.WriteField(p, 0, bgr.data());
    for (int line = 0; line < h; ++line) {
        const uint8_t *row = bgr.data() + size_t((h - 1 - line) * w * 3);
        if (line % 2) {
            EXPECT_EQ(row[0], 0xAA) << "bottom field line " << line << " untouched";
            continue;
        }
        const uint8_t grey = uint8_t((9539 * (6 * line) + 4096) >> 13);
        for (int i = 0; i < w * 3; ++i)
            ASSERT_EQ(row[i], grey) << "top field line " << line;
    }
    conv.WriteField(p, 1, bgr.data());
    for (int line = 1; line < h; line += 2) {
        const uint8_t *row = bgr.data() + size_t((h - 1 - line) * w * 3);
        EXPECT_EQ(row[0], uint8_t((9539 * (6 * line) + 4096) >> 13)) << "line " << line;
    }
}

} // namespace
} // namespace qm
