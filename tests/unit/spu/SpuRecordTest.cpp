/*
 * Checks how SpuRecord collects one subpicture unit from DVD packs and then works on it. Synthetic
 * units from MakeSpu are cut into packs and fed one by one to AddPack, which returns 0 while the
 * unit is unfinished, 1 when it is complete and -1 when it is broken. The finished record is then
 * inspected, edited, reloaded or cleared, and the messages it raised are read back from the
 * recording hooks. Report counters outlive a record, so the fixture resets them before each test.
 * The area check at the end needs no packs and fills the record by hand.
 */
#include "spu/SpuRecord.h"

#include "PackBuilder.h"
#include "RecordingHooks.h"
#include "TestSupport.h"
#include "base/OsFile.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace qm;
using test::Pack;

namespace {

// A PAL record with fixed stream data around it, so a test varies only the pack, its sector and
// the navigation LBA.
struct Feed
{
    SpuRecord record;
    Feed() { record.videoFormat = kFormatPal; }
    // Passes no file, so these records exist only in memory. The disc LBA is the sector plus 100,
    // which lets messages show which of the two numbers they print: sector 10 appears as LBA 110.
    // The last argument, 7, is the unit number quoted in alerts.
    int Add(const Pack &p, uint32_t sector = 10, int32_t nav = 5)
    {
        return record.AddPack(p.data(), nullptr, sector, nav, 3, 2, 1, sector + 100, 0, 7);
    }
};

class SpuRecordTest : public testing::Test
{
protected:
    // The limits on repeated reports are counted outside the record. Without these resets, an
    // earlier test could use up the quota and a later one would miss its alert.
    void SetUp() override
    {
        ResetBrokenPackReports();
        ResetParseErrorReports();
    }
    // Built anew with the fixture for each test, so its alerts begin empty.
    test::RecordingHooks hooks;
};

} // namespace

TEST_F(SpuRecordTest, FreeSpaceOfTheLastPackLeavesRoomForAPaddingHeader)
{
    struct Case
    {
        // The unit size counts the whole unit, and h is the header data length of the first pack.
        // A pack has 2024 bytes for both, so h = 5 leaves 2019 for the unit.
        int unitSize, h;
        int16_t expected;
        // With 3000 bytes the first pack takes 2019 and the second 981, so the room is 2018 - 981
        // = 1037, or 1032 when the second pack also has 5 header bytes.
        int next = 0; // H of the packs after the first
    } cases[] = {
        {2024 - 5, 5, 0},        // a full pack: 2018 - 2019 - 5 < 1
        {2024 - 5 - 100, 5, 94}, // 100 bytes free after the unit
        {2024 - 8 - 50, 8, 44},
        {3000, 5, int16_t(2018 - (3000 - 2019) - 0)}, // second pack has H = 0
        {3000, 5, int16_t(2018 - (3000 - 2019) - 5), 5},
        // With header data the second pack is full and a third carries 5 bytes.
        {2019 + 2024, 5, int16_t(2018 - 5 - 5), 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.unitSize);
        test::SpuSpec spec;
        spec.padTo = c.unitSize;
        auto unit = test::MakeSpu(spec);
        // Forces the exact length, whatever MakeSpu produced, then writes it big-endian into the
        // first two bytes, from which the unit's size is read. For 1919 these are 0x07 and 0x7F.
        unit.resize(size_t(c.unitSize), 0);
        unit[0] = uint8_t(c.unitSize >> 8);
        unit[1] = uint8_t(c.unitSize);
        auto packs = test::SubpicturePacks(unit, 1, 90000, c.h, c.next);
        Feed f;
        int r = 0;
        for (size_t i = 0; i < packs.size(); ++i) {
            r = f.Add(packs[i], uint32_t(10 + i));
            // Only the last pack may complete the unit; a 1 any earlier would mean that the size
            // was misread.
            EXPECT_EQ(r, i + 1 == packs.size() ? 1 : 0);
        }
        EXPECT_EQ(f.record.freeSpace, c.expected);
        EXPECT_EQ(f.record.packCount, packs.size());
        EXPECT_EQ(f.record.size, c.unitSize);
        EXPECT_EQ(f.record.rawPts, 90000u);
        EXPECT_EQ(f.record.navLba, 5);
        EXPECT_EQ(f.record.vobId, 3);
        EXPECT_EQ(f.record.cellId, 2);
        EXPECT_EQ(f.record.streamNumber, 1);
        // Compares just the unit's own length, as the record's buffer may be longer. It has to
        // come before ShiftTable, which changes the unit.
        EXPECT_EQ(std::vector<uint8_t>(f.record.bytes.begin(), f.record.bytes.begin() + c.unitSize),
                  unit);
        // The unit can take all that room.
        const int even = c.expected / 2 * 2;
        EXPECT_TRUE(ShiftTable(f.record, c.expected));
        EXPECT_EQ(f.record.size, c.unitSize + even);
    }
}

