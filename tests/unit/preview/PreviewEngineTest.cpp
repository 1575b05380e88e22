// The preview engine on real MPEG-2 program streams (made with ffmpeg): opening a set,
// the seek rules, the decoded frame against FFmpeg's, presentation and hooks, and the
// notifications of each kind of run.
#include "preview/PreviewEngine.h"

#include "FfmpegFrames.h"
#include "PreviewFixture.h"
#include "TestSupport.h"
#include "preview/FrameScaler.h"
#include "vob/VobFileSet.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>

namespace qm {
namespace {

using namespace std::chrono_literals;

// The main window and the engine window in one: records what the engine tells them.
class Recorder : public EngineParent, public EngineWindow
{
public:
    // The recorder is called from the engine's DecodeThread as well as read by the test, so each
    // member function here takes the one mutex before it touches the recorded values.
    void PostEngineMessage(int code) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.push_back(code);
        cv_.notify_all();
    }
    void Place(int left, int top, int width, int height) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        place_ = {left, top, width, height};
    }
    void Show(const uint8_t *pixels, int width, int height) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Takes a full copy, because the test looks at the pixels long after this call returned.
        // Rows are packed without padding, 3 bytes per pixel, so 720x576 gives 1244160 bytes.
        shown_.assign(pixels, pixels + size_t(width) * size_t(height) * 3);
        shownWidth_ = width;
        shownHeight_ = height;
        ++shows_;
    }
    std::vector<int> Codes() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_;
    }
    int Shows() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return shows_;
    }
    // Pixels and size are read under one lock, so they belong to the same Show call even if the
    // engine presents again meanwhile.
    std::vector<uint8_t> Shown(int *w, int *h) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        *w = shownWidth_;
        *h = shownHeight_;
        return shown_;
    }
    std::array<int, 4> Placed() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return place_;
    }

private:
    // Mutable, so that the const readers can lock it too.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int> codes_;
    std::vector<uint8_t> shown_;
    int shownWidth_ = 0, shownHeight_ = 0, shows_ = 0;
    std::array<int, 4> place_{};
};

// Holds the DecodeThread inside the FrameHook until the test lets it go.
struct Gate
{
    std::mutex m;
    std::condition_variable cv;
    bool armed = false;
    bool reached = false;
    bool released = false;
    std::vector<std::array<int, 3>> calls; // width, height, final

    // Static, so it fits a plain function pointer; the Gate travels through the context argument.
    // Every call is logged, but the thread is held at most once per Arm, and only in the final
    // pass.
    static void Hook(uint8_t *, int width, int height, void *context, int final)
    {
        auto *g = static_cast<Gate *>(context);
        std::unique_lock<std::mutex> lock(g->m);
        g->calls.push_back({width, height, final});
        if (!final || !g->armed)
            return;
        // Disarmed before waiting, so the frames after the held one pass straight through once
        // Release was called.
        g->armed = false;
        g->reached = true;
        g->cv.notify_all();
        // The wait gives up the mutex while it blocks, which is what lets WaitReached and Release
        // get in. The predicate covers spurious wakeups and a Release that came first.
        g->cv.wait(lock, [g] { return g->released; });
    }
    // Call it while no run is going on and before starting the one to be held. It also clears the
    // flags of an earlier hold; a stale reached would make WaitReached return at once.
    void Arm()
    {
        std::lock_guard<std::mutex> lock(m);
        armed = true;
        reached = released = false;
    }
    // False after 20 seconds without a final hook call, so a run that never presents fails the
    // test instead of hanging it.
    bool WaitReached()
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 20s, [this] { return reached; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m);
        released = true;
        cv.notify_all();
    }
};

