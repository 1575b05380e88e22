// Run-length decoding with the bitmap analysis, and the cropping re-encoder.
#include "spu/RleCodec.h"

#include "spu/ControlSequence.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/SpuRecord.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qm {

namespace {

constexpr uint8_t kNoType = 0xFF;

// Reads codes from the unit's bytes, most significant bits first, and never at or past
// limit: a code that would reach there fails and leaves ok false. Every code is a whole
// number of nibbles, so the position counts nibbles.
struct CodeReader
{
    const uint8_t *data;
    int limit;        // bytes
    int64_t position; // nibbles
    bool ok = true;

    CodeReader(const uint8_t *bytes, int limitBytes, int offset)
        : data(bytes)
        , limit(limitBytes)
        , position(int64_t(offset) * 2)
    {}

    // The byte the next nibble is in (or, at a boundary, starts).
    int offset() const { return int(position >> 1); }

    uint8_t ByteAt(int64_t i) const { return i < limit ? data[i] : 0; }

    // One code: n n c c with n of 2, 4, 6 or 8 bits (4, 8, 12 or 16 bits in all); the
    // value is n * 4 + c. The leading zero bits tell the length.
    int Code()
    {
        const int64_t left = int64_t(limit) * 2 - position;
        if (left <= 0) {
            ok = false;
            return 0;
        }
        const int64_t at = position >> 1;
        uint32_t window;
        if (at + 2 < limit)
            window = uint32_t(data[at]) << 16 | uint32_t(data[at + 1]) << 8 | data[at + 2];
        else
            window = uint32_t(ByteAt(at)) << 16 | uint32_t(ByteAt(at + 1)) << 8 | ByteAt(at + 2);
        const uint32_t peek = (window >> ((position & 1) ? 4 : 8)) & 0xFFFF;
        const uint32_t top = peek >> 10; // the first six bits
        const int nibbles = top >= 16 ? 1 : top >= 4 ? 2 : top >= 1 ? 3 : 4;
        if (nibbles > left) {
            ok = false;
            return 0;
        }
        position += nibbles;
        return int(peek >> (16 - 4 * nibbles));
    }

    // Lines start on a byte boundary: a half-used byte is skipped.
    void AlignToByte() { position = (position + 1) & ~int64_t(1); }
};

// Writes the code a nibble at a time, high nibble first; past the end of the target
// nothing is written and overflow is set.
struct NibbleWriter
{
    std::span<uint8_t> target;
    int offset;
    bool high = true;
    bool overflow = false;

    void Put(int nibble)
    {
        if (offset < 0 || size_t(offset) >= target.size()) {
            overflow = true;
            return;
        }
        if (high) {
            target[size_t(offset)] = uint8_t(nibble << 4);
        } else {
            target[size_t(offset)] |= uint8_t(nibble & 0x0F);
            ++offset;
        }
        high = !high;
    }

