// The disc check: the domains named by the paths, then per domain one pass over its VOB
// sectors (navigation packs, reference pictures, subpicture units) and the IFO's tables
// against what the pass found.
#include "vob/DiscCheck.h"

#include "base/Bytes.h"
#include "base/OsFile.h"
#include "base/ReportHooks.h"
#include "dvdnav/DvdName.h"
#include "dvdnav/IfoInfo.h"
#include "dvdnav/NavPack.h"
#include "spu/Picture.h"
#include "spu/SpuRecord.h"
#include "vob/SpuStore.h"
#include "vob/VobFileSet.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace qm {

namespace {

namespace fs = std::filesystem;

// Lines beyond this many are counted, not listed: a badly damaged disc is said to be so
// without pages of lines.
constexpr size_t kMaxProblems = 1000;
// Sectors per read, which is also how often ReadVobs looks at the abort flag and calls progress.
// The read buffer is sized from it, so it can change without touching the loop.
constexpr int kChunkSectors = 128;

// A domain the paths named.
struct DomainSpec
{
    // Resolve fills this struct with braces in declaration order. menu and named are neighbouring
    // bools, so swapping them would still compile and quietly exchange their meanings.
    fs::path dir;
    int titleSet = 0; // 0: the video manager
    bool menu = false;
    bool named = false; // by one of its own VOB files: a missing VOB is a problem

    // Two specs with the same key are the same domain. named is left out on purpose: it depends on
    // how the domain was asked for and is merged when the same domain turns up again.
    auto Key() const { return std::make_tuple(dir.string(), titleSet, menu); }
};

std::string FileIn(const fs::path &dir, const std::string &name)
{
    // The checks build upper-case names, while a copied disc may hold them in lower case, so the
    // joined path is looked up without regard to case before it is used.
    return ResolveCaseInsensitive((dir / name).string());
}

std::string IfoName(int titleSet)
{
    // Set 0 is the video manager with its fixed name; set 3 gives VTS_03_0.IFO.
    return titleSet == 0 ? "VIDEO_TS.IFO" : Format("VTS_%02d_0.IFO", titleSet);
}

std::string BaseName(const std::string &path)
{
    return fs::path(path).filename().string();
}

// Holds what the steps of one check share: the report, the problem count, the IFOs already
// compared and the frame height of the domain in hand. CheckDisc calls Resolve and DomainFiles
// first, then per domain CheckIfoFiles and CheckDomain, and Finish last. CheckDomain gathers facts
// with ReadVobs into a Pass and judges them afterwards, because search pointers and IFO tables can
// name sectors that lie further on in the VOBs.
class Checker
{
public:
    Checker(DiscCheckReport &report,
            const std::function<void(int)> &progress,
            const std::atomic<bool> *abort)
        : report_(report)
        , progress_(progress)
        , abort_(abort)
    {}

    void Problem(const std::string &text)
    {
        // The count goes on past the limit while the list stops growing; Finish turns the
        // difference into the closing line.
        ++problemCount_;
        if (report_.problems.size() < kMaxProblems)
            report_.problems.push_back(text);
    }

    void Finish()
    {
        // To be called once, after the last Problem. With 1250 problems the list holds 1000 lines
        // and gains "... and 250 more problems", so it can end up one line longer than
        // kMaxProblems.
        if (problemCount_ > report_.problems.size())
            report_.problems.push_back(
                Format("... and %zu more problems", problemCount_ - report_.problems.size()));
    }

