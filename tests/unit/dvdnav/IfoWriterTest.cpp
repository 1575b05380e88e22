// The IFO writer on hand-made title-set IFOs: cell addresses, the cell address table,
// the time map and the VOBU address map follow moved VOBUs; tables grow across sector
// boundaries; the image goes to the IFO and an identical .BUP; saved CLUTs.
#include "LogCapture.h"
#include "RecordingHooks.h"
#include "TestSupport.h"
#include "base/Bytes.h"
#include "base/WriteJournal.h"
#include "dvdnav/IfoInfo.h"
#include "dvdnav/VcidInfo.h"
#include "vob/SpuStore.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// All values are sector numbers: the cell's first sector, the start of its last VOBU, its last
// sector, and the end of its first ILVU, which stays 0 unless a test sets it.
struct Cell
{
    uint32_t first, lastStart, lastEnd, ilvuEnd = 0;
};

// A title-set IFO. Sector 1: VTS_PGCIT with one PGC per cell list (a second PGCIT entry
// may point at the first PGC's bytes); then VTS_TMAPTI, VTS_C_ADT and VTS_VOBU_ADMAP in
// the order given by mapFirst (the map before or after the cell address table).
struct IfoSpec
{
    std::vector<std::vector<Cell>> pgcs;
    bool sharedPgc = false; // a last PGCIT entry pointing at PGC 1 again
    // Written as the VOBU address map, one word for each start, in the order given.
    std::vector<uint32_t> vobuStarts;
    // Raw time map words: a start sector, with the top bit as the discontinuity flag.
    std::vector<uint32_t> timeMap;
    std::vector<std::pair<uint32_t, uint32_t>> cellAddresses; // start, last
    bool mapFirst = false;
};

// Gives each table a sector of its own, so the order of the tables can be switched and a table
// that outgrows its sector pushes the ones behind it. The caller must keep each table within 2048
// bytes; the address map, for example, has room for (2048 - 4) / 4 = 511 starts.
std::vector<uint8_t> MakeTitleIfo(const IfoSpec &spec)
{
    const uint32_t pgcit = 1, tmap = 2;
    const uint32_t cadt = spec.mapFirst ? 4 : 3, admap = spec.mapFirst ? 3 : 4;
    std::vector<uint8_t> ifo(5 * 2048, 0);
    uint8_t *d = ifo.data();
    std::memcpy(d, "DVDVIDEO-VTS", 12);
    // The last sector counts from 0, so five sectors give 4. It has to follow when the file grows
    // or shrinks.
    PutBE32(d, 0x1C, 4); // last sector of the IFO
    PutBE32(d, 0xCC, pgcit);
    PutBE32(d, 0xD4, tmap);
    PutBE32(d, 0xE0, cadt);
    PutBE32(d, 0xE4, admap);

    const size_t t = pgcit * 2048;
    const size_t entries = spec.pgcs.size() + (spec.sharedPgc ? 1 : 0);
    PutBE16(d, t, uint16_t(entries));
    // Offsets in the table are relative to its start: with one entry the first PGC lies at 8 + 8 =
    // 16.
    size_t at = 8 + 8 * entries;
    // Keeps the offset of PGC 1 for the extra entry that sharedPgc adds after the loop.
    uint32_t first = 0;
    for (size_t p = 0; p < spec.pgcs.size(); ++p) {
        PutBE32(d, t + 8 + 8 * p + 4, uint32_t(at));
        if (p == 0)
            first = uint32_t(at);
        uint8_t *pgc = d + t + at;
        const auto &cells = spec.pgcs[p];
        pgc[3] = uint8_t(cells.size());
        // The playback entries follow the 0xEC fixed bytes, and the position entries follow them:
        // with two cells at 236 + 48 = 284.
        const size_t playback = 0xEC, position = playback + 24 * cells.size();
        PutBE16(pgc, 0xE8, uint16_t(playback));
        PutBE16(pgc, 0xEA, uint16_t(position));
        for (size_t c = 0; c < cells.size(); ++c) {
            uint8_t *e = pgc + playback + 24 * c;
            // Sector fields of a 24-byte playback entry: first sector at 8, first ILVU end at 12,
            // start of the last VOBU at 16, last sector at 20. CellField reads them back by these
            // offsets.
            PutBE32(e, 8, cells[c].first);
            PutBE32(e, 12, cells[c].ilvuEnd);
            PutBE32(e, 16, cells[c].lastStart);
            PutBE32(e, 20, cells[c].lastEnd);
            // Cells belong to VOB 1 in every PGC and are numbered from 1 within the PGC.
            PutBE16(pgc, position + 4 * c, 1);
            pgc[position + 4 * c + 3] = uint8_t(c + 1);
        }
        at += position + 4 * cells.size();
    }
    if (spec.sharedPgc)
        PutBE32(d, t + 8 + 8 * spec.pgcs.size() + 4, first);
    // End addresses name the last byte, not the one after it. One PGC with two cells ends at 16 +
    // 292 = 308, which is stored as 307.
    PutBE32(d, t + 4, uint32_t(at - 1));

    const size_t m = tmap * 2048;
    PutBE16(d, m, 1);
    // The single map starts right after the 8-byte header and its one 4-byte pointer. Tests that
    // read the map add the same 12.
    PutBE32(d, m + 8, 12);
    d[m + 12] = 1;
    PutBE16(d, m + 14, uint16_t(spec.timeMap.size()));
    for (size_t k = 0; k < spec.timeMap.size(); ++k)
        PutBE32(d, m + 16 + 4 * k, spec.timeMap[k]);
    PutBE32(d, m + 4, uint32_t(16 + 4 * spec.timeMap.size() - 1));

    const size_t c = cadt * 2048;
    PutBE16(d, c, 1);
    // The 8-byte header and 12 bytes per entry, less one for the last byte: two entries give 31.
    PutBE32(d, c + 4, uint32_t(7 + 12 * spec.cellAddresses.size()));
    for (size_t k = 0; k < spec.cellAddresses.size(); ++k) {
        PutBE16(d, c + 8 + 12 * k, 1);
        d[c + 8 + 12 * k + 2] = uint8_t(k + 1);
        PutBE32(d, c + 8 + 12 * k + 4, spec.cellAddresses[k].first);
        PutBE32(d, c + 8 + 12 * k + 8, spec.cellAddresses[k].second);
    }

    const size_t a = admap * 2048;
    // The map has no entry count, only this end address, from which its length follows: 4 + 4 * 5
    // - 1 = 23 for five starts.
    PutBE32(d, a, uint32_t(4 * spec.vobuStarts.size() + 3));
    for (size_t k = 0; k < spec.vobuStarts.size(); ++k)
        PutBE32(d, a + 4 + 4 * k, spec.vobuStarts[k]);
    return ifo;
}

