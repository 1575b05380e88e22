// A file of subpicture packs without navigation packs (a VobSub .sub) is timed, coloured
// and named by an index beside it (its .idx): what the scan takes from that index.
#pragma once

#include "dvdnav/Clut.h"
#include "spu/Picture.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace qm {

struct SourceIndex
{
    std::string path; // the index file
    // The frame the units are shown on; unknown when the index does not say (the scan
    // then takes it from the units' lowest display row, as for a .sup file).
    VideoFormat format = kFormatUnknown;
    // Byte offset of a unit's first pack in the file -> the unit's time (90 kHz ticks).
    std::map<int64_t, uint32_t> times;
    bool hasPalette = false;
    Clut palette;
    // Two-character language per stream (0x20 + i); blanks when the index names none.
    std::array<std::array<char, 2>, 32> languages{};

    SourceIndex()
    {
        for (auto &l : languages)
            l = {' ', ' '};
    }
};

} // namespace qm
