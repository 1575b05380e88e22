/*
 * Lays out DVD packs, subpicture units and an empty title IFO byte by byte at fixed offsets. Each
 * pack starts from EmptyPack, whose header ends at byte 14, where the other builders put their
 * first packet. MakeSpu makes a unit, SubpicturePacks cuts it into packs, and WritePacks stores
 * packs in the order given. Multi-byte numbers are big-endian, and bytes a builder does not write
 * stay zero because the pack starts zeroed.
 */
#include "PackBuilder.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace qm::test {

namespace {

// Keeps the low 16 bits only: 0x12345 is stored as 23 45.
void Put16(uint8_t *p, int at, uint32_t v)
{
    p[at] = uint8_t(v >> 8);
    p[at + 1] = uint8_t(v);
}

void Put32(uint8_t *p, int at, uint32_t v)
{
    p[at] = uint8_t(v >> 24);
    p[at + 1] = uint8_t(v >> 16);
    p[at + 2] = uint8_t(v >> 8);
    p[at + 3] = uint8_t(v);
}

void PutScr(uint8_t *p, uint32_t scr)
{
    // MPEG-2 pack header: 01 SCR[32..30] 1 SCR[29..15] 1 SCR[14..0] 1 ext 1.
    uint64_t base = scr;
    // The base comes in as 32 bits, so SCR[32] is 0 here; 0x44 holds the leading 01 and the first
    // marker bit.
    p[4] = uint8_t(0x44 | ((base >> 27) & 0x38) | ((base >> 28) & 0x03));
    p[5] = uint8_t(base >> 20);
    p[6] = uint8_t(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03));
    p[7] = uint8_t(base >> 5);
    p[8] = uint8_t(((base << 3) & 0xF8) | 0x04);
    p[9] = 0x01;
}

// Splits the PTS into 3, 15 and 15 bits, each followed by a marker bit, behind the prefix 0010.
// The offsets are fixed, so the PES packet must start at byte 14 and have at least 5 bytes of
// header data. A PTS of 90000 (one second) gives 21 00 05 BF 21.
void PutPts(uint8_t *p, uint32_t pts)
{
    p[23] = uint8_t(0x21 | ((pts >> 29) & 0x0E));
    p[24] = uint8_t(pts >> 22);
    p[25] = uint8_t(((pts >> 14) & 0xFE) | 1);
    p[26] = uint8_t(pts >> 7);
    p[27] = uint8_t(((pts << 1) & 0xFE) | 1);
}

} // namespace

Pack EmptyPack(uint32_t scr)
{
    Pack p{};
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = 0xBA;
    PutScr(p.data(), scr);
    // The 22-bit mux rate and two marker bits: 25200 units of 50 bytes per second, the 10.08
    // Mbit/s of DVD.
    p[10] = 0x01;
    p[11] = 0x89;
    p[12] = 0xC3;
    // Reserved bits set and a stuffing length of 0, so the first packet follows at byte 14.
    p[13] = 0xF8;
    return p;
}

Pack NavPack(const NavInfo &nav)
{
    Pack p = EmptyPack(nav.scr);
    uint8_t *d = p.data();
    Put32(d, 14, 0x000001BB); // system header
    // The three lengths must fill the pack without a gap: 14 + 6 + 18 = 38, 38 + 6 + 980 = 1024
    // and 1024 + 6 + 1018 = 2048.
    Put16(d, 18, 18);
    Put32(d, 38, 0x000001BF); // PCI
    Put16(d, 42, 980);
    d[44] = 0x00;
    Put32(d, 57, nav.startPtm);
    Put32(d, 61, nav.endPtm);
    Put16(d, 141, nav.hliSs);
    d[158] = nav.buttonCount;
    std::memcpy(d + 163, nav.colit, 24);
    // The table has room for 36 entries of 18 bytes; further buttons are dropped. The count at
    // byte 158 comes from buttonCount, not from this list, so a caller sets both.
    for (size_t i = 0; i < nav.buttons.size() && i < 36; ++i) {
        const auto &b = nav.buttons[i];
        uint8_t *e = d + 187 + i * 18;
        int x0 = b[0], x1 = b[1], y0 = b[2], y1 = b[3], set = b[4];
        // Coordinates are 10 bits wide and straddle bytes: set 1, x0 = 300 and x1 = 400 give 52 C1
        // 90.
        e[0] = uint8_t((set << 6) | ((x0 >> 4) & 0x3F));
        e[1] = uint8_t(((x0 & 0x0F) << 4) | ((x1 >> 8) & 3));
        e[2] = uint8_t(x1);
        e[3] = uint8_t((y0 >> 4) & 0x3F);
        e[4] = uint8_t(((y0 & 0x0F) << 4) | ((y1 >> 8) & 3));
        e[5] = uint8_t(y1);
    }
    Put32(d, 1024, 0x000001BF); // DSI
    Put16(d, 1028, 1018);
    d[1030] = 0x01;
    Put16(d, 1055, nav.vobId);
    d[1058] = nav.cellId;
    Put16(d, 1063, nav.smlPbiCategory);
    return p;
}

