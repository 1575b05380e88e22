// Opening, ordering and addressing the VOB files of a set.
#include "vob/VobFileSet.h"

#include "base/ReportHooks.h"
#include "base/WriteJournal.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace qm {

// Goes over every slot and not just the first count_, because SortAndCheck can lower count_ and
// leave opened files behind it. writable_ must go back to true here, as AddFile only ever clears
// it.
void VobFileSet::Reset()
{
    for (auto &f : files_) {
        f.handle.reset();
        f.path.clear();
        f.firstLba = f.sectorCount = 0;
    }
    count_ = 0;
    writable_ = true;
    readOnlyReason_.clear();
    inUseElsewhere_.clear();
}

// Returns 0 when the file was added and -1 when it was not. The slot is filled only after an open
// has succeeded, so a failed call leaves the set as it was. The addresses stay 0 until
// ComputeLayout runs.
int VobFileSet::AddFile(const std::string &path)
{
    if (count_ >= kMaxVobFiles) {
        AlertF(0,
               "Too many files: a set holds at most %d VOB files; %s was not opened",
               kMaxVobFiles,
               path.c_str());
        return -1;
    }
    if (path.size() > kMaxPathLength) {
        AlertF(0, "The path is too long to be opened:\n%.200s...", path.c_str());
        return -1;
    }
    auto handle = std::make_unique<OsFile>();
    bool readWrite = handle->OpenReadWrite(path);
    if (!readWrite && !handle->OpenReadOnly(path))
        return -1;
    if (!readWrite) {
        // Kept apart from readOnlyReason_, which holds the first failure of whatever kind: if file
        // 1 is read-only and file 2 is in use, each text describes a different file.
        if (inUseElsewhere_.empty() && handle->failure() == OpenFailure::InUse)
            inUseElsewhere_ = WriteFailureText(path, *handle);
        // Only the first file that can't be written raises the alert; later ones find writable_
        // already false. One such file makes the whole set unwritable.
        if (writable_) {
            // Another program's write lock is no property of the file: say which it is.
            if (handle->failure() == OpenFailure::InUse)
                AlertF(0,
                       "File %s is in use by another program, you won't be able to save your "
                       "changes!",
                       path.c_str());
            else
                AlertF(0,
                       "File %s is read-only, you won't be able to save your changes!",
                       path.c_str());
            readOnlyReason_ = WriteFailureText(path, *handle);
        }
        writable_ = false;
    }
    VobFile &f = files_[size_t(count_)];
    f.path = path;
    f.handle = std::move(handle);
    f.firstLba = f.sectorCount = 0;
    ++count_;
    return 0;
}

// Must run before ComputeLayout, since it swaps whole entries and may shorten the set, while the
// addresses follow from the final order and count.
void VobFileSet::SortAndCheck()
{
    for (int i = 0; i < count_; ++i)
        for (int j = i + 1; j < count_; ++j)
            // Unsigned byte order, case-sensitive, as std::string compares.
            if (files_[size_t(i)].path > files_[size_t(j)].path)
                std::swap(files_[size_t(i)], files_[size_t(j)]);

    // Looking at the first file is enough: within one title set VTS_01_0.VOB sorts before
    // VTS_01_1.VOB, and a menu of a later title set is cut off by the next check.
    if (count_ >= 2) {
        auto first = ParseDvdName(files_[0].path);
        if ((first && first->part == 0) || IsVideoManagerName(files_[0].path)) {
            AlertMessage("All files must belong to the same domain!\nOpening the menu");
            count_ = 1;
        }
    }
    if (count_ >= 2) {
        // The fallbacks differ (-1 for the first file, 0 for the others), so a first name that
        // can't be parsed matches no other and is kept alone. With VTS_01_1, VTS_01_2 and VTS_02_1
        // the loop stops at index 2 and keeps two files.
        auto first = ParseDvdName(files_[0].path);
        int titleSet = first ? first->titleSet : -1;
        for (int i = 1; i < count_; ++i) {
            auto name = ParseDvdName(files_[size_t(i)].path);
            int other = name ? name->titleSet : 0;
            if (other != titleSet) {
                AlertMessage("All files must belong to the same VTS! Keeping first one(s)\n");
                count_ = i;
                break;
            }
        }
    }
}