    // Length 0 means "to the end of the line".
    void PutCode(int n, int c)
    {
        int v = n * 4 + c;
        int nibbles = (n == 0 || n >= 64) ? 4 : n >= 16 ? 3 : n < 4 ? 1 : 2;
        for (int i = nibbles - 1; i >= 0; --i)
            Put((v >> (4 * i)) & 0x0F);
    }
};

uint8_t FillType(const SpuRecord &spu)
{
    return spu.backgroundType < 4 ? spu.backgroundType : 0;
}

int TypePixelsOnLine(const uint8_t *line, int width, uint8_t type)
{
    return int(std::count(line, line + width, type));
}

// Which pixel type is text, outline and second anti-alias; the background type was
// found by the decoding.
void ClassifyRoles(SpuRecord &spu, const PixelMap &map)
{
    const uint8_t bg = spu.backgroundType;
    if (spu.buttonCount > 0) {
        spu.textType = bg == 0 ? 1 : 0;
        spu.antiAlias1Type = uint8_t(spu.textType + 1);
        if (spu.antiAlias1Type == bg)
            ++spu.antiAlias1Type;
        spu.antiAlias2Type = uint8_t(spu.antiAlias1Type + 1);
        if (spu.antiAlias2Type == bg)
            ++spu.antiAlias2Type;
        return;
    }

    const int width = spu.width;
    const int rows = PixelMap::RowsFor(width, spu.height);
    const int rowR = spu.contentTop + 1; // just below the first useful line
    if (rowR < 0 || rowR >= rows)
        return;
    const uint8_t *px = map.data();
    const uint8_t *line = px + size_t(rowR) * size_t(width);
    int first = -1;
    for (int x = 0; x < width; ++x)
        if (line[x] != bg) {
            first = x;
            break;
        }
    if (first < 0)
        return;
    const uint8_t outline = line[first];
    spu.antiAlias1Type = outline;

    auto firstTypeNotIn = [](uint8_t a, uint8_t b, uint8_t c) -> uint8_t {
        for (uint8_t t = 0; t < 4; ++t)
            if (t != a && t != b && t != c)
                return t;
        return kNoType;
    };

    std::vector<uint8_t> candidates;
    for (uint8_t t = 0; t < 4; ++t)
        if (t != bg && t != outline && spu.pixelCount[t] > 0)
            candidates.push_back(t);

    if (candidates.empty()) {
        spu.textType = spu.antiAlias2Type = outline;
        spu.antiAlias1Type = firstTypeNotIn(bg, outline, outline);
        spu.antiAlias2Type = firstTypeNotIn(bg, spu.textType, spu.antiAlias1Type);
        return;
    }
    if (candidates.size() == 1) {
        spu.textType = candidates[0];
        spu.antiAlias2Type = firstTypeNotIn(bg, spu.textType, spu.antiAlias1Type);
        return;
    }

    // Two or more: a run of B between runs of A, not followed by more B, counts for B
    // as text inside an outline.
    int64_t weight[4] = {1, 1, 1, 1};
    if (bg < 4)
        weight[bg] = 0;
    weight[outline] = 0;
    spu.textType = kNoType;
    const int lastLine = std::min<int>(spu.contentBottom, rows - 1);
    size_t i = size_t(rowR) * size_t(width);
    const size_t end = lastLine >= rowR ? size_t(lastLine + 1) * size_t(width) : i;
    auto skipRun = [&](uint8_t type) {
        while (i < end && px[i] == type)
            ++i;
        return i < end;
    };
    while (i < end) {
        const uint8_t p = px[i];
        if (p == bg || p == outline) {
            ++i;
            continue;
        }
        const uint8_t a = p;
        if (!skipRun(a))
            break;
        const uint8_t b = px[i];
        if (b != bg && b != outline) {
            if (!skipRun(b))
                break;
            if (px[i] == a) {
                if (!skipRun(a))
                    break;
                if (px[i] != b)
                    ++weight[b];
            }
        }
        ++i;
    }
    int64_t best = 0;
    for (uint8_t t = 0; t < 4; ++t) {
        int64_t score = weight[t] * int64_t(spu.pixelCount[t]) / 4;
        if (score > best) {
            best = score;
            spu.textType = t;
        }
    }
    for (uint8_t t = 0; t < 4; ++t)
        if (t != spu.textType && t != bg && t != outline)
            spu.antiAlias2Type = t;
}

// The lowest line of the bottom text row without its descenders.
void FindBaseline(SpuRecord &spu, const PixelMap &map)
{
    const int bottom = spu.contentBottom;
    if (bottom < 0) {
        spu.baseline = spu.contentBottom;
        return;
    }
    const int width = spu.width;
    const int rows = PixelMap::RowsFor(width, spu.height);
    auto line = [&](int y) { return map.data() + size_t(y) * size_t(width); };
    int best = 0;
    int y = bottom;
    for (; y >= 0; --y) {
        int count = y < rows ? TypePixelsOnLine(line(y), width, spu.textType) : 0;
        if (count == 0 && best > 0)
            break;
        best = std::max(best, count);
    }
    const int mid = y + (bottom - y) / 2;
    for (int l = bottom; l >= mid && l >= 0; --l) {
        int used = l < rows ? width - TypePixelsOnLine(line(l), width, spu.backgroundType) : 0;
        if (used * 2 > best) {
            spu.baseline = int16_t(l);
            return;
        }
    }
    spu.baseline = int16_t(bottom);
}

} // namespace