// Most units of a scan are never recognised and many never decoded: their text and line
// offsets take no memory until something writes them, and reading them does not make
// them.
TEST_F(SpuRecordTest, TextAndLineOffsetsTakeNoMemoryUntilWritten)
{
    Feed f;
    ASSERT_EQ(f.Add(test::SubpicturePacks(test::MakeSpu({}), 1, 90000)[0]), 1);
    SpuRecord &r = f.record;
    // Reads go through a const reference so that they cannot pick a non-const operator[], the kind
    // of access that may allocate.
    const SpuRecord &reader = r;
    EXPECT_FALSE(r.HasText());
    EXPECT_EQ(reader.ocrText[5][0], '\0');
    int lines = 0;
    for (const auto &line : reader.ocrText)
        lines += line[0] == '\0';
    // Iterating over unallocated text must still yield the full number of lines, each of them
    // empty.
    EXPECT_EQ(lines, kOcrLines);
    EXPECT_EQ(reader.lineOffsets[7], 0);
    r.savedOcrText = r.ocrText; // what every save does
    EXPECT_TRUE(r.savedOcrText == r.ocrText);
    EXPECT_FALSE(r.ocrText.Allocated());
    EXPECT_FALSE(r.savedOcrText.Allocated());
    EXPECT_FALSE(r.lineOffsets.Allocated());

    // The first analysis makes the line offsets.
    PixelMap map;
    ASSERT_EQ(Analyse(r, map), 0);
    ASSERT_TRUE(r.lineOffsets.Allocated());
    EXPECT_EQ(r.lineOffsets[0], r.topFieldOffset);
    EXPECT_EQ(r.lineOffsets[1], r.bottomFieldOffset);
    EXPECT_GT(r.lineOffsets[2], r.lineOffsets[0]);

    // Text written line by line; a copy is a copy, not a second view of the same lines.
    std::strcpy(r.ocrText[0].data(), "Hello");
    std::strcpy(r.ocrText[1].data(), "there");
    EXPECT_TRUE(r.HasText());
    OcrText copy = r.ocrText;
    std::strcpy(r.ocrText[1].data(), "you");
    EXPECT_STREQ(copy[1].data(), "there");
    EXPECT_FALSE(copy == r.ocrText);
    r.savedOcrText = r.ocrText;
    EXPECT_TRUE(r.savedOcrText == r.ocrText);
    EXPECT_STREQ(r.savedOcrText[1].data(), "you");

    // An empty text copied over a written one empties it.
    copy = OcrText{};
    EXPECT_EQ(copy[0][0], '\0');
    EXPECT_TRUE(copy == OcrText{});

    // Clear empties the lines and the offsets and keeps their storage for the next unit.
    r.Clear();
    EXPECT_FALSE(r.HasText());
    EXPECT_EQ(reader.savedOcrText[1][0], '\0');
    EXPECT_EQ(reader.lineOffsets[2], 0);
    EXPECT_TRUE(r.ocrText.Allocated());
    EXPECT_TRUE(r.lineOffsets.Allocated());
}

