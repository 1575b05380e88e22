// The write-back of one unit into its packs, in three phases: read every pack, build
// every new pack in memory, then write them; a failed write puts the original bytes of
// the packs written so far back.
#include "vob/WriteBack.h"

#include "base/Bytes.h"
#include "base/OsFile.h"
#include "base/ReportHooks.h"
#include "base/WriteJournal.h"
#include "spu/ControlSequence.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "spu/SpuRecord.h"
#include "vob/SpuStore.h"
#include "vob/VobFileSet.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace qm {

namespace {

using Pack = std::array<uint8_t, kSectorSize>;

// Pack fields as written.
constexpr int kStreamCode = 14;   // 00 00 01 BD private stream 1, 00 00 01 BE padding
constexpr int kPesLength = 18;    // bytes after this field
constexpr int kPesFlags = 20;     // two flag bytes
constexpr int kHeaderLength = 22; // H
constexpr int kHeaderData = 23;   // H bytes, then the substream id, then the unit's bytes
constexpr uint32_t kPrivateStream1 = 0x000001BD;
constexpr uint32_t kPaddingStream = 0x000001BE;
// A pack header holds at most this much PES header data inside the record's copy.
constexpr int kMaxCopiedHeaderData = kHeaderCopySize - 24;

// A pack of the unit that no longer carries unit bytes: a padding stream of 2028 bytes
// after the untouched pack header.
void MakePaddingPack(Pack &p)
{
    PutBE32(p.data(), kStreamCode, kPaddingStream);
    PutBE16(p.data(), kPesLength, 2048 - 20);
    std::memset(p.data() + 20, 0xFF, size_t(kSectorSize - 20));
}

// A padding pack of the unit that takes unit bytes again becomes a private stream 1
// pack with no PES header data.
void MakeSubpictureHeader(Pack &p, uint8_t substreamId)
{
    PutBE32(p.data(), kStreamCode, kPrivateStream1);
    p[kPesFlags] = 0x81; // MPEG-2 PES marker bits, original
    p[kPesFlags + 1] = 0x00;
    p[kHeaderLength] = 0;
    p[kHeaderData] = substreamId;
}

struct PackPlan
{
    OsFile *file = nullptr;
    int64_t offset = 0;
    Pack original{};
    Pack updated{};
};

bool DefaultWrite(PackWriter *writer, OsFile &file, int64_t offset, const uint8_t *pack)
{
    if (writer)
        return writer->WritePack(file, offset, pack);
    return file.WriteAt(offset, pack, kSectorSize);
}

void RotateBlocks(SpuRecord &spu, int lo, int hi, int end)
{
    const int a = hi - lo; // the block that was first
    const int b = end - hi;
    uint8_t *u = spu.bytes.data();
    std::rotate(u + lo, u + hi, u + end);
    auto follow = [&](uint16_t &offset) {
        if (offset >= lo && offset < hi)
            offset = uint16_t(offset + b);
        else if (offset >= hi && offset < end)
            offset = uint16_t(offset - a);
    };
    for (auto &offset : spu.lineOffsets)
        follow(offset);
    follow(spu.topFieldOffset);
    follow(spu.bottomFieldOffset);
    WriteFieldOffsets(spu, spu.topFieldOffset, spu.bottomFieldOffset);
}

} // namespace

bool PackWriter::WritePack(OsFile &file, int64_t offset, const uint8_t *pack)
{
    return file.WriteAt(offset, pack, kSectorSize);
}

void ReorderFields(SpuRecord &spu, PixelMap &map)
{
    // Only a unit whose top field is stored behind its bottom field needs its bitmap
    // decoded (the analysis tells where the fields' data lie); the save of any other
    // unit, a change of its commands above all, leaves it undecoded.
    const int top = spu.topFieldOffset, bottom = spu.bottomFieldOffset;
    if (top <= bottom)
        return;
    if (!spu.analysed && Analyse(spu, map) != 0)
        return;
    const int end = int(spu.tableOffset) - std::max<int>(spu.slack, 0);
    if (end > int(spu.size) || end > int(spu.bytes.size()))
        return;
    // The two fields' blocks as the analysis found them at home. Rotating them whole
    // keeps every line's data in its field's order, so a later move (or the way home)
    // still finds each line where lineOffsets says.
    const int homeTop = spu.lineOffsets[0], homeBottom = spu.lineOffsets[1];
    int lo = std::min(homeTop, homeBottom), hi = std::max(homeTop, homeBottom);
    auto inFirst = [&](int offset) { return offset >= lo && offset < hi; };
    auto inSecond = [&](int offset) { return offset >= hi && offset < end; };
    const bool wholeFields
        = lo >= 4 && lo < hi && hi < end
          && ((inFirst(bottom) && inSecond(top)) || (inFirst(top) && inSecond(bottom)));
    if (!wholeFields) {
        // Offsets that do not split into the two fields' blocks: the bottom field's
        // data from its offset on is put behind the top field's.
        lo = bottom;
        hi = top;
        if (lo < 4 || hi >= end)
            return;
    }
    RotateBlocks(spu, lo, hi, end);
}