    // Turns the given paths into a list of distinct domains in the order they were first named. A
    // path that cannot be used becomes a problem line and the others are still worked through.
    void Resolve(const std::vector<std::string> &paths, std::vector<DomainSpec> &specs)
    {
        // Merges duplicates, so that giving VTS_01_1.VOB and VTS_01_2.VOB checks the title once.
        // The named flag survives from either side: a folder given first and a VOB of it given
        // later still make a missing VOB a problem.
        auto add = [&](DomainSpec spec) {
            for (DomainSpec &s : specs)
                if (s.Key() == spec.Key()) {
                    s.named = s.named || spec.named;
                    return;
                }
            specs.push_back(spec);
        };
        for (const std::string &path : paths) {
            std::error_code ec;
            if (fs::is_directory(path, ec)) {
                // The folder may be VIDEO_TS itself or the one above it. The step down is taken
                // only when there is no VIDEO_TS.IFO here and a VIDEO_TS folder exists.
                fs::path dir = path;
                if (!FileExists(FileIn(dir, "VIDEO_TS.IFO"))
                    && fs::is_directory(FileIn(dir, "VIDEO_TS")))
                    dir = FileIn(dir, "VIDEO_TS");
                const size_t before = specs.size();
                if (FileExists(FileIn(dir, "VIDEO_TS.IFO"))
                    || FileExists(FileIn(dir, "VIDEO_TS.VOB")))
                    add({dir, 0, true, false});
                // One file is enough to make the title set count as present: its IFO, its first
                // title part or its menu VOB. Both domains are then added with named false, and
                // CheckDomain drops the one that has neither VOBs nor cells.
                for (int n = 1; n <= 99; ++n)
                    if (FileExists(FileIn(dir, IfoName(n)))
                        || FileExists(FileIn(dir, VobFileSet::VobName(n, 1)))
                        || FileExists(FileIn(dir, VobFileSet::VobName(n, 0)))) {
                        add({dir, n, true, false});
                        add({dir, n, false, false});
                    }
                // Compares counts instead of testing for an empty list, since earlier paths may
                // have added domains already. A folder given twice adds nothing the second time
                // and is therefore reported here.
                if (specs.size() == before)
                    Problem(Format("%s: holds no DVD-Video files", path.c_str()));
                continue;
            }
            if (!FileExists(path)) {
                Problem(Format("%s: no such file", path.c_str()));
                continue;
            }
            fs::path dir = fs::path(path).parent_path();
            // A bare file name has an empty parent path; the current folder is meant.
            if (dir.empty())
                dir = ".";
            std::string ext = fs::path(path).extension().string();
            // std::tolower is undefined for negative values other than EOF, so bytes above 127
            // must arrive as unsigned char.
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
                return char(std::tolower(c));
            });
            const auto name = ParseDvdName(path);
            if (ext != ".vob" && ext != ".ifo" && ext != ".bup") {
                Problem(Format("%s: give VOB or IFO files or a VIDEO_TS folder", path.c_str()));
                continue;
            }
            // The video manager is asked for before the title set number is looked at, because its
            // files would not pass the 1 to 99 test. It has only a menu domain, and only a .vob
            // path marks it as named.
            if (IsVideoManagerName(path)) {
                add({dir, 0, true, ext == ".vob"});
            } else if (!name || name->titleSet < 1 || name->titleSet > 99) {
                Problem(Format("%s: not a file of a DVD-Video title set", path.c_str()));
            } else if (ext == ".vob") {
                // Part 0 is the menu VOB and the other parts belong to the title. Naming any one
                // part selects the whole title domain, not just that file.
                add({dir, name->titleSet, name->part == 0, true});
            } else {
                // An IFO or BUP describes both domains of its title set, so both are added, but
                // neither is marked as named by a VOB.
                add({dir, name->titleSet, true, false});
                add({dir, name->titleSet, false, false});
            }
        }
    }

    // The VOB files of a domain that exist, in order; a gap in the parts is a problem.
    std::vector<std::string> DomainFiles(const DomainSpec &spec)
    {
        std::vector<std::string> files;
        // A menu domain has at most one file. Its absence is not reported here, since CheckDomain
        // knows from named and the IFO's cells whether it matters.
        if (spec.menu) {
            const std::string vob
                = FileIn(spec.dir,
                         spec.titleSet ? VobFileSet::VobName(spec.titleSet, 0) : "VIDEO_TS.VOB");
            if (FileExists(vob))
                files.push_back(vob);
            return files;
        }
        // The highest part present is found first, so that a gap can be told from the end of the
        // title. With parts 1, 2 and 4, last is 4 and part 3 is reported; with only 1 and 2
        // nothing is. With no parts at all, last stays 0 and the list is empty.
        int last = 0;
        for (int k = 1; k <= 9; ++k)
            if (FileExists(FileIn(spec.dir, VobFileSet::VobName(spec.titleSet, k))))
                last = k;
        for (int k = 1; k <= last; ++k) {
            const std::string vob = FileIn(spec.dir, VobFileSet::VobName(spec.titleSet, k));
            if (FileExists(vob))
                files.push_back(vob);
            else
                Problem(Format("%s is missing: the title's parts go on in %s",
                               VobFileSet::VobName(spec.titleSet, k).c_str(),
                               VobFileSet::VobName(spec.titleSet, last).c_str()));
        }
        return files;
    }

    // The IFO and its .BUP: present, an IFO, equal. Once per file.
    void CheckIfoFiles(const DomainSpec &spec)
    {
        const std::string ifo = FileIn(spec.dir, IfoName(spec.titleSet));
        // The menu and title domains of a set share one IFO. insert gives false for a path already
        // in the set, so the second domain does not repeat the lines.
        if (!comparedIfos_.insert(ifo).second)
            return;
        if (!FileExists(ifo)) {
            Problem(Format("%s is missing", IfoName(spec.titleSet).c_str()));
            return;
        }
        const std::vector<uint8_t> a = ReadAll(ifo);
        const char *id = spec.titleSet ? "DVDVIDEO-VTS" : "DVDVIDEO-VMG";
        // Both identifiers are exactly 12 characters long. The size test comes first to keep
        // memcmp inside the buffer; it also catches a file that could not be read, since ReadAll
        // returns it as empty.
        if (a.size() < 12 || std::memcmp(a.data(), id, 12) != 0)
            Problem(
                Format("%s is no IFO file: it does not begin with %s", BaseName(ifo).c_str(), id));
        const std::string bup = BackupPathFor(ifo);
        if (!FileExists(bup)) {
            Problem(Format("%s is missing (the copy of %s)",
                           BaseName(bup).c_str(),
                           BaseName(ifo).c_str()));
            return;
        }
        const std::vector<uint8_t> b = ReadAll(bup);
        if (a != b) {
            // Finds the first differing byte, counted from 0. If one file is merely a shorter copy
            // of the other, the loop stops at the shorter length, and the two sizes in the message
            // explain it.
            size_t at = 0;
            while (at < a.size() && at < b.size() && a[at] == b[at])
                ++at;
            Problem(Format("%s differs from %s from byte %zu on (%zu and %zu bytes)",
                           BaseName(bup).c_str(),
                           BaseName(ifo).c_str(),
                           at,
                           b.size(),
                           a.size()));
        }
    }

    // Gives the whole file, or an empty vector when it cannot be opened, is empty or fails to
    // read. Callers cannot tell these cases apart.
    static std::vector<uint8_t> ReadAll(const std::string &path)
    {
        OsFile f;
        std::vector<uint8_t> bytes;
        if (!f.OpenReadOnly(path))
            return bytes;
        const int64_t size = f.Size();
        if (size <= 0)
            return bytes;
        bytes.resize(size_t(size));
        const int64_t got = f.ReadAt(0, bytes.data(), bytes.size());
        // Cuts the buffer to what was really read, so that zero bytes left over from the first
        // resize are not compared as file content.
        bytes.resize(got > 0 ? size_t(got) : 0);
        return bytes;
    }

    int64_t SizeOf(const std::vector<std::string> &files) const
    {
        int64_t total = 0;
        // Counts whole sectors per file, as ReadVobs does, so a partial sector at the end of one
        // file is not added to that of the next. A negative size counts as 0. The sum serves only
        // the progress percentage.
        for (const auto &f : files)
            total += std::max<int64_t>(FileSizeByPath(f), 0) / kSectorSize;
        return total;
    }

    // Checks one domain and adds it to the report, except when it has no VOB files or the check
    // was aborted. sectorsBefore and sectorsAll place this domain within the progress of the whole
    // run.
    void CheckDomain(const DomainSpec &spec,
                     const std::vector<std::string> &files,
                     int64_t sectorsBefore,
                     int64_t sectorsAll)
    {
        CheckedDomain domain;
        domain.titleSet = spec.titleSet;
        domain.menu = spec.menu;
        domain.name = spec.titleSet == 0
                          ? "video manager menus"
                          : Format("VTS_%02d %s", spec.titleSet, spec.menu ? "menus" : "title");
        domain.files = files;

        const std::string ifoPath = FileIn(spec.dir, IfoName(spec.titleSet));
        IfoInfo ifo;
        // The && order matters: ifo is opened only if the file exists, and IfoCellCount is asked
        // only if opening succeeded. Without a usable IFO the VOBs are still read, but the table
        // checks are left out.
        const bool haveIfo = FileExists(ifoPath) && ifo.OpenIfo(ifoPath, true) == 0;
        // With neither VOBs nor cells there is nothing of this domain on the disc.
        const bool ifoHasCells = haveIfo && IfoCellCount(ifo, spec.menu) > 0;
        if (files.empty()) {
            // A domain without VOBs is a problem only if a VOB of it was asked for or the IFO
            // lists cells that would have to lie there. Otherwise it is dropped silently, for
            // example a title set without menus.
            if (spec.named || ifoHasCells)
                Problem(Format("the VOB files of the %s are missing (%s names %d cells)",
                               domain.name.c_str(),
                               IfoName(spec.titleSet).c_str(),
                               haveIfo ? IfoCellCount(ifo, spec.menu) : 0));
            return;
        }
        frameHeight_ = 576;
        // The two bits above the low four of the video attribute byte give the standard: 0x53 >> 4
        // is 5, and 5 & 3 is 1, so 576 lines; 0x43 gives 4 and then 0, so 480. The video manager
        // and menus keep the byte at 0x100, titles at 0x200. It must be set before ReadVobs, which
        // uses it for each subpicture record and area check.
        if (haveIfo)
            frameHeight_
                = ((ifo.view().GetByte(0, spec.menu || spec.titleSet == 0 ? 0x100 : 0x200) >> 4)
                   & 3) == 1
                      ? 576
                      : 480;

        Pass pass;
        // An aborted pass leaves the total and the list of navigation packs incomplete, so the
        // checks below would report problems that are not there. The return comes before they run
        // and before the domain is added.
        ReadVobs(files, pass, domain, sectorsBefore, sectorsAll);
        if (report_.aborted)
            return;
        CheckNavPacks(pass, domain);
        if (haveIfo)
            CheckIfoTables(ifo, spec, pass, domain);
        report_.domains.push_back(domain);
    }