// A file that can't be opened gives an empty vector, so a missing backup fails a comparison with
// the IFO's bytes instead of stopping the test.
std::vector<uint8_t> ReadAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads from the image in memory, so a change is visible here before WriteIfo has put it on disk.
uint32_t CellField(const IfoInfo &ifo, int pgc, int cell, int offset)
{
    return ifo.view().GetInt(ifo.CellPlayback(0, pgc, cell), offset);
}

// Gives each test an empty directory with the IFO path in it. The IfoInfo objects are locals of
// the test bodies and are gone before TearDown removes the directory.
class IfoWriterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        dir = test::TempDir("ifowriter");
        // A fatal failure in SetUp keeps the test body from running without a directory.
        ASSERT_FALSE(dir.empty());
        path = dir / "VTS_01_0.IFO";
    }
    void TearDown() override { fs::remove_all(dir); }

    test::RecordingHooks hooks;
    fs::path dir, path;
};

// Five VOBUs at 0, 10, 20, 30, 40 in 50 sectors: cell 1 holds the first three, cell 2
// the last two.
IfoSpec TwoCells()
{
    IfoSpec spec;
    spec.pgcs = {{{0, 20, 29}, {30, 40, 49}}};
    spec.vobuStarts = {0, 10, 20, 30, 40};
    // Points at VOBUs 1, 2 and 4. The middle entry carries the discontinuity bit, which an update
    // has to leave in place.
    spec.timeMap = {10, 0x80000000u | 20, 40};
    spec.cellAddresses = {{0, 29}, {30, 49}};
    return spec;
}

} // namespace

