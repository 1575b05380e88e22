// Writing units back into their packs: the pack layouts the write-back produces, the
// field reordering, the store's save, and the failures that must leave the files as
// they were.
#include "vob/WriteBack.h"

#include "../spu/UnitBuilder.h"
#include "PackBuilder.h"
#include "RecordingHooks.h"
#include "TestSupport.h"
#include "base/Bytes.h"
#include "base/ReportHooks.h"
#include "spu/ControlSequence.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "vob/SpuStore.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::Pack;

std::vector<uint8_t> ReadAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const uint8_t *Sector(const std::vector<uint8_t> &file, uint32_t sector)
{
    return file.data() + size_t(sector) * 2048;
}

// The sectors in which two images of a file differ.
std::vector<uint32_t> ChangedSectors(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    std::vector<uint32_t> out;
    EXPECT_EQ(a.size(), b.size());
    for (size_t s = 0; s * 2048 < std::min(a.size(), b.size()); ++s)
        if (std::memcmp(a.data() + s * 2048, b.data() + s * 2048, 2048) != 0)
            out.push_back(uint32_t(s));
    return out;
}

// A unit's packs with the first one carrying only `firstCarries` bytes, the rest of it a
// padding stream, as some multiplexers write it.
std::vector<Pack> PacksWithShortFirst(const std::vector<uint8_t> &unit, int firstCarries)
{
    std::vector<uint8_t> head(unit.begin(), unit.begin() + firstCarries);
    std::vector<Pack> first = test::SubpicturePacks(head, 0, 9000);
    // SubpicturePacks wrote the head as a unit of its own length: the length field and
    // the padding stream after it are right for a pack carrying that much.
    std::vector<uint8_t> tail(unit.begin() + firstCarries, unit.end());
    std::vector<Pack> rest = test::SubpicturePacks(tail, 0, 0, /*headerLength*/ 0);
    for (auto &p : rest)
        p[21] = 0; // no PTS
    std::vector<Pack> out = {first[0]};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

class WriteBackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = test::TempDir("writeback");
        ResetParseErrorReports();
        ResetBrokenPackReports();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path P(const std::string &name) const { return dir / name; }

    // A PAL title VOB: a video pack, then per unit a navigation pack and the unit's packs.
    void WriteVob(const std::string &name, const std::vector<std::vector<Pack>> &units)
    {
        std::vector<Pack> packs = {test::VideoPack(720, 576, 3, true)};
        uint32_t time = 0;
        for (const auto &u : units) {
            test::NavInfo nav;
            nav.startPtm = time;
            nav.endPtm = time + 45000;
            packs.push_back(test::NavPack(nav));
            packs.insert(packs.end(), u.begin(), u.end());
            packs.push_back(test::VideoPack(720, 576, 3, true, 2)); // a sector of another stream
            time += 45000;
        }
        test::WritePacks(P(name).string(), packs);
    }

    void Open(const std::vector<std::string> &names)
    {
        store.Reset();
        for (const auto &n : names)
            ASSERT_EQ(store.files.AddFile(P(n).string()), 0);
        store.Scan({});
    }

    SpuRecord &Unit(int i) { return *store.MasterSnapshot().at(size_t(i)); }

    fs::path dir;
    SpuStore store;
    PixelMap map;
    test::RecordingHooks hooks;
};

// A unit of the given size from MakeSpu (its pixel data padded with zero bytes).
std::vector<uint8_t> UnitOfSize(int size)
{
    test::SpuSpec spec;
    spec.padTo = size + 10;
    std::vector<uint8_t> u = test::MakeSpu(spec);
    EXPECT_EQ(int(u.size()), size);
    return u;
}

struct LayoutCase
{
    const char *name;
    int size;
    int firstHeader, nextHeader; // H of the first and the following packs on disk
    int freeSpace;               // -1: as the scan found it
    // Expected per pack: H, PES length, and what follows the data.
    struct PackLayout
    {
        int h;
        int pesLength;
        int paddingLength; // -1 none, -2 padding pack, -3 zero fill
    };
    std::vector<PackLayout> packs;
    bool warning = false;
};

