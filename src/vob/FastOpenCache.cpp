// Writing, checking and reading the fast-open cache files, and the MRU list over them.
#include "vob/FastOpenCache.h"

#include "base/OsFile.h"
#include "base/ReportHooks.h"
#include "vob/SpuStore.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr const char *kVersionPrefix = "Quillmarch -- Version ";
constexpr const char *kVersionSuffix = " - by Tormo";
// Caches written before this version are not offered.
constexpr float kOldestVersion = 1.4104f;

// The lines of a file, up to maxLines of them.
bool ReadLines(const fs::path &path, std::vector<std::string> &lines, size_t maxLines)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    lines.clear();
    std::string line;
    while (lines.size() < maxLines && std::getline(in, line))
        lines.push_back(line);
    return true;
}

// The whole file, cut into lines as getline cuts them (a last line without its line
// feed counts). The views point into text.
bool ReadAllLines(const fs::path &path, std::string &text, std::vector<std::string_view> &lines)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Read in one go: a film's cache has tens of thousands of lines.
    std::ostringstream whole;
    whole << in.rdbuf();
    text = std::move(whole).str();
    lines.clear();
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.emplace_back(text.data() + at, end - at);
        at = end + 1;
    }
    return true;
}

// "Quillmarch -- Version %f - by Tormo": the version number, or false when the line
// is not a version line.
bool ParseVersion(std::string_view view, float &version)
{
    const std::string line(view);
    const std::string prefix = kVersionPrefix, suffix = kVersionSuffix;
    if (line.compare(0, prefix.size(), prefix) != 0)
        return false;
    const char *start = line.c_str() + prefix.size();
    char *end = nullptr;
    version = std::strtof(start, &end);
    return end != start && std::string(end) == suffix;
}

// "%d": leading white space, a sign, digits; what follows them does not matter.
bool ParseInt(std::string_view line, int &value)
{
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    const bool negative = i < line.size() && line[i] == '-';
    if (i < line.size() && (line[i] == '-' || line[i] == '+'))
        ++i;
    unsigned magnitude = 0;
    const auto [end, error]
        = std::from_chars(line.data() + i, line.data() + line.size(), magnitude);
    if (error != std::errc() || end == line.data() + i
        || magnitude > unsigned(std::numeric_limits<int>::max()) + (negative ? 1u : 0u))
        return false;
    value = negative ? int(-int64_t(magnitude)) : int(magnitude);
    return true;
}

// "\"%[^\"]\" %d": the path between the quotes.
bool ParsePathLine(std::string_view line, std::string &path)
{
    if (line.size() < 2 || line[0] != '"')
        return false;
    const size_t close = line.find('"', 1);
    if (close == std::string_view::npos || close == 1)
        return false;
    path = std::string(line.substr(1, close - 1));
    return true;
}