uint8_t PixelAt(const SpuRecord &spu, const PixelMap &map, int x, int y)
{
    if (x < 0 || y < 0 || x >= spu.width || y >= PixelMap::RowsFor(spu.width, spu.height))
        return FillType(spu);
    return map.data()[size_t(y) * size_t(spu.width) + size_t(x)];
}

namespace {

// The decoding loop; the analysis side effects only while analysing, decided once per
// field so that the per-run work has no test for it.
template<bool analysing>
int DecodeLines(SpuRecord &spu, PixelMap &map, int field)
{
    const int width = spu.width;
    const int rows = PixelMap::RowsFor(width, spu.height);
    const int limit = int(std::min<size_t>(spu.size, spu.bytes.size()));
    CodeReader in(spu.bytes.data(), limit, field ? spu.bottomFieldOffset : spu.topFieldOffset);
    if (rows <= 0)
        return in.offset();

    uint8_t *px = map.data();
    uint32_t counts[4] = {0, 0, 0, 0};
    int y = field ? 1 : 0;
    int x = 0;
    uint8_t *line = px + size_t(y) * size_t(width);
    int noted = -1; // first non-background x of the current line

    while (y < rows) {
        const int code = in.Code();
        if (!in.ok) {
            // The data ran out: the rest of the field shows background.
            const uint8_t fill = FillType(spu);
            for (; y < rows; y += 2, x = 0) {
                std::memset(px + size_t(y) * size_t(width) + size_t(x), fill, size_t(width - x));
                counts[fill] += uint32_t(width - x);
            }
            break;
        }
        int n = code >> 2;
        const uint8_t c = uint8_t(code & 3);

        // 0 runs to the end of the line; a longer run than the line has left ends it.
        if (n == 0 || n > width - x)
            n = width - x;
        if (analysing) {
            if (y == 0 && x == 0 && spu.backgroundType == kNoType)
                spu.backgroundType = c;
            if (c != spu.backgroundType && noted < 0)
                noted = x;
        }
        if (n <= 32 && x + 32 <= width) {
            // Short runs are most of a subtitle: 32 pixels are written at once, and the
            // ones past the run are written again by the runs after it on this line.
            const uint64_t pattern = 0x0101010101010101ull * c;
            for (int i = 0; i < 32; i += 8)
                std::memcpy(line + x + i, &pattern, 8);
        } else if (n <= 16) {
            for (int i = 0; i < n; ++i)
                line[x + i] = c;
        } else {
            std::memset(line + x, c, size_t(n));
        }
        counts[c] += uint32_t(n);
        x += n;
        if (analysing && c != spu.backgroundType) {
            spu.contentRight = int16_t(std::max<int>(spu.contentRight, x - 1));
            if (spu.contentTop == -1)
                spu.contentTop = int16_t(y);
            spu.lastContentLine = int16_t(y);
        }
        if (x == width) {
            if (analysing && noted >= 0)
                spu.contentLeft = int16_t(std::min<int>(spu.contentLeft, noted));
            noted = -1;
            line += size_t(width) * 2; // past the other field's line
            y += 2;
            x = 0;
            in.AlignToByte();
            if (analysing && y < kLineOffsets)
                spu.lineOffsets[size_t(y)] = uint16_t(in.offset());
        }
    }
    for (int t = 0; t < 4; ++t)
        spu.pixelCount[t] += counts[t];
    return in.offset();
}

} // namespace

