// The engine object behind the main window: the opened source, every subpicture unit
// found in it (per stream and in scan order), the VCID table, the colour tables and
// stream names of the IFO, the VOBU table, and the scan.
#pragma once

#include "base/OsFile.h"
#include "dvdnav/Clut.h"
#include "dvdnav/IfoInfo.h"
#include "dvdnav/VcidInfo.h"
#include "dvdnav/VobuRec.h"
#include "spu/Picture.h"
#include "spu/SpuRecord.h"
#include "vob/SourceIndex.h"
#include "vob/StoreObserver.h"
#include "vob/VobFileSet.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class WriteJournal;

constexpr int kStreams = 32;
constexpr int kMaxVcids = 1024;

// What the store (or the job working on it) is doing, as the progress window shows it.
enum ScanState : int {
    kScanIdle = 0,
    kScanning = 1,
    kScanFinished = 2,
    kScanAborted = 3,
    kApplyingToAll = 4,
    kReverting = 5,
    kSaving = 6,
    kRetiming = 7,
    kUpdatingSearchPointers = 8,
    kRecognising = 9,
    kFastOpenPreparing = 10,
    kErasingHearingImpaired = 12,
};

// The sectors retiming holds in memory while it moves packs: from the VOBU before the
// two VOBUs involved to the one after them. Written back at the end of a run.
struct RetimeWindow
{
    std::vector<uint8_t> buffer; // grows as needed, never shrinks
    int32_t firstLba = 0;
    int32_t count = 0; // sectors held; 0 for none
    bool dirty = false;
    int firstVobu = 0; // the first VOBU whose navigation pack is in the buffer
    // The current pack move: sectors lo ... hi move by shift (+1 or -1; 0: no move).
    int32_t lo = 0, hi = -1;
    int shift = 0;
    int32_t fromLba = 0, toLba = 0, landLba = 0;
    // Every pack move of the current run, in order, so that any sector's place before
    // the run can be followed to its place now.
    struct Move
    {
        int32_t from, land, lo, hi;
        int shift;
    };
    std::vector<Move> moves;

    int32_t NewPlaceOf(int32_t lba) const
    {
        for (const Move &m : moves) {
            if (lba == m.from)
                lba = m.land;
            else if (lba >= m.lo && lba <= m.hi)
                lba += m.shift;
        }
        return lba;
    }

    bool Holds(int32_t first, int32_t end) const
    {
        return count > 0 && firstLba <= first && end <= firstLba + count;
    }
    uint8_t *Sector(int32_t lba) { return buffer.data() + size_t(lba - firstLba) * 2048; }
    const uint8_t *Sector(int32_t lba) const
    {
        return buffer.data() + size_t(lba - firstLba) * 2048;
    }
    // Forgets the sectors (the buffer's memory and the run's moves are kept).
    void Drop()
    {
        count = 0;
        dirty = false;
        shift = 0;
    }
};

// What moving one unit came to.
enum class MoveOutcome {
    Moved,       // its packs are in another VOBU now
    PtsOnly,     // it stayed in its VOBU with a new PTS
    LeftAsItWas, // refused or failed (reported)
};

// What a retiming run did, for the caller's report.
struct RetimeReport
{
    int moved = 0;            // units whose packs moved to another VOBU
    int ptsOnly = 0;          // units that stayed in their VOBU with a new PTS
    int skipped = 0;          // units left as they were
    bool refused = false;     // the run did not start (the message was shown)
    bool writeFailed = false; // the VOB, search-pointer or IFO writes at the end failed

    MoveOutcome Count(MoveOutcome outcome)
    {
        moved += outcome == MoveOutcome::Moved;
        ptsOnly += outcome == MoveOutcome::PtsOnly;
        skipped += outcome == MoveOutcome::LeftAsItWas;
        return outcome;
    }
};

