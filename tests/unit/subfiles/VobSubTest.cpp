// VobSub: the .idx read (times with their delays, the frame, the palette, the streams)
// and rewritten with a new palette byte for byte otherwise; a VobSub opened into a store,
// exported, edited and saved into the same packs of its .sub.
#include "../spu/UnitBuilder.h"
#include "PackBuilder.h"
#include "RecordingHooks.h"
#include "TestSupport.h"
#include "app/Workspace.h"
#include "subfiles/VobSubFile.h"
#include "subfiles/VobSubIndex.h"
#include "vob/SpuStore.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace qm {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

const char *kHeader = "# VobSub index file, v7 (do not modify this line!)\n";

TEST(VobSubIndex, TimesTakeTheDelayInForceAndPositionsAreHex)
{
    const std::string text = std::string(kHeader)
                             + "size: 720x480\n"
                               "palette: 000000, ffffff, 808080, 0a0b0c\n"
                               "id: en, index: 0\n"
                               "timestamp: 00:00:01:000, filepos: 000000000\n"
                               "delay: 00:00:01:500\n"
                               "timestamp: 00:00:02:000, filepos: 000000800\n"
                               "delay: -00:00:00:500\n" // replaces the delay, not added to it
                               "timestamp: 00:01:00:250, filepos: 00000a000\n"
                               "\n"
                               "id: fr, index: 3\n" // the delay goes on into the next stream
                               "timestamp: 00:00:00:100, filepos: 000001000\n";
    // With the delays, 2000 + 1500 gives 3500 ms and 60250 - 500 gives 59750 ms. In the second
    // stream 100 - 500 would be -400, which becomes 0. Were the delays added up, the third time
    // would be 61250.
    VobSubIndex index;
    std::string error;
    ASSERT_TRUE(ParseVobSubIndex(text, index, error)) << error;
    EXPECT_EQ(index.width, 720);
    EXPECT_EQ(index.height, 480);
    ASSERT_TRUE(index.hasPalette);
    EXPECT_EQ(index.palette[1], 0xFFFFFFu);
    EXPECT_EQ(index.palette[3], 0x0A0B0Cu);
    EXPECT_EQ(index.palette[4], 0u) << "entries the line does not give are black";
    ASSERT_EQ(index.streams.size(), 2u);
    EXPECT_EQ(index.streams[0].language, "en");
    EXPECT_EQ(index.streams[1].index, 3);
    const std::vector<std::pair<int64_t, int64_t>> expected0
        = {{1000, 0}, {3500, 0x800}, {59750, 0xA000}};
    // Stops the test here if entries are missing, so the loop does not read past the end of the
    // list.
    ASSERT_EQ(index.streams[0].entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(index.streams[0].entries[i].timeMs, expected0[i].first) << i;
        EXPECT_EQ(index.streams[0].entries[i].filepos, expected0[i].second) << i;
    }
    ASSERT_EQ(index.streams[1].entries.size(), 1u);
    EXPECT_EQ(index.streams[1].entries[0].timeMs, 0) << "a time before 0 is 0";
    // 3600000 + 120000 + 3000 + 4 ms.
    EXPECT_EQ(VobSubTime(3723004), "01:02:03:004");
}

