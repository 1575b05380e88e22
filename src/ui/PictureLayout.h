// Where the video picture goes in the picture frame: the display rectangle and the two
// scales, from the frame's size, the picture's size and its aspect ratio code.
#pragma once

namespace qm::ui {

struct PictureLayout
{
    int left = 0, top = 0, right = 0, bottom = 0; // display rectangle, right/bottom exclusive
    double hScale = 1.0;                          // screen pixels per video pixel, across
    double vScale = 1.0;                          // and down
};

// aspectCode: 1 square pixels, 2 4:3, 3 16:9, 4 2.21:1 (MPEG-2 codes). The picture is
// centred across and aligned to the top; its width and height are truncated.
inline PictureLayout ComputePictureLayout(
    int frameLeft, int frameTop, int frameWidth, int frameHeight, int w, int h, int aspectCode)
{
    PictureLayout out;
    if (w <= 0 || h <= 0)
        return out;
    double f = 1.0;
    if (aspectCode == 2)
        f = (4.0 / 3.0) * h / w;
    else if (aspectCode == 3)
        f = (16.0 / 9.0) * h / w;
    else if (aspectCode == 4)
        f = 2.21 * h / w;
    double byHeight = double(frameHeight) / h;
    double byWidth = double(frameWidth) / (w * f);
    double s = byHeight < byWidth ? byHeight : byWidth;
    out.vScale = s;
    out.hScale = s * f;
    int shown = int(w * out.hScale);
    int margin = (frameWidth - shown) / 2;
    out.left = frameLeft + margin;
    out.right = frameLeft + frameWidth - margin;
    out.top = frameTop;
    out.bottom = frameTop + int(h * s);
    return out;
}

} // namespace qm::ui