// The old and new lists run in parallel: an address found in the first is replaced by the value at
// the same index in the second.
TEST(MapLbaTest, MapsStartsAndMovesOtherAddressesToTheNextStart)
{
    const std::vector<int32_t> oldStarts = {0, 10, 20, 30, 50};
    const std::vector<int32_t> newStarts = {0, 9, 19, 30, 50};
    struct Case
    {
        int32_t value;
        // How many list entries may be used: 4 leaves out the closing sector count 50, 5 includes
        // it.
        int count;
        // Compared with the new starts: 10 maps to 9, which is not above the bound 9, so the
        // result is the next one, 19.
        int32_t lower;
        int32_t expected;
        // Set when the result is not the address's own start but a later one. An address past the
        // last usable start takes that start without being marked.
        bool fixed;
    } cases[] = {
        {10, 4, kNoLowerBound, 9, false},  // a VOBU start follows its VOBU
        {30, 4, kNoLowerBound, 30, false}, // an unmoved start stays
        {15, 4, kNoLowerBound, 19, true},  // not a start: the next VOBU's start
        {40, 4, kNoLowerBound, 30, false}, // past the last start: the last start
        {50, 5, kNoLowerBound, 50, false}, // the sector count is the last entry
        {10, 5, 9, 19, true},              // the lower bound skips starts at or below it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << " lower " << c.lower);
        MappedLba m = MapLba(c.value, oldStarts.data(), newStarts.data(), c.count, c.lower);
        EXPECT_EQ(m.value, c.expected);
        EXPECT_EQ(m.fixed, c.fixed);
    }
    // With a count of 0 the lists are not needed and the address comes back unchanged.
    MappedLba none = MapLba(77, nullptr, nullptr, 0, kNoLowerBound);
    EXPECT_EQ(none.value, 77);
    EXPECT_FALSE(none.fixed);
}

// Follows one small move through all the address tables, then shows byte by byte that nothing else
// in the file has changed.
TEST_F(IfoWriterTest, AMoveInsideOneCellChangesOnlyThatCell)
{
    IfoSpec spec = TwoCells();
    Write(path, MakeTitleIfo(spec));
    const std::vector<uint8_t> before = ReadAll(path);
    IfoInfo ifo;
    ASSERT_EQ(ifo.OpenIfo(path.string()), 0);
    // A pack moved from VOBU 0 into VOBU 2: VOBUs 1 and 2 start a sector earlier.
    const std::vector<int32_t> oldStarts = {0, 10, 20, 30, 40, 50};
    // Both lists have one entry more than there are VOBUs: the sector count, which lets the end of
    // the last cell be mapped like any other.
    const std::vector<int32_t> newStarts = {0, 9, 19, 30, 40, 50};
    ifo.FixCellAddresses(oldStarts, newStarts, true);
    ifo.UpdateCellAddressTable(oldStarts, newStarts);
    ifo.UpdateTimeMap(oldStarts, newStarts);

    EXPECT_EQ(CellField(ifo, 1, 1, 8), 0u);
    EXPECT_EQ(CellField(ifo, 1, 1, 16), 19u);
    // Cell 1 still ends just before VOBU 3, which stays at 30; only the start of its last VOBU has
    // moved.
    EXPECT_EQ(CellField(ifo, 1, 1, 20), 29u);
    EXPECT_EQ(CellField(ifo, 1, 2, 8), 30u);
    EXPECT_EQ(CellField(ifo, 1, 2, 16), 40u);
    EXPECT_EQ(CellField(ifo, 1, 2, 20), 49u) << "the end of the domain stays the last sector";

    // None of the three calls above names the VOBU map, yet it has to come out of them updated.
    const int64_t map = ifo.GetTable(IfoTable::VtsVobuAdmap);
    EXPECT_EQ(ifo.view().GetInt(map, 0), 4u * 5 + 3);
    const uint32_t expectedMap[] = {0, 9, 19, 30, 40};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(ifo.view().GetInt(map, 4 + 4 * k), expectedMap[k]) << "map entry " << k;

    const int64_t cadt = ifo.GetTable(IfoTable::VtsCAdt);
    // Entries are 12 bytes after an 8-byte header, with the start at 4 and the last sector at 8:
    // offsets 12 and 16, then 24 and 28. Both cells keep their bounds, so the table stays as it
    // was.
    EXPECT_EQ(ifo.view().GetInt(cadt, 12), 0u);
    EXPECT_EQ(ifo.view().GetInt(cadt, 16), 29u);
    EXPECT_EQ(ifo.view().GetInt(cadt, 24), 30u);
    EXPECT_EQ(ifo.view().GetInt(cadt, 28), 49u);

    // Skips the table's header and its single pointer to reach the map, whose entries start at
    // offset 4.
    const int64_t tmap = ifo.GetTable(IfoTable::VtsTmapti) + 12;
    EXPECT_EQ(ifo.view().GetInt(tmap, 4), 9u);
    EXPECT_EQ(ifo.view().GetInt(tmap, 8), 0x80000000u | 19) << "the discontinuity bit stays";
    EXPECT_EQ(ifo.view().GetInt(tmap, 12), 40u);

    ASSERT_EQ(ifo.WriteIfo(), 0);
    ifo.Close();
    const std::vector<uint8_t> after = ReadAll(path);
    EXPECT_EQ(ReadAll(dir / "VTS_01_0.BUP"), after);
    // Nothing else changed: undo the expected changes and compare with the original.
    std::vector<uint8_t> undone = after;
    // A second object finds the cell's offset, as the first is closed. The map and time map
    // offsets taken earlier still hold because no table has moved.
    IfoInfo check;
    ASSERT_EQ(check.OpenIfo(path.string()), 0);
    // Five words should differ: the start of cell 1's last VOBU, two map entries and two time map
    // entries. Any other changed byte makes the comparison fail.
    PutBE32(undone.data(), size_t(check.CellPlayback(0, 1, 1) + 16), 20);
    PutBE32(undone.data(), size_t(map + 8), 10);
    PutBE32(undone.data(), size_t(map + 12), 20);
    PutBE32(undone.data(), size_t(tmap + 4), 10);
    PutBE32(undone.data(), size_t(tmap + 8), 0x80000000u | 20);
    EXPECT_EQ(undone, before);
}