// The filters of the selection, in the order the window hands them over.
struct SelectFilter
{
    int currentPosition = -1; // the current unit's position in the old selection
    int stream = -1;          // stream index 0-31, -1 for all
    int32_t firstSector = -1; // a window of first-pack sectors; -1, -1 for none
    int32_t lastSector = -1;
    uint16_t vobId = 0; // 0 for all VCIDs
    uint8_t cellId = 0; // 0: every cell of the VOB id
    bool modifiedOnly = false;
    // The character filter: only units it accepts (null: every unit). Called under the
    // store's lock, on the caller's thread.
    std::function<bool(const SpuRecord &)> textFilter;
    int forcedCode = -1; // 0: only units whose first sequence has a forced start
    // Only units whose visibility level is 0 ("Only show fully transparent subpics").
    bool transparentOnly = false;
};

class SpuStore
{
public:
    SpuStore();
    ~SpuStore();
    SpuStore(const SpuStore &) = delete;
    SpuStore &operator=(const SpuStore &) = delete;

    // Whoever shows the units (null: nobody). Set before the first scan or load.
    void SetObserver(StoreObserver *observer) { observer_ = observer ? observer : &silent_; }

    // Drops the source and every record (through the observer's RunReset).
    void Reset();
    // Runs on the calling thread (the scan job's), which assembles the units and sends
    // every notification; a helper thread of the scan's own only reads the files ahead of
    // it. An empty list scans every sector; a list (ascending LBAs) reads only those
    // sectors.
    void Scan(const std::vector<int32_t> &sectors);
    void LoadIfo();
    int ReloadAll();
    // Writes every modified unit of a VOB source back into its packs, flushes the files
    // and reopens them. Progress goes from 0 to 100. 0, or -1 when a unit could not be
    // written (reported; it stays modified) or the source is not a set of VOB files.
    // Defined with WriteBack.
    int SaveAll();
    // Tells the observer that the files are open (a fast open, for the preview).
    void AnnounceFilesOpened() { observer_->OnFilesOpened(files); }
    // Rebuilds the selection; returns the new position or -1. Takes the lock.
    int Select(const SelectFilter &filter);

    void AddSpu(SpuRecord *record, int stream);
    SpuRecord *NextInStream(int masterIndex) const;
    const VcidInfo *FindVcidInfo(uint16_t vobId, uint8_t cellId) const;
    VcidInfo *FindVcidInfo(uint16_t vobId, uint8_t cellId);
    // The colour table of a VCID; names gets 32 texts "0x%x (%c%c)", modes 32 bytes.
    const Clut *GetClut(uint16_t vobId,
                        uint8_t cellId,
                        std::vector<std::string> *names = nullptr,
                        uint8_t *modes = nullptr) const;
    void MarkClutModified(uint16_t vobId, uint8_t cellId);
    bool HasModifications() const;
    // The source's video format: unknown until the scanner meets the first sequence
    // header (or a .sup source is read). Setting it hands it to every unit.
    VideoFormat GetVideoFormat() const { return videoFormat_.load(std::memory_order_relaxed); }
    bool IsPal() const { return qm::IsPal(GetVideoFormat()); }
    void SetVideoFormat(VideoFormat format);
    double PtsToSeconds(uint32_t pts) const;
    uint32_t SecondsToPts(double seconds) const;
    // The selected unit on screen at raw PTS t in that VCID; position -1 when none.
    SpuRecord *FindShownAt(uint32_t t, uint16_t vobId, uint8_t cellId, int *position) const;
    // Reads the CLUTs and stream attributes of an IFO for a .sup source. 0 or -1.
    int LoadIfoForSup(const std::string &path);
    // The number of VOBUs of the set: those the last scan met, or after a list scan
    // (which meets only the listed navigation packs) the entries of the IFO's VOBU
    // address map that lie in the set's sectors; the VOBUs met when the IFO cannot tell.
    // Reads the IFO and one sector; on the thread that owns the store.
    int SetVobuCount() const;

    // A .sup source, read by the .sup reader: BeginSupSource resets the store and opens
    // the file for reading and writing (false when it cannot be opened so); each unit
    // read from it goes to the end of stream 0 with AddSupUnit, which takes the record;
    // FinishSupSource sets the video format, parses the units again for its frame
    // height and announces the stream, the units and the format.
    bool BeginSupSource(const std::string &path);
    void AddSupUnit(std::unique_ptr<SpuRecord> record);
    void FinishSupSource(VideoFormat format);

