// One recognised character with its box in the bitmap, in text order (spaces and line
// ends included).
#pragma once

#include <cstdint>

namespace qm {

struct OcrCharBox
{
    int32_t x0 = 0;        // left column (bitmap column)
    int32_t x1 = 0;        // right column
    int32_t y0 = 0;        // top row, bitmap rows
    int32_t y1 = 0;        // bottom row
    int32_t character = 0; // low byte: the character; '_' when the engine gave code 0
    int32_t line = 0;      // 0-based line; a line-end record carries the line it ends
    int32_t lineTop = 0;   // top row of the character's text line (italics pass)
    float shear = 0.0f;    // the line's best shear; 0 when upright
};
static_assert(sizeof(OcrCharBox) == 32);

} // namespace qm
