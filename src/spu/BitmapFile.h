// A unit as a picture file and back: frame-sized 24-bit and 4-bit Windows bitmaps with
// the unit where a player shows it, PPM images of the unit's own area, and the reading
// and checking of a frame-sized bitmap into pixel types.
//
// Every conversion uses the unit's four reference colours: its type colours (CLUT,
// given or automatic, as ColourTable gives them), for a menu its highlight colours.
#pragma once

#include "spu/Render.h"

#include <string>

namespace qm {

class PixelMap;
struct SpuRecord;

// The reference colours of pixel types 0-3.
TypeColours ReferenceColours(const SpuRecord &spu,
                             const Clut *clut,
                             const TypeColours *given,
                             const DisplayState &state);

// Writes a 720 x picture-height bitmap of bits 24 or 4 with the unit painted opaque at
// its display position over its background type's colour. The unit must be loaded and
// decoded into the map with its current sequence selected. 0, or -1 when the unit is
// not loaded or the file cannot be written.
int SaveBmp(const SpuRecord &spu,
            const PixelMap &map,
            const std::string &path,
            int bits,
            const Clut *clut,
            const TypeColours *given,
            const DisplayState &state);

// Writes the unit's area as a binary PPM, each pixel in its type's colour, sampled at
// xStep, yStep bitmap pixels per image pixel (1.0, 1.0 for full size). 0 or -1.
int SavePpm(const SpuRecord &spu,
            const PixelMap &map,
            const std::string &path,
            const Clut *clut,
            double xStep,
            double yStep,
            const TypeColours *given,
            const DisplayState &state);

// The reference colour nearest to a pixel (sum of the absolute channel differences);
// the lower type wins a tie.
int NearestType(uint8_t blue, uint8_t green, uint8_t red, const TypeColours &reference);

// False when two of the four reference colours are equal, so that a picture in them
// could not be mapped back to pixel types.
bool AllColoursDistinct(const SpuRecord &spu,
                        const Clut *clut,
                        const TypeColours *given,
                        const DisplayState &state);

// What LoadBmpPixels found: the box of the pixels of another type than the first
// (top-left) pixel, in frame coordinates; left W, right 0, top H, bottom 0 when none.
struct BmpImport
{
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    uint8_t backgroundType = 0; // the type of the first pixel
};

// Reads a frame-sized (720 x frameHeight) uncompressed 24-bit or 4-bit bitmap and
// writes the nearest pixel type of every pixel into the map, top line first, 720 pixels
// per line. A file that cannot be opened or has short headers gives -1 silently; a
// wrong header or short pixel data is reported with AlertMessage and gives -1. Palette
// indices without an entry in the file's palette stand for black.
int LoadBmpPixels(const std::string &path,
                  int frameHeight,
                  const TypeColours &reference,
                  PixelMap &map,
                  BmpImport &result);

struct EditSettings;

// Replaces the unit's bitmap by the picture of a frame-sized bitmap file: the room of
// the unit's packs is gathered first (the table moves to its end, the pixel data to the
// front), the picture is mapped to the nearest pixel types, cropped and encoded, and
// the unit takes the picture's position with no move. When the encoded picture does not
// fit, that is reported and the old bitmap, position and moves are restored (the
// gathered room stays). 0 or -1.
int LoadBmp(SpuRecord &spu,
            PixelMap &map,
            const std::string &path,
            const Clut *clut,
            const TypeColours *given,
            const DisplayState &state,
            const EditSettings &settings);

} // namespace qm