// Gives each test an engine wired to a Recorder that plays both the parent and the window. Tests
// start a run, call Wait, and then compare what the Recorder and the engine report with the values
// FFmpeg's tools give for the same stream.
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Leaves SetUp early when the streams are missing; GoogleTest then does not run the test
        // body, so no test sees an engine without Create.
        QM_REQUIRE_FIXTURE();
        // Outlines are off by default because several tests compare presented pixels with the bare
        // frame byte for byte. The button test turns them on itself.
        engine_.SetButtonOutline(false, 0x00FF00);
        engine_.SetMaxScale(1.5f);
        engine_.Create(&rec_, &rec_, 1.0f, 1.0f, 0, 0);
    }
    // Repeats WaitIdle until it reports the end of the run, with a limit of 60 seconds. Nearly
    // every check depends on it: codes, frame and last picture are settled only when the run is
    // over.
    void Wait()
    {
        auto until = std::chrono::steady_clock::now() + 60s;
        while (!engine_.WaitIdle())
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "run does not end";
    }
    // Opening starts an InitRun, so the engine counts as initialised only after the wait. That run
    // leaves one ID_RUN_ENDED in the Recorder, which the code counts in the tests include.
    void Open(const std::string &path)
    {
        ASSERT_EQ(engine_.OpenFiles(path, true, 1), 0);
        Wait();
        ASSERT_TRUE(engine_.IsInitialised());
    }
    // Turns the file index and the sector within that file into one sector number over the whole
    // set, the numbering the probes of the unsplit stream use.
    int64_t ShownSetSector()
    {
        PictureRecord p = engine_.LastShownPicture();
        return engine_.SetSector(p.file, p.sector);
    }
    // Uses EXPECT, since a fatal ASSERT cannot be used in a function that returns a value. On
    // failure the vector comes back as the engine left it.
    std::vector<uint8_t> Frame()
    {
        std::vector<uint8_t> f;
        int w = 0, h = 0;
        EXPECT_TRUE(engine_.CopyCurrentFrame(&f, &w, &h));
        return f;
    }

    Recorder rec_; // declared first: the engine may post to it while it is destroyed
    PreviewEngine engine_;
};

TEST_F(EngineTest, OpensNumberedPartsAsOneSectorSpaceLikeTheVobFileSet)
{
    const auto &fx = test::Fixture();
    Open(fx.palFirst);
    EXPECT_EQ(engine_.FileCount(), 3);
    // Builds the same set independently of the engine, so the two ways of finding and adding up
    // the parts are checked against each other.
    VobFileSet set;
    set.ExpandFullDomain(fx.palFirst);
    set.SortAndCheck();
    EXPECT_EQ(engine_.TotalSectors(), set.ComputeLayout());
    // A sector is 2048 bytes. The parts together must have as many as the unsplit file, otherwise
    // sector numbers from its probes would not fit the set.
    EXPECT_EQ(int64_t(engine_.TotalSectors()),
              int64_t(std::filesystem::file_size(fx.palWhole)) / 2048);
    EXPECT_EQ(rec_.Codes(), (std::vector<int>{ID_RUN_ENDED})) << "the InitRun";

    SequenceInfo s = engine_.Sequence();
    EXPECT_EQ(s.horizontalSize, 720);
    EXPECT_EQ(s.verticalSize, 576);
    EXPECT_EQ(s.codedHeight, 576);
    // In an MPEG-2 sequence header, aspect code 3 means 16:9 and code 2, expected for the ntsc
    // stream below, means 4:3.
    EXPECT_EQ(s.aspectRatio, 3);
    EXPECT_FALSE(s.progressiveSequence);
    // Ticks of the 90 kHz clock per frame: 90000 / 25 = 3600 here, and 90000 * 1001 / 30000 = 3003
    // for the ntsc stream.
    EXPECT_EQ(s.FrameTicks(), 3600);
    // The InitRun shows the first I-picture.
    auto probes = test::ProbeIPictures(fx.palWhole);
    ASSERT_FALSE(probes.empty());
    EXPECT_EQ(ShownSetSector() + 1, probes[0].sector);
    EXPECT_EQ(engine_.LastShownPicture().pts, probes[0].pts);

    PreviewEngine ntsc;
    Recorder r;
    ntsc.Create(&r, &r, 1.0f, 1.0f, 0, 0);
    ASSERT_EQ(ntsc.OpenFiles(fx.ntsc, true, 1), 0);
    while (!ntsc.WaitIdle()) {
    }
    s = ntsc.Sequence();
    EXPECT_EQ(s.verticalSize, 480);
    EXPECT_EQ(s.codedHeight, 480);
    EXPECT_TRUE(s.progressiveSequence);
    EXPECT_EQ(s.aspectRatio, 2);
    EXPECT_EQ(s.FrameTicks(), 3003);
}

