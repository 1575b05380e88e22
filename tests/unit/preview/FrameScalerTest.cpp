// Presentation geometry: which source pixel every presented pixel shows in the three
// display modes, and where the button outlines land.
#include "preview/FrameScaler.h"

#include <gtest/gtest.h>
#include <vector>

namespace qm {
namespace {

// A bottom-up frame in which every pixel names its own row and column (row counted from
// the bottom of the buffer, as stored): blue = row low byte, green = row high bits + 0x80
// (never zero), red = column / 3 ... decoded below.
struct CodedFrame
{
    int width, height;
    std::vector<uint8_t> bgr;
    CodedFrame(int w, int h)
        : width(w)
        , height(h)
        , bgr(size_t(w * h * 3))
    {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                uint8_t *p = &bgr[size_t((r * w + c) * 3)];
                p[0] = uint8_t(r);
                p[1] = uint8_t(0x80 | (r >> 8) | ((c >> 8) << 2));
                p[2] = uint8_t(c);
            }
    }
};

struct Source
{
    int row = -1; // -1: a black pixel
    int column = -1;
};

Source At(const std::vector<uint8_t> &out, int w, int row, int col)
{
    const uint8_t *p = &out[size_t((row * w + col) * 3)];
    if (p[0] == 0 && p[1] == 0 && p[2] == 0)
        return {};
    return {p[0] | ((p[1] & 0x03) << 8), p[2] | (((p[1] >> 2) & 0x03) << 8)};
}

TEST(PresentedSize, UnitScaleIsTheCodedFrameOtherwiseWidthInFours)
{
    struct Case
    {
        int cw, ch, vs;
        float xs, ys;
        int w, h;
    } cases[] = {
        {720, 480, 480, 1.0f, 1.0f, 720, 480},
        {720, 512, 486, 1.0f, 1.0f, 720, 512},
        {720, 480, 480, 0.8889f, 1.0f, 640, 480},
        {720, 576, 576, 1.5f, 1.5f, 1080, 864},
        {720, 576, 576, 0.5f, 0.5f, 360, 288},
        {720, 480, 480, 0.01f, 0.01f, 8, 4},
    };
    for (const Case &c : cases) {
        BitmapSize s = PresentedSize(c.cw, c.ch, c.vs, c.xs, c.ys);
        EXPECT_EQ(s.width, c.w) << c.xs << " " << c.ys;
        EXPECT_EQ(s.height, c.h) << c.xs << " " << c.ys;
    }
}

TEST(ScaleFrame, NormalNarrowsTheWidthAndUsesEveryRowOnce)
{
    CodedFrame f(720, 480);
    BitmapSize s = PresentedSize(720, 480, 480, 0.8889f, 1.0f);
    std::vector<uint8_t> out(size_t(s.width * s.height * 3));
    ScaleFrame(f.bgr.data(), 720, 480, 480, 1.0f, kDisplayNormal, out.data(), s.width, s.height);
    for (int k = 0; k < 480; ++k)
        ASSERT_EQ(At(out, s.width, k, 0).row, k);
    EXPECT_EQ(At(out, s.width, 0, 0).column, 0);
    EXPECT_GE(At(out, s.width, 0, 639).column, 718) << "the last column reaches the edge";
    int previous = -1;
    for (int j = 0; j < 640; ++j) {
        int c = At(out, s.width, 100, j).column;
        EXPECT_GT(c, previous);
        previous = c;
    }
}

TEST(ScaleFrame, LetterboxSqueezesBetweenBlackBands)
{
    CodedFrame f(720, 480);
    BitmapSize s = PresentedSize(720, 480, 480, 0.8889f, 1.0f);
    std::vector<uint8_t> out(size_t(s.width * s.height * 3), 0x55);
    ScaleFrame(f.bgr.data(), 720, 480, 480, 1.0f, kDisplayLetterbox, out.data(), s.width, s.height);
    int black = 0, picture = 0, previous = -1;
    for (int k = 0; k < 480; ++k) {
        Source src = At(out, s.width, k, 320);
        if (src.row < 0) {
            EXPECT_TRUE(k < 60 || k >= 420) << "black row " << k << " inside the picture";
            ++black;
            continue;
        }
        EXPECT_GT(src.row, previous);
        EXPECT_LE(src.row - previous, 2) << "rows skipped at " << k;
        previous = src.row;
        ++picture;
    }
    // 360 rows show the 480 picture rows, from the first to the last.
    EXPECT_EQ(black, 120);
    EXPECT_EQ(picture, 360);
    EXPECT_EQ(At(out, s.width, 60, 0).row, 0);
    EXPECT_EQ(At(out, s.width, 419, 0).row, 479);
}

TEST(ScaleFrame, PanAndScanShowsTheMiddleColumns)
{
    CodedFrame f(720, 480);
    BitmapSize s = PresentedSize(720, 480, 480, 0.8889f, 1.0f);
    ASSERT_EQ(s.width, 640);
    std::vector<uint8_t> out(size_t(s.width * s.height * 3));
    ScaleFrame(f.bgr.data(), 720, 480, 480, 1.0f, kDisplayPanScan, out.data(), s.width, s.height);
    EXPECT_EQ(At(out, 640, 0, 0).column, 90);
    EXPECT_EQ(At(out, 640, 0, 639).column, 629);
    EXPECT_EQ(At(out, 640, 479, 639).row, 479);
}

TEST(ScaleFrame, CodedPaddingRowsAreNotShown)
{
    // 720 x 486 interlaced: coded 512 lines, the 26 padding lines are the buffer's first
    // (bottom) rows and are skipped.
    CodedFrame f(720, 512);
    BitmapSize s = PresentedSize(720, 512, 486, 0.5f, 0.5f);
    ASSERT_EQ(s.height, 243);
    std::vector<uint8_t> out(size_t(s.width * s.height * 3));
    ScaleFrame(f.bgr.data(), 720, 512, 486, 0.5f, kDisplayNormal, out.data(), s.width, s.height);
    EXPECT_EQ(At(out, s.width, 0, 0).row, 26);
    EXPECT_EQ(At(out, s.width, s.height - 1, 0).row, 26 + 484);
}

TEST(ScaleFrame, NeverWritesMoreRowsThanThePresentedHeight)
{
    // 480 * 0.8889 = 426.7: 426 rows, although the row walk would reach a 427th source row.
    CodedFrame f(720, 480);
    BitmapSize s = PresentedSize(720, 480, 480, 0.8889f, 0.8889f);
    ASSERT_EQ(s.height, 426);
    std::vector<uint8_t> out(size_t(s.width * s.height * 3) + 3 * 700, 0x77);
    ScaleFrame(f.bgr.data(), 720, 480, 480, 0.8889f, kDisplayNormal, out.data(), s.width, s.height);
    for (size_t i = size_t(s.width * s.height * 3); i < out.size(); ++i)
        ASSERT_EQ(out[i], 0x77) << "written past the bitmap";
}

TEST(ButtonOutline, FollowsTheDisplayMode)
{
    const ButtonRect b{90, 450, 100, 200};
    struct Case
    {
        int mode;
        float xs, ys;
        OutlineRect r;
    } cases[] = {
        {kDisplayNormal, 1.0f, 1.0f, {90, 100, 450, 200}},
        {kDisplayNormal, 0.5f, 0.5f, {45, 50, 225, 100}},
        // three quarters of the height, shifted down by an eighth of 480
        {kDisplayLetterbox, 1.0f, 1.0f, {90, 135, 450, 210}},
        // columns from 90 on, stretched by 4/3
        {kDisplayPanScan, 1.0f, 1.0f, {0, 100, 480, 200}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ButtonOutline(b, c.xs, c.ys, c.mode, 720, 480), c.r) << "mode " << c.mode;
}

TEST(DrawHollowRect, OnePixelEdgesRightAndBottomExclusiveClipped)
{
    const int w = 8, h = 6;
    std::vector<uint8_t> bmp(size_t(w * h * 3), 0);
    DrawHollowRect(bmp.data(), w, h, {1, 1, 5, 4}, 0, 255, 0);
    auto green = [&](int x, int y) { // y counted from the top
        return bmp[size_t(((h - 1 - y) * w + x) * 3 + 1)] == 255;
    };
    std::string picture;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            picture += green(x, y) ? '#' : '.';
    EXPECT_EQ(picture,
              "........"
              ".####..."
              ".#..#..."
              ".####..."
              "........"
              "........");
    // Partly outside: only the visible edges, no write outside the bitmap.
    std::vector<uint8_t> small(size_t(w * h * 3), 0);
    DrawHollowRect(small.data(), w, h, {-3, 4, 20, 30}, 255, 0, 0);
    EXPECT_EQ(small[size_t(((h - 1 - 4) * w + 0) * 3 + 2)], 255);
    EXPECT_EQ(small[size_t(((h - 1 - 5) * w + 7) * 3 + 2)], 0);
}

} // namespace
} // namespace qm