TEST_F(WriteBackTest, PacksAreLaidOutAsTheFormatWants)
{
    const std::vector<LayoutCase> cases = {
        {"4031 bytes in two packs, room 1: the first full, a padding stream of 1",
         4031,
         5,
         5,
         -1,
         {{5, 2028, -1}, {5, 2021, 1}}},
        {"room 7 grows the unit by 6 bytes: a padding stream of 1", 2006, 5, 0, -1, {{5, 2021, 1}}},
        {"3 bytes short of the end before more packs: three stuffing bytes",
         2016,
         5,
         0,
         0,
         {{8, 2028, -1}, {0, 2028, -2}}},
        {"3 bytes short of the end in the last pack: zero fill and a warning",
         2016,
         5,
         0,
         0,
         {{5, 2028, -3}},
         true},
        {"a pack that no longer carries data becomes a padding pack",
         1000,
         5,
         0,
         0,
         {{5, 1009, 1013}, {0, 2028, -2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hooks.alerts.clear();
        std::vector<Pack> packs
            = test::SubpicturePacks(UnitOfSize(c.size), 0, 9000, c.firstHeader, c.nextHeader);
        for (size_t i = 1; i < packs.size(); ++i)
            packs[i][21] = 0; // continuation packs carry no PTS
        // A pack the layout no longer reaches, as an earlier save leaves it: a padding
        // pack right after the unit, which the scan does not hand to the unit.
        if (c.packs.size() > packs.size())
            packs.push_back(test::PaddingPack());
        WriteVob("VTS_01_1.VOB", {packs});
        const auto before = ReadAll(P("VTS_01_1.VOB"));
        Open({"VTS_01_1.VOB"});
        ASSERT_EQ(store.Total(), 1);
        SpuRecord &r = Unit(0);
        if (c.packs.size() > r.packCount) {
            // The scan stopped at the unit's end; hand it the extra pack as the window's
            // earlier save would have left it.
            r.packs[r.packCount] = r.packs[r.packCount - 1];
            r.packs[r.packCount].sectorInFile += 1;
            r.packs[r.packCount].lba += 1;
            ++r.packCount;
        }
        ASSERT_EQ(r.packCount, c.packs.size());
        if (c.freeSpace >= 0)
            r.freeSpace = int16_t(c.freeSpace);
        const int grownBy = r.freeSpace > 1 ? r.freeSpace / 2 * 2 : 0;
        ASSERT_EQ(SetContrast(r, map, 9, 5), 0);
        ASSERT_EQ(WriteBack(r, map), 0);
        EXPECT_FALSE(r.modified);
        EXPECT_EQ(r.size, c.size + grownBy);
        EXPECT_LE(r.freeSpace, 1);
        EXPECT_TRUE(hooks.alerts.empty());

        const auto after = ReadAll(P("VTS_01_1.VOB"));
        ASSERT_EQ(after.size(), before.size());
        std::vector<uint8_t> carried;
        for (uint32_t i = 0; i < r.packCount; ++i) {
            SCOPED_TRACE(i);
            const uint8_t *p = Sector(after, r.packs[i].sectorInFile);
            const auto &want = c.packs[i];
            EXPECT_EQ(std::memcmp(p, Sector(before, r.packs[i].sectorInFile), 14), 0)
                << "the pack header stays";
            if (want.paddingLength == -2) {
                const uint8_t head[] = {0x00, 0x00, 0x01, 0xBE, 0x07, 0xEC};
                EXPECT_EQ(std::memcmp(p + 14, head, 6), 0);
                EXPECT_TRUE(std::all_of(p + 20, p + 2048, [](uint8_t b) { return b == 0xFF; }));
                continue;
            }
            EXPECT_EQ(GetBE32(p, 14), 0x000001BDu);
            EXPECT_EQ(p[22], want.h);
            EXPECT_EQ(GetBE16(p, 18), want.pesLength);
            EXPECT_EQ(p[23 + want.h], 0x20);
            const int diskH = i == 0 ? c.firstHeader : c.nextHeader;
            for (int k = diskH; k < want.h; ++k)
                EXPECT_EQ(p[23 + k], 0xFF) << "stuffing byte " << k;
            const int n = want.paddingLength == -3 ? int(r.size) - int(carried.size())
                                                   : want.pesLength - want.h - 4;
            carried.insert(carried.end(), p + 24 + want.h, p + 24 + want.h + n);
            const int end = 24 + want.h + n;
            if (want.paddingLength >= 0) {
                EXPECT_EQ(GetBE32(p, size_t(end)), 0x000001BEu);
                EXPECT_EQ(GetBE16(p, size_t(end) + 4), want.paddingLength);
                EXPECT_EQ(end + 6 + want.paddingLength, 2048);
            } else if (want.paddingLength == -3) {
                EXPECT_TRUE(std::all_of(p + end, p + 2048, [](uint8_t b) { return b == 0; }));
            } else {
                EXPECT_EQ(end, 2048);
            }
        }
        // The packs carry exactly the unit.
        EXPECT_EQ(carried, std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + r.size));
        if (c.warning) {
            EXPECT_EQ(StatusText(), "Warning: Not enough room at LBA 2 for padding stream");
        }

        // Written again (a later save of the same record): the same packs.
        r.modified = true;
        ASSERT_EQ(WriteBack(r, map), 0);
        EXPECT_EQ(ReadAll(P("VTS_01_1.VOB")), after);

        // Read back by a fresh scan: the same unit, the edit in it.
        SpuStore again;
        again.files.AddFile(P("VTS_01_1.VOB").string());
        again.Scan({});
        ASSERT_EQ(again.Total(), 1);
        const SpuRecord &back = *again.MasterSnapshot()[0];
        EXPECT_EQ(std::vector<uint8_t>(back.bytes.begin(), back.bytes.begin() + back.size),
                  std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + r.size));
        EXPECT_EQ(back.rawPts, 9000u);
    }
}

TEST_F(WriteBackTest, FirstPackDataBehindAPaddingStreamFillsTheFirstPack)
{
    // 1500 bytes, of which the first pack carries 1000 with a padding stream after them.
    const std::vector<uint8_t> unit = UnitOfSize(1500);
    WriteVob("VTS_01_1.VOB", {PacksWithShortFirst(unit, 1000)});
    Open({"VTS_01_1.VOB"});
    ASSERT_EQ(store.Total(), 1);
    SpuRecord &r = Unit(0);
    ASSERT_EQ(r.packCount, 2u);
    r.freeSpace = 0; // the room was used by edits
    r.modified = true;
    ASSERT_EQ(WriteBack(r, map), 0);
    const auto after = ReadAll(P("VTS_01_1.VOB"));
    const uint8_t *first = Sector(after, r.packs[0].sectorInFile);
    EXPECT_EQ(GetBE16(first, 18), 1500 + 5 + 4);
    EXPECT_EQ(std::memcmp(first + 29, unit.data(), 1500), 0);
    const uint8_t *second = Sector(after, r.packs[1].sectorInFile);
    const uint8_t head[] = {0x00, 0x00, 0x01, 0xBE, 0x07, 0xEC};
    EXPECT_EQ(std::memcmp(second + 14, head, 6), 0);

    // Written once more (the padding pack is still in the list): the same bytes.
    r.modified = true;
    ASSERT_EQ(WriteBack(r, map), 0);
    EXPECT_EQ(ReadAll(P("VTS_01_1.VOB")), after);
}

// A unit that filled its packs shrinks by a few bytes, too few for a padding stream
// header: the end of its last pack, which carried the unit's old table, is zeroed.
TEST_F(WriteBackTest, AUnitThatShrinksZeroesWhatItsLastPackNoLongerCarries)
{
    for (const int shrink : {2, 4}) {
        SCOPED_TRACE("shrinks by " + std::to_string(shrink));
        hooks.alerts.clear();
        std::vector<Pack> packs = test::SubpicturePacks(UnitOfSize(2019 + 2024), 0, 9000);
        packs[1][21] = 0;
        WriteVob("VTS_01_1.VOB", {packs});
        Open({"VTS_01_1.VOB"});
        ASSERT_EQ(store.Total(), 1);
        SpuRecord &r = Unit(0);
        ASSERT_EQ(r.packCount, 2u);
        const auto before = ReadAll(P("VTS_01_1.VOB"));
        const uint8_t *old = Sector(before, r.packs[1].sectorInFile);
        ASSERT_EQ(GetBE16(old, 18), 2028) << "the last pack is full";
        ASSERT_EQ(MakeRoom(r, map, shrink), shrink);
        r.freeSpace = 0; // the room was used elsewhere
        ASSERT_EQ(WriteBack(r, map), 0);
        EXPECT_EQ(r.size, 2019 + 2024 - shrink);

        const auto after = ReadAll(P("VTS_01_1.VOB"));
        const uint8_t *p = Sector(after, r.packs[1].sectorInFile);
        const int end = 2048 - shrink;
        EXPECT_EQ(GetBE16(p, 18), 2028);
        EXPECT_EQ(std::memcmp(p + 24, r.bytes.data() + 2019, size_t(end - 24)), 0);
        EXPECT_TRUE(std::all_of(p + end, p + 2048, [](uint8_t b) { return b == 0; }));
        EXPECT_FALSE(std::all_of(old + end, old + 2048, [](uint8_t b) { return b == 0; }))
            << "the bytes zeroed held data before";

        SpuStore again;
        again.files.AddFile(P("VTS_01_1.VOB").string());
        again.Scan({});
        ASSERT_EQ(again.Total(), 1);
        const SpuRecord &back = *again.MasterSnapshot()[0];
        EXPECT_EQ(std::vector<uint8_t>(back.bytes.begin(), back.bytes.begin() + back.size),
                  std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + r.size));
    }
}