TEST_F(EngineTest, SeekFindsTheIPictureTheRulesName)
{
    const auto &fx = test::Fixture();
    Open(fx.palFirst);
    auto probes = test::ProbeIPictures(fx.palWhole);
    ASSERT_GE(probes.size(), 6u);
    const int64_t total = engine_.TotalSectors();
    const int64_t part3 = fx.palParts[2];
    // The I-picture after a sector, by FFmpeg's index.
    auto firstAtOrAfter = [&](int64_t sector) {
        // The probes are in stream order, so the first match is the nearest I-picture at or after
        // the sector.
        for (const auto &p : probes)
            if (p.sector >= sector)
                return p;
        // With no I-picture left ahead, the expected one is the last of the set, the same rule the
        // cases near the end check.
        return probes.back();
    };
    // Each case names a requested set sector and the I-picture that must be shown for it. In the
    // split set part 2 starts at sector 400, so its case asks for sector 403, and the third part's
    // case asks for a point 10 sectors into that file.
    struct Case
    {
        const char *what;
        int64_t sector;
        test::ProbedPicture expected;
    } cases[] = {
        {"start of a VOBU (its nav pack)", probes[3].sector - 1, probes[3]},
        {"the sector of an I-picture header", probes[2].sector, probes[2]},
        {"inside a VOBU, after its I-picture", probes[3].sector + 5, probes[4]},
        {"in part 2, before its first I-picture",
         fx.palParts[1] + 3,
         firstAtOrAfter(fx.palParts[1])},
        {"after the last I-picture of the set", total - 1, probes.back()},
        {"fewer than 16 sectors into a file, no I after", part3 + 10, probes.back()},
        {"before the set", -5, probes[0]},
        {"beyond the set", total + 1000, probes.back()},
    };
    std::printf("%-48s %8s %8s %10s %10s\n", "seek", "asked", "used", "I sector", "I pts");
    for (const Case &c : cases) {
        int32_t used = engine_.ShowFrameAt(int32_t(c.sector), 1);
        // The return value is the request limited to the set: -5 gives 0, and total + 1000 gives
        // total - 1.
        EXPECT_EQ(used, std::clamp<int64_t>(c.sector, 0, total - 1)) << c.what;
        Wait();
        EXPECT_EQ(rec_.Codes().back(), ID_RUN_ENDED) << c.what;
        PictureRecord p = engine_.LastShownPicture();
        EXPECT_EQ(p.type, kPictureI) << c.what;
        // The engine records the sector before the one holding the header.
        EXPECT_EQ(ShownSetSector() + 1, c.expected.sector) << c.what;
        EXPECT_EQ(p.pts, c.expected.pts) << c.what;
        // The position of the last I-picture found and that of the picture shown agree when the
        // run presents; with a flag of -1 they part, as PresentFlagDecidesWhatARunDoes shows.
        EXPECT_EQ(engine_.SetSector(engine_.LastIFile(), engine_.LastISector()), ShownSetSector());
        std::printf("%-48s %8lld %8d %10lld %10u\n",
                    c.what,
                    (long long) c.sector,
                    used,
                    (long long) ShownSetSector(),
                    p.pts);
    }
    // The start of a VOBU: the recorded sector is the VOBU's first one, in its file.
    engine_.ShowFrameAt(int32_t(probes[3].sector - 1), 1);
    Wait();
    EXPECT_EQ(ShownSetSector(), probes[3].sector - 1);
}

