// Builds synthetic 2048-byte program-stream packs and SPUs for the tests: navigation
// packs, subpicture packs carrying a unit, video packs with a sequence header, padding.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qm::test {

using Pack = std::array<uint8_t, 2048>;

// A pack header with the given SCR base.
Pack EmptyPack(uint32_t scr = 0);

struct NavInfo
{
    uint32_t scr = 0;
    uint32_t startPtm = 0;
    uint32_t endPtm = 0;
    uint16_t vobId = 1;
    uint8_t cellId = 1;
    uint16_t hliSs = 0;
    uint8_t buttonCount = 0;
    uint16_t smlPbiCategory = 0;
    // Per button: x0, x1, y0, y1, colour set.
    std::vector<std::array<int, 5>> buttons;
    uint8_t colit[3][8] = {};
};
Pack NavPack(const NavInfo &nav);

// The packs of one subpicture unit of stream index `stream` (0-31): the first carries
// the PTS with H = headerLength (5 for a PTS alone); later packs have H = 0 unless
// continuationHeader is set.
std::vector<Pack> SubpicturePacks(const std::vector<uint8_t> &unit,
                                  int stream,
                                  uint32_t pts,
                                  int headerLength = 5,
                                  int continuationHeader = 0);

// A video pack holding a sequence header (vertical size v), optionally a picture start
// code of the given type and an extension start code.
Pack VideoPack(int horizontal,
               int vertical,
               int aspect,
               bool extension,
               int pictureType = 1,
               bool closedCaption = false);
Pack PaddingPack();

// A small valid SPU: 2-bit bitmap of w x h lines of background, sequence 0 with
// SET_DSPXA, SET_COLOR, SET_CONTR, SET_DAREA, STA_DSP (or FSTA_DSP) and CMD_END, and a
// second sequence with STP_DSP after stopDelay (0: no second sequence).
struct SpuSpec
{
    int sx = 100, sy = 400, ex = 299, ey = 449;
    uint16_t stopDelay = 100;
    bool forced = false;
    int padTo = 0; // grow the pixel data to make the unit at least this many bytes
    uint8_t colours[2] = {0x32, 0x10}; // SET_COLOR bytes
    uint8_t contrasts[2] = {0xFF, 0xF0};
};
std::vector<uint8_t> MakeSpu(const SpuSpec &spec);

// Writes packs to a file.
void WritePacks(const std::string &path, const std::vector<Pack> &packs);

// The IFO of a title set without PGCs, cells or VOBU map entries (a header and empty
// PGC table, cell address table and VOBU map, one sector each), written as the path's
// file and its .BUP: what a re-timed title's addresses are written into.
void WriteEmptyTitleIfo(const std::string &ifoPath);

} // namespace qm::test
