// The recent-files list, read from the fast-open cache files.
#include "MruList.h"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace qm::ui {

// Finds which recent file sets can still be offered in a menu. ReadMruEntries goes through the
// slots, builds each path with MruCachePath and keeps the entries that CheckCache accepts;
// MruItemText then words one for display. Nothing is cached between calls, so each read looks at
// the disk again.
std::filesystem::path MruCachePath(const std::filesystem::path &dir, int slot)
{
    return dir / ("QuillmarchLastFile" + std::to_string(slot) + ".txt");
}

// Fills entry as it goes, so after a false return its paths may be partly filled and must not be
// used.
bool CheckCache(const std::filesystem::path &cache, MruEntry &entry, bool ignoreDates)
{
    std::ifstream in(cache);
    if (!in)
        return false;
    std::string line;
    if (!std::getline(in, line))
        return false;
    float version = 0;
    char tail[8] = {0};
    // %1s picks up the single character after "Torm", so a line that ends there gives one
    // conversion and fails. The f suffix keeps the comparison in float, as version is.
    if (std::sscanf(line.c_str(), "Quillmarch -- Version %f - by Torm%1s", &version, tail) != 2
        || tail[0] != 'o' || version < 1.4104f)
        return false;
    if (!std::getline(in, line))
        return false;
    int count = 0;
    if (std::sscanf(line.c_str(), "%d", &count) != 1 || count <= 0)
        return false;
    std::error_code ec;
    const auto cacheTime = std::filesystem::last_write_time(cache, ec);
    if (ec)
        return false;
    entry.paths.clear();
    for (int i = 0; i < count; ++i) {
        if (!std::getline(in, line) || line.size() < 2 || line[0] != '"')
            return false;
        size_t close = line.find('"', 1);
        if (close == std::string::npos)
            return false;
        std::string path = line.substr(1, close - 1);
        auto fileTime = std::filesystem::last_write_time(path, ec);
        if (ec)
            return false;
        // Seconds, as the file system's times are compared elsewhere.
        using std::chrono::duration_cast;
        using std::chrono::seconds;
        // A file written in the same second as the cache still passes: 10.9 against 10.2 compares
        // as 10 and 10.
        if (!ignoreDates
            && duration_cast<seconds>(fileTime.time_since_epoch())
                   > duration_cast<seconds>(cacheTime.time_since_epoch()))
            return false;
        entry.paths.push_back(path);
    }
    entry.fileCount = count;
    // front() needs at least one path, which the count check above ensures.
    entry.firstPath = entry.paths.front();
    return true;
}

std::vector<MruEntry> ReadMruEntries(const std::filesystem::path &dir)
{
    std::vector<MruEntry> out;
    if (dir.empty())
        return out;
    for (int k = 0; k < kMruSlots; ++k) {
        MruEntry e;
        if (CheckCache(MruCachePath(dir, k), e, false)) {
            // Rejected slots leave no gap in the result, so an entry's position does not tell its
            // slot.
            e.slot = k;
            out.push_back(std::move(e));
        }
    }
    return out;
}

std::string MruItemText(const MruEntry &entry)
{
    if (entry.fileCount >= 2)
        return entry.firstPath + " - " + std::to_string(entry.fileCount) + " files";
    return entry.firstPath + " ";
}

} // namespace qm::ui