// Any part of a domain brings in all of them: the digit five characters from the end is replaced
// by 1 to 9 in turn, so VTS_01_3.VOB also finds VTS_01_1.VOB. A menu or a name of another form is
// added by itself.
void VobFileSet::ExpandFullDomain(const std::string &path)
{
    auto name = ParseDvdName(path);
    size_t dot = path.size() >= 5 ? path.size() - 5 : std::string::npos;
    if (!name || name->part < 1 || dot == std::string::npos) {
        AddFile(path);
        return;
    }
    for (int k = 1; k <= 9; ++k) {
        std::string candidate = path;
        candidate[dot] = char('0' + k);
        if (FileExists(candidate))
            AddFile(candidate);
    }
    // A part skipped without a word would let the next one be taken for its follower.
    const std::vector<std::string> gaps = DomainGaps();
    if (!gaps.empty()) {
        std::string text = "Not every part of the title domain could be opened:";
        for (const auto &g : gaps)
            text += "\n" + g;
        AlertMessage(text);
    }
}

// Returns an empty string for a usable part, otherwise a sentence that starts with the path. The
// order matters: each test relies on the one before, and the first problem found is the one
// reported.
std::string VobFileSet::PartProblem(const std::string &path)
{
    if (!FileExists(path))
        return path + " is missing";
    OsFile probe;
    if (!probe.OpenReadOnly(path))
        return path + " can't be read: " + std::strerror(probe.failureErrno());
    const int64_t size = probe.Size();
    if (size < kSectorSize)
        return path + " is empty";
    // A disc's files are whole sectors: the rest of this one is lost, and every address
    // after it would be wrong.
    if (size % kSectorSize != 0)
        return path + " ends in a partial sector: it was cut short";
    // A directory opens, but cannot be read.
    uint8_t byte = 0;
    if (probe.ReadAt(0, &byte, 1) != 1)
        return path + " can't be read";
    return {};
}

// Describes each part that is missing or unusable, from 1 to the highest one known. It is empty as
// well when the first file is no title part, as there is no domain to check then.
std::vector<std::string> VobFileSet::DomainGaps() const
{
    std::vector<std::string> gaps;
    if (count_ < 1)
        return gaps;
    const std::string &first = files_[0].path;
    auto name = ParseDvdName(first);
    if (!name || name->part < 1 || first.size() < 5 || IsVideoManagerName(first))
        return gaps;
    auto partPath = [&](int k) {
        std::string p = first;
        p[p.size() - 5] = char('0' + k);
        return p;
    };
    std::array<int, 10> inSet{}; // the index + 1 of each part in the set
    for (int i = 0; i < count_; ++i) {
        auto n = ParseDvdName(files_[size_t(i)].path);
        if (n && n->titleSet == name->titleSet && n->part >= 1 && n->part <= 9)
            inSet[size_t(n->part)] = i + 1;
    }
    // The highest part that is in the set or on disk ends the check, so a domain of four parts
    // doesn't report 5 to 9 as missing. With parts 1 and 3 present, last is 3 and part 2 is a gap.
    int last = 0;
    for (int k = 1; k <= 9; ++k)
        if (inSet[size_t(k)] || FileExists(partPath(k)))
            last = k;
    for (int k = 1; k <= last; ++k) {
        const std::string path
            = inSet[size_t(k)] ? files_[size_t(inSet[size_t(k)] - 1)].path : partPath(k);
        std::string problem = PartProblem(path);
        if (!problem.empty())
            gaps.push_back(problem);
    }
    return gaps;
}

