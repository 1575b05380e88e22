// The scan on the generated discs, checked against FFmpeg (ffprobe), libdvdread and the
// ground truth the generator wrote.
#include "RecordingHooks.h"
#include "TestSupport.h"
#include "dvdnav/IfoInfo.h"
#include "spu/ControlSequence.h"
#include "spu/Picture.h"
#include "vob/SpuStore.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

using namespace qm;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Opens a disc's title domain (or one file) and scans it.
void ScanDisc(SpuStore &store,
              const std::string &disc,
              const std::string &file = "VTS_01_1.VOB",
              bool fullDomain = true)
{
    // Clears the store first, so the scan does not build on files opened earlier.
    store.Reset();
    std::string path = test::DiscFile(disc, file);
    // The full domain is needed for the title tests, where units cross file boundaries. The menu
    // test opens its one file alone.
    if (fullDomain)
        store.files.ExpandFullDomain(path);
    else
        ASSERT_EQ(store.files.AddFile(path), 0);
    store.Scan({});
    ASSERT_EQ(store.scanState, kScanFinished);
}

// The parameter is the name of the disc, so one test body serves several discs.
class ScanDiscTest : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override { ResetParseErrorReports(); }
    test::RecordingHooks hooks;
};

} // namespace

TEST_P(ScanDiscTest, UnitsAndTimesMatchFfprobeAndTheRenderedText)
{
    const std::string disc = GetParam();
    QM_REQUIRE_DISC(disc);
    if (!test::HaveProgram("ffprobe"))
        GTEST_SKIP() << "ffprobe not installed";
    // The expected values come from two sides: ffprobe gives the times as they are on the disc,
    // the ground truth gives durations, flags and unit counts.
    json truth = test::Truth(disc);
    SpuStore store;
    ScanDisc(store, disc);
    EXPECT_TRUE(hooks.alerts.empty()) << hooks.alerts.front();
    EXPECT_EQ(store.GetVideoFormat(), truth["format"] == "PAL" ? kFormatPal : kFormatNtsc);
    EXPECT_EQ(store.pictureHeight, truth["height"].get<int>());

    auto probed
        = test::ProbeSubtitlePts(test::ConcatInput(test::DiscDir(disc) / "VIDEO_TS", truth));
    // The length of a frame is part of the tolerance for durations below: for PAL 40 ms and one
    // step of 11.4 ms make 51.4 ms, for NTSC 33.4 and 11.4 make 44.8 ms.
    const double frameMs = truth["format"] == "PAL" ? 40.0 : 1001.0 / 30.0;
    int streamsChecked = 0;
    for (const auto &stream : truth["subtitleStreams"]) {
        const int id = stream["id"];
        SCOPED_TRACE(testing::Message() << "stream 0x" << std::hex << id);
        // Subtitle stream ids start at 0x20, so id 0x21 is found at index 1.
        const auto &list = store.streams[size_t(id - 0x20)];
        ASSERT_EQ(int(list.size()), stream["units"].get<int>());
        // The lengths are asserted before the loop because it uses one index for all three lists.
        ASSERT_EQ(probed[id].size(), list.size());
        const auto &subs = stream["subtitles"];
        ASSERT_EQ(subs.size(), list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "unit " << i);
            const SpuRecord &r = *list[i];
            EXPECT_EQ(r.rawPts, uint32_t(probed[id][i]));
            EXPECT_EQ(r.indexInStream, i);
            const double truthMs
                = (subs[i]["end"].get<double>() - subs[i]["start"].get<double>()) * 1000.0;
            // The multiplexer rounds the delay word (steps of 1024 ticks, 11.4 ms) up and the
            // frame snapping rounds up again: at most one frame and one step apart.
            EXPECT_NEAR(DelayMs(r, -1), truthMs, frameMs + 1024.0 / 90.0);
            EXPECT_EQ(r.HasForcedStart(), subs[i]["forced"].get<bool>());
            // The first unit has no predecessor to compare with.
            if (i > 0) {
                EXPECT_GT(r.contPts, list[i - 1]->contPts) << "continuous PTS must increase";
            }
        }
        ++streamsChecked;
    }
    // Shows that the loop ran for each stream the ground truth lists.
    EXPECT_EQ(streamsChecked, int(truth["subtitleStreams"].size()));
    EXPECT_EQ(store.Total(), int(store.master.size()));
    // Holds here because the whole title domain was loaded; the menu test expects the opposite.
    EXPECT_TRUE(store.retimeAllowed);
}

// Each name becomes a test of its own, so a skip or a fatal failure on one disc leaves the others
// running.
INSTANTIATE_TEST_SUITE_P(Discs, ScanDiscTest, testing::Values("pal", "ntsc", "sample"));

