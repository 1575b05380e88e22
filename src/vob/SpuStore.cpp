// The subpicture store and its scan: every 2048-byte pack of the set is read once,
// classified, and subpicture packs are assembled into units that are filed per stream
// and announced while the scan runs.
#include "vob/SpuStore.h"

#include "base/Bytes.h"
#include "base/ReportHooks.h"
#include "base/WriteJournal.h"
#include "dvdnav/IfoInfo.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/Render.h"
#include "spu/RleCodec.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace qm {

namespace {

// Navigation pack fields.
constexpr int kPciVobuSPtm = 57;
constexpr int kPciVobuEPtm = 61;
constexpr int kPciHliSs = 141;
constexpr int kPciBtnNs = 158;
constexpr int kPciBtnColit = 163;
constexpr int kPciBtni = 187;
constexpr int kBtniSize = 18;
constexpr int kDsiVobIdn = 1055;
constexpr int kDsiCIdn = 1058;
constexpr int kDsiSmlPbiCategory = 1063;
constexpr int kDsiNvPckLbn = 1035; // the pack's sector in its domain's VOBs

// Sectors read at once during a full scan, in reads of kReadSectors. Each read is
// classified by the thread that made it while its bytes are still in that core's cache;
// the scan thread then looks only at the packs it handles (a film's navigation and
// subpicture packs are a few percent of its sectors), not at every pack's header.
constexpr int kChunkSectors = 256;
constexpr int kReadSectors = 32;
// A list scan reads listed sectors that lie close together with one read, the sectors
// between them included: up to this many unlisted sectors are cheaper to read through
// than a call of their own. A run spans at most kRunSectors.
constexpr int kListGapSectors = 8;
constexpr int kRunSectors = 128;

// Reading ahead of the scan thread: helper threads fill slots with what comes next, each
// slot read in any order and handed to the scan thread in order, while the scan thread
// handles the ones before. A slot marked final (the end of what is to be read; for the
// full scan's chunks also a read that failed or came up short) is the last: nothing
// after it is handed over until a restart. One reader serves all of a scan's files, so
// that its threads and buffers are made once. Plan cuts a slot's work under the lock;
// Fill reads it without; the derived reader's destructor calls Stop before its members
// go.
template<typename Slot>
class ReadAhead
{
public:
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

protected:
    explicit ReadAhead(int helpers)
        : slots_(size_t(2 * helpers))
        , helpers_(helpers)
    {}
    virtual ~ReadAhead() = default;

    // Once the slots and the derived reader's members are ready.
    void StartHelpers()
    {
        for (int i = 0; i < helpers_; ++i)
            threads_.emplace_back([this] { Work(); });
    }
    void Stop()
    {
        {
            std::lock_guard guard(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread &t : threads_)
            t.join();
        threads_.clear();
    }

    // A new file from its start, with the derived reader's place set by reset (under the
    // lock, no helper reading); what was read ahead before is dropped.
    template<typename Reset>
    void Restart(Reset &&reset)
    {
        std::unique_lock lock(mutex_);
        active_ = false; // no more slots of the last file are started
        idle_.wait(lock, [this] { return busy_ == 0; });
        reset();
        planned_ = false;
        next_ = released_ = taken_ = 0;
        final_ = INT64_MAX;
        for (Slot &s : slots_)
            s.index = -1;
        current_ = nullptr;
        active_ = true;
        lock.unlock();
        wake_.notify_all();
    }

    // The next slot in file order, once read; null after the final one. The slot before
    // it goes back to the helpers.
    Slot *Take()
    {
        if (current_ && current_->final)
            return nullptr;
        std::unique_lock lock(mutex_);
        if (current_) {
            current_->index = -1;
            ++released_;
            // Waking a thread is dear (on a virtual machine, an interrupt through the
            // host): sleeping helpers are woken once a few slots are free, and before
            // this thread waits.
            if (helpersWaiting_ > 0 && released_ + int64_t(slots_.size()) - next_ >= wakeSlots_)
                wake_.notify_one();
        }
        Slot &s = slots_[size_t(taken_) % slots_.size()];
        if (s.index != taken_) {
            if (helpersWaiting_ > 0)
                wake_.notify_all();
            ++consumerWaiting_;
            ready_.wait(lock, [&] { return s.index == taken_; });
            --consumerWaiting_;
        }
        ++taken_;
        current_ = &s;
        return current_;
    }

    // Cuts slot k's work (the lock is held); sets planned_ when nothing is to be read
    // after it.
    virtual void Plan(Slot &, int64_t) {}
    // Reads slot k, sets its final flag when it is the file's last. No restart comes
    // while a slot is filled: the derived reader's place, set by the last one, holds.
    virtual void Fill(Slot &slot, int64_t k) = 0;

    std::vector<Slot> slots_; // slot k of a file is slots_[k % size]
    bool planned_ = false;    // guarded by the mutex

private:
    void Work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto canWork = [this] {
                return stop_
                       || (active_ && !planned_ && next_ <= final_
                           && next_ - released_ < int64_t(slots_.size()));
            };
            if (!canWork()) {
                ++helpersWaiting_;
                wake_.wait(lock, canWork);
                --helpersWaiting_;
            }
            if (stop_)
                return;
            const int64_t k = next_++;
            Slot &slot = slots_[size_t(k) % slots_.size()];
            Plan(slot, k);
            ++busy_;
            lock.unlock();
            Fill(slot, k);
            lock.lock();
            if (slot.final)
                final_ = std::min(final_, k);
            slot.index = k;
            if (consumerWaiting_ > 0)
                ready_.notify_one();
            if (--busy_ == 0)
                idle_.notify_all();
        }
    }

    int helpers_ = 0;
    const int64_t wakeSlots_ = std::max(1, helpers_ / 2); // free slots worth a wake
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, ready_, idle_;
    // Guarded by the mutex.
    bool stop_ = false;
    bool active_ = false; // a file is being read
    int64_t next_ = 0;    // the next slot a helper fills
    int64_t released_ = 0, taken_ = 0;
    int64_t final_ = INT64_MAX; // the first slot known to be the file's last
    int busy_ = 0;              // helpers reading
    int helpersWaiting_ = 0, consumerWaiting_ = 0;
    Slot *current_ = nullptr; // the slot the scan thread holds
};

// The full scan's chunks: whole sectors, classified by the helper that read them while
// their bytes are still in its core's cache, so that the scan thread looks only at the
// packs it handles (a film's navigation and subpicture packs are a few percent of its
// sectors). A chunk shorter than the chunk size (the end of the file, or a failed read)
// is the file's last.
struct ChunkSlot
{
    ReadBuffer bytes;
    std::array<PackKind, kChunkSectors> kinds{};
    int sectors = 0;
    bool final = false;
    int64_t index = -1; // the chunk it holds once read; -1 for none
};

class ChunkReader : private ReadAhead<ChunkSlot>
{
public:
    struct Chunk
    {
        const uint8_t *data = nullptr;
        const PackKind *kinds = nullptr; // one a sector
        int sectors = 0;                 // 0: the file has ended
    };

    explicit ChunkReader(int helpers)
        : ReadAhead(helpers)
    {
        for (ChunkSlot &s : slots_)
            s.bytes = ReadBuffer(kChunkBytes);
        StartHelpers();
    }
    ~ChunkReader() override { Stop(); }

    // With padTail, a file that ends in part of a sector (some tools end a .sub so) gives
    // that part as a last sector filled up with zeros.
    void Begin(const OsFile &file, bool padTail)
    {
        Restart([&] {
            file_ = &file;
            padTail_ = padTail;
        });
    }

    // The next chunk; its bytes stay valid until the next call.
    Chunk Next()
    {
        const ChunkSlot *s = Take();
        if (!s)
            return {};
        return {s->bytes.data(), s->kinds.data(), s->sectors};
    }

private:
    static constexpr size_t kChunkBytes = size_t(kChunkSectors) * kSectorSize;

