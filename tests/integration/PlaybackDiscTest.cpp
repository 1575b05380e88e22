// Playback with sound on the pal disc, through quillmarch-cli play at real time with SDL's
// dummy audio driver: what the wave output received against FFmpeg's decoding of the same
// streams (LPCM sample for sample, AC-3 by correlation), the A/V sync of every presented
// frame over 30 s, a switch of the audio stream while playing; and, in the process, the
// timer's pacing without audio and how such a run ends.
#include "TestSupport.h"
#include "preview/PreviewEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <thread>

namespace qm {
namespace {

using Samples = std::vector<int16_t>; // left, right, left, right ...
using Clock = std::chrono::steady_clock;

constexpr int kAc3FrameSamples = 1536;

void UseDummyAudio()
{
    // No sound card here: the dummy driver plays in real time into nothing.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

std::string FirstVob()
{
    return test::DiscFile("pal", "VTS_01_1.VOB");
}

Samples ReadPcm(const std::filesystem::path &path, size_t skip)
{
    const auto bytes = test::ReadFileBytes(path);
    Samples out(bytes.size() > skip ? (bytes.size() - skip) / 2 : 0);
    if (!out.empty())
        std::memcpy(out.data(), bytes.data() + skip, out.size() * 2);
    return out;
}

// FFmpeg's decoding of one audio stream of the title, as 16-bit stereo at 48 kHz, and
// the PTS its first sample belongs to.
struct Reference
{
    Samples pcm;
    uint32_t startPts = 0;
};

Reference DecodeWithFfmpeg(int streamId, const std::filesystem::path &work)
{
    Reference ref;
    const auto videoTs = test::DiscDir("pal") / "VIDEO_TS";
    const std::string input = test::ConcatInput(videoTs, test::Truth("pal"));
    const std::string id = "i:" + std::to_string(streamId);
    const std::string raw = (work / ("ffmpeg-" + std::to_string(streamId) + ".raw")).string();
    auto r = test::RunProcess({"ffmpeg",
                               "-v",
                               "error",
                               "-y",
                               "-i",
                               input,
                               "-map",
                               "0:" + id,
                               "-f",
                               "s16le",
                               "-ac",
                               "2",
                               "-ar",
                               "48000",
                               raw});
    EXPECT_EQ(r.status, 0) << r.err;
    auto p = test::RunProcess({"ffprobe",
                               "-v",
                               "error",
                               "-select_streams",
                               id,
                               "-show_entries",
                               "stream=start_pts",
                               "-of",
                               "csv=p=0",
                               input});
    EXPECT_EQ(p.status, 0) << p.err;
    ref.startPts = uint32_t(std::strtoul(p.out.c_str(), nullptr, 10));
    ref.pcm = ReadPcm(raw, 0);
    return ref;
}

// What quillmarch-cli play reported and wrote.
struct Played
{
    test::ProcessResult result;
    Samples wav;
    uint32_t wavPts = 0;
    std::vector<std::pair<uint32_t, uint32_t>> frames; // PTS, audio clock
};

Played Play(const std::vector<std::string> &options, const std::filesystem::path &work)
{
    Played p;
    const std::string wav = (work / "out.wav").string(), frames = (work / "frames.txt").string();
    std::vector<std::string> args{"play"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--wav", wav, "--frames", frames, "-F", FirstVob()});
    p.result = test::RunCli(args);
    EXPECT_EQ(p.result.status, 0) << p.result.err;
    std::smatch m;
    static const std::regex from("from PTS ([0-9]+)");
    if (std::regex_search(p.result.out, m, from))
        p.wavPts = uint32_t(std::stoul(m[1]));
    p.wav = ReadPcm(wav, 44);
    std::ifstream in(frames);
    uint32_t pts = 0, clock = 0;
    while (in >> pts >> clock)
        p.frames.emplace_back(pts, clock);
    return p;
}

// Where the wave output's first sample lies in FFmpeg's decoding, by the two PTS.
long PredictedOffset(uint32_t wavPts, const Reference &ref)
{
    return long(std::lround((double(int32_t(wavPts - ref.startPts)) * 48.0 / 90.0)));
}

double Correlation(const Samples &a, size_t aFrom, const Samples &b, long bFrom, size_t n)
{
    if (bFrom < 0 || aFrom + n > a.size() || size_t(bFrom) + n > b.size())
        return 0;
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = a[aFrom + i], y = b[size_t(bFrom) + i];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The stereo-sample offset within +-range of the guess where the wave output's window
// correlates best with the reference.
long BestOffset(const Samples &wav,
                size_t at,
                size_t samples,
                const Samples &ref,
                long guess,
                long range,
                double *best)
{
    long found = guess;
    *best = -2;
    for (long off = guess - range; off <= guess + range; ++off) {
        // Left samples only while searching.
        double ab = 0, aa = 0, bb = 0;
        const long r0 = off + long(at);
        if (r0 < 0 || size_t(r0 + long(samples)) > ref.size() / 2)
            continue;
        for (size_t i = 0; i < samples; ++i) {
            const double x = wav[2 * (at + i)], y = ref[2 * size_t(r0 + long(i))];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
        if (c > *best) {
            *best = c;
            found = off;
        }
    }
    return found;
}

class PlaybackDisc : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QM_REQUIRE_DISC("pal");
        UseDummyAudio();
    }
    test::ScratchDir work_{"playback"};
};

TEST_F(PlaybackDisc, LpcmThatTheWaveOutputReceivedEqualsFfmpegsDecoding)
{
    Played p = Play({"--from", "0", "--seconds", "11", "--audio", "0xa1"}, work_.dir);
    const Reference ref = DecodeWithFfmpeg(0xA1, work_.dir);
    ASSERT_FALSE(ref.pcm.empty());
    const size_t tenSeconds = 48000 * 10;
    ASSERT_GT(p.wav.size() / 2, tenSeconds + 1000) << p.result.out;
    // After the fade-in of the first 1000 samples, 10 s sample for sample, within 2 ms of
    // where the PTS put them.
    const long guess = PredictedOffset(p.wavPts, ref);
    long match = LONG_MIN;
    for (long off = guess - 96; off <= guess + 96 && match == LONG_MIN; ++off) {
        const long r = off + 1000;
        if (r < 0 || size_t(r) + tenSeconds > ref.pcm.size() / 2)
            continue;
        if (std::equal(p.wav.begin() + 2000,
                       p.wav.begin() + 2000 + long(2 * tenSeconds),
                       ref.pcm.begin() + 2 * r))
            match = off;
    }
    ASSERT_NE(match, LONG_MIN) << "no 10 s of FFmpeg's LPCM equal what was played near offset "
                               << guess;
    std::printf("LPCM: 10 s equal to FFmpeg's decoding %ld samples from where the PTS put "
                "them\n",
                match - guess);
}

TEST_F(PlaybackDisc, Ac3MatchesFfmpegAndEveryFrameStaysWithin40MsOfTheAudioClockFor30s)
{
    Played p = Play({"--from", "0", "--seconds", "30", "--audio", "0x80"}, work_.dir);
    ASSERT_FALSE(p.frames.empty()) << p.result.out;

    // A/V sync: after the first second, every presented frame's PTS within 40 ms of the
    // audio clock at its presentation.
    const uint32_t first = p.frames.front().first;
    double worst = 0;
    size_t after = 0;
    for (const auto &[pts, clock] : p.frames) {
        if (double(pts - first) < 90000.0)
            continue;
        ASSERT_NE(clock, 0u) << "no audio clock at PTS " << pts;
        worst = std::max(worst, std::abs(double(int32_t(pts - clock))) / 90.0);
        ++after;
    }
    std::printf("A/V sync over %.1f s: %zu frames, worst %.1f ms between a frame's PTS and the "
                "audio clock\n",
                double(p.frames.back().first - first) / 90000.0,
                after,
                worst);
    EXPECT_LE(worst, 40.0);
    EXPECT_GE(double(p.frames.back().first - first) / 90000.0, 29.0);
    // At full rate once the averages decided: nearly every frame of 25 per second shown.
    EXPECT_GE(after, size_t(0.9 * 29 * 25));

    // The sound: FFmpeg's AC-3 decoding, within one AC-3 frame of where the PTS put it.
    const Reference ref = DecodeWithFfmpeg(0x80, work_.dir);
    ASSERT_FALSE(ref.pcm.empty());
    ASSERT_GT(p.wav.size() / 2, size_t(48000 * 11));
    const long guess = PredictedOffset(p.wavPts, ref);
    double best = 0;
    const long off = BestOffset(p.wav, 1000, 24000, ref.pcm, guess, 4 * kAc3FrameSamples, &best);
    const double whole = Correlation(p.wav, 2000, ref.pcm, 2 * (off + 1000), 2 * 48000 * 10);
    std::printf("AC-3: correlation %.4f over 10 s with FFmpeg's decoding, %ld samples from "
                "where the PTS put it\n",
                whole,
                off - guess);
    EXPECT_GE(whole, 0.99);
    EXPECT_LE(std::abs(off - guess), long(kAc3FrameSamples));
}

TEST_F(PlaybackDisc, SwitchingTheAudioStreamWhilePlayingSwitchesTheSound)
{
    Played p = Play({"--from",
                     "0",
                     "--seconds",
                     "9",
                     "--audio",
                     "0x80",
                     "--switch-audio",
                     "0xa1",
                     "--switch-at",
                     "4"},
                    work_.dir);
    ASSERT_NE(p.result.out.find("then 0xa1"), std::string::npos) << p.result.out;
    const Reference ac3 = DecodeWithFfmpeg(0x80, work_.dir);
    const Reference lpcm = DecodeWithFfmpeg(0xA1, work_.dir);
    ASSERT_GT(p.wav.size() / 2, size_t(48000 * 7));

    // Before the switch: the AC-3 stream.
    double best = 0;
    const long guess = PredictedOffset(p.wavPts, ac3);
    BestOffset(p.wav, 24000, 24000, ac3.pcm, guess, 4 * kAc3FrameSamples, &best);
    EXPECT_GE(best, 0.99) << "the first seconds are the AC-3 stream";

    // Near the end: half a second that is the LPCM stream sample for sample, about where
    // the time line puts it (the switch may shift it by the new output's prefill).
    const size_t at = p.wav.size() / 2 - 48000;
    const auto window = p.wav.begin() + long(2 * at);
    const long near = PredictedOffset(p.wavPts, lpcm) + long(at);
    bool found = false;
    for (long r = std::max(0L, near - 48000); r < near + 48000 && !found; ++r)
        found = size_t(r) + 24000 < lpcm.pcm.size() / 2 && lpcm.pcm[2 * size_t(r)] == window[0]
                && std::equal(window, window + 2 * 24000, lpcm.pcm.begin() + 2 * r);
    EXPECT_TRUE(found) << "the last second is the LPCM stream";
}

TEST_F(PlaybackDisc, PlayRefusesWhatItCannotPlayAndTellsTheDebugChannelWhatItDoes)
{
    struct Case
    {
        std::vector<std::string> args;
        int status;
    } cases[] = {{{"--from", "0", "--audio", "0x90"}, 2},
                 {{"--from", "0", "--audio", "en"}, 2},
                 {{"--from", "0", "--switch-audio", "0xa1"}, 2},
                 {{"--from", "0", "--seconds", "-1"}, 2},
                 {{"--from", "999"}, 1}};
    for (const Case &c : cases) {
        std::vector<std::string> args{"play"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-F", FirstVob()});
        const auto r = test::RunCli(args);
        EXPECT_EQ(r.status, c.status) << args[2] << " " << (args.size() > 4 ? args[4] : "");
        EXPECT_FALSE(r.err.empty());
    }

    // The playback's diagnostics go to stderr with QUILLMARCH_DEBUG=1, and only then.
    setenv("QUILLMARCH_DEBUG", "1", 1);
    const auto debug = test::RunCli({"play", "--from", "0", "--seconds", "2", "-F", FirstVob()});
    unsetenv("QUILLMARCH_DEBUG");
    ASSERT_EQ(debug.status, 0) << debug.err;
    for (const char *line :
         {"Holding frame VPTS", "Starting Playback Prefill", "ms VPTS", "Diff", "AVSlee"})
        EXPECT_NE(debug.err.find(line), std::string::npos) << line;
    const auto quiet = test::RunCli({"play", "--from", "0", "--seconds", "1", "-F", FirstVob()});
    EXPECT_EQ(quiet.err.find("Holding frame"), std::string::npos);
    EXPECT_NE(quiet.out.find("Ended with ID_PLAYBACK_STOPPED, ID_RUN_ENDED"), std::string::npos)
        << quiet.out;
}

// The engine in the process, without audio: the timer paces the frames.
class TimedWindow : public EngineWindow, public EngineParent
{
public:
    void Place(int, int, int, int) override {}
    void Show(const uint8_t *, int, int) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        shown.push_back(Clock::now());
    }
    void PostEngineMessage(int code) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        codes.push_back(code);
    }
    std::mutex mutex;
    std::vector<Clock::time_point> shown;
    std::vector<int> codes;
};

void WaitIdle(PreviewEngine &engine)
{
    while (!engine.WaitIdle()) {
    }
}

TEST_F(PlaybackDisc, WithoutAudioTheTimerShowsTheFramesAtTheFrameRate)
{
    const nlohmann::json truth = test::Truth("pal");
    const auto &subs = truth["subtitleStreams"][0]["subtitles"];
    TimedWindow window;
    PreviewEngine engine;
    engine.Create(&window, &window, 1.0f, 1.0f, 0, 0);
    ASSERT_EQ(engine.OpenFiles(FirstVob(), true, 1), 0);
    WaitIdle(engine);
    engine.SelectAudio(0);

    // Stopped after 8 s: ID_PLAYBACK_STOPPED, then ID_RUN_ENDED.
    engine.ShowFrameAt(subs[0]["unit"]["navLba"].get<int32_t>(), 1);
    WaitIdle(engine);
    window.codes.clear();
    window.shown.clear();
    ASSERT_TRUE(engine.Play());
    std::this_thread::sleep_for(std::chrono::seconds(8));
    EXPECT_FALSE(engine.AudioOutputOpen());
    engine.Stop(false);
    WaitIdle(engine);
    std::vector<double> jitter;
    {
        std::lock_guard<std::mutex> lock(window.mutex);
        EXPECT_EQ(window.codes, (std::vector<int>{ID_PLAYBACK_STOPPED, ID_RUN_ENDED}));
        for (size_t i = 1; i < window.shown.size(); ++i)
            jitter.push_back(std::abs(
                std::chrono::duration<double, std::milli>(window.shown[i] - window.shown[i - 1])
                    .count()
                - 40.0));
    }
    ASSERT_GT(jitter.size(), 150u);
    std::sort(jitter.begin(), jitter.end());
    const double median = jitter[jitter.size() / 2];
    std::printf("timer pacing: %zu frames, median jitter %.2f ms, 90th percentile %.2f ms\n",
                jitter.size() + 1,
                median,
                jitter[jitter.size() * 9 / 10]);
    EXPECT_LE(median, 5.0);

    // Played to the end of the data: ID_PLAYBACK_STOPPED, then ID_SECTOR_HIT.
    engine.ShowFrameAt(subs[subs.size() - 1]["unit"]["navLba"].get<int32_t>(), 1);
    WaitIdle(engine);
    window.codes.clear();
    ASSERT_TRUE(engine.Play());
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (engine.IsBusy() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WaitIdle(engine);
    std::lock_guard<std::mutex> lock(window.mutex);
    EXPECT_EQ(window.codes, (std::vector<int>{ID_PLAYBACK_STOPPED, ID_SECTOR_HIT}));
}

} // namespace
} // namespace qm