    // A file of subpicture packs without navigation packs timed by an index beside it
    // (a VobSub): set after Reset, with the file as the set's only one, before the scan.
    // The scan then takes the units' times, colours and stream names from the index
    // instead of the IFO; retiming and the fast-open cache do not apply.
    void SetSourceIndex(SourceIndex index);
    // The index of the source, or null.
    const SourceIndex *sourceIndex() const { return index_ ? &*index_ : nullptr; }

    // The write journal (StoreJournal.cpp). Every write into the set's files runs in a
    // write session: SaveAll, SaveCluts and each retiming run open their own, and the
    // workspace's save holds one around its CLUTs and units, so that they are one
    // operation. The first session starts an operation of the set's journal; the last to
    // end completes it (or, after a failed write, leaves it incomplete and says so).

    // False, with the message shown, when an interrupted operation of the set waits to
    // be rolled back: then nothing may be written. anchor: a file of the set (empty: the
    // store's own, JournalAnchor()); a session without any has no journal.
    bool BeginWrites(const std::string &what, const std::string &anchor = {});
    void EndWrites();
    // The journal of the open session, or null (no session, or no file to journal).
    WriteJournal *journal() const { return writeDepth_ > 0 ? journal_.get() : nullptr; }
    // The file the set's journal is named after: the first VOB file, or the IFO read for
    // a .sup source; empty when there is none.
    std::string JournalAnchor() const;
    // The message that refuses writing while an interrupted operation of the set waits
    // to be rolled back; empty when writing may go on.
    std::string JournalRefusal() const;
    // When the files are opened (the start of a scan): an interrupted operation of the
    // set is named and a rollback offered (AskYesNo). Yes puts the files back as they
    // were before it; No leaves them, and writing stays refused.
    void OfferRollback();

    // IFO writes (StoreIfo.cpp).
    // Writes every CLUT marked modified into the palette of the PGC it came from, in the
    // IFO at path (empty: the set's IFO, or for a .sup source the IFO read for it) and its
    // .BUP, and clears the marks. 0 when the write succeeded or nothing was marked; -1
    // when the IFO could not be opened or written, and then the marks stay set. Neither
    // file is written unless both can be (ifoProblem then says why, naming the file).
    int SaveCluts(const std::string &path = {});
    // Why the last SaveCluts or retiming run could not write the IFO or its .BUP, naming
    // the file; empty after one that could.
    std::string ifoProblem;
    // After a retiming run: the cell addresses, the cell address table, the time map and
    // the VOBU address map of the title set follow the VOBUs' new places. Nothing is
    // written when no VOBU moved. 0, or -1 when the IFO could not be opened or written.
    int UpdateIfo();
    // True when the set's VOB files are a title domain (part 1-9), not a menu.
    bool IsTitleDomainSet() const;

    // Retiming (Retime.cpp). Runs on the retiming job's thread (a batch) or the interface
    // thread (one unit); no other code writes the files meanwhile.

    // The message that refuses retiming of this source, or empty when it is possible:
    // a part of the title domain missing, unreadable or empty (naming it), not a fully
    // scanned title domain (the text of the single or the batch command), VOB files that
    // are read-only or in use by another program, or an IFO and .BUP that are not both
    // there, readable, an IFO of the title set, and writable.
    std::string RetimeRefusal(bool single) const;
    // Re-times the selection by seconds (may be negative), then writes the window back
    // and updates the search pointers and the IFO. The caller reopens the files after.
    RetimeReport RetimeSelected(double seconds);
    // The same for unit n alone; an earlier answer or refusal stays in force.
    RetimeReport RetimeSpu(uint32_t spuNumber, double seconds);
    // Moves unit n by delta ticks: 0 when packs were moved, -1 otherwise.
    int MoveSpu(uint32_t spuNumber, uint32_t delta);
    // A place in VOBU v at or after minLba where the multiplex schedule has room for one
    // more pack (the pack goes in front of the one there), or -1. Reads the window.
    int32_t FindEmptySlot(int v, int32_t minLba) const;
    // Moves the pack at from in front of the pack at to, within the window.
    void MovePack(int32_t from, int32_t to);
    // Every unit's LBAs follow the current pack move.
    void FixUnitLbas();
    // Master and the stream lists in the order of their units' first packs, renumbered.
    void SortMasterLists();
    // Rewrites the VOBU search pointers of every VOBU whose pointers changed. 0, or -1
    // when a VOBU lies outside the files or cannot be written.
    int UpdateSearchPointers(bool write);

