// quillmarch-cli info on the generated discs' IFO files, field by field against
// libdvdread's reading of the same files, and on damaged IFOs: the message naming what is
// wrong, and what could still be read.
#include "TestSupport.h"
#include "dvdnav/IfoInfo.h"

#include <cstdio>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the info command on IFO files and holds its JSON against a second reading of the same
// bytes. In the first test libdvdread opens the manager and title set 1, and each JSON subtree
// goes with its matching C structure to a comparing helper; the menu helper hands its PGCs on to
// the PGC helper. Small converters first turn raw fields into the form the JSON uses. The second
// test needs no libdvdread: it damages copies of one IFO in memory, writes each to a scratch
// folder and checks exit status, message and remaining JSON.
const char *const kDiscs[] = {"pal", "ntsc", "menu", "sample"};

// libdvdread's playback time in milliseconds (BCD fields; 25 or 29.97 frames a second).
int64_t Ms(const dvd_time_t &t)
{
    // Each nibble is one decimal digit, so 0x25 means 25, not 37.
    auto bcd = [](uint8_t v) { return (v >> 4) * 10 + (v & 0xF); };
    // The top two bits of the frame byte are the rate code; the low six are the BCD frame count,
    // hence the 0x3F mask below.
    const int rate = t.frame_u >> 6;
    const int frames = bcd(t.frame_u & 0x3F);
    // The LL constant makes the sum 64-bit from the first product on. 01:02:03 gives ((1 * 60 + 2)
    // * 60 + 3) * 1000 = 3723000.
    const int64_t ms = ((bcd(t.hour) * 60LL + bcd(t.minute)) * 60 + bcd(t.second)) * 1000;
    // Code 1 is 25 frames a second, 40 ms each; code 3 is 29.97, 1001/30 ms each. Multiplying
    // before dividing keeps the fraction until the end: 15 frames give 15015 / 30 = 500. With
    // other codes the frames count as nothing.
    return ms + (rate == 1 ? frames * 40 : rate == 3 ? frames * 1001 / 30 : 0);
}

// Two letters packed high byte first: 0x656E becomes "en".
std::string Language(uint16_t code)
{
    // Zero means no language is given, and the JSON has an empty string for it rather than two
    // blanks.
    if (code == 0)
        return "";
    // A single zero byte turns into a blank, so 0x6500 gives "e " and the result keeps its two
    // characters.
    const char a = char(code >> 8), b = char(code & 0xFF);
    return std::string{a ? a : ' ', b ? b : ' '};
}

// The palette is stored as YCrCb while the JSON has "#rrggbb", so the libdvdread value is
// converted before the comparison. The three bytes are taken from bit 16 downwards; the top byte
// is ignored.
std::string Rgb(uint32_t ycrcb)
{
    uint8_t rgb[3];
    YCrCbToRgb(uint8_t(ycrcb >> 16), uint8_t(ycrcb >> 8), uint8_t(ycrcb), rgb);
    // '#', six hex digits and the terminating zero fill exactly 8 bytes.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return text;
}

// Maps the three-bit format code to the JSON's name. Codes without a name here (1, 5 and 7) give
// "?".
std::string FormatName(int audioFormat)
{
    switch (audioFormat) {
    case 0:
        return "AC3";
    case 2:
        return "Mpeg1";
    case 3:
        return "Mpeg2";
    case 4:
        return "LPCM";
    case 6:
        return "DTS";
    default:
        return "?";
    }
}