TEST_F(IfoWriterTest, AddressesThatWereNoVobuStartMoveToTheNextAndAreLogged)
{
    IfoSpec spec;
    // Cell 1 claims to start at 5 (no VOBU there); the ILVU end is set.
    spec.pgcs = {{{5, 20, 29, 14}, {30, 40, 49}}};
    spec.vobuStarts = {0, 10, 20, 30, 40};
    // The table repeats the cell's start 5, to show that it is treated differently from the
    // playback field.
    spec.cellAddresses = {{5, 29}, {30, 49}};
    Write(path, MakeTitleIfo(spec));
    // Capturing starts before the file is opened and changed, so the messages checked at the end
    // are in it.
    test::LogCapture log(dir / "test.log");
    IfoInfo ifo;
    ASSERT_EQ(ifo.OpenIfo(path.string()), 0);
    const std::vector<int32_t> oldStarts = {0, 10, 20, 30, 40, 50};
    const std::vector<int32_t> newStarts = {0, 11, 21, 30, 40, 50};
    ifo.FixCellAddresses(oldStarts, newStarts, true);
    ifo.UpdateCellAddressTable(oldStarts, newStarts);
    // 5 is no old start, so the next one, 10, is taken and gives 11. That is logged as a fix.
    EXPECT_EQ(CellField(ifo, 1, 1, 8), 11u);
    // An end is mapped through the sector after it, since only starts are listed: 14 + 1 = 15 goes
    // on to the start at 20, now 21, and one less is 20.
    EXPECT_EQ(CellField(ifo, 1, 1, 12), 20u) << "ILVU end + 1 = 15 maps to 21";
    EXPECT_EQ(CellField(ifo, 1, 1, 16), 21u);
    const int64_t cadt = ifo.GetTable(IfoTable::VtsCAdt);
    EXPECT_EQ(ifo.view().GetInt(cadt, 12), 5u) << "an entry matching no VOBU start stays";
    EXPECT_TRUE(log.Has("PGC 1 - Cell 1, Original entry sector didn't point to a navpack. Fixed"));
    EXPECT_TRUE(
        log.Has("PGC 1 - Cell 1, Original first ILVU end LBA didn't point to a navpack. Fixed"));
    // This field held 20, a real start, so it moved to 21 with its VOBU and must not be reported
    // as corrected.
    EXPECT_FALSE(
        log.Has("PGC 1 - Cell 1, Original last VOBU start LBA didn't point to a navpack. Fixed"));
}