int64_t ModifiedSeconds(const std::string &path)
{
    struct stat st
    {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return int64_t(st.st_mtime);
}

std::string AbsolutePath(const std::string &path)
{
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    return ec ? path : p.string();
}

// A temporary file renamed over the target, so a reader never sees half a cache.
bool WriteWhole(const fs::path &path, const std::string &text)
{
    const fs::path temp = path.string() + ".new" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << text;
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

} // namespace

int WriteCache(const SpuStore &store, const fs::path &path)
{
    const std::vector<SpuRecord *> units = store.MasterSnapshot();
    const int count = store.files.count();
    if (units.empty() || count < 1 || path.empty())
        return -1;
    std::string text = std::string(QM_VERSION_TEXT) + "\n";
    text += std::to_string(count) + "\n";
    for (int i = 0; i < count; ++i) {
        const std::string file = AbsolutePath(store.files.file(i).path);
        // The format cannot say such a path; a cache that reads back wrong is worse
        // than none.
        if (file.find_first_of("\"\n") != std::string::npos)
            return -1;
        text += "\"" + file + "\" 0\n";
    }
    std::vector<int32_t> lbas;
    lbas.push_back(store.videoPackLba);
    // The continuous time line starts at the first VOBU and takes in every backward
    // jump between two VOBUs: a fast open must see those navigation packs too, or its
    // continuous times differ from the scan's.
    const std::vector<VobuRec> &vobus = store.vobus;
    if (!vobus.empty())
        lbas.push_back(vobus[0].startLba);
    for (size_t i = 1; i < vobus.size(); ++i) {
        if (vobus[i - 1].endPtm > vobus[i].startPtm) {
            lbas.push_back(vobus[i - 1].startLba);
            lbas.push_back(vobus[i].startLba);
        }
    }
    for (const SpuRecord *r : units) {
        // A unit of a file without navigation packs has no VOBU to list.
        if (r->navLba >= 0)
            lbas.push_back(r->navLba);
        for (uint32_t p = 0; p < r->packCount; ++p)
            lbas.push_back(int32_t(r->packs[p].lba));
    }
    std::sort(lbas.begin(), lbas.end());
    lbas.erase(std::unique(lbas.begin(), lbas.end()), lbas.end());
    for (int32_t lba : lbas)
        text += std::to_string(lba) + "\n";
    return WriteWhole(path, text) ? 0 : -1;
}

int CheckCache(const fs::path &path, std::string *firstPath, int *count, bool ignoreDates)
{
    // The head alone: the version, the count and the paths.
    std::vector<std::string> lines;
    if (!ReadLines(path, lines, 2) || lines.size() < 2)
        return -1;
    float version = 0;
    if (!ParseVersion(lines[0], version) || version < kOldestVersion)
        return -1;
    int n = 0;
    if (!ParseInt(lines[1], n) || n <= 0 || !ReadLines(path, lines, size_t(n) + 2)
        || lines.size() < size_t(n) + 2)
        return -1;
    if (count)
        *count = n;
    const int64_t cacheTime = ModifiedSeconds(path.string());
    for (int i = 0; i < n; ++i) {
        std::string file;
        if (!ParsePathLine(lines[size_t(i) + 2], file) || !FileExists(file))
            return -1;
        if (!ignoreDates && ModifiedSeconds(file) > cacheTime)
            return -1;
        if (i == 0 && firstPath)
            *firstPath = file;
    }
    return 0;
}

int FastOpen(SpuStore &store, const fs::path &path)
{
    std::string text;
    std::vector<std::string_view> lines;
    if (!ReadAllLines(path, text, lines))
        return -1;
    store.Reset();
    size_t at = 0;
    float version = 0;
    if (!lines.empty() && ParseVersion(lines[0], version))
        at = 1;
    int n = 0;
    if (at >= lines.size() || !ParseInt(lines[at], n))
        return -1;
    ++at;
    if (n <= 0)
        return 0;
    for (int i = 0; i < n; ++i, ++at) {
        std::string file;
        if (at >= lines.size() || !ParsePathLine(lines[at], file))
            return -1;
        if (store.files.AddFile(file) != 0)
            return -1;
    }
    store.AnnounceFilesOpened();
    store.scannedFromVobs = true;
    store.scanState = kFastOpenPreparing;
    std::vector<int32_t> sectors;
    for (; at < lines.size(); ++at) {
        int lba = 0;
        if (!ParseInt(lines[at], lba))
            break;
        sectors.push_back(lba);
    }
    store.Scan(sectors);
    store.retimeAllowed = false;
    return 0;
}

FastOpenCache::FastOpenCache(fs::path dir)
    : dir_(std::move(dir))
{
    RebuildMru();
}

void FastOpenCache::Remove(int i)
{
    if (i < 0 || i >= Count())
        return;
    std::error_code ec;
    fs::remove(EntryPath(i), ec);
    RebuildMru();
}

fs::path FastOpenCache::EntryPath(int k) const
{
    if (dir_.empty())
        return {};
    return dir_ / ("QuillmarchLastFile" + std::to_string(k) + ".txt");
}

fs::path FastOpenCache::TempPath() const
{
    if (dir_.empty())
        return {};
    return dir_ / "QuillmarchLastFileTemp.txt";
}

void FastOpenCache::RebuildMru()
{
    entries_.clear();
    if (dir_.empty())
        return;
    std::error_code ec;
    for (int k = 0; k < kMruEntries; ++k) {
        Entry entry;
        if (CheckCache(EntryPath(k), &entry.firstPath, &entry.fileCount, false) != 0)
            continue;
        const int valid = int(entries_.size());
        if (k != valid) {
            fs::remove(EntryPath(valid), ec);
            fs::rename(EntryPath(k), EntryPath(valid), ec);
        }
        entries_.push_back(entry);
    }
}

void FastOpenCache::MoveToFront(int i)
{
    if (i <= 0 || i >= Count())
        return;
    std::error_code ec;
    fs::remove(TempPath(), ec);
    fs::rename(EntryPath(i), TempPath(), ec);
    for (int j = i; j >= 1; --j)
        fs::rename(EntryPath(j - 1), EntryPath(j), ec);
    fs::rename(TempPath(), EntryPath(0), ec);
    RebuildMru();
}

int FastOpenCache::FindCache(SpuStore &store, bool ignoreDates)
{
    store.files.SortAndCheck();
    if (store.files.count() < 1)
        return -1;
    const std::string first = AbsolutePath(store.files.file(0).path);
    for (int k = 0; k < Count(); ++k) {
        std::string cachedFirst;
        int count = 0;
        if (CheckCache(EntryPath(k), &cachedFirst, &count, ignoreDates) != 0)
            continue;
        if (strcasecmp(cachedFirst.c_str(), first.c_str()) == 0 && count >= store.files.count())
            return k;
    }
    return -1;
}

void FastOpenCache::SaveCacheForSet(SpuStore &store)
{
    if (dir_.empty() || store.Total() == 0 || store.files.count() == 0)
        return;
    store.files.SortAndCheck();
    int i = FindCache(store, true);
    int count = Count();
    if (i == -1) {
        if (count < kMruEntries) {
            ++count;
        } else {
            std::error_code ec;
            fs::remove(EntryPath(kMruEntries - 1), ec);
        }
        i = count - 1;
    }
    if (WriteCache(store, EntryPath(i)) != 0)
        return;
    // The list now holds the new entry (where the check of the others put it); then it
    // goes to the front.
    RebuildMru();
    MoveToFront(FindCache(store, false));
}

std::string FastOpenCache::MenuText(const Entry &entry)
{
    if (entry.fileCount >= 2)
        return Format("%s - %d files", entry.firstPath.c_str(), entry.fileCount);
    return Format("%s ", entry.firstPath.c_str());
}

} // namespace qm
