// Fast-open cache files: after a scan or a save, a small text file lists the VOB files
// of the set and the sectors that matter (the video-format pack, the navigation pack
// before every unit and every pack of every unit); a fast open reads only those sectors
// through the scanner's list mode. Up to 8 such files, in the configuration directory,
// are the recent-files (MRU) list, entry 0 the most recent.
//
// File format, one item per line: the version line, the number of VOB files, each
// file's full path in double quotes followed by " 0", then the LBAs in ascending order.
// Besides the packs of the units and their navigation packs, the LBAs include the
// navigation packs that make the continuous time line: the first VOBU's and the two
// around every backward jump of the presentation time.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qm {

class SpuStore;

constexpr int kMruEntries = 8;

// Writes the cache of the store's set: 0, or -1 when it has no units or no files, a
// path cannot be written in the format (it holds a double quote or a line feed) or the
// file cannot be created.
int WriteCache(const SpuStore &store, const std::filesystem::path &path);
// 0 when the file is a cache whose files all exist and (unless ignoreDates) none of them
// changed after the cache was written; firstPath and count get the first VOB path and
// the number of files when given. The sector lines are not read.
int CheckCache(const std::filesystem::path &path,
               std::string *firstPath,
               int *count,
               bool ignoreDates);
// Resets the store, opens the cached files and scans only the cached sectors. 0, or -1
// when the cache cannot be read or a listed file cannot be opened. Retiming stays off.
// Runs on the calling thread (the fast-open job's).
int FastOpen(SpuStore &store, const std::filesystem::path &path);

// The MRU list over the cache files. Called on the interface thread (the CLI's only).
class FastOpenCache
{
public:
    struct Entry
    {
        std::string firstPath;
        int fileCount = 0;
    };

    // Reads the list at once (RebuildMru). An empty dir (no configuration directory)
    // gives an empty list that never writes.
    explicit FastOpenCache(std::filesystem::path dir);

    // "QuillmarchLastFile%d.txt", "QuillmarchLastFileTemp.txt" in the directory.
    std::filesystem::path EntryPath(int k) const;
    std::filesystem::path TempPath() const;

    // Checks entries 0-7; valid files move down over invalid ones to close the gaps.
    void RebuildMru();
    // Makes entry i entry 0, the others move one down (only for 0 < i < Count()).
    void MoveToFront(int i);
    // Drops entry i (its sectors no longer describe the files); the later ones move up.
    void Remove(int i);
    // The first entry for the store's set: same first path (without regard to case)
    // and at least as many files. -1 when none.
    int FindCache(SpuStore &store, bool ignoreDates);
    // Writes the cache of the store's set into its entry (a new one when there is none,
    // dropping the oldest of 8) and moves it to the front. Nothing without units or
    // files.
    void SaveCacheForSet(SpuStore &store);

    int Count() const { return int(entries_.size()); }
    const std::vector<Entry> &Entries() const { return entries_; }
    // The File menu's text of an entry: "%s - %d files", or "%s " for one file.
    static std::string MenuText(const Entry &entry);

private:
    std::filesystem::path dir_;
    std::vector<Entry> entries_;
};

} // namespace qm