private:
    struct Part
    {
        std::string path, name;
        int64_t firstLba = 0;
    };

    struct Pass
    {
        std::vector<Part> parts;
        // Ascending because sectors are read in order; IsNav searches by halving and depends on
        // it. vobuEnds and targetStart have one entry for each of these, at the same index.
        std::vector<int64_t> navs;       // LBAs, ascending
        std::vector<uint32_t> vobuEnds;  // vobu_ea of each
        std::vector<int64_t> targets;    // search pointer targets, all navigation packs'
        std::vector<size_t> targetStart; // each navigation pack's first in targets
        int64_t total = 0;
    };

    // Turns an LBA of the domain into a file and a sector in it by taking the last part that
    // begins at or before it. If the second part begins at LBA 1000, LBA 1200 is its sector 200.
    // During the pass this works because each part is added before its sectors are read.
    std::string Where(const Pass &pass, int64_t lba) const
    {
        for (auto it = pass.parts.rbegin(); it != pass.parts.rend(); ++it)
            if (lba >= it->firstLba)
                return Format("%s sector %lld (LBA %lld)",
                              it->name.c_str(),
                              static_cast<long long>(lba - it->firstLba),
                              static_cast<long long>(lba));
        return Format("LBA %lld", static_cast<long long>(lba));
    }

    // A title's PGCs are asked for under unit 0, those of menus under their language units from 1
    // up.
    static int IfoCellCount(const IfoInfo &ifo, bool menu)
    {
        int cells = 0;
        if (!menu) {
            for (int p = 1; p <= ifo.PgcCount(0); ++p)
                cells += ifo.CellCount(0, p);
            return cells;
        }
        for (int lu = 1; lu <= ifo.LuCount(); ++lu)
            for (int p = 1; p <= ifo.PgcCount(lu); ++p)
                cells += ifo.CellCount(lu, p);
        return cells;
    }

    // One run over all files of the domain as if they were joined. lba counts through the whole
    // domain and s within one file. Unfinished subpictures, the last navigation pack and the
    // expected reference picture ends are declared outside the file loop, since a subpicture or
    // VOBU may continue in the next part.
    void ReadVobs(const std::vector<std::string> &files,
                  Pass &pass,
                  CheckedDomain &domain,
                  int64_t sectorsBefore,
                  int64_t sectorsAll)
    {
        // Packs of different streams are interleaved, so each stream collects its own unit.
        // pendingLba holds the LBA of that unit's first pack, which is where messages about it
        // point.
        std::array<std::unique_ptr<SpuRecord>, kStreams> pending;
        std::array<int64_t, kStreams> pendingLba{};
        std::map<std::pair<int, int>, std::pair<uint32_t, int64_t>> lastPts; // (stream, VOB id)
        std::vector<int64_t> refs; // reference picture ends of the current VOBU
        int64_t lastNav = -1;
        uint16_t vobId = 0;
        uint8_t cellId = 0;
        ReadBuffer chunk(size_t(kChunkSectors) * kSectorSize);
        int64_t lba = 0;

        for (size_t f = 0; f < files.size(); ++f) {
            Part part{files[f], BaseName(files[f]), lba};
            pass.parts.push_back(part);
            OsFile file;
            if (!file.OpenReadOnly(files[f])) {
                Problem(Format("%s cannot be opened", part.name.c_str()));
                continue;
            }
            const int64_t size = file.Size();
            if (size % kSectorSize != 0)
                Problem(Format("%s ends in a partial sector (%lld bytes)",
                               part.name.c_str(),
                               static_cast<long long>(size)));
            const int64_t sectors = size / kSectorSize;
            int64_t scrambled = 0, firstScrambled = 0;
            for (int64_t s = 0; s < sectors;) {
                if (abort_ && *abort_) {
                    report_.aborted = true;
                    return;
                }
                const int64_t n = std::min<int64_t>(kChunkSectors, sectors - s);
                const int64_t got
                    = file.ReadAt(s * kSectorSize, chunk.data(), size_t(n) * kSectorSize);
                // A short read counts as failure for the whole block. With s = 256 and 10 sectors
                // delivered, the message names sector 266, and the 10 good ones are not examined.
                if (got != n * kSectorSize) {
                    Problem(Format("%s cannot be read at sector %lld",
                                   part.name.c_str(),
                                   static_cast<long long>(
                                       s + std::max<int64_t>(got, 0) / kSectorSize)));
                    // The unread rest still takes up its LBAs, or messages and table checks for
                    // the following files would be off. If a file of 1000 sectors fails in the
                    // block at 256, this adds 744.
                    lba += sectors - s;
                    break;
                }
                for (int64_t i = 0; i < n; ++i, ++lba) {
                    const uint8_t *pack = chunk.data() + size_t(i) * kSectorSize;
                    const PackKind kind = ClassifyPack(pack);
                    // refs is sorted and lba grows by one, so looking at the front is enough. This
                    // stands before the navigation branch: an end that falls on the next
                    // navigation pack is reported here as no video pack and removed, so the branch
                    // below does not report it again.
                    if (!refs.empty() && refs.front() == lba) {
                        if (kind != PackKind::Video)
                            Problem(Format("%s: the VOBU's reference picture ends here, but this "
                                           "is no video pack",
                                           Where(pass, lba).c_str()));
                        refs.erase(refs.begin());
                    }
                    if (kind == PackKind::Navigation) {
                        // An expected end still waiting when the next VOBU starts lies beyond its
                        // own VOBU. lastNav still names the pack that announced it and is updated
                        // only after this message.
                        if (!refs.empty())
                            Problem(Format(
                                "%s: the reference picture end at LBA %lld lies past the VOBU",
                                Where(pass, lastNav).c_str(),
                                static_cast<long long>(refs.front())));
                        refs.clear();
                        HandleNav(pass, pack, lba, refs);
                        lastNav = lba;
                        vobId = GetBE16(pack, 1055);
                        cellId = pack[1058];
                    } else if (kind == PackKind::Scrambled) {
                        // A scrambled file can hold thousands of such packs, so they are only
                        // counted here and give one line per file, at the first of them.
                        if (scrambled++ == 0)
                            firstScrambled = lba;
                    } else if (kind == PackKind::Subpicture) {
                        const int stream = pack[23 + pack[22]] - 0x20;
                        auto &r = pending[size_t(stream)];
                        if (!r) {
                            r = std::make_unique<SpuRecord>();
                            r->videoFormat = frameHeight_ == 576 ? kFormatPal : kFormatNtsc;
                        }
                        // Must be looked at before AddPack, which loads the pack's bytes into the
                        // record.
                        if (r->bytesLoaded == 0)
                            pendingLba[size_t(stream)] = lba;
                        // AddPack's result steers the rest: 1 means the unit is complete and is
                        // checked, a negative value means it failed, and 0 leaves the record in
                        // place for the stream's next pack.
                        int result;
                        std::vector<std::string> said;
                        {
                            ReportCapture capture;
                            result = r->AddPack(pack,
                                                nullptr,
                                                uint32_t(s + i),
                                                int32_t(lastNav),
                                                vobId,
                                                cellId,
                                                uint8_t(stream),
                                                uint32_t(lba),
                                                int(f),
                                                domain.units);
                            // The texts are copied out because capture ends with this block, and
                            // Problem is then called outside it. On failure without an alert the
                            // last log line stands in as the reason.
                            said = capture.alerts;
                            if (result < 0 && said.empty() && !capture.logs.empty())
                                said.push_back(capture.logs.back());
                        }
                        for (const std::string &text : said)
                            Problem(Format("%s: the subpic of stream 0x%x: %s",
                                           Where(pass, pendingLba[size_t(stream)]).c_str(),
                                           0x20 + stream,
                                           FirstLine(text).c_str()));
                        // The last resort when neither an alert nor a log line gave a reason, so a
                        // failed unit does not pass without a line.
                        if (result < 0 && said.empty())
                            Problem(Format("%s: the subpic of stream 0x%x cannot be read",
                                           Where(pass, pendingLba[size_t(stream)]).c_str(),
                                           0x20 + stream));
                        if (result == 1) {
                            ++domain.units;
                            CheckUnit(pass, *r, pendingLba[size_t(stream)], lastPts);
                        }
                        // Finished and failed units are both dropped, so the next pack of the
                        // stream starts a new one. The format is set again after Clear because the
                        // record is reused, while the code above sets it only for a newly made
                        // one.
                        if (result != 0) {
                            r->Clear();
                            r->videoFormat = frameHeight_ == 576 ? kFormatPal : kFormatNtsc;
                        }
                    }
                }
                s += n;
                // With 1000 sectors before this domain, 500 read here and 3000 in all, this gives
                // 50. The test for a total above 0 keeps the division defined.
                if (progress_ && sectorsAll > 0)
                    progress_(int((sectorsBefore + lba) * 100 / sectorsAll));
            }
            if (scrambled > 0)
                Problem(
                    Format("%s: a scrambled subpicture pack, the first of %lld in the file (the "
                           "disc was copied without decrypting it): the subpics in them "
                           "cannot be read",
                           Where(pass, firstScrambled).c_str(),
                           static_cast<long long>(scrambled)));
        }
        pass.total = lba;
        domain.sectors = lba;
        // Bytes left in a record mean that its unit began but its last pack never came. This can
        // be judged only after the last file, since a unit may run from one part into the next.
        for (int stream = 0; stream < kStreams; ++stream)
            if (pending[size_t(stream)] && pending[size_t(stream)]->bytesLoaded > 0)
                Problem(Format("%s: the subpic of stream 0x%x is cut off by the end of the VOBs",
                               Where(pass, pendingLba[size_t(stream)]).c_str(),
                               0x20 + stream));
    }

    static std::string FirstLine(std::string text)
    {
        // Trailing line feeds go and inner ones become spaces, so the whole text stays, on a
        // single line as the report wants it.
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        for (char &c : text)
            if (c == '\n')
                c = ' ';
        return text;
    }

    // Records one navigation pack in pass and fills refs with the LBAs where its VOBU's reference
    // pictures should end. The caller must have emptied refs, or ends of the previous VOBU would
    // be mixed in.
    void HandleNav(Pass &pass, const uint8_t *pack, int64_t lba, std::vector<int64_t> &refs)
    {
        const uint32_t pci = GetBE32(pack, kPciNvPckLbn), dsi = GetBE32(pack, kDsiNvPckLbn);
        if (pci != lba || dsi != lba)
            Problem(Format("%s: the navigation pack says it lies at LBA %u (PCI) and %u (DSI)",
                           Where(pass, lba).c_str(),
                           pci,
                           dsi));
        pass.navs.push_back(lba);
        pass.vobuEnds.push_back(GetBE32(pack, kDsiVobuEa));
        // Noted before the targets are added. This pack's targets run from here up to the next
        // pack's start, and a pack without any simply has equal bounds.
        pass.targetStart.push_back(pass.targets.size());
        for (int64_t t : SearchPointerTargets(pack + kDsiVobuSri, lba))
            pass.targets.push_back(t);
        for (int field : {kDsiVobu1stRefEa, kDsiVobu2ndRefEa, kDsiVobu3rdRefEa})
            if (const uint32_t ref = GetBE32(pack, size_t(field)))
                refs.push_back(lba + ref);
        std::sort(refs.begin(), refs.end());
        // Duplicates have to go because the reading loop removes only one entry per sector: a
        // second 112 would stay at the front, hide 120 and be reported later as lying past the
        // VOBU.
        refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
    }

    void CheckUnit(const Pass &pass,
                   const SpuRecord &r,
                   int64_t lba,
                   std::map<std::pair<int, int>, std::pair<uint32_t, int64_t>> &lastPts)
    {
        const AreaFault fault = CheckArea(r, frameHeight_);
        if (fault != AreaFault::None)
            Problem(Format("%s: the subpic of stream 0x%x: %s",
                           Where(pass, lba).c_str(),
                           0x20 + r.streamNumber,
                           AreaFaultText(r, fault, frameHeight_).c_str()));
        // Start times are compared only within one stream and one VOB, as the clock may start
        // afresh in another VOB. Equal times are accepted; only a step back is reported.
        auto key = std::make_pair(int(r.streamNumber), int(r.vobId));
        auto it = lastPts.find(key);
        if (it != lastPts.end() && r.rawPts < it->second.first)
            Problem(Format("%s: the subpic of stream 0x%x starts at PTS %u, before the one at LBA "
                           "%lld (PTS %u)",
                           Where(pass, lba).c_str(),
                           0x20 + r.streamNumber,
                           r.rawPts,
                           static_cast<long long>(it->second.second),
                           it->second.first));
        // Stored even after a step back, so the next unit is measured against this one and a
        // single jump does not produce a line for each unit after it.
        lastPts[key] = {r.rawPts, lba};
    }

    bool IsNav(const Pass &pass, int64_t lba) const
    {
        return std::binary_search(pass.navs.begin(), pass.navs.end(), lba);
    }

    // Runs after the whole pass, because a VOBU's end is known only from the next navigation pack
    // and search pointers also lead forward.
    void CheckNavPacks(const Pass &pass, CheckedDomain &domain)
    {
        domain.navPacks = int(pass.navs.size());
        for (size_t i = 0; i < pass.navs.size(); ++i) {
            const int64_t lba = pass.navs[i];
            // A VOBU reaches to the sector before the next navigation pack, the last one to the
            // end of the VOBs. With packs at 0 and 250 and 600 sectors in all, the stored end
            // offsets must be 249 and 349.
            const int64_t next = i + 1 < pass.navs.size() ? pass.navs[i + 1] : pass.total;
            if (lba + int64_t(pass.vobuEnds[i]) != next - 1)
                Problem(Format("%s: the VOBU is said to end at LBA %lld, but it ends at %lld",
                               Where(pass, lba).c_str(),
                               static_cast<long long>(lba + pass.vobuEnds[i]),
                               static_cast<long long>(next - 1)));
            const size_t end
                = i + 1 < pass.targetStart.size() ? pass.targetStart[i + 1] : pass.targets.size();
            for (size_t k = pass.targetStart[i]; k < end; ++k) {
                // Counts the pointers looked at. The break below ends the pack at its first bad
                // one, so those after it are not counted.
                ++domain.searchPointers;
                if (!IsNav(pass, pass.targets[k])) {
                    Problem(Format(
                        "%s: a search pointer leads to LBA %lld, which is no navigation pack",
                        Where(pass, lba).c_str(),
                        static_cast<long long>(pass.targets[k])));
                    break; // one line per pack
                }
            }
        }
    }

    // Tests one cell's sector range against the pass; what is the beginning of each message. The
    // cell address table has no last VOBU field, so its caller passes hasLastVobu as false and
    // lastVobu is then ignored.
    void CheckCell(const Pass &pass,
                   const std::string &what,
                   int64_t first,
                   int64_t lastVobu,
                   int64_t last,
                   bool hasLastVobu)
    {
        // A cell past the end gets this one line only: with a part missing, the other tests would
        // mostly repeat the same cause.
        if (last >= pass.total) {
            Problem(Format("%s ends at LBA %lld, past the end of the VOBs (%lld sectors): a part "
                           "is missing or cut short",
                           what.c_str(),
                           static_cast<long long>(last),
                           static_cast<long long>(pass.total)));
            return;
        }
        if (!IsNav(pass, first))
            Problem(Format("%s begins at LBA %lld, which is no navigation pack",
                           what.c_str(),
                           static_cast<long long>(first)));
        if (hasLastVobu && !IsNav(pass, lastVobu))
            Problem(Format("%s has its last VOBU at LBA %lld, which is no navigation pack",
                           what.c_str(),
                           static_cast<long long>(lastVobu)));
        // The sector after a cell must start a new VOBU, unless the cell ends exactly with the
        // VOBs, where nothing follows.
        if (last + 1 != pass.total && !IsNav(pass, last + 1))
            Problem(Format("%s ends at LBA %lld, before no VOBU start",
                           what.c_str(),
                           static_cast<long long>(last)));
        if (last < first)
            Problem(Format("%s ends at LBA %lld, before it begins (%lld)",
                           what.c_str(),
                           static_cast<long long>(last),
                           static_cast<long long>(first)));
    }

    void CheckIfoTables(IfoInfo &ifo,
                        const DomainSpec &spec,
                        const Pass &pass,
                        CheckedDomain &domain)
    {
        const std::string name = BaseName(ifo.path());
        const BoundedView &v = ifo.view();
        // Cell playback entries of every PGC.
        std::vector<int> domains;
        // Menu PGCs are grouped by language unit, counted from 1. The title's stand under 0, which
        // also decides the wording of the messages below.
        if (spec.menu)
            for (int lu = 1; lu <= ifo.LuCount(); ++lu)
                domains.push_back(lu);
        else
            domains.push_back(0);
        for (int d : domains)
            for (int p = 1; p <= ifo.PgcCount(d); ++p)
                for (int c = 1; c <= ifo.CellCount(d, p); ++c) {
                    const int64_t e = ifo.CellPlayback(d, p, c);
                    // The last field read below begins at offset 20 and is 4 bytes long, so all 24
                    // bytes must lie inside the IFO. Entries that do not are passed over and not
                    // counted.
                    if (e < 0 || !v.Contains(e, 24))
                        continue;
                    ++domain.cells;
                    const std::string what
                        = d == 0 ? Format("%s: PGC %d cell %d", name.c_str(), p, c)
                                 : Format("%s: menu LU %d PGC %d cell %d", name.c_str(), d, p, c);
                    CheckCell(pass, what, v.GetInt(e, 8), v.GetInt(e, 16), v.GetInt(e, 20), true);
                }
        // The cell address table.
        const IfoTable cadtTable = spec.menu ? IfoTable::MenuCAdt : IfoTable::VtsCAdt;
        if (const int64_t t = ifo.GetTable(cadtTable); t >= 0) {
            const int64_t last = ifo.GetTableEnd(cadtTable);
            // The end is the offset of the table's last byte, hence the + 1; 8 bytes of header
            // come before entries of 12 bytes. A last byte of 31 gives (32 - 8) / 12 = 2 entries.
            // max turns an end too small for the header into 0.
            const int64_t count = std::max<int64_t>(0, (last + 1 - 8) / 12);
            for (int64_t k = 0; k < count; ++k) {
                const int64_t e = t + 8 + 12 * k;
                // The count comes from the table itself and may reach beyond the file, so each
                // entry is tested before it is read.
                if (!v.Contains(e, 12))
                    break;
                // Adds to the same counter as the playback entries, so a cell found in both tables
                // is counted twice.
                ++domain.cells;
                const std::string what = Format("%s: cell address entry %lld (VOB %u cell %u)",
                                                name.c_str(),
                                                static_cast<long long>(k + 1),
                                                v.GetShort(e, 0),
                                                v.GetByte(e, 2));
                CheckCell(pass, what, v.GetInt(e, 4), 0, v.GetInt(e, 8), false);
            }
        }
        // The VOBU address map lists exactly the navigation packs.
        const IfoTable mapTable = spec.menu ? IfoTable::MenuVobuAdmap : IfoTable::VtsVobuAdmap;
        if (const int64_t t = ifo.GetTable(mapTable); t >= 0) {
            const int64_t last = ifo.GetTableEnd(mapTable);
            // Here the header is 4 bytes and so is each entry: a last byte of 43 gives (44 - 4) /
            // 4 = 10 entries.
            const int64_t count = std::max<int64_t>(0, (last + 1 - 4) / 4);
            std::vector<int64_t> listed;
            for (int64_t k = 0; k < count && v.Contains(t + 4 + 4 * k, 4); ++k)
                listed.push_back(v.GetInt(t + 4 + 4 * k, 0));
            // Shared by both loops to keep a wholly wrong map from flooding the report. Wrong
            // entries take at most 5 lines and both kinds together at most 10, so missing packs
            // always have at least 5 left.
            int reported = 0;
            for (size_t k = 0; k < listed.size() && reported < 5; ++k)
                if (!IsNav(pass, listed[k])) {
                    Problem(Format(
                        "%s: VOBU address map entry %zu is LBA %lld, which is no navigation pack",
                        name.c_str(),
                        k + 1,
                        static_cast<long long>(listed[k])));
                    ++reported;
                }
            // A sorted copy serves the search; listed keeps the table's order, which the entry
            // numbers in the messages above rely on.
            std::vector<int64_t> sorted = listed;
            std::sort(sorted.begin(), sorted.end());
            for (int64_t nav : pass.navs)
                if (reported < 10 && !std::binary_search(sorted.begin(), sorted.end(), nav)) {
                    Problem(Format("%s: the VOBU address map lacks the navigation pack at %s",
                                   name.c_str(),
                                   Where(pass, nav).c_str()));
                    ++reported;
                }
        } else if (!pass.navs.empty()) {
            Problem(
                Format("%s has no VOBU address map for the %s", name.c_str(), domain.name.c_str()));
        }
    }

    DiscCheckReport &report_;
    // A reference to the caller's function, not a copy, so it must outlive the Checker. It may be
    // empty and abort_ may be null; both are tested before use.
    const std::function<void(int)> &progress_;
    const std::atomic<bool> *abort_;
    std::set<std::string> comparedIfos_;
    size_t problemCount_ = 0;
    int frameHeight_ = 576;

