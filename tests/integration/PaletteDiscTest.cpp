// quillmarch-cli palette and set-palette on copies of the generated discs: the changed
// colour reads back through our IFO reader, libdvdread and lsdvd; nothing else of the
// IFO changes and the .BUP is the same file.
#include "TestSupport.h"
#include "app/Workspace.h"
#include "dvdnav/IfoInfo.h"
#include "dvdnav/VcidInfo.h"
#include "vob/SpuStore.h"

#include <cstdio>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <fstream>
#include <gtest/gtest.h>

using namespace qm;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The tests here run a colour change on a scratch copy of a generated disc, then compare files
// byte for byte. Each comparison of exact contents starts from the IFO bytes read before the
// change, patches three of them at an offset computed from the PGC, and expects the saved file to
// equal the result, so a stray write anywhere else fails too. A PaletteCase carries one such
// change through the parameterised test, which goes through the command line. The PaletteSave
// tests take fixed values, one of them saving through a Workspace in the process.
struct PaletteCase
{
    std::string disc;
    std::string vob;  // the file opened (with --full-domain)
    std::string vcid; // its VCID
    int domain;       // 0 title, else the menu language unit
    int entry;
    std::array<uint8_t, 3> rgb;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PaletteCase. A failing case then prints as "pal 1/2" instead of raw bytes.
void PrintTo(const PaletteCase &c, std::ostream *os)
{
    *os << c.disc << " " << c.vcid;
}

class PaletteDisc : public testing::TestWithParam<PaletteCase>
{};

} // namespace

// Runs set-palette first without and then with --save, and checks the file through several
// independent readers, so that an error shared by our own writer and reader would still show.
TEST_P(PaletteDisc, SetPaletteChangesOnlyThatEntryOfThatPgcInTheIfoAndTheBup)
{
    const PaletteCase &c = GetParam();
    QM_REQUIRE_DISC(c.disc);
    const fs::path dir = test::CopyDisc(c.disc, "palette");
    const fs::path ifoPath = dir / "VTS_01_0.IFO", bupPath = dir / "VTS_01_0.BUP";
    const std::vector<uint8_t> before = test::ReadFileBytes(ifoPath);
    const std::string vob = (dir / c.vob).string();
    const std::string rgb = std::to_string(c.rgb[0]) + "," + std::to_string(c.rgb[1]) + ","
                            + std::to_string(c.rgb[2]);

    // Without --save nothing is written.
    auto dry = test::RunCli({"set-palette",
                             "--vcid",
                             c.vcid,
                             "--entry",
                             std::to_string(c.entry),
                             "--rgb",
                             rgb,
                             "-F",
                             vob});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(test::ReadFileBytes(ifoPath), before);

    auto set = test::RunCli({"set-palette",
                             "--vcid",
                             c.vcid,
                             "--entry",
                             std::to_string(c.entry),
                             "--rgb",
                             rgb,
                             "--save",
                             "-F",
                             vob});
    ASSERT_EQ(set.status, 0) << set.err;
    const std::vector<uint8_t> after = test::ReadFileBytes(ifoPath);
    EXPECT_EQ(test::ReadFileBytes(bupPath), after) << "the .BUP is the IFO";
    ASSERT_EQ(after.size(), before.size());

    // Only the three bytes Y, Cr, Cb of that palette entry of that PGC differ.
    IfoInfo ifo;
    ASSERT_EQ(ifo.OpenIfo(ifoPath.string()), 0);
    const int64_t pgc = ifo.GetPgc(c.domain, 1);
    // Checked before the cast below: a negative position would turn into a huge index into the
    // vector.
    ASSERT_GE(pgc, 0);
    // The PGC's palette starts at 0xA4 with four bytes per entry, the first of them unused, so
    // 0xA5 is the Y of entry 0. Entry 6 gives 0xA5 + 24 = 0xBD from the start of the PGC.
    const size_t entry = size_t(pgc + 0xA5 + 4 * c.entry);
    uint8_t y, cr, cb;
    RgbToYCrCb(c.rgb.data(), y, cr, cb);
    std::vector<uint8_t> expected = before;
    expected[entry] = y;
    expected[entry + 1] = cr;
    expected[entry + 2] = cb;
    EXPECT_EQ(after, expected);

    // Our reader gives the colour back (up to the rounding of the two conversions).
    Clut clut;
    ifo.ReadClut(clut, c.domain, 1, true);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(clut.rgb[size_t(c.entry)][size_t(k)], c.rgb[size_t(k)], 2) << "channel " << k;
    ifo.Close();

    // So does the CLI, from a fresh scan.
    auto shown = test::RunCli({"palette", "--json", "--vcid", c.vcid, "-F", vob});
    ASSERT_EQ(shown.status, 0) << shown.err;
    json j = json::parse(shown.out);
    // Compared exactly with the colour IfoInfo read, not with the one asked for: both come from
    // the same stored bytes, so the rounding allowed for above doesn't enter here.
    EXPECT_EQ(j["clut"][size_t(c.entry)].get<std::vector<int>>(),
              (std::vector<int>{clut.rgb[size_t(c.entry)][0],
                                clut.rgb[size_t(c.entry)][1],
                                clut.rgb[size_t(c.entry)][2]}));

    dvd_reader_t *dvd = DVDOpen(dir.c_str());
    ASSERT_NE(dvd, nullptr);
    ifo_handle_t *vts = ifoOpen(dvd, 1);
    ASSERT_NE(vts, nullptr);
    // libdvdread's arrays count from 0, so index 0 is the PGC that GetPgc calls 1, and menu domain
    // 1 is language unit 0.
    const pgc_t *p = c.domain == 0 ? vts->vts_pgcit->pgci_srp[0].pgc
                                   : vts->pgci_ut->lu[c.domain - 1].pgcit->pgci_srp[0].pgc;
    // libdvdread holds an entry as one number, 0x00YYCrCb: Y 0x10, Cr 0x80 and Cb 0x80 would be
    // 0x108080.
    EXPECT_EQ(p->palette[c.entry], (uint32_t(y) << 16) | (uint32_t(cr) << 8) | cb);
    ifoClose(vts);
    DVDClose(dvd);
    // lsdvd lists titles, so the menu case is left out. It gets the disc's root, the parent of the
    // directory that holds the IFO.
    if (c.domain == 0 && test::HaveProgram("lsdvd")) {
        auto lsdvd = test::RunProcess({"lsdvd", "-P", dir.parent_path().string()});
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02x%02x%02x", y, cr, cb);
        size_t at = lsdvd.out.find("Palette:");
        ASSERT_NE(at, std::string::npos) << lsdvd.out << lsdvd.err;
        std::string line = lsdvd.out.substr(at, lsdvd.out.find('\n', at) - at);
        // The entries follow "Palette:" one per blank.
        std::vector<std::string> words;
        // Starts at 9, the length of "Palette:" and its blank. Two blanks in a row give end == i
        // and add no word; the last word ends at the line's size, which also ends the loop.
        for (size_t i = 9; i < line.size();) {
            size_t end = line.find(' ', i);
            if (end == std::string::npos)
                end = line.size();
            if (end > i)
                words.push_back(line.substr(i, end - i));
            i = end + 1;
        }
        ASSERT_EQ(words.size(), 16u) << line;
        EXPECT_EQ(words[size_t(c.entry)], hex);
    }
    fs::remove_all(dir.parent_path());
}

