// The recent-files list: the headers of the fast-open cache files in the configuration
// directory, read without changing them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qm::ui {

constexpr int kMruSlots = 8;

struct MruEntry
{
    int slot = 0;          // k of QuillmarchLastFile<k>.txt
    std::string firstPath; // the cached first VOB path
    int fileCount = 0;     // VOB files in the cached set
    std::vector<std::string> paths;
};

// "<dir>/QuillmarchLastFile<k>.txt"
std::filesystem::path MruCachePath(const std::filesystem::path &dir, int slot);

// Reads the version line ("Quillmarch -- Version %f - by Tormo", at least 1.4104), the
// file count (at least 1) and the paths of a cache file. False when the header does not
// read, a listed file is missing, or (unless ignoreDates) a listed file is newer than
// the cache file.
bool CheckCache(const std::filesystem::path &cache, MruEntry &entry, bool ignoreDates);

// The valid entries among slots 0-7, in slot order.
std::vector<MruEntry> ReadMruEntries(const std::filesystem::path &dir);

// The menu text of an entry: "%s " for one file, "%s - %d files" for more.
std::string MruItemText(const MruEntry &entry);

} // namespace qm::ui