TEST_F(IfoWriterTest, APgcSharedByTwoPointersIsMappedOnce)
{
    IfoSpec spec = TwoCells();
    spec.sharedPgc = true;
    Write(path, MakeTitleIfo(spec));
    IfoInfo ifo;
    ASSERT_EQ(ifo.OpenIfo(path.string()), 0);
    ASSERT_EQ(ifo.PgcCount(0), 2);
    // Both numbers lead to the same offset in the image, so a pass over the PGC numbers meets the
    // same cells twice.
    ASSERT_EQ(ifo.GetPgc(0, 1), ifo.GetPgc(0, 2));
    // Mapped twice, 20 -> 21 would go on to 30 (21 is no old start: the next one's).
    ifo.FixCellAddresses({0, 10, 20, 30, 40, 50}, {0, 11, 21, 30, 40, 50}, true);
    EXPECT_EQ(CellField(ifo, 1, 1, 16), 21u);
    // 30 is an unmoved start; mapping it twice would not show, which is why the check above uses
    // 20.
    EXPECT_EQ(CellField(ifo, 1, 2, 8), 30u);
}

// Grows the map past the end of its sector and shrinks it again, checking the sector pointers, the
// file size and the table behind it.
TEST_F(IfoWriterTest, AVobuMapCrossingASectorMovesTheFollowingTables)
{
    // The map (sector 3) before the cell address table (sector 4): 500 entries end in
    // byte 2003 of the map's sector; 520 need a second sector.
    IfoSpec spec = TwoCells();
    spec.mapFirst = true;
    spec.vobuStarts.clear();
    for (uint32_t k = 0; k < 500; ++k)
        spec.vobuStarts.push_back(k * 10);
    Write(path, MakeTitleIfo(spec));
    const std::vector<uint8_t> before = ReadAll(path);
    IfoInfo ifo;
    ASSERT_EQ(ifo.OpenIfo(path.string()), 0);
    // 520 starts need 4 + 4 * 520 = 2084 bytes, 36 more than a sector holds.
    std::vector<int32_t> longer;
    for (int32_t k = 0; k < 520; ++k)
        longer.push_back(k * 10);
    ifo.RewriteVobuMap(longer, true);
    // Six sectors of 2048 bytes make 12 KiB, one sector more than before.
    EXPECT_EQ(ifo.sizeKb(), 12);
    EXPECT_EQ(ifo.view().GetInt(0, 0xE0), 5u) << "the cell address table moved a sector on";
    EXPECT_EQ(ifo.view().GetInt(0, 0xE4), 3u);
    EXPECT_EQ(ifo.view().GetInt(0, 0xD4), 2u) << "tables before the map stay";
    EXPECT_EQ(ifo.view().GetInt(0, 0x1C), 5u);
    const int64_t map = ifo.GetTable(IfoTable::VtsVobuAdmap);
    EXPECT_EQ(ifo.view().GetInt(map, 0), 520u * 4 + 3);
    EXPECT_EQ(ifo.view().GetInt(map, 4 + 4 * 519), 5190u);
    ASSERT_EQ(ifo.WriteIfo(), 0);
    ifo.Close();
    std::vector<uint8_t> grown = ReadAll(path);
    ASSERT_EQ(grown.size(), 6u * 2048);
    EXPECT_EQ(ReadAll(dir / "VTS_01_0.BUP"), grown);
    // The old sector 4 must be found unchanged as sector 5; its contents are relative to the table
    // and need no correction.
    EXPECT_TRUE(std::equal(before.begin() + 4 * 2048, before.end(), grown.begin() + 5 * 2048))
        << "the cell address table's bytes moved whole";

    // And back: the IFO shrinks to its old size with the old layout.
    IfoInfo again;
    ASSERT_EQ(again.OpenIfo(path.string()), 0);
    std::vector<int32_t> shorter(longer.begin(), longer.begin() + 500);
    again.RewriteVobuMap(shorter, true);
    ASSERT_EQ(again.WriteIfo(), 0);
    again.Close();
    // Equality over the whole file covers more than the pointers: the part of the map's sector
    // behind the 500 entries has to be zero again too.
    EXPECT_EQ(ReadAll(path), before);
}