// Serves title PGCs, menu PGCs and the first-play PGC alike. A failed ASSERT leaves only this
// helper; the caller goes on with its next PGC.
void ExpectPgc(const json &ours, const pgc_t &pgc, const std::string &what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(ours["durationMs"], Ms(pgc.playback_time));
    EXPECT_EQ(ours["chapters"], pgc.nr_of_programs);
    // The sizes are asserted before the loops because indexing a const JSON array past its end is
    // undefined behaviour.
    ASSERT_EQ(ours["chapterCells"].size(), size_t(pgc.nr_of_programs));
    // The program map gives, for each program, the number of the cell it starts with.
    for (int i = 0; i < pgc.nr_of_programs; ++i)
        EXPECT_EQ(ours["chapterCells"][size_t(i)], pgc.program_map[i]);
    ASSERT_EQ(ours["cells"].size(), size_t(pgc.nr_of_cells));
    for (int c = 0; c < pgc.nr_of_cells; ++c) {
        const json &cell = ours["cells"][size_t(c)];
        // Two parallel tables describe a cell: cell_position says which VOB and cell it is,
        // cell_playback where it lies and how long it runs. The same index serves both.
        EXPECT_EQ(cell["vobId"], pgc.cell_position[c].vob_id_nr) << c;
        EXPECT_EQ(cell["cellId"], pgc.cell_position[c].cell_nr) << c;
        EXPECT_EQ(cell["firstSector"], pgc.cell_playback[c].first_sector) << c;
        EXPECT_EQ(cell["lastVobuStart"], pgc.cell_playback[c].last_vobu_start_sector) << c;
        EXPECT_EQ(cell["lastSector"], pgc.cell_playback[c].last_sector) << c;
        EXPECT_EQ(cell["durationMs"], Ms(pgc.cell_playback[c].playback_time)) << c;
    }
    // The palette has 16 entries in every PGC, however many of them the subpictures use.
    ASSERT_EQ(ours["clut"].size(), 16u);
    for (int n = 0; n < 16; ++n)
        EXPECT_EQ(ours["clut"][size_t(n)], Rgb(pgc.palette[n])) << "entry " << n;
}

// The attributes come from the title set's header, but the stream ids depend on a PGC's control
// words. With a null pgc only the attributes are compared.
void ExpectAudio(const json &ours, const audio_attr_t *attr, int count, const pgc_t *pgc)
{
    ASSERT_EQ(ours.size(), size_t(count));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ours[size_t(i)]["format"], FormatName(attr[i].audio_format));
        // The field holds the channel count less one: 1 stands for stereo.
        EXPECT_EQ(ours[size_t(i)]["channels"], attr[i].channels + 1);
        EXPECT_EQ(ours[size_t(i)]["language"], Language(attr[i].lang_code));
        EXPECT_EQ(ours[size_t(i)]["sampleRate"], attr[i].sample_frequency == 1 ? 96000 : 48000);
        // Bit 15 says that the PGC has this stream. Without it the number bits mean nothing, so
        // the id is not compared.
        if (pgc && (pgc->audio_control[i] & 0x8000)) {
            // Bits 8 to 10 are the stream number, added to the first id of the format's range. An
            // AC3 stream with control word 0x8100 has number 1 and so id 0x81; the same word for
            // LPCM gives 0xA1. Formats not listed take the MPEG audio range from 0xC0.
            const int n = (pgc->audio_control[i] >> 8) & 7;
            const int base = attr[i].audio_format == 0   ? 0x80
                             : attr[i].audio_format == 4 ? 0xA0
                             : attr[i].audio_format == 6 ? 0x88
                                                         : 0xC0;
            EXPECT_EQ(ours[size_t(i)]["streamId"], base + n);
        }
    }
}

// Each subpicture attribute is paired with the PGC's control word of the same index, which names
// one stream for each way of showing the picture.
void ExpectSubpictures(const json &ours, const subp_attr_t *attr, int count, const pgc_t *pgc)
{
    ASSERT_EQ(ours.size(), size_t(count));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ours[size_t(i)]["language"], Language(attr[i].lang_code));
        const json &streams = ours[size_t(i)]["streams"];
        // Bit 31 marks the stream as present. When it is clear, or there is no PGC, the JSON must
        // hold null for the wide stream.
        if (!pgc || !(pgc->subp_control[i] & 0x80000000u)) {
            EXPECT_TRUE(streams["wide"].is_null());
            continue;
        }
        // Each byte holds a five-bit stream number, and the mask keeps the presence bit out of the
        // topmost. 0x80010203 gives normal 0x20, wide 0x21, letterbox 0x22 and panscan 0x23.
        const uint32_t c = pgc->subp_control[i];
        EXPECT_EQ(streams["normal"], 0x20 + int((c >> 24) & 0x1F));
        EXPECT_EQ(streams["wide"], 0x20 + int((c >> 16) & 0x1F));
        EXPECT_EQ(streams["letterbox"], 0x20 + int((c >> 8) & 0x1F));
        EXPECT_EQ(streams["panscan"], 0x20 + int(c & 0x1F));
    }
}