public:
    // The titles of the video manager must lie in title sets that are there.
    void CheckTitleSets(const fs::path &dir)
    {
        IfoInfo vmg;
        const std::string path = FileIn(dir, "VIDEO_TS.IFO");
        if (!FileExists(path) || vmg.OpenIfo(path, true) != 0)
            return;
        // Without a readable video manager or its title table there is nothing to compare, and the
        // function returns without a line; a missing IFO is reported by CheckIfoFiles.
        const int64_t t = vmg.GetTable(IfoTable::TtSrpt);
        if (t < 0)
            return;
        const BoundedView &v = vmg.view();
        const int count = v.GetShort(t, 0);
        // Entries of 12 bytes follow an 8-byte header, with the title set number at byte 6 of
        // each. The loop ends at the first entry that does not fit in the file, whatever count
        // says.
        for (int i = 0; i < count && v.Contains(t + 8 + 12 * i, 12); ++i) {
            const int titleSet = v.GetByte(t + 8 + 12 * i, 6);
            if (!FileExists(FileIn(dir, IfoName(titleSet))))
                Problem(Format("VIDEO_TS.IFO: title %d lies in title set %d, but %s is missing",
                               i + 1,
                               titleSet,
                               IfoName(titleSet).c_str()));
        }
    }
};

} // namespace