    void Fill(ChunkSlot &slot, int64_t k) override
    {
        const int64_t at = k * int64_t(kChunkBytes);
        uint8_t *to = slot.bytes.data();
        size_t done = 0;
        bool last = false;
        while (done < kChunkBytes && !last) {
            const size_t want = size_t(kReadSectors) * kSectorSize;
            const int64_t got = file_->ReadAt(at + int64_t(done), to + done, want);
            size_t part = got > 0 ? size_t(got) / kSectorSize * kSectorSize : 0;
            if (padTail_ && got > 0 && size_t(got) > part) {
                std::memset(to + done + size_t(got), 0, part + kSectorSize - size_t(got));
                part += kSectorSize;
            }
            for (size_t i = 0; i < part / kSectorSize; ++i)
                slot.kinds[done / kSectorSize + i] = ClassifyPack(to + done + i * kSectorSize);
            done += part;
            last = got < int64_t(want);
        }
        slot.sectors = int(done / kSectorSize);
        slot.final = last;
    }

    // Set by Begin while no helper reads, so that Fill reads them without the lock.
    const OsFile *file_ = nullptr;
    bool padTail_ = false;
};

// The unit a subpicture pack with a time begins, in the frame the scan knows by then, as
// far as the pack alone tells; null for any other pack and for one that needs the scan
// thread's messages.
std::unique_ptr<SpuRecord> PrepareUnit(const uint8_t *pack, VideoFormat format)
{
    if (!(pack[21] & 0x80))
        return nullptr; // no time: a continuation
    auto unit = std::make_unique<SpuRecord>();
    unit->videoFormat = format;
    if (!unit->PrepareFirstPack(pack))
        return nullptr;
    return unit;
}

// The listed sectors for a list scan (the fast open), through the files in one go, so
// that no file waits for its first reads. Every read is a call of its own (a few
// microseconds each, most of them for one or two sectors), so several of them run side
// by side. The list is cut into runs: ascending sectors of one file with small gaps, at
// most kRunSectors apart, each read with one call (the gaps included). The runs go over
// in batches of a few hundred sectors. A run that could not be read whole says how much
// was; the scan goes on with the next file.
struct ListRun
{
    size_t end = 0;    // the list position after the run's sectors
    int file = -1;     // the index of the run's file in the set; -1 past the end
    int32_t first = 0; // the run's first sector in the set
    int count = 0;     // sectors read from there (fewer than the run has: the end)
    const uint8_t *data = nullptr;
    const PackKind *kinds = nullptr; // one a sector read, by the thread that read it
    // One a sector read: the unit a subpicture pack begins, made by the thread that read
    // it, or null. The scan thread takes what it uses.
    std::unique_ptr<SpuRecord> *units = nullptr;
};

constexpr int kBatchSectors = 2 * kRunSectors;

struct ListBatch
{
    ReadBuffer bytes;
    std::array<PackKind, kBatchSectors> kinds{};
    std::array<std::unique_ptr<SpuRecord>, kBatchSectors> units;
    std::vector<ListRun> runs; // never empty when handed over
    bool final = false;        // it holds the list's last run
    int64_t index = -1;        // the batch it holds once read; -1 for none
};

class ListReader : private ReadAhead<ListBatch>
{
public:
    using Run = ListRun;

    struct File
    {
        int index = 0; // in the set
        const OsFile *handle = nullptr;
        int32_t firstLba = 0;
    };

    // The files to read, in the set's order; the list from its start.
    ListReader(const SpuStore &store,
               const std::vector<int32_t> &list,
               std::vector<File> files,
               int helpers)
        : ReadAhead(helpers)
        , store_(store)
        , list_(list)
        , files_(std::move(files))
    {
        // Made here, so that no helper allocates under the ring's lock: a thread's first
        // allocation can take milliseconds (its arena is made) while the others wait.
        for (ListBatch &b : slots_) {
            b.bytes = ReadBuffer(size_t(kBatchSectors) * kSectorSize);
            b.runs.reserve(kBatchSectors + 1); // a sector or more a run, and the end
        }
        StartHelpers();
        Restart([] {}); // from the list's start
    }
    ~ListReader() override { Stop(); }

    // The run that begins at the list position where the last one ended; its bytes stay
    // valid until the next call.
    Run Next()
    {
        if (!batch_ || next_ == batch_->runs.size()) {
            batch_ = Take();
            next_ = 0;
            if (!batch_)
                return Run{}; // nothing more is read
        }
        return batch_->runs[next_++];
    }

private:
    // Cuts the next batch's runs from the list. A batch ends at the end of the list (or
    // a sector before the file of the last run) with an empty run.
    void Plan(ListBatch &batch, int64_t k) override
    {
        batch.runs.clear();
        batch.final = false;
        // The first batches are small, so that the scan thread starts soon.
        const int budget = std::min(kBatchSectors, kRunSectors / 4 << std::min<int64_t>(k, 3));
        int used = 0; // sectors of the batch's buffer
        while (!batch.final && used < budget && used + kRunSectors <= kBatchSectors) {
            Run run{at_,
                    -1,
                    0,
                    0,
                    batch.bytes.data() + size_t(used) * kSectorSize,
                    batch.kinds.data() + used,
                    batch.units.data() + used};
            // A sector before the file of the last run (the list goes back: a cache not
            // written by us) is where the scan stops too.
            batch.final
                = at_ >= list_.size() || files_.empty() || list_[at_] < files_[fileAt_].firstLba;
            if (!batch.final) {
                const int32_t want = list_[at_];
                // The sector's file (as FileOf finds it, from the last run's on).
                while (fileAt_ + 1 < files_.size() && files_[fileAt_ + 1].firstLba <= want)
                    ++fileAt_;
                const int32_t fileEnd
                    = fileAt_ + 1 < files_.size() ? files_[fileAt_ + 1].firstLba : INT32_MAX;
                int32_t end = want;
                for (run.end = at_ + 1; run.end < list_.size(); ++run.end) {
                    const int32_t next = list_[run.end];
                    if (next <= end || next - end > kListGapSectors + 1
                        || next - want >= kRunSectors || next >= fileEnd)
                        break;
                    end = next;
                }
                run.file = files_[fileAt_].index;
                run.first = want;
                run.count = end - want + 1; // what is to be read, until it is
                used += run.count;
                at_ = run.end;
            }
            batch.runs.push_back(run);
        }
        planned_ = batch.final;
    }

    void Fill(ListBatch &batch, int64_t) override
    {
        for (std::unique_ptr<SpuRecord> &unit : batch.units)
            unit.reset();                 // what the scan thread left of the batch before
        uint8_t *to = batch.bytes.data(); // where Plan put the runs, one after the other
        for (size_t i = 0; i < batch.runs.size(); ++i) {
            Run &run = batch.runs[i];
            if (run.count == 0)
                continue; // the end of the list
            const int sectors = run.count;
            const File &file = FileOf(run.first);
            const int64_t got
                = file.handle->ReadAt(int64_t(run.first - file.firstLba) * kSectorSize,
                                      to,
                                      size_t(sectors) * kSectorSize);
            run.count = got > 0 ? int(got / kSectorSize) : 0;
            // Classified here while the bytes are in this core's cache, and the units
            // they begin made here, off the scan thread (what the pack alone tells).
            PackKind *kinds = batch.kinds.data() + (run.kinds - batch.kinds.data());
            for (int s = 0; s < run.count; ++s) {
                const uint8_t *pack = to + size_t(s) * kSectorSize;
                kinds[s] = ClassifyPack(pack);
                if (kinds[s] == PackKind::Subpicture)
                    run.units[s] = PrepareUnit(pack, store_.GetVideoFormat());
            }
            to += size_t(sectors) * kSectorSize;
        }
    }