TEST_F(SpuRecordTest, ReloadReadsThePacksAgainAndKeepsOneByteLessRoom)
{
    auto dir = test::TempDir("reload");
    test::SpuSpec spec;
    spec.padTo = 2024 - 5 - 100;
    auto unit = test::MakeSpu(spec);
    unit.resize(size_t(spec.padTo), 0);
    unit[0] = uint8_t(spec.padTo >> 8);
    unit[1] = uint8_t(spec.padTo);
    auto packs = test::SubpicturePacks(unit, 0, 1234, 5);
    std::string path = (dir / "VTS_01_1.VOB").string();
    test::WritePacks(path, packs);
    OsFile file;
    ASSERT_TRUE(file.OpenReadWrite(path));
    SpuRecord r;
    // Reload takes no file argument and relies on the one given here, so the file has to stay open
    // and outlive the last Reload.
    ASSERT_EQ(r.AddPack(packs[0].data(), &file, 0, 0, 1, 1, 0, 0, 0, 0), 1);
    EXPECT_EQ(r.freeSpace, 94);
    // Flipping every bit guarantees a difference from the disc copy, so the later match proves
    // that the byte was read again.
    r.bytes[10] ^= 0xFF;
    r.modified = true;
    r.verticalMove = 4;
    ASSERT_EQ(r.Reload(), 0);
    // 94 is 2018 - 1919 - 5, as AddPack computes it; Reload arrives at one less for the same pack.
    EXPECT_EQ(r.freeSpace, 93);
    EXPECT_EQ(r.bytes[10], unit[10]);
    EXPECT_FALSE(r.modified);
    EXPECT_EQ(r.verticalMove, 0);
    EXPECT_EQ(r.SequenceCount(), 2);

    // A pack that cannot be read is reported and leaves the record modified.
    r.modified = true;
    // The file holds a single pack at sector 0, so sector 99 lies past its end and the read fails.
    // The alert names the pack by its index, 0, and by this sector.
    r.packs[0].sectorInFile = 99;
    EXPECT_EQ(r.Reload(), -1);
    EXPECT_TRUE(r.modified);
    ASSERT_FALSE(hooks.alerts.empty());
    EXPECT_EQ(hooks.alerts.back(), "Failed to seek/read 0-th subpic pack at LBA 99\n");
}

TEST_F(SpuRecordTest, PaddingPackBetweenPacksCountsButCarriesNothing)
{
    test::SpuSpec spec;
    spec.padTo = 3000;
    auto unit = test::MakeSpu(spec);
    auto packs = test::SubpicturePacks(unit, 1, 90000, 5);
    ASSERT_EQ(packs.size(), 2u);
    Feed f;
    EXPECT_EQ(f.Add(packs[0], 10), 0);
    EXPECT_EQ(f.Add(test::PaddingPack(), 11), 0);
    EXPECT_EQ(f.Add(packs[1], 12), 1);
    EXPECT_EQ(f.record.packCount, 3u);
    // The padding pack takes an entry of its own, so pack indexes keep following the sectors fed,
    // while the unit's bytes join up across it.
    EXPECT_EQ(f.record.packs[1].sectorInFile, 11u);
    EXPECT_EQ(std::vector<uint8_t>(f.record.bytes.begin(),
                                   f.record.bytes.begin() + long(unit.size())),
              unit);
}

TEST_F(SpuRecordTest, ANewFirstPackDropsTheUnfinishedUnit)
{
    test::SpuSpec spec;
    spec.padTo = 3000;
    auto big = test::SubpicturePacks(test::MakeSpu(spec), 1, 90000, 5);
    auto small = test::SubpicturePacks(test::MakeSpu({}), 1, 180000, 5);
    Feed f;
    EXPECT_EQ(f.Add(big[0], 10), 0);
    EXPECT_EQ(f.Add(small[0], 11), 1);
    ASSERT_EQ(hooks.alerts.size(), 1u);
    // The alert describes the dropped unit, which began at sector 10, not the new one at 11. The
    // stream ID is 0x20 plus stream number 1.
    EXPECT_EQ(hooks.alerts[0],
              "SPU # 7 starting at LBA 110 (LBA 10 of VTS_XX_1.VOB) is incomplete! "
              "Dropping it...\nVCID: 3/2 StreamID 0x21\n");
    EXPECT_EQ(f.record.rawPts, 180000u);
    EXPECT_EQ(f.record.packCount, 1u);
    EXPECT_EQ(f.record.packs[0].sectorInFile, 11u);
}