// Adds up the parts of each title set until one can't be opened. The comparison is strict, so the
// lowest number wins a tie, and 1 is returned when nothing was found.
int VobFileSet::LargestTitleSet(const std::string &directory)
{
    int best = 1;
    int64_t bestSectors = 0;
    for (int n = 1; n <= 99; ++n) {
        int64_t sectors = 0;
        for (int part = 1; part <= 10; ++part) {
            std::string path = ResolveCaseInsensitive(
                (std::filesystem::path(directory) / VobName(n, part)).string());
            OsFile probe;
            if (!probe.OpenReadOnly(path))
                break;
            int64_t size = probe.Size();
            // Integer division drops a partial sector: 5000 bytes give 4 and then 2 sectors.
            sectors += (size / 1024) / 2;
        }
        if (sectors > bestSectors) {
            bestSectors = sectors;
            best = n;
        }
    }
    return best;
}

// Lays the files end to end in one address space: with 100 and 50 sectors they start at 0 and 100,
// and 150 is returned. Call it again whenever the order, the count or the sizes change.
int32_t VobFileSet::ComputeLayout()
{
    int64_t total = 0;
    for (int i = 0; i < count_; ++i) {
        VobFile &f = files_[size_t(i)];
        int64_t size = FileSizeByPath(f.path);
        // A file whose size can't be read gets no sectors, so no address leads to it.
        int64_t sectors = size < 0 ? 0 : (size / 1024) / 2;
        // The LBA space is signed 32-bit; a set larger than that cannot be addressed.
        sectors = std::min<int64_t>(sectors, INT32_MAX - total);
        f.firstLba = int32_t(total);
        f.sectorCount = int32_t(sectors);
        total += sectors;
    }
    return int32_t(total);
}

// Summed in 64 bits and capped, so that the total can't overflow the signed 32-bit result.
int32_t VobFileSet::totalSectors() const
{
    int64_t total = 0;
    for (int i = 0; i < count_; ++i)
        total += files_[size_t(i)].sectorCount;
    return int32_t(std::min<int64_t>(total, INT32_MAX));
}

bool VobFileSet::IsFullTitleDomain() const
{
    if (count_ < 1)
        return false;
    auto first = ParseDvdName(files_[0].path);
    if (!first || first->part != 1)
        return false;
    std::string next = files_[size_t(count_ - 1)].path;
    if (next.size() < 5)
        return false;
    // Raises the part digit of the last file, 3 to 4 for example, to see whether a further part is
    // on disk. After 9 comes ':', which no part name uses.
    next[next.size() - 5] = char(next[next.size() - 5] + 1);
    if (FileExists(next))
        return false;
    // Parts 1 to count_ in order, each readable with sectors.
    for (int i = 0; i < count_; ++i) {
        auto n = ParseDvdName(files_[size_t(i)].path);
        if (!n || n->titleSet != first->titleSet || n->part != i + 1)
            return false;
    }
    // Finds what the test for the next part can't: with parts 1 and 2 in the set and 4 on disk,
    // part 3 doesn't exist, yet the domain is not complete.
    return DomainGaps().empty();
}

// Returns the file's index and the sector within it. The end is exclusive: for files of 100 and 50
// sectors, 99 gives {0, 99}, 100 gives {1, 0} and 150 gives {-1, -1}. A file without sectors never
// matches.
std::pair<int, int32_t> VobFileSet::FileOfLba(int32_t lba) const
{
    for (int i = 0; i < count_; ++i) {
        const VobFile &f = files_[size_t(i)];
        if (f.firstLba <= lba && lba < f.firstLba + f.sectorCount)
            return {i, lba - f.firstLba};
    }
    return {-1, -1};
}