TEST_F(EngineTest, DecodedFrameEqualsFfmpegDecodingOfTheSameIPicture)
{
    const auto &fx = test::Fixture();
    // Both files are opened with false as the second argument, so the set is the one file and its
    // sectors can be passed to FFmpeg unchanged.
    for (const std::string &whole : {fx.palWhole, fx.ntsc}) {
        PreviewEngine engine;
        Recorder r;
        engine.Create(&r, &r, 1.0f, 1.0f, 0, 0);
        ASSERT_EQ(engine.OpenFiles(whole, false, 1), 0);
        while (!engine.WaitIdle()) {
        }
        auto probes = test::ProbeIPictures(whole);
        ASSERT_GE(probes.size(), 3u);
        for (size_t i : {size_t(0), probes.size() / 2, probes.size() - 1}) {
            // One sector before the header, where the navigation pack of the VOBU sits. Both
            // decoders start from this same sector; the lower limit keeps it from going negative.
            const int64_t at = std::max<int64_t>(0, probes[i].sector - 1);
            engine.ShowFrameAt(int32_t(at), 1);
            while (!engine.WaitIdle()) {
            }
            std::vector<uint8_t> ours;
            int w = 0, h = 0;
            ASSERT_TRUE(engine.CopyCurrentFrame(&ours, &w, &h));
            test::FfmpegPicture ff;
            ASSERT_TRUE(test::DecodeIPictureWithFfmpeg(whole, at, test::TempDir("ffdec"), &ff));
            ASSERT_EQ(ff.width, w);
            ASSERT_EQ(ff.height, h);
            auto theirs = test::FfmpegPictureToBgr(ff);
            double psnr = test::Psnr(ours.data(), theirs.data(), ours.size());
            std::printf("%s I-picture %zu (sector %lld): PSNR %.2f dB\n",
                        std::filesystem::path(whole).filename().c_str(),
                        i,
                        (long long) probes[i].sector,
                        psnr);
            // Not a test for equality, since decoders may round the inverse transform and the
            // colour conversion differently. 45 dB means a mean squared error of about 2, or
            // roughly 1.4 levels per byte.
            EXPECT_GE(psnr, 45.0) << whole << " I-picture " << i;
        }
    }
}

TEST_F(EngineTest, SaveFrameHoldsThePictureWithoutWhatTheHooksDraw)
{
    const auto &fx = test::Fixture();
    Gate gate;
    // The lambda captures nothing, so it converts to a function pointer. It logs the call through
    // the unarmed Gate, which therefore does not block, and then paints the whole bitmap white in
    // both passes.
    engine_.SetFrameHook(
        [](uint8_t *pixels, int width, int height, void *context, int final) {
            Gate::Hook(pixels, width, height, context, final);
            std::fill(pixels, pixels + size_t(width) * size_t(height) * 3, uint8_t(0xFF));
        },
        &gate);
    // Overwrites just the first row in memory, so the bytes behind it still show what the frame
    // hook drew.
    engine_.SetPaintHook([](uint8_t *pixels,
                            int width,
                            int,
                            void *) { std::fill(pixels, pixels + width * 3, 0x10); },
                         nullptr);
    // The hooks are in place before the InitRun, so its presentation passes through them as well.
    Open(fx.palFirst);
    auto probes = test::ProbeIPictures(fx.palWhole);
    engine_.ShowFrameAt(int32_t(probes[1].sector - 1), 1);
    Wait();
    {
        std::lock_guard<std::mutex> lock(gate.m);
        // One presentation makes two hook calls, pass 0 and then pass 1. Looking at the last two
        // entries ignores those of the InitRun.
        ASSERT_GE(gate.calls.size(), 2u);
        auto n = gate.calls.size();
        EXPECT_EQ(gate.calls[n - 2], (std::array<int, 3>{720, 576, 0}));
        EXPECT_EQ(gate.calls[n - 1], (std::array<int, 3>{720, 576, 1}));
    }
    int w = 0, h = 0;
    auto shown = rec_.Shown(&w, &h);
    ASSERT_EQ(w, 720);
    ASSERT_EQ(h, 576);
    EXPECT_EQ(shown[0], 0x10) << "the paint hook draws last";
    // Row 300 starts at byte 720 * 3 * 300 = 648000, far beyond the single row the paint hook
    // filled.
    EXPECT_EQ(shown[size_t(720 * 3 * 300)], 0xFF) << "the frame hook's drawing is shown";

    auto path = test::TempDir("saveframe") / "frame.bmp";
    ASSERT_EQ(engine_.SaveFrame(path.string(), 1.0f, 1.0f, false), 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bmp{std::istreambuf_iterator<char>(in), {}};
    // 54 bytes of BMP headers plus 720 * 576 * 3 = 1244160 bytes of pixels. Rows of 2160 bytes are
    // a multiple of 4 already and need no padding.
    ASSERT_EQ(bmp.size(), 1244214u);
    auto frame = Frame();
    // The bytes match without reordering, so the engine's frame has the row order of the BMP file.
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), bmp.begin() + 54))
        << "the file is the decoded frame, nothing the hooks drew";
    EXPECT_EQ(engine_.SaveFrame("", 1.0f, 1.0f, false), -1);

    // A new scale presents again: the hook gets the coded frame, then the scaled one.
    engine_.SetScale(0.8889f, 1.0f, true);
    {
        std::lock_guard<std::mutex> lock(gate.m);
        // Read without a Wait: SetScale with true presents before it returns. The new width is 720
        // * 0.8889, rounded to 640.
        auto n = gate.calls.size();
        EXPECT_EQ(gate.calls[n - 2], (std::array<int, 3>{720, 576, 0}));
        EXPECT_EQ(gate.calls[n - 1], (std::array<int, 3>{640, 576, 1}));
    }
}