    // The file a listed sector lies in: the last to begin at or before it (a run's first
    // sector never lies before the first file).
    const File &FileOf(int32_t lba) const
    {
        size_t at = 0;
        while (at + 1 < files_.size() && files_[at + 1].firstLba <= lba)
            ++at;
        return files_[at];
    }

    const SpuStore &store_; // its video format, read as the units are made
    const std::vector<int32_t> &list_;
    const std::vector<File> files_;
    // The planner's place, guarded by the ring's lock: the list position where the next
    // batch begins, and the file of the last run.
    size_t at_ = 0;
    size_t fileAt_ = 0;
    // The scan thread's place: the batch it reads and its next run.
    ListBatch *batch_ = nullptr;
    size_t next_ = 0;
};

// The full scan's readers: two or three keep the copies out of the page cache ahead of
// the scan thread.
int ChunkReadHelpers()
{
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1, 3);
}

// The helper threads of a list scan: a few, as the machine has cores to spare.
int ListReadHelpers()
{
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores - 2, 1, 8);
}

int FindCode(const uint8_t *pack, int from, int to, uint8_t code)
{
    for (int i = std::max(from, 0); i + 3 < to && i + 3 < kSectorSize; ++i)
        if (pack[i] == 0 && pack[i + 1] == 0 && pack[i + 2] == 1 && pack[i + 3] == code)
            return i;
    return -1;
}

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

PackKind ClassifyPack(const uint8_t *pack)
{
    uint32_t code = GetBE32(pack, 14);
    if (code == 0x000001E0)
        return PackKind::Video;
    if (code == 0)
        return PackKind::Empty;
    if (code == 0x000001BE)
        return PackKind::Padding;
    if (code == 0x000001BD) {
        uint8_t sub = pack[23 + pack[22]];
        if (sub >= 0x20 && sub <= 0x3F)
            return (pack[20] & 0x30) ? PackKind::Scrambled : PackKind::Subpicture;
        if ((sub >= 0x80 && sub <= 0x87) || (sub >= 0xA0 && sub <= 0xA7))
            return PackKind::Audio;
    }
    if (GetBE32(pack, 38) == 0x000001BF && GetBE32(pack, 1024) == 0x000001BF)
        return PackKind::Navigation;
    return PackKind::Other;
}

bool SubpictureBehindSystemHeader(const uint8_t *pack)
{
    // Some multiplexers (not DVD authoring) put a system header into packs of any
    // stream; the packet then starts after it, where the scan does not read.
    if (GetBE32(pack, 14) != 0x000001BB)
        return false;
    const int pes = 20 + GetBE16(pack, 18);
    if (pes + 9 > kSectorSize || GetBE32(pack, size_t(pes)) != 0x000001BD)
        return false;
    const int at = pes + 9 + pack[pes + 8];
    return at < kSectorSize && pack[at] >= 0x20 && pack[at] <= 0x3F;
}

uint32_t ReadScr(const uint8_t *pack)
{
    uint32_t a = GetBE16(pack, 4);
    uint32_t b = GetBE32(pack, 6);
    uint32_t base = (b >> 11) & 0x7FFF;
    base |= ((b >> 27) & 0x1F) << 15;
    base |= (a & 0x3FF) << 20;
    base |= ((a >> 11) & 3) << 30;
    return base;
}

// The state of one pass over the files.
struct SpuStore::ScanPass
{
    uint32_t ptsOffset = 0;
    uint16_t vobId = 0;
    uint8_t cellId = 0;
    uint32_t buttonCount = 0;
    uint8_t colit[3][8] = {};
    uint8_t buttonColour[kMaxButtons] = {};
    uint16_t buttonX[kMaxButtons] = {};
    uint16_t buttonY[kMaxButtons] = {};
    uint16_t buttonW[kMaxButtons] = {};
    uint16_t buttonH[kMaxButtons] = {};
    uint32_t previousScr = 0;
    int32_t lastNavLba = -1;
    // Units completed before the first navigation pack: dropped when one comes, filed
    // at the end when none does (a file of subpicture packs alone).
    std::vector<SpuRecord *> beforeNav;
    // Subpicture packets behind a system header in a pack that is no navigation pack.
    int behindSystemHeader = 0;
    int32_t firstBehindSystemHeader = -1;
    // Scrambled subpicture packs: how many, and where the first was.
    int scrambledPacks = 0;
    int scrambledFile = -1;
    int32_t scrambledSector = 0;
};

SpuStore::SpuStore()
{
    Reset();
}

SpuStore::~SpuStore() = default;

SpuRecord *SpuStore::NewRecord(std::unique_ptr<SpuRecord> made)
{
    owned_.push_back(made ? std::move(made) : std::make_unique<SpuRecord>());
    owned_.back()->videoFormat = GetVideoFormat();
    return owned_.back().get();
}

void SpuStore::SetVideoFormat(VideoFormat format)
{
    std::lock_guard guard(lock);
    videoFormat_ = format;
    for (const auto &r : owned_)
        r->videoFormat = format;
}

void SpuStore::DestroyRecord(SpuRecord *record)
{
    for (auto it = owned_.end(); it != owned_.begin();) {
        --it;
        if (it->get() == record) {
            owned_.erase(it);
            return;
        }
    }
}

void SpuStore::Reset()
{
    observer_->RunReset([this] { ResetNow(); });
}

void SpuStore::ResetNow()
{
    {
        std::lock_guard guard(lock);
        videoFormat_ = kFormatUnknown;
        abortRequested = false;
        total = 0;
        selected.clear();
        scanState = kScanIdle;
        progress = 0;
        secondsToGo = 0;
        highestStream = 0;
        ilvuFound = false;
        hasMpeg2Video = false;
        videoPackLba = 0;
        frameTicks = 3003;
        aspectCode = 3;
        pictureWidth = 720;
        pictureHeight = 480;
        writable = true;
        retimeAllowed = false;
        scannedFromVobs = false;
        reloadAllowed = true;
        noVideo = true;
        supSource = false;
        textAvailable = true;
        supFile.Close();
        supPath.clear();
        for (int s = 0; s < kStreams; ++s) {
            streams[size_t(s)].clear();
            streamCount[size_t(s)] = 0;
            onePerVobu[size_t(s)] = true;
        }
        pending_.fill(nullptr);
        master.clear();
        owned_.clear();
        vcids.clear();
        vcidOverflowReported_ = false;
        vobus.clear();
        vobuStarts.clear();
        vobuStartsCurrent.clear();
        vcidInfos.clear();
        cluts.clear();
        scannedSectors = 0;
        areaFaults = 0;
        listScanned_ = false;
        supIfoPath.clear();
        index_.reset();
        indexTimesUsed_ = 0;
        window = RetimeWindow{};
        answer = 0;
    }
    files.Reset();
}

bool SpuStore::Mpeg2Test()
{
    if (files.count() < 1 || !files.file(0).InUse())
        return false;
    const OsFile &f = *files.file(0).handle;
    uint8_t pack[kSectorSize];
    ScanPass pass;
    for (int64_t sector = 0;; ++sector) {
        if (f.ReadAt(sector * kSectorSize, pack, kSectorSize) != kSectorSize)
            return false;
        if (ClassifyPack(pack) != PackKind::Video)
            continue;
        if (GetVideoFormat() == kFormatUnknown)
            HandleVideoPack(pass, pack, int32_t(sector), false);
        int start = 23 + pack[22];
        int picture = FindCode(pack, start, kSectorSize, 0x00);
        if (picture < 0 || picture + 5 >= kSectorSize)
            continue;
        if (((pack[picture + 5] >> 3) & 7) != 1)
            continue;
        return FindCode(pack, start, 2048, 0xB5) >= 0;
    }
}