namespace {

// A unit's packs as read and as they will be written.
struct UnitPlan
{
    SpuRecord *spu = nullptr;
    std::vector<PackPlan> packs;
    uint32_t written = 0;   // the unit's bytes the new packs hold
    bool journaled = false; // what it changes is synced into the journal already
};

// The first two phases: every pack read and every new pack built in memory. 0, or -1
// with a report (nothing is written then).
int PlanWriteBack(SpuRecord &spu, PixelMap &map, UnitPlan &unit)
{
    unit.spu = &spu;
    unit.packs.clear();
    unit.written = 0;
    if (!spu.loaded || spu.supOffset != -1 || spu.packCount == 0)
        return -1;
    spu.bytesWritten = 0;
    const uint8_t substreamId = uint8_t(0x20 + spu.streamNumber);

    // Read every pack first: a failed read writes nothing.
    std::vector<PackPlan> &plan = unit.packs;
    plan.resize(spu.packCount);
    for (uint32_t i = 0; i < spu.packCount; ++i) {
        const SpuPack &entry = spu.packs[i];
        PackPlan &p = plan[i];
        p.file = entry.file;
        p.offset = int64_t(entry.sectorInFile) * kSectorSize;
        if (!p.file || p.file->ReadAt(p.offset, p.original.data(), kSectorSize) != kSectorSize) {
            AlertF(0, "Failed to seek/read %u-th subpic pack at LBA %u\n", i, entry.sectorInFile);
            return -1;
        }
        const uint32_t code = GetBE32(p.original.data(), kStreamCode);
        const bool ours
            = code == kPrivateStream1
              && p.original[size_t(kHeaderData + p.original[kHeaderLength])] == substreamId;
        if (!ours && !(i > 0 && code == kPaddingStream)) {
            // The files changed since the scan: writing would destroy another stream.
            AlertF(0,
                   "The %u-th subpic pack at LBA %u is not a pack of stream 0x%x any more; "
                   "subpic %u was not saved\n",
                   i,
                   entry.sectorInFile,
                   substreamId,
                   spu.spuNumber);
            return -1;
        }
        if (!p.file->IsWritable()) {
            AlertF(0, "Failed to write %u-th subpic pack at LBA %u\n", i, entry.sectorInFile);
            return -1;
        }
    }

    // The first pack's header comes from the record's copy, with the header length as
    // first read: stuffing added by an earlier save is given back to the data. A padding
    // pack of the unit takes data again with no header data.
    const int firstH = spu.headerCopy[kHeaderLength];
    int capacity = 0;
    for (uint32_t i = 0; i < spu.packCount; ++i) {
        const Pack &p = plan[i].original;
        const bool padding = GetBE32(p.data(), kStreamCode) == kPaddingStream;
        capacity += kPackPayload - (i == 0 ? firstH : padding ? 0 : p[kHeaderLength]);
    }
    if (int(spu.size) > capacity) {
        AlertF(0,
               "Subpic %u (%u bytes) does not fit into its %u packs; it was not saved\n",
               spu.spuNumber,
               unsigned(spu.size),
               spu.packCount);
        return -1;
    }

    ReorderFields(spu, map);
    // The room after the unit in its last pack becomes slack, short of a padding
    // stream header.
    if (spu.freeSpace > 1)
        ShiftTable(spu, std::min<int>(spu.freeSpace, capacity - int(spu.size)));

    uint32_t written = 0;
    for (uint32_t i = 0; i < spu.packCount; ++i) {
        PackPlan &p = plan[i];
        Pack &out = p.updated;
        out = p.original;
        if (i > 0 && GetBE32(out.data(), kStreamCode) == kPaddingStream)
            MakeSubpictureHeader(out, substreamId);
        const int h = i == 0 ? firstH : out[kHeaderLength];
        const int n = std::min<int>(kPackPayload - h, int(spu.size) - int(written));
        if (n <= 0) {
            MakePaddingPack(out);
            continue;
        }
        if (i == 0) {
            const int copied = std::min(24 + h, kHeaderCopySize);
            std::memcpy(out.data(), spu.headerCopy.data(), size_t(copied));
            if (h > kMaxCopiedHeaderData)
                // Header data beyond the copy stays as it is on disk.
                out[size_t(kHeaderData + h)] = substreamId;
        }
        std::memcpy(out.data() + 24 + h, spu.bytes.data() + written, size_t(n));
        const int end = 24 + h + n;
        if (end + 6 <= kSectorSize) {
            const int padding = 2018 - n - h;
            PutBE32(out.data(), size_t(end), kPaddingStream);
            PutBE16(out.data(), size_t(end) + 4, uint16_t(padding));
            std::memset(out.data() + end + 6, 0xFF, size_t(padding));
            PutBE16(out.data(), kPesLength, uint16_t(n + h + 4));
        } else if (end == kSectorSize) {
            PutBE16(out.data(), kPesLength, uint16_t(n + h + 4));
        } else {
            const int f = kSectorSize - end;
            if (h + f < 16 && i + 1 < spu.packCount) {
                // PES stuffing bytes in the header push the data to the pack's end.
                std::memmove(out.data() + kHeaderData + h + f,
                             out.data() + kHeaderData + h,
                             size_t(1 + n));
                std::memset(out.data() + kHeaderData + h, 0xFF, size_t(f));
                out[kHeaderLength] = uint8_t(h + f);
            } else {
                LogF(0,
                     "Warning: Not enough room at LBA %u for padding stream",
                     spu.packs[i].sectorInFile);
                std::memset(out.data() + end, 0, size_t(f));
            }
            PutBE16(out.data(), kPesLength, uint16_t(n + f + h + 4));
        }
        written += uint32_t(n);
    }
    if (written != spu.size) // cannot happen after the capacity test; never write a cut unit
        return -1;
    unit.written = written;
    return 0;
}

// The journal takes the original bytes of what the new packs change (as read for the
// plan, so they are not read again): only the changed spans, which for a change of a
// command is a few bytes a unit instead of whole packs. Held until the journal's Sync.
bool ProtectChanges(WriteJournal &journal, const UnitPlan &unit)
{
    // Changed bytes closer than this go into one span: fewer, larger journal records.
    constexpr int kJoinGap = 32;
    for (const PackPlan &p : unit.packs) {
        if (p.updated == p.original)
            continue;
        const uint8_t *was = p.original.data(), *now = p.updated.data();
        int at = 0;
        while (at < kSectorSize) {
            while (at + 8 <= kSectorSize && std::memcmp(was + at, now + at, 8) == 0)
                at += 8;
            while (at < kSectorSize && now[at] == was[at])
                ++at;
            if (at == kSectorSize)
                break;
            int end = at + 1, same = 0;
            for (int i = end; i < kSectorSize && same <= kJoinGap; ++i) {
                if (now[i] != was[i]) {
                    end = i + 1;
                    same = 0;
                } else {
                    ++same;
                }
            }
            if (!journal.ProtectKnown(p.file->path(), p.offset + at, was + at, int64_t(end - at)))
                return false;
            at = end;
        }
    }
    return true;
}

// The last phase: with a journal, what the packs change is made durable in it first;
// then the changed packs are written.
int WritePlanned(UnitPlan &unit, PackWriter *writer, WriteJournal *journal)
{
    SpuRecord &spu = *unit.spu;
    std::vector<PackPlan> &plan = unit.packs;
    const uint32_t written = unit.written;
    if (journal && !unit.journaled && (!ProtectChanges(*journal, unit) || !journal->Sync())) {
        AlertF(0,
               "Couldn't write the journal %s: subpic %u was not saved\n",
               journal->path().c_str(),
               spu.spuNumber);
        return -1;
    }

    // Write, whole packs only; on a failure give the packs written so far (and the one
    // that failed, which may be half written) their original bytes back.
    for (uint32_t i = 0; i < spu.packCount; ++i) {
        PackPlan &p = plan[i];
        if (p.updated == p.original)
            continue;
        if (DefaultWrite(writer, *p.file, p.offset, p.updated.data()))
            continue;
        AlertF(0, "Failed to write %u-th subpic pack at LBA %u\n", i, spu.packs[i].sectorInFile);
        // A save is one change of the disc: with this unit old beside units written new
        // the disc is neither as before nor as after it, so the journal stays incomplete
        // and the whole save is rolled back.
        if (journal)
            journal->Fail();
        for (uint32_t j = 0; j <= i; ++j) {
            PackPlan &q = plan[j];
            if (q.updated == q.original)
                continue;
            if (DefaultWrite(writer, *q.file, q.offset, q.original.data()))
                continue;
            if (journal)
                journal->Fail();
            AlertF(0,
                   "Failed to restore %u-th subpic pack at LBA %u: subpic %u may be "
                   "damaged on disk\n",
                   j,
                   spu.packs[j].sectorInFile,
                   spu.spuNumber);
        }
        return -1;
    }

    spu.bytesWritten = written;
    spu.modified = false;
    spu.savedOcrText = spu.ocrText;
    return 0;
}

// A save plans units until their packs reach this many, then syncs what they change into
// the journal at once and writes them: a journal sync for each batch rather than each
// unit (a sync can take milliseconds), and the plans' memory bounded (a pack's plan holds
// its old and new bytes, 4 KB: 32 MB a batch).
constexpr size_t kSaveBatchPacks = 8192;

// QUILLMARCH_TEST_SAVE_BATCH=N ends a batch after N units as well, so that the tests
// reach a save's later journal syncs on a small disc.
size_t SaveBatchUnits()
{
    if (const char *v = std::getenv("QUILLMARCH_TEST_SAVE_BATCH")) {
        const long n = std::strtol(v, nullptr, 10);
        if (n > 0)
            return size_t(n);
    }
    return SIZE_MAX;
}

} // namespace

