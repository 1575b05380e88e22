/*
 * Assembles test streams from the inside out: a payload gets a PES header, then a start code and
 * length, and Pack puts the result behind a fixed pack header and fills up the sector. VideoPacks
 * repeats that path for slices of a longer stream, and WriteFile joins the sectors on disk.
 * NavPack lays out its own sector, because its packets add up to 2048 bytes without padding. The
 * functions share no state, and a pack that cannot come to 2048 bytes throws.
 */
#include "StreamBuilder.h"

#include <cstdio>
#include <stdexcept>

namespace qm::test::ps {

namespace {

void Append(Bytes &to, const Bytes &b)
{
    to.insert(to.end(), b.begin(), b.end());
}

// The 16-bit length, high byte first, counts only what follows these six bytes, so a PES header at
// the front of body is included.
Bytes Pes(uint8_t streamId, const Bytes &body)
{
    Bytes p = {0x00, 0x00, 0x01, streamId, uint8_t(body.size() >> 8), uint8_t(body.size())};
    Append(p, body);
    return p;
}

Bytes PesHeader(std::optional<uint64_t> pts)
{
    if (!pts)
        return {0x81, 0x00, 0x00};
    // 0x80 announces a PTS and 0x05 the five bytes that hold it; without a PTS both are zero.
    Bytes h = {0x81, 0x80, 0x05};
    Append(h, PtsBytes(*pts));
    return h;
}

} // namespace

Bytes PtsBytes(uint64_t pts, uint8_t prefix)
{
    // The 33 bits are split 3, 15 and 15, each part closed by a marker bit of 1: 90000 becomes 21
    // 00 05 BF 21 in hexadecimal.
    return {uint8_t(prefix | ((pts >> 29) & 0x0E) | 1),
            uint8_t(pts >> 22),
            uint8_t(((pts >> 14) & 0xFE) | 1),
            uint8_t(pts >> 7),
            uint8_t(((pts << 1) & 0xFE) | 1)};
}

Bytes Pack(const std::vector<Bytes> &packets)
{
    Bytes p = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    for (const auto &packet : packets)
        Append(p, packet);
    if (p.size() > 2048)
        throw std::runtime_error("pack too large");
    if (p.size() < 2048) {
        size_t left = 2048 - p.size();
        // A padding packet needs six bytes for its own start code and length, so a gap of 3 bytes
        // after 2045 cannot hold one.
        if (left < 6) {
            p.resize(2048, 0xFF); // stuffing the reader skips byte by byte
        } else {
            Bytes pad(left - 6, 0xFF);
            Append(p, Pes(0xBE, pad));
        }
    }
    return p;
}

Bytes VideoPacket(const Bytes &payload, std::optional<uint64_t> pts)
{
    Bytes body = PesHeader(pts);
    Append(body, payload);
    return Pes(0xE0, body);
}

Bytes PrivateStream1Packet(uint8_t subStream, const Bytes &payload, std::optional<uint64_t> pts)
{
    Bytes body = PesHeader(pts);
    body.push_back(subStream);
    Append(body, payload);
    return Pes(0xBD, body);
}

Bytes NavPack(uint16_t vobId,
              uint8_t cellId,
              const std::vector<NavButton> &buttons,
              uint32_t seEndPtm)
{
    Bytes system = {0x80,
                    0x00,
                    0x00,
                    0x04,
                    0xE1,
                    0xFF,
                    0xB9,
                    0xE0,
                    0x00,
                    0xB8,
                    0xE0,
                    0x00,
                    0xBD,
                    0xE0,
                    0x00,
                    0xBF,
                    0xE0,
                    0x00};
    Bytes pci(980, 0); // sub-stream id 0x00 + 979 bytes of PCI
    pci[0] = 0x00;
    // Steps over the sub-stream id, so the offsets below count from the start of the PCI data.
    const size_t d = 1;
    pci[d + 20] = uint8_t(seEndPtm >> 24);
    pci[d + 21] = uint8_t(seEndPtm >> 16);
    pci[d + 22] = uint8_t(seEndPtm >> 8);
    pci[d + 23] = uint8_t(seEndPtm);
    pci[d + 113] = uint8_t(buttons.size());
    // Entries lie 18 bytes apart from offset 142, so the 36th ends at 790, inside the 979 bytes.
    for (size_t k = 0; k < buttons.size() && k < 36; ++k) {
        uint8_t *b = pci.data() + d + 142 + 18 * k;
        const NavButton &n = buttons[k];
        // Coordinates are 10 bits wide and straddle bytes: xStart 130 and xEnd 590 give 48 22 4E.
        b[0] = uint8_t(0x40 | ((n.xStart >> 4) & 0x3F)); // colour number 1 in the top bits
        b[1] = uint8_t(((n.xStart & 0x0F) << 4) | ((n.xEnd >> 8) & 0x03));
        b[2] = uint8_t(n.xEnd);
        b[3] = uint8_t((n.yStart >> 4) & 0x3F);
        b[4] = uint8_t(((n.yStart & 0x0F) << 4) | ((n.yEnd >> 8) & 0x03));
        b[5] = uint8_t(n.yEnd);
    }
    Bytes dsi(1018, 0); // sub-stream id 0x01 + 1017 bytes of DSI
    dsi[0] = 0x01;
    dsi[1 + 24] = uint8_t(vobId >> 8);
    dsi[1 + 25] = uint8_t(vobId);
    dsi[1 + 27] = cellId;
    Bytes p = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    Append(p, Pes(0xBB, system));
    Append(p, Pes(0xBF, pci));
    Append(p, Pes(0xBF, dsi));
    // 14 + 24 + 986 + 1024 = 2048; resizing any part would also move the PCI and DSI offsets the
    // tests read at.
    if (p.size() != 2048)
        throw std::runtime_error("nav pack layout");
    return p;
}

Bytes StartCode(uint8_t code, const Bytes &rest)
{
    Bytes b = {0x00, 0x00, 0x01, code};
    Append(b, rest);
    return b;
}

Bytes PictureHeader(int type, int temporalReference)
{
    // The 10-bit temporal reference is split 8 and 2: type 2 with reference 5 gives 01 50.
    return StartCode(0x00,
                     {uint8_t(temporalReference >> 2),
                      uint8_t(((temporalReference & 3) << 6) | ((type & 7) << 3)),
                      0xFF,
                      0xF8});
}

std::vector<Bytes> VideoPacks(const Bytes &es, size_t chunk, std::optional<uint64_t> pts)
{
    std::vector<Bytes> packs;
    // The cuts ignore start codes, so one may straddle two packs. chunk must be above zero for the
    // loop to advance, and at most 2020 for the first pack with a PTS to fit.
    for (size_t at = 0; at < es.size(); at += chunk) {
        Bytes piece(es.begin() + long(at), es.begin() + long(std::min(es.size(), at + chunk)));
        packs.push_back(Pack({VideoPacket(piece, at == 0 ? pts : std::nullopt)}));
    }
    return packs;
}

void WriteFile(const std::string &path, const std::vector<Bytes> &sectors)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    for (const auto &s : sectors)
        std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
}

} // namespace qm::test::ps