TEST_F(IfoWriterTest, WriteIfoToAPathAndRefusedForAReadOnlyFile)
{
    Write(path, MakeTitleIfo(TwoCells()));
    IfoInfo ifo;
    ASSERT_EQ(ifo.OpenIfo(path.string()), 0);
    // A value the builder never writes here, so the copy is known to come from the changed image
    // in memory.
    ifo.view().PutInt(0, 0x1C, 7);
    const fs::path copy = dir / "COPY.IFO";
    ASSERT_EQ(ifo.WriteIfo(copy.string()), 0);
    ifo.Close();
    std::vector<uint8_t> written = ReadAll(copy);
    EXPECT_EQ(GetBE32(written.data(), 0x1C), 7u);
    // The backup's name follows the path written to, not the path that was opened.
    EXPECT_EQ(ReadAll(dir / "COPY.BUP"), written);

    // An IFO that another writer holds is opened read-only and cannot be written in place;
    // the backup is not written either.
    OsFile holder;
    ASSERT_TRUE(holder.OpenReadWrite(path.string()));
    IfoInfo readOnly;
    // Opening still succeeds while the holder has the file, so reading stays possible; only the
    // write is refused.
    ASSERT_EQ(readOnly.OpenIfo(path.string()), 0);
    EXPECT_EQ(readOnly.WriteIfo(), -1);
    // The earlier write went to COPY.IFO and COPY.BUP, so a backup under this name could only come
    // from the refused write.
    EXPECT_FALSE(fs::exists(dir / "VTS_01_0.BUP"));
}

TEST_F(IfoWriterTest, SaveCluts_WritesMarkedPalettesOnceAndKeepsMarksWhenItCannotWrite)
{
    IfoSpec spec = TwoCells();
    // A second PGC with its own CLUT shows whether a save touches palettes that were not marked.
    spec.pgcs.push_back({{30, 40, 49}});
    Write(path, MakeTitleIfo(spec));
    const std::vector<uint8_t> before = ReadAll(path);

    SpuStore store;
    // Sized before the addresses below are taken, as a later resize could move the elements the
    // VcidInfo entries point to.
    store.cluts.resize(2);
    store.cluts[0].rgb[3] = {255, 255, 255};
    store.cluts[1].rgb[3] = {0, 0, 0};
    VcidInfo a, b, c;
    // The key holds the VOB id above the low byte and the cell id in it: 0x101 is 1/1, the pair
    // MarkClutModified takes as two arguments.
    a.key = 0x101, a.pgc = 1, a.clut = &store.cluts[0];
    b.key = 0x102, b.pgc = 1, b.clut = &store.cluts[0]; // first played by PGC 1 too
    c.key = 0x103, c.pgc = 2, c.clut = &store.cluts[1];
    store.vcidInfos = {a, b, c};
    EXPECT_EQ(store.SaveCluts(path.string()), 0) << "nothing marked: nothing to write";
    EXPECT_EQ(ReadAll(path), before);

    // Marks through cell 1/2, which shares its CLUT with 1/1, so one palette in PGC 1 has to be
    // written.
    store.MarkClutModified(1, 2);
    EXPECT_TRUE(store.HasModifications());
    ASSERT_EQ(store.SaveCluts(path.string()), 0);
    EXPECT_FALSE(store.HasModifications());
    std::vector<uint8_t> after = ReadAll(path);
    EXPECT_EQ(ReadAll(dir / "VTS_01_0.BUP"), after);
    IfoInfo ifo;
    ASSERT_EQ(ifo.OpenIfo(path.string()), 0);
    const int64_t pgc1 = ifo.GetPgc(0, 1);
    // Palette entry 3 is 3 * 4 = 12 bytes past entry 0, whose Y is at 0xA5.
    EXPECT_EQ(after[size_t(pgc1 + 0xA5 + 12)], 235); // white: Y 235, Cr 128, Cb 128
    EXPECT_EQ(after[size_t(pgc1 + 0xA6 + 12)], 128);
    EXPECT_EQ(after[size_t(pgc1 + 0xA7 + 12)], 128);
    // Every other palette entry of PGC 1 is written from the CLUT as well (black, Y 16);
    // PGC 2's palette is not touched.
    std::vector<uint8_t> expected = before;
    // The builder left the palettes at 0. The loop puts in the values for PGC 1 and leaves the
    // first byte of each entry as it was.
    for (int n = 0; n < 16; ++n) {
        expected[size_t(pgc1 + 0xA5 + 4 * n)] = n == 3 ? 235 : 16;
        expected[size_t(pgc1 + 0xA6 + 4 * n)] = 128;
        expected[size_t(pgc1 + 0xA7 + 4 * n)] = 128;
    }
    EXPECT_EQ(after, expected);
    // Lets go of the IFO, so that the holder below can take it for writing.
    ifo.Close();

    OsFile holder; // another writer: the IFO opens read-only
    ASSERT_TRUE(holder.OpenReadWrite(path.string()));
    // Cell 1/3 uses the other CLUT. The failed save must keep its mark, or the edit would be lost
    // without a later attempt to write it.
    store.MarkClutModified(1, 3);
    EXPECT_EQ(store.SaveCluts(path.string()), -1);
    EXPECT_TRUE(store.HasModifications()) << "the change stays pending";
}