    RetimeWindow window;
    int answer = 0; // 0 not asked, 1 go on with several units per VOBU, -1 stop

    // Copies taken under the lock, for readers on another thread than the scan's.
    std::vector<SpuRecord *> MasterSnapshot() const;
    std::vector<uint32_t> VcidsSnapshot() const;
    int StreamCount(int stream) const;
    int Total() const;

    // Open source.
    VobFileSet files;
    OsFile supFile;
    std::string supPath;
    std::string supIfoPath; // the IFO read for a .sup source

    // Scan state and progress (read by the interface's timer).
    std::atomic<int> scanState{kScanIdle};
    std::atomic<int> progress{0};
    std::atomic<float> secondsToGo{0};
    std::atomic<bool> abortRequested{false};

    // Units. master and total, the stream lists and counts change only under lock.
    std::array<std::vector<SpuRecord *>, kStreams> streams;
    std::array<int, kStreams> streamCount{};
    std::vector<SpuRecord *> master;
    int total = 0;
    std::vector<SpuRecord *> selected;
    bool textAvailable = true;
    int highestStream = 0;
    std::array<bool, kStreams> onePerVobu{};
    std::vector<uint32_t> vcids;
    std::vector<VcidInfo> vcidInfos;
    std::deque<Clut> cluts; // a deque: VcidInfo and records point into it
    std::vector<VobuRec> vobus;
    std::vector<int32_t> vobuStarts;
    std::vector<int32_t> vobuStartsCurrent;
    int32_t videoPackLba = 0;
    int frameTicks = 3003;
    int aspectCode = 3;
    int pictureWidth = 720;
    int pictureHeight = 480;
    bool writable = true;
    bool retimeAllowed = false;
    bool scannedFromVobs = false;
    bool reloadAllowed = true;
    bool noVideo = true;
    bool supSource = false;
    bool hasMpeg2Video = false;
    bool ilvuFound = false;
    bool alertClosedCaptions = false;
    int32_t scannedSectors = 0; // sectors the last scan read to (its final LBA)
    // Units of the last scan whose display area is inverted or outside the frame, so
    // that nothing of them can be shown (each is logged, and the scan's end says so).
    int areaFaults = 0;

    mutable std::mutex lock;

private:
    // A record the store owns, in the store's video format (the lock is held): made, or
    // the one given.
    SpuRecord *NewRecord(std::unique_ptr<SpuRecord> made = nullptr);
    void DestroyRecord(SpuRecord *record);
    // Runs the MPEG-2 test on file 0.
    bool Mpeg2Test();
    void AppendVcid(uint32_t key);

