// .sup files: reading them into the store, the video format from the lowest row,
// writing the selection, and saving in place after units grew or shrank.
#include "subfiles/SupFile.h"

#include "../spu/UnitBuilder.h"
#include "RecordingHooks.h"
#include "TestSupport.h"
#include "app/Workspace.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "vob/SpuStore.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace qm {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, so results can be compared exactly. A file that
// cannot be opened gives an empty vector, so a missing output shows up as a size or content
// mismatch.
std::vector<uint8_t> ReadAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One record: "SP", the time, 0, the unit.
void AppendRecord(std::vector<uint8_t> &file, uint32_t pts, const std::vector<uint8_t> &unit)
{
    // The start is taken before the resize. The resize fills the 10 header bytes with 0, and bytes
    // 6 to 9 stay that way as the zero field. The time is little-endian, while the fields inside
    // the unit are big-endian.
    const size_t at = file.size();
    file.resize(at + 10);
    file[at] = 'S';
    file[at + 1] = 'P';
    PutLE32(file.data(), at + 2, pts);
    file.insert(file.end(), unit.begin(), unit.end());
}

// A unit of a 40 x 20 block of text at (100, sy) whose display area ends on row ey, with
// gap zero bytes between its pixel data and its table.
std::vector<uint8_t> UnitBytes(int sy, int ey, int gap = 0)
{
    // One type per pixel, 40 to a row. Rows 400 to 449 give 50 rows. The text fills rows 2 to 17
    // and columns 4 to 35, and the std::min keeps it inside a shorter area.
    std::vector<uint8_t> types(size_t(40) * size_t(ey - sy + 1), 0);
    for (int y = 2; y < std::min(18, ey - sy + 1); ++y)
        for (int x = 4; x < 36; ++x)
            types[size_t(y) * 40 + size_t(x)] = x % 5 == 0 ? 2 : 1;
    auto spu = test::UnitFromBitmap(types, 40, ey - sy + 1, 100, sy, gap);
    // Only the first size bytes are the unit. Anything the buffer holds past them must not get
    // into the record.
    return {spu->bytes.begin(), spu->bytes.begin() + spu->size};
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed at the end
// of the statement and the file can be loaded on the next line.
void Write(const fs::path &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

class SupFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = test::TempDir("sup");
        ResetParseErrorReports();
    }
    void TearDown() override
    {
        // The overload with an error code does not throw, so a directory that cannot be removed
        // does not fail a test that has passed.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Writes each call down as text, so one comparison of the list checks which events came, for
    // which stream and unit, and in what order.
    class CountingObserver : public StoreObserver
    {
    public:
        void OnVideoFormat() override { events.push_back("format"); }
        void OnStreamFound(int s) override { events.push_back("stream " + std::to_string(s)); }
        void OnSpuFound(int s, int i) override
        {
            events.push_back("spu " + std::to_string(s) + ":" + std::to_string(i));
        }
        std::vector<std::string> events;
    };

    fs::path dir;
    PixelMap map;
    // Collects the messages shown to the user in hooks.alerts. The fixture is built anew for each
    // test, but a test that loops over cases has to clear the list itself.
    test::RecordingHooks hooks;
};

TEST_F(SupFile, RecordsBecomeUnitsOfStreamZero)
{
    std::vector<uint8_t> file;
    AppendRecord(file, 90000, UnitBytes(400, 449));
    std::vector<uint8_t> broken = UnitBytes(400, 449);
    // Only the table offset at byte 2 is spoilt. The size at byte 0 still holds, so the reader can
    // step over this unit to the record at 270000.
    PutBE16(broken.data(), 2, uint16_t(broken.size() + 10)); // table past the unit
    AppendRecord(file, 180000, broken);
    AppendRecord(file, 270000, UnitBytes(500, 530));
    const size_t goodEnd = file.size();
    file.insert(file.end(), {'X', 'Y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    AppendRecord(file, 360000, UnitBytes(400, 449)); // after the garbage: not read
    Write(dir / "a.sup", file);

    CountingObserver observer;
    SpuStore store;
    store.SetObserver(&observer);
    ASSERT_EQ(LoadSup(store, (dir / "a.sup").string()), 0);
    // Of the four records, the broken one is dropped and the one behind the garbage is never
    // reached.
    ASSERT_EQ(store.Total(), 2);
    EXPECT_TRUE(store.supSource);
    // Saving in place would drop the record after the garbage.
    EXPECT_FALSE(store.writable);
    EXPECT_TRUE(store.noVideo);
    EXPECT_FALSE(store.retimeAllowed);
    EXPECT_EQ(store.vobus.size(), 1u);
    // The first unit is announced by its stream alone. Only the second gets a unit event of its
    // own, with index 1.
    EXPECT_EQ(observer.events, (std::vector<std::string>{"format", "stream 0", "spu 0:1"}));
    auto units = store.MasterSnapshot();
    EXPECT_EQ(units[0]->rawPts, 90000u);
    EXPECT_EQ(units[0]->contPts, 90000u);
    // supOffset points at the time field, 2 bytes into the record, and not at the "SP" before it.
    EXPECT_EQ(units[0]->supOffset, 2);
    EXPECT_EQ(units[1]->rawPts, 270000u);
    // The record starts its 10 header bytes and the unit's size before goodEnd; 2 more bytes lead
    // to the time.
    EXPECT_EQ(units[1]->supOffset, int32_t(goodEnd - 10 - units[1]->size + 2));
    // The dropped record takes no number and no place in the chain: the unit at 270000 follows
    // directly on the one at 90000.
    EXPECT_EQ(units[1]->spuNumber, 1u);
    EXPECT_EQ(units[1]->indexInStream, 1u);
    EXPECT_EQ(units[0]->nextInStream, units[1]);
    for (const SpuRecord *r : units) {
        EXPECT_EQ(r->streamNumber, 0);
        EXPECT_EQ(r->vobId, 0);
        EXPECT_EQ(r->freeSpace, 2048);
    }
    // Rows down to 530: PAL, and the heights follow the PAL frame.
    EXPECT_EQ(store.GetVideoFormat(), kFormatPal);
    EXPECT_EQ(units[1]->videoFormat, kFormatPal);
    // 90000 ticks a second over 25 frames.
    EXPECT_EQ(store.frameTicks, 3600);
    EXPECT_EQ(store.pictureHeight, 576);
    // Rows 500 to 530, both included.
    EXPECT_EQ(units[1]->height, 31);
}

// Row 480 is the last that still counts as NTSC, and 481 is the first that makes the file PAL. The
// -1 stands for a file with no records, which loads without error, holds no units and is taken as
// NTSC.
TEST_F(SupFile, LowestRowDecidesTheFormat)
{
    struct Case
    {
        int ey;
        VideoFormat format;
    } cases[] = {{480, kFormatNtsc}, {481, kFormatPal}, {-1, kFormatNtsc}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ey);
        std::vector<uint8_t> file;
        if (c.ey > 0)
            AppendRecord(file, 1000, UnitBytes(c.ey - 30, c.ey));
        Write(dir / "f.sup", file);
        SpuStore store;
        ASSERT_EQ(LoadSup(store, (dir / "f.sup").string()), 0);
        EXPECT_EQ(store.GetVideoFormat(), c.format);
        EXPECT_EQ(store.Total(), c.ey > 0 ? 1 : 0);
    }
    SpuStore store;
    // Unlike an empty file, a missing one is an error.
    EXPECT_EQ(LoadSup(store, (dir / "missing.sup").string()), -1);
    EXPECT_EQ(store.Total(), 0);
}

TEST_F(SupFile, SavingClosesGapsOfMoreThanOneByte)
{
    std::vector<uint8_t> file;
    AppendRecord(file, 1000, UnitBytes(400, 449, /*gap*/ 5));
    AppendRecord(file, 2000, UnitBytes(400, 449, /*gap*/ 1));
    Write(dir / "gaps.sup", file);
    SpuStore store;
    ASSERT_EQ(LoadSup(store, (dir / "gaps.sup").string()), 0);
    auto units = store.MasterSnapshot();
    ASSERT_EQ(units.size(), 2u);
    // Taken before the save, because saving shortens units[0] in memory too.
    const int size0 = units[0]->size, size1 = units[1]->size;
    for (SpuRecord *r : units)
        ASSERT_EQ(Analyse(*r, map), 0);
    ASSERT_EQ(units[0]->slack, 5);
    ASSERT_EQ(units[1]->slack, 1);

    // SaveSup writes the selection, so both units have to be selected to end up in the file.
    store.selected = units;
    ASSERT_EQ(SaveSup(store, (dir / "out.sup").string()), 0);
    const auto out = ReadAll(dir / "out.sup");
    // The gap of 5 bytes shrinks to 1, which takes 4 bytes off the first unit. The gap of 1 stays,
    // so the second unit keeps its size.
    ASSERT_EQ(out.size(), size_t(10 + size0 - 4 + 10 + size1));
    EXPECT_EQ(units[0]->slack, 1);
    // The unit begins right after the 10-byte header, and its first field is its size, which has
    // to follow the shortening.
    EXPECT_EQ(GetBE16(out.data(), 10), size0 - 4);
    EXPECT_EQ(GetLE32(out.data(), 2), 1000u);
    EXPECT_EQ(GetLE32(out.data(), 6), 0u);

    SpuStore back;
    ASSERT_EQ(LoadSup(back, (dir / "out.sup").string()), 0);
    ASSERT_EQ(back.Total(), 2);
    for (int i = 0; i < 2; ++i) {
        // The snapshot is a temporary vector of pointers. The references are to the records
        // themselves, which belong to the stores and outlive it.
        const SpuRecord &a = *units[size_t(i)], &b = *back.MasterSnapshot()[size_t(i)];
        EXPECT_EQ(std::vector<uint8_t>(a.bytes.begin(), a.bytes.begin() + a.size),
                  std::vector<uint8_t>(b.bytes.begin(), b.bytes.begin() + b.size));
        EXPECT_EQ(a.contPts, b.contPts);
    }
}

TEST_F(SupFile, SavingInPlaceAfterUnitsGrewOrShrankReloadsUnitByUnit)
{
    std::vector<uint8_t> file;
    for (int i = 0; i < 3; ++i)
        AppendRecord(file, uint32_t(900000 * (i + 1)), UnitBytes(400, 449));
    Write(dir / "edit.sup", file);
    Workspace workspace{fs::path()};
    SpuStore &store = workspace.store();
    ASSERT_EQ(workspace.OpenSup((dir / "edit.sup").string()), 0);
    auto units = store.MasterSnapshot();
    ASSERT_EQ(units.size(), 3u);
    ASSERT_EQ(SetDuration(*units[0], 2000), 0);
    ASSERT_EQ(AddFadeIn(*units[0], map), 0); // grows
    ASSERT_EQ(RemoveStop(*units[1]), 0);     // shrinks
    ASSERT_EQ(SetHorizontalMove(*units[2], 50), 0);
    // Copies of the edited bytes, made before the save, are what the file has to give back.
    std::vector<std::vector<uint8_t>> edited;
    for (SpuRecord *r : units)
        edited.emplace_back(r->bytes.begin(), r->bytes.begin() + r->size);

    ASSERT_EQ(workspace.SaveAll().result, SaveResult::Saved); // a .sup source saves in place
    EXPECT_FALSE(store.HasModifications());
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        // Units 0 and 1 changed their length, so later records begin at other offsets than when
        // the file was opened. Reading every unit again shows that each one still finds its own
        // record.
        ASSERT_EQ(units[i]->Reload(), 0);
        EXPECT_EQ(std::vector<uint8_t>(units[i]->bytes.begin(),
                                       units[i]->bytes.begin() + units[i]->size),
                  edited[i]);
        EXPECT_EQ(units[i]->rawPts, uint32_t(900000 * (i + 1)));
    }
    EXPECT_EQ(store.GetVideoFormat(), kFormatNtsc); // rows end at 449
    // A quarter of a second is 250 ms, and 250 / 33 rounds down to 7 fade steps on top of the
    // start and stop sequences.
    EXPECT_EQ(units[0]->SequenceCount(), 2 + 7);    // 2000 ms / 8 / 33 ms: 7 steps
    EXPECT_EQ(units[1]->SequenceCount(), 1);
    // The block began at column 100 and was moved by 50.
    EXPECT_EQ(units[2]->area[0], 150);

    // The file ends after the last record.
    size_t expected = 0;
    // Each record takes a 10-byte header and its unit. A larger file would mean that old bytes
    // were left behind the new end.
    for (const auto &e : edited)
        expected += 10 + e.size();
    EXPECT_EQ(fs::file_size(dir / "edit.sup"), expected);
}

TEST_F(SupFile, InPlaceSaveKeepsALinkALinkAndTheFilesMode)
{
    std::vector<uint8_t> file;
    AppendRecord(file, 1000, UnitBytes(400, 449));
    Write(dir / "real.sup", file);
    fs::permissions(dir / "real.sup", fs::perms(0640));
    // The target is relative, so it is looked up in the directory of the link.
    fs::create_symlink("real.sup", dir / "link.sup");
    Workspace workspace{fs::path()};
    SpuStore &store = workspace.store();
    ASSERT_EQ(workspace.OpenSup((dir / "link.sup").string()), 0);
    ASSERT_EQ(SetHorizontalMove(*store.MasterSnapshot()[0], 50), 0);
    ASSERT_EQ(workspace.SaveAll().result, SaveResult::Saved);
    // Putting a new file in place of the opened path would turn the link into a plain file and
    // leave real.sup unchanged. The next check shows that the edit did reach real.sup.
    EXPECT_TRUE(fs::is_symlink(dir / "link.sup"));
    EXPECT_NE(ReadAll(dir / "real.sup"), file);
    EXPECT_EQ(fs::status(dir / "real.sup").permissions() & fs::perms::all, fs::perms(0640));
    // The saved file is open again, with its write lock: another store gets it only
    // after this one lets go.
    SpuStore back;
    EXPECT_EQ(LoadSup(back, (dir / "real.sup").string()), -1);
    // Reset closes the file and gives up the lock, so the same load that has just failed now
    // succeeds.
    store.Reset();
    ASSERT_EQ(LoadSup(back, (dir / "real.sup").string()), 0);
    EXPECT_EQ(back.MasterSnapshot()[0]->area[0], 150);
}

TEST_F(SupFile, FailedSaveLeavesTheFileAndTheUnits)
{
    std::vector<uint8_t> file;
    AppendRecord(file, 1000, UnitBytes(400, 449));
    Write(dir / "keep.sup", file);
    Workspace workspace{fs::path()};
    SpuStore &store = workspace.store();
    ASSERT_EQ(workspace.OpenSup((dir / "keep.sup").string()), 0);
    SpuRecord &r = *store.MasterSnapshot()[0];
    ASSERT_EQ(SetHorizontalMove(r, 50), 0);
    // A path whose directory cannot take the temporary file.
    store.supPath = (dir / "gone" / "keep.sup").string();
    const SaveReport report = workspace.SaveAll();
    EXPECT_EQ(report.result, SaveResult::Failed);
    EXPECT_EQ(report.unitsFailed, 1);
    ASSERT_EQ(hooks.alerts.size(), 1u);
    EXPECT_NE(hooks.alerts[0].find("Failed to write"), std::string::npos);
    // The unit stays marked as changed and keeps its old place in the file, so the edit is not
    // lost and can be saved later.
    EXPECT_TRUE(r.modified);
    EXPECT_EQ(r.supOffset, 2);
    EXPECT_EQ(ReadAll(dir / "keep.sup"), file);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "no temporary file is left";
}

TEST_F(SupFile, BytesLeftUnreadAreReportedAndKeepTheFileFromBeingSavedOver)
{
    std::vector<uint8_t> two;
    AppendRecord(two, 1000, UnitBytes(400, 449));
    AppendRecord(two, 2000, UnitBytes(400, 449));
    const std::vector<uint8_t> unit = UnitBytes(400, 449);
    // Joins two byte lists. The head is taken by value, so the shared list of two records is not
    // changed.
    auto with = [&](std::vector<uint8_t> head, const std::vector<uint8_t> &tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    std::vector<uint8_t> cut = two;
    AppendRecord(cut, 3000, unit);
    // The last unit's size field now promises 7 bytes more than the file holds.
    cut.resize(cut.size() - 7);
    std::vector<uint8_t> pgs = {'P', 'G', 0, 0, 0x10, 0, 0, 0, 0, 0, 0x16, 0, 0x13};
    pgs.resize(40, 0);
    // In the garbage case, the "SP" behind the "XY" has no time or zero field. That makes no
    // difference, since reading ends at the "XY".
    struct Case
    {
        const char *what;
        std::vector<uint8_t> file;
        int units;
        const char *alert; // nullptr: none, and the file can be saved in place
    } cases[] = {
        {"whole records", two, 2, nullptr},
        {"zero padding at the end", with(two, std::vector<uint8_t>(100, 0)), 2, nullptr},
        {"a last record cut short", cut, 2, "the last record is cut short at byte"},
        {"garbage before more records",
         with(two, with({'X', 'Y', 0, 0, 0, 0, 0, 0, 0, 0}, with({'S', 'P'}, unit))),
         2,
         "no record (\"SP\") begins at byte"},
        {"a Blu-ray subtitle file", pgs, 0, "Blu-ray (PGS)"},
        {"an empty file", {}, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hooks.alerts.clear();
        const fs::path path = dir / "in.sup";
        Write(path, c.file);
        // Made inside the loop, so the store that holds in.sup open is gone before the next case
        // writes and opens the same path.
        Workspace workspace{fs::path()};
        SpuStore &store = workspace.store();
        // Bytes that cannot be read are no error when opening. The file opens with the units found
        // before them, even if there are none.
        ASSERT_EQ(workspace.OpenSup(path.string()), 0);
        ASSERT_EQ(store.Total(), c.units);
        if (!c.alert) {
            EXPECT_TRUE(hooks.alerts.empty()) << hooks.alerts[0];
            EXPECT_TRUE(store.writable);
            continue;
        }
        ASSERT_EQ(hooks.alerts.size(), 1u);
        EXPECT_NE(hooks.alerts[0].find(c.alert), std::string::npos) << hooks.alerts[0];
        EXPECT_NE(hooks.alerts[0].find(path.string()), std::string::npos) << hooks.alerts[0];
        EXPECT_FALSE(store.writable);
        if (c.units == 0)
            continue;
        ASSERT_EQ(SetHorizontalMove(*store.MasterSnapshot()[0], 50), 0);
        // The edit itself is allowed; it is the save that is refused. The file must then still
        // hold every byte, the unread ones included.
        EXPECT_EQ(workspace.SaveAll().result, SaveResult::ReadOnly);
        EXPECT_EQ(ReadAll(path), c.file);
    }
}

} // namespace
} // namespace qm