void SpuStore::Scan(const std::vector<int32_t> &sectorList)
{
    files.SortAndCheck();
    supSource = false;
    // Before anything is read: a rollback changes what the scan would find.
    OfferRollback();
    hasMpeg2Video = Mpeg2Test();
    const int32_t totalSectors = files.ComputeLayout();
    retimeAllowed = false;
    noVideo = !hasMpeg2Video;
    retimeAllowed = !index_ && files.IsFullTitleDomain();
    writable = files.writable();
    if (index_) {
        std::lock_guard guard(lock);
        vcidInfos.clear();
        cluts.clear();
        InstallIndex();
    } else {
        LoadIfo();
    }

    {
        std::lock_guard guard(lock);
        total = 0;
        master.clear();
    }
    const int64_t startMs = NowMs();
    listScanned_ = !sectorList.empty();
    scanState = kScanning;
    SetVideoFormat(kFormatUnknown);
    areaFaults = 0;
    indexTimesUsed_ = 0;
    if (index_ && index_->format != kFormatUnknown) {
        // The index says the frame; the file has no video to tell it.
        SetVideoFormat(index_->format);
        frameTicks = FrameTicks(index_->format);
        pictureHeight = PictureHeight(index_->format);
        observer_->OnVideoFormat();
    }
    double smoothed = 0;
    // An indexed source is no VOB set: no cache is written for it.
    scannedFromVobs = !index_;

    ScanPass pass;
    std::vector<int32_t> list = sectorList;
    size_t listPos = 0;
    const bool listMode = !sectorList.empty();
    // A list has each VOBU's navigation pack with at least one other sector (but the
    // first's): room for that many saves copying the growing table again and again.
    if (listMode)
        vobus.reserve(vobus.size() + list.size() / 2 + 1);
    int32_t lba = 0;
    bool readAny = false;
    // The list's reader, made for the first file that has listed sectors, reads on
    // through the later files; the full scan's is made for the first file.
    std::optional<ListReader> runs;
    ListReader::Run run; // the run the list's next sector is in, once read
    std::optional<ChunkReader> chunks;

    auto report = [&](int32_t at) {
        int64_t elapsed = std::max<int64_t>(NowMs() - startMs, 1);
        double v = at * 1.953125 / double(elapsed);
        smoothed = smoothed == 0 ? v : 0.95 * smoothed + 0.05 * v;
        int m = int((int64_t(totalSectors - at) * 2) / 1024);
        double toGo = smoothed > 0 ? m / smoothed : 0;
        secondsToGo = float(toGo);
        LogF(0,
             "%.2f MB scanned (%.2f MB/s) -- %d subpics -- %.0f secs to go",
             at / 512.0,
             v,
             Total(),
             toGo);
    };

    // A file read only to that sector (a scratch, or a file shorter than when its
    // sectors were listed). Without the rest of it the VOBU map has a hole a re-timing
    // would move packs across.
    auto endedEarly = [&](const VobFile &file, int32_t sector) {
        AlertF(0,
               "Could not read %s past sector %d of its %d: the rest of the file was not "
               "scanned",
               file.path.c_str(),
               sector,
               file.sectorCount);
        retimeAllowed = false;
    };

    for (int f = 0; f < files.count(); ++f) {
        const VobFile &file = files.file(f);
        if (!file.InUse())
            continue;
        const OsFile &handle = *file.handle;
        // A file that ended early (a sector that could not be read) leaves the next
        // one's sectors where the layout puts them.
        if (!listMode)
            lba = file.firstLba;
        // Full mode reads chunks, list mode runs of listed sectors.
        if (!listMode) {
            handle.AdviseSequential();
            if (!chunks)
                chunks.emplace(ChunkReadHelpers());
            chunks->Begin(handle, index_.has_value());
        } else if (!runs && listPos < list.size() && list[listPos] >= file.firstLba) {
            std::vector<ListReader::File> inUse;
            for (int g = 0; g < files.count(); ++g)
                if (files.file(g).InUse())
                    inUse.push_back({g, files.file(g).handle.get(), files.file(g).firstLba});
            runs.emplace(*this, list, std::move(inUse), ListReadHelpers());
        }
        int32_t sectorInFile = 0;
        bool endLoop = false;
        int chunkCount = 0, chunkIndex = 0;
        ChunkReader::Chunk chunk;
        while (true) {
            if (abortRequested) {
                scanState = kScanAborted;
                retimeAllowed = false;
                scannedFromVobs = false;
                return;
            }
            progress = totalSectors > 0 ? int(int64_t(lba) * 100 / totalSectors) : 0;
            size_t remaining = list.size() - listPos;
            if ((listMode && remaining % 60 == 0) || (lba + 1) % 2000 == 0)
                report(lba);
            const uint8_t *pack;
            PackKind kind;
            std::unique_ptr<SpuRecord> *unit = nullptr; // read ahead, in list mode
            if (listMode) {
                if (remaining == 0) {
                    endLoop = true;
                    break;
                }
                int32_t want = list[listPos];
                // Before the file: it cannot be read there, the next file gets the same
                // list.
                if (want < file.firstLba)
                    break;
                // The run that begins at this position.
                while (listPos >= run.end) {
                    run = runs->Next();
                    if (run.file < 0)
                        break; // nothing more was read
                }
                if (run.file != f)
                    break; // the list goes on in a later file
                if (want - run.first >= run.count) {
                    // The file ends there; the next one goes on.
                    endedEarly(file, want - file.firstLba);
                    int32_t next = INT32_MAX;
                    for (int g = f + 1; g < files.count() && next == INT32_MAX; ++g)
                        if (files.file(g).InUse())
                            next = files.file(g).firstLba;
                    while (listPos < list.size() && list[listPos] < next)
                        ++listPos;
                    break;
                }
                lba = want;
                sectorInFile = want - file.firstLba;
                pack = run.data + size_t(want - run.first) * kSectorSize;
                kind = run.kinds[want - run.first];
                unit = run.units + (want - run.first);
                ++listPos;
            } else {
                if (chunkIndex == chunkCount) {
                    chunk = chunks->Next();
                    chunkCount = chunk.sectors;
                    chunkIndex = 0;
                    if (chunkCount == 0)
                        break; // a short read ends this file
                }
                kind = chunk.kinds[chunkIndex];
                pack = chunk.data + size_t(chunkIndex++) * kSectorSize;
            }
            readAny = true;

            switch (kind) {
            case PackKind::Navigation:
                HandleNavPack(pass, pack, lba);
                break;
            case PackKind::Video:
                if (GetVideoFormat() == kFormatUnknown)
                    HandleVideoPack(pass, pack, lba, true);
                break;
            case PackKind::Subpicture:
                HandleSubpicturePack(pass, pack, f, uint32_t(sectorInFile), lba, unit);
                break;
            case PackKind::Other:
                if (SubpictureBehindSystemHeader(pack) && pass.behindSystemHeader++ == 0)
                    pass.firstBehindSystemHeader = lba;
                break;
            case PackKind::Scrambled:
                HandleScrambledPack(pass, pack, f, sectorInFile);
                break;
            default:
                break;
            }
            ++sectorInFile;
            ++lba;
        }
        if (endLoop)
            break;
        if (!listMode && sectorInFile < file.sectorCount)
            endedEarly(file, sectorInFile);
    }

    // End of the scan.
    if (readAny && !vobus.empty()) {
        vobus.back().sectorCount = lba - vobus.back().startLba;
        vobus.back().spareSectors = 0;
    }
    vobuStarts.clear();
    for (const auto &v : vobus)
        vobuStarts.push_back(v.startLba);
    vobuStarts.push_back(lba);
    vobuStartsCurrent = vobuStarts;
    scannedSectors = lba;
    {
        std::lock_guard guard(lock);
        for (auto *&p : pending_) {
            if (p) {
                DestroyRecord(p);
                p = nullptr;
            }
        }
    }
    // Without any navigation pack the file holds subpicture packs alone: its units are
    // filed now, timed by their own packs (or the index), on the frame their lowest row
    // tells when nothing said it, and parsed for it before anybody sees them.
    if (vobus.empty() && !pass.beforeNav.empty()) {
        if (GetVideoFormat() == kFormatUnknown)
            SettleFormatFromUnits(pass.beforeNav);
        for (SpuRecord *r : pass.beforeNav) {
            if (!index_)
                r->contPts = r->rawPts;
            AddSpu(r, r->streamNumber);
        }
    }
    pass.beforeNav.clear();
    if (pass.behindSystemHeader == 1)
        AlertF(0,
               "1 subpicture packet (at LBA %d) follows a system header in its pack, as the "
               "subpicture packs of a DVD never do: it was not read, and the unit it belongs "
               "to is missing",
               pass.firstBehindSystemHeader);
    else if (pass.behindSystemHeader > 1)
        AlertF(0,
               "%d subpicture packets (the first at LBA %d) follow a system header in their "
               "pack, as the subpicture packs of a DVD never do: they were not read, and the "
               "units they belong to are missing",
               pass.behindSystemHeader,
               pass.firstBehindSystemHeader);
    if (pass.scrambledPacks > 0) {
        AlertF(0,
               "%d subpicture packs are scrambled, the first at sector %d of %s: the disc was "
               "copied without decrypting it, and the subpics in them cannot be read",
               pass.scrambledPacks,
               pass.scrambledSector,
               files.file(pass.scrambledFile).path.c_str());
        // The units in them are not in the store: moving packs would pass them blindly.
        retimeAllowed = false;
    }
    if (index_) {
        const size_t unused
            = index_->times.size() - std::min(indexTimesUsed_, index_->times.size());
        if (unused > 0)
            LogF(0,
                 "%zu entr%s of %s name no subpic of %s",
                 unused,
                 unused == 1 ? "y" : "ies",
                 index_->path.c_str(),
                 files.count() ? files.file(0).path.c_str() : "");
        // Entries past the end of the file: a .sub cut short (a copy or download that
        // did not finish) or the .sub of another index. Their subpics are missing.
        const int64_t size
            = files.count() && files.file(0).InUse() ? files.file(0).handle->Size() : -1;
        const auto pastEnd = size < 0 ? index_->times.end() : index_->times.lower_bound(size);
        const size_t beyond = size_t(std::distance(pastEnd, index_->times.end()));
        if (beyond > 0)
            AlertF(0,
                   "%zu entr%s of %s name%s bytes past the end of %s (%lld bytes): the file is "
                   "cut short, or not the one the index was made for, and %s subpic%s missing",
                   beyond,
                   beyond == 1 ? "y" : "ies",
                   index_->path.c_str(),
                   beyond == 1 ? "s" : "",
                   files.file(0).path.c_str(),
                   static_cast<long long>(size),
                   beyond == 1 ? "its" : "their",
                   beyond == 1 ? " is" : "s are");
    }
    ReportAreaFaults();
    int64_t elapsed = std::max<int64_t>(NowMs() - startMs, 1);
    LogF(0,
         "%.2f MB scanned (%.2f MB/s) -- %d subpics",
         lba / 512.0,
         lba * 1.953125 / double(elapsed),
         Total());
    progress = 100;
    scanState = kScanFinished;
}