// Returns 0 only when every sector was read; after -1 the buffer may be partly filled. A range may
// cross files: 5 sectors from 98, with 100 in the first file, are read as 2 and then 3.
int VobFileSet::ReadSectors(int32_t first, int32_t count, uint8_t *buffer) const
{
    auto [index, sector] = FileOfLba(first);
    if (index < 0 || count < 0)
        return -1;
    while (count > 0) {
        const VobFile &f = files_[size_t(index)];
        int32_t here = std::min(count, f.sectorCount - sector);
        int64_t got
            = f.handle->ReadAt(int64_t(sector) * kSectorSize, buffer, size_t(here) * kSectorSize);
        if (got < 0)
            return -1;
        int32_t whole = int32_t(got / kSectorSize);
        count -= whole;
        buffer += int64_t(whole) * kSectorSize;
        if (count == 0)
            break;
        // A short read inside a file is a failure; going on to the next file would put its sectors
        // at the wrong addresses.
        if (whole < here)
            return -1;
        if (++index >= count_)
            return -1;
        sector = 0;
    }
    return 0;
}

// Splits the range over the files as ReadSectors does. A failure in a later file leaves the
// earlier pieces written, so a caller that must be able to go back passes a journal; with null the
// bytes go straight to the file.
int VobFileSet::WriteSectors(int32_t first,
                             int32_t count,
                             const uint8_t *buffer,
                             WriteJournal *journal)
{
    auto [index, sector] = FileOfLba(first);
    if (index < 0 || count < 0)
        return -1;
    while (true) {
        VobFile &f = files_[size_t(index)];
        int32_t here = std::min(count, f.sectorCount - sector);
        const int64_t offset = int64_t(sector) * kSectorSize;
        const size_t bytes = size_t(here) * kSectorSize;
        if (!(journal ? journal->Write(*f.handle, offset, buffer, bytes)
                      : f.handle->WriteAt(offset, buffer, bytes)))
            return -1;
        count -= here;
        buffer += int64_t(here) * kSectorSize;
        if (count == 0)
            return 0;
        // The range runs past the last file: what fitted has been written, and the call still
        // fails.
        if (++index >= count_)
            return -1;
        sector = 0;
    }
}

// Closes and opens each file again in the same OsFile object, so handle pointers held elsewhere
// still match in IndexOf. Order and addresses stay as they are.
void VobFileSet::ReopenFiles()
{
    for (int i = 0; i < count_; ++i) {
        VobFile &f = files_[size_t(i)];
        if (!f.handle)
            continue;
        f.handle->Close();
        f.handle->OpenBest(f.path);
    }
}

std::string VobFileSet::LargestTitleSetVob(const std::string &path)
{
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    // A bare file name has no parent, so the current directory is searched.
    if (dir.empty())
        dir = ".";
    const int n = LargestTitleSet(dir.string());
    return ResolveCaseInsensitive((dir / VobName(n, 1)).string());
}

// All parts of a title set share one IFO, the one with part digit 0: VTS_01_3.VOB gives
// VTS_01_0.IFO. The video manager's name has no part digit and changes only its extension.
std::string VobFileSet::IfoPathFor(const std::string &vobPath)
{
    std::filesystem::path p(vobPath);
    std::string ifo = (p.parent_path() / p.stem()).string() + ".IFO";
    if (p.parent_path().empty())
        ifo = p.stem().string() + ".IFO";
    if (!IsVideoManagerName(vobPath) && ifo.size() >= 5)
        ifo[ifo.size() - 5] = '0';
    return ResolveCaseInsensitive(ifo);
}

// Title set 1 and part 2 give VTS_01_2.VOB. Title set 0 stands for the video manager, which has a
// name for part 0 only; other parts give an empty string.
std::string VobFileSet::VobName(int titleSet, int part)
{
    if (titleSet != 0) {
        char name[32];
        std::snprintf(name, sizeof name, "VTS_%02d_%d.VOB", titleSet, part);
        return name;
    }
    return part == 0 ? "VIDEO_TS.VOB" : "";
}

// Compares the handle's identity and not its path; -1 means that it belongs to no file of the set.
int VobFileSet::IndexOf(const OsFile *handle) const
{
    for (int i = 0; i < count_; ++i)
        if (files_[size_t(i)].handle.get() == handle)
            return i;
    return -1;
}

} // namespace qm
