// The picture values of a source: its video format (found by the scanner, or for a .sup
// source from the lowest display row) and the frame size. Each store has its own format
// and hands it to its units.
#pragma once

namespace qm {

enum VideoFormat : int { kFormatUnknown = 0, kFormatPal = 1, kFormatNtsc = 2 };

constexpr int kFrameWidth = 720;

constexpr bool IsPal(VideoFormat format)
{
    return format == kFormatPal;
}

// 576 lines for PAL, 480 otherwise.
constexpr int PictureHeight(VideoFormat format)
{
    return IsPal(format) ? 576 : 480;
}

// Ticks of the 90 kHz clock per frame: 3600 for PAL, 3003 otherwise.
constexpr int FrameTicks(VideoFormat format)
{
    return IsPal(format) ? 3600 : 3003;
}

} // namespace qm
