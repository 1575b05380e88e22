// Builds small MPEG-2 program streams sector by sector for the preview reader tests: pack
// headers, navigation packs, video packets with or without PTS, subpicture and audio
// packets, each pack padded to 2048 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::test::ps {

using Bytes = std::vector<uint8_t>;

// Five PTS bytes (prefix 0010) of a 33-bit value.
Bytes PtsBytes(uint64_t pts, uint8_t prefix = 0x20);

// A pack: 14-byte pack header, then the packets, then a padding packet up to 2048 bytes.
Bytes Pack(const std::vector<Bytes> &packets);

// A video PES packet (stream 0xE0) carrying payload, with an optional PTS.
Bytes VideoPacket(const Bytes &payload, std::optional<uint64_t> pts = std::nullopt);
// A private stream 1 packet with a sub-stream id (0x20 subpicture, 0x80 AC-3).
Bytes PrivateStream1Packet(uint8_t subStream,
                           const Bytes &payload,
                           std::optional<uint64_t> pts = std::nullopt);

struct NavButton
{
    int xStart, xEnd, yStart, yEnd;
};
// A navigation pack: system header, PCI (with vobu_se_e_ptm and buttons), DSI (VOB and
// cell id), exactly as a DVD lays it out (PCI data at pack byte 45, DSI at 1031).
Bytes NavPack(uint16_t vobId,
              uint8_t cellId,
              const std::vector<NavButton> &buttons = {},
              uint32_t seEndPtm = 0);

// Elementary stream pieces: start code + bytes.
Bytes StartCode(uint8_t code, const Bytes &rest = {});
// A picture header of the given coding type (1 I, 2 P, 3 B).
Bytes PictureHeader(int type, int temporalReference = 0);

// Splits an elementary stream into video packs of at most `chunk` payload bytes, the first
// with a PTS.
std::vector<Bytes> VideoPacks(const Bytes &es, size_t chunk, std::optional<uint64_t> pts);

void WriteFile(const std::string &path, const std::vector<Bytes> &sectors);

} // namespace qm::test::ps