TEST_F(EngineTest, DisplayModesOnThePresentedBitmap)
{
    const auto &fx = test::Fixture();
    Open(fx.palFirst);
    auto frame = Frame();
    // Points into frame, whose rows are always 720 pixels wide, whereas the scaled bitmaps below
    // have rows of 640.
    auto framePixel = [&](int row, int col) { return &frame[size_t((row * 720 + col) * 3)]; };
    int w = 0, h = 0;

    // Normal at 1.0: the frame itself, in a window of the displayed size.
    engine_.SetPosition(10, 20, true);
    auto shown = rec_.Shown(&w, &h);
    // At scale 1.0 no resampling may take place, so the comparison is exact.
    EXPECT_EQ(shown, frame);
    EXPECT_EQ(rec_.Placed(), (std::array<int, 4>{10, 20, 720, 576}));

    // 0.8889 wide: 640 columns, every row.
    engine_.SetScale(0.8889f, 1.0f, true);
    shown = rec_.Shown(&w, &h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 576);
    EXPECT_EQ(rec_.Placed(), (std::array<int, 4>{10, 20, 640, 576}));
    for (int row : {0, 287, 575})
        EXPECT_TRUE(
            std::equal(framePixel(row, 0), framePixel(row, 0) + 3, &shown[size_t(row * 640 * 3)]))
            << "row " << row;

    // Letterboxed: an eighth of black rows at the bottom and the top.
    engine_.SetDisplayMode(kDisplayLetterbox);
    engine_.Refresh();
    shown = rec_.Shown(&w, &h);
    // Captures shown by reference and thus tests whichever presentation was fetched last.
    auto rowBlack = [&](int row) {
        return std::all_of(shown.begin() + row * 640 * 3,
                           shown.begin() + (row + 1) * 640 * 3,
                           [](uint8_t v) { return v == 0; });
    };
    int black = 0;
    for (int row = 0; row < 576; ++row)
        black += rowBlack(row);
    // 576 / 8 = 72 black rows at each end, 144 in all.
    EXPECT_EQ(black, 144);
    // The bands are rows 0 to 71 and 504 to 575. The next check makes sure that rows 72 and 503,
    // just inside them, carry picture.
    EXPECT_TRUE(rowBlack(0) && rowBlack(71) && rowBlack(504) && rowBlack(575));
    EXPECT_FALSE(rowBlack(72) || rowBlack(503));

    // Pan and scan: the presented rows start at column 90 of the frame.
    engine_.SetDisplayMode(kDisplayPanScan);
    engine_.Refresh();
    shown = rec_.Shown(&w, &h);
    // Column 90 is an eighth of the frame's width. The first output pixel of a row must be that
    // source pixel itself, with no shift in height.
    for (int row : {0, 300})
        EXPECT_TRUE(
            std::equal(framePixel(row, 90), framePixel(row, 90) + 3, &shown[size_t(row * 640 * 3)]))
            << "row " << row;

    // The frame itself never changes with the presentation.
    EXPECT_EQ(Frame(), frame);
}