int DecodeField(SpuRecord &spu, PixelMap &map, int field)
{
    return spu.analysed ? DecodeLines<false>(spu, map, field) : DecodeLines<true>(spu, map, field);
}

int Analyse(SpuRecord &spu, PixelMap &map)
{
    if (!spu.loaded)
        return -1;
    const bool first = !spu.analysed;
    if (first) {
        // Only a fresh analysis decides emptiness; a later decode of the same bitmap
        // must not forget it.
        spu.empty = false;
        spu.lineOffsets[0] = spu.topFieldOffset;
        spu.lineOffsets[1] = spu.bottomFieldOffset;
        spu.slack = 0;
    }
    std::memset(spu.pixelCount, 0, sizeof spu.pixelCount);
    const int e0 = DecodeField(spu, map, 0);
    const int e1 = DecodeField(spu, map, 1);
    const int e = std::max(e0, e1);
    if (spu.contentBottom == -1)
        spu.contentBottom = spu.lastContentLine;
    if (spu.contentTop == -1) {
        spu.empty = true;
        spu.contentTop = 0;
        spu.contentBottom = spu.baseline = int16_t(std::min(spu.height - 1, 10));
        spu.contentLeft = 0;
        spu.contentRight = int16_t(std::min(spu.width - 1, 10));
    }
    if (first) {
        ClassifyRoles(spu, map);
        FindBaseline(spu, map);
        spu.slack = int16_t(int(spu.tableOffset) - e);
    }
    spu.analysed = true;
    return 0;
}

int EncodeField(SpuRecord &spu,
                const PixelMap &map,
                int field,
                int x0,
                int x1,
                int y0,
                int y1,
                std::span<uint8_t> target)
{
    const int width = spu.width;
    y1 = std::min({y1, spu.height - 1, PixelMap::RowsFor(width, spu.height) - 1});
    x1 = std::min(x1, width - 1);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    if (field == 0)
        spu.topFieldOffset = 4;
    NibbleWriter out{target, field == 0 ? 4 : int(spu.bottomFieldOffset)};
    const uint8_t *px = map.data();
    if (x0 <= x1) {
        for (int y = y0 + field; y <= y1 && !out.overflow; y += 2) {
            const uint8_t *line = px + size_t(y) * size_t(width);
            int x = x0;
            while (x <= x1) {
                const uint8_t c = line[x];
                int n = 1;
                while (x + n <= x1 && line[x + n] == c)
                    ++n;
                if (x + n - 1 == x1) {
                    out.PutCode(n < 64 ? n : 0, c);
                    break;
                }
                n = std::min(n, 255);
                out.PutCode(n, c);
                x += n;
            }
            if (!out.high)
                out.Put(0);
        }
    }
    if (field == 0)
        spu.bottomFieldOffset = uint16_t(out.offset);
    else
        spu.slack = int16_t(int(spu.tableOffset) - out.offset);
    return out.overflow ? -1 : out.offset;
}