TEST(ScanDisc, UnitSpanningTwoFilesIsAssembledAcrossTheBoundary)
{
    QM_REQUIRE_DISC("pal");
    json truth = test::Truth("pal");
    // Without an entry the loop below would not run and the test would pass without checking
    // anything.
    ASSERT_FALSE(truth["spanningUnits"].empty());
    SpuStore store;
    ScanDisc(store, "pal");
    for (const auto &span : truth["spanningUnits"]) {
        const int stream = span["stream"].get<int>() - 0x20;
        const SpuRecord &r = *store.streams[size_t(stream)].at(span["index"].get<size_t>());
        // A unit that lies in two files has at least two packs; the lines below index the first
        // and the last one.
        ASSERT_GE(r.packCount, 2u);
        EXPECT_EQ(r.packs[0].lba, span["firstLba"].get<uint32_t>());
        EXPECT_EQ(r.packs[r.packCount - 1].lba, span["lastLba"].get<uint32_t>());
        EXPECT_NE(r.packs[0].file, r.packs[r.packCount - 1].file);
        // The pack address counts through the whole domain, while sectorInFile starts again with
        // each file. Sector 0 means that the last pack is the first one in its file, so the file
        // boundary lies directly before it.
        EXPECT_EQ(r.packs[r.packCount - 1].sectorInFile, 0u);
        const json &unit = truth["subtitleStreams"][size_t(stream)]["subtitles"]
                                [span["index"].get<size_t>()]["unit"];
        EXPECT_EQ(r.size, unit["size"].get<int>());
        EXPECT_EQ(r.SequenceCount(), unit["sequences"].get<int>());
        EXPECT_EQ(std::vector<int>(r.area, r.area + 4), unit["area"].get<std::vector<int>>());
    }
    // Two units after one navigation pack.
    for (const auto &shared : truth["sharedVobus"]) {
        const auto &list = store.streams[size_t(shared["stream"].get<int>() - 0x20)];
        auto units = shared["units"].get<std::vector<size_t>>();
        // Both units must name the same navigation pack; this is the situation in which onePerVobu
        // has to be false for the stream.
        EXPECT_EQ(list.at(units[0])->navLba, shared["navLba"].get<int>());
        EXPECT_EQ(list.at(units[1])->navLba, shared["navLba"].get<int>());
        EXPECT_FALSE(store.onePerVobu[size_t(shared["stream"].get<int>() - 0x20)]);
    }
}

TEST(ScanDisc, MenuUnitCarriesItsButtonsAndHighlightColours)
{
    QM_REQUIRE_DISC("menu");
    json menu = test::Truth("menu")["menu"];
    SpuStore store;
    // The menu VOB is opened by itself, without the title domain.
    ScanDisc(store, "menu", "VTS_01_0.VOB", false);
    ASSERT_EQ(store.Total(), 1);
    const SpuRecord &r = *store.master[0];
    const json &nav = menu["nav"];
    // Asserted first, since the loop takes its limit from the record and indexes the ground truth
    // with it.
    ASSERT_EQ(r.buttonCount, nav["buttons"].size());
    EXPECT_TRUE(r.IsForcedMenu());
    for (size_t i = 0; i < r.buttonCount; ++i) {
        const json &b = nav["buttons"][i];
        EXPECT_EQ(r.buttonX[i], b["x0"].get<int>());
        EXPECT_EQ(r.buttonY[i], b["y0"].get<int>());
        // The size is the plain difference of the corners, without adding one: x0 = 100 and x1 =
        // 220 give a width of 120.
        EXPECT_EQ(r.buttonWidth[i], b["x1"].get<int>() - b["x0"].get<int>());
        EXPECT_EQ(r.buttonHeight[i], b["y1"].get<int>() - b["y0"].get<int>());
        EXPECT_EQ(r.buttonColourSet[i], b["colourGroup"].get<int>());
    }
    // The names differ between the two sides: the generator's "highlight" is the selection here,
    // and its "select" is the action. Only the first colour group is compared.
    const json &group = nav["colourGroups"][0];
    EXPECT_EQ(std::vector<int>(r.selectionColours[0], r.selectionColours[0] + 4),
              group["highlight"]["colour"].get<std::vector<int>>());
    EXPECT_EQ(std::vector<int>(r.selectionContrasts[0], r.selectionContrasts[0] + 4),
              group["highlight"]["contrast"].get<std::vector<int>>());
    EXPECT_EQ(std::vector<int>(r.actionColours[0], r.actionColours[0] + 4),
              group["select"]["colour"].get<std::vector<int>>());
    EXPECT_EQ(std::vector<int>(r.actionContrasts[0], r.actionContrasts[0] + 4),
              group["select"]["contrast"].get<std::vector<int>>());
    EXPECT_FALSE(store.retimeAllowed);
}