TEST_F(EngineTest, MenuButtonsAreOutlinedWhereTheHighlightsAre)
{
    const auto &fx = test::Fixture();
    engine_.SetButtonOutline(true, 0x00FF00);
    Open(fx.buttons);
    PictureRecord p = engine_.LastShownPicture();
    ASSERT_EQ(p.navButtons.count, 3);
    // The VOB and cell numbers, both 1, come from the navigation packs the fixture rewrote.
    EXPECT_EQ(engine_.GetNavIds(), (std::pair<uint16_t, uint8_t>{1, 1}));
    auto frame = Frame();

    for (int mode : {kDisplayNormal, kDisplayLetterbox}) {
        const float xs = mode == kDisplayNormal ? 1.0f : 0.8889f;
        // With false the scale is just stored, and so is the mode; the Refresh that follows
        // presents both changes together.
        engine_.SetScale(xs, 1.0f, false);
        engine_.SetDisplayMode(mode);
        engine_.Refresh();
        int w = 0, h = 0;
        auto shown = rec_.Shown(&w, &h);
        // The same presentation without outlines.
        BitmapSize size = PresentedSize(720, 480, 480, xs, 1.0f);
        ASSERT_EQ(w, size.width);
        std::vector<uint8_t> plain = frame;
        if (xs != 1.0f) {
            // Starts from black, so that any rows ScaleFrame leaves alone in letterbox mode match
            // the black bands of the presentation.
            plain.assign(size_t(w * h * 3), 0);
            ScaleFrame(frame.data(), 720, 480, 480, 1.0f, mode, plain.data(), w, h);
        }
        // One flag per pixel of the bitmap. Marking the edges first and comparing afterwards
        // proves both that the outlines are complete and that nothing else was drawn.
        std::vector<uint8_t> edges(size_t(w * h), 0);
        for (const auto &b : fx.menuButtons) {
            // The rectangle counts rows from the top and excludes its right and bottom, while the
            // bitmap starts with the bottom row. In letterbox mode the first button spans 105 to
            // 150, so at height 480 its edges lie in rows 479 - 105 = 374 and 480 - 150 = 330.
            OutlineRect r
                = ButtonOutline({b.xStart, b.xEnd, b.yStart, b.yEnd}, xs, 1.0f, mode, 720, 480);
            for (int x = r.left; x < r.right; ++x)
                edges[size_t((h - 1 - r.top) * w + x)] = edges[size_t((h - r.bottom) * w + x)] = 1;
            for (int y = r.top; y < r.bottom; ++y)
                edges[size_t((h - 1 - y) * w + r.left)]
                    = edges[size_t((h - 1 - y) * w + r.right - 1)] = 1;
        }
        int outlined = 0;
        for (int i = 0; i < w * h; ++i) {
            const uint8_t *s = &shown[size_t(i) * 3];
            if (edges[size_t(i)]) {
                ++outlined;
                // Pure green has the same bytes in RGB and BGR order, so this check does not
                // depend on the colour order.
                ASSERT_TRUE(s[0] == 0 && s[1] == 255 && s[2] == 0) << "edge pixel " << i;
            } else {
                ASSERT_TRUE(std::equal(s, s + 3, &plain[size_t(i) * 3])) << "pixel " << i;
            }
        }
        // Guards against passing with an empty mask, for instance if the rectangles collapsed.
        // Three outlines of about 200 by 60 have some 1500 edge pixels at normal scale.
        EXPECT_GT(outlined, 1000) << "mode " << mode;
    }
    // In letterbox mode the first button's top edge is 3/4 down its normal place, plus an
    // eighth of the height: 60 * 0.75 + 60 = 105.
    OutlineRect lb = ButtonOutline({100, 300, 60, 120}, 0.8889f, 1.0f, kDisplayLetterbox, 720, 480);
    EXPECT_EQ(lb.top, 105);
    // By the same rule as the top edge: 120 * 0.75 + 60 = 150.
    EXPECT_EQ(lb.bottom, 150);
}

