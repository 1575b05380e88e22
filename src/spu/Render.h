// Turning a decoded bitmap's pixel types into colours and opacities and painting a
// unit: over a video frame (the display, the bitmap export) or alone on the display
// background (the picture without video, the zoom window).
//
// Both painting operations expect the unit decoded into the map (Analyse) and its
// current sequence chosen (SelectSequence). Buffers are blue-green-red, three bytes
// per pixel, bottom row first. Painting never writes outside the buffer it is given.
#pragma once

#include "dvdnav/Clut.h"
#include "spu/DisplayState.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qm {

class PixelMap;
struct SpuRecord;

using Rgb = std::array<uint8_t, 3>;     // red, green, blue
using TypeColours = std::array<Rgb, 4>; // one colour per pixel type b, p, e1, e2

// The colour and opacity tables of one painting context (the interface's display, the
// preview's frame hook, an export). They are refilled at every paint; entries a paint
// does not set keep the value of the context's previous paint.
struct PaintTables
{
    TypeColours colours{};
    TypeColours highlightColours{}; // menu button highlights
    std::array<uint8_t, 4> alpha{}; // 0-255 per pixel type
    std::array<uint8_t, 4> highlightAlpha{};
    uint32_t highlightGeneration = 0; // HighlightGeneration() when the tables were last used
};

// A preference colour (red in the low byte) as red, green, blue.
Rgb RgbFromColourRef(uint32_t colour);

// The CLUT indices b, p, e1, e2 in effect for the current sequence; 0, 1, 2, 3 for a
// unit that has no SET_COLOR.
std::array<uint16_t, 4> EffectiveColours(const SpuRecord &spu);
// The contrasts in effect; for a unit that has no SET_CONTR the background type is
// transparent and every other type opaque, so that the bitmap can be seen.
std::array<uint16_t, 4> EffectiveContrasts(const SpuRecord &spu);

// Fills the type colour table and, for menus, the highlight colour table: from the
// RGB CLUT when there is one, else from the given colours, else the automatic colours
// of the pixel roles.
void ColourTable(const SpuRecord &spu,
                 const Clut *clut,
                 const TypeColours *given,
                 const DisplayState &state,
                 PaintTables &tables);
// Fills the alpha table (and, for menus, the highlight alpha table), with the display
// modes applied.
void AlphaTable(const SpuRecord &spu, const DisplayState &state, PaintTables &tables);

// Paints the unit into a frame of frameWidth x frameHeight pixels (rows of
// frameWidth * 3 bytes), scaled from the 720 x picture-height frame. With opaque every
// pixel is painted at full opacity. Returns the highlight colour table for menus, else
// the type colour table.
const TypeColours &OverlayOnFrame(const SpuRecord &spu,
                                  const PixelMap &map,
                                  uint8_t *frame,
                                  int frameWidth,
                                  int frameHeight,
                                  const Clut *clut,
                                  const TypeColours *given,
                                  bool opaque,
                                  int videoMode,
                                  const DisplayState &state,
                                  PaintTables &tables);

// Paints the unit on the display background colour into target (targetSize bytes) at
// xStep, yStep bitmap pixels per output pixel; with crop only the useful part and
// three lines around it. Each row is padded to a multiple of 4 pixels. columns gets the
// padded row length, rows the number of rows written. Returns as OverlayOnFrame.
const TypeColours &RenderAlone(const SpuRecord &spu,
                               const PixelMap &map,
                               uint8_t *target,
                               size_t targetSize,
                               int &columns,
                               int &rows,
                               double xStep,
                               double yStep,
                               const Clut *clut,
                               const TypeColours *given,
                               bool crop,
                               int videoMode,
                               const DisplayState &state,
                               PaintTables &tables);

// How visible an analysed unit is in its first sequence: the mean contrast (0-15,
// rounded) of the pixel types other than the background type that occur in its
// bitmap; 0 when there is none.
int VisibilityLevel(const SpuRecord &spu);

} // namespace qm