TEST_F(SpuRecordTest, FirstPackWithoutHeaderDataIsReportedFourTimesThenOnlyLogged)
{
    auto packs = test::SubpicturePacks(test::MakeSpu({}), 1, 0, 0);
    for (int i = 0; i < 5; ++i) {
        // A fresh record on each pass shows that the count of reports is shared between records.
        // Passes 0 to 3 raise alerts, the fourth adding the closing notice; pass 4 reaches only
        // the status text.
        Feed f;
        EXPECT_EQ(f.Add(packs[0], 20), -1);
        EXPECT_EQ(StatusText().rfind("Len is zero or there's no PTS at LBA 20!", 0) == 0, i == 4)
            << StatusText();
    }
    ASSERT_EQ(hooks.alerts.size(), 4u);
    EXPECT_EQ(hooks.alerts[0].rfind("Serious error while reading SPU # 7", 0), 0u);
    EXPECT_EQ(hooks.alerts[2].find("I won't report this error again"), std::string::npos);
    EXPECT_NE(hooks.alerts[3].find("\nI won't report this error again"), std::string::npos);
}

TEST_F(SpuRecordTest, BrokenHeadersMakeTheUnitBrokenWithoutReadingOutside)
{
    struct Case
    {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> spoil;
    } cases[] = {
        {"table offset past the end", [](std::vector<uint8_t> &u) { u[2] = 0xFF; }},
        {"unknown command", [](std::vector<uint8_t> &u) { u[(u[2] << 8 | u[3]) + 4] = 0x09; }},
        {"sequence chain loops",
         [](std::vector<uint8_t> &u) {
             int table = u[2] << 8 | u[3];
             int second = u[table + 2] << 8 | u[table + 3];
             // Points the second sequence back at the first, so a parser that just followed the
             // links would never stop.
             u[second + 2] = uint8_t(table >> 8);
             u[second + 3] = uint8_t(table);
         }},
        {"no CMD_END", [](std::vector<uint8_t> &u) { u.back() = 0x02; }},
        {"unit size below the header",
         [](std::vector<uint8_t> &u) {
             u[0] = 0;
             // A size of 3 cannot even cover the four bytes that hold the size and the table
             // offset.
             u[1] = 3;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a full report quota and an empty alert list, otherwise the final check
        // could fail or pass because of an earlier case.
        ResetParseErrorReports();
        hooks.alerts.clear();
        auto unit = test::MakeSpu({});
        c.spoil(unit);
        auto packs = test::SubpicturePacks(unit, 1, 90000, 5);
        Feed f;
        EXPECT_EQ(f.Add(packs[0], 10), -1);
        EXPECT_FALSE(hooks.alerts.empty());
    }
}

TEST_F(SpuRecordTest, AThirtyThirdPackBreaksTheUnit)
{
    Feed f;
    auto unit = test::MakeSpu({});
    unit.resize(33 * 2019, 0);
    // 32 packs carry at most 2019 + 31 * 2024 = 64763 bytes, less than the 65535 claimed here, so
    // the unit is still unfinished when pack 33 arrives.
    unit[0] = 0xFF; // larger than 32 packs can hold
    unit[1] = 0xFF;
    auto packs = test::SubpicturePacks(unit, 1, 90000, 5);
    int last = 0;
    for (size_t i = 0; i < 33 && last == 0; ++i)
        last = f.Add(packs[i], uint32_t(10 + i));
    EXPECT_EQ(last, -1);
    ASSERT_FALSE(hooks.alerts.empty());
    EXPECT_NE(hooks.alerts.back().find("more than 32 packs"), std::string::npos);
}

TEST_F(SpuRecordTest, SetPtsMovesBothTimesAndWritesThePtsOnlyMarkers)
{
    Feed f;
    ASSERT_EQ(f.Add(test::SubpicturePacks(test::MakeSpu({}), 1, 90000, 5)[0]), 1);
    f.record.contPts = 190000;
    // Setting the PTS it already has must not move contPts, since SetPts shifts that by the
    // difference between new and old values.
    f.record.SetPts(90000);
    EXPECT_EQ(f.record.contPts, 190000u);
    f.record.SetPts(0x89ABCDEF);
    EXPECT_EQ(f.record.rawPts, 0x89ABCDEFu);
    EXPECT_EQ(f.record.contPts, 190000u + (0x89ABCDEFu - 90000u));
    // Byte 23 follows the 14-byte pack header and 9 bytes of PES header. The mask keeps the 0010
    // prefix and the marker bit and skips the three top PTS bits between them, which are not zero
    // for this value.
    EXPECT_EQ(f.record.headerCopy[23] & 0xF1, 0x21);
    EXPECT_EQ(ReadPts(f.record.headerCopy.data()), 0x89ABCDEFu);
}

TEST_F(SpuRecordTest, SelectSequenceAndFindCommand)
{
    test::SpuSpec spec;
    spec.forced = true;
    Feed f;
    ASSERT_EQ(f.Add(test::SubpicturePacks(test::MakeSpu(spec), 1, 90000, 5)[0]), 1);
    SpuRecord &r = f.record;
    ASSERT_NE(r.colours, nullptr);
    EXPECT_EQ(r.colours[0], 0); // b
    EXPECT_EQ(r.colours[3], 3); // e2
    r.SelectSequence(1);        // sequence 1 has no colours: sequence 0's stay
    EXPECT_EQ(r.currentSequence, 1u);
    ASSERT_NE(r.contrasts, nullptr);
    EXPECT_EQ(r.contrasts[3], 15);
    // An index past the last sequence is ignored, and the current selection stays.
    r.SelectSequence(5);
    EXPECT_EQ(r.currentSequence, 1u);
    SpuCommand cmd;
    EXPECT_GT(r.FindCommand(kFstaDsp, 0, &cmd), 0);
    EXPECT_EQ(cmd.code, kFstaDsp);
    EXPECT_EQ(r.FindCommand(kStpDsp, 0), -1);
    EXPECT_EQ(r.FindCommand(kStpDsp, 2), -1);
    EXPECT_TRUE(r.HasForcedStart());
    EXPECT_FALSE(r.IsForcedMenu());
    // A forced start alone does not make a menu; the unit must have buttons too.
    r.buttonCount = 3;
    EXPECT_TRUE(r.IsForcedMenu());
}

// Corners are inclusive, so 719,575 is the last pixel of a PAL frame. A start beyond the frame
// gives Outside, while a start inside with an end beyond gives PastEdge: x from 720 is Outside, x
// from 600 to 720 is PastEdge.
TEST(SpuRecordArea, CheckAreaTellsWhatKeepsAUnitOffTheFrame)
{
    struct Case
    {
        int sx, sy, ex, ey;
        int frameHeight;
        AreaFault fault;
    } cases[] = {
        {100, 400, 299, 449, 576, AreaFault::None},
        {0, 0, 719, 575, 576, AreaFault::None},         // the whole PAL frame
        {0, 0, 719, 575, 480, AreaFault::PastEdge},     // the same on an NTSC frame
        {100, 450, 299, 400, 576, AreaFault::Inverted}, // bottom above the top
        {300, 400, 299, 449, 576, AreaFault::Inverted}, // end left of the start
        {10, 580, 432, 620, 576, AreaFault::Outside},   // below the frame
        {720, 10, 800, 20, 576, AreaFault::Outside},    // right of the frame
        {100, 560, 299, 580, 576, AreaFault::PastEdge}, // cut by the bottom
        {600, 10, 720, 20, 576, AreaFault::PastEdge},   // cut by the right edge
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sx << "," << c.sy << "-" << c.ex << "," << c.ey
                                        << " in " << c.frameHeight);
        SpuRecord r;
        r.area[0] = uint16_t(c.sx);
        r.area[1] = uint16_t(c.sy);
        r.area[2] = uint16_t(c.ex);
        r.area[3] = uint16_t(c.ey);
        EXPECT_EQ(CheckArea(r, c.frameHeight), c.fault);
        const std::string text = AreaFaultText(r, c.fault, c.frameHeight);
        // The text must quote the corners as "sx,sy-ex,ey" for every result, None included.
        EXPECT_NE(text.find(std::to_string(c.sx) + "," + std::to_string(c.sy) + "-"
                            + std::to_string(c.ex) + "," + std::to_string(c.ey)),
                  std::string::npos)
            << text;
    }
}
