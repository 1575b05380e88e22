/*
 * Builds small title-set IFO images in memory, writes them to a temporary directory and checks
 * what IfoInfo and SpuStore read back from them. The usual path is from PgcSpec values through
 * MakeVtsIfo to bytes, through Write to disk, and from there into the class under test, which
 * opens the file by name. MakeVtsIfo places its fields at fixed offsets, and some tests patch or
 * read the image at the same offsets, so a layout change has to be made in both places. The colour
 * conversion test needs no file.
 */
#include "dvdnav/IfoInfo.h"

#include "LogCapture.h"
#include "RecordingHooks.h"
#include "TestSupport.h"
#include "base/Bytes.h"
#include "dvdnav/VcidInfo.h"
#include "vob/SpuStore.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace qm;

namespace {

// A hand-made title-set IFO: a PGC table at sector 1 with the given PGCs.
struct PgcSpec
{
    std::vector<std::pair<uint16_t, uint8_t>> cells; // VOB id, cell id
    // Bit 31 marks the stream as present. The four bytes, from the top, hold the stream number for
    // 4:3, wide, letterbox and pan-scan; number 1 means stream id 0x21.
    std::vector<uint32_t> spControls;                // subpicture stream controls
    // The top bit (0x8000) marks an audio stream as present in the PGC.
    std::vector<uint16_t> audioControls;
    // Each entry is in the order Y, Cr, Cb, which is also the byte order in the PGC.
    std::array<std::array<uint8_t, 3>, 16> ycrcb{}; // palette
};

// The defaults describe a 16:9 title with two subpicture languages and one English audio stream.
// Language and audio strings must have at least two characters, as two are read from each without
// a check. The PGCs are packed one after another from sector 1 and have to end before the image
// does.
std::vector<uint8_t> MakeVtsIfo(const std::vector<PgcSpec> &pgcs,
                                uint8_t video = 0x0C,
                                std::vector<std::string> languages = {"en", "fr"},
                                std::vector<std::pair<int, std::string>> audio = {{0, "en"}})
{
    // Four sectors of zeros: a field that is not set below reads as 0, including the whole table
    // in sector 3.
    std::vector<uint8_t> ifo(4 * 2048, 0);
    std::memcpy(ifo.data(), "DVDVIDEO-VTS", 12);
    PutBE32(ifo.data(), 0xCC, 1); // VTS_PGCIT at sector 1
    PutBE32(ifo.data(), 0xE0, 3); // VTS_C_ADT at sector 3
    // Bits 2 and 3 give the aspect (0x0C is 16:9, 0 is 4:3); bit 0 forbids letterbox and bit 1
    // forbids pan-scan.
    ifo[0x200] = video;
    PutBE16(ifo.data(), 0x202, uint16_t(audio.size()));
    for (size_t i = 0; i < audio.size(); ++i) {
        // The coding mode sits in the top three bits, so mode 0, which is read back as AC3, leaves
        // the byte 0.
        ifo[0x204 + 8 * i] = uint8_t(audio[i].first << 5);
        ifo[0x205 + 8 * i] = 0x01; // 2 channels
        ifo[0x206 + 8 * i] = uint8_t(audio[i].second[0]);
        ifo[0x207 + 8 * i] = uint8_t(audio[i].second[1]);
    }
    PutBE16(ifo.data(), 0x254, uint16_t(languages.size()));
    // The language entries are parallel to the subpicture controls of a PGC: control i gets its
    // language from entry i.
    for (size_t i = 0; i < languages.size(); ++i) {
        ifo[0x258 + 6 * i] = uint8_t(languages[i][0]);
        ifo[0x259 + 6 * i] = uint8_t(languages[i][1]);
    }
    const int table = 2048;
    PutBE16(ifo.data(), table, uint16_t(pgcs.size()));
    PutBE32(ifo.data(), table + 4, 0xAB000FFF); // end address with a non-zero top byte
    // PGC offsets count from the start of the table, not of the file. The first PGC follows the
    // 8-byte header and one 8-byte entry per PGC, so with two PGCs it lies at 24.
    int at = 8 + 8 * int(pgcs.size());
    for (size_t p = 0; p < pgcs.size(); ++p) {
        // The offset is the second half of the 8-byte entry; the first half stays 0.
        PutBE32(ifo.data(), table + 8 + 8 * int(p) + 4, uint32_t(at));
        uint8_t *pgc = ifo.data() + table + at;
        const PgcSpec &s = pgcs[p];
        pgc[3] = uint8_t(s.cells.size());
        for (size_t i = 0; i < s.audioControls.size(); ++i)
            PutBE16(pgc, 0x0C + 2 * i, s.audioControls[i]);
        for (size_t i = 0; i < s.spControls.size(); ++i)
            PutBE32(pgc, 0x1C + 4 * i, s.spControls[i]);
        // Palette entries are four bytes wide and start at 0xA4; the first byte of each is unused
        // and stays 0.
        for (int n = 0; n < 16; ++n) {
            pgc[0xA5 + 4 * n] = s.ycrcb[size_t(n)][0];
            pgc[0xA6 + 4 * n] = s.ycrcb[size_t(n)][1];
            pgc[0xA7 + 4 * n] = s.ycrcb[size_t(n)][2];
        }
        // The fixed part of a PGC is 0xEC bytes, followed by 24 bytes of playback data and then 4
        // bytes of position data per cell. With two cells the positions begin at 236 + 48 = 284.
        const int playback = 0xEC, position = playback + 24 * int(s.cells.size());
        PutBE16(pgc, 0xE8, playback);
        PutBE16(pgc, 0xEA, uint16_t(position));
        for (size_t c = 0; c < s.cells.size(); ++c) {
            PutBE16(pgc, size_t(position) + 4 * c, s.cells[c].first);
            pgc[position + 4 * int(c) + 3] = s.cells[c].second;
        }
        // Steps over the whole PGC. One with two cells takes 284 + 8 = 292 bytes, so a PGC at 24
        // is followed by one at 316.
        at += position + 4 * int(s.cells.size());
    }
    return ifo;
}

// Truncating matters because tests write the same path again: no tail of an earlier image may
// remain.
void Write(const std::filesystem::path &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Y 16 with both colour parts at 128 is black, so entries other than 1 (white) and 2 read back as
// RGB 0, 0, 0.
std::array<std::array<uint8_t, 3>, 16> Grey()
{
    std::array<std::array<uint8_t, 3>, 16> p{};
    for (auto &e : p)
        e = {16, 128, 128};
    p[1] = {235, 128, 128};
    p[2] = {81, 90, 240}; // a saturated colour
    return p;
}

} // namespace

// Luma 16 and 235 are the ends of the video range and must map to exactly 0 and 255.
TEST(IfoColour, ConversionsClampAndRoundTrip)
{
    uint8_t rgb[3];
    YCrCbToRgb(16, 128, 128, rgb);
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), (std::vector<int>{0, 0, 0}));
    YCrCbToRgb(235, 128, 128, rgb);
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), (std::vector<int>{255, 255, 255}));
    uint8_t y, cr, cb;
    const uint8_t white[3] = {255, 255, 255};
    RgbToYCrCb(white, y, cr, cb);
    EXPECT_EQ(std::vector<int>({y, cr, cb}), (std::vector<int>{235, 128, 128}));
    // Every colour whose RGB lies strictly inside 0..255 comes back as it was read.
    int checked = 0;
    for (int yy = 16; yy <= 235; yy += 7)
        for (int c1 = 16; c1 <= 240; c1 += 8)
            for (int c2 = 16; c2 <= 240; c2 += 8) {
                YCrCbToRgb(uint8_t(yy), uint8_t(c1), uint8_t(c2), rgb);
                // A component at 0 or 255 may have been clamped, and a clamped colour can't be
                // traced back to the values it came from.
                if (rgb[0] == 0 || rgb[0] == 255 || rgb[1] == 0 || rgb[1] == 255 || rgb[2] == 0
                    || rgb[2] == 255)
                    continue;
                RgbToYCrCb(rgb, y, cr, cb);
                ASSERT_EQ(std::vector<int>({y, cr, cb}), (std::vector<int>{yy, c1, c2}));
                ++checked;
            }
    // The loops visit 32 * 29 * 29 = 26912 combinations. Without this check the test would also
    // pass if every one of them were skipped.
    EXPECT_GT(checked, 1000);
}

