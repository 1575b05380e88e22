// Retiming: a unit gets a new presentation time; when that falls into another VOBU its
// packs move there, in place, through a window of sectors held in memory. Every sector
// between the old and the new place shifts by one, and the navigation packs, the units'
// pack lists, the search pointers and the IFO follow.
#include "base/ReportHooks.h"
#include "base/WriteJournal.h"
#include "dvdnav/IfoInfo.h"
#include "dvdnav/NavPack.h"
#include "spu/PixelMap.h"
#include "spu/SpuRecord.h"
#include "vob/Scr.h"
#include "vob/SpuStore.h"
#include "vob/WriteBack.h"

#include <algorithm>
#include <cstring>

namespace qm {

namespace {

constexpr int kDsiVobIdn = 1055;
constexpr int kDsiCIdn = 1058;

// The VOBUs of one continuous presentation time line around VOBU c: a VOBU whose start
// time lies below the end time of the VOBU before it (a new VOB or cell starting again at
// a lower time) begins another one. Raw PTS values compare only within one time line.
std::pair<int, int> TimeLineAround(const std::vector<VobuRec> &vobus, int c)
{
    int first = c, last = c;
    while (first > 0 && vobus[size_t(first) - 1].endPtm <= vobus[size_t(first)].startPtm)
        --first;
    while (last + 1 < int(vobus.size())
           && vobus[size_t(last)].endPtm <= vobus[size_t(last) + 1].startPtm)
        ++last;
    return {first, last};
}

// The state a pack move changes, kept so that a unit whose later pack finds no slot can
// be put back as it was.
struct MoveSnapshot
{
    std::vector<uint8_t> buffer;
    bool dirty = false;
    int firstVobu = 0;
    size_t moves = 0;
    std::vector<VobuRec> vobus; // from firstVobu on, as far as the window reaches
    struct Unit
    {
        SpuRecord *record;
        int32_t navLba;
        std::array<SpuPack, kMaxSpuPacks> packs;
    };
    std::vector<Unit> units;
};

} // namespace

std::string SpuStore::RetimeRefusal(bool single) const
{
    // A part that is missing, unreadable or empty would have the next one taken for its
    // follower: every address written after a move would be wrong.
    if (!supSource && !index_ && IsTitleDomainSet()) {
        if (const auto gaps = files.DomainGaps(); !gaps.empty())
            return Format("Subpics can't be re-timed, the title domain is not complete: %s",
                          gaps.front().c_str());
    }
    if (!retimeAllowed || supSource || vobus.empty() || vobuStarts.size() != vobus.size() + 1) {
        return single ? "Retiming subtitles is only possible in the title domain\nand if the "
                        "entire domain is loaded.\nNot available for .sup files, or if you used "
                        "the MRU list to open the files."
                      : "Retiming subtitles is only possible in the title domain\nand if the "
                        "entire domain is loaded.\nNot available for .sup files";
    }
    if (!files.writable()) {
        if (files.readOnlyReason().empty())
            return "The VOB files are read-only: subpics can't be re-timed";
        return Format("Subpics can't be re-timed: %s", files.readOnlyReason().c_str());
    }
    if (std::string refusal = JournalRefusal(); !refusal.empty())
        return refusal;
    // The IFO and its .BUP must take the new addresses, or the moved packs would leave
    // the disc with cell and VOBU addresses that point into the middle of VOBUs. While a
    // run holds them, they were checked when it began.
    if (retimeIfo_.ok())
        return {};
    IfoInfo probe;
    const std::string problem
        = probe.OpenForWriting(VobFileSet::IfoPathFor(files.file(0).path), true, true);
    if (!problem.empty())
        return Format("Subpics can't be re-timed: %s", problem.c_str());
    return {};
}

RetimeReport SpuStore::RetimeSelected(double seconds)
{
    RetimeReport report;
    if (std::string refusal = RetimeRefusal(false); !refusal.empty()) {
        AlertMessage(refusal);
        report.refused = true;
        return report;
    }
    std::vector<SpuRecord *> units = selected;
    if (!HoldRetimeIfo()) {
        report.refused = true;
        return report;
    }
    if (!BeginRetimeWrites(units)) {
        ReleaseRetimeIfo();
        report.refused = true;
        return report;
    }
    const int previousState = scanState;
    scanState = kRetiming;
    answer = 0;
    window.moves.clear();
    const uint32_t delta = SecondsToPts(seconds);
    // Moving later units first keeps the earlier ones where the later moves expect them.
    if (int32_t(delta) >= 0)
        std::reverse(units.begin(), units.end());
    std::vector<uint32_t> numbers;
    for (const SpuRecord *r : units)
        numbers.push_back(r->spuNumber);
    for (size_t k = 0; k < numbers.size(); ++k) {
        if (answer == -1 || abortRequested) {
            report.skipped += int(numbers.size() - k);
            break;
        }
        report.Count(MoveUnit(numbers[k], delta));
        progress = int((k + 1) * 100 / numbers.size());
    }
    FinishRetimeRun(report);
    EndWrites();
    ReleaseRetimeIfo();
    scanState = previousState;
    return report;
}

RetimeReport SpuStore::RetimeSpu(uint32_t spuNumber, double seconds)
{
    RetimeReport report;
    if (std::string refusal = RetimeRefusal(true); !refusal.empty()) {
        AlertMessage(refusal);
        report.refused = true;
        return report;
    }
    SpuRecord *unit = UnitNumbered(spuNumber);
    if (!HoldRetimeIfo()) {
        report.refused = true;
        return report;
    }
    if (!BeginRetimeWrites(unit ? std::vector<SpuRecord *>{unit} : std::vector<SpuRecord *>{})) {
        ReleaseRetimeIfo();
        report.refused = true;
        return report;
    }
    window.moves.clear();
    if (report.Count(MoveUnit(spuNumber, SecondsToPts(seconds))) == MoveOutcome::Moved)
        FinishRetimeRun(report);
    EndWrites();
    ReleaseRetimeIfo();
    return report;
}

bool SpuStore::BeginRetimeWrites(const std::vector<SpuRecord *> &units)
{
    if (!BeginWrites("re-timing"))
        return false;
    // The units' packs as they lie now, into the journal at once: a unit that keeps its
    // VOBU is written with no sync of its own.
    WriteJournal *j = journal();
    if (!j)
        return true;
    for (const SpuRecord *r : units)
        for (uint32_t p = 0; p < r->packCount; ++p)
            if (r->packs[p].file)
                j->Protect(r->packs[p].file->path(),
                           int64_t(r->packs[p].sectorInFile) * kSectorSize,
                           kSectorSize);
    if (j->Sync())
        return true;
    AlertF(0, "Couldn't write the journal %s: nothing was re-timed", j->path().c_str());
    EndWrites();
    return false;
}

void SpuStore::FinishRetimeRun(RetimeReport &report)
{
    // The search pointers' pass shows its own state while it runs.
    const int state = scanState;
    bool written = true;
    if (window.dirty) {
        if (files.WriteSectors(window.firstLba, window.count, window.buffer.data(), journal())
            != 0) {
            written = false;
            AlertMessage("Couldn't write the re-timed sectors back into the VOB files");
        }
        window.dirty = false;
    }
    SortMasterLists();
    if (written && UpdateSearchPointers(true) != 0) {
        written = false;
        AlertMessage("Couldn't write the VOBU search pointers into the VOB files");
    }
    if (written && UpdateIfo() != 0) {
        written = false;
        AlertMessage(Format("Couldn't write the new cell and VOBU addresses into %s",
                            VobFileSet::IfoPathFor(files.file(0).path).c_str()));
    }
    // The files are written behind the window from here on (search pointers, saves), so
    // the next run reads its sectors again.
    window.Drop();
    if (!written) {
        // What is in memory no longer describes the files: no further run until a rescan.
        report.writeFailed = true;
        retimeAllowed = false;
    }
    scanState = state;
}

int SpuStore::MoveSpu(uint32_t spuNumber, uint32_t delta)
{
    return MoveUnit(spuNumber, delta) == MoveOutcome::Moved ? 0 : -1;
}

SpuRecord *SpuStore::UnitNumbered(uint32_t n) const
{
    if (n < master.size() && master[n]->spuNumber == n)
        return master[n];
    for (SpuRecord *r : master)
        if (r->spuNumber == n)
            return r;
    return nullptr;
}

int SpuStore::VobuOf(int64_t lba) const
{
    auto it = std::upper_bound(vobus.begin(), vobus.end(), lba, [](int64_t l, const VobuRec &r) {
        return l < r.startLba;
    });
    return int(it - vobus.begin()) - 1;
}

bool SpuStore::MayRetime(const SpuRecord &u)
{
    if (u.IsForcedMenu()) {
        LogF(0, "Subpic %d seems to contain button highlights, not moving", int(u.spuNumber));
        answer = -1;
        return false;
    }
    if (!onePerVobu[u.streamNumber]) {
        if (answer == 0)
            answer = AskYesNo("The SPU stream has multiple SPUs in the same VOBU\nRe-timing "
                              "might cause some SPUs to appear in the wrong order. Do you want "
                              "to continue?")
                         ? 1
                         : -1;
        if (answer == -1)
            return false;
    }
    return true;
}

int SpuStore::VobuAtTime(int c, uint32_t newPts, bool later) const
{
    // Raw presentation times compare only within the unit's own time line.
    const auto [lineFirst, lineLast] = TimeLineAround(vobus, c);
    int t;
    if (later) {
        int i = c;
        while (i <= lineLast && int32_t(vobus[size_t(i)].startPtm) < int32_t(newPts))
            ++i;
        t = i - 1;
    } else {
        int i = c;
        while (i >= lineFirst && int32_t(vobus[size_t(i)].startPtm) > int32_t(newPts))
            --i;
        t = i;
    }
    return std::max(t, lineFirst);
}

std::pair<int, int> SpuStore::VobuWithRoom(const SpuRecord &u, int t, int c, uint32_t newPts) const
{
    // Candidates t, t - 1, t - 2, t + 1: the first with room for the unit's packs and no
    // other unit of its stream, where the stream's units stay in the order of their
    // times; the unit's own VOBU always has room.
    const auto [lineFirst, lineLast] = TimeLineAround(vobus, c);
    const int count = int(vobus.size());
    const StreamOrderBounds bounds = StreamOrderAround(u, c, newPts, lineFirst, lineLast);
    const int candidates[4] = {t, t - 1, t - 2, t + 1};
    for (int k = 0; k < 4; ++k) {
        const int cand = candidates[k];
        if (cand < lineFirst || cand > lineLast || cand >= count)
            continue;
        if (!bounds.Allows(vobus[size_t(cand)].startLba, cand == c))
            continue;
        if (cand == c)
            return {c, k};
        if (vobus[size_t(cand)].spareSectors < int32_t(u.packCount))
            continue;
        bool taken = false;
        for (const SpuRecord *r : streams[u.streamNumber])
            if (r != &u && r->navLba == vobus[size_t(cand)].startLba)
                taken = true;
        if (!taken)
            return {cand, k};
    }
    return {-1, 0};
}

SpuStore::StreamOrderBounds SpuStore::StreamOrderAround(
    const SpuRecord &u, int c, uint32_t newPts, int lineFirst, int lineLast) const
{
    // A unit sent after a later one of its stream (or before an earlier one) would be
    // shown out of turn. One pass over the stream serves every candidate VOBU.
    StreamOrderBounds b;
    b.own = vobus[size_t(c)].startLba;
    const int32_t lineStart = vobus[size_t(lineFirst)].startLba;
    const int32_t lineEnd = vobus[size_t(lineLast)].startLba;
    for (const SpuRecord *r : streams[u.streamNumber]) {
        if (r == &u || r->packCount == 0 || r->navLba < lineStart || r->navLba > lineEnd)
            continue;
        const bool before = int32_t(r->rawPts - newPts) <= 0;
        if (r->navLba == b.own) {
            // Within the unit's own VOBU its packs stay where they are.
            if ((r->packs[0].lba < u.packs[0].lba) != before)
                b.ownInOrder = false;
            (before ? b.ownHoldsEarlier : b.ownHoldsLater) = true;
        } else if (before) {
            b.lastEarlier = std::max(b.lastEarlier, r->navLba);
        } else {
            b.firstLater = std::min(b.firstLater, r->navLba);
        }
    }
    return b;
}

bool SpuStore::StreamOrderBounds::Allows(int32_t vobuStart, bool ownVobu) const
{
    if (ownVobu)
        return ownInOrder && lastEarlier < own && own < firstLater;
    // The units left in the unit's own VOBU bound it like the others.
    const int32_t earlier = ownHoldsEarlier ? std::max(lastEarlier, own) : lastEarlier;
    const int32_t later = ownHoldsLater ? std::min(firstLater, own) : firstLater;
    return earlier < vobuStart && vobuStart < later;
}

bool SpuStore::FlushWindow()
{
    if (!window.dirty)
        return true;
    if (files.WriteSectors(window.firstLba, window.count, window.buffer.data(), journal()) != 0) {
        AlertMessage("Couldn't write the re-timed sectors back into the VOB files");
        return false;
    }
    window.dirty = false;
    return true;
}

MoveOutcome SpuStore::SetPtsInPlace(SpuRecord &u, uint32_t newPts)
{
    LogF(0, "No moving required for spu %d, setting PTS", int(u.spuNumber));
    if (!FlushWindow())
        return MoveOutcome::LeftAsItWas;
    // WriteBack writes the unit's packs behind the window: forget them.
    window.Drop();
    u.SetPts(newPts);
    if (WriteBack(u, ThreadPixelMap(), nullptr, journal()) != 0) {
        u.modified = true; // the new PTS is written with the next save
        return MoveOutcome::LeftAsItWas;
    }
    return MoveOutcome::PtsOnly;
}

bool SpuStore::LoadWindow(int a, int b)
{
    const int32_t first = vobus[size_t(a)].startLba;
    const int32_t end = vobus[size_t(b)].startLba + vobus[size_t(b)].sectorCount;
    if (window.Holds(first, end))
        return true;
    if (!FlushWindow())
        return false;
    const size_t bytes = size_t(end - first) * kSectorSize;
    if (window.buffer.size() < bytes)
        window.buffer.resize(bytes);
    window.count = 0;
    if (files.ReadSectors(first, end - first, window.buffer.data()) != 0) {
        AlertMessage("Couldn't load memory");
        return false;
    }
    window.firstLba = first;
    window.count = end - first;
    window.firstVobu = a;
    return true;
}

bool SpuStore::MovePacksInto(SpuRecord &u, int v)
{
    // Every pack's slot must be found before the unit counts as moved; a later pack that
    // finds none puts everything back as it was.
    const int count = int(vobus.size());
    MoveSnapshot snapshot;
    snapshot.buffer.assign(window.buffer.begin(),
                           window.buffer.begin() + size_t(window.count) * kSectorSize);
    snapshot.dirty = window.dirty;
    snapshot.firstVobu = window.firstVobu;
    snapshot.moves = window.moves.size();
    const int32_t windowEnd = window.firstLba + window.count;
    for (int i = window.firstVobu; i < count && vobus[size_t(i)].startLba < windowEnd; ++i)
        snapshot.vobus.push_back(vobus[size_t(i)]);
    for (SpuRecord *r : master) {
        bool inside = r->navLba >= window.firstLba && r->navLba < windowEnd;
        for (uint32_t k = 0; k < r->packCount && !inside; ++k)
            inside = int64_t(r->packs[k].lba) >= window.firstLba
                     && int64_t(r->packs[k].lba) < windowEnd;
        if (inside)
            snapshot.units.push_back({r, r->navLba, r->packs});
    }
    auto restore = [&] {
        std::copy(snapshot.buffer.begin(), snapshot.buffer.end(), window.buffer.begin());
        window.dirty = snapshot.dirty;
        window.firstVobu = snapshot.firstVobu;
        window.moves.resize(snapshot.moves);
        std::copy(snapshot.vobus.begin(), snapshot.vobus.end(), vobus.begin() + snapshot.firstVobu);
        for (const auto &saved : snapshot.units) {
            saved.record->navLba = saved.navLba;
            saved.record->packs = saved.packs;
        }
        window.shift = 0;
    };

    int32_t minLba = 1;
    for (uint32_t k = 0; k < u.packCount; ++k) {
        window.dirty = true;
        const int32_t slot = FindEmptySlot(v, minLba);
        if (slot < 0) {
            restore();
            AlertMessage("Couldn't locate an empty slot!");
            return false;
        }
        MovePack(int32_t(u.packs[k].lba), slot);
        FixUnitLbas();
        if (k == 0)
            u.navLba = vobus[size_t(v)].startLba;
        const int32_t land = window.landLba;
        auto [fileIndex, sector] = files.FileOfLba(land);
        u.packs[k].lba = uint32_t(land);
        u.packs[k].sectorInFile = uint32_t(sector);
        u.packs[k].file = fileIndex >= 0 ? files.file(fileIndex).handle.get() : nullptr;
        minLba = slot + 1;
    }
    window.shift = 0;
    return true;
}

void SpuStore::TakeMovedPts(SpuRecord &u, int v, uint32_t newPts)
{
    u.SetPts(newPts);
    uint8_t *firstPack = window.Sector(int32_t(u.packs[0].lba));
    WritePts(firstPack, newPts);
    // The write-back copies the pack header from headerCopy: it must carry the new clock.
    std::memcpy(u.headerCopy.data(), firstPack, 14);
    // The unit now belongs to the target VOBU's VOB and cell.
    const uint8_t *nav = window.Sector(vobus[size_t(v)].startLba);
    u.vobId = uint16_t((nav[kDsiVobIdn] << 8) | nav[kDsiVobIdn + 1]);
    u.cellId = nav[kDsiCIdn];
    u.clut = GetClut(u.vobId, u.cellId);
    AppendVcid((uint32_t(u.vobId) << 8) + u.cellId);
}

MoveOutcome SpuStore::MoveUnit(uint32_t n, uint32_t delta)
{
    SpuRecord *u = UnitNumbered(n);
    if (!u || u->packCount == 0 || vobus.empty() || !MayRetime(*u))
        return MoveOutcome::LeftAsItWas;

    const int c = std::max(VobuOf(u->packs[0].lba), 0);
    const uint32_t newPts = u->rawPts + delta;
    // Before the first VOBU of its time line the unit would have no picture to go with,
    // and its time would wrap round.
    const int lineFirst = TimeLineAround(vobus, c).first;
    if (int32_t(newPts - vobus[size_t(lineFirst)].startPtm) < 0) {
        AlertF(0, "Subpic %d would start before its video begins! It won't be moved....\n", int(n));
        return MoveOutcome::LeftAsItWas;
    }
    const int t = VobuAtTime(c, newPts, int32_t(delta) >= 0);
    const auto [v, position] = VobuWithRoom(*u, t, c, newPts);
    if (v < 0) {
        AlertF(0, "Can't find an empty slot for subpic %d! It won't be moved....\n", int(n));
        return MoveOutcome::LeftAsItWas;
    }
    if (v == c)
        return SetPtsInPlace(*u, newPts);
    if (ilvuFound) {
        AlertF(0,
               "This timing change for spu %d would require moving the subpic pack.\nInterleaved "
               "video units (ILVUs) were found in the VOB file. I can't move the pack",
               int(n));
        answer = -1;
        return MoveOutcome::LeftAsItWas;
    }
    LogF(0, "Moving spu %d from VOBU %d to VOBU %d -- %d", int(n), c, v, position);

    // The window: from the VOBU before to the VOBU after the two involved, and every pack
    // of the unit (a unit's packs may run on into the following VOBUs).
    const int lastPack = VobuOf(u->packs[u->packCount - 1].lba);
    const int a = std::max(std::min(c, v) - 1, 0);
    const int b = std::min(std::max({c, v, lastPack}) + 1, int(vobus.size()) - 1);
    if (!LoadWindow(a, b) || !MovePacksInto(*u, v))
        return MoveOutcome::LeftAsItWas;
    TakeMovedPts(*u, v, newPts);
    return MoveOutcome::Moved;
}

int32_t SpuStore::FindEmptySlot(int v, int32_t minLba) const
{
    if (v < 0 || v >= int(vobus.size()))
        return -1;
    const VobuRec &r = vobus[size_t(v)];
    if (r.sectorCount < 2)
        return -1;
    const int32_t end = r.startLba + r.sectorCount;
    const int32_t s = std::max(minLba, r.startLba);
    // The slot stays inside the VOBU: a pack put in front of the next VOBU's navigation
    // pack would belong to this VOBU without its end address knowing.
    if (s >= end || !window.Holds(s, end))
        return -1;
    Scr p = ReadPackScr(window.Sector(s));
    for (int32_t m = 1; m < r.sectorCount && s + m < end; ++m) {
        const Scr q = ReadPackScr(window.Sector(s + m));
        if (ScrAtOrAfter(q, AddPackTime(p, 2)))
            return s + m;
        p = q;
    }
    return -1;
}

void SpuStore::MovePack(int32_t from, int32_t to)
{
    RetimeWindow &w = window;
    if (to < from) {
        w.lo = to;
        w.hi = from - 1;
        w.shift = +1;
        w.landLba = to;
    } else {
        w.lo = from + 1;
        w.hi = to - 1;
        w.shift = -1;
        w.landLba = to - 1;
    }
    w.fromLba = from;
    w.toLba = to;
    w.moves.push_back({from, w.landLba, w.lo, w.hi, w.shift});

    const int count = int(vobus.size());
    auto vobuHolding = [&](int32_t lba) {
        for (int i = w.firstVobu; i < count; ++i)
            if (vobus[size_t(i)].startLba + vobus[size_t(i)].sectorCount > lba)
                return i;
        return count - 1;
    };
    VobuRec &destination = vobus[size_t(vobuHolding(to))];
    AdjustVobuEnd(w.Sector(destination.startLba), destination.startLba, to, +1);
    destination.sectorCount += 1;
    destination.spareSectors -= 1;
    VobuRec &source = vobus[size_t(vobuHolding(from))];
    AdjustVobuEnd(w.Sector(source.startLba), source.startLba, from, -1);
    source.sectorCount -= 1;
    source.spareSectors += 1;

    for (int i = w.firstVobu; i < count && vobus[size_t(i)].startLba <= w.hi; ++i) {
        if (vobus[size_t(i)].startLba >= w.lo) {
            ShiftNavPack(w.Sector(vobus[size_t(i)].startLba), w.shift);
            vobus[size_t(i)].startLba += w.shift;
        }
    }

    uint8_t moved[kSectorSize];
    std::memcpy(moved, w.Sector(from), kSectorSize);
    if (w.hi >= w.lo) {
        const size_t bytes = size_t(w.hi - w.lo + 1) * kSectorSize;
        std::memmove(w.Sector(w.lo + w.shift), w.Sector(w.lo), bytes);
    }
    std::memcpy(w.Sector(w.landLba), moved, kSectorSize);

    // The moved pack is sent one pack time after the pack in front of it.
    WritePackScr(w.Sector(w.landLba), AddPackTime(ReadPackScr(w.Sector(w.landLba - 1))));
}

void SpuStore::FixUnitLbas()
{
    const RetimeWindow &w = window;
    if (w.shift == 0 || w.hi < w.lo)
        return;
    // Every unit, not only those before the first one past the moved range: the master
    // list is in the order units were completed, which is not the order of their packs.
    for (SpuRecord *r : master) {
        if (r->navLba >= w.lo && r->navLba <= w.hi)
            r->navLba += w.shift;
        for (uint32_t k = 0; k < r->packCount; ++k) {
            SpuPack &p = r->packs[k];
            const int64_t lba = p.lba;
            if (lba < w.lo || lba > w.hi)
                continue;
            p.lba = uint32_t(lba + w.shift);
            auto [fileIndex, sector] = files.FileOfLba(int32_t(p.lba));
            p.sectorInFile = uint32_t(sector);
            p.file = fileIndex >= 0 ? files.file(fileIndex).handle.get() : nullptr;
        }
    }
}

void SpuStore::SortMasterLists()
{
    LogMessage("Sorting Master Lists");
    std::lock_guard guard(lock);
    auto firstLba = [](const SpuRecord *r) {
        return r->packCount ? int64_t(r->packs[0].lba) : int64_t(INT64_MAX);
    };
    auto byFirstPack
        = [&](const SpuRecord *x, const SpuRecord *y) { return firstLba(x) < firstLba(y); };
    std::stable_sort(master.begin(), master.end(), byFirstPack);
    for (auto &list : streams)
        std::stable_sort(list.begin(), list.end(), byFirstPack);
    std::array<SpuRecord *, kStreams> previous{};
    for (size_t i = 0; i < master.size(); ++i) {
        SpuRecord *r = master[i];
        r->spuNumber = uint32_t(i);
        r->nextInStream = nullptr;
        if (SpuRecord *before = previous[r->streamNumber])
            before->nextInStream = r;
        previous[r->streamNumber] = r;
    }
    // A fresh scan numbers the units of a stream in this order too.
    for (auto &list : streams)
        for (size_t i = 0; i < list.size(); ++i)
            list[i]->indexInStream = uint32_t(i);
}

int SpuStore::UpdateSearchPointers(bool write)
{
    LogMessage("Updating VOBU SRI pointers");
    scanState = kUpdatingSearchPointers;
    const size_t count = vobus.size();
    std::vector<size_t> changed;
    for (size_t i = 0; i < count; ++i) {
        progress = int(i * 100 / count);
        bool moved = RemapSearchPointers(vobus, i);
        moved
            = RemapSyncInfo(vobus[i], [&](int32_t lba) { return window.NewPlaceOf(lba); }) || moved;
        if (moved)
            changed.push_back(i);
    }
    if (write) {
        // Where each changed VOBU's pointers go, all journaled before the first write.
        struct Target
        {
            OsFile *file;
            int64_t offset;
            size_t vobu;
        };
        std::vector<Target> targets;
        for (size_t i : changed) {
            auto [fileIndex, sector] = files.FileOfLba(vobus[i].startLba);
            if (fileIndex < 0)
                return -1;
            targets.push_back({files.file(fileIndex).handle.get(),
                               int64_t(sector) * kSectorSize + kSearchInfoOffset,
                               i});
        }
        WriteJournal *j = journal();
        if (j) {
            for (const Target &t : targets)
                j->Protect(t.file->path(), t.offset, kSearchInfoSize);
            if (!j->Sync())
                return -1;
        }
        for (const Target &t : targets) {
            const uint8_t *data = vobus[t.vobu].searchInfo.data();
            if (!(j ? j->Write(*t.file, t.offset, data, kSearchInfoSize)
                    : t.file->WriteAt(t.offset, data, kSearchInfoSize)))
                return -1;
        }
    }
    for (auto &r : vobus)
        r.sriLba = r.startLba;
    window.moves.clear();
    return 0;
}

} // namespace qm
