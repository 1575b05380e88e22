// The main window's hooks into the preview: the current unit painted into the presented
// bitmap (final call only, at the bitmap's scale), and the border lines.
#include "app/PreviewOverlay.h"

#include "../spu/UnitBuilder.h"
#include "spu/Picture.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

class PreviewOverlayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A 20 x 10 block of pattern pixels at (100, 200), CLUT entry 1 pure red.
        unit_ = test::UnitFromBitmap(std::vector<uint8_t>(200, 1), 20, 10, 100, 200);
        ASSERT_TRUE(unit_);
        clut_.rgb[1] = {255, 0, 0};
    }

    // Counts red pixels of a bottom-up BGR bitmap and their bounds (rows from the top).
    struct Red
    {
        int count = 0, left = 9999, right = -1, top = 9999, bottom = -1;
    };
    static Red FindRed(const std::vector<uint8_t> &bmp, int w, int h)
    {
        Red r;
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x) {
                const uint8_t *p = &bmp[size_t(((h - 1 - row) * w + x) * 3)];
                if (p[0] == 0 && p[1] == 0 && p[2] == 255) {
                    ++r.count;
                    r.left = std::min(r.left, x);
                    r.right = std::max(r.right, x);
                    r.top = std::min(r.top, row);
                    r.bottom = std::max(r.bottom, row);
                }
            }
        return r;
    }

    std::unique_ptr<SpuRecord> unit_;
    Clut clut_;
    PreviewOverlay overlay_;
};

TEST_F(PreviewOverlayTest, PaintsTheUnitIntoTheFinalBitmapAtItsScale)
{
    ASSERT_EQ(overlay_.SetSubpic(unit_.get(), &clut_, 0, 1.0f), 0);
    std::vector<uint8_t> frame(720 * 576 * 3, 0);
    PreviewOverlay::FrameHook(frame.data(), 720, 576, &overlay_, 0);
    EXPECT_EQ(FindRed(frame, 720, 576).count, 0) << "the coded copy is left alone";

    PreviewOverlay::FrameHook(frame.data(), 720, 576, &overlay_, 1);
    Red r = FindRed(frame, 720, 576);
    EXPECT_EQ(r.count, 200);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 200);
    EXPECT_EQ(overlay_.TileColours()[1], (Rgb{255, 0, 0}));

    // A half-size presented bitmap gets the unit at half size and position.
    std::vector<uint8_t> half(360 * 288 * 3, 0);
    PreviewOverlay::FrameHook(half.data(), 360, 288, &overlay_, 1);
    r = FindRed(half, 360, 288);
    EXPECT_EQ(r.count, 50);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.top, 100);

    // Without a unit nothing is drawn.
    overlay_.SetSubpic(nullptr, nullptr, 0, 1.0f);
    std::vector<uint8_t> empty(720 * 576 * 3, 0);
    PreviewOverlay::FrameHook(empty.data(), 720, 576, &overlay_, 1);
    EXPECT_EQ(FindRed(empty, 720, 576).count, 0);
}

TEST_F(PreviewOverlayTest, BorderLinesAtTheUnitsBorderValue)
{
    struct Case
    {
        int border;
        float ys;
        int w, h;
        int first, second; // rows from the top; -1: no lines
    } cases[] = {
        {0, 1.0f, 720, 576, -1, -1},
        {20, 1.0f, 720, 576, 20, 555},
        {20, 0.5f, 360, 288, 10, 277},
    };
    for (const Case &c : cases) {
        unit_->borderLines = c.border;
        ASSERT_EQ(overlay_.SetSubpic(unit_.get(), &clut_, 0, c.ys), 0);
        std::vector<uint8_t> bmp(size_t(c.w * c.h * 3), 0);
        PreviewOverlay::PaintHook(bmp.data(), c.w, c.h, &overlay_);
        Red r = FindRed(bmp, c.w, c.h);
        if (c.first < 0) {
            EXPECT_EQ(r.count, 0);
            continue;
        }
        EXPECT_EQ(r.count, 2 * c.w) << "border " << c.border;
        EXPECT_EQ(r.top, c.first);
        EXPECT_EQ(r.bottom, c.second);
    }
}

} // namespace
} // namespace qm