TEST(IfoInfo, ReadsPgcsCellsPalettesAndStreams)
{
    test::RecordingHooks hooks;
    auto dir = test::TempDir("ifo");
    PgcSpec a;
    a.cells = {{1, 1}, {1, 2}};
    // Control 0: 4:3 and letterbox -> 0x21, wide -> 0x20. Control 1: unavailable.
    a.spControls = {0x80000000u | (1u << 24) | (0u << 16) | (1u << 8) | 3u, 0x00000000u};
    a.audioControls = {0x8000, 0x0000};
    a.ycrcb = Grey();
    // Streams and controls stay the same in both PGCs; only the cells and palette entry 0 differ,
    // so a read from the wrong PGC shows.
    PgcSpec b = a;
    b.cells = {{1, 2}, {2, 1}};
    b.ycrcb[0] = {235, 128, 128};
    Write(dir / "VTS_01_0.IFO", MakeVtsIfo({a, b}, 0x0C | 0x01)); // 16:9, letterbox forbidden

    IfoInfo ifo;
    ASSERT_EQ(ifo.OpenIfo((dir / "VTS_01_0.IFO").string()), 0);
    EXPECT_FALSE(ifo.isVmg());
    EXPECT_EQ(ifo.PgcCount(0), 2);
    EXPECT_EQ(ifo.CellCount(0, 2), 2);
    // Cells are numbered from 1, and PGC 1 has two of them.
    EXPECT_EQ(ifo.CellPosition(0, 1, 3), -1);
    // The builder wrote 0xAB000FFF here; the reader corrects its image in memory when it opens the
    // file.
    EXPECT_EQ(GetBE32(ifo.image().data(), 2048 + 4), 0x00000FFFu); // top byte cleared

    Clut clut;
    ifo.ReadClut(clut, 0, 1, true);
    EXPECT_EQ(clut.rgb[1], (std::array<uint8_t, 3>{255, 255, 255}));
    // Entry 0 is black in PGC 1 but white in PGC 2, so this also shows which PGC was read.
    EXPECT_EQ(clut.rgb[0], (std::array<uint8_t, 3>{0, 0, 0}));

    // Control 0 names number 1 for 4:3 and letterbox. The stream counts as found although the
    // title has neither mode; only its mode mask is empty.
    SubpictureStreamInfo s21 = ifo.SubpictureStream(0, 1, 0x21);
    ASSERT_TRUE(s21.found);
    EXPECT_EQ(s21.modes, 0); // 4:3 and letterbox: neither allowed by these video attributes
    SubpictureStreamInfo s20 = ifo.SubpictureStream(0, 1, 0x20);
    ASSERT_TRUE(s20.found);
    // Pan-scan is allowed by the video attributes, but its field says 3, so that mode belongs to
    // 0x23 and not to 0x20.
    EXPECT_EQ(s20.modes, kModeWide);
    EXPECT_EQ(std::string(s20.language, 2), "en");
    EXPECT_FALSE(ifo.SubpictureStream(0, 1, 0x25).found);

    AudioStreamInfo audio;
    ASSERT_EQ(ifo.AudioStream(0, 1, 0, audio), 0);
    EXPECT_EQ(audio.format, "AC3");
    EXPECT_EQ(audio.streamId, 0x80);
    EXPECT_EQ(audio.language, "en");
    // The attribute byte stores the channel count less one: 0x01 means 2.
    EXPECT_EQ(audio.channels, 2);
    // The second control has its top bit clear, and the header lists only one audio stream.
    EXPECT_EQ(ifo.AudioStream(0, 1, 1, audio), -1);
}

