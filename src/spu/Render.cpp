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

// A pixel type's colour at its opacity, ready to blend: C * a / 255 + C0 * (255 - a) / 255
// per channel, each quotient truncated, with the first term worked out once per paint.
struct Ink
{
    uint8_t premultiplied[3] = {0, 0, 0}; // blue, green, red
    unsigned remaining = 255;             // 255 - a

    Ink() = default;
    Ink(const Rgb &colour, unsigned a)
        : remaining(255 - a)
    {
        for (int k = 0; k < 3; ++k)
            premultiplied[k] = uint8_t(colour[size_t(2 - k)] * a / 255);
    }

    void Paint(uint8_t *d) const
    {
        d[0] = uint8_t(premultiplied[0] + d[0] * remaining / 255);
        d[1] = uint8_t(premultiplied[1] + d[1] * remaining / 255);
        d[2] = uint8_t(premultiplied[2] + d[2] * remaining / 255);
    }

    // count pixels from d on; nothing to do for a transparent ink, a plain fill for an
    // opaque one.
    void PaintRun(uint8_t *d, int count) const
    {
        if (remaining == 255)
            return;
        if (remaining == 0) {
            for (int i = 0; i < count; ++i, d += 3) {
                d[0] = premultiplied[0];
                d[1] = premultiplied[1];
                d[2] = premultiplied[2];
            }
            return;
        }
        for (int i = 0; i < count; ++i, d += 3)
            Paint(d);
    }
};

// Paints count pixel types from src into consecutive pixels from d, run by run.
void PaintRuns(const Ink *inks, const uint8_t *src, uint8_t *d, int count)
{
    int j = 0;
    while (j < count) {
        const uint8_t t = src[j];
        int e = j + 1;
        // Long runs (the background above all) are compared eight pixels at a time.
        const uint64_t all = 0x0101010101010101ull * t;
        uint64_t word;
        while (e + 8 <= count && (std::memcpy(&word, src + e, 8), word == all))
            e += 8;
        while (e < count && src[e] == t)
            ++e;
        inks[t & 3].PaintRun(d + size_t(j) * 3, e - j);
        j = e;
    }
}

// The colour each pixel type becomes over a plain colour (blue, green, red), with the
// blend of Ink::Paint worked out once: as one pixel's four bytes (the fourth is the next
// pixel's first, written again by it) and as eight pixels' bytes, so that eight pixels of
// one type are written with one copy.
struct SolidInks
{
    uint8_t pixel[4][4];
    uint8_t block[4][24];

    SolidInks(const Ink *inks, const Rgb &under)
    {
        for (int t = 0; t < 4; ++t) {
            uint8_t d[3] = {under[2], under[1], under[0]};
            inks[t].Paint(d);
            std::memcpy(pixel[t], d, 3);
            pixel[t][3] = 0;
            for (int i = 0; i < 8; ++i)
                std::memcpy(block[t] + 3 * i, d, 3);
        }
    }

    // count pixel types from src as their colours into consecutive pixels from d; writes
    // nothing after the last pixel.
    void Fill(const uint8_t *src, uint8_t *d, int count) const
    {
        int j = 0;
        for (; j + 8 < count; j += 8) {
            uint64_t word;
            std::memcpy(&word, src + j, 8);
            const uint8_t t = src[j] & 3;
            if (word == 0x0101010101010101ull * src[j]) {
                std::memcpy(d + size_t(j) * 3, block[t], 24);
                continue;
            }
            for (int k = j; k < j + 8; ++k) // the ninth pixel is still to be written
                std::memcpy(d + size_t(k) * 3, pixel[src[k] & 3], 4);
        }
        for (; j < count; ++j)
            std::memcpy(d + size_t(j) * 3, pixel[src[j] & 3], 3);
    }
};

// The inks of the four types: as the tables give them, for a menu with every pixel in
// the highlight colours, and inside the selected button.
struct Inks
{
    Ink normal[4];
    Ink everyPixel[4];
    Ink inButton[4];

    Inks(const PaintTables &tables, bool opaque)
    {
        for (int t = 0; t < 4; ++t) {
            const unsigned a = opaque ? 255 : tables.alpha[size_t(t)];
            normal[t] = Ink(tables.colours[size_t(t)], a);
            everyPixel[t] = Ink(tables.highlightColours[size_t(t)], a);
            inButton[t] = Ink(tables.highlightColours[size_t(t)], tables.highlightAlpha[size_t(t)]);
        }
    }
};