std::vector<Pack> SubpicturePacks(const std::vector<uint8_t> &unit,
                                  int stream,
                                  uint32_t pts,
                                  int headerLength,
                                  int continuationHeader)
{
    std::vector<Pack> packs;
    size_t done = 0;
    bool first = true;
    // An empty unit still gives one pack. A unit of 3000 bytes with the default headers gives two,
    // carrying 2019 and 981 bytes.
    while (done < unit.size() || first) {
        Pack p = EmptyPack();
        uint8_t *d = p.data();
        Put32(d, 14, 0x000001BD);
        int h = first ? headerLength : continuationHeader;
        d[20] = 0x81;
        // Five bytes are the least that hold a PTS; with a shorter header the first pack has
        // neither the flag nor the PTS.
        d[21] = first && h >= 5 ? 0x80 : 0x00;
        d[22] = uint8_t(h);
        if (first && h >= 5)
            PutPts(d, pts);
        d[23 + h] = uint8_t(0x20 + stream);
        size_t room = size_t(2024 - h);
        size_t n = std::min(room, unit.size() - done);
        std::memcpy(d + 24 + h, unit.data() + done, n);
        // The length counts what follows it: two flag bytes, the header length byte, h header
        // bytes, the substream number and the data.
        Put16(d, 18, uint32_t(n + size_t(h) + 4));
        done += n;
        if (n < room) {
            // The rest of the pack is a padding stream, as a multiplexer writes it.
            size_t at = 24 + size_t(h) + n;
            // A padding packet needs 6 bytes for its start code and length; a smaller gap stays
            // zero.
            if (2048 - at >= 6) {
                Put32(d, int(at), 0x000001BE);
                Put16(d, int(at) + 4, uint32_t(2048 - at - 6));
                std::memset(d + at + 6, 0xFF, 2048 - at - 6);
            }
        }
        packs.push_back(p);
        first = false;
    }
    return packs;
}

Pack VideoPack(
    int horizontal, int vertical, int aspect, bool extension, int pictureType, bool closedCaption)
{
    Pack p = EmptyPack();
    uint8_t *d = p.data();
    Put32(d, 14, 0x000001E0);
    Put16(d, 18, 2048 - 20);
    d[20] = 0x81;
    d[21] = 0x00;
    d[22] = 0;
    int at = 23;
    Put32(d, at, 0x000001B3);
    // 12 bits of width, 12 of height, 4 of aspect and frame rate code 3 (25 per second): 720 x 576
    // with aspect 3 gives 2D 02 40 33.
    uint32_t v
        = (uint32_t(horizontal) << 20) | (uint32_t(vertical) << 8) | (uint32_t(aspect) << 4) | 3;
    Put32(d, at + 4, v);
    at += 12;
    if (extension) {
        Put32(d, at, 0x000001B5);
        at += 10;
    }
    if (closedCaption) {
        Put32(d, at, 0x000001B2);
        Put32(d, at + 4, 0x434301F8);
        at += 12;
    }
    if (pictureType > 0) {
        // The temporal reference is 0 and takes this byte and the top two bits of the next; the
        // type follows it, so type 1 gives 08.
        Put32(d, at, 0x00000100);
        d[at + 4] = 0;
        d[at + 5] = uint8_t(pictureType << 3);
    }
    return p;
}

Pack PaddingPack()
{
    Pack p = EmptyPack();
    Put32(p.data(), 14, 0x000001BE);
    Put16(p.data(), 18, 2048 - 20);
    std::memset(p.data() + 20, 0xFF, 2048 - 20);
    return p;
}

