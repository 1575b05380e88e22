// The preview engine on the generated discs: the frame behind each subpicture against
// FFmpeg's decoding of the same I-picture, the seek rules across the parts of a title, the
// display modes on the presented bitmap, the menu's buttons, and the CLI's frame command.
#include "FfmpegFrames.h"
#include "TestSupport.h"
#include "preview/FrameScaler.h"
#include "preview/PreviewEngine.h"
#include "vob/SpuStore.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>

using namespace qm;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Stands in for both the engine's parent and its window, so one object sees the posted codes and
// the presented bitmaps. It keeps the whole list of codes but only the latest bitmap. Each method
// that touches this data takes the mutex, so the engine may call in from another thread while a
// test reads.
class Recorder : public EngineParent, public EngineWindow
{
public:
    void PostEngineMessage(int code) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.push_back(code);
    }
    void Place(int, int, int, int) override {}
    void Show(const uint8_t *pixels, int width, int height) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copies the pixels, so the engine's buffer need not outlive the call. Rows are taken as
        // packed, three bytes per pixel; the widths used here, 720 and 640, give row lengths
        // divisible by 4, so no padding arises.
        shown_.assign(pixels, pixels + size_t(width) * size_t(height) * 3);
        width_ = width;
        height_ = height;
    }
    int LastCode() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // 0 means that nothing has been posted yet.
        return codes_.empty() ? 0 : codes_.back();
    }
    // Returns a copy made under the same lock as the size, so width, height and pixels belong to
    // one Show call.
    std::vector<uint8_t> Shown(int *w, int *h) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        *w = width_;
        *h = height_;
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> codes_;
    std::vector<uint8_t> shown_;
    int width_ = 0, height_ = 0;
};

// Polls until the engine reports idle, for 60 s at most; the deadline is looked at only between
// two WaitIdle calls. ASSERT_LT needs a void function and leaves only this one, so after a timeout
// the calling test is marked failed but runs on.
void WaitRun(PreviewEngine &engine)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!engine.WaitIdle())
        ASSERT_LT(std::chrono::steady_clock::now(), until);
}

// The title's parts laid end to end, as FFmpeg reads the set.
std::string TitleFile(const std::string &disc, const json &truth)
{
    // Joining the parts in order makes a sector number of the whole title also a sector number in
    // this file. The tests rely on that when they pass the same number to the engine and to
    // FFmpeg.
    fs::path out = test::TempDir("title-" + disc) / "title.vob";
    std::ofstream o(out, std::ios::binary);
    for (const auto &name : truth["titleVobs"]) {
        std::ifstream in(test::DiscFile(disc, name.get<std::string>()), std::ios::binary);
        o << in.rdbuf();
    }
    // The returned string is built first, then the stream's destructor flushes and closes the
    // file, so the caller finds it complete.
    return out.string();
}

// The parameter is the name of the disc, which selects both the VOBs and the truth data.
class PreviewDisc : public ::testing::TestWithParam<std::string>
{
protected:
    // Opens the title and waits for the run that opening starts, since IsInitialised is meaningful
    // only after that. Call it first in a test; its assertions leave only this helper.
    void Open(const std::string &file)
    {
        engine_.SetMaxScale(1.5f);
        engine_.Create(&rec_, &rec_, 1.0f, 1.0f, 0, 0);
        ASSERT_EQ(engine_.OpenFiles(file, true, 1), 0);
        WaitRun(engine_);
        ASSERT_TRUE(engine_.IsInitialised());
    }
    // The picture record holds a file number and a sector within that file. SetSector's return
    // value turns the pair into a sector of the whole title, which can be compared with the
    // truth's navLba.
    int64_t Shown()
    {
        PictureRecord p = engine_.LastShownPicture();
        return engine_.SetSector(p.file, p.sector);
    }
    // Declared before the engine, and therefore destroyed after it: the engine is given pointers
    // to this object in Open.
    Recorder rec_;
    PreviewEngine engine_;
};