void SpuStore::HandleNavPack(ScanPass &pass, const uint8_t *pack, int32_t lba)
{
    pass.vobId = GetBE16(pack, kDsiVobIdn);
    pass.cellId = pack[kDsiCIdn];
    pass.buttonCount = pack[kPciBtnNs];
    pass.lastNavLba = lba;
    if (!pass.beforeNav.empty()) {
        // Units before the first navigation pack of a VOB set are dropped.
        std::lock_guard guard(lock);
        for (SpuRecord *r : pass.beforeNav)
            DestroyRecord(r);
        pass.beforeNav.clear();
    }
    if (GetBE16(pack, kPciHliSs) == 1) {
        std::memcpy(pass.colit, pack + kPciBtnColit, sizeof pass.colit);
        std::memset(pass.buttonColour, 0, sizeof pass.buttonColour);
        std::memset(pass.buttonX, 0, sizeof pass.buttonX);
        std::memset(pass.buttonY, 0, sizeof pass.buttonY);
        std::memset(pass.buttonW, 0, sizeof pass.buttonW);
        std::memset(pass.buttonH, 0, sizeof pass.buttonH);
        // btn_ns may say more than the 36 buttons a pack can describe.
        int n = std::min<int>(pass.buttonCount, kMaxButtons);
        for (int i = 0; i < n; ++i) {
            const uint8_t *b = pack + kPciBtni + i * kBtniSize;
            int xs = ((b[0] & 0x3F) << 4) | (b[1] >> 4);
            int xe = ((b[1] & 3) << 8) | b[2];
            int ys = ((b[3] & 0x3F) << 4) | (b[4] >> 4);
            int ye = ((b[4] & 3) << 8) | b[5];
            pass.buttonColour[i] = uint8_t(b[0] >> 6);
            pass.buttonX[i] = uint16_t(xs);
            pass.buttonY[i] = uint16_t(ys);
            pass.buttonW[i] = uint16_t(xe - xs);
            pass.buttonH[i] = uint16_t(ye - ys);
        }
    }
    if (GetBE16(pack, kDsiSmlPbiCategory) != 0)
        ilvuFound = true;

    uint32_t scr = ReadScr(pack);
    uint32_t startPtm = GetBE32(pack, kPciVobuSPtm);
    if (vobus.empty()) {
        pass.ptsOffset = uint32_t(0) - startPtm;
    } else {
        VobuRec &r = vobus.back();
        uint32_t q = (scr * 150u - pass.previousScr * 150u) / 21943u;
        r.spareSectors = int32_t(q) + r.startLba - lba;
        r.sectorCount = lba - r.startLba;
        if (r.endPtm > startPtm)
            pass.ptsOffset += r.endPtm - startPtm;
    }
    VobuRec &rec = vobus.emplace_back();
    rec.sriLba = rec.startLba = lba;
    rec.startPtm = startPtm;
    rec.endPtm = GetBE32(pack, kPciVobuEPtm);
    std::memcpy(rec.searchInfo.data(), pack + kSearchInfoOffset, kSearchInfoSize);
    pass.previousScr = scr;
}

void SpuStore::HandleVideoPack(ScanPass &, const uint8_t *pack, int32_t lba, bool notify)
{
    const int start = 23 + pack[22];
    int seq = FindCode(pack, start, kSectorSize, 0xB3);
    if (seq >= 0 && seq + 8 <= kSectorSize) {
        uint32_t v = GetBE32(pack, size_t(seq + 4));
        int vertical = int((v >> 8) & 0xFFF);
        bool ntsc = vertical == 480 || vertical == 240;
        SetVideoFormat(ntsc ? kFormatNtsc : kFormatPal);
        const char *name = ntsc ? "NTSC" : "PAL";
        LogF(0, "Found Video Format: %s\n", name);
        SetStatusText(Format("Format Video: %s\n", name));
        aspectCode = int((v >> 4) & 0xF);
        if (hasMpeg2Video) {
            pictureWidth = int(v >> 20);
            pictureHeight = vertical;
        }
    }
    if (notify && GetVideoFormat() != kFormatUnknown) {
        frameTicks = FrameTicks(GetVideoFormat());
        videoPackLba = lba;
        observer_->OnVideoFormat();
    }
    // Closed-caption user data: 00 00 01 B2 followed by 43 43 01 F8. Looked for only
    // while the format is being recognised, so only up to the first sequence header.
    if (!notify)
        return;
    for (int at = start; (at = FindCode(pack, at, kSectorSize, 0xB2)) >= 0 && at <= 2044; ++at) {
        if (at + 8 <= kSectorSize && GetBE32(pack, size_t(at + 4)) == 0x434301F8) {
            const char *note
                = "NOTE: Closed-caption MPEG header found. This video probably has closed-captions";
            LogMessage(note);
            if (alertClosedCaptions)
                AlertMessage(note);
            break;
        }
    }
}