// WriteIfo must fail when the object holds no image, even if it is given a valid path, and leave
// both target files as they are.
TEST_F(IfoWriterTest, AnImageNotReadWholeIsNeverWrittenOverTheIfoOrItsBackup)
{
    Write(path, MakeTitleIfo(TwoCells()));
    const std::vector<uint8_t> ifoBefore = ReadAll(path);
    // Filler that differs from any image the builder makes, so a write to the backup can't go
    // unnoticed.
    const std::vector<uint8_t> backupBefore(4096, 0x5A);
    Write(dir / "VTS_01_0.BUP", backupBefore);

    IfoInfo never; // nothing read
    EXPECT_EQ(never.WriteIfo(path.string()), -1);
    IfoInfo missing;
    EXPECT_EQ(missing.OpenIfo((dir / "VTS_02_0.IFO").string()), -1);
    // A failed open leaves the object in the same state as one that was never opened: there is
    // nothing to write.
    EXPECT_EQ(missing.WriteIfo(path.string()), -1);
    EXPECT_EQ(ReadAll(path), ifoBefore);
    EXPECT_EQ(ReadAll(dir / "VTS_01_0.BUP"), backupBefore);
}

// The write goes between Begin and End of the journal, and the undo afterwards needs only the
// journal's path.
TEST_F(IfoWriterTest, AJournaledWriteCanBeUndoneForTheIfoAndTheBackupAlike)
{
    Write(path, MakeTitleIfo(TwoCells()));
    const std::vector<uint8_t> ifoBefore = ReadAll(path);
    const std::vector<uint8_t> backupBefore(10240, 0x5A); // longer than the image
    Write(dir / "VTS_01_0.BUP", backupBefore);
    IfoInfo ifo;
    ASSERT_EQ(ifo.OpenIfo(path.string()), 0);
    ifo.view().PutInt(0, 0x1C, 9);
    const fs::path journalPath = dir / "quillmarch-VTS_01.journal";
    WriteJournal journal(journalPath);
    journal.Begin("CLUT save");
    // The empty path stands for the file that was opened. The journal is passed along so that the
    // writes to the IFO and the backup are both recorded.
    ASSERT_EQ(ifo.WriteIfo({}, &journal), 0);
    ASSERT_EQ(journal.End(), JournalEnd::Completed);
    // Closed before the undo, which has to write to the same two files.
    ifo.Close();
    const std::vector<uint8_t> written = ReadAll(path);
    EXPECT_EQ(GetBE32(written.data(), 0x1C), 9u);
    EXPECT_EQ(ReadAll(dir / "VTS_01_0.BUP"), written) << "the backup takes the image's length";

    // The undo works on a journal that ended as completed, so a finished save can still be taken
    // back.
    ASSERT_EQ(UndoJournal(journalPath).result, RollbackResult::Done);
    EXPECT_EQ(ReadAll(path), ifoBefore);
    EXPECT_EQ(ReadAll(dir / "VTS_01_0.BUP"), backupBefore);
}

