// The sector addresses of a navigation pack that follow moved packs: its own LBA, the
// end of its VOBU and of its reference pictures, and the VOBU search pointers.
#pragma once

#include "dvdnav/VobuRec.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qm {

// Offsets from the start of a navigation pack.
constexpr int kPciNvPckLbn = 45;
constexpr int kDsiNvPckLbn = 1035;
constexpr int kDsiVobuEa = 1039;
constexpr int kDsiVobu1stRefEa = 1043;
constexpr int kDsiVobu2ndRefEa = 1047;
constexpr int kDsiVobu3rdRefEa = 1051;
constexpr int kDsiVobuSri = 1265;
constexpr int kVobuSriSize = 168;
// A search pointer that marks the end of the cell; never changed.
constexpr uint32_t kSriEndOfCell = 0xBFFFFFFF;

// A sector was inserted into (d = +1) or removed from (d = -1) the VOBU of this pack at
// changedLba; packLba is where the pack is now. vobu_ea follows, and so does every
// reference end address at or after the changed sector. Additions wrap modulo 2^32.
void AdjustVobuEnd(uint8_t *pack, int32_t packLba, int32_t changedLba, int d);
// The pack itself moved by d sectors: both nv_pck_lbn fields follow.
void ShiftNavPack(uint8_t *pack, int d);

// Rewrites the search pointers kept in vobus[i].searchInfo for the VOBUs' new places:
// each pointer's target is found by where the VOBUs were when their pointers were last
// written (sriLba) and measured again between their present places (startLba). A target
// that was no navigation pack is logged and left. True when a stored value changed.
bool RemapSearchPointers(std::vector<VobuRec> &vobus, size_t i);

// The sectors the VOBU search pointers of a navigation pack at lba lead to, from the
// search information at sri (the pack's byte 1265, or a VobuRec's copy): every pointer
// that says a VOBU exists, without the end-of-cell mark.
std::vector<int64_t> SearchPointerTargets(const uint8_t *sri, int64_t lba);

// Rewrites the synchronisation addresses kept in r.searchInfo (the first audio pack of
// each audio stream, the VOBU of each subpicture stream, relative to the navigation
// pack): newPlaceOf gives, for a sector where it was when they were last written, where
// it is now. True when a stored value changed.
bool RemapSyncInfo(VobuRec &r, const std::function<int32_t(int32_t)> &newPlaceOf);

} // namespace qm