// floor() of a value known not to be negative.
int FloorPositive(double v)
{
    return int(v);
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
    test.frameHeight = PictureHeight(spu);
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
    const double ys = double(PictureHeight(spu)) / frameHeight;
    const int sx = spu.area[0];
    const int sy = spu.area[1];
    const int ox = FloorPositive(sx / xs);
    const int oy = FloorPositive(sy / ys);
    const int rows = PixelMap::RowsFor(spu.width, spu.height);
    const HighlightTest highlight = MakeHighlightTest(spu, opaque, videoMode, state);
    const Inks inks(tables, opaque);
    const Ink *plain = highlight.everyPixel ? inks.everyPixel : inks.normal;
    // Columns that land inside the frame: the unit's width at the frame's scale (more than
    // its width when the frame is larger than the picture), and whether they map one to one.
    const int scaledWidth = int(std::ceil(spu.width / xs - 1e-9));
    const int columns = std::min(frameWidth - ox, scaledWidth);
    const bool fullScale = xs == 1.0;
    const uint8_t *px = map.data();

    for (int i = 0;; ++i) {
        const int r = FloorPositive(i * ys + 0.5);
        const int outRow = oy + i;
        if (r >= spu.height || r >= rows || outRow >= frameHeight)
            break;
        uint8_t *dst
            = frame + (size_t(frameHeight - 1 - outRow) * size_t(frameWidth) + size_t(ox)) * 3;
        const uint8_t *srcRow = px + size_t(r) * size_t(spu.width);
        if (fullScale && highlight.button < 0) {
            PaintRuns(plain, srcRow, dst, columns);
            continue;
        }
        const int y = FloorPositive(sy + i * ys);
        for (int j = 0; j < columns; ++j, dst += 3) {
            const int q = fullScale ? j : FloorPositive(j * xs);
            if (q >= spu.width)
                break;
            const uint8_t t = srcRow[q] & 3;
            const Ink *ink = &plain[t];
            if (highlight.button >= 0 && highlight.Inside(FloorPositive(sx + j * xs), y))
                ink = &inks.inButton[t];
            ink->Paint(dst); // an invisible ink leaves the pixel as it is, without a branch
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
        firstRow = FloorPositive(std::max(h0 - std::min(spu.contentBottom + 4, h0), 0) / yStep);
        lastLine = std::max(spu.contentTop - spu.hiddenTopLines - 3, 0);
        firstColumn = FloorPositive(std::max<int>(spu.contentLeft, 0) / xStep);
        lastBitmapColumn = std::min<int>(spu.contentRight, spu.width - 1);
    }
    firstRow = std::max(firstRow, 0);
    firstColumn = std::max(firstColumn, 0);
    // Never more columns than one row of the target holds.
    const int maxCount = int(std::min<size_t>(targetSize / 3, 1u << 20));
    int count = 0;
    while (count < maxCount
           && FloorPositive((firstColumn + count) * xStep + 0.5) <= lastBitmapColumn)
        ++count;
    const int padded = (count + 3) & ~3;
    const size_t rowBytes = size_t(padded) * 3;
    if (padded == 0)
        return used;

    const Rgb back = RgbFromColourRef(state.autoColours.displayBackground);
    const HighlightTest highlight = MakeHighlightTest(spu, false, videoMode, state);
    const Inks inks(tables, false);
    const Ink *plain = highlight.everyPixel ? inks.everyPixel : inks.normal;
    // At full size without a button to test, every pixel is one of four colours over the
    // background: each is written once, in its final colour.
    const bool solid = xStep == 1.0 && highlight.button < 0;
    const SolidInks solidInks(plain, back);
    const int solidCount = std::max(std::min(count, spu.width - firstColumn), 0);
    const int sx = spu.area[0];
    const int sy = spu.area[1];
    const uint8_t *px = map.data();

    for (int n = firstRow;; ++n) {
        const int line = height - FloorPositive(n * yStep + 0.5) - 1;
        if (line < lastLine || line < 0)
            break;
        if (size_t(rows + 1) * rowBytes > targetSize)
            break;
        uint8_t *d = target + size_t(rows) * rowBytes;
        const uint8_t *srcRow = px + size_t(line) * size_t(spu.width);
        ++rows;
        if (solid && line < mapRows) {
            solidInks.Fill(srcRow + firstColumn, d, solidCount);
            for (int c = solidCount; c < padded; ++c) {
                d[3 * c] = back[2];
                d[3 * c + 1] = back[1];
                d[3 * c + 2] = back[0];
            }
            continue;
        }
        for (int c = 0; c < padded; ++c) {
            d[3 * c] = back[2];
            d[3 * c + 1] = back[1];
            d[3 * c + 2] = back[0];
        }
        if (line >= mapRows)
            continue;
        const int y = int(std::floor(sy + height - 1 - n * yStep));
        for (int c = 0; c < count; ++c, d += 3) {
            const int m = firstColumn + c;
            const int q = FloorPositive(m * xStep + 0.5);
            if (q >= spu.width)
                continue;
            const uint8_t t = srcRow[q] & 3;
            const Ink *ink = &plain[t];
            if (highlight.button >= 0 && highlight.Inside(FloorPositive(sx + m * xStep), y))
                ink = &inks.inButton[t];
            ink->Paint(d);
        }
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
