// The run-length code of a unit's two interlaced fields: decoding into a PixelMap
// with the analysis of the bitmap (pixel counts, bounding box, line offsets, roles of
// the pixel types, baseline, slack), and encoding a PixelMap back into the unit,
// cropped to its useful pixels.
//
// Every operation takes the PixelMap it works in; the map holds the bitmap of the
// unit decoded last into it, with the unit's width as the line length.
#pragma once

#include <cstdint>
#include <span>

namespace qm {

class PixelMap;
struct SpuRecord;

// Bytes of the zeroed buffer that encoding writes into before copying into the unit.
constexpr int kEncodeWorkArea = 16384;

struct EncodeSettings
{
    // Background kept around the useful pixels when cropping, in pixels (left and
    // right) and lines (above; one more below). Preferences "CropBackgroundBorderX"
    // and "CropBackgroundBorderY".
    int cropBorderX = 1;
    int cropBorderY = 1;
    // Puts the unit back at its stored verticalMove / horizontalMove after a
    // re-encoding (a refused one leaves the unit as it was). The edit operations
    // provide it; without it the unit stays at its home position.
    void (*reapplyMoves)(SpuRecord &spu, PixelMap &map) = nullptr;
};

// Decodes one field (0 top: lines 0, 2, ...; 1 bottom: lines 1, 3, ...) into the map,
// with the analysis side effects while the record is not yet analysed. Returns the
// offset of the first byte after the field's data.
//
// Whatever the bytes say, nothing is read at or past the unit's size and nothing is
// written outside the map: a run longer than the rest of its line ends the line,
// data that runs out before the field is complete leaves the rest of the field
// background, and lines the map cannot hold are not decoded.
int DecodeField(SpuRecord &spu, PixelMap &map, int field);

// Decodes both fields; the first call of a unit's life (or after analysed was cleared)
// also finds the roles of the pixel types, the baseline and the slack. 0, or -1 for a
// unit that is not loaded.
int Analyse(SpuRecord &spu, PixelMap &map);

// Encodes the rectangle x0..x1, y0..y1 (inclusive, bitmap coordinates) of the map
// into target: the top field at offset 4 (topFieldOffset becomes 4, bottomFieldOffset
// the end of the top field), the bottom field at bottomFieldOffset (slack becomes
// tableOffset minus its end). Returns the offset after the field's data, or -1 when
// the target is too small (nothing is written past its end).
int EncodeField(SpuRecord &spu,
                const PixelMap &map,
                int field,
                int x0,
                int x1,
                int y0,
                int y1,
                std::span<uint8_t> target);

// Crops the bitmap in the map to its useful pixels plus the crop borders and encodes
// it into the unit in place of the old pixel data; the unit's area, field offsets and
// analysis follow the new data and it is marked modified. -1 when the new data does not
// fit before the table, or the unit has no SET_DSPXA or SET_DAREA in its first
// sequence to record them: the unit is then as it was, its bytes unchanged.
int EncodeUnit(SpuRecord &spu, PixelMap &map, bool restoreHome, const EncodeSettings &settings = {});

// Puts the unit back at its unmoved position (homeArea, the field offsets of lines 0
// and 1) and decodes it again. The unit's bytes are not changed. 0 or -1.
int RestoreHomeArea(SpuRecord &spu, PixelMap &map);

// The pixel type at (x, y) of the unit's bitmap in the map; the background type (or
// 0) outside the bitmap or the map.
uint8_t PixelAt(const SpuRecord &spu, const PixelMap &map, int x, int y);

} // namespace qm