TEST_F(WriteBackTest, AReloadedUnitCanGrowIntoTheRoomASaveLeft)
{
    // The first pack carries 1000 of 1500 bytes: the load sees 1518 bytes of room after
    // the unit, the save lays the unit out from a full first pack, and the reload finds
    // 1018 bytes of room in the last pack that the next save takes.
    WriteVob("VTS_01_1.VOB", {PacksWithShortFirst(UnitOfSize(1500), 1000)});
    Open({"VTS_01_1.VOB"});
    SpuRecord &r = Unit(0);
    ASSERT_EQ(r.freeSpace, 1518);
    r.modified = true;
    ASSERT_EQ(WriteBack(r, map), 0);
    ASSERT_EQ(r.size, 3018);
    ASSERT_EQ(r.Reload(), 0);
    ASSERT_EQ(r.freeSpace, 1018);
    r.modified = true;
    ASSERT_EQ(WriteBack(r, map), 0);
    EXPECT_EQ(r.size, 3018 + 1018);

    Open({"VTS_01_1.VOB"});
    ASSERT_EQ(store.Total(), 1);
    EXPECT_EQ(Unit(0).size, 3018 + 1018);
    EXPECT_EQ(Unit(0).SequenceCount(), 2);
}

TEST_F(WriteBackTest, NewPtsGoesIntoTheFirstPack)
{
    WriteVob("VTS_01_1.VOB", {test::SubpicturePacks(UnitOfSize(300), 0, 9000)});
    Open({"VTS_01_1.VOB"});
    SpuRecord &r = Unit(0);
    r.SetPts(123456);
    r.modified = true;
    ASSERT_EQ(WriteBack(r, map), 0);
    const auto after = ReadAll(P("VTS_01_1.VOB"));
    EXPECT_EQ(ReadPts(Sector(after, r.packs[0].sectorInFile)), 123456u);
    EXPECT_EQ(Sector(after, r.packs[0].sectorInFile)[23] & 0xF1, 0x21);
}