TEST_F(EngineTest, EachKindOfRunPostsItsNotifications)
{
    const auto &fx = test::Fixture();
    Open(fx.ntsc);
    auto probes = test::ProbeIPictures(fx.ntsc);
    ASSERT_GE(probes.size(), 4u);
    EXPECT_EQ(rec_.Codes(), (std::vector<int>{ID_RUN_ENDED}));

    // A seek: code 4 only.
    engine_.ShowFrameAt(int32_t(probes[1].sector - 1), 1);
    Wait();
    EXPECT_EQ(rec_.Codes(), (std::vector<int>{ID_RUN_ENDED, ID_RUN_ENDED}));

    // Playing to the end of the data: 7, then 5; every frame presented on the way.
    const int showsBefore = rec_.Shows();
    engine_.Play();
    Wait();
    auto codes = rec_.Codes();
    // The codes pile up over the whole test: one from the InitRun, one from the seek and two from
    // this playback. The later indexes continue this count.
    ASSERT_EQ(codes.size(), 4u);
    EXPECT_EQ(codes[2], ID_PLAYBACK_STOPPED);
    EXPECT_EQ(codes[3], ID_SECTOR_HIT);
    const int played = rec_.Shows() - showsBefore;
    auto pictures = test::ProbePictures(fx.ntsc);
    // From the second GOP on; B-pictures of the open GOP at the start may come out too.
    EXPECT_GE(played, int(pictures.size()) - 2 * 15);
    // The stream has 15 pictures per GOP, and playback starts at the second one. The lower limit
    // therefore allows two GOPs to be absent, and the upper one forbids presenting a picture
    // twice.
    EXPECT_LE(played, int(pictures.size()));
    // The clock is the time of the frame shown last: the last one in display order.
    uint32_t lastPts = 0;
    for (const auto &p : pictures)
        lastPts = std::max(lastPts, p.pts);
    // The maximum is taken because B-pictures make the stream order differ from the display order.
    // Two ticks of 90 kHz are allowed for rounding.
    EXPECT_NEAR(double(engine_.GetClock()), double(lastPts), 2.0);

    // Stopped while playing: 7, then 4.
    Gate gate;
    engine_.SetFrameHook(&Gate::Hook, &gate);
    engine_.ShowFrameAt(int32_t(probes[0].sector - 1), 1);
    Wait();
    // Armed after the seek has ended, so that the gate catches the playback's first frame and not
    // the seek's.
    gate.Arm();
    engine_.Play();
    ASSERT_TRUE(gate.WaitReached());
    EXPECT_TRUE(engine_.IsPlaying());
    // Must return while the DecodeThread still sits in the hook. A Stop that waited for the run
    // would block for ever, since Release comes after it.
    engine_.Stop(false);
    gate.Release();
    Wait();
    codes = rec_.Codes();
    // Four codes so far, one from the seek back to the start, and two from the stopped playback.
    ASSERT_EQ(codes.size(), 7u);
    EXPECT_EQ(codes[5], ID_PLAYBACK_STOPPED);
    EXPECT_EQ(codes[6], ID_RUN_ENDED);

    // A loop end: the frame shown after it ends the run, with 7, then 5; the 29 frames
    // still queued are shown before the run ends.
    engine_.SetFrameHook(nullptr, nullptr);
    engine_.ShowFrameAt(int32_t(probes[0].sector - 1), 1);
    Wait();
    // Set after the seek has ended and before Play, so the limit applies to the playback alone.
    engine_.SetLoopEndPts(int32_t(probes[2].pts));
    engine_.Play();
    Wait();
    codes = rec_.Codes();
    ASSERT_EQ(codes.size(), 10u);
    EXPECT_EQ(codes[8], ID_PLAYBACK_STOPPED);
    EXPECT_EQ(codes[9], ID_SECTOR_HIT);
    // The frame that ends the loop plus 29 queued ones put the clock about 30 frames of 3003 ticks
    // past the loop end. The limits, above 28 and up to 31 frames, leave room for which frame
    // counts as the first one after it.
    EXPECT_GT(engine_.GetClock(), probes[2].pts + 28 * 3003);
    EXPECT_LE(engine_.GetClock(), probes[2].pts + 31 * 3003);
    // Reaching the loop end does not clear it.
    EXPECT_EQ(engine_.GetLoopEndPts(), int32_t(probes[2].pts));
}

TEST_F(EngineTest, ShowFrameAtDuringARunIsDropped)
{
    const auto &fx = test::Fixture();
    Gate gate;
    engine_.SetFrameHook(&Gate::Hook, &gate);
    Open(fx.palFirst);
    auto probes = test::ProbeIPictures(fx.palWhole);
    gate.Arm();
    engine_.ShowFrameAt(int32_t(probes[2].sector - 1), 1);
    // From here the SeekRun is certain to be in progress, which makes the second request below
    // land in the middle of it without any timing luck.
    ASSERT_TRUE(gate.WaitReached());
    EXPECT_TRUE(engine_.IsBusy());
    EXPECT_FALSE(engine_.IsPlaying());
    // A dropped request still returns its sector, so the return value does not tell whether a run
    // was started. The code count and the picture shown at the end do.
    EXPECT_EQ(engine_.ShowFrameAt(int32_t(probes[4].sector - 1), 1), probes[4].sector - 1);
    gate.Release();
    Wait();
    EXPECT_EQ(rec_.Codes().size(), 2u) << "one InitRun, one SeekRun";
    EXPECT_EQ(ShownSetSector() + 1, probes[2].sector);
}

