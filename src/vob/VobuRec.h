// One video object unit as the scan saw it.
#pragma once

#include <array>
#include <cstdint>

namespace qm {

// The bytes of a navigation pack kept per VOBU: DSI VOBU_SRI and the start of SYNCI.
constexpr int kSearchInfoOffset = 1265;
constexpr int kSearchInfoSize = 271;

struct VobuRec
{
    int32_t sriLba = 0;   // LBA of the navigation pack when its search pointers were written
    int32_t startLba = 0; // where the VOBU (its navigation pack) starts now
    uint32_t startPtm = 0;
    uint32_t endPtm = 0;
    int32_t spareSectors = 0; // sectors that could still be added at the multiplex rate
    int32_t sectorCount = 0;  // to the next navigation pack (to the end of the scan for the last)
    std::array<uint8_t, kSearchInfoSize> searchInfo{};
};

} // namespace qm
