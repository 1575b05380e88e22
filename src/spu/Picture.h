// The picture values shared by the whole program: the video format found by the
// scanner (or, for a .sup source, from the lowest display row) and the frame size.
#pragma once

#include <atomic>

namespace qm {

enum VideoFormat : int { kFormatUnknown = 0, kFormatPal = 1, kFormatNtsc = 2 };

constexpr int kFrameWidth = 720;

// Written by the scan thread, read everywhere.
inline std::atomic<int> gVideoFormat{kFormatUnknown};

inline bool IsPal()
{
    return gVideoFormat.load(std::memory_order_relaxed) == kFormatPal;
}

// 576 lines for PAL, 480 otherwise.
inline int PictureHeight()
{
    return IsPal() ? 576 : 480;
}

} // namespace qm