TEST_F(WriteBackTest, FieldsAreStoredTopFirstAndLinesFollowTheirData)
{
    // A 30 x 12 bitmap whose bottom field's data is stored before the top field's.
    std::vector<uint8_t> types(30 * 12, 0);
    for (int y = 2; y < 11; ++y)
        for (int x = 3; x < 27; ++x)
            types[size_t(y) * 30 + size_t(x)] = uint8_t(1 + (x + y) % 3);
    test::UnitSpec spec;
    spec.sx = 100;
    spec.sy = 300;
    spec.ex = 129;
    spec.ey = 311;
    test::CodeBitmap(spec, types, 30, 12);
    std::swap(spec.top, spec.bottom);
    spec.bottomOffset = 4;
    spec.topOffset = 4 + int(spec.top.size()); // spec.top now holds the bottom field
    auto swapped = test::BuildUnit(spec);
    ASSERT_TRUE(swapped);
    auto shown = [&](SpuRecord &r) {
        EXPECT_EQ(Analyse(r, map), 0);
        std::vector<uint8_t> out;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                out.push_back(PixelAt(r, map, x, y));
        return out;
    };
    ASSERT_EQ(shown(*swapped), types);
    ReorderFields(*swapped, map);
    EXPECT_EQ(swapped->topFieldOffset, 4);
    EXPECT_LT(swapped->topFieldOffset, swapped->bottomFieldOffset);
    EXPECT_EQ(swapped->lineOffsets[0], 4);
    SpuCommand dspxa;
    ASSERT_GE(swapped->FindCommand(kSetDspxa, 0, &dspxa), 0);
    EXPECT_EQ(GetBE16(swapped->bytes.data(), dspxa.offset + 1u), 4);
    EXPECT_EQ(GetBE16(swapped->bytes.data(), dspxa.offset + 3u), swapped->bottomFieldOffset);
    EXPECT_EQ(shown(*swapped), types);
    // Every line is still found through lineOffsets: moves show the right lines.
    ASSERT_EQ(SetVerticalMove(*swapped, map, -3), 0);
    std::vector<uint8_t> moved = shown(*swapped);
    EXPECT_EQ(std::vector<uint8_t>(moved.begin(), moved.begin() + 30 * 11),
              std::vector<uint8_t>(types.begin() + 30, types.end()));

    // A unit stored top first, moved up so far that an odd number of lines is hidden:
    // its shown top field is bottom-field data, so the write-back reorders. The hidden
    // lines keep their data, so the unit still goes home.
    test::UnitSpec plain;
    plain.sx = 100;
    plain.sy = 4;
    plain.ex = 129;
    plain.ey = 15;
    test::CodeBitmap(plain, types, 30, 12);
    auto high = test::BuildUnit(plain);
    ASSERT_EQ(SetVerticalMove(*high, map, 5), 0); // 2 lines of area, 3 hidden
    ASSERT_EQ(high->hiddenTopLines, 3);
    ASSERT_GT(high->topFieldOffset, high->bottomFieldOffset);
    const std::vector<uint8_t> movedUp = shown(*high);
    ReorderFields(*high, map);
    EXPECT_LT(high->topFieldOffset, high->bottomFieldOffset);
    EXPECT_EQ(shown(*high), movedUp);
    ASSERT_EQ(SetVerticalMove(*high, map, 0), 0);
    EXPECT_EQ(shown(*high), types);
}

