// Colour and alpha tables, button highlights, blending, and the two painters.
#include "spu/Render.h"

#include "spu/ControlSequence.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/SpuRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm {

namespace {

bool IsMenu(const SpuRecord &spu)
{
    return spu.buttonCount > 0;
}

// The colour set (0-2) of the selected button, or -1.
int SelectedColourSet(const SpuRecord &spu, const DisplayState &state)
{
    if (state.selectedButton < 0 || state.selectedButton >= kMaxButtons)
        return -1;
    return int(spu.buttonColourSet[state.selectedButton]) - 1;
}

// Tables left from before the last ClearHighlightState are forgotten.
void SyncHighlight(PaintTables &tables)
{
    const uint32_t generation = HighlightGeneration();
    if (tables.highlightGeneration != generation) {
        tables.highlightColours = {};
        tables.highlightAlpha = {};
        tables.highlightGeneration = generation;
    }
}

uint8_t Blend(uint8_t colour, uint8_t under, unsigned a)
{
    return uint8_t(colour * a / 255 + under * (255 - a) / 255);
}

// Decides colour and opacity of one pixel of a menu unit, where the button highlight
// may apply.
struct HighlightTest
{
    const SpuRecord &spu;
    int button = -1;         // the selected button, -1 when none can be hit
    bool everyPixel = false; // display mode or opaque paint: every pixel uses the highlight colours
    int videoMode = 0;
    int frameHeight = 576;

    bool Inside(int x, int y) const
    {
        if (button < 0)
            return false;
        if (videoMode == kVideoLetterbox)
            y = (y - frameHeight / 8) * 4 / 3;
        else if (videoMode == kVideoPanScan)
            x = kFrameWidth / 8 + x * 3 / 4;
        const int b = button;
        return spu.buttonX[b] <= x && x <= spu.buttonX[b] + spu.buttonWidth[b]
               && spu.buttonY[b] <= y && y <= spu.buttonY[b] + spu.buttonHeight[b];
    }
};

HighlightTest MakeHighlightTest(const SpuRecord &spu,
                                bool opaque,
                                int videoMode,
                                const DisplayState &state)
{
    HighlightTest test{spu};
    test.videoMode = videoMode;
    test.frameHeight = PictureHeight();
    if (!IsMenu(spu))
        return test;
    if (state.displayMode != 0 || opaque)
        test.everyPixel = true;
    else if (state.selectedButton >= 0 && state.selectedButton < kMaxButtons)
        test.button = state.selectedButton;
    return test;
}

} // namespace

Rgb RgbFromColourRef(uint32_t colour)
{
    return {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16)};
}

std::array<uint16_t, 4> EffectiveColours(const SpuRecord &spu)
{
    if (spu.colours)
        return {spu.colours[0], spu.colours[1], spu.colours[2], spu.colours[3]};
    return {0, 1, 2, 3};
}

std::array<uint16_t, 4> EffectiveContrasts(const SpuRecord &spu)
{
    if (spu.contrasts)
        return {spu.contrasts[0], spu.contrasts[1], spu.contrasts[2], spu.contrasts[3]};
    const int bg = spu.backgroundType < 4 ? spu.backgroundType : 0;
    std::array<uint16_t, 4> c{15, 15, 15, 15};
    c[size_t(bg)] = 0;
    return c;
}

void ColourTable(const SpuRecord &spu,
                 const Clut *clut,
                 const TypeColours *given,
                 const DisplayState &state,
                 PaintTables &tables)
{
    SyncHighlight(tables);
    const auto indices = EffectiveColours(spu);
    const AutoColours &autoColours = state.autoColours;
    for (int k = 0; k < 4; ++k) {
        Rgb &entry = tables.colours[size_t(k)];
        if (clut) {
            entry = clut->rgb[indices[size_t(k)] & 0x0F];
        } else if (given) {
            entry = (*given)[size_t(k)];
        } else if (k == spu.textType) {
            entry = RgbFromColourRef(autoColours.text);
        } else if (k == spu.backgroundType) {
            entry = RgbFromColourRef(autoColours.background);
        } else if (k == spu.antiAlias1Type) {
            entry = RgbFromColourRef(autoColours.antiAlias1);
        } else if (k == spu.antiAlias2Type) {
            entry = RgbFromColourRef(autoColours.antiAlias2);
        }
    }
    if (!IsMenu(spu))
        return;
    const int c = SelectedColourSet(spu, state);
    if (!clut) {
        tables.highlightColours = tables.colours;
    } else if (c >= 0 && c < 3) {
        for (int k = 0; k < 4; ++k) {
            if (state.highlightKind == kHighlightSelection)
                tables.highlightColours[size_t(k)] = clut->rgb[spu.selectionColours[c][k] & 0x0F];
            else if (state.highlightKind == kHighlightAction)
                tables.highlightColours[size_t(k)] = clut->rgb[spu.actionColours[c][k] & 0x0F];
        }
    }
}

