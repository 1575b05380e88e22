// The presentation geometry of the preview engine: scaling the current RGB frame in the
// three display modes, and the menu button outlines drawn over it. Bitmaps are bottom-up
// 24-bit BGR.
#pragma once

#include "preview/PictureRecord.h"

#include <cstdint>

namespace qm {

enum DisplayMode : int { kDisplayNormal = 0, kDisplayLetterbox = 1, kDisplayPanScan = 2 };

struct BitmapSize
{
    int width = 0;
    int height = 0;
};

// The presented size at scales xs, ys: the coded frame at 1.0 / 1.0, else a width rounded
// to a multiple of 4 and the displayed height scaled.
BitmapSize PresentedSize(int codedWidth, int codedHeight, int verticalSize, float xs, float ys);

// Samples the frame into out (PresentedSize's width x height, 3 bytes per pixel) for
// scales other than 1.0 / 1.0. Letterbox squeezes the picture to 3/4 of the height between
// black bands of an eighth each; pan and scan shows the middle 3/4 of the width.
void ScaleFrame(const uint8_t *frame,
                int codedWidth,
                int codedHeight,
                int verticalSize,
                float ys,
                int mode,
                uint8_t *out,
                int outWidth,
                int outHeight);

// A rectangle in window coordinates (top-down); right and bottom are exclusive, as for a
// hollow rectangle drawn with a one-pixel pen.
struct OutlineRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool operator==(const OutlineRect &) const = default;
};

// Where a button of the picture lands on the presented bitmap.
OutlineRect ButtonOutline(
    const ButtonRect &button, float xs, float ys, int mode, int codedWidth, int verticalSize);

// A one-pixel hollow rectangle in a bottom-up bitmap, clipped to it.
void DrawHollowRect(uint8_t *bitmap,
                    int width,
                    int height,
                    const OutlineRect &rect,
                    uint8_t red,
                    uint8_t green,
                    uint8_t blue);

} // namespace qm