// The frame behind a unit: the I-picture at the unit's VOBU, as the window asks for it.
TEST_P(PreviewDisc, FrameAtEachUnitsVobuEqualsFfmpegDecoding)
{
    // Walks a sample of the subtitle units and checks three things for each: which VOBU the engine
    // went to, the PTS of the picture it showed, and the pixels against FFmpeg's decoding of the
    // same picture.
    const std::string disc = GetParam();
    QM_REQUIRE_DISC(disc);
    json truth = test::Truth(disc);
    Open(test::DiscFile(disc, "VTS_01_1.VOB"));
    EXPECT_EQ(engine_.TotalSectors(), truth["titleSectors"].get<int>());
    SequenceInfo s = engine_.Sequence();
    EXPECT_EQ(s.horizontalSize, truth["width"].get<int>());
    EXPECT_EQ(s.verticalSize, truth["height"].get<int>());
    // These are the MPEG-2 sequence header's aspect codes: 3 is 16:9 and 2 is 4:3.
    EXPECT_EQ(s.aspectRatio, truth["aspect"] == "16:9" ? 3 : 2);

    const std::string title = TitleFile(disc, truth);
    auto probes = test::ProbeIPictures(title);
    ASSERT_FALSE(probes.empty());
    std::vector<int64_t> navLbas;
    for (const auto &stream : truth["subtitleStreams"])
        for (const auto &sub : stream["subtitles"])
            navLbas.push_back(sub["unit"]["navLba"].get<int64_t>());
    // Units of different streams can lie in the same VOBU. unique drops only neighbouring
    // duplicates, so the list has to be sorted first.
    std::sort(navLbas.begin(), navLbas.end());
    navLbas.erase(std::unique(navLbas.begin(), navLbas.end()), navLbas.end());
    ASSERT_GE(navLbas.size(), 5u);

    double worst = 99;
    // Takes roughly eight to fifteen units from a long list and every one from a short list. With
    // 5 units, 5 / 8 is 0 and max raises the step to 1; with 40 the step is 5 and 8 frames are
    // checked. Without the max the loop would never advance.
    for (size_t i = 0; i < navLbas.size(); i += std::max<size_t>(1, navLbas.size() / 8)) {
        const int64_t nav = navLbas[i];
        // The return value is the sector the engine settles on; for the start of a VOBU it must be
        // the requested one.
        ASSERT_EQ(engine_.ShowFrameAt(int32_t(nav), 1), nav);
        WaitRun(engine_);
        ASSERT_EQ(rec_.LastCode(), ID_RUN_ENDED);
        // A VOBU starts with its I-picture: that one is shown, recorded at the nav pack.
        EXPECT_EQ(Shown(), nav) << "VOBU " << nav;
        // The first I-picture after the nav pack, which relies on the probes being in ascending
        // sector order. As the nav pack fills one sector, the picture has to begin in the very
        // next one.
        auto probe = std::find_if(probes.begin(), probes.end(), [&](const auto &p) {
            return p.sector > nav;
        });
        ASSERT_NE(probe, probes.end());
        EXPECT_EQ(probe->sector, nav + 1);
        EXPECT_EQ(engine_.LastShownPicture().pts, probe->pts);

        std::vector<uint8_t> ours;
        int w = 0, h = 0;
        ASSERT_TRUE(engine_.CopyCurrentFrame(&ours, &w, &h));
        test::FfmpegPicture ff;
        ASSERT_TRUE(test::DecodeIPictureWithFfmpeg(title, nav, test::TempDir("ffdec"), &ff));
        // Checked before the pixels, because Psnr is given a single length for both buffers.
        ASSERT_EQ(ff.width, w);
        ASSERT_EQ(ff.height, h);
        auto theirs = test::FfmpegPictureToBgr(ff);
        double psnr = test::Psnr(ours.data(), theirs.data(), ours.size());
        worst = std::min(worst, psnr);
        std::printf("%s: VOBU %6lld, I-picture PTS %9u: PSNR %.2f dB\n",
                    disc.c_str(),
                    (long long) nav,
                    probe->pts,
                    psnr);
        // By the usual definition for 8-bit samples, 45 dB is a root mean square error of about
        // 1.4 levels: 255 / 10^(45 / 20) = 1.43. That leaves room for rounding but not for a wrong
        // picture or colour matrix.
        EXPECT_GE(psnr, 45.0) << disc << " VOBU " << nav;
        if (i == 0) {
            // FFmpeg's own conversion agrees wherever its other chroma upsampling does not
            // matter: the same matrix.
            auto swscale = test::FfmpegBgrOfIPicture(title, nav, test::TempDir("ffbgr"));
            // Both comparisons below read the two buffers over one common size.
            ASSERT_EQ(swscale.size(), ours.size());
            double flat = test::FlatAreaPsnr(ours.data(), swscale.data(), w, h);
            double whole = test::Psnr(ours.data(), swscale.data(), ours.size());
            std::printf("%s: VOBU %6lld against FFmpeg's swscale: flat areas %.2f dB, whole "
                        "frame %.2f dB\n",
                        disc.c_str(),
                        (long long) nav,
                        flat,
                        whole);
            // Only the flat areas have a limit; the figure for the whole frame is just printed.
            EXPECT_GE(flat, 45.0);
        }
    }
    std::printf("%s: lowest PSNR %.2f dB\n", disc.c_str(), worst);
}

