// The preview engine's own read-only handles on the VOB files of a set. Sector n of the
// set is byte n * 2048 of the files laid end to end, the same numbering as the VobFileSet
// opened from the same first file.
#pragma once

#include "base/OsFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qm {

constexpr int kMaxEngineFiles = 256;

class EngineFiles
{
public:
    // Opens the path and, with followNumbering, its successors: the digits after the last
    // "_" of the file name are counted up ("VTS_01_1.VOB", "VTS_01_2.VOB", ...) until a
    // file is missing. A name whose "_" is not followed by 1-9 (part 0, VIDEO_TS) is
    // opened alone. Closes the previous set first. Returns the number of files opened.
    int Open(const std::string &firstPath, bool followNumbering);
    void Close();

    int count() const { return int(files_.size()); }
    const std::string &path(int i) const { return files_[size_t(i)]->path(); }
    int64_t size(int i) const { return sizes_[size_t(i)]; }
    int64_t totalSize() const { return totalSize_; }
    int32_t totalSectors() const { return int32_t(totalSize_ / 2048); }
    // Byte offset of file i's first byte in the set.
    int64_t base(int i) const { return bases_[size_t(i)]; }

    // Up to n bytes of file i at offset; the bytes read, or -1.
    int64_t ReadAt(int i, int64_t offset, void *buffer, size_t n) const;

    // File index and byte offset within it of a sector of the set. A sector at or past
    // the end maps to the end of the last file.
    void SectorToPosition(int64_t sector, int *file, int64_t *offset) const;

    // The path after "_<n>" of the file name becomes "_<n+1>"; empty when the name does
    // not take part in numbering.
    static std::string NextNumberedPath(const std::string &path);

private:
    std::vector<std::unique_ptr<OsFile>> files_;
    std::vector<int64_t> sizes_;
    std::vector<int64_t> bases_;
    int64_t totalSize_ = 0;
};

} // namespace qm