void AlphaTable(const SpuRecord &spu, const DisplayState &state, PaintTables &tables)
{
    SyncHighlight(tables);
    const auto contrasts = EffectiveContrasts(spu);
    for (int k = 0; k < 4; ++k)
        tables.alpha[size_t(k)] = uint8_t((contrasts[size_t(k)] & 0x0F) * 17);
    if (IsMenu(spu)) {
        const int c = SelectedColourSet(spu, state);
        if (c >= 0 && c < 3) {
            for (int k = 0; k < 4; ++k) {
                if (state.highlightKind == kHighlightSelection)
                    tables.highlightAlpha[size_t(k)]
                        = uint8_t((spu.selectionContrasts[c][k] & 0x0F) * 17);
                else if (state.highlightKind == kHighlightAction)
                    tables.highlightAlpha[size_t(k)]
                        = uint8_t((spu.actionContrasts[c][k] & 0x0F) * 17);
            }
        }
    }
    const int mode = state.displayMode;
    if (mode & 0x0F) {
        // The single-type view wins over "Ignore transparency".
        for (int k = 0; k < 4; ++k)
            tables.alpha[size_t(k)] = (mode & (1 << k)) ? 255 : 0;
    } else if (mode == kIgnoreTransparency) {
        for (int k = 0; k < 4; ++k)
            if (k != spu.backgroundType)
                tables.alpha[size_t(k)] = 255;
    }
}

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
                                  PaintTables &tables)
{
    AlphaTable(spu, state, tables);
    ColourTable(spu, clut, given, state, tables);
    const TypeColours &used = IsMenu(spu) ? tables.highlightColours : tables.colours;
    if (!frame || frameWidth <= 0 || frameHeight <= 0)
        return used;

    const double xs = double(kFrameWidth) / frameWidth;
    const double ys = double(PictureHeight()) / frameHeight;
    const int sx = spu.area[0];
    const int sy = spu.area[1];
    const int ox = int(std::floor(sx / xs));
    const int oy = int(std::floor(sy / ys));
    const int rows = PixelMap::RowsFor(spu.width, spu.height);
    const HighlightTest highlight = MakeHighlightTest(spu, opaque, videoMode, state);
    const uint8_t *px = map.data();

    for (int i = 0;; ++i) {
        const int r = int(std::floor(i * ys + 0.5));
        const int outRow = oy + i;
        if (r >= spu.height || r >= rows || outRow >= frameHeight)
            break;
        uint8_t *dstRow = frame + size_t(frameHeight - 1 - outRow) * size_t(frameWidth) * 3;
        const uint8_t *srcRow = px + size_t(r) * size_t(spu.width);
        const int y = int(std::floor(sy + i * ys));
        for (int j = 0;; ++j) {
            const int q = int(std::floor(j * xs));
            const int outCol = ox + j;
            if (q >= spu.width || outCol >= frameWidth)
                break;
            const uint8_t t = srcRow[q] & 3;
            unsigned a = opaque ? 255 : tables.alpha[t];
            const Rgb *colour = &tables.colours[t];
            if (highlight.everyPixel) {
                colour = &tables.highlightColours[t];
            } else if (highlight.button >= 0 && highlight.Inside(int(std::floor(sx + j * xs)), y)) {
                colour = &tables.highlightColours[t];
                a = tables.highlightAlpha[t];
            }
            if (a == 0)
                continue;
            uint8_t *d = dstRow + size_t(outCol) * 3;
            d[0] = Blend((*colour)[2], d[0], a);
            d[1] = Blend((*colour)[1], d[1], a);
            d[2] = Blend((*colour)[0], d[2], a);
        }
    }
    return used;
}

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
                               PaintTables &tables)
{
    AlphaTable(spu, state, tables);
    ColourTable(spu, clut, given, state, tables);
    const TypeColours &used = IsMenu(spu) ? tables.highlightColours : tables.colours;
    columns = rows = 0;
    if (!target || xStep <= 0 || yStep <= 0 || spu.width <= 0 || spu.height <= 0)
        return used;

    const int height = spu.height;
    const int mapRows = PixelMap::RowsFor(spu.width, spu.height);
    int firstRow = 0, lastLine = 0, firstColumn = 0, lastBitmapColumn = spu.width - 1;
    if (crop) {
        const int h0 = height + spu.hiddenTopLines;
        firstRow = int(std::floor((h0 - std::min(spu.contentBottom + 4, h0)) / yStep));
        lastLine = std::max(spu.contentTop - spu.hiddenTopLines - 3, 0);
        firstColumn = int(std::floor(spu.contentLeft / xStep));
        lastBitmapColumn = std::min<int>(spu.contentRight, spu.width - 1);
    }
    firstRow = std::max(firstRow, 0);
    firstColumn = std::max(firstColumn, 0);
    // Never more columns than one row of the target holds.
    const int maxCount = int(std::min<size_t>(targetSize / 3, 1u << 20));
    int count = 0;
    while (count < maxCount
           && int(std::floor((firstColumn + count) * xStep + 0.5)) <= lastBitmapColumn)
        ++count;
    const int padded = (count + 3) & ~3;
    const size_t rowBytes = size_t(padded) * 3;
    if (padded == 0)
        return used;

    const Rgb back = RgbFromColourRef(state.autoColours.displayBackground);
    const HighlightTest highlight = MakeHighlightTest(spu, false, videoMode, state);
    const int sx = spu.area[0];
    const int sy = spu.area[1];
    const uint8_t *px = map.data();

    for (int n = firstRow;; ++n) {
        const int line = height - int(std::floor(n * yStep + 0.5)) - 1;
        if (line < lastLine || line < 0)
            break;
        if (size_t(rows + 1) * rowBytes > targetSize)
            break;
        uint8_t *d = target + size_t(rows) * rowBytes;
        const int y = int(std::floor(sy + height - 1 - n * yStep));
        for (int c = 0; c < padded; ++c, d += 3) {
            d[0] = back[2];
            d[1] = back[1];
            d[2] = back[0];
            if (c >= count || line >= mapRows)
                continue;
            const int m = firstColumn + c;
            const int q = int(std::floor(m * xStep + 0.5));
            if (q >= spu.width)
                continue;
            const uint8_t t = px[size_t(line) * size_t(spu.width) + size_t(q)] & 3;
            unsigned a = tables.alpha[t];
            const Rgb *colour = &tables.colours[t];
            if (highlight.everyPixel) {
                colour = &tables.highlightColours[t];
            } else if (highlight.button >= 0
                       && highlight.Inside(int(std::floor(sx + m * xStep)), y)) {
                colour = &tables.highlightColours[t];
                a = tables.highlightAlpha[t];
            }
            if (a == 0)
                continue;
            d[0] = Blend((*colour)[2], d[0], a);
            d[1] = Blend((*colour)[1], d[1], a);
            d[2] = Blend((*colour)[0], d[2], a);
        }
        ++rows;
    }
    columns = rows ? padded : 0;
    return used;
}

int VisibilityLevel(const SpuRecord &spu)
{
    // The first sequence's contrasts, whichever sequence is current; without a
    // SET_CONTR there the defaults of the painting.
    const int bg = spu.backgroundType < 4 ? spu.backgroundType : 0;
    std::array<uint16_t, 4> contrasts{15, 15, 15, 15};
    contrasts[size_t(bg)] = 0;
    if (!spu.sequences.empty()) {
        for (const auto &c : spu.sequences[0].commands)
            if (c.code == kSetContr) {
                std::copy(c.values, c.values + 4, contrasts.begin());
                break;
            }
    }
    int sum = 0, types = 0;
    for (int t = 0; t < 4; ++t) {
        if (t == spu.backgroundType || spu.pixelCount[t] == 0)
            continue;
        sum += contrasts[size_t(t)] & 0x0F;
        ++types;
    }
    return types ? int((sum + 0.5) / types) : 0;
}

} // namespace qm
