// Builds subpicture units in memory for the codec, rendering and bitmap-file tests:
// pixel data (given as bytes, or coded here from a bitmap of pixel types) followed by a
// start sequence (SET_DSPXA, SET_COLOR, SET_CONTR, SET_DAREA, STA_DSP) and a stop one.
#pragma once

#include "base/Bytes.h"
#include "spu/ControlSequence.h"
#include "spu/SpuRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qm::test {

struct UnitSpec
{
    int sx = 0, sy = 0, ex = 0, ey = 0;
    std::vector<uint8_t> top;    // the top field's coded lines
    std::vector<uint8_t> bottom; // the bottom field's
    int slack = 0;               // zero bytes between the pixel data and the table
    uint16_t colours[4] = {0, 1, 2, 3};
    uint16_t contrasts[4] = {0, 15, 15, 15};
    bool withDspxa = true;
    bool withDarea = true;
    bool withColour = true;
    bool withContrast = true;
    // Field offsets to write instead of where the data lies (-1: where it lies).
    int topOffset = -1;
    int bottomOffset = -1;
    // The unit's buffer holds exactly its bytes, so that a read past its size is a
    // read past the buffer (the sanitizer build catches it).
    bool tightBuffer = false;
    // The video format of the unit's source.
    VideoFormat format = kFormatPal;
};

// Codes one line of pixel types with the shortest code for each run, the last run of
// the line as "to the end of the line" when it is 64 or longer; pads to a byte.
inline void CodeLine(const uint8_t *types, int width, std::vector<uint8_t> &out)
{
    std::vector<int> nibbles;
    auto put = [&](int n, int c) {
        int v = n * 4 + c;
        int count = (n == 0 || n >= 64) ? 4 : n >= 16 ? 3 : n >= 4 ? 2 : 1;
        for (int i = count - 1; i >= 0; --i)
            nibbles.push_back((v >> (4 * i)) & 0xF);
    };
    int x = 0;
    while (x < width) {
        int n = 1;
        while (x + n < width && types[x + n] == types[x])
            ++n;
        if (x + n == width) {
            put(n >= 64 ? 0 : n, types[x]);
            break;
        }
        n = std::min(n, 255);
        put(n, types[x]);
        x += n;
    }
    if (nibbles.size() % 2)
        nibbles.push_back(0);
    for (size_t i = 0; i < nibbles.size(); i += 2)
        out.push_back(uint8_t(nibbles[i] << 4 | nibbles[i + 1]));
}

// Fills spec.top and spec.bottom from a bitmap of width x height pixel types.
inline void CodeBitmap(UnitSpec &spec, const std::vector<uint8_t> &types, int width, int height)
{
    spec.top.clear();
    spec.bottom.clear();
    for (int y = 0; y < height; ++y)
        CodeLine(&types[size_t(y) * size_t(width)], width, y % 2 ? spec.bottom : spec.top);
}

inline std::unique_ptr<SpuRecord> BuildUnit(const UnitSpec &spec)
{
    std::vector<uint8_t> u(4, 0);
    const int topAt = 4;
    u.insert(u.end(), spec.top.begin(), spec.top.end());
    const int bottomAt = int(u.size());
    u.insert(u.end(), spec.bottom.begin(), spec.bottom.end());
    u.insert(u.end(), size_t(spec.slack), 0);
    const int table = int(u.size());
    PutBE16(u.data(), 2, uint16_t(table));

    // Sequence 0.
    const size_t seq0 = u.size();
    u.insert(u.end(), 4, 0);
    if (spec.withDspxa) {
        int t = spec.topOffset >= 0 ? spec.topOffset : topAt;
        int b = spec.bottomOffset >= 0 ? spec.bottomOffset : bottomAt;
        u.insert(u.end(), {kSetDspxa, uint8_t(t >> 8), uint8_t(t), uint8_t(b >> 8), uint8_t(b)});
    }
    uint8_t b1, b2;
    if (spec.withColour) {
        PackNibbles(spec.colours, b1, b2);
        u.insert(u.end(), {kSetColor, b1, b2});
    }
    if (spec.withContrast) {
        PackNibbles(spec.contrasts, b1, b2);
        u.insert(u.end(), {kSetContr, b1, b2});
    }
    if (spec.withDarea) {
        const int sx = spec.sx, ex = spec.ex, sy = spec.sy, ey = spec.ey;
        u.insert(u.end(),
                 {kSetDarea,
                  uint8_t(sx >> 4),
                  uint8_t((sx & 0xF) << 4 | (ex >> 8)),
                  uint8_t(ex),
                  uint8_t(sy >> 4),
                  uint8_t((sy & 0xF) << 4 | (ey >> 8)),
                  uint8_t(ey)});
    }
    u.insert(u.end(), {kStaDsp, kCmdEnd});
    // Sequence 1: the stop, 100 delay units later.
    const size_t seq1 = u.size();
    PutBE16(u.data(), seq0 + 2, uint16_t(seq1));
    u.insert(u.end(), {0, 100, uint8_t(seq1 >> 8), uint8_t(seq1), kStpDsp, kCmdEnd});
    PutBE16(u.data(), 0, uint16_t(u.size()));

    auto spu = std::make_unique<SpuRecord>();
    spu->videoFormat = spec.format;
    spu->size = uint16_t(u.size());
    spu->tableOffset = uint16_t(table);
    spu->bytes = u;
    if (!spec.tightBuffer)
        spu->bytes.resize(u.size() + 2048, 0);
    spu->bytesLoaded = spu->size;
    spu->loaded = true;
    if (ParseSequences(*spu, 0, 0) != 0)
        return nullptr;
    spu->SelectSequence(0);
    return spu;
}

// A unit showing a bitmap of pixel types at (sx, sy).
inline std::unique_ptr<SpuRecord> UnitFromBitmap(
    const std::vector<uint8_t> &types, int width, int height, int sx = 0, int sy = 0, int slack = 0)
{
    UnitSpec spec;
    spec.sx = sx;
    spec.sy = sy;
    spec.ex = sx + width - 1;
    spec.ey = sy + height - 1;
    spec.slack = slack;
    CodeBitmap(spec, types, width, height);
    return BuildUnit(spec);
}

} // namespace qm::test
