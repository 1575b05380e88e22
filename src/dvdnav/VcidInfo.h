// Per VOB id/cell id pair: the PGC that plays it first, that PGC's colour table, the
// subpicture stream languages and display modes, and the audio streams.
#pragma once

#include "dvdnav/Clut.h"

#include <array>
#include <cstdint>
#include <string>

namespace qm {

// Display-mode bits of a subpicture stream.
enum SpMode : uint8_t { kMode43 = 1, kModeWide = 2, kModeLetterbox = 4, kModePanScan = 8 };

struct VcidInfo
{
    uint32_t key = 0;     // (VOB id << 8) + cell id
    int domain = 0;       // 0 title domain; else the 1-based menu language unit
    int pgc = 0;          // 1-based
    Clut *clut = nullptr; // owned by the store's CLUT list
    std::array<std::array<char, 2>, 32> spLanguage{};
    std::array<uint8_t, 32> spModes{};
    int audioCount = 0;
    std::array<int, 8> audioId{};
    std::array<std::string, 8> audioLanguage{};
    bool clutModified = false;
};

} // namespace qm