// A save of changed commands needs no pixels: it decodes nothing and writes the very
// bytes that a save of the decoded units writes. A unit stored bottom field first is
// still decoded, to put its top field first.
TEST_F(WriteBackTest, ACommandChangeIsSavedWithoutDecodingAndAsADecodedSaveWritesIt)
{
    std::vector<uint8_t> types(40 * 14, 0);
    for (int y = 2; y < 12; ++y)
        for (int x = 3; x < 37; ++x)
            types[size_t(y) * 40 + size_t(x)] = uint8_t(1 + (x * 7 + y) % 3);
    test::UnitSpec spec;
    spec.sx = 200;
    spec.sy = 500;
    spec.ex = 239;
    spec.ey = 513;
    test::CodeBitmap(spec, types, 40, 14);
    std::swap(spec.top, spec.bottom);
    spec.bottomOffset = 4;
    spec.topOffset = 4 + int(spec.top.size());
    auto swapped = test::BuildUnit(spec);
    ASSERT_TRUE(swapped);
    const std::vector<uint8_t> swappedBytes(swapped->bytes.begin(),
                                            swapped->bytes.begin() + swapped->size);

    const std::vector<std::vector<Pack>> units = {
        test::SubpicturePacks(UnitOfSize(300), 0, 9000),
        test::SubpicturePacks(UnitOfSize(2019), 0, 54000), // fills its pack
        test::SubpicturePacks(UnitOfSize(3500), 0, 99000), // two packs
        PacksWithShortFirst(UnitOfSize(1500), 1000),
        test::SubpicturePacks(swappedBytes, 0, 189000),
    };
    WriteVob("VTS_01_1.VOB", units);
    WriteVob("VTS_02_1.VOB", units);
    const auto before = ReadAll(P("VTS_01_1.VOB"));

    // Decoded first, as a save of any change did before.
    Open({"VTS_02_1.VOB"});
    ASSERT_EQ(store.Total(), 5);
    for (SpuRecord *r : store.MasterSnapshot()) {
        ASSERT_EQ(SetStartCommand(*r, true), 0);
        ASSERT_EQ(Analyse(*r, map), 0);
    }
    ASSERT_EQ(store.SaveAll(), 0);

    Open({"VTS_01_1.VOB"});
    ASSERT_EQ(store.Total(), 5);
    for (SpuRecord *r : store.MasterSnapshot())
        ASSERT_EQ(SetStartCommand(*r, true), 0);
    ASSERT_EQ(store.SaveAll(), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(Unit(i).analysed) << i;
    EXPECT_TRUE(Unit(4).analysed);
    EXPECT_LT(Unit(4).topFieldOffset, Unit(4).bottomFieldOffset);

    const auto after = ReadAll(P("VTS_01_1.VOB"));
    EXPECT_EQ(ChangedSectors(before, after).size(), 7u); // every pack of every unit
    EXPECT_TRUE(after == ReadAll(P("VTS_02_1.VOB")));
    Open({"VTS_01_1.VOB"});
    for (SpuRecord *r : store.MasterSnapshot())
        EXPECT_TRUE(r->HasForcedStart());
}

// Fails the write with the given number (counting from 1) after writing half a pack.
class FailingWriter : public PackWriter
{
public:
    explicit FailingWriter(int failAt, bool failRestores = false)
        : failAt_(failAt)
        , failRestores_(failRestores)
    {}
    bool WritePack(OsFile &file, int64_t offset, const uint8_t *pack) override
    {
        ++writes;
        if (writes == failAt_) {
            file.WriteAt(offset, pack, 1000); // a torn write
            return false;
        }
        if (writes > failAt_ && failRestores_)
            return false;
        return PackWriter::WritePack(file, offset, pack);
    }
    int writes = 0;

private:
    int failAt_;
    bool failRestores_;
};

TEST_F(WriteBackTest, FailuresLeaveTheFilesAsTheyWere)
{
    const std::vector<uint8_t> unit = UnitOfSize(5000); // three packs
    WriteVob("VTS_01_1.VOB", {test::SubpicturePacks(unit, 0, 9000, 5, 0)});
    const auto original = ReadAll(P("VTS_01_1.VOB"));

    struct Case
    {
        const char *name;
        std::function<void(SpuRecord &)> breakIt;
        int failAt; // 0: no injected failure
        const char *message;
    } cases[] = {
        {"a pack past the end of the file",
         [](SpuRecord &r) { r.packs[2].sectorInFile = 100000; },
         0,
         "Failed to seek/read 2-th subpic pack at LBA 100000\n"},
        {"the file reopened read-only",
         [&](SpuRecord &r) { r.packs[0].file->OpenReadOnly(P("VTS_01_1.VOB").string()); },
         0,
         "Failed to write 0-th subpic pack at LBA 2\n"},
        {"a pack that is another stream's now",
         [](SpuRecord &r) { r.packs[1].sectorInFile = 0; },
         0,
         "The 1-th subpic pack at LBA 0 is not a pack of stream 0x20 any more; subpic 0 was "
         "not saved\n"},
        {"fewer packs than the unit needs",
         [](SpuRecord &r) { r.packCount = 2; },
         0,
         "Subpic 0 (5000 bytes) does not fit into its 2 packs; it was not saved\n"},
        // Only packs whose bytes change are written: the first (the unit's size and
        // table offset) and the last (the table); the middle one carries pixel data.
        {"the second write fails half way",
         [](SpuRecord &) {},
         2,
         "Failed to write 2-th subpic pack at LBA 4\n"},
        {"the first write fails",
         [](SpuRecord &) {},
         1,
         "Failed to write 0-th subpic pack at LBA 2\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hooks.alerts.clear();
        Open({"VTS_01_1.VOB"});
        SpuRecord &r = Unit(0);
        ASSERT_EQ(r.packCount, 3u);
        ASSERT_EQ(SetContrast(r, map, 3, 5), 0);
        c.breakIt(r);
        FailingWriter writer(c.failAt ? c.failAt : 1000);
        EXPECT_EQ(WriteBack(r, map, &writer), -1);
        EXPECT_TRUE(r.modified);
        ASSERT_FALSE(hooks.alerts.empty());
        EXPECT_EQ(hooks.alerts[0], c.message);
        EXPECT_EQ(hooks.alerts.size(), 1u);
        EXPECT_EQ(ReadAll(P("VTS_01_1.VOB")), original);
    }

    // The restore fails as well: reported, and the pack is not silently lost.
    hooks.alerts.clear();
    Open({"VTS_01_1.VOB"});
    SpuRecord &r = Unit(0);
    ASSERT_EQ(SetContrast(r, map, 3, 5), 0);
    FailingWriter broken(2, /*failRestores*/ true);
    EXPECT_EQ(WriteBack(r, map, &broken), -1);
    ASSERT_EQ(hooks.alerts.size(), 3u);
    EXPECT_EQ(hooks.alerts[1],
              "Failed to restore 0-th subpic pack at LBA 2: subpic 0 may be damaged on disk\n");
    EXPECT_EQ(hooks.alerts[2],
              "Failed to restore 2-th subpic pack at LBA 4: subpic 0 may be damaged on disk\n");
}

TEST_F(WriteBackTest, SaveAllWritesOnlyTheModifiedUnitsPacksAcrossFiles)
{
    test::SpuSpec a, b, c;
    a.padTo = 3000; // two packs, split over the two files below
    b.padTo = 500;
    c.padTo = 800;
    std::vector<std::vector<Pack>> units = {test::SubpicturePacks(test::MakeSpu(a), 0, 9000),
                                            test::SubpicturePacks(test::MakeSpu(b), 0, 54000),
                                            test::SubpicturePacks(test::MakeSpu(c), 1, 99000)};
    for (auto &u : units)
        for (size_t i = 1; i < u.size(); ++i)
            u[i][21] = 0;
    WriteVob("whole.VOB", units);
    // Split the title after the first pack of unit 0 (sector 2 is its first pack).
    const auto whole = ReadAll(P("whole.VOB"));
    const size_t split = 3 * 2048;
    std::ofstream(P("VTS_01_1.VOB"), std::ios::binary)
        .write(reinterpret_cast<const char *>(whole.data()), std::streamsize(split));
    std::ofstream(P("VTS_01_2.VOB"), std::ios::binary)
        .write(reinterpret_cast<const char *>(whole.data() + split),
               std::streamsize(whole.size() - split));
    const auto before1 = ReadAll(P("VTS_01_1.VOB"));
    const auto before2 = ReadAll(P("VTS_01_2.VOB"));

    Open({"VTS_01_1.VOB", "VTS_01_2.VOB"});
    ASSERT_EQ(store.Total(), 3);
    SpuRecord &spanning = Unit(0);
    ASSERT_EQ(spanning.packCount, 2u);
    ASSERT_NE(spanning.packs[0].file, spanning.packs[1].file);
    ASSERT_EQ(SetStartCommand(spanning, true), 0);
    SpuRecord &last = Unit(2);
    ASSERT_EQ(SetHorizontalMove(last, 40), 0);
    EXPECT_EQ(store.SaveAll(), 0);
    EXPECT_EQ(store.progress, 100);
    EXPECT_FALSE(store.HasModifications());
    EXPECT_TRUE(hooks.alerts.empty());

    const auto after1 = ReadAll(P("VTS_01_1.VOB"));
    const auto after2 = ReadAll(P("VTS_01_2.VOB"));
    EXPECT_EQ(ChangedSectors(before1, after1), std::vector<uint32_t>({2}));
    std::vector<uint32_t> expected2 = {0}; // the spanning unit's second pack
    for (uint32_t p = 0; p < last.packCount; ++p)
        expected2.push_back(last.packs[p].sectorInFile);
    EXPECT_EQ(ChangedSectors(before2, after2), expected2);

    // The files were reopened writable; a rescan finds the edits and the other unit as it was.
    EXPECT_TRUE(store.files.file(0).handle->IsWritable());
    SpuStore again;
    again.files.AddFile(P("VTS_01_1.VOB").string());
    again.files.AddFile(P("VTS_01_2.VOB").string());
    again.Scan({});
    ASSERT_EQ(again.Total(), 3);
    auto units2 = again.MasterSnapshot();
    EXPECT_TRUE(units2[0]->HasForcedStart());
    EXPECT_EQ(units2[2]->area[0], last.area[0]);
    EXPECT_EQ(std::vector<uint8_t>(units2[1]->bytes.begin(),
                                   units2[1]->bytes.begin() + units2[1]->size),
              std::vector<uint8_t>(Unit(1).bytes.begin(), Unit(1).bytes.begin() + Unit(1).size));

    // A unit that cannot be written stays modified and makes the save fail.
    SpuRecord &first = Unit(1);
    ASSERT_EQ(SetStartCommand(first, true), 0);
    first.packs[0].sectorInFile = 99999;
    hooks.alerts.clear();
    EXPECT_EQ(store.SaveAll(), -1);
    EXPECT_TRUE(first.modified);
    EXPECT_EQ(hooks.alerts.size(), 1u);
    EXPECT_EQ(ReadAll(P("VTS_01_2.VOB")), after2);
}

} // namespace
} // namespace qm
