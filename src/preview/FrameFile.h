// The video frame as a file: 24-bit BMP (bottom-up BGR) or binary PPM (top-down RGB).
#pragma once

#include <cstdint>
#include <string>

namespace qm {

// Writes the displayed part of a bottom-up BGR frame of codedWidth x codedHeight (its
// verticalSize lines), sampling every sx columns and every sy rows with rounding; the
// width is rounded to a multiple of 4. At 1.0 / 1.0 the file holds the picture at its
// coded width and displayed height. False when the file cannot be written.
bool WriteFrameFile(const std::string &path,
                    const uint8_t *frame,
                    int codedWidth,
                    int codedHeight,
                    int verticalSize,
                    float sx,
                    float sy,
                    bool ppm);

} // namespace qm
