// Windows bitmap and PPM export, the nearest-colour mapping, and the reading side of
// the bitmap import. Headers are written and read field by field, little-endian.
#include "spu/BitmapFile.h"

#include "base/Bytes.h"
#include "base/ReportHooks.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "spu/SpuRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace qm {

namespace {

// File header, then the 40-byte information header.
constexpr int kBfType = 0;
constexpr int kBfSize = 2;
constexpr int kBfOffBits = 10;
// Offsets count from the start of the file: the information header begins at 14, so its second
// field, the width, is at 18.
constexpr int kBiSize = 14;
constexpr int kBiWidth = 18;
constexpr int kBiHeight = 22;
constexpr int kBiPlanes = 26;
constexpr int kBiBitCount = 28;
constexpr int kBiCompression = 30;
constexpr int kBiSizeImage = 34;
constexpr int kBiClrUsed = 46;
constexpr int kBiClrImportant = 50;
constexpr int kHeadersSize = 54;
constexpr int kPaletteSize = 64; // 16 entries of blue, green, red, 0

struct FileCloser
{
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void PutLE16(uint8_t *p, size_t offset, uint16_t v)
{
    p[offset] = uint8_t(v);
    p[offset + 1] = uint8_t(v >> 8);
}

uint16_t GetLE16(const uint8_t *p, size_t offset)
{
    return uint16_t(p[offset] | (p[offset + 1] << 8));
}

// Writes the whole buffer and closes the file; false on any failure.
bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that the file is closed even after a short write. It
    // also flushes, so its failure counts as a failed write.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

} // namespace

// The four colours that stand for the pixel types in a bitmap. A unit with buttons uses its
// highlight colours, any other its normal ones; export and import must use the same set for the
// types to survive the round trip.
TypeColours ReferenceColours(const SpuRecord &spu,
                             const Clut *clut,
                             const TypeColours *given,
                             const DisplayState &state)
{
    PaintTables tables;
    ColourTable(spu, clut, given, state, tables);
    return spu.buttonCount > 0 ? tables.highlightColours : tables.colours;
}

// Compares by the sum of the absolute channel differences. The arguments come in bitmap byte
// order, blue first, while Rgb holds red first. Grey 100 is 300 away from black and 465 from
// white, so it maps to black. On a tie the lower type wins, because only a smaller distance
// replaces the best one.
int NearestType(uint8_t blue, uint8_t green, uint8_t red, const TypeColours &reference)
{
    int best = 0;
    int bestDistance = 100000000;
    for (int i = 0; i < 4; ++i) {
        const Rgb &c = reference[size_t(i)];
        int d = std::abs(red - c[0]) + std::abs(green - c[1]) + std::abs(blue - c[2]);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// Checks all six pairs of types. Where two share a colour, NearestType returns the lower one, so
// the higher type could not be recovered from a bitmap.
bool AllColoursDistinct(const SpuRecord &spu,
                        const Clut *clut,
                        const TypeColours *given,
                        const DisplayState &state)
{
    const TypeColours reference = ReferenceColours(spu, clut, given, state);
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (reference[size_t(i)] == reference[size_t(j)])
                return false;
    return true;
}

int SaveBmp(const SpuRecord &spu,
            const PixelMap &map,
            const std::string &path,
            int bits,
            const Clut *clut,
            const TypeColours *given,
            const DisplayState &state)
{
    if (!spu.loaded || (bits != 24 && bits != 4))
        return -1;
    const int w = kFrameWidth;
    const int h = PictureHeight(spu);
    const TypeColours reference = ReferenceColours(spu, clut, given, state);

    // The frame in the background type's colour, the unit painted into it opaque.
    std::vector<uint8_t> picture(size_t(w) * size_t(h) * 3);
    // A background type outside 0 to 3 falls back to type 0, which keeps the index inside the four
    // colours.
    const Rgb &back = reference[spu.backgroundType < 4 ? spu.backgroundType : 0];
    for (size_t i = 0; i < picture.size(); i += 3) {
        picture[i] = back[2];
        picture[i + 1] = back[1];
        picture[i + 2] = back[0];
    }
    PaintTables tables;
    OverlayOnFrame(spu, map, picture.data(), w, h, clut, given, true, kVideoNormal, state, tables);

    // Rows are stored without padding. The format wants each row to be a multiple of four bytes,
    // so this relies on a frame width divisible by 4 for 24-bit and by 8 for 4-bit files.
    const size_t imageSize = size_t(w) * size_t(h) * size_t(bits) / 8;
    const int offBits = bits == 24 ? kHeadersSize : kHeadersSize + kPaletteSize;
    // The zero fill supplies the header fields not set below and the unused palette entries.
    std::vector<uint8_t> file(size_t(offBits) + imageSize, 0);
    uint8_t *p = file.data();
    PutLE16(p, kBfType, 0x4D42);
    PutLE32(p, kBfSize, uint32_t(file.size()));
    PutLE32(p, kBfOffBits, uint32_t(offBits));
    PutLE32(p, kBiSize, 40);
    PutLE32(p, kBiWidth, uint32_t(w));
    // A positive height declares the bottom row first, which matches the order of the picture
    // buffer.
    PutLE32(p, kBiHeight, uint32_t(h));
    PutLE16(p, kBiPlanes, 1);
    PutLE16(p, kBiBitCount, uint16_t(bits));
    PutLE32(p, kBiCompression, 0);
    PutLE32(p, kBiSizeImage, uint32_t(imageSize));
    PutLE32(p, kBiClrUsed, bits == 24 ? 0 : 16);
    PutLE32(p, kBiClrImportant, bits == 24 ? 0 : 16);

    if (bits == 24) {
        std::copy(picture.begin(), picture.end(), file.begin() + kHeadersSize);
    } else {
        // Only entries 0 to 3 get colours, so a pixel's index is its type; entries 4 to 15 stay
        // black.
        for (int i = 0; i < 4; ++i) {
            uint8_t *entry = p + kHeadersSize + 4 * i;
            entry[0] = reference[size_t(i)][2];
            entry[1] = reference[size_t(i)][1];
            entry[2] = reference[size_t(i)][0];
        }
        // The picture is already bottom row first; two pixels per byte, left one high.
        uint8_t *out = p + offBits;
        // Six bytes are two pixels. The type is recovered from the painted colour: a left pixel of
        // type 2 and a right one of type 3 give 0x23.
        for (size_t i = 0; i + 5 < picture.size(); i += 6) {
            const uint8_t *a = &picture[i];
            int left = NearestType(a[0], a[1], a[2], reference);
            int right = NearestType(a[3], a[4], a[5], reference);
            *out++ = uint8_t((left << 4) | right);
        }
    }
    return WriteFile(path, file) ? 0 : -1;
}

// Writes the unit alone, without the frame around it, sampling the nearest pixel at each step.
// Steps above 1 shrink the picture, steps below 1 enlarge it. It uses the normal colours even for
// a unit with buttons, unlike SaveBmp.
int SavePpm(const SpuRecord &spu,
            const PixelMap &map,
            const std::string &path,
            const Clut *clut,
            double xStep,
            double yStep,
            const TypeColours *given,
            const DisplayState &state)
{
    if (!spu.loaded || xStep <= 0 || yStep <= 0)
        return -1;
    PaintTables tables;
    ColourTable(spu, clut, given, state, tables);
    const int width = spu.width > 0 ? int(std::floor(spu.width * (1.0 / xStep))) : 0;
    std::vector<uint8_t> pixels;
    int rows = 0;
    for (;; ++rows) {
        const int line = int(std::floor(rows * yStep + 0.5));
        if (line >= spu.height)
            break;
        for (int c = 0; c < width; ++c) {
            // Rounding can reach one past the last column: width 10 with a step of 0.5 gives 20
            // columns, and column 19 rounds to 10, which is held at 9.
            int column = std::min(int(std::floor(c * xStep + 0.5)), spu.width - 1);
            const Rgb &colour = tables.colours[PixelAt(spu, map, column, line) & 3];
            pixels.insert(pixels.end(), colour.begin(), colour.end());
        }
    }
    if (width == 0 || rows == 0) {
        // A header without pixels would pass for a picture.
        AlertF(0,
               "Subpic %u has no pixels to save: %s",
               spu.spuNumber,
               AreaFaultText(spu, CheckArea(spu, PictureHeight(spu)), PictureHeight(spu)).c_str());
        return -1;
    }
    std::string header = Format("P6\n%d %d\n255\n", width, rows);
    std::vector<uint8_t> file(header.begin(), header.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return WriteFile(path, file) ? 0 : -1;
}

// Maps each pixel of a bitmap to its nearest type and measures the box of everything that is not
// background. All checks and reads come before the first write to map or result, so both are
// unchanged when it returns -1. A file that cannot be opened or lacks full headers fails without
// an alert.
int LoadBmpPixels(const std::string &path,
                  int frameHeight,
                  const TypeColours &reference,
                  PixelMap &map,
                  BmpImport &result)
{
    File f(std::fopen(path.c_str(), "rb"));
    if (!f)
        return -1;
    uint8_t head[kHeadersSize];
    if (std::fread(head, 1, sizeof head, f.get()) != sizeof head)
        return -1;

    const int w = kFrameWidth;
    const int h = frameHeight;
    const uint32_t biSize = GetLE32(head, kBiSize);
    const int32_t biWidth = int32_t(GetLE32(head, kBiWidth));
    const int32_t biHeight = int32_t(GetLE32(head, kBiHeight));
    const int bitCount = GetLE16(head, kBiBitCount);
    const uint32_t compression = GetLE32(head, kBiCompression);
    const uint32_t clrUsed = GetLE32(head, kBiClrUsed);
    if (biSize != 40) {
        AlertMessage("Error: The bitmap must be standard Windows V.3 bitmap - Not OS2 at the "
                     "moment!");
        return -1;
    }
    // The height is signed, so a bitmap stored top row first, which has a negative height, is
    // refused here too.
    if (biWidth != w || biHeight != h) {
        AlertMessage("Error: The bitmap size should match the picture size for this DVD");
        return -1;
    }
    if (compression != 0 || (bitCount != 24 && bitCount != 4)) {
        AlertMessage("Error: The bitmap must be an uncompressed 24bit or 4bit RGB bitmap");
        return -1;
    }
    auto shortData = [] {
        AlertMessage("Error Couldn't read enough data from bitmap file!");
        return -1;
    };

    // 4-bit: the palette's types, one per possible index; indices beyond the entries
    // of the file stand for black.
    uint8_t paletteType[16];
    if (bitCount == 4) {
        const uint64_t entries = clrUsed ? clrUsed : 16;
        uint8_t palette[kPaletteSize] = {};
        // With 4 colours, 16 bytes are read and the other entries stay black; with 20, 64 bytes
        // are read and 16 skipped.
        const size_t kept = size_t(std::min<uint64_t>(entries, 16)) * 4;
        if (std::fread(palette, 1, kept, f.get()) != kept)
            return shortData();
        // Entries past the sixteenth cannot be indexed by 4-bit pixels; step over them.
        if (entries > 16 && fseeko(f.get(), off_t((entries - 16) * 4), SEEK_CUR) != 0)
            return shortData();
        for (int i = 0; i < 16; ++i)
            paletteType[i] = uint8_t(
                NearestType(palette[4 * i], palette[4 * i + 1], palette[4 * i + 2], reference));
    }
    const size_t rowBytes = bitCount == 4 ? size_t(w) / 2 : size_t(w) * 3;
    std::vector<uint8_t> pixels(rowBytes * size_t(h));
    if (!pixels.empty() && std::fread(pixels.data(), 1, pixels.size(), f.get()) != pixels.size())
        return shortData();
    // The map needs one byte per pixel; a smaller one would be overrun below.
    if (size_t(w) * size_t(h) > map.size())
        return shortData();

    uint8_t *out = map.data();
    // The box starts inside out, so the first differing pixel sets every edge. If the whole
    // picture is background, it stays that way, with left greater than right.
    result = BmpImport{w, 0, h, 0, 0};
    for (int y = 0; y < h; ++y) {
        // The file holds the bottom row first, so row 0 of the map comes from the last row read.
        const uint8_t *row = pixels.data() + size_t(h - 1 - y) * rowBytes;
        for (int x = 0; x < w; ++x) {
            uint8_t type;
            if (bitCount == 4) {
                const uint8_t byte = row[x / 2];
                // Even columns use the high half of the byte, as SaveBmp writes them: 0x23 gives
                // index 2, then 3.
                type = paletteType[(x & 1) ? (byte & 0x0F) : (byte >> 4)];
            } else {
                const uint8_t *px = row + size_t(x) * 3;
                type = uint8_t(NearestType(px[0], px[1], px[2], reference));
            }
            out[size_t(y) * size_t(w) + size_t(x)] = type;
            // The top left pixel decides the background type; it is visited first, so every later
            // pixel can be compared with it.
            if (x == 0 && y == 0) {
                result.backgroundType = type;
            } else if (type != result.backgroundType) {
                result.left = std::min(result.left, x);
                // Right and bottom are inclusive: differing pixels in columns 10 to 20 give left
                // 10 and right 20.
                result.right = std::max(result.right, x);
                result.top = std::min(result.top, y);
                result.bottom = std::max(result.bottom, y);
            }
        }
    }
    return 0;
}

} // namespace qm