int EncodeUnit(SpuRecord &spu, PixelMap &map, bool restoreHome, const EncodeSettings &settings)
{
    if (!spu.loaded)
        return -1;
    // Without these commands the new offsets and area could not be recorded and the
    // unit would no longer describe its own pixel data.
    if (spu.FindCommand(kSetDspxa, 0) < 0 || spu.FindCommand(kSetDarea, 0) < 0)
        return -1;
    if (restoreHome && RestoreHomeArea(spu, map) != 0)
        return -1;

    auto reapply = [&] {
        if (settings.reapplyMoves)
            settings.reapplyMoves(spu, map);
    };

    const int bx = std::max(settings.cropBorderX, 0);
    const int by = std::max(settings.cropBorderY, 0);
    int left = spu.contentLeft, right = spu.contentRight;
    int top = spu.contentTop, bottom = spu.contentBottom;
    // The analysis takes the top from the top field, decoded first: a line of the bottom
    // field above it can hold useful pixels too.
    const int mapRows = PixelMap::RowsFor(spu.width, spu.height);
    for (int y = 1; y < top && y < mapRows; y += 2) {
        const uint8_t *row = map.data() + size_t(y) * size_t(spu.width);
        if (std::any_of(row, row + spu.width, [&](uint8_t t) { return t != spu.backgroundType; })) {
            top = y;
            break;
        }
    }
    if (left > right || top < 0 || top > bottom) {
        // No useful pixel to crop to: keep a small background box, as an empty
        // bitmap's analysis gives.
        left = top = 0;
        right = std::min(spu.width - 1, 10);
        bottom = std::min(spu.height - 1, 10);
    }
    const int x0 = std::max(left - bx, 0);
    const int x1 = std::min(right + bx, spu.width - 1);
    const int y0 = std::max(top - by, 0) & ~1;
    const int y1
        = std::min({bottom + by + 1, spu.height - 1, PixelMap::RowsFor(spu.width, spu.height) - 1});
    if (x1 < x0 || y1 < y0) {
        reapply();
        return -1;
    }

    const uint16_t oldTop = spu.topFieldOffset;
    const uint16_t oldBottom = spu.bottomFieldOffset;
    const int16_t oldSlack = spu.slack;
    std::vector<uint8_t> work(kEncodeWorkArea, 0);
    int end = EncodeField(spu, map, 0, x0, x1, y0, y1, work);
    if (end >= 0)
        end = EncodeField(spu, map, 1, x0, x1, y0, y1, work);
    const int table = spu.tableOffset;
    if (end < 0 || end > table || size_t(table) > spu.bytes.size() || table > int(spu.size)) {
        spu.topFieldOffset = oldTop;
        spu.bottomFieldOffset = oldBottom;
        spu.slack = oldSlack;
        reapply();
        return -1;
    }

    // The new pixel data, then zero bytes up to the table.
    const int copied = std::min(table, kEncodeWorkArea);
    std::memcpy(spu.bytes.data() + 4, work.data() + 4, size_t(copied - 4));
    if (table > copied)
        std::memset(spu.bytes.data() + copied, 0, size_t(table - copied));

    spu.homeArea[0] = uint16_t(spu.homeArea[0] + x0);
    spu.homeArea[1] = uint16_t(spu.homeArea[1] + y0);
    spu.width = x1 - x0 + 1;
    spu.height = y1 - y0 + 1;
    spu.homeArea[2] = uint16_t(spu.homeArea[0] + spu.width - 1);
    spu.homeArea[3] = uint16_t(spu.homeArea[1] + spu.height - 1);
    std::memcpy(spu.area, spu.homeArea, sizeof spu.area);
    WriteArea(spu, spu.area[0], spu.area[1], spu.area[2], spu.area[3]);
    WriteFieldOffsets(spu, spu.topFieldOffset, spu.bottomFieldOffset);

    spu.modified = true;
    spu.analysed = false;
    spu.contentTop = spu.contentBottom = spu.lastContentLine = -1;
    spu.contentRight = 0;
    spu.contentLeft = 720;
    Analyse(spu, map);
    reapply();
    return 0;
}

int RestoreHomeArea(SpuRecord &spu, PixelMap &map)
{
    if (!spu.analysed && Analyse(spu, map) != 0)
        return -1;
    spu.topFieldOffset = spu.lineOffsets[0];
    spu.bottomFieldOffset = spu.lineOffsets[1];
    std::memcpy(spu.area, spu.homeArea, sizeof spu.area);
    spu.height = std::min<int>(spu.area[3], PictureHeight(spu) - 1) - int(spu.area[1]) + 1;
    spu.width = int(spu.area[2]) - int(spu.area[0]) + 1;
    return Analyse(spu, map);
}

} // namespace qm