TEST(IfoInfo, DisplayModeMasksFollowTheVideoAttributes)
{
    auto dir = test::TempDir("ifo-modes");
    PgcSpec a;
    a.cells = {{1, 1}};
    // Stream 0x20 serves wide and pan-scan, 0x21 serves 4:3 and letterbox. The cases change only
    // the video attributes, so the masks show what those attributes let through.
    a.spControls = {0x80000000u | (1u << 24) | (0u << 16) | (1u << 8) | 0u};
    struct Case
    {
        uint8_t video;
        uint8_t mask20, mask21;
    } cases[] = {
        {0x0C, kModeWide | kModePanScan, kModeLetterbox}, // 16:9, both allowed
        {0x0D, kModeWide | kModePanScan, 0},              // letterbox forbidden
        {0x0E, kModeWide, kModeLetterbox},                // pan-scan forbidden
        {0x00, 0, kMode43},                               // 4:3
        {0x04, 0, 0},                                     // reserved aspect
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.video));
        Write(dir / "VTS_01_0.IFO", MakeVtsIfo({a}, c.video));
        IfoInfo ifo;
        ASSERT_EQ(ifo.OpenIfo((dir / "VTS_01_0.IFO").string()), 0);
        EXPECT_EQ(ifo.SubpictureStream(0, 1, 0x20).modes, c.mask20);
        EXPECT_EQ(ifo.SubpictureStream(0, 1, 0x21).modes, c.mask21);
    }
}

