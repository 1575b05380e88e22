// Navigation-pack addresses that follow packs moved by retiming.
#include "dvdnav/NavPack.h"

#include "base/Bytes.h"
#include "base/ReportHooks.h"

namespace qm {

namespace {

// One VOBU_SRI entry: its offset in the searchInfo copy, its direction, and whether it
// is one of the two 19-entry tables (offset bits 0-29; bits 30-31 kept).
struct SriEntry
{
    int offset;
    // The direction is not in the stored value but follows from the entry's place, so it has to be
    // kept here.
    bool backward;
    bool table;
};

// The entries cover bytes 0 to 167 without a gap: 42 entries of four bytes, forward ones first,
// then backward ones.
std::vector<SriEntry> MakeSriEntries()
{
    std::vector<SriEntry> entries;
    entries.push_back({0, false, false}); // next VOBU with video
    for (int k = 0; k < 19; ++k)
        entries.push_back({4 + 4 * k, false, true});
    entries.push_back({80, false, false}); // next VOBU
    entries.push_back({84, true, false});  // previous VOBU
    for (int k = 0; k < 19; ++k)
        entries.push_back({88 + 4 * k, true, true});
    entries.push_back({164, true, false}); // previous VOBU with video
    return entries;
}

const std::vector<SriEntry> &SriEntries()
{
    static const std::vector<SriEntry> entries = MakeSriEntries();
    return entries;
}

} // namespace

// The VOBU end always moves by d, a reference frame's end only if the change lies at or before it.
// With the pack at 1000 and the change at 1010, an end of 8 stays and an end of 12 becomes 12 + d.
void AdjustVobuEnd(uint8_t *pack, int32_t packLba, int32_t changedLba, int d)
{
    AddBE32(pack, kDsiVobuEa, d);
    const int64_t relative = int64_t(changedLba) - packLba;
    for (int field : {kDsiVobu1stRefEa, kDsiVobu2ndRefEa, kDsiVobu3rdRefEa})
        if (relative <= int64_t(GetBE32(pack, size_t(field))))
            AddBE32(pack, size_t(field), d);
}

// The pack states its own sector in both the PCI and the DSI, and the two must move together.
void ShiftNavPack(uint8_t *pack, int d)
{
    AddBE32(pack, kPciNvPckLbn, d);
    AddBE32(pack, kDsiNvPckLbn, d);
}

// Reads the offsets against the old places (sriLba) and writes them against the new ones
// (startLba), so all new places must be set first. From 100, an offset of 20 means 120; if these
// VOBUs now start at 104 and 130, it becomes 26. sriLba is not updated, so a second call would
// misread the new offsets.
bool RemapSearchPointers(std::vector<VobuRec> &vobus, size_t i)
{
    if (i >= vobus.size())
        return false;
    VobuRec &r = vobus[i];
    bool changed = false;
    for (const SriEntry &entry : SriEntries()) {
        const uint32_t v = GetBE32(r.searchInfo.data(), size_t(entry.offset));
        // Without bit 31, or with the end-of-cell value, the entry holds no distance to convert.
        if (!(v & 0x80000000u) || v == kSriEndOfCell)
            continue;
        int64_t o = entry.table ? (v & 0x3FFFFFFFu) : (v & 0x7FFFFFFFu);
        if (entry.backward)
            o = -o;
        const int64_t target = int64_t(r.sriLba) + o;
        // The VOBUs ascend, so the walk stops once it has passed the target.
        int64_t found = -1;
        if (o < 1) {
            for (int64_t j = int64_t(i); j >= 0 && vobus[size_t(j)].sriLba >= target; --j)
                if (vobus[size_t(j)].sriLba == target) {
                    found = j;
                    break;
                }
        } else {
            for (size_t j = i; j < vobus.size() && vobus[j].sriLba <= target; ++j)
                if (vobus[j].sriLba == target) {
                    found = int64_t(j);
                    break;
                }
        }
        // Without a match the old offset is kept, which rebuilds the same value, so the entry is
        // only logged.
        int64_t offset = o;
        if (found >= 0) {
            offset = int64_t(vobus[size_t(found)].startLba) - r.startLba;
        } else {
            LogF(0, "VOBU SRI offset corrupted at LBA %d", r.startLba);
        }
        // The sign is dropped because the entry's position gives the direction; the flag bits are
        // put back.
        uint32_t magnitude = uint32_t(offset < 0 ? -offset : offset);
        uint32_t value = entry.table ? (v & 0xC0000000u) | (magnitude & 0x3FFFFFFFu)
                                     : 0x80000000u | (magnitude & 0x7FFFFFFFu);
        if (value != v) {
            PutBE32(r.searchInfo.data(), size_t(entry.offset), value);
            changed = true;
        }
    }
    return changed;
}

// Gives absolute sectors in entry order, without checking that a VOBU starts there; repeated
// targets are kept.
std::vector<int64_t> SearchPointerTargets(const uint8_t *sri, int64_t lba)
{
    std::vector<int64_t> targets;
    for (const SriEntry &entry : SriEntries()) {
        const uint32_t v = GetBE32(sri, size_t(entry.offset));
        if (!(v & 0x80000000u) || v == kSriEndOfCell)
            continue;
        const int64_t o = entry.table ? (v & 0x3FFFFFFFu) : (v & 0x7FFFFFFFu);
        targets.push_back(entry.backward ? lba - o : lba + o);
    }
    return targets;
}

// Targets go through newPlaceOf instead of a search among VOBU starts. With sriLba 100, 0x8005
// points to 95; if that moves to 97 and the VOBU to 104, the result is 0x8007.
bool RemapSyncInfo(VobuRec &r, const std::function<int32_t(int32_t)> &newPlaceOf)
{
    bool changed = false;
    uint8_t *synci = r.searchInfo.data() + kSynciOffset;
    // Audio: 16 bits, bit 15 the direction, the rest the offset in sectors; 0 for none.
    for (int k = 0; k < kAudioSyncEntries; ++k) {
        const uint16_t v = GetBE16(synci, size_t(2 * k));
        const int32_t magnitude = v & 0x7FFF;
        if (magnitude == 0 || magnitude == 0x7FFF || magnitude == 0x3FFF)
            continue;
        const int32_t target = r.sriLba + ((v & 0x8000) ? -magnitude : magnitude);
        const int32_t offset = newPlaceOf(target) - r.startLba;
        const int32_t size = offset < 0 ? -offset : offset;
        // A size of 0 would read as no entry, and 0x3FFF is one of the values skipped above.
        if (size == 0 || size >= 0x3FFF)
            continue; // cannot be expressed: left as it was
        const uint16_t value = uint16_t((offset < 0 ? 0x8000 : 0) | size);
        if (value != v) {
            PutBE16(synci, size_t(2 * k), value);
            changed = true;
        }
    }
    // Subpictures: 32 bits, bit 31 the direction; 0 and all ones mean no address.
    for (int k = 0; k < kSubpictureSyncEntries; ++k) {
        // The 32-bit subpicture entries begin right behind the 16-bit audio ones.
        const size_t at = size_t(2 * kAudioSyncEntries + 4 * k);
        const uint32_t v = GetBE32(synci, at);
        const int64_t magnitude = v & 0x7FFFFFFF;
        if (magnitude == 0 || magnitude == 0x7FFFFFFF || magnitude == 0x3FFFFFFF)
            continue;
        // Summed in 64 bits, since a 31-bit distance added to a sector can exceed an int32_t.
        const int64_t target = int64_t(r.sriLba) + ((v & 0x80000000u) ? -magnitude : magnitude);
        const int64_t offset = int64_t(newPlaceOf(int32_t(target))) - r.startLba;
        const int64_t size = offset < 0 ? -offset : offset;
        if (size == 0 || size >= 0x3FFFFFFF)
            continue;
        const uint32_t value = uint32_t((offset < 0 ? 0x80000000u : 0) | uint32_t(size));
        if (value != v) {
            PutBE32(synci, at, value);
            changed = true;
        }
    }
    return changed;
}

} // namespace qm