// Walks the language units and, within each, its PGCs. It is used for the manager's menus and the
// title set's.
void ExpectMenus(const json &ours, const pgci_ut_t *ut)
{
    // libdvdread leaves the pointer null where the IFO has no menu table; the JSON then has an
    // empty list, and the rest must not run.
    if (!ut) {
        EXPECT_TRUE(ours.empty());
        return;
    }
    ASSERT_EQ(ours.size(), size_t(ut->nr_of_lus));
    for (int lu = 0; lu < ut->nr_of_lus; ++lu) {
        const json &menu = ours[size_t(lu)];
        EXPECT_EQ(menu["language"], Language(ut->lu[lu].lang_code));
        const pgcit_t *pgcit = ut->lu[lu].pgcit;
        ASSERT_EQ(menu["pgcs"].size(), size_t(pgcit->nr_of_pgci_srp));
        for (int p = 0; p < pgcit->nr_of_pgci_srp; ++p) {
            const json &pgc = menu["pgcs"][size_t(p)];
            // Bit 7 of the entry id marks an entry PGC and the low four bits are the menu type:
            // 0x83 is an entry of type 3.
            EXPECT_EQ(pgc["entry"], (pgcit->pgci_srp[p].entry_id & 0x80) != 0);
            EXPECT_EQ(pgc["menuType"], pgcit->pgci_srp[p].entry_id & 0x0F);
            ExpectPgc(pgc,
                      *pgcit->pgci_srp[p].pgc,
                      "menu LU " + std::to_string(lu + 1) + " PGC " + std::to_string(p + 1));
        }
    }
}