    // MoveSpu with its outcome, and its steps.
    MoveOutcome MoveUnit(uint32_t spuNumber, uint32_t delta);
    SpuRecord *UnitNumbered(uint32_t n) const;
    // The VOBU a sector lies in (-1 before the first).
    int VobuOf(int64_t lba) const;
    // No for a menu's highlight unit, or when the user does not want to re-time a stream
    // with several units in one VOBU (asked once per run).
    bool MayRetime(const SpuRecord &u);
    // The VOBU of the unit's time line (the unit is in VOBU c) in which newPts falls.
    int VobuAtTime(int c, uint32_t newPts, bool later) const;
    // The VOBU to move into, near t, and which candidate it was; {-1, 0} when none has
    // room where the stream stays in time order.
    std::pair<int, int> VobuWithRoom(const SpuRecord &u, int t, int c, uint32_t newPts) const;
    // Where unit u (in VOBU c) starting at newPts may go for its stream to stay in the
    // order of its times on the time line lineFirst-lineLast: after every VOBU holding a
    // unit that starts no later, before every VOBU holding one that starts later.
    struct StreamOrderBounds
    {
        int32_t own = 0; // the start of VOBU c
        int32_t lastEarlier = INT32_MIN;
        int32_t firstLater = INT32_MAX;
        bool ownHoldsEarlier = false, ownHoldsLater = false;
        bool ownInOrder = true; // the other units in VOBU c lie on the right side of u
        bool Allows(int32_t vobuStart, bool ownVobu) const;
    };
    StreamOrderBounds StreamOrderAround(
        const SpuRecord &u, int c, uint32_t newPts, int lineFirst, int lineLast) const;
    // Writes the window back when it holds changes; false (reported) when that failed.
    bool FlushWindow();
    // The unit stays in its VOBU and only its PTS changes, written at once.
    MoveOutcome SetPtsInPlace(SpuRecord &u, uint32_t newPts);
    // Makes the window hold VOBUs a to b; false (reported) when they cannot be read.
    bool LoadWindow(int a, int b);
    // Moves the unit's packs into VOBU v within the window; false (reported, everything
    // as it was) when a pack finds no slot.
    bool MovePacksInto(SpuRecord &u, int v);
    // The moved unit's new PTS in its first pack, and the VOB and cell of VOBU v.
    void TakeMovedPts(SpuRecord &u, int v, uint32_t newPts);
    // The end of a run: the window, the search pointers and the IFO are written.
    void FinishRetimeRun(RetimeReport &report);
    // Opens the run's write session with the units' packs in the journal; false
    // (reported) when writing is refused.
    bool BeginRetimeWrites(const std::vector<SpuRecord *> &units);
    // Before the first pack of a run moves: the IFO opened for writing with its .BUP,
    // both locked until ReleaseRetimeIfo; false (alerted, nothing written) when not.
    bool HoldRetimeIfo();
    void ReleaseRetimeIfo();

    struct ScanPass;
    void HandleNavPack(ScanPass &pass, const uint8_t *pack, int32_t lba);
    void HandleVideoPack(ScanPass &pass, const uint8_t *pack, int32_t lba, bool notify);
    void HandleScrambledPack(ScanPass &pass,
                             const uint8_t *pack,
                             int fileIndex,
                             int32_t sectorInFile);
    // prepared: the pack's unit as read ahead (SpuRecord::PrepareFirstPack), or null.
    void HandleSubpicturePack(ScanPass &pass,
                              const uint8_t *pack,
                              int fileIndex,
                              uint32_t sectorInFile,
                              int32_t lba,
                              std::unique_ptr<SpuRecord> *prepared = nullptr);

    void ResetNow();
    // The palette and stream names of the index, as the IFO's would be (the lock is held).
    void InstallIndex();
    // The index's time for a unit of an indexed source.
    void TakeIndexTime(SpuRecord &record);
    // The video format from the units' lowest display row (a source that does not say
    // it); the units are parsed again for the frame height.
    void SettleFormatFromUnits(const std::vector<SpuRecord *> &units);
    void ApplyFormatToUnits(VideoFormat format, const std::vector<SpuRecord *> &units);
    // Logs every unit that cannot be shown for its display area and alerts once.
    void ReportAreaFaults();

    std::unique_ptr<WriteJournal> journal_;
    int writeDepth_ = 0;
    StoreObserver silent_;
    StoreObserver *observer_ = &silent_;
    std::atomic<VideoFormat> videoFormat_{kFormatUnknown};
    std::vector<std::unique_ptr<SpuRecord>> owned_;
    std::array<SpuRecord *, kStreams> pending_{};
    bool vcidOverflowReported_ = false;
    std::optional<SourceIndex> index_;
    size_t indexTimesUsed_ = 0;
    bool listScanned_ = false; // the last scan read a list of sectors
    IfoInfo retimeIfo_;        // open (and locked) during a retiming run
};

// Pack kinds as the scanner classifies them. A subpicture pack whose PES scrambling
// bits are set (a disc copied without decrypting it) is Scrambled: its bytes past the
// header are not the unit's.
enum class PackKind { Video, Empty, Padding, Subpicture, Scrambled, Audio, Navigation, Other };
PackKind ClassifyPack(const uint8_t *pack);
// A pack that holds a system header and then a subpicture packet, which the scan does
// not read (a pack of a DVD's subpicture stream starts with its packet).
bool SubpictureBehindSystemHeader(const uint8_t *pack);

// The low 32 bits of the SCR base of a pack.
uint32_t ReadScr(const uint8_t *pack);

} // namespace qm