void SpuStore::HandleSubpicturePack(ScanPass &pass,
                                    const uint8_t *pack,
                                    int fileIndex,
                                    uint32_t sectorInFile,
                                    int32_t lba,
                                    std::unique_ptr<SpuRecord> *prepared)
{
    const int stream = pack[23 + pack[22]] - 0x20;
    SpuRecord *&slot = pending_[size_t(stream)];
    if (!slot && pass.lastNavLba < 0 && !index_ && pack[22] == 0) {
        // Before the set's first navigation pack, a pack without a header can only be the
        // rest of a unit that began in the part before the set: nothing is wrong with it.
        LogF(0,
             "The subpic data at LBA %d continues a unit that began before %s: skipped",
             lba,
             files.file(fileIndex).path.c_str());
        return;
    }
    highestStream = std::max(highestStream, stream);
    // A unit read ahead is taken only where the pack would begin a fresh record.
    const bool placed = !slot && prepared && *prepared;
    if (!slot) {
        std::lock_guard guard(lock);
        slot = NewRecord(placed ? std::move(*prepared) : nullptr);
    }
    SpuRecord &r = *slot;
    r.buttonCount = std::max(r.buttonCount, pass.buttonCount);
    if (r.buttonCount) {
        for (int set = 0; set < 3; ++set) {
            const uint8_t *c = pass.colit[set];
            uint16_t v[4];
            UnpackNibbles(c[0], c[1], v);
            for (int k = 0; k < 4; ++k)
                r.selectionColours[set][k] = uint8_t(v[k]);
            UnpackNibbles(c[2], c[3], v);
            for (int k = 0; k < 4; ++k)
                r.selectionContrasts[set][k] = uint8_t(v[k]);
            UnpackNibbles(c[4], c[5], v);
            for (int k = 0; k < 4; ++k)
                r.actionColours[set][k] = uint8_t(v[k]);
            UnpackNibbles(c[6], c[7], v);
            for (int k = 0; k < 4; ++k)
                r.actionContrasts[set][k] = uint8_t(v[k]);
        }
        std::memcpy(r.buttonColourSet, pass.buttonColour, sizeof r.buttonColourSet);
        std::memcpy(r.buttonX, pass.buttonX, sizeof r.buttonX);
        std::memcpy(r.buttonY, pass.buttonY, sizeof r.buttonY);
        std::memcpy(r.buttonWidth, pass.buttonW, sizeof r.buttonWidth);
        std::memcpy(r.buttonHeight, pass.buttonH, sizeof r.buttonHeight);
    }
    OsFile *handle = files.file(fileIndex).handle.get();
    int result = placed ? r.PlaceFirstPack(handle,
                                           sectorInFile,
                                           pass.lastNavLba,
                                           pass.vobId,
                                           pass.cellId,
                                           uint8_t(stream),
                                           uint32_t(lba))
                        : r.AddPack(pack,
                                    handle,
                                    sectorInFile,
                                    pass.lastNavLba,
                                    pass.vobId,
                                    pass.cellId,
                                    uint8_t(stream),
                                    uint32_t(lba),
                                    fileIndex,
                                    total); // written by this thread alone: no lock to read it
    if (result < 0) {
        std::lock_guard guard(lock);
        DestroyRecord(slot);
        slot = nullptr;
        return;
    }
    if (result == 0)
        return;
    SpuRecord *done = slot;
    slot = nullptr;
    if (done->navLba == -1) {
        if (index_)
            TakeIndexTime(*done);
        // Filed at once only when the frame is known: otherwise the end of the scan
        // settles it from the units and parses them for it first.
        if (index_ && GetVideoFormat() != kFormatUnknown)
            AddSpu(done, stream);
        else
            pass.beforeNav.push_back(done);
        return;
    }
    done->contPts = done->rawPts + pass.ptsOffset;
    AddSpu(done, stream);
}

void SpuStore::HandleScrambledPack(ScanPass &pass,
                                   const uint8_t *pack,
                                   int fileIndex,
                                   int32_t sectorInFile)
{
    if (pass.scrambledPacks++ == 0) {
        pass.scrambledFile = fileIndex;
        pass.scrambledSector = sectorInFile;
    }
    // A unit begun in clear packs cannot be completed from scrambled ones.
    SpuRecord *&slot = pending_[size_t(pack[23 + pack[22]] - 0x20)];
    if (slot) {
        std::lock_guard guard(lock);
        DestroyRecord(slot);
        slot = nullptr;
    }
}

void SpuStore::AddSpu(SpuRecord *record, int stream)
{
    // The thread that fills the store is the only one to change it, so it reads the
    // counts and the VCIDs without the lock; the others read them under it.
    if (streamCount[size_t(stream)] == 0)
        observer_->OnStreamFound(stream);
    int count = 0;
    {
        std::lock_guard guard(lock);
        auto &list = streams[size_t(stream)];
        if (onePerVobu[size_t(stream)] && !list.empty() && list.back()->navLba == record->navLba)
            onePerVobu[size_t(stream)] = false;
        streamCount[size_t(stream)] += 1;
        list.push_back(record);
        record->clut = GetClut(record->vobId, record->cellId);
        record->spuNumber = uint32_t(total);
        record->indexInStream = uint32_t(streamCount[size_t(stream)] - 1);
        for (auto it = master.rbegin(); it != master.rend(); ++it) {
            if ((*it)->streamNumber == record->streamNumber) {
                (*it)->nextInStream = record;
                break;
            }
        }
        master.push_back(record);
        total += 1;
        count = streamCount[size_t(stream)];
    }
    uint32_t key = (uint32_t(record->vobId) << 8) + record->cellId;
    AppendVcid(key);
    observer_->OnSpuFound(stream, count - 1);
}

void SpuStore::AppendVcid(uint32_t key)
{
    uint32_t vobOnly = key & ~0xFFu;
    // Read without the lock, as in AddSpu.
    if (std::find(vcids.begin(), vcids.end(), key) != vcids.end())
        return;
    const bool haveVob = std::any_of(vcids.begin(), vcids.end(), [&](uint32_t v) {
        return (v >> 8) == (key >> 8);
    });
    auto append = [&](uint32_t entry) {
        {
            std::lock_guard guard(lock);
            if (vcids.size() >= size_t(kMaxVcids)) {
                if (!vcidOverflowReported_)
                    LogF(0, "More than %d VOB/cell ids: the others are not listed", kMaxVcids);
                vcidOverflowReported_ = true;
                return;
            }
            vcids.push_back(entry);
        }
        observer_->OnVcidFound(entry);
    };
    // A key without a cell id is its own VOB-only entry.
    if (!haveVob && vobOnly != key)
        append(vobOnly);
    append(key);
}

SpuRecord *SpuStore::NextInStream(int masterIndex) const
{
    std::lock_guard guard(lock);
    if (masterIndex < 0 || masterIndex >= int(master.size()))
        return nullptr;
    uint8_t stream = master[size_t(masterIndex)]->streamNumber;
    for (size_t i = size_t(masterIndex) + 1; i < master.size(); ++i)
        if (master[i]->streamNumber == stream)
            return master[i];
    return nullptr;
}

const VcidInfo *SpuStore::FindVcidInfo(uint16_t vobId, uint8_t cellId) const
{
    uint32_t key = (uint32_t(vobId) << 8) + cellId;
    for (const auto &v : vcidInfos)
        if (v.key == key)
            return &v;
    return nullptr;
}

VcidInfo *SpuStore::FindVcidInfo(uint16_t vobId, uint8_t cellId)
{
    return const_cast<VcidInfo *>(std::as_const(*this).FindVcidInfo(vobId, cellId));
}