// The fields of the display modes a title does not have are not used by players, and
// authoring tools leave them 0: a stream is found by the fields of the modes the video
// has. Here en is 0x21 and fr 0x20 in every mode of the title, while en's unused fields
// say 0x20.
TEST(IfoInfo, AStreamIsFoundByTheFieldsOfTheModesTheTitleHas)
{
    auto dir = test::TempDir("ifo-unused-fields");
    // Packs one control word with the present bit set: control(0, 1, 1, 1) gives 0x80010101.
    auto control = [](int normal, int wide, int letterbox, int panscan) {
        return 0x80000000u | uint32_t(normal) << 24 | uint32_t(wide) << 16
               | uint32_t(letterbox) << 8 | uint32_t(panscan);
    };
    const uint8_t all169 = kModeWide | kModeLetterbox | kModePanScan;
    struct Case
    {
        const char *name;
        uint8_t video;
        // The first control belongs to en and the second to fr, by the builder's default language
        // order.
        std::vector<uint32_t> controls;
        uint8_t mask20, mask21;
    } cases[] = {
        {"16:9, en's 4:3 field 0", 0x0C, {control(0, 1, 1, 1), control(0, 0, 0, 0)}, all169, all169},
        {"4:3, en's wide fields 0",
         0x00,
         {control(1, 0, 0, 0), control(0, 0, 0, 0)},
         kMode43,
         kMode43},
        {"16:9 without letterbox, en's letterbox field 0",
         0x0D,
         {control(0, 1, 0, 1), control(0, 0, 1, 0)},
         kModeWide | kModePanScan,
         kModeWide | kModePanScan},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PgcSpec a;
        a.cells = {{1, 1}};
        a.spControls = c.controls;
        Write(dir / "VTS_01_0.IFO", MakeVtsIfo({a}, c.video));
        IfoInfo ifo;
        ASSERT_EQ(ifo.OpenIfo((dir / "VTS_01_0.IFO").string()), 0);
        const SubpictureStreamInfo s20 = ifo.SubpictureStream(0, 1, 0x20);
        const SubpictureStreamInfo s21 = ifo.SubpictureStream(0, 1, 0x21);
        ASSERT_TRUE(s20.found);
        ASSERT_TRUE(s21.found);
        // In each case en comes first and has an unused field saying 0x20. A search through all
        // four fields would stop there and return en.
        EXPECT_EQ(std::string(s20.language, 2), "fr");
        EXPECT_EQ(s20.modes, c.mask20);
        EXPECT_EQ(std::string(s21.language, 2), "en");
        EXPECT_EQ(s21.modes, c.mask21);
    }
}