// The name generator uses the disc alone, and GoogleTest demands unique names, so a second case on
// the same disc needs a longer name.
INSTANTIATE_TEST_SUITE_P(
    Discs,
    PaletteDisc,
    testing::Values(PaletteCase{"pal", "VTS_01_1.VOB", "1/2", 0, 6, {10, 200, 30}},
                    PaletteCase{"menu", "VTS_01_0.VOB", "1/1", 1, 15, {40, 60, 220}}),
    [](const auto &info) { return info.param.disc; });

TEST(PaletteSave, SaveAllWritesAMarkedClutIntoTheIfoAndTheBup)
{
    QM_REQUIRE_DISC("pal");
    const fs::path dir = test::CopyDisc("pal", "palette-saveall");
    const std::vector<uint8_t> before = test::ReadFileBytes(dir / "VTS_01_0.IFO");
    Workspace workspace{fs::path()};
    SpuStore &store = workspace.store();
    store.files.ExpandFullDomain((dir / "VTS_01_1.VOB").string());
    store.Scan({});
    VcidInfo *info = store.FindVcidInfo(1, 3);
    ASSERT_NE(info, nullptr);
    info->clut->rgb[9] = {255, 255, 255};
    // The colour was written straight into the CLUT, so the store has to be told about it before
    // SaveAll.
    store.MarkClutModified(1, 3);
    ASSERT_TRUE(store.HasModifications());
    ASSERT_EQ(workspace.SaveAll().result, SaveResult::Saved);
    EXPECT_FALSE(store.HasModifications());
    const std::vector<uint8_t> after = test::ReadFileBytes(dir / "VTS_01_0.IFO");
    EXPECT_EQ(test::ReadFileBytes(dir / "VTS_01_0.BUP"), after);
    IfoInfo ifo;
    ASSERT_EQ(ifo.OpenIfo((dir / "VTS_01_0.IFO").string()), 0);
    std::vector<uint8_t> expected = before;
    const size_t entry = size_t(ifo.GetPgc(0, info->pgc) + 0xA5 + 4 * 9);
    // White in video range: Y is 235 rather than 255, and 128 is the neutral value of Cr and Cb.
    expected[entry] = 235;
    expected[entry + 1] = 128;
    expected[entry + 2] = 128;
    EXPECT_EQ(after, expected);
    fs::remove_all(dir.parent_path());
}

// A title set copied without its .BUP: the CLUT save makes it anew, equal to the IFO.
TEST(PaletteSave, AMissingBupIsMadeAnewBesideTheIfo)
{
    QM_REQUIRE_DISC("pal");
    const fs::path dir = test::CopyDisc("pal", "palette-nobup");
    fs::remove(dir / "VTS_01_0.BUP");
    const auto r = test::RunCliBoundByPermissions({"set-palette",
                                                   "--vcid",
                                                   "1/1",
                                                   "--entry",
                                                   "3",
                                                   "--rgb",
                                                   "1,2,3",
                                                   "--save",
                                                   "-F",
                                                   (dir / "VTS_01_1.VOB").string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<uint8_t> after = test::ReadFileBytes(dir / "VTS_01_0.IFO");
    // Compared with the generated disc's own IFO to show that the save really wrote; otherwise a
    // .BUP equal to an unchanged IFO would pass.
    EXPECT_NE(after, test::ReadFileBytes(test::DiscFile("pal", "VTS_01_0.IFO")));
    EXPECT_EQ(test::ReadFileBytes(dir / "VTS_01_0.BUP"), after);
    fs::remove_all(dir.parent_path());
}