const Clut *SpuStore::GetClut(uint16_t vobId,
                              uint8_t cellId,
                              std::vector<std::string> *names,
                              uint8_t *modes) const
{
    const VcidInfo *info = FindVcidInfo(vobId, cellId);
    if (!info)
        return nullptr;
    if (names) {
        names->clear();
        for (int i = 0; i < kStreams; ++i)
            names->push_back(Format("0x%x (%c%c)",
                                    0x20 + i,
                                    info->spLanguage[size_t(i)][0],
                                    info->spLanguage[size_t(i)][1]));
    }
    if (modes)
        std::memcpy(modes, info->spModes.data(), kStreams);
    return info->clut;
}

void SpuStore::MarkClutModified(uint16_t vobId, uint8_t cellId)
{
    if (VcidInfo *info = FindVcidInfo(vobId, cellId))
        info->clutModified = true;
}

bool SpuStore::HasModifications() const
{
    std::lock_guard guard(lock);
    for (const auto *r : master)
        if (r->modified)
            return true;
    for (const auto &v : vcidInfos)
        if (v.clutModified)
            return true;
    return false;
}

double SpuStore::PtsToSeconds(uint32_t pts) const
{
    return double(pts) / (IsPal() ? 90000.0 : 90090.0);
}

uint32_t SpuStore::SecondsToPts(double seconds) const
{
    auto t = int64_t(seconds * (IsPal() ? 90000.0 : 90090.0));
    return uint32_t((t / frameTicks) * frameTicks);
}

SpuRecord *SpuStore::FindShownAt(uint32_t t, uint16_t vobId, uint8_t cellId, int *position) const
{
    for (size_t i = 0; i < selected.size(); ++i) {
        SpuRecord *r = selected[i];
        if (r->vobId != vobId || r->cellId != cellId || r->rawPts >= t)
            continue;
        if (r->SequenceCount() == 1 || uint32_t(r->rawPts + 90u * uint32_t(DelayMs(*r, -1))) >= t) {
            if (position)
                *position = int(i);
            return r;
        }
    }
    if (position)
        *position = -1;
    return nullptr;
}

int SpuStore::ReloadAll()
{
    int result = 0;
    for (SpuRecord *r : MasterSnapshot())
        if (r->Reload() != 0)
            result = -1;
    return result;
}

void SpuStore::LoadIfo()
{
    {
        std::lock_guard guard(lock);
        vcidInfos.clear();
        cluts.clear();
    }
    if (files.count() < 1)
        return;
    const std::string vob = files.file(0).path;
    const std::string path = VobFileSet::IfoPathFor(vob);
    IfoInfo opened, backupIfo;
    IfoInfo *chosen = &opened;
    std::string problem;
    bool readable = false;
    if (!FileExists(path)) {
        problem = path + " is missing";
    } else if (opened.OpenIfo(path) != 0) {
        problem = path + (FileSizeByPath(path) < 1024 ? " is empty" : " can't be read");
    } else {
        readable = true;
        problem = opened.FormatProblem(false);
    }
    if (!problem.empty()) {
        // The .BUP holds the same tables, for a player that cannot read the IFO; without
        // a sound one, what the IFO still holds is read.
        const std::string backup = BackupPathFor(path);
        if (FileExists(backup) && backupIfo.OpenIfo(backup, true) == 0
            && backupIfo.FormatProblem(false).empty()) {
            chosen = &backupIfo;
            LogF(0,
                 "%s: the colour tables and stream languages are read from %s",
                 problem.c_str(),
                 backup.c_str());
        } else if (!readable) {
            return;
        }
    }
    IfoInfo &ifo = *chosen;

    std::vector<int> domains;
    char part = vob.size() >= 5 ? vob[vob.size() - 5] : '0';
    if (part >= '1' && part <= '9' && !IsVideoManagerName(vob))
        domains.push_back(0);
    else
        for (int lu = 1; lu <= ifo.LuCount(); ++lu)
            domains.push_back(lu);

    std::lock_guard guard(lock);
    for (int d : domains) {
        for (int p = 1; p <= ifo.PgcCount(d); ++p) {
            cluts.emplace_back();
            Clut &clut = cluts.back();
            ifo.ReadClut(clut, d, p, true);
            for (int c = 1; c <= ifo.CellCount(d, p); ++c) {
                int64_t pos = ifo.CellPosition(d, p, c);
                if (pos < 0)
                    continue;
                uint32_t key
                    = (uint32_t(ifo.view().GetShort(pos, 0)) << 8) + ifo.view().GetByte(pos, 3);
                bool known = std::any_of(vcidInfos.begin(),
                                         vcidInfos.end(),
                                         [&](const VcidInfo &v) { return v.key == key; });
                if (known)
                    continue;
                VcidInfo info;
                info.key = key;
                info.domain = d;
                info.pgc = p;
                info.clut = &clut;
                for (int i = 0; i < kStreams; ++i) {
                    SubpictureStreamInfo sp = ifo.SubpictureStream(d, p, 0x20 + i);
                    info.spLanguage[size_t(i)] = {sp.language[0], sp.language[1]};
                    info.spModes[size_t(i)] = sp.modes;
                }
                for (int k = 0; k < 8; ++k) {
                    AudioStreamInfo a;
                    if (ifo.AudioStream(d, p, k, a) != 0)
                        continue;
                    info.audioId[size_t(info.audioCount)] = a.streamId;
                    info.audioLanguage[size_t(info.audioCount)] = a.language;
                    ++info.audioCount;
                }
                vcidInfos.push_back(info);
            }
        }
    }
    ifo.Close();
}

int SpuStore::SetVobuCount() const
{
    const int met = int(vobus.size());
    if (!listScanned_ || vobus.empty() || files.count() < 1)
        return met;
    // Where the set begins in its domain: a navigation pack knows its own sector there.
    uint8_t nav[kSectorSize];
    if (files.ReadSectors(vobus[0].startLba, 1, nav) != 0
        || ClassifyPack(nav) != PackKind::Navigation)
        return met;
    const int64_t first = int64_t(GetBE32(nav, kDsiNvPckLbn)) - vobus[0].startLba;
    const int64_t end = first + files.totalSectors();
    IfoInfo ifo;
    if (first < 0 || ifo.OpenIfo(VobFileSet::IfoPathFor(files.file(0).path)) != 0)
        return met;
    const int64_t t
        = ifo.GetTable(IsTitleDomainSet() ? IfoTable::VtsVobuAdmap : IfoTable::MenuVobuAdmap);
    const BoundedView &view = ifo.view();
    if (t < 0 || !view.Contains(t, 4))
        return met;
    // An end address, then one 4-byte VOBU start per entry.
    const int64_t entries = (int64_t(view.GetInt(t, 0)) + 1) / 4 - 1;
    int count = 0;
    for (int64_t k = 0; k < entries && view.Contains(t + 4 + 4 * k, 4); ++k) {
        const int64_t start = view.GetInt(t, 4 + 4 * k);
        if (start >= first && start < end)
            ++count;
    }
    // A map that lists fewer VOBUs than the scan met does not describe these files.
    return std::max(count, met);
}

bool SpuStore::BeginSupSource(const std::string &path)
{
    Reset();
    if (!supFile.OpenReadWrite(path))
        return false;
    supPath = path;
    return true;
}

void SpuStore::AddSupUnit(std::unique_ptr<SpuRecord> record)
{
    std::lock_guard guard(lock);
    SpuRecord *r = record.get();
    r->videoFormat = GetVideoFormat();
    owned_.push_back(std::move(record));
    if (!streams[0].empty())
        streams[0].back()->nextInStream = r;
    streams[0].push_back(r);
    streamCount[0] += 1;
    master.push_back(r);
    total += 1;
}