TEST_F(EngineTest, PresentFlagDecidesWhatARunDoes)
{
    const auto &fx = test::Fixture();
    Open(fx.palFirst);
    auto probes = test::ProbeIPictures(fx.palWhole);
    const auto before = Frame();
    const int shows = rec_.Shows();

    // 0: converted, not presented.
    engine_.ShowFrameAt(int32_t(probes[3].sector - 1), 0);
    Wait();
    EXPECT_EQ(rec_.Shows(), shows);
    EXPECT_NE(Frame(), before);
    // The last shown picture follows the conversion, not the presentation: it moves on although
    // Show was not called.
    EXPECT_EQ(ShownSetSector() + 1, probes[3].sector);
    const auto converted = Frame();

    // -1: located only.
    engine_.ShowFrameAt(int32_t(probes[5].sector - 1), -1);
    Wait();
    // The search result moves to the sixth I-picture while the frame and the last shown picture
    // stay at the fourth.
    EXPECT_EQ(engine_.SetSector(engine_.LastIFile(), engine_.LastISector()) + 1, probes[5].sector);
    EXPECT_EQ(Frame(), converted);
    EXPECT_EQ(ShownSetSector() + 1, probes[3].sector);
    EXPECT_EQ(rec_.Shows(), shows);
}

TEST_F(EngineTest, RunsWithoutVideoToShow)
{
    const auto &fx = test::Fixture();
    // No files: a run ends at once with code 4; Play is not accepted before a run ended.
    engine_.Play();
    EXPECT_FALSE(engine_.IsBusy());
    // With an empty set there is no sector to use, and any request comes back as 0.
    EXPECT_EQ(engine_.ShowFrameAt(100, 1), 0);
    Wait();
    EXPECT_EQ(rec_.Codes(), (std::vector<int>{ID_RUN_ENDED}));
    // A failed open starts no run, so the code count below stays at one.
    EXPECT_NE(engine_.OpenFiles((test::Fixture().dir / "VTS_77_1.VOB").string(), true, 1), 0);
    EXPECT_FALSE(engine_.IsBusy());
    EXPECT_EQ(rec_.Codes().size(), 1u);

    // MPEG-1 video: the InitRun reads to the end looking for an MPEG-2 sequence (code 5).
    ASSERT_EQ(engine_.OpenFiles(fx.mpeg1, true, 1), 0);
    Wait();
    EXPECT_FALSE(engine_.IsInitialised());
    EXPECT_EQ(rec_.Codes().back(), ID_SECTOR_HIT);
    // No picture was ever decoded from this stream, so there is nothing to save and the call
    // reports -1.
    EXPECT_EQ(engine_.SaveFrame((test::TempDir("nosave") / "f.bmp").string(), 1, 1, false), -1);
}

// Uses no streams and no windows, so it runs without ffmpeg. SetScale gets false throughout, as
// there is nothing to present on.
TEST(PreviewEngine, ScalesAreKeptWithinTheirLimits)
{
    PreviewEngine engine;
    engine.SetMaxScale(1.5f);
    engine.Create(nullptr, nullptr, 1.0f, 1.0f, 0, 0);
    engine.SetScale(0.0f, 2.0f, false);
    EXPECT_FLOAT_EQ(engine.horizontalScale(), 0.01f);
    EXPECT_FLOAT_EQ(engine.verticalScale(), 1.5f);
    // Negative values end at the lower limit just like zero, and a value within the range is kept
    // as it is.
    engine.SetScale(-3.0f, 0.8889f, false);
    EXPECT_FLOAT_EQ(engine.horizontalScale(), 0.01f);
    EXPECT_FLOAT_EQ(engine.verticalScale(), 0.8889f);
}

TEST_F(EngineTest, DestroyWhilePlayingEndsTheRun)
{
    const auto &fx = test::Fixture();
    Open(fx.palFirst);
    engine_.Play();
    engine_.Destroy();
    // Checked without a Wait: Destroy has to return with the run already over.
    EXPECT_FALSE(engine_.IsBusy());
    auto codes = rec_.Codes();
    // One code from the InitRun and two from the playback. The last is left unchecked, because it
    // is 4 for a stopped run but 5 if the data ran out first.
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[1], ID_PLAYBACK_STOPPED);
}

} // namespace
} // namespace qm
