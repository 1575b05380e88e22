// The decoded bitmap of one subpicture unit: one pixel type (0-3) per byte, line after
// line, with the unit's width as the line length. Every thread that decodes (the
// interface, a job, the preview's decode thread) works in a map of its own, so one
// cannot overwrite the pixels another is reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm {

class PixelMap
{
public:
    // Room for a 720 x 576 frame and more.
    static constexpr int kCapacity = 480000;

    PixelMap()
        : pixels_(kCapacity, 0)
    {}

    uint8_t *data() { return pixels_.data(); }
    const uint8_t *data() const { return pixels_.data(); }
    static constexpr size_t size() { return kCapacity; }

    // How many lines of a bitmap of that size the map holds: all of them unless the
    // unit's area claims more pixels than a frame has.
    static int RowsFor(int width, int height)
    {
        if (width <= 0 || height <= 0)
            return 0;
        return height < kCapacity / width ? height : kCapacity / width;
    }

private:
    std::vector<uint8_t> pixels_;
};

// The calling thread's map, created at its first use. A convenience for code that
// works on one unit at a time on its own thread; it stays valid for the thread's life.
PixelMap &ThreadPixelMap();

} // namespace qm
