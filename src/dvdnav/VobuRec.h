// One video object unit as the scan saw it.
#pragma once

#include <array>
#include <cstdint>

namespace qm {

// The bytes of a navigation pack kept per VOBU: DSI VOBU_SRI (168 bytes) and SYNCI (the
// 8 audio and 32 subpicture synchronisation addresses, 144 bytes). Retiming rewrites
// both when packs move.
constexpr int kSearchInfoOffset = 1265;
constexpr int kSearchInfoSize = 312;
constexpr int kSynciOffset = 168; // within searchInfo
constexpr int kAudioSyncEntries = 8;
constexpr int kSubpictureSyncEntries = 32;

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