// Walks through the cells of the first program chain as libdvdread reads them and compares
// palette, languages and display modes with what the scan stored for the same cell.
TEST(ScanDisc, VcidsLanguagesModesAndPalettesAgreeWithLibdvdread)
{
    for (std::string disc : {"pal", "ntsc"}) {
        SCOPED_TRACE(disc);
        QM_REQUIRE_DISC(disc);
        SpuStore store;
        ScanDisc(store, disc);

        dvd_reader_t *dvd = DVDOpen((test::DiscDir(disc) / "VIDEO_TS").c_str());
        ASSERT_NE(dvd, nullptr);
        ifo_handle_t *vts = ifoOpen(dvd, 1);
        ASSERT_NE(vts, nullptr);
        const pgc_t *pgc = vts->vts_pgcit->pgci_srp[0].pgc;
        const auto &video = vts->vtsi_mat->vts_video_attr;
        // Modes the video attributes allow, as libdvdread decodes them.
        uint8_t allowed = 0;
        // The modes are bits: 1 for 4:3, 2 for wide, 4 for letterbox, 8 for pan and scan. Aspect
        // ratio 3 is 16:9, where a set bit in permitted_df forbids a mode: the value 1 removes
        // letterbox and leaves 2 | 8 = 10.
        if (video.display_aspect_ratio == 3)
            allowed = uint8_t(2 | ((video.permitted_df & 1) ? 0 : 4)
                              | ((video.permitted_df & 2) ? 0 : 8));
        else if (video.display_aspect_ratio == 0)
            allowed = 1;

        for (int c = 0; c < pgc->nr_of_cells; ++c) {
            // VOB id and cell number together are the key, as cell numbers start again in each
            // VOB.
            uint16_t vob = pgc->cell_position[c].vob_id_nr;
            uint8_t cell = pgc->cell_position[c].cell_nr;
            const VcidInfo *info = store.FindVcidInfo(vob, cell);
            ASSERT_NE(info, nullptr) << vob << "/" << cell;
            for (int n = 0; n < 16; ++n) {
                uint32_t entry = pgc->palette[n];
                uint8_t rgb[3];
                // A palette entry holds Y, Cr and Cb from the third byte down to the lowest; the
                // top byte is unused.
                YCrCbToRgb(uint8_t(entry >> 16), uint8_t(entry >> 8), uint8_t(entry), rgb);
                EXPECT_EQ(info->clut->rgb[size_t(n)],
                          (std::array<uint8_t, 3>{rgb[0], rgb[1], rgb[2]}));
            }
            for (int s = 0; s < vts->vtsi_mat->nr_of_vts_subp_streams; ++s) {
                uint32_t control = pgc->subp_control[s];
                // The top bit marks a stream that exists in this program chain; without it the
                // other bits mean nothing.
                if (!(control >> 31))
                    continue;
                // Each display mode has its own stream number in the word. 0x80010203 means stream
                // 0 for 4:3, 1 for wide, 2 for letterbox and 3 for pan and scan.
                int physical43 = (control >> 24) & 0x1F, wide = (control >> 16) & 0x1F;
                int letterbox = (control >> 8) & 0x1F, panscan = control & 0x1F;
                // The scan's tables are indexed by the physical stream, so the number that fits
                // the aspect ratio of the video is chosen.
                int physical = video.display_aspect_ratio == 3 ? wide : physical43;
                uint16_t lang = vts->vtsi_mat->vts_subp_attr[s].lang_code;
                // The language is two letters in one word, the first in the high byte: 0x656E is
                // "en".
                EXPECT_EQ(info->spLanguage[size_t(physical)][0], char(lang >> 8));
                EXPECT_EQ(info->spLanguage[size_t(physical)][1], char(lang & 0xFF));
                // One stream can serve several modes. With 0x80000000 all four numbers are 0,
                // which gives 15, and the mask then leaves only 1 on a 4:3 title.
                uint8_t modes = 0;
                if (physical43 == physical)
                    modes |= 1;
                if (wide == physical)
                    modes |= 2;
                if (letterbox == physical)
                    modes |= 4;
                if (panscan == physical)
                    modes |= 8;
                EXPECT_EQ(info->spModes[size_t(physical)], modes & allowed);
            }
        }
        // Every unit has the colour table of its cell.
        for (const SpuRecord *r : store.master)
            EXPECT_EQ(r->clut, store.GetClut(r->vobId, r->cellId));
        // Closed only here because pgc and video point into the data of this handle; the reader
        // goes last, as the handle was opened from it.
        ifoClose(vts);
        DVDClose(dvd);
    }
}