TEST(VobSubIndex, ALineThatCannotBeReadIsNamed)
{
    struct Case
    {
        const char *line;
        const char *says;
    } cases[] = {
        {"timestamp: 00:00:01:000, filepos: 000000000", "before the first \"id:\" line"},
        {"id: en\n", "no \"index:\""},
        {"id: en, index: 40", "from 0 to 31"},
        {"id: en, index: 0\ntimestamp: 00:00:01, filepos: 0", "hh:mm:ss:ms"},
        {"id: en, index: 0\ntimestamp: 00:00:01:000, pos: 0", "no \"filepos:\""},
        {"id: en, index: 0\ntimestamp: 00:00:01:000, filepos: zz", "hexadecimal"},
        {"size: 720-576", "WIDTHxHEIGHT"},
        {"palette: 000000, white", "RRGGBB"},
        {"delay: soon", "[-]hh:mm:ss:ms"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        VobSubIndex index;
        std::string error;
        EXPECT_FALSE(ParseVobSubIndex(std::string(kHeader) + c.line + "\n", index, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // rfind with position 0 matches at the very start only, so the message has to begin with
        // the line it is about.
        EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    }
}

TEST(VobSubIndex, AByteOrderMarkAtTheStartIsNoPartOfTheFirstSetting)
{
    const std::string bom = "\xEF\xBB\xBF";
    const std::string rest = "palette: 000000, ffffff, 808080\r\n"
                             "id: en, index: 0\r\n"
                             "timestamp: 00:00:01:000, filepos: 000000800\r\n";
    // Each case puts another key on the first line, right behind the mark. If the mark were read
    // as part of that key, the setting would be lost: the height, the palette or the stream. The
    // last case also has the size and palette after the stream.
    struct Case
    {
        const char *what;
        std::string text;
    } cases[] = {
        {"before the frame size", bom + "size: 720x480\r\n" + rest},
        {"before the palette", bom + rest + "size: 720x480\r\n"},
        {"before the first stream",
         bom + rest.substr(rest.find("id:")) + "size: 720x480\r\npalette: 000000, ffffff\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VobSubIndex index;
        std::string error;
        ASSERT_TRUE(ParseVobSubIndex(c.text, index, error)) << error;
        EXPECT_EQ(index.height, 480);
        ASSERT_TRUE(index.hasPalette);
        EXPECT_EQ(index.palette[1], 0xFFFFFFu);
        ASSERT_EQ(index.streams.size(), 1u);
        EXPECT_EQ(index.streams[0].language, "en");
        ASSERT_EQ(index.streams[0].entries.size(), 1u);
        EXPECT_EQ(index.streams[0].entries[0].filepos, 0x800);
        // A palette change keeps the mark where it was.
        std::array<uint32_t, 16> palette{};
        const std::string changed = IndexTextWithPalette(index, palette);
        EXPECT_EQ(changed.compare(0, bom.size(), bom), 0);
        // The search starts at 1 to pass over the mark at 0. A second one would mean that it was
        // copied into a rewritten line.
        EXPECT_EQ(changed.find(bom, 1), std::string::npos);
    }
}

TEST(VobSubIndex, APaletteChangeRewritesThatLineAlone)
{
    std::array<uint32_t, 16> palette{};
    // Only the first and last entries have a colour, so a line that is cut short, or has its
    // entries in the wrong order, does not match.
    palette[0] = 0x102030;
    palette[15] = 0xFFEEDD;
    const std::string line = "palette: 102030, 000000, 000000, 000000, 000000, 000000, 000000, "
                             "000000, 000000, 000000, 000000, 000000, 000000, 000000, 000000, "
                             "ffeedd";
    // substr(8) drops "palette:" from the expected line, so each case can put its own spelling of
    // the key in front.
    struct Case
    {
        std::string before, after;
        bool hasPalette;
    } cases[] = {
        // CR LF kept, the key's spelling kept, the other lines untouched.
        {std::string("# VobSub index file, v7\r\nsize: 720x576\r\nPalette: 1, 2\r\n# note\r\n"
                     "id: en, index: 0\r\n"),
         std::string("# VobSub index file, v7\r\nsize: 720x576\r\nPalette:") + line.substr(8)
             + "\r\n# note\r\nid: en, index: 0\r\n",
         true},
        // An empty palette line gives no palette, and is the line that takes one.
        {"size: 720x576\npalette:\nid: en, index: 0\n",
         "size: 720x576\npalette:" + line.substr(8) + "\nid: en, index: 0\n",
         false},
        // Without a palette line, one is put after the frame size; no line end is added
        // at the end of a file that had none.
        {"# VobSub\nsize: 720x480\nid: en, index: 0",
         "# VobSub\nsize: 720x480\n" + line + "\nid: en, index: 0",
         false},
    };
    for (const Case &c : cases) {
        VobSubIndex index;
        std::string error;
        ASSERT_TRUE(ParseVobSubIndex(c.before, index, error)) << error;
        EXPECT_EQ(index.hasPalette, c.hasPalette);
        EXPECT_EQ(IndexTextWithPalette(index, palette), c.after);
    }
}

// Units of two streams in a VOB file with navigation packs, scanned into a store.
class VobSub : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = test::TempDir("vobsub");
        ResetParseErrorReports();
    }

    // A unit of a 40 x 20 block of text at (100 + 10 * n, 400).
    static std::vector<uint8_t> Unit(int n, int padTo = 0)
    {
        std::vector<uint8_t> types(size_t(40) * 24, 0);
        for (int y = 2; y < 20; ++y)
            for (int x = 4; x < 36; ++x)
                types[size_t(y) * 40 + size_t(x)] = (x + n) % 5 == 0 ? 2 : 1;
        auto spu = test::UnitFromBitmap(types, 40, 24, 100 + 10 * n, 400);
        std::vector<uint8_t> bytes(spu->bytes.begin(), spu->bytes.begin() + spu->size);
        // Without padTo, or with one the unit already exceeds, the bytes are returned as built.
        if (padTo > int(bytes.size())) {
            // Grow the unit with slack between its pixel data and its table.
            const uint16_t table = GetBE16(bytes.data(), 2);
            // The zeros go in front of the table, so the table and everything in it move back by
            // grow bytes. The size at byte 0 and the table offset at byte 2 have to follow.
            const int grow = padTo - int(bytes.size());
            bytes.insert(bytes.begin() + table, size_t(grow), 0);
            PutBE16(bytes.data(), 0, uint16_t(bytes.size()));
            PutBE16(bytes.data(), 2, uint16_t(table + grow));
            // The sequences' own offsets move with the table.
            for (int at = table + grow;;) {
                // Bytes 2 and 3 of a sequence hold the offset of the next one, and the last
                // sequence points at itself. With the table moved from 200 to 4200, a next offset
                // of 230 becomes 4230. The sequence there also held 230, now 4230, its own place,
                // and the loop ends. The comparison needs the moved value, because at is already a
                // moved position.
                const uint16_t next = uint16_t(GetBE16(bytes.data(), size_t(at + 2)) + grow);
                PutBE16(bytes.data(), size_t(at + 2), next);
                if (next == at)
                    break;
                at = next;
            }
        }
        return bytes;
    }

    // A title VOB: a navigation pack starting the time line at 0, then units of streams
    // 0x20 and 0x21; unit 2 is large enough for three packs.
    std::string MakeVob()
    {
        std::vector<test::Pack> packs;
        // The navigation pack covers 0 to 10 s of the 90 kHz clock, which takes in the four units
        // at 1 to 4 s.
        test::NavInfo nav;
        nav.startPtm = 0;
        nav.endPtm = 900000;
        packs.push_back(test::NavPack(nav));
        const int streams[] = {0, 1, 0, 1};
        // The units alternate between the two streams, so the packs of one stream do not lie next
        // to each other. The extra 40 ticks put each time off the millisecond grid: 90040 ticks
        // are 1000.4 ms, so rounding in the export shows.
        for (int n = 0; n < 4; ++n)
            for (auto &p : test::SubpicturePacks(Unit(n, n == 2 ? 5000 : 0),
                                                 streams[n],
                                                 uint32_t(90000 * (n + 1) + 40)))
                packs.push_back(p);
        const std::string path = (dir / "VTS_01_1.VOB").string();
        test::WritePacks(path, packs);
        return path;
    }

    fs::path dir;
    test::RecordingHooks hooks;
};

TEST_F(VobSub, ExportedUnitsOpenWithTheirStreamsTimesBytesAndPalette)
{
    auto disc = test::OpenAndScan({MakeVob()});
    ASSERT_EQ(disc->Total(), 4);
    // A palette for the units, as the IFO would give it.
    disc->cluts.emplace_back();
    disc->cluts.back().rgb[1] = {250, 250, 250};
    disc->cluts.back().rgb[2] = {16, 16, 16};
    // The pointers are taken once the palette is in the list, and no other is added afterwards
    // that could move it.
    for (SpuRecord *r : disc->master)
        r->clut = &disc->cluts.back();
    const std::string out = (dir / "out.idx").string();
    ASSERT_EQ(ExportVobSub(*disc, disc->master, out), 0);

    const std::string idx = ReadText(dir / "out.idx");
    EXPECT_NE(idx.find("size: 720x480\n"), std::string::npos) << idx;
    // 250 is fa and 16 is 10 in hexadecimal. Entry 0 was not set and is black.
    EXPECT_NE(idx.find("palette: 000000, fafafa, 101010,"), std::string::npos) << idx;
    // Positions count only the exported subpicture packs, 0x800 bytes each; the navigation pack is
    // left out. Unit 0 is at 0, unit 1 at 0x800 and unit 2 at 0x1000. Unit 2 fills three packs, so
    // unit 3 comes at 0x2800.
    EXPECT_NE(idx.find("id: --, index: 0\ntimestamp: 00:00:01:000, filepos: 000000000\n"
                       "timestamp: 00:00:03:000, filepos: 000001000\n"),
              std::string::npos)
        << idx;
    EXPECT_NE(idx.find("id: --, index: 1\ntimestamp: 00:00:02:000, filepos: 000000800\n"
                       "timestamp: 00:00:04:000, filepos: 000002800\n"),
              std::string::npos)
        << "unit 2 takes three packs" << idx;
    // One pack each for units 0, 1 and 3, and three for unit 2.
    EXPECT_EQ(fs::file_size(dir / "out.sub"), 6u * 2048);

    Workspace workspace({});
    // PrepareVobSub only sets up the pair; the units are in the store after the Scan that follows.
    ASSERT_EQ(workspace.PrepareVobSub(out), 0);
    SpuStore &store = workspace.store();
    store.Scan({});
    ASSERT_EQ(store.Total(), 4);
    EXPECT_TRUE(workspace.IsVobSubSource());
    for (int i = 0; i < 4; ++i) {
        const SpuRecord &a = *disc->master[size_t(i)], &b = *store.master[size_t(i)];
        SCOPED_TRACE(i);
        EXPECT_EQ(b.streamNumber, a.streamNumber);
        // Adding 45 before the division rounds to the nearest millisecond of 90 ticks: 90040
        // becomes 90000.
        EXPECT_EQ(b.contPts, (a.contPts + 45) / 90 * 90) << "on the index's millisecond grid";
        // The sizes have to agree first, since the comparison below reads a.size bytes from both
        // units.
        ASSERT_EQ(b.size, a.size);
        EXPECT_TRUE(std::equal(a.bytes.begin(), a.bytes.begin() + a.size, b.bytes.begin()));
        EXPECT_EQ(b.packCount, i == 2 ? 3u : 1u);
        ASSERT_NE(b.clut, nullptr);
        // The colours are compared, not the pointers: the opened store has a palette of its own,
        // read from the .idx.
        EXPECT_EQ(*b.clut, disc->cluts.back());
    }
    EXPECT_EQ(store.GetVideoFormat(), kFormatNtsc);
    EXPECT_TRUE(hooks.alerts.empty());
}

TEST_F(VobSub, AnEditIsSavedIntoThePacksOfItsUnitAlone)
{
    auto disc = test::OpenAndScan({MakeVob()});
    const std::string out = (dir / "edit.idx").string();
    ASSERT_EQ(ExportVobSub(*disc, disc->master, out), 0);
    // Both files are kept as they were before the edit, to compare with after the save.
    const std::string subBefore = ReadText(dir / "edit.sub");
    const std::string idxBefore = ReadText(dir / "edit.idx");

    Workspace workspace({});
    ASSERT_EQ(workspace.PrepareVobSub(out), 0);
    SpuStore &store = workspace.store();
    store.Scan({});
    ASSERT_EQ(store.Total(), 4);
    SpuRecord &unit = *store.master[2];
    ASSERT_EQ(workspace.SetStart(unit, true).result, EditResult::Changed);
    EXPECT_EQ(workspace.SaveAll().result, SaveResult::Saved);
    const std::string subAfter = ReadText(dir / "edit.sub");
    // A different size would shift the sectors and make the comparison below meaningless, so the
    // test stops here.
    ASSERT_EQ(subAfter.size(), subBefore.size()) << "no pack added or removed";
    int changed = 0;
    for (size_t sector = 0; sector < subBefore.size() / 2048; ++sector) {
        const bool same
            = subBefore.compare(sector * 2048, 2048, subAfter, sector * 2048, 2048) == 0;
        // Units 0 and 1 take sectors 0 and 1, unit 2 takes 2 to 4, and unit 3 takes 5.
        const bool ofUnit = sector >= 2 && sector <= 4; // unit 2's three packs
        if (!ofUnit) {
            EXPECT_TRUE(same) << "sector " << sector << " is not the unit's";
        }
        changed += !same;
    }
    // At least one pack has to differ, but not all three: a pack that holds none of the changed
    // bytes stays as it was.
    EXPECT_GT(changed, 0);
    EXPECT_EQ(ReadText(dir / "edit.idx"), idxBefore) << "no palette change, no .idx write";

    // Opened again, the unit starts forced and the others are as they were.
    Workspace again({});
    ASSERT_EQ(again.PrepareVobSub(out), 0);
    again.store().Scan({});
    ASSERT_EQ(again.store().Total(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(again.store().master[size_t(i)]->HasForcedStart(), i == 2) << i;
    VcidInfo *info = again.store().FindVcidInfo(0, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->clut, nullptr) << "the units had no CLUT, the export no palette";
}

TEST_F(VobSub, PaletteChangesGoIntoTheIndexAndNothingElse)
{
    const fs::path idx = dir / "p.idx";
    // The pack says 1 s while the index below says 5 s, so the time the unit ends up with tells
    // which of the two was used.
    std::vector<test::Pack> packs = test::SubpicturePacks(Unit(0), 0, 90000);
    test::WritePacks((dir / "p.sub").string(), packs);
    // The header ends in LF and the other lines in CR LF. The palette is already written in the
    // form a save gives it, with 16 lower-case entries, so a change of one colour alters six
    // characters only.
    const std::string text = std::string(kHeader)
                             + "size: 720x576\r\npalette: 000000, ffffff, 808080, 404040, 000000, "
                               "000000, 000000, 000000, 000000, 000000, 000000, 000000, 000000, "
                               "000000, 000000, 000000\r\nid: en, index: 0\r\ntimestamp: "
                               "00:00:05:000, filepos: 000000000\r\n";
    WriteText(idx, text);
    const std::string subBefore = ReadText(dir / "p.sub");

    Workspace workspace({});
    ASSERT_EQ(workspace.PrepareVobSub((dir / "p.sub").string()), 0) << "opened by its .sub";
    SpuStore &store = workspace.store();
    store.Scan({});
    ASSERT_EQ(store.Total(), 1);
    // The 5000 ms of the index times 90, and not the 90000 of the pack.
    EXPECT_EQ(store.master[0]->contPts, 450000u);
    EXPECT_EQ(store.GetVideoFormat(), kFormatPal);
    VcidInfo *info = store.FindVcidInfo(0, 0);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->clut, nullptr);
    EXPECT_EQ(info->clut->rgb[2], (std::array<uint8_t, 3>{128, 128, 128}));
    // The colour is written straight into the palette, so the store has to be told with
    // MarkClutModified that there is something to save.
    info->clut->rgb[2] = {1, 2, 3};
    store.MarkClutModified(0, 0);
    EXPECT_EQ(workspace.SaveAll().result, SaveResult::Saved);
    // The save clears the mark, so the palette no longer counts as changed.
    EXPECT_FALSE(info->clutModified);
    std::string expected = text;
    expected.replace(expected.find("808080"), 6, "010203");
    EXPECT_EQ(ReadText(idx), expected);
    EXPECT_EQ(ReadText(dir / "p.sub"), subBefore);
}

TEST_F(VobSub, TheFrameSizeDecidesTheFormatOrRefusesTheVobSub)
{
    struct Case
    {
        const char *size; // nullptr: no size line
        // Row 423 alone would mean NTSC, so the PAL results at that row can only come from the
        // size line. Row 530 is used without a size line, where the rows have to decide.
        int unitBottom;
        int result;
        VideoFormat format;
    } cases[] = {
        {"720x576", 423, 0, kFormatPal},
        {"720x480", 423, 0, kFormatNtsc},
        {"704x480", 423, 0, kFormatNtsc},
        {"718x480", 423, 0, kFormatNtsc},
        {"352x288", 423, 0, kFormatPal}, // smaller frames on the DVD frame of their height
        {"352x240", 423, 0, kFormatNtsc},
        {nullptr, 423, 0, kFormatNtsc}, // no size: the lowest row decides
        {nullptr, 530, 0, kFormatPal},
        {"1920x1080", 423, -1, kFormatUnknown},
        {"720x577", 423, -1, kFormatUnknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size ? c.size : "no size");
        hooks.alerts.clear();
        // Every pixel is set, from row 400 down to unitBottom: 24 rows for 423 and 131 for 530.
        std::vector<uint8_t> types(size_t(40) * size_t(c.unitBottom - 400 + 1), 1);
        auto spu = test::UnitFromBitmap(types, 40, c.unitBottom - 400 + 1, 100, 400);
        test::WritePacks((dir / "f.sub").string(),
                         test::SubpicturePacks({spu->bytes.begin(), spu->bytes.begin() + spu->size},
                                               0,
                                               1000));
        WriteText(dir / "f.idx",
                  std::string(kHeader) + (c.size ? std::string("size: ") + c.size + "\n" : "")
                      + "id: en, index: 0\ntimestamp: 00:00:01:000, filepos: 000000000\n");
        Workspace workspace({});
        ASSERT_EQ(workspace.PrepareVobSub((dir / "f.idx").string()), c.result);
        if (c.result != 0) {
            ASSERT_EQ(hooks.alerts.size(), 1u);
            // The cases that are refused both have a size line, so c.size is not null here. The
            // message has to name the size that was refused.
            EXPECT_NE(hooks.alerts[0].find(c.size), std::string::npos) << hooks.alerts[0];
            // A refused pair must not leave its .sub in the store's list of files.
            EXPECT_EQ(workspace.store().files.count(), 0);
            continue;
        }
        workspace.store().Scan({});
        ASSERT_EQ(workspace.store().Total(), 1);
        EXPECT_EQ(workspace.store().GetVideoFormat(), c.format);
        // One second from the index; the pack itself was written with 1000.
        EXPECT_EQ(workspace.store().master[0]->contPts, 90000u);
    }
}

TEST_F(VobSub, EntriesPastTheEndOfTheSubAreReported)
{
    // Three one-pack units at 0, 0x800 and 0x1000.
    std::vector<test::Pack> packs;
    for (int n = 0; n < 3; ++n)
        for (auto &p : test::SubpicturePacks(Unit(n), 0, uint32_t(1000 * (n + 1))))
            packs.push_back(p);
    // The positions in the index below hold only if each unit fits one pack.
    ASSERT_EQ(packs.size(), 3u);
    const std::string stamps = "timestamp: 00:00:01:000, filepos: 000000000\n"
                               "timestamp: 00:00:02:000, filepos: 000000800\n"
                               "timestamp: 00:00:03:000, filepos: 000001000\n";
    struct Case
    {
        const char *what;
        size_t packs; // written of the three
        const char *alert;
    } cases[] = {
        {"the whole .sub", 3, nullptr},
        {"a .sub cut short after one unit", 1, "2 entries of"},
        {"a .sub cut short after two units", 2, "1 entry of"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hooks.alerts.clear();
        test::WritePacks((dir / "cut.sub").string(),
                         std::vector<test::Pack>(packs.begin(), packs.begin() + long(c.packs)));
        WriteText(dir / "cut.idx", std::string(kHeader) + "id: en, index: 0\n" + stamps);
        Workspace workspace({});
        // A .sub that is too short is reported but still opened, with the units it has.
        ASSERT_EQ(workspace.PrepareVobSub((dir / "cut.idx").string()), 0);
        workspace.store().Scan({});
        EXPECT_EQ(workspace.store().Total(), int(c.packs));
        if (!c.alert) {
            EXPECT_TRUE(hooks.alerts.empty()) << hooks.alerts[0];
            continue;
        }
        ASSERT_EQ(hooks.alerts.size(), 1u);
        const std::string &alert = hooks.alerts[0];
        // The message starts with the count, in the singular for one entry. An entry at exactly
        // the end counts as past it: with one pack of 2048 bytes, 0x800 is past the end as well as
        // 0x1000, which makes 2.
        EXPECT_EQ(alert.rfind(c.alert, 0), 0u) << alert;
        EXPECT_NE(alert.find("past the end of " + (dir / "cut.sub").string()), std::string::npos)
            << alert;
        EXPECT_NE(alert.find("(" + std::to_string(c.packs * 2048) + " bytes)"), std::string::npos)
            << alert;
    }
}

TEST_F(VobSub, OneHalfOfThePairAlone)
{
    // A .sub without its .idx opens timed by its packs; an .idx without its .sub is refused.
    test::WritePacks((dir / "alone.sub").string(), test::SubpicturePacks(Unit(1), 0, 123456));
    Workspace workspace({});
    ASSERT_EQ(workspace.PrepareVobSub((dir / "alone.sub").string()), 0);
    // A .sub by itself is not treated as a VobSub, since there is no index to take times from or
    // write a palette to.
    EXPECT_FALSE(workspace.IsVobSubSource());
    workspace.store().Scan({});
    ASSERT_EQ(workspace.store().Total(), 1);
    // The pack's own time is kept to the tick, though it does not fall on a whole millisecond as
    // index times do.
    EXPECT_EQ(workspace.store().master[0]->contPts, 123456u);

    WriteText(dir / "lonely.idx", std::string(kHeader) + "id: en, index: 0\n");
    EXPECT_EQ(workspace.PrepareVobSub((dir / "lonely.idx").string()), -1);
    ASSERT_EQ(hooks.alerts.size(), 1u);
    // The message names the .sub that was looked for and not found.
    EXPECT_NE(hooks.alerts[0].find("lonely.sub"), std::string::npos) << hooks.alerts[0];

    WriteText(dir / "broken.idx", std::string(kHeader) + "id: en, index: 0\ntimestamp: soon\n");
    test::WritePacks((dir / "broken.sub").string(), test::SubpicturePacks(Unit(1), 0, 1));
    hooks.alerts.clear();
    EXPECT_EQ(workspace.PrepareVobSub((dir / "broken.idx").string()), -1);
    ASSERT_EQ(hooks.alerts.size(), 1u);
    EXPECT_NE(hooks.alerts[0].find("line 3"), std::string::npos) << hooks.alerts[0];
    // The one unit is still that of alone.sub, after two refusals in the same workspace.
    EXPECT_EQ(workspace.store().Total(), 1) << "a refused index leaves the workspace as it was";
}

} // namespace
} // namespace qm