// Runs each TEST_P of the fixture once per disc.
INSTANTIATE_TEST_SUITE_P(Titles, PreviewDisc, ::testing::Values("pal", "ntsc"));

// Seeks to sectors of the whole title and expects the first I-picture at or after each one, even
// across a part boundary. The expected pictures come from probing the joined title, independently
// of the engine's own division into files.
TEST(PreviewDiscSeek, SeekRulesAcrossTheTitleParts)
{
    QM_REQUIRE_DISC("pal");
    json truth = test::Truth("pal");
    Recorder rec;
    PreviewEngine engine;
    engine.Create(&rec, &rec, 1.0f, 1.0f, 0, 0);
    ASSERT_EQ(engine.OpenFiles(test::DiscFile("pal", "VTS_01_1.VOB"), true, 1), 0);
    WaitRun(engine);
    // Only the first part was named; the engine has to find the other two itself.
    ASSERT_EQ(engine.FileCount(), 3);
    auto probes = test::ProbeIPictures(TitleFile("pal", truth));
    ASSERT_GE(probes.size(), 10u);
    const int64_t total = engine.TotalSectors();
    // The split sectors are the title sectors at which the second and third parts begin.
    const int64_t part2 = truth["splitSectors"][0].get<int64_t>();
    const int64_t part3 = truth["splitSectors"][1].get<int64_t>();
    // Dereferences the search result without testing for the end, so it may only be called with a
    // sector that has an I-picture at or after it. The last case below has none and names
    // probes.back() directly.
    auto next = [&](int64_t sector) {
        return *std::find_if(probes.begin(), probes.end(), [&](const auto &p) {
            return p.sector >= sector;
        });
    };
    // The probe gives the sector where the I-picture starts; the nav pack that opens the VOBU is
    // one before it.
    const int64_t vobu = probes[5].sector - 1;
    // The second case starts 20 sectors into the VOBU, past the I-picture at vobu + 1, so the next
    // VOBU's picture is due. The last case starts at the title's final sector, where no I-picture
    // follows, and expects the last one there is.
    struct Case
    {
        const char *what;
        int64_t sector;
        test::ProbedPicture expected;
    } cases[] = {
        {"start of a VOBU", vobu, probes[5]},
        {"inside a VOBU, after its I-picture", vobu + 20, probes[6]},
        {"first sector of VTS_01_2.VOB", part2, next(part2)},
        {"fewer than 16 sectors into VTS_01_3.VOB", part3 + 7, next(part3 + 7)},
        {"after the last I-picture", total - 1, probes.back()},
    };
    std::printf("%-42s %8s %10s %6s %8s %10s\n",
                "seek",
                "sector",
                "I (LBA)",
                "file",
                "sector",
                "I pts");
    for (const Case &c : cases) {
        engine.ShowFrameAt(int32_t(c.sector), 1);
        WaitRun(engine);
        EXPECT_EQ(rec.LastCode(), ID_RUN_ENDED) << c.what;
        PictureRecord p = engine.LastShownPicture();
        // The engine records a picture at its nav pack, the probe at the picture's own pack, hence
        // the + 1. In the first case the engine reports vobu, and vobu + 1 is probes[5].sector.
        EXPECT_EQ(engine.SetSector(p.file, p.sector) + 1, c.expected.sector) << c.what;
        EXPECT_EQ(p.pts, c.expected.pts) << c.what;
        std::printf("%-42s %8lld %10lld %6d %8d %10u\n",
                    c.what,
                    (long long) c.sector,
                    (long long) engine.SetSector(p.file, p.sector),
                    p.file,
                    p.sector,
                    p.pts);
    }
}