// Each case starts from two good files, spoils one thing and expects either the exact problem text
// or an open that holds both files.
TEST_F(IfoWriterTest, OpenedForWritingOnlyWhenTheIfoAndTheBupCanBothBeWritten)
{
    const fs::path bup = dir / "VTS_01_0.BUP";
    const std::string ifoName = path.string(), bupName = bup.string();
    struct Case
    {
        const char *name;
        // Runs after the two files are written and before the open. Files that another writer is
        // to hold go into the vector, as they must stay open after the lambda returns.
        std::function<void(std::vector<std::unique_ptr<OsFile>> &held)> damage;
        // titleTables also asks for the VOBU map to lie inside the file; needBackup makes a
        // missing .BUP a problem.
        bool titleTables, needBackup;
        std::string problem; // empty: opened
    } cases[] = {
        {"both writable", [](auto &) {}, true, true, ""},
        {"the .BUP missing, not needed", [&](auto &) { fs::remove(bup); }, false, false, ""},
        {"the .BUP missing, needed",
         [&](auto &) { fs::remove(bup); },
         true,
         true,
         bupName + " is missing"},
        {"both missing",
         [&](auto &) { fs::remove(path), fs::remove(bup); },
         true,
         true,
         ifoName + " and " + bupName + " are missing"},
        {"the IFO missing", [&](auto &) { fs::remove(path); }, true, true, ifoName + " is missing"},
        {"the IFO empty", [&](auto &) { Write(path, {}); }, true, true, ifoName + " is empty"},
        {"the IFO zeroed",
         [&](auto &) { Write(path, std::vector<uint8_t>(5 * 2048, 0)); },
         false,
         false,
         ifoName + " is no IFO file: it does not begin with DVDVIDEO-VTS"},
        {"the VOBU map outside the file",
         [&](auto &) {
             auto image = MakeTitleIfo(TwoCells());
             // Sector 40 is far outside a file of five sectors.
             PutBE32(image.data(), 0xE4, 40);
             Write(path, image);
         },
         true,
         true,
         ifoName + " is damaged: its VOBU address map lies outside the file"},
        {"the VOBU map outside the file, no title tables needed",
         [&](auto &) {
             // The same damage as in the case before, which is accepted here because the title
             // tables are not asked for.
             auto image = MakeTitleIfo(TwoCells());
             PutBE32(image.data(), 0xE4, 40);
             Write(path, image);
         },
         false,
         true,
         ""},
        {"the IFO read-only",
         [&](auto &) { fs::permissions(path, fs::perms(0444)); },
         true,
         true,
         ifoName + " is read-only"},
        {"the .BUP read-only",
         [&](auto &) { fs::permissions(bup, fs::perms(0444)); },
         false,
         false,
         bupName + " is read-only"},
        {"the IFO held by another writer",
         [&](auto &held) {
             held.push_back(std::make_unique<OsFile>());
             ASSERT_TRUE(held.back()->OpenReadWrite(ifoName));
         },
         true,
         true,
         ifoName + " is in use by another program"},
        {"the .BUP held by another writer",
         [&](auto &held) {
             held.push_back(std::make_unique<OsFile>());
             ASSERT_TRUE(held.back()->OpenReadWrite(bupName));
         },
         true,
         true,
         bupName + " is in use by another program"},
    };
    test::PermissionsBind bound;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Write(path, MakeTitleIfo(TwoCells()));
        Write(bup, MakeTitleIfo(TwoCells()));
        std::vector<std::unique_ptr<OsFile>> held;
        c.damage(held);
        IfoInfo ifo;
        // An empty string means success, so one comparison covers both the opened and the refused
        // cases.
        EXPECT_EQ(ifo.OpenForWriting(ifoName, c.titleTables, c.needBackup), c.problem);
        EXPECT_EQ(ifo.ok(), c.problem.empty());
        if (c.problem.empty()) {
            // While it is open, another writer finds both taken.
            for (const std::string &p : {ifoName, bupName}) {
                OsFile other;
                // In one accepted case the .BUP has been removed, and then there is no file to
                // find taken.
                if (FileExists(p)) {
                    EXPECT_FALSE(other.OpenReadWrite(p)) << p;
                    // The reason matters as well: a failure over permissions would also refuse the
                    // open, but would not show that the file is held.
                    EXPECT_EQ(other.failure(), OpenFailure::InUse);
                }
            }
        }
        // Both the object under test and the holders have to let go before the next case writes
        // the files again.
        ifo.Close();
        held.clear();
        // Write permission comes back for the files that are left, as the next case overwrites
        // them through the same paths.
        for (const fs::path &p : {path, bup})
            if (fs::exists(p))
                fs::permissions(p, fs::perms(0644));
    }
}