std::vector<uint8_t> MakeSpu(const SpuSpec &spec)
{
    int w = spec.ex - spec.sx + 1;
    int h = spec.ey - spec.sy + 1;
    // Each line of background: a run to the end of the line (code 000000 + colour 0 in
    // 16 bits = 0x0000), byte aligned: 2 bytes per line.
    std::vector<uint8_t> top, bottom;
    (void) w;
    // Even lines go to the top field and odd lines to the bottom one, since the unit stores the
    // fields apart.
    for (int y = 0; y < h; ++y) {
        auto &field = (y % 2 == 0) ? top : bottom;
        field.push_back(0x00);
        field.push_back(0x00);
    }
    size_t pixel = top.size() + bottom.size();
    if (spec.padTo > 0 && 4 + pixel + 40 < size_t(spec.padTo))
        bottom.resize(bottom.size() + size_t(spec.padTo) - (4 + pixel + 40), 0);
    std::vector<uint8_t> u(4);
    u.insert(u.end(), top.begin(), top.end());
    u.insert(u.end(), bottom.begin(), bottom.end());
    int topOffset = 4;
    int bottomOffset = 4 + int(top.size());
    int table = int(u.size());
    // Adds the size of sequence 0: delay and link 4, SET_DSPXA 5, SET_COLOR 3, SET_CONTR 3,
    // SET_DAREA 7, start 1, end 1. It must change with the commands pushed below. The default spec
    // has 100 pixel bytes, so table is 104 and seq1 is 128.
    int seq1 = table + 4 + 5 + 3 + 3 + 7 + 1 + 1;
    // Sequence 0.
    auto push16 = [&](uint32_t v) {
        u.push_back(uint8_t(v >> 8));
        u.push_back(uint8_t(v));
    };
    push16(0);
    // A sequence that links to itself is the last one.
    push16(spec.stopDelay ? uint32_t(seq1) : uint32_t(table));
    u.push_back(0x06);
    push16(uint32_t(topOffset));
    push16(uint32_t(bottomOffset));
    u.push_back(0x03);
    u.push_back(spec.colours[0]);
    u.push_back(spec.colours[1]);
    u.push_back(0x04);
    u.push_back(spec.contrasts[0]);
    u.push_back(spec.contrasts[1]);
    u.push_back(0x05);
    u.push_back(uint8_t(spec.sx >> 4));
    // Two 12-bit values share three bytes: 100 and 299 give 06 41 2B.
    u.push_back(uint8_t(((spec.sx & 0xF) << 4) | ((spec.ex >> 8) & 0xF)));
    u.push_back(uint8_t(spec.ex));
    u.push_back(uint8_t(spec.sy >> 4));
    u.push_back(uint8_t(((spec.sy & 0xF) << 4) | ((spec.ey >> 8) & 0xF)));
    u.push_back(uint8_t(spec.ey));
    u.push_back(spec.forced ? 0x00 : 0x01);
    u.push_back(0xFF);
    if (spec.stopDelay) {
        push16(spec.stopDelay);
        push16(uint32_t(seq1));
        u.push_back(0x02);
        u.push_back(0xFF);
    }
    // Filled in last, when the size is known. Both fields have 16 bits, which bounds the unit at
    // 65535 bytes.
    u[0] = uint8_t(u.size() >> 8);
    u[1] = uint8_t(u.size());
    u[2] = uint8_t(table >> 8);
    u[3] = uint8_t(table);
    return u;
}

void WritePacks(const std::string &path, const std::vector<Pack> &packs)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto &p : packs)
        out.write(reinterpret_cast<const char *>(p.data()), 2048);
}

void WriteEmptyTitleIfo(const std::string &ifoPath)
{
    std::vector<uint8_t> ifo(4 * 2048, 0);
    uint8_t *d = ifo.data();
    std::memcpy(d, "DVDVIDEO-VTS", 12);
    Put32(d, 0x1C, 3);         // the IFO's last sector
    Put32(d, 0xCC, 1);         // VTS_PGCIT
    Put32(d, 0xE0, 2);         // VTS_C_ADT
    Put32(d, 0xE4, 3);         // VTS_VOBU_ADMAP
    // End addresses count from the table's start and name its last byte, so 7 ends an 8-byte
    // header and 3 a 4-byte one.
    Put32(d, 2048 + 4, 7);     // no PGC: the table ends after its header
    Put32(d, 2 * 2048 + 4, 7); // no cell
    Put32(d, 3 * 2048, 3);     // no VOBU
    for (const char *ext : {".IFO", ".BUP"}) {
        std::ofstream out(std::filesystem::path(ifoPath).replace_extension(ext),
                          std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(d), std::streamsize(ifo.size()));
    }
}

} // namespace qm::test
