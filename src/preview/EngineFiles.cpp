/*
 * Opens a numbered run of files and presents them as one byte range. Open fills parallel vectors
 * of handles, sizes and start offsets that share one index; SectorToPosition walks the sizes to
 * get the file index and offset that ReadAt takes.
 */
#include "preview/EngineFiles.h"

#include <cctype>

namespace qm {

std::string EngineFiles::NextNumberedPath(const std::string &path)
{
    // Only the file name counts: a "_1" in a directory name is no part number.
    size_t nameStart = path.find_last_of('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    size_t underscore = path.find_last_of('_');
    if (underscore == std::string::npos || underscore < nameStart)
        return {};
    size_t digits = underscore + 1;
    if (digits >= path.size() || path[digits] < '1' || path[digits] > '9')
        return {};
    size_t end = digits;
    long number = 0;
    // The bound keeps number below 1000000000, so it fits a 32-bit long; digits beyond it stay in
    // the tail.
    while (end < path.size() && std::isdigit(static_cast<unsigned char>(path[end]))
           && number < 100000000) {
        number = number * 10 + (path[end] - '0');
        ++end;
    }
    // "VTS_01_9.VOB" gives "VTS_01_10.VOB".
    return path.substr(0, digits) + std::to_string(number + 1) + path.substr(end);
}

int EngineFiles::Open(const std::string &firstPath, bool followNumbering)
{
    Close();
    std::string path = firstPath;
    while (!path.empty() && int(files_.size()) < kMaxEngineFiles) {
        auto file = std::make_unique<OsFile>();
        if (!file->OpenReadOnly(path))
            break;
        file->AdviseSequential();
        files_.push_back(std::move(file));
        if (!followNumbering)
            break;
        path = NextNumberedPath(path);
    }
    for (const auto &f : files_) {
        int64_t s = f->Size();
        // A negative size counts as 0, so later bases never move backwards.
        if (s < 0)
            s = 0;
        bases_.push_back(totalSize_);
        sizes_.push_back(s);
        totalSize_ += s;
    }
    return count();
}

void EngineFiles::Close()
{
    files_.clear();
    sizes_.clear();
    bases_.clear();
    totalSize_ = 0;
}

int64_t EngineFiles::ReadAt(int i, int64_t offset, void *buffer, size_t n) const
{
    if (i < 0 || i >= count())
        return -1;
    return files_[size_t(i)]->ReadAt(offset, buffer, n);
}

void EngineFiles::SectorToPosition(int64_t sector, int *file, int64_t *offset) const
{
    int64_t p = sector * 2048;
    int i = 0;
    // With sizes 4096 and 6144, sector 3 is byte 6144: file 1, offset 2048. The last file takes
    // whatever remains, and empty files before it are passed over.
    while (i < count() - 1 && p >= sizes_[size_t(i)]) {
        p -= sizes_[size_t(i)];
        ++i;
    }
    *file = i;
    *offset = p;
}

} // namespace qm