int WriteBack(SpuRecord &spu, PixelMap &map, PackWriter *writer, WriteJournal *journal)
{
    UnitPlan unit;
    if (PlanWriteBack(spu, map, unit) != 0)
        return -1;
    return WritePlanned(unit, writer, journal);
}

// The store's save: every modified unit, then the files flushed and reopened.
int SpuStore::SaveAll()
{
    if (supSource)
        return -1;
    const std::vector<SpuRecord *> units = MasterSnapshot();
    if (!BeginWrites("save"))
        return -1;
    auto map = std::make_unique<PixelMap>();
    int failed = 0;
    std::vector<SpuRecord *> saved;
    std::vector<UnitPlan> batch;
    const size_t batchUnits = SaveBatchUnits();
    progress = 0;
    for (size_t i = 0; i < units.size();) {
        // Plan a batch of modified units, put what they change into the journal with one
        // sync, then write them.
        batch.clear();
        size_t packs = 0;
        for (; i < units.size() && batch.size() < batchUnits && packs < kSaveBatchPacks; ++i) {
            if (!units[i]->modified)
                continue;
            batch.emplace_back();
            if (PlanWriteBack(*units[i], *map, batch.back()) != 0) {
                batch.pop_back();
                ++failed;
                continue;
            }
            packs += batch.back().packs.size();
        }
        if (WriteJournal *j = journal()) {
            bool ok = true;
            for (const UnitPlan &u : batch)
                ok = ok && ProtectChanges(*j, u);
            if (!ok || !j->Sync()) {
                if (saved.empty())
                    AlertF(0, "Couldn't write the journal %s: nothing was saved", j->path().c_str());
                else
                    AlertF(0,
                           "Couldn't write the journal %s: the save stopped; the subpics it "
                           "wrote are rolled back when the files are opened again",
                           j->path().c_str());
                j->Fail();
                failed += int(batch.size());
                for (; i < units.size(); ++i)
                    failed += units[i]->modified ? 1 : 0;
                break;
            }
        }
        for (UnitPlan &u : batch) {
            u.journaled = journal() != nullptr;
            if (WritePlanned(u, nullptr, journal()) == 0)
                saved.push_back(u.spu);
            else
                ++failed;
        }
        progress = int(i * 100 / units.size());
    }
    // Written is not yet on disk: a file that cannot be flushed leaves its units
    // modified, so the next save writes them again.
    for (int f = 0; f < files.count(); ++f) {
        OsFile *handle = files.file(f).handle.get();
        if (!handle || !handle->IsWritable())
            continue;
        bool used = false;
        for (const SpuRecord *r : saved)
            for (uint32_t p = 0; p < r->packCount && !used; ++p)
                used = r->packs[p].file == handle;
        if (!used || handle->Sync())
            continue;
        AlertF(0, "Failed to flush %s to disk", files.file(f).path.c_str());
        if (journal())
            journal()->Fail();
        for (SpuRecord *r : saved)
            for (uint32_t p = 0; p < r->packCount; ++p)
                if (r->packs[p].file == handle)
                    r->modified = true;
        ++failed;
    }
    // What was written goes back with the rollback: the units keep their changes.
    if (journal() && journal()->failed())
        for (SpuRecord *r : saved)
            r->modified = true;
    EndWrites();
    files.ReopenFiles();
    progress = 100;
    return failed ? -1 : 0;
}

} // namespace qm
