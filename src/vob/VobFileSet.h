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
    void ExpandFullDomain(const std::string &path);
    static int LargestTitleSet(const std::string &directory);
    // The first title VOB of the largest title set of the folder that holds path (an
    // .ifo or any file of the folder), as "-A" and an .ifo on the command line open it.
    static std::string LargestTitleSetVob(const std::string &path);
    // Fills firstLba and sectorCount from the file sizes; returns the total sectors.
    int32_t ComputeLayout();
    bool IsFullTitleDomain() const;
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

    int count() const { return count_; }
    bool writable() const { return writable_; }
    const VobFile &file(int i) const { return files_[size_t(i)]; }
    VobFile &file(int i) { return files_[size_t(i)]; }
    int32_t totalSectors() const;
    // The index of the file whose handle this is, or -1.
    int IndexOf(const OsFile *handle) const;

private:
    std::array<VobFile, kMaxVobFiles> files_;
    int count_ = 0;
    bool writable_ = true;
};

} // namespace qm