// Decodes one frame, then presents it in several scales and modes. Each presented bitmap is
// compared with the decoded frame at positions worked out by hand, so no scaling code is needed to
// know the expected pixels.
TEST(PreviewDiscModes, DisplayModesOnThePresentedBitmap)
{
    // NTSC 720 x 480, as the display-mode rules describe them.
    QM_REQUIRE_DISC("ntsc");
    Recorder rec;
    PreviewEngine engine;
    engine.SetMaxScale(1.5f);
    engine.Create(&rec, &rec, 1.0f, 1.0f, 0, 0);
    ASSERT_EQ(engine.OpenFiles(test::DiscFile("ntsc", "VTS_01_1.VOB"), true, 1), 0);
    WaitRun(engine);
    engine.ShowFrameAt(400, 1);
    WaitRun(engine);
    std::vector<uint8_t> frame;
    int fw = 0, fh = 0;
    ASSERT_TRUE(engine.CopyCurrentFrame(&frame, &fw, &fh));
    ASSERT_EQ(fw, 720);
    ASSERT_EQ(fh, 480);
    // Rows are counted in buffer order and the three colour bytes are compared together. There is
    // no range check, so row and col must lie inside the bitmap.
    auto pixel = [](const std::vector<uint8_t> &b, int w, int row, int col) {
        return std::vector<uint8_t>(b.begin() + (row * w + col) * 3,
                                    b.begin() + (row * w + col) * 3 + 3);
    };
    int w = 0, h = 0;

    auto shown = rec.Shown(&w, &h);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(shown, frame) << "normal at 1.0: the frame as decoded";

    // 720 * 0.8889 is 640.008, which gives a width of 640. With true as the last argument the new
    // bitmap is presented at once; no Refresh follows here.
    engine.SetScale(0.8889f, 1.0f, true);
    shown = rec.Shown(&w, &h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    // Column 0 maps to column 0 at this scale, so the left edge can be compared without knowing
    // how the columns between are chosen.
    for (int row = 0; row < 480; row += 53)
        EXPECT_EQ(pixel(shown, 640, row, 0), pixel(frame, 720, row, 0)) << "row " << row;

    // Changing the mode needs a Refresh before the recorder holds the new bitmap. The decoded
    // frame is reused, so there is no new seek to wait for.
    engine.SetDisplayMode(kDisplayLetterbox);
    engine.Refresh();
    shown = rec.Shown(&w, &h);
    int black = 0;
    // Counts rows whose bytes are all zero. A black row in the picture itself would be counted
    // too, so the frame at sector 400 must not have one.
    for (int row = 0; row < 480; ++row)
        black += std::all_of(shown.begin() + row * 640 * 3,
                             shown.begin() + (row + 1) * 640 * 3,
                             [](uint8_t v) { return v == 0; });
    // Letterbox squeezes the 480 rows to three quarters, 360, and leaves 120 black, 60 on each
    // side. The picture then fills rows 60 to 419, whose ends are the frame's rows 0 and 479.
    EXPECT_EQ(black, 120) << "60 black rows at the bottom and at the top";
    EXPECT_EQ(pixel(shown, 640, 60, 0), pixel(frame, 720, 0, 0));
    EXPECT_EQ(pixel(shown, 640, 419, 0), pixel(frame, 720, 479, 0));

    engine.SetDisplayMode(kDisplayPanScan);
    engine.Refresh();
    shown = rec.Shown(&w, &h);
    for (int row = 0; row < 480; row += 53) {
        // Pan-scan shows the middle three quarters of the width: 540 of 720 columns, with 90 cut
        // off on each side. Columns 90 to 629 are spread over the 640, so the two edges show
        // exactly those.
        EXPECT_EQ(pixel(shown, 640, row, 0), pixel(frame, 720, row, 90)) << "row " << row;
        EXPECT_EQ(pixel(shown, 640, row, 639), pixel(frame, 720, row, 629)) << "row " << row;
    }
}

// Checks the button rectangles read from the nav pack, then the outlines in four presentations.
// For each it builds the expected bitmap without outlines and a map of the edge pixels, and
// compares the presented bitmap with both.
TEST(PreviewDiscMenu, ThreeButtonsOutlinedWhereTheHighlightsAre)
{
    QM_REQUIRE_DISC("menu");
    json truth = test::Truth("menu");
    const json &navButtons = truth["menu"]["nav"]["buttons"];
    ASSERT_EQ(navButtons.size(), 3u);
    Recorder rec;
    PreviewEngine engine;
    // Pure green reads the same in RGB and BGR order, so the pixel test below does not depend on
    // the byte order of this value.
    engine.SetButtonOutline(true, 0x00FF00);
    engine.SetMaxScale(1.5f);
    engine.Create(&rec, &rec, 1.0f, 1.0f, 0, 0);
    ASSERT_EQ(engine.OpenFiles(test::DiscFile("menu", "VTS_01_0.VOB"), true, 1), 0);
    WaitRun(engine);
    ASSERT_EQ(engine.FileCount(), 1) << "a menu VOB opens alone";
    PictureRecord p = engine.LastShownPicture();
    ASSERT_EQ(p.navButtons.count, 3);
    std::vector<ButtonRect> rects;
    for (int k = 0; k < 3; ++k) {
        const json &b = navButtons[size_t(k)];
        ButtonRect r{b["x0"].get<int>(), b["x1"].get<int>(), b["y0"].get<int>(), b["y1"].get<int>()};
        EXPECT_EQ(p.navButtons.rects[size_t(k)], r) << "button " << k;
        rects.push_back(r);
    }
    std::vector<uint8_t> frame;
    int fw = 0, fh = 0;
    ASSERT_TRUE(engine.CopyCurrentFrame(&frame, &fw, &fh));

    struct Mode
    {
        int mode;
        float xs;
    } modes[] = {{kDisplayNormal, 1.0f},
                 {kDisplayNormal, 0.8889f},
                 {kDisplayLetterbox, 0.8889f},
                 {kDisplayPanScan, 0.8889f}};
    for (const Mode &m : modes) {
        // With false nothing is presented yet; the Refresh below shows scale and mode together.
        engine.SetScale(m.xs, 1.0f, false);
        engine.SetDisplayMode(m.mode);
        engine.Refresh();
        int w = 0, h = 0;
        auto shown = rec.Shown(&w, &h);
        std::vector<uint8_t> plain = frame;
        // At scale 1.0 the expected bitmap is the decoded frame itself. Otherwise it is scaled
        // here into a buffer that starts black, so rows which the scaler leaves alone compare as
        // black bands.
        if (m.xs != 1.0f) {
            plain.assign(size_t(w * h * 3), 0);
            ScaleFrame(frame.data(), fw, fh, 576, 1.0f, m.mode, plain.data(), w, h);
        }
        // Every pixel the presentation changed is on a button's edge, and every edge pixel
        // inside the bitmap is pure green.
        std::vector<uint8_t> edge(size_t(w * h), 0);
        for (const ButtonRect &b : rects) {
            OutlineRect r = ButtonOutline(b, m.xs, 1.0f, m.mode, fw, 576);
            // The outline counts y from the top while the bitmap stores its bottom row first,
            // hence h - 1 - y: with h = 576, y = 0 is row 575. Points outside the bitmap are
            // dropped, because pan-scan can push a button's edge past the side.
            auto mark = [&](int x, int y) {
                if (x >= 0 && x < w && y >= 0 && y < h)
                    edge[size_t((h - 1 - y) * w + x)] = 1;
            };
            // right and bottom are exclusive, so the last column and row are one less. Corners are
            // marked twice, which does no harm because the map holds a flag and not a count.
            for (int x = r.left; x < r.right; ++x) {
                mark(x, r.top);
                mark(x, r.bottom - 1);
            }
            for (int y = r.top; y < r.bottom; ++y) {
                mark(r.left, y);
                mark(r.right - 1, y);
            }
        }
        int green = 0, changed = 0;
        for (int i = 0; i < w * h; ++i) {
            const uint8_t *s = &shown[size_t(i) * 3];
            const uint8_t *f = &plain[size_t(i) * 3];
            if (edge[size_t(i)]) {
                // Bytes are in the order blue, green, red.
                green += s[0] == 0 && s[1] == 255 && s[2] == 0;
            } else {
                changed += !std::equal(s, s + 3, f);
            }
        }
        const int edges = int(std::count(edge.begin(), edge.end(), 1));
        EXPECT_EQ(changed, 0) << "mode " << m.mode << " scale " << m.xs;
        EXPECT_EQ(green, edges) << "mode " << m.mode << " scale " << m.xs;
        // Guards against passing with nothing drawn: if no edge fell inside the bitmap, green and
        // edges would both be 0 and still agree. The bound is that of three buttons of 40 by 40
        // pixels, 480 in all.
        EXPECT_GT(edges, 3 * 2 * (40 + 40)) << "mode " << m.mode;
    }
}

TEST(PreviewDiscCli, FrameCommandWritesTheFrameAsBmpAndPpm)
{
    QM_REQUIRE_DISC("pal");
    json truth = test::Truth("pal");
    // The fourth subtitle of the first stream, whose navLba is a sector of the whole title.
    const int64_t nav
        = truth["subtitleStreams"][0]["subtitles"][3]["unit"]["navLba"].get<int64_t>();
    fs::path dir = test::TempDir("cliframe");
    auto r = test::RunProcess({test::CliPath(),
                               "frame",
                               "--sector",
                               std::to_string(nav),
                               "--out",
                               (dir / "f.bmp").string(),
                               test::DiscFile("pal", "VTS_01_1.VOB")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(LBA " + std::to_string(nav) + ")"), std::string::npos) << r.out;
    // 54 bytes of headers plus 720 * 576 * 3 = 1244160 bytes of pixels.
    EXPECT_EQ(fs::file_size(dir / "f.bmp"), 1244214u);
    r = test::RunProcess({test::CliPath(),
                          "frame",
                          "--sector",
                          std::to_string(nav),
                          "--out",
                          (dir / "f.ppm").string(),
                          test::DiscFile("pal", "VTS_01_1.VOB")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The text header takes 15 bytes, so the file has 1244175.
    EXPECT_EQ(fs::file_size(dir / "f.ppm"),
              std::string("P6\n720 576\n255\n").size() + 720u * 576u * 3u);

    // The same pixels as the engine's frame, top-down RGB in the PPM.
    std::ifstream bmpIn(dir / "f.bmp", std::ios::binary), ppmIn(dir / "f.ppm", std::ios::binary);
    std::vector<uint8_t> bmp{std::istreambuf_iterator<char>(bmpIn), {}};
    std::vector<uint8_t> ppm{std::istreambuf_iterator<char>(ppmIn), {}};
    const size_t header = std::string("P6\n720 576\n255\n").size();
    // A BMP stores the bottom row first, so its first pixel is the bottom left one. In the
    // top-down PPM the same pixel begins the last row, 575.
    const uint8_t *bottomLeftBmp = bmp.data() + 54;
    const uint8_t *bottomLeftPpm = ppm.data() + header + 575 * 720 * 3;
    // Blue comes first in the BMP and last in the PPM, so indexes 0 and 2 are swapped.
    EXPECT_EQ(bottomLeftBmp[0], bottomLeftPpm[2]);
    EXPECT_EQ(bottomLeftBmp[2], bottomLeftPpm[0]);

    r = test::RunProcess({test::CliPath(),
                          "frame",
                          "--sector",
                          "0",
                          "--out",
                          (dir / "f.png").string(),
                          test::DiscFile("pal", "VTS_01_1.VOB")});
    EXPECT_EQ(r.status, 2) << "only .bmp and .ppm";
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The bitmap of a 24-bit BMP file, with its size.
std::vector<uint8_t> BmpPixels(const fs::path &p, int *w, int *h)
{
    auto bytes = ReadFile(p);
    // A file shorter than the headers yields no pixels and leaves w and h as they were. Callers
    // start them at 0, so their size assertions then fail.
    if (bytes.size() < 54)
        return {};
    *w = int(bytes[18] | bytes[19] << 8);
    *h = int(bytes[22] | bytes[23] << 8);
    // Everything behind the 54 header bytes, bottom row first. At widths 720 and 640 the rows need
    // no padding, so callers can index with width * 3.
    return std::vector<uint8_t>(bytes.begin() + 54, bytes.end());
}

// Renders unit 3 over its video frame and compares it with the bare frame written by the frame
// command: pixels may differ only inside the unit's area. It then checks a letterboxed rendering
// and the refusal of bad options.
TEST(PreviewDiscCli, RenderVideoDrawsTheUnitOverTheFrameBehindIt)
{
    QM_REQUIRE_DISC("pal");
    // The scan in this process supplies the unit's nav sector and area, to hold against what the
    // program draws.
    SpuStore store;
    store.files.ExpandFullDomain(test::DiscFile("pal", "VTS_01_1.VOB"));
    store.Scan({});
    const SpuRecord *unit = nullptr;
    for (const SpuRecord *r : store.MasterSnapshot())
        if (r->spuNumber == 3)
            unit = r;
    ASSERT_NE(unit, nullptr);
    // Copied out while the record is still there; unit points into the store and must not be used
    // after Reset.
    const int navLba = unit->navLba;
    const int sx = unit->area[0], sy = unit->area[1], ex = unit->area[2], ey = unit->area[3];
    store.Reset();

    fs::path dir = test::TempDir("rendervideo");
    const std::string vob = test::DiscFile("pal", "VTS_01_1.VOB");
    auto r = test::RunProcess({test::CliPath(),
                               "frame",
                               "--sector",
                               std::to_string(navLba),
                               "--out",
                               (dir / "frame.bmp").string(),
                               vob});
    ASSERT_EQ(r.status, 0) << r.err;
    r = test::RunProcess(
        {test::CliPath(), "render", "3", "--video", "--out", (dir / "unit.bmp").string(), "-F", vob});
    ASSERT_EQ(r.status, 0) << r.err;
    // The space after the number keeps a longer sector number with the same leading digits from
    // matching.
    EXPECT_NE(r.out.find("LBA " + std::to_string(navLba) + " "), std::string::npos) << r.out;

    int fw = 0, fh = 0, uw = 0, uh = 0;
    auto frame = BmpPixels(dir / "frame.bmp", &fw, &fh);
    auto painted = BmpPixels(dir / "unit.bmp", &uw, &uh);
    ASSERT_EQ(fw, 720);
    ASSERT_EQ(uw, 720);
    ASSERT_EQ(uh, 576);
    // Also covers the height of the bare frame, and lets the loop below index both buffers alike.
    ASSERT_EQ(painted.size(), frame.size());
    // The frame is unchanged outside the unit's area; inside, its text is painted.
    int outsideChanged = 0, insideChanged = 0;
    for (int y = 0; y < 576; ++y)
        for (int x = 0; x < 720; ++x) {
            // y counts from the top as the unit's area does, while the bitmap starts at the
            // bottom, hence 575 - y.
            const size_t i = size_t(((575 - y) * 720 + x) * 3);
            const bool changed = !std::equal(&frame[i], &frame[i] + 3, &painted[i]);
            // The area's end coordinates belong to it, so the comparison includes them.
            const bool inside = x >= sx && x <= ex && y >= sy && y <= ey;
            (inside ? insideChanged : outsideChanged) += changed;
        }
    EXPECT_EQ(outsideChanged, 0);
    // Keeps the test from passing when nothing was painted at all.
    EXPECT_GT(insideChanged, 500);

    // Letterboxed at the 16:9 window width: 640 x 576 with the top band black.
    r = test::RunProcess({test::CliPath(),
                          "render",
                          "3",
                          "--video",
                          "--mode",
                          "letterbox",
                          "--scale",
                          "0.8889,1",
                          "--out",
                          (dir / "lb.bmp").string(),
                          "-F",
                          vob});
    ASSERT_EQ(r.status, 0) << r.err;
    int lw = 0, lh = 0;
    auto lb = BmpPixels(dir / "lb.bmp", &lw, &lh);
    ASSERT_EQ(lw, 640);
    ASSERT_EQ(lh, 576);
    // 576 rows squeezed to three quarters are 432, leaving 144, or 72 in each band. The top of the
    // picture is at the end of the buffer, so the last 72 rows are the top band.
    EXPECT_TRUE(std::all_of(lb.end() - 72 * 640 * 3, lb.end(), [](uint8_t v) { return v == 0; }));
    // One row more reaches into the picture and must not be black, which pins the band to exactly
    // 72 rows.
    EXPECT_FALSE(std::all_of(lb.end() - 73 * 640 * 3, lb.end(), [](uint8_t v) { return v == 0; }));

    // Bad combinations are usage errors.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"render", "3", "--mode", "letterbox"},
          {"render", "3", "--video", "--width", "360"},
          {"render", "3", "--video", "--scale", "3,1"},
          {"render", "3", "--video", "--mode", "zoom"}}) {
        // Each set is completed with an output and an input file like those that worked above, so
        // status 2 comes from the options and not from a missing argument.
        std::vector<std::string> argv = {test::CliPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out = (dir / "bad.bmp").string();
        argv.insert(argv.end(), {"--out", out, vob});
        EXPECT_EQ(test::RunProcess(argv).status, 2) << args[2] << " " << args[3];
    }
}

// Renders the menu at its full size through the program, without naming an outline option, and
// expects each button's border in green at the truth's coordinates.
TEST(PreviewDiscCli, RenderVideoOutlinesTheMenuButtons)
{
    QM_REQUIRE_DISC("menu");
    json truth = test::Truth("menu");
    fs::path dir = test::TempDir("rendermenu");
    auto r = test::RunProcess({test::CliPath(),
                               "render",
                               "0",
                               "--video",
                               "--out",
                               (dir / "menu.bmp").string(),
                               test::DiscFile("menu", "VTS_01_0.VOB")});
    ASSERT_EQ(r.status, 0) << r.err;
    int w = 0, h = 0;
    auto bmp = BmpPixels(dir / "menu.bmp", &w, &h);
    ASSERT_EQ(w, 720);
    ASSERT_EQ(h, 576);
    // Takes coordinates from the top left and flips y for the bottom-up bitmap.
    auto green = [&](int x, int y) {
        const uint8_t *p = &bmp[size_t(((h - 1 - y) * w + x) * 3)];
        return p[0] == 0 && p[1] == 255 && p[2] == 0;
    };
    for (const auto &b : truth["menu"]["nav"]["buttons"]) {
        const int x0 = b["x0"], x1 = b["x1"], y0 = b["y0"], y1 = b["y1"];
        // edge counts the positions visited and onEdge the green ones among them. Corners are
        // visited twice in both counts, so the two stay comparable: a 100 by 40 button gives 2 *
        // 100 + 2 * 40 = 280. x1 and y1 are exclusive.
        int edge = 0, onEdge = 0;
        for (int x = x0; x < x1; ++x, edge += 2)
            onEdge += green(x, y0) + green(x, y1 - 1);
        for (int y = y0; y < y1; ++y, edge += 2)
            onEdge += green(x0, y) + green(x1 - 1, y);
        EXPECT_EQ(onEdge, edge) << "button at " << x0 << "," << y0;
        // The centre must keep the picture's colour: the button is outlined, not filled.
        EXPECT_FALSE(green((x0 + x1) / 2, (y0 + y1) / 2));
    }
}

} // namespace