// The two PGCs name four cells, but VOB 1 cell 2 is in both, which leaves three distinct entries.
TEST(IfoInfo, StoreGivesEachVcidItsFirstPgc)
{
    test::RecordingHooks hooks;
    auto dir = test::TempDir("ifo-store");
    PgcSpec a;
    a.cells = {{1, 1}, {1, 2}};
    a.spControls = {0x80000000u};
    a.ycrcb = Grey();
    PgcSpec b = a;
    b.cells = {{1, 2}, {2, 1}};
    b.ycrcb[0] = {235, 128, 128};
    Write(dir / "VTS_01_0.IFO", MakeVtsIfo({a, b}));
    // One byte is enough: the store takes the IFO's name from the VOB's, so the VOB only has to
    // exist.
    std::ofstream(dir / "VTS_01_1.VOB").put('x');

    SpuStore store;
    ASSERT_EQ(store.files.AddFile((dir / "VTS_01_1.VOB").string()), 0);
    store.LoadIfo();
    ASSERT_EQ(store.vcidInfos.size(), 3u);
    const Clut *shared = store.GetClut(1, 2);
    ASSERT_NE(shared, nullptr);
    // The pointers themselves are compared: both cells must share one table, not hold equal
    // copies.
    EXPECT_EQ(shared, store.GetClut(1, 1)); // 1/2 keeps the first PGC's table
    const Clut *second = store.GetClut(2, 1);
    ASSERT_NE(second, nullptr);
    // Cell 2/1 occurs only in the second PGC, whose palette entry 0 is white.
    EXPECT_EQ(second->rgb[0], (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(store.GetClut(3, 1), nullptr);
    std::vector<std::string> names;
    // One slot for each of the subpicture stream ids 0x20 to 0x3F.
    uint8_t modes[32];
    store.GetClut(1, 1, &names, modes);
    ASSERT_EQ(names.size(), 32u);
    EXPECT_EQ(names[0], "0x20 (en)");
    // A stream without a language still gets a name, with two spaces in place of the code.
    EXPECT_EQ(names[5], "0x25 (  )");
    EXPECT_EQ(store.FindVcidInfo(2, 1)->pgc, 2);
}

TEST(IfoInfo, MissingOrEmptyFileFails)
{
    auto dir = test::TempDir("ifo-missing");
    IfoInfo ifo;
    EXPECT_EQ(ifo.OpenIfo((dir / "VTS_09_0.IFO").string()), -1);
    Write(dir / "VTS_09_0.IFO", std::vector<uint8_t>(1000, 0));
    EXPECT_EQ(ifo.OpenIfo((dir / "VTS_09_0.IFO").string()), -1); // less than 1 KiB
}

// A small file whose tables claim far more entries than it holds: the counts stop at
// what the file holds, the real entries are still read, and what is wrong is logged
// once instead of once for every read past the end.
TEST(IfoInfo, CountsLargerThanTheFileAreReadAsFarAsItGoes)
{
    test::RecordingHooks hooks;
    auto dir = test::TempDir("ifo-counts");
    PgcSpec a;
    a.cells = {{1, 1}, {1, 2}};
    a.spControls = {0x80000000u};
    a.ycrcb = Grey();
    PgcSpec b = a;
    b.cells = {{2, 1}};
    std::vector<uint8_t> image = MakeVtsIfo({a, b});
    // Grows the image to six sectors, which gives room for the time map table in sector 4.
    image.resize(12 * 1024, 0);
    const int pgcit = 2048, tmapti = 4 * 2048;
    // At 8 bytes an entry this claims 405504 bytes in a file of 12288.
    PutBE16(image.data(), pgcit, 50688);
    // A time map table claiming as many maps, the first one real: two entries that are
    // VOBU starts, one that is not.
    PutBE32(image.data(), 0xD4, 4);
    PutBE16(image.data(), tmapti, 50688);
    PutBE32(image.data(), tmapti + 8, 12); // the map right after the pointer table
    // The entry count is at byte 2 of the map and its entries start at byte 4, which is why the
    // values below begin at tmapti + 16.
    PutBE16(image.data(), tmapti + 12 + 2, 3);
    PutBE32(image.data(), tmapti + 16, 0x80000000u | 10);
    PutBE32(image.data(), tmapti + 20, 15);
    PutBE32(image.data(), tmapti + 24, 20);
    const auto path = dir / "VTS_01_0.IFO";
    Write(path, image);
    std::ofstream(dir / "VTS_01_1.VOB").put('x');

    // Whole 8-byte entries between the table's header and the end of the file: (12288 - 2048 - 8)
    // / 8 = 1279.
    const int fits = (12 * 1024 - pgcit - 8) / 8;
    // Counts the log lines that contain the text, as the number of repeats matters here and not
    // just their presence.
    auto logged = [](const test::LogCapture &log, const std::string &what) {
        int n = 0;
        for (const auto &line : log.Lines())
            n += line.find(what) != std::string::npos;
        return n;
    };
    {
        // The capture has to exist before the file is opened, since the count is checked and
        // logged from then on.
        test::LogCapture log(dir / "open.log");
        IfoInfo ifo;
        ASSERT_EQ(ifo.OpenIfo(path.string()), 0);
        EXPECT_EQ(ifo.PgcCount(0), fits);
        EXPECT_EQ(ifo.CellCount(0, 1), 2);
        EXPECT_EQ(ifo.CellCount(0, 2), 1);
        // The PGCs past the real ones lie at the table's start; none reads past the end.
        for (int p = 3; p <= ifo.PgcCount(0); ++p)
            for (int c = 1; c <= ifo.CellCount(0, p); ++c)
                ifo.CellPosition(0, p, c);
        SpuStore store;
        ASSERT_EQ(store.files.AddFile((dir / "VTS_01_1.VOB").string()), 0);
        store.LoadIfo();
        EXPECT_NE(store.GetClut(1, 1), nullptr);
        EXPECT_NE(store.GetClut(1, 2), nullptr);
        EXPECT_NE(store.GetClut(2, 1), nullptr);
        EXPECT_EQ(logged(log, "Out-of-bound"), 0);
        // Once for this file object, once for the store's.
        EXPECT_EQ(logged(log,
                         "title PGCs: the table at 2048 claims 50688 entries, the file "
                         "holds "
                             + std::to_string(fits) + " of them"),
                  2);
        // The two messages above are all that was logged, so no other complaint hides behind the
        // earlier checks.
        EXPECT_EQ(log.Lines().size(), 2u);
    }
    {
        test::LogCapture log(dir / "tmap.log");
        IfoInfo ifo;
        ASSERT_EQ(ifo.OpenIfo(path.string()), 0);
        // 10 and 15 are old starts and move to 11 and 17, the first keeping its top bit. 20 is in
        // no list entry and stays as it is.
        ifo.UpdateTimeMap({10, 15, 30}, {11, 17, 33});
        EXPECT_EQ(GetBE32(ifo.image().data(), tmapti + 16), 0x80000000u | 11);
        EXPECT_EQ(GetBE32(ifo.image().data(), tmapti + 20), 17u);
        EXPECT_EQ(GetBE32(ifo.image().data(), tmapti + 24), 20u);
        EXPECT_EQ(logged(log, "Out-of-bound"), 0);
        // Map pointers are 4 bytes each, so the file has room for (12288 - 8192 - 8) / 4 = 1022 of
        // them.
        EXPECT_EQ(logged(log,
                         "the time map table claims 50688 maps, the file holds "
                             + std::to_string((12 * 1024 - tmapti - 8) / 4) + " of them"),
                  1);
    }
}