DiscCheckReport CheckDisc(const std::vector<std::string> &paths,
                          const std::function<void(int)> &progress,
                          const std::atomic<bool> *abort)
{
    // The work is done in two rounds over the domains: the first lists their files and adds up the
    // sectors, the second checks them. The total must be known before the first sector is read, or
    // the percentage could not cover the whole run.
    DiscCheckReport report;
    Checker checker(report, progress, abort);
    std::vector<DomainSpec> specs;
    checker.Resolve(paths, specs);
    std::vector<std::vector<std::string>> files;
    int64_t all = 0;
    for (const DomainSpec &spec : specs) {
        // Called once per domain and kept at the same index as in specs; calling it again would
        // report the same missing parts twice.
        files.push_back(checker.DomainFiles(spec));
        all += checker.SizeOf(files.back());
    }
    // The title table belongs to a folder, so it is checked once for each folder whose video
    // manager is among the domains.
    std::set<std::string> managers;
    int64_t done = 0;
    for (size_t i = 0; i < specs.size() && !report.aborted; ++i) {
        checker.CheckIfoFiles(specs[i]);
        if (specs[i].titleSet == 0 && managers.insert(specs[i].dir.string()).second)
            checker.CheckTitleSets(specs[i].dir);
        checker.CheckDomain(specs[i], files[i], done, all);
        // Adds the domain's full size even if reading broke off in a file, so the next domain
        // starts at its proper share of the progress.
        done += checker.SizeOf(files[i]);
    }
    // Also runs after an abort, so a shortened list still says how many problems it leaves out.
    checker.Finish();
    // Reading alone may not reach 100, for instance when there were no sectors at all. After an
    // abort the last value stands.
    if (progress && !report.aborted)
        progress(100);
    return report;
}

} // namespace qm