void SpuStore::ApplyFormatToUnits(VideoFormat format, const std::vector<SpuRecord *> &units)
{
    SetVideoFormat(format);
    frameTicks = FrameTicks(format);
    aspectCode = 3;
    pictureWidth = 720;
    pictureHeight = PictureHeight(format);
    // The units were parsed before the format was known: their heights follow it now.
    for (SpuRecord *r : units) {
        ParseSequences(*r, 0, 0);
        r->SelectSequence(r->currentSequence);
    }
}

void SpuStore::SettleFormatFromUnits(const std::vector<SpuRecord *> &units)
{
    int maxBottom = 0;
    for (const SpuRecord *r : units)
        maxBottom = std::max<int>(maxBottom, r->area[3]);
    // As for a .sup file: a unit shown below NTSC's last line makes it PAL.
    ApplyFormatToUnits(maxBottom < 481 ? kFormatNtsc : kFormatPal, units);
    observer_->OnVideoFormat();
}

void SpuStore::ReportAreaFaults()
{
    const VideoFormat format = GetVideoFormat();
    // Before the format is known the larger frame is assumed: no PAL unit is taken
    // for one outside an NTSC frame.
    const int height = format == kFormatUnknown ? PictureHeight(kFormatPal) : PictureHeight(format);
    std::string first;
    int count = 0;
    const std::vector<SpuRecord *> units = MasterSnapshot();
    for (size_t i = 0; i < units.size(); ++i) {
        // A film has thousands of units, each far from the last in memory.
        constexpr size_t kAhead = 8;
        if (i + kAhead < units.size())
            __builtin_prefetch(units[i + kAhead]->area);
        const SpuRecord *r = units[i];
        const AreaFault fault = CheckArea(*r, height);
        if (fault != AreaFault::Inverted && fault != AreaFault::Outside)
            continue;
        // A .sup unit has no packs to name.
        const std::string where = supSource ? Format("stream 0x%x", 0x20 + r->streamNumber)
                                            : Format("stream 0x%x, LBA %u",
                                                     0x20 + r->streamNumber,
                                                     r->packCount ? r->packs[0].lba : 0u);
        const std::string text = Format("Subpic %u (%s): %s; it cannot be shown",
                                        r->spuNumber,
                                        where.c_str(),
                                        AreaFaultText(*r, fault, height).c_str());
        LogMessage(text);
        if (count++ == 0)
            first = text;
    }
    areaFaults = count;
    if (count == 1)
        AlertMessage(first);
    else if (count > 1)
        AlertF(0,
               "%s\n%d more subpics cannot be shown for their display area (the log lists them)",
               first.c_str(),
               count - 1);
}

void SpuStore::SetSourceIndex(SourceIndex index)
{
    index_ = std::move(index);
}

void SpuStore::InstallIndex()
{
    if (!index_)
        return;
    Clut *clut = nullptr;
    if (index_->hasPalette) {
        cluts.push_back(index_->palette);
        clut = &cluts.back();
    }
    // Units without navigation packs have VOB id 0 and cell id 0.
    VcidInfo info;
    info.key = 0;
    info.clut = clut;
    for (int i = 0; i < kStreams; ++i)
        info.spLanguage[size_t(i)] = index_->languages[size_t(i)];
    vcidInfos.push_back(info);
}

void SpuStore::TakeIndexTime(SpuRecord &record)
{
    const int64_t offset
        = record.packCount ? int64_t(record.packs[0].sectorInFile) * kSectorSize : -1;
    auto it = index_->times.find(offset);
    if (it == index_->times.end()) {
        LogF(0,
             "%s has no entry for the subpic at byte %lld; it keeps the time of its pack",
             index_->path.c_str(),
             static_cast<long long>(offset));
        record.contPts = record.rawPts;
        return;
    }
    ++indexTimesUsed_;
    record.rawPts = record.contPts = it->second;
}

void SpuStore::FinishSupSource(VideoFormat format)
{
    ApplyFormatToUnits(format, MasterSnapshot());
    highestStream = 0;
    retimeAllowed = false;
    writable = true;
    reloadAllowed = true;
    supSource = true;
    noVideo = true;

    ReportAreaFaults();
    observer_->OnVideoFormat();
    observer_->OnStreamFound(0);
    const int count = StreamCount(0);
    if (count > 0)
        observer_->OnSpuFound(0, count - 1);
    vobus.push_back(VobuRec{});
}

int SpuStore::LoadIfoForSup(const std::string &path)
{
    IfoInfo ifo;
    if (ifo.OpenIfo(path) != 0 || ifo.PgcCount(0) == 0)
        return -1;
    std::lock_guard guard(lock);
    vcidInfos.clear();
    cluts.clear();
    cluts.emplace_back();
    Clut &clut = cluts.back();
    int pgc = ifo.isVmg() ? 0 : 1;
    ifo.ReadClut(clut, 0, pgc, true);
    VcidInfo info;
    info.key = 0;
    info.domain = 0;
    info.pgc = pgc;
    info.clut = &clut;
    for (int i = 0; i < kStreams; ++i) {
        SubpictureStreamInfo sp = ifo.SubpictureStream(0, pgc, 0x20 + i);
        info.spLanguage[size_t(i)] = {sp.language[0], sp.language[1]};
        info.spModes[size_t(i)] = sp.modes;
    }
    vcidInfos.push_back(info);
    for (SpuRecord *r : master)
        r->clut = &clut;
    supIfoPath = path;
    ifo.Close();
    return 0;
}

int SpuStore::Select(const SelectFilter &filter)
{
    std::lock_guard guard(lock);
    const SpuRecord *old = nullptr;
    if (filter.currentPosition >= 0 && filter.currentPosition < int(selected.size()))
        old = selected[size_t(filter.currentPosition)];
    const uint32_t oldNumber = old ? old->spuNumber : 0;
    const int32_t oldNav = old ? old->navLba : 0;

    const std::vector<SpuRecord *> &source
        = filter.stream >= 0 && filter.stream < kStreams ? streams[size_t(filter.stream)] : master;
    std::vector<SpuRecord *> result;
    bool anyText = false;
    // The visibility test needs each unit's bitmap analysed; this call's own map keeps
    // it off the pixels of any other thread.
    std::unique_ptr<PixelMap> map;
    if (filter.transparentOnly)
        map = std::make_unique<PixelMap>();
    for (SpuRecord *r : source) {
        if (filter.firstSector >= 0
            && (int32_t(r->FirstSectorInFile()) < filter.firstSector
                || int32_t(r->FirstSectorInFile()) > filter.lastSector))
            continue;
        if (filter.vobId != 0
            && (r->vobId != filter.vobId || (filter.cellId != 0 && r->cellId != filter.cellId)))
            continue;
        if (filter.modifiedOnly && !r->modified)
            continue;
        if (filter.textFilter && !filter.textFilter(*r))
            continue;
        if (filter.forcedCode == 0 && !r->HasForcedStart())
            continue;
        if (map && (Analyse(*r, *map) != 0 || VisibilityLevel(*r) != 0))
            continue;
        if (r->HasText())
            anyText = true;
        result.push_back(r);
    }
    selected = std::move(result);
    textAvailable = anyText || selected.empty();

    if (!old)
        return -1;
    for (size_t i = 0; i < selected.size(); ++i)
        if (selected[i]->spuNumber == oldNumber)
            return int(i);
    for (size_t i = 0; i < selected.size(); ++i)
        if (selected[i]->navLba >= oldNav)
            return int(i);
    return -1;
}

std::vector<SpuRecord *> SpuStore::MasterSnapshot() const
{
    std::lock_guard guard(lock);
    return master;
}

std::vector<uint32_t> SpuStore::VcidsSnapshot() const
{
    std::lock_guard guard(lock);
    return vcids;
}

int SpuStore::StreamCount(int stream) const
{
    std::lock_guard guard(lock);
    return stream >= 0 && stream < kStreams ? streamCount[size_t(stream)] : 0;
}

int SpuStore::Total() const
{
    std::lock_guard guard(lock);
    return total;
}

} // namespace qm