// For undamaged input only: it expects status 0 and nothing on the error stream. The checks are
// EXPECTs because an ASSERT cannot be used in a function that returns a value.
json Info(const std::string &path)
{
    auto r = test::RunCli({"info", "--json", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    // After a failure the output is not parsed, since a parse exception would hide the status and
    // message reported above.
    return r.status == 0 ? json::parse(r.out) : json();
}

// The manager is compared first, then title set 1, then the folder form against the two
// single-file results already checked.
TEST(InfoDisc, EveryFieldIsWhatLibdvdreadReads)
{
    for (const char *disc : kDiscs) {
        SCOPED_TRACE(disc);
        QM_REQUIRE_DISC(disc);
        const fs::path videoTs = test::DiscDir(disc) / "VIDEO_TS";
        dvd_reader_t *dvd = DVDOpen(videoTs.c_str());
        ASSERT_NE(dvd, nullptr);
        // Number 0 opens the video manager, number 1 the files of VTS_01.
        ifo_handle_t *vmg = ifoOpen(dvd, 0);
        ifo_handle_t *vts = ifoOpen(dvd, 1);
        ASSERT_TRUE(vmg && vts);

        // The video manager: the title table.
        const json manager = Info((videoTs / "VIDEO_TS.IFO").string());
        EXPECT_EQ(manager["kind"], "vmg");
        EXPECT_EQ(manager["titleSetCount"], vmg->vmgi_mat->vmg_nr_of_title_sets);
        ASSERT_EQ(manager["titles"].size(), size_t(vmg->tt_srpt->nr_of_srpts));
        for (int t = 0; t < vmg->tt_srpt->nr_of_srpts; ++t) {
            const title_info_t &title = vmg->tt_srpt->title[t];
            const json &ours = manager["titles"][size_t(t)];
            // A title has two numbers: its title set, and its place within that set. Both are
            // compared, as mixing them up would go unnoticed on a disc where they are equal.
            EXPECT_EQ(ours["titleSet"], title.title_set_nr);
            EXPECT_EQ(ours["vtsTitle"], title.vts_ttn);
            EXPECT_EQ(ours["chapters"], title.nr_of_ptts);
            EXPECT_EQ(ours["angles"], title.nr_of_angles);
            EXPECT_EQ(ours["startSector"], title.title_set_sector);
        }
        // Both sides must agree on whether there is a first-play PGC before its contents are
        // compared.
        ASSERT_EQ(manager["firstPlay"].is_null(), vmg->first_play_pgc == nullptr);
        if (vmg->first_play_pgc)
            ExpectPgc(manager["firstPlay"], *vmg->first_play_pgc, "first play");
        ExpectMenus(manager["menus"], vmg->pgci_ut);

        // The title set: PGCs, streams, menus.
        const json set = Info((videoTs / "VTS_01_0.IFO").string());
        EXPECT_EQ(set["kind"], "vts");
        EXPECT_EQ(set["titleSet"], 1);
        const vtsi_mat_t &mat = *vts->vtsi_mat;
        EXPECT_EQ(set["video"]["standard"], mat.vts_video_attr.video_format == 1 ? "PAL" : "NTSC");
        EXPECT_EQ(set["video"]["aspect"],
                  mat.vts_video_attr.display_aspect_ratio == 3 ? "16:9" : "4:3");
        // The disc's truth data is a source apart from both readers, so an error they share would
        // show here.
        EXPECT_EQ(set["video"]["standard"], test::Truth(disc)["format"]);
        const pgcit_t *pgcit = vts->vts_pgcit;
        ASSERT_EQ(set["pgcs"].size(), size_t(pgcit->nr_of_pgci_srp));
        for (int p = 0; p < pgcit->nr_of_pgci_srp; ++p)
            ExpectPgc(set["pgcs"][size_t(p)],
                      *pgcit->pgci_srp[p].pgc,
                      "PGC " + std::to_string(p + 1));
        // Stream ids are checked against the first PGC's control words. With no PGC the null
        // pointer limits the audio check to attributes.
        const pgc_t *first = pgcit->nr_of_pgci_srp ? pgcit->pgci_srp[0].pgc : nullptr;
        ExpectAudio(set["audio"], mat.vts_audio_attr, mat.nr_of_vts_audio_streams, first);
        ExpectSubpictures(set["subpictures"], mat.vts_subp_attr, mat.nr_of_vts_subp_streams, first);
        // The menu has one audio attribute rather than an array, so its address is passed as an
        // array of at most one. No PGC goes with it, and no stream ids are compared.
        ExpectAudio(set["menuAudio"], &mat.vtsm_audio_attr, mat.nr_of_vtsm_audio_streams, nullptr);
        ExpectMenus(set["menus"], vts->pgci_ut);
        // The streams the disc was authored with.
        const json truth = test::Truth(disc);
        ASSERT_EQ(set["subpictures"].size(), truth["subtitleStreams"].size());
        for (size_t i = 0; i < truth["subtitleStreams"].size(); ++i)
            EXPECT_EQ(set["subpictures"][i]["language"], truth["subtitleStreams"][i]["lang"]);

        // A folder gives both in one object.
        const json folder = Info(videoTs.string());
        EXPECT_EQ(folder["videoManager"]["titles"], manager["titles"]);
        ASSERT_EQ(folder["titleSets"].size(), 1u);
        EXPECT_EQ(folder["titleSets"][0]["pgcs"], set["pgcs"]);

        // The IFO handles were opened through the dvd reader, so they are closed before it.
        ifoClose(vts);
        ifoClose(vmg);
        DVDClose(dvd);
    }
}

// A damaged IFO: the message names what is wrong, the rest is still read, the exit is 1.
TEST(InfoDisc, ADamagedIfoSaysWhatIsWrongAndWhatCouldStillBeRead)
{
    QM_REQUIRE_DISC("pal");
    const auto original = test::ReadFileBytes(test::DiscFile("pal", "VTS_01_0.IFO"));
    // The file must be longer than the 3000 bytes the truncation case keeps, or that resize would
    // not cut it.
    ASSERT_GT(original.size(), 4096u);
    // IFO numbers are big-endian; putting them together byte by byte works on any host.
    auto be32 = [](const std::vector<uint8_t> &b, size_t at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8
               | b[at + 3];
    };
    auto put32 = [](std::vector<uint8_t> &b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    // Offset 0xCC of the title set header holds the start of the PGC table in sectors from the
    // start of the IFO. A value of 2 would give byte 4096.
    const size_t pgcit = size_t(be32(original, 0xCC)) * 2048;
    struct Case
    {
        const char *name;
        // Takes the bytes by reference and edits them in place. Several cases capture pgcit and
        // the helpers by reference, so those must outlive the array.
        std::function<void(std::vector<uint8_t> &)> damage;
        const char *message;
        size_t pgcs; // still read
    } cases[] = {
        {"truncated",
         [](std::vector<uint8_t> &b) { b.resize(3000); },
         "the file is cut short: it holds 3000 bytes",
         0},
        {"zeroed PGC table",
         [&](std::vector<uint8_t> &b) {
             // These 16 bytes are the table's 8-byte header with its PGC count, and the first
             // 8-byte entry.
             std::fill(b.begin() + long(pgcit), b.begin() + long(pgcit) + 16, 0);
         },
         "the title PGC table (VTS_PGCIT) lists no PGCs",
         0},
        {"no PGC table",
         [&](std::vector<uint8_t> &b) { put32(b, 0xCC, 0); },
         "there is no title PGC table (VTS_PGCIT)",
         0},
        {"PGC table past the end",
         [&](std::vector<uint8_t> &b) { put32(b, 0xCC, 200); },
         "points to sector 200, past the end of the file",
         0},
        {"PGC past its table",
         [&](std::vector<uint8_t> &b) { put32(b, pgcit + 12, 60000); },
         "PGC 1 of the title PGC table (VTS_PGCIT) lies at byte",
         0},
        {"cells past their table",
         [&](std::vector<uint8_t> &b) {
             // The entry's offset at pgcit + 12 counts from the start of the table, not of the
             // file. Byte 3 of the PGC is its cell count; the PGC itself stays readable, which is
             // why one is expected.
             const size_t pgc = pgcit + be32(b, pgcit + 12);
             b[pgc + 3] = 200; // 200 cells claimed
         },
         "its cell tables hold",
         1},
        {"no IFO at all",
         [](std::vector<uint8_t> &b) { std::fill(b.begin(), b.begin() + 12, 'x'); },
         "it is no IFO file",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const test::ScratchDir dir("info-damaged");
        std::vector<uint8_t> bytes = original;
        c.damage(bytes);
        const fs::path ifo = dir.dir / "VTS_01_0.IFO";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the command opens it.
        std::ofstream(ifo, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        auto r = test::RunCli({"info", "--json", ifo.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Only the case that overwrites the file's identifier leaves nothing to read; the others
        // must list what was read.
        EXPECT_NE(r.err.find(std::string(c.name) == "no IFO at all" ? "nothing could be read"
                                                                    : "still read: "),
                  std::string::npos)
            << r.err;
        // The JSON is still printed with status 1, and the damage is reported in it as well as on
        // the error stream.
        ASSERT_FALSE(r.out.empty());
        const json out = json::parse(r.out);
        EXPECT_FALSE(out["problems"].empty());
        if (std::string(c.name) != "no IFO at all") {
            // The attributes in the header are read whatever became of the tables.
            EXPECT_EQ(out["audio"].size(), 2u);
            EXPECT_EQ(out["subpictures"].size(), 2u);
            EXPECT_EQ(out["pgcs"].size(), c.pgcs);
        }
    }
    // Commands that need the VOBs say that they are not there.
    const test::ScratchDir alone("info-alone");
    fs::copy_file(test::DiscFile("pal", "VTS_01_0.IFO"), alone.dir / "VTS_01_0.IFO");
    auto scan = test::RunCli({"scan", (alone.dir / "VTS_01_0.IFO").string()});
    EXPECT_EQ(scan.status, 1);
    EXPECT_NE(scan.err.find("There are no VOB files of title set 1 next to"), std::string::npos)
        << scan.err;
    // The lone IFO is enough for info, unlike for scan.
    EXPECT_EQ(test::RunCli({"info", (alone.dir / "VTS_01_0.IFO").string()}).status, 0);
}

} // namespace
} // namespace qm
