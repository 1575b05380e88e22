// The VOB files of one domain of one title set, addressed as one space of 2048-byte
// sectors. A sector's index in that space is its LBA.
#pragma once

#include "base/OsFile.h"
#include "dvdnav/DvdName.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class WriteJournal;

constexpr int kSectorSize = 2048;
constexpr int kMaxVobFiles = 10;
constexpr size_t kMaxPathLength = 1023;

struct VobFile
{
    std::string path;
    // The handle object lives as long as the slot; ReopenFiles reopens it in place, so
    // pack lists that point at it stay valid.
    std::unique_ptr<OsFile> handle;
    int32_t firstLba = 0;
    int32_t sectorCount = 0;

    bool InUse() const { return handle && handle->IsOpen(); }
};

class VobFileSet
{
public:
    VobFileSet() = default;
    VobFileSet(const VobFileSet &) = delete;
    VobFileSet &operator=(const VobFileSet &) = delete;

    void Reset();
    // 0, or -1 when the file cannot be opened at all (or the set is full, or the path
    // too long: both reported).
    int AddFile(const std::string &path);
    void SortAndCheck();
    // Adds every part 1-9 of path's domain that opens, and names in one alert each part
    // before the last one there that is missing, unreadable or empty.
    void ExpandFullDomain(const std::string &path);
    static int LargestTitleSet(const std::string &directory);
    // The first title VOB of the largest title set of the folder that holds path (an
    // .ifo or any file of the folder), as "-A" and an .ifo on the command line open it.
    static std::string LargestTitleSetVob(const std::string &path);
    // Fills firstLba and sectorCount from the file sizes; returns the total sectors.
    int32_t ComputeLayout();
    // Parts 1, 2, ... of a title domain, each with sectors, and no further part on disk.
    bool IsFullTitleDomain() const;
    // For a set of title VOBs: one line for each part of its domain, up to the last one
    // in the set or on disk, that is missing, cannot be read or holds no sector
    // ("PATH is missing"); empty when there is none. A part that is there and readable
    // but was not opened is no gap.
    std::vector<std::string> DomainGaps() const;
    // File index and sector within it, or {-1, -1}.
    std::pair<int, int32_t> FileOfLba(int32_t lba) const;
    int ReadSectors(int32_t first, int32_t count, uint8_t *buffer) const;
    // With a journal, the sectors' original bytes are durably in it before each write.
    int WriteSectors(int32_t first,
                     int32_t count,
                     const uint8_t *buffer,
                     WriteJournal *journal = nullptr);
    // Closes and reopens every file (after saving and retiming). The handle objects
    // stay the same, so records need no update.
    void ReopenFiles();
    static std::string IfoPathFor(const std::string &vobPath);
    static std::string VobName(int titleSet, int part);
    // "PATH is missing", "PATH can't be read: ...", "PATH is empty" (no whole sector) or
    // "PATH ends in a partial sector: ..."; empty for a readable part of whole sectors.
    static std::string PartProblem(const std::string &path);

    int count() const { return count_; }
    bool writable() const { return writable_; }
    // Why the first file that opened read-only could not be written ("PATH is in use by
    // another program", "PATH is read-only"); empty while writable.
    const std::string &readOnlyReason() const { return readOnlyReason_; }
    // "PATH is in use by another program" for the first file of the set whose write lock
    // another program holds; empty when none.
    const std::string &inUseElsewhere() const { return inUseElsewhere_; }
    const VobFile &file(int i) const { return files_[size_t(i)]; }
    VobFile &file(int i) { return files_[size_t(i)]; }
    int32_t totalSectors() const;
    // The index of the file whose handle this is, or -1.
    int IndexOf(const OsFile *handle) const;

private:
    std::array<VobFile, kMaxVobFiles> files_;
    int count_ = 0;
    bool writable_ = true;
    std::string readOnlyReason_;
    std::string inUseElsewhere_;
};

} // namespace qm
