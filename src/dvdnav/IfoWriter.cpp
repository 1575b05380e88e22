// Writing an IFO image back: palettes are changed by WriteClut (IfoInfo.cpp); this file
// keeps the cell and VOBU addresses in step with moved navigation packs, grows tables,
// and writes the image with its .BUP copy.
#include "base/OsFile.h"
#include "base/ReportHooks.h"
#include "base/WriteJournal.h"
#include "dvdnav/IfoInfo.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

namespace qm {

namespace {

// Cell playback entry fields (24-byte entries).
constexpr int kCellFirstVobuStart = 8;
constexpr int kCellFirstIlvuEnd = 12;
constexpr int kCellLastVobuStart = 16;
constexpr int kCellLastVobuEnd = 20;
constexpr int kCellPlaybackSize = 24;

// VTS_C_ADT: a 8-byte header, then 12-byte entries.
constexpr int kCAdtEnd = 4;
constexpr int kCAdtEntries = 8;
constexpr int kCAdtEntrySize = 12;
constexpr int kCAdtStart = 4;
constexpr int kCAdtLast = 8;

// The header's last-sector field of the IFO itself.
constexpr int kIfoLastSector = 0x1C;
constexpr int64_t kSectorBytes = 2048;

// Index k of the first old start equal to lba, or -1. The starts ascend.
int FindStart(const std::vector<int32_t> &starts, int32_t lba)
{
    // lower_bound needs the ascending order and lands on the first of equal starts, so a repeated
    // start gives its lowest index.
    auto it = std::lower_bound(starts.begin(), starts.end(), lba);
    return it != starts.end() && *it == lba ? int(it - starts.begin()) : -1;
}

// The image over the file from its start, then the file cut to the image's length: the
// file is never emptied first, so a failure leaves the old bytes wherever the new ones
// did not reach.
bool WriteImage(OsFile &file, const std::vector<uint8_t> &image, size_t bytes, WriteJournal *journal)
{
    if (bytes > image.size())
        return false;
    const bool written = journal ? journal->Write(file, 0, image.data(), bytes)
                                 : file.WriteAt(0, image.data(), bytes);
    if (!written)
        return false;
    const int64_t size = file.Size();
    if (size < 0)
        return false;
    if (size == int64_t(bytes))
        return true;
    return journal ? journal->Truncate(file, int64_t(bytes)) : file.Truncate(int64_t(bytes));
}

} // namespace

// Only the extension changes, so VTS_01_0.IFO gives VTS_01_0.BUP in the same folder. The new
// extension is always upper case, hence the case-insensitive lookup at the end.
std::string BackupPathFor(const std::string &ifoPath)
{
    std::filesystem::path p(ifoPath);
    p.replace_extension(".BUP");
    return ResolveCaseInsensitive(p.string());
}

// Takes the first VOBU whose old start is at or after value and whose new start lies above lower.
// With old starts 0, 10, 25 and new starts 0, 12, 30, value 10 gives 12 and value 11 gives 30 with
// fixed set. Both arrays must hold count entries, the old one ascending. With no entries the value
// comes back unchanged.
MappedLba MapLba(
    int32_t value, const int32_t *oldStarts, const int32_t *newStarts, int count, int32_t lower)
{
    MappedLba result{value, false};
    if (count <= 0 || !oldStarts || !newStarts)
        return result;
    for (int k = 0; k < count; ++k) {
        if (oldStarts[k] >= value && newStarts[k] > lower) {
            result.value = newStarts[k];
            result.fixed = oldStarts[k] != value;
            return result;
        }
    }
    // Nothing qualified, so the last new start is the answer; fixed stays false and the callers
    // log nothing.
    result.value = newStarts[count - 1];
    return result;
}

int IfoInfo::WriteIfo(const std::string &path, WriteJournal *journal)
{
    // An image that was not read and parsed whole is never written, least of all over
    // the backup.
    if (!ok_)
        return -1;
    const size_t bytes = size_t(sizeKb_ * 1024);
    const std::string target = path.empty() ? path_ : path;
    const std::string backupPath = BackupPathFor(target);
    if (journal
        && (!journal->ProtectWhole(target) || !journal->ProtectWhole(backupPath)
            || !journal->Sync()))
        return -2;
    OsFile out;
    OsFile *file = &file_;
    if (!path.empty()) {
        if (!out.OpenOrCreate(path))
            return -1;
        file = &out;
    } else if (!file_.IsWritable()) {
        return -1;
    }
    // A failed write or sync leaves the IFO and its backup unequal, or not on disk: the
    // journal stays incomplete, so the operation is rolled back.
    auto fail = [journal] {
        if (journal)
            journal->Fail();
        return -1;
    };
    if (!WriteImage(*file, image_, bytes, journal) || !file->Sync())
        return fail();
    // The backup only once the IFO is on disk: whatever stops the program, one of the
    // two holds a whole image.
    OsFile backup;
    if (!backup.OpenOrCreate(backupPath) || !WriteImage(backup, image_, bytes, journal)
        || !backup.Sync())
        return fail();
    return 0;
}

void IfoInfo::FixCellAddresses(const std::vector<int32_t> &oldStarts,
                               const std::vector<int32_t> &newStarts,
                               bool titleDomain)
{
    const int n = int(std::min(oldStarts.size(), newStarts.size()));
    if (n < 1)
        return;
    const int32_t *o = oldStarts.data();
    const int32_t *w = newStarts.data();
    std::vector<int> domains;
    if (titleDomain)
        domains.push_back(0);
    else
        for (int lu = 1; lu <= LuCount(); ++lu)
            domains.push_back(lu);

    // Two PGC pointers may share one PGC; its entries must be mapped only once. Language
    // units may share a PGC table, and PGCs a cell table, too: a table met before holds
    // only entries done already (a damaged IFO can point thousands of times at one).
    std::set<int64_t> done, tables, pgcs;
    for (int d : domains) {
        if (!tables.insert(PgcTable(d)).second)
            continue;
        const int pgcCount = PgcCount(d);
        for (int p = 1; p <= pgcCount; ++p) {
            if (!pgcs.insert(GetPgc(d, p)).second)
                continue;
            const int cellCount = CellCount(d, p);
            for (int c = 1; c <= cellCount; ++c) {
                int64_t e = CellPlayback(d, p, c);
                if (e < 0 || !view_.Contains(e, kCellPlaybackSize) || !done.insert(e).second)
                    continue;
                MappedLba first = MapLba(int32_t(view_.GetInt(e, kCellFirstVobuStart)),
                                         o,
                                         w,
                                         n - 1,
                                         kNoLowerBound);
                view_.PutInt(e, kCellFirstVobuStart, uint32_t(first.value));
                if (first.fixed)
                    LogF(0,
                         "PGC %d - Cell %d, Original entry sector didn't point to a navpack. Fixed",
                         p,
                         c);

                MappedLba last = MapLba(int32_t(view_.GetInt(e, kCellLastVobuStart)),
                                        o,
                                        w,
                                        n - 1,
                                        kNoLowerBound);
                view_.PutInt(e, kCellLastVobuStart, uint32_t(last.value));
                if (last.fixed)
                    LogF(0,
                         "PGC %d - Cell %d, Original last VOBU start LBA didn't point to a "
                         "navpack. Fixed",
                         p,
                         c);

                MappedLba end
                    = MapLba(int32_t(view_.GetInt(e, kCellLastVobuEnd) + 1), o, w, n, last.value);
                view_.PutInt(e, kCellLastVobuEnd, uint32_t(end.value ? end.value - 1 : 0));
                if (end.fixed)
                    LogF(0,
                         "PGC %d - Cell %d, Original last VOBU end LBA + 1 didn't point to a "
                         "navpack. Fixed",
                         p,
                         c);

                uint32_t ilvu = view_.GetInt(e, kCellFirstIlvuEnd);
                if (ilvu + 1u > 1u) {
                    MappedLba m = MapLba(int32_t(ilvu + 1u), o, w, n, kNoLowerBound);
                    view_.PutInt(e, kCellFirstIlvuEnd, uint32_t(m.value ? m.value - 1 : 0));
                    if (m.fixed)
                        LogF(0,
                             "PGC %d - Cell %d, Original first ILVU end LBA didn't point to a "
                             "navpack. Fixed",
                             p,
                             c);
                }
            }
        }
    }

    std::vector<int32_t> starts;
    for (int k = 0; k + 1 < n; ++k)
        if (k == 0 || w[k] != w[k - 1])
            starts.push_back(w[k]);
    RewriteVobuMap(starts, titleDomain);
}

// Only exact matches are replaced; an address that is not in the old list stays as it is. The
// lists must be equally long, because an index found in the old one is used in the new one.
void IfoInfo::UpdateCellAddressTable(const std::vector<int32_t> &oldStarts,
                                     const std::vector<int32_t> &newStarts)
{
    int64_t t = GetTable(IfoTable::VtsCAdt);
    if (t < 0 || oldStarts.size() != newStarts.size())
        return;
    uint32_t end = view_.GetInt(t, kCAdtEnd);
    // The end address is the offset of the table's last byte, so the entries take end + 1 - 8
    // bytes. An end of 31 gives 24 / 12 = 2 entries.
    int count = end < 7 ? 0 : int(((end - 7) / kCAdtEntrySize) & 0xFFFF);
    for (int k = 0; k < count; ++k) {
        int64_t e = t + kCAdtEntries + int64_t(k) * kCAdtEntrySize;
        if (!view_.Contains(e, kCAdtEntrySize))
            break;
        int i = FindStart(oldStarts, int32_t(view_.GetInt(e, kCAdtStart)));
        if (i >= 0)
            view_.PutInt(e, kCAdtStart, uint32_t(newStarts[size_t(i)]));
        // The last sector is looked up as the start of what follows it, so a cell at the very end
        // is matched only if the list closes with the end address.
        i = FindStart(oldStarts, int32_t(view_.GetInt(e, kCAdtLast) + 1));
        if (i >= 0)
            view_.PutInt(e, kCAdtLast, uint32_t(newStarts[size_t(i)] - 1));
    }
}

void IfoInfo::UpdateTimeMap(const std::vector<int32_t> &oldStarts,
                            const std::vector<int32_t> &newStarts)
{
    int64_t t = GetTable(IfoTable::VtsTmapti);
    if (t < 0 || oldStarts.size() != newStarts.size())
        return;
    if (!view_.Contains(t, 2))
        return;
    // Only the map pointers the image holds are read; a larger count is said once.
    const int claimed = view_.GetShort(t, 0);
    const int maps = int(std::clamp<int64_t>((int64_t(view_.size()) - t - 8) / 4, 0, claimed));
    if (maps < claimed)
        LogF(0,
             "%s: the time map table claims %d maps, the file holds %d of them; only those "
             "are updated",
             path_.c_str(),
             claimed,
             maps);
    // An entry is updated once, however many maps claim it: a second update would move
    // it again, and overlapping maps would cost a pass over the file each.
    std::vector<bool> updated(view_.size(), false);
    for (int m = 0; m < maps; ++m) {
        int64_t map = t + view_.GetInt(t, 8 + 4 * int64_t(m));
        if (!view_.Contains(map, 4))
            continue;
        const int entries = view_.GetShort(map, 2);
        for (int k = 0; k < entries; ++k) {
            int64_t at = map + 4 + 4 * int64_t(k);
            if (!view_.Contains(at, 4) || updated[size_t(at)])
                break;
            updated[size_t(at)] = true;
            // Bit 31 marks a discontinuity; the rest is the VOBU's sector.
            uint32_t v = view_.GetInt(at, 0);
            int i = FindStart(oldStarts, int32_t(v & 0x7FFFFFFFu));
            if (i >= 0)
                view_.PutInt(at, 0, (v & 0x80000000u) | uint32_t(newStarts[size_t(i)]));
        }
    }
}

// Replaces the whole address map with starts, resizing the table when the number of entries
// changes.
void IfoInfo::RewriteVobuMap(const std::vector<int32_t> &starts, bool titleDomain)
{
    const IfoTable table = titleDomain ? IfoTable::VtsVobuAdmap : IfoTable::MenuVobuAdmap;
    int64_t t = GetTable(table);
    if (t < 0 || !view_.Contains(t, 4))
        return;
    const int64_t end = view_.GetInt(t, 0);
    if (!view_.Contains(t, end + 1))
        return;
    // The end address is the last byte's offset and the first four bytes hold it: an end of 15
    // means 16 / 4 - 1 = 3 entries.
    const int64_t oldCount = (end + 1) / 4 - 1;
    const int64_t newCount = int64_t(starts.size());
    // Clears surplus entries when the map shrinks, so that no old sectors remain behind the new
    // end.
    for (int64_t k = newCount; k < oldCount; ++k)
        view_.PutInt(t, 4 + 4 * k, 0);
    // GrowTable reads the old end address from the table, so the new one must not be stored before
    // this call.
    GrowTable(table, (newCount - oldCount) * 4);
    t = GetTable(table);
    if (t < 0)
        return;
    for (int64_t k = 0; k < newCount; ++k)
        view_.PutInt(t, 4 + 4 * k, uint32_t(starts[size_t(k)]));
    // An empty map loses its pointer in the IFO header; otherwise five entries, for example, give
    // an end address of 23.
    if (newCount == 0) {
        view_.PutInt(0, titleDomain ? 0xE4 : 0xDC, 0);
    } else {
        view_.PutInt(t, 0, uint32_t(newCount * 4 + 3));
    }
}

// Makes or removes room behind a table in whole sectors, by moving everything that follows. The
// table's own end address is left to the caller. Offsets into later tables are stale afterwards
// and must be fetched again.
void IfoInfo::GrowTable(IfoTable table, int64_t change)
{
    int64_t t = GetTable(table);
    if (t < 0 || change == 0)
        return;
    const bool map = table == IfoTable::VmgmVobuAdmap || table == IfoTable::VtsmVobuAdmap
                     || table == IfoTable::VtsVobuAdmap || table == IfoTable::MenuVobuAdmap;
    int64_t endAddress = view_.GetInt(t, map ? 0 : 4) & 0x00FFFFFF;
    const int64_t e = t + endAddress;
    const int64_t moved = e + change;
    if (moved < t)
        return;
    // The padding of the table's last sector absorbs the change, so nothing has to move.
    if (e / kSectorBytes == moved / kSectorBytes)
        return;
    // A map at 4096 with end address 2043 ends at 6139, in sector 2. Three more entries end at
    // 6151, in sector 3, so s is 1 and the data from 6144 on moves to 8192.
    const int64_t s = moved / kSectorBytes - e / kSectorBytes;
    const int64_t from = (e / kSectorBytes + 1) * kSectorBytes;
    const int64_t size = sizeKb_ * 1024;
    const int64_t newSize = size + s * kSectorBytes;
    if (e >= size || from > size)
        return;
    // The image normally has room for the growth; a larger one gets more.
    if (newSize > int64_t(image_.size()))
        image_.resize(size_t(newSize), 0);
    // Taken after the resize, which can move the buffer; the view is rebuilt below for the same
    // reason and for the new size.
    uint8_t *data = image_.data();
    if (s > 0) {
        std::memmove(data + from + s * kSectorBytes, data + from, size_t(size - from));
        std::memset(data + from, 0, size_t(s * kSectorBytes));
    } else {
        std::memmove(data + from + s * kSectorBytes, data + from, size_t(size - from));
        std::memset(data + newSize, 0, size_t(size - newSize));
    }
    view_ = BoundedView(data, size_t(newSize));
    sizeKb_ = newSize / 1024;

    const int64_t tableSector = t / kSectorBytes;
    const int first = isVmg_ ? 0xC4 : 0xC8;
    for (int field = first; field <= 0xE4; field += 4) {
        uint32_t pointer = view_.GetInt(0, field);
        // Only tables behind this one have moved. A zero pointer never passes the test, so an
        // absent table stays absent.
        if (int64_t(pointer) > tableSector)
            view_.PutInt(0, field, uint32_t(int64_t(pointer) + s));
    }
    view_.AddInt(0, kIfoLastSector, int32_t(s));
}

} // namespace qm
