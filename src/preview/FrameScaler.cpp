/*
 * Sizes the presented bitmap, fills it from the decoded frame by picking the nearest source pixel,
 * and outlines menu buttons on it. The functions keep no state, so the caller must pass the same
 * scales and mode to each; otherwise the outlines miss the picture.
 */
#include "preview/FrameScaler.h"

#include <cstring>
#include <vector>

namespace qm {

BitmapSize PresentedSize(int codedWidth, int codedHeight, int verticalSize, float xs, float ys)
{
    if (xs == 1.0f && ys == 1.0f)
        return {codedWidth, codedHeight};
    BitmapSize s;
    // Adding 0.5 before the cast rounds the width, while the height below is cut off: 480 lines at
    // 0.33 give 158.4 and so 158.
    s.width = 4 * int(double(codedWidth) * double(xs) / 4.0 + 0.5);
    s.height = int(double(verticalSize) * double(ys));
    return s;
}

void ScaleFrame(const uint8_t *frame,
                int codedWidth,
                int codedHeight,
                int verticalSize,
                float ys,
                int mode,
                uint8_t *out,
                int outWidth,
                int outHeight)
{
    if (outWidth <= 0 || outHeight <= 0)
        return;
    const size_t outRow = size_t(outWidth) * 3;
    const size_t inRow = size_t(codedWidth) * 3;
    // The 1.5 leaves room for the 0.5 added on lookup: from 720 to 360 columns, the last one lands
    // at 718.5 + 0.5, no further than column 719.
    double colStep = outWidth > 1 ? (codedWidth - 1.5) / double(outWidth - 1) : 0.0;
    double rowStep = 1.0 / double(ys);
    int firstCol = 0;
    int band = 0;
    if (mode == kDisplayLetterbox) {
        // Larger steps use up the source sooner: 480 lines at ys 0.5 fill 180 of 240 rows, between
        // bands of 30.
        rowStep *= 4.0 / 3.0;
        band = outHeight / 8;
    } else if (mode == kDisplayPanScan) {
        colStep *= 0.75;
        // For 720 columns this starts at 90, and the shortened step ends at 629.
        firstCol = codedWidth / 8;
    }

    // Source column of every output column; -1 past the frame's right edge.
    std::vector<int> columns(size_t(outWidth), -1);
    for (int j = 0; j < outWidth; ++j) {
        int c = int(j * colStep + firstCol + 0.5);
        if (c >= codedWidth)
            break;
        columns[size_t(j)] = c;
    }

    // Black for the bands and for pixels the loops below leave out.
    std::memset(out, 0, outRow * size_t(outHeight));
    // Rows count from the bottom in both bitmaps; the rows below the displayed picture
    // (coded padding) are skipped. The picture never runs into the top band.
    const int lastRow = outHeight - band;
    const int skip = codedHeight - verticalSize;
    for (int k = 0; band + k < lastRow; ++k) {
        int r = int(k * rowStep + 0.5) + skip;
        if (r >= codedHeight)
            break;
        const uint8_t *src = frame + size_t(r) * inRow;
        uint8_t *dst = out + size_t(band + k) * outRow;
        for (int j = 0; j < outWidth; ++j) {
            int c = columns[size_t(j)];
            if (c < 0)
                break;
            std::memcpy(dst + 3 * size_t(j), src + 3 * size_t(c), 3);
        }
    }
}

OutlineRect ButtonOutline(
    const ButtonRect &b, float xs, float ys, int mode, int codedWidth, int verticalSize)
{
    double hFactor = 1.0, vFactor = 1.0;
    int hOffset = 0, vOffset = 0;
    if (mode == kDisplayLetterbox) {
        vFactor = 0.75;
        vOffset = int(verticalSize * double(ys) * 0.125);
    } else if (mode == kDisplayPanScan) {
        hFactor = 4.0 / 3.0;
        hOffset = codedWidth / 8;
    }
    OutlineRect r;
    r.left = int((b.xStart - hOffset) * double(xs) * hFactor);
    r.right = int((b.xEnd - hOffset) * double(xs) * hFactor);
    r.top = int(b.yStart * double(ys) * vFactor + vOffset);
    r.bottom = int(b.yEnd * double(ys) * vFactor + vOffset);
    return r;
}

void DrawHollowRect(uint8_t *bitmap,
                    int width,
                    int height,
                    const OutlineRect &rect,
                    uint8_t red,
                    uint8_t green,
                    uint8_t blue)
{
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    // Clips pixel by pixel, so a rectangle partly outside keeps its visible edges, and flips y
    // because row 0 is the bottom line.
    auto plot = [&](int x, int y) {
        if (x < 0 || x >= width || y < 0 || y >= height)
            return;
        uint8_t *p = bitmap + (size_t(height - 1 - y) * size_t(width) + size_t(x)) * 3;
        p[0] = blue;
        p[1] = green;
        p[2] = red;
    };
    for (int x = rect.left; x < rect.right; ++x) {
        plot(x, rect.top);
        plot(x, rect.bottom - 1);
    }
    for (int y = rect.top; y < rect.bottom; ++y) {
        plot(rect.left, y);
        plot(rect.right - 1, y);
    }
}

} // namespace qm
