// The pacing of a PlayRun on a clock the test turns: holding, popping the frame completed
// 29 frames earlier, down-sampling, discarding when the sound runs dry, sleeping for early
// frames, the timer without audio, and the flush at the end of a run.
#include "preview/PlaybackLoop.h"

#include <gtest/gtest.h>
#include <vector>

namespace qm {
namespace {

constexpr int kTicks = 3600; // 25 frames per second
constexpr size_t kFrameBytes = 12;

// The engine and the audio output as the loop sees them, on a simulated clock.
class FakeHost : public PlaybackHost
{
public:
    int64_t NowMs() override { return now; }
    void SleepMs(int ms) override
    {
        sleeps.push_back(ms);
        now += ms;
    }
    uint32_t AudioClock(bool *reset) override
    {
        *reset = resetOnce;
        resetOnce = false;
        if (!audio)
            return 0;
        return audioAt(now);
    }
    int QueuedMs() override { return queued; }
    bool AudioOpen() override { return audio; }
    void StartAudio() override { ++starts; }
    void Present(const QueuedFrame &frame) override
    {
        presented.push_back(frame.clock);
        presentedAt.push_back(now);
        presentedSector.push_back(frame.picture.sector);
    }

    int64_t now = 0;
    bool audio = true;
    bool resetOnce = false;
    int queued = 500;
    int starts = 0;
    std::function<uint32_t(int64_t)> audioAt = [](int64_t) { return 0u; };
    std::vector<int> sleeps;
    std::vector<uint32_t> presented;
    std::vector<int64_t> presentedAt;
    std::vector<int32_t> presentedSector;
};

// Completed frames k = 0, 1, ... with clock 90000 + k frames and sector k.
struct Pacing
{
    FakeHost host;
    PlaybackLoop loop{host};
    std::vector<uint8_t> frame = std::vector<uint8_t>(kFrameBytes, 0);
    int decodeMs = 5; // the time a frame takes to decode

    Pacing() { loop.Configure(kFrameBytes, 25.0, kTicks); }
    static uint32_t ClockOf(int k) { return 90000u + uint32_t(k) * kTicks; }
    FrameFate Frame(int k, int downSampling = 0, bool timer = true)
    {
        host.now += decodeMs;
        PictureRecord p;
        p.sector = k;
        frame[0] = uint8_t(k);
        return loop.OnFrame(frame.data(), ClockOf(k), p, k, downSampling, timer);
    }
};

TEST(PlaybackLoop, WithAudioTheFrameShownIsTheOneCompleted29FramesEarlier)
{
    Pacing run;
    // The audio plays the frame due now: no frame is early, nothing sleeps.
    run.host.audioAt = [](int64_t) { return Pacing::ClockOf(1000); };
    std::vector<FrameFate> fates;
    for (int k = 0; k < 100; ++k)
        fates.push_back(run.Frame(k));
    for (int k = 0; k < 29; ++k)
        EXPECT_EQ(fates[size_t(k)], FrameFate::Held) << k;
    // Half rate until the averages decide: 29 is popped but not shown, 30 is shown.
    EXPECT_EQ(fates[29], FrameFate::Dropped);
    EXPECT_EQ(fates[30], FrameFate::Presented);
    ASSERT_FALSE(run.host.presentedSector.empty());
    EXPECT_EQ(run.host.presentedSector[0], 1);
    // Every pop is the frame 29 before: the shown ones are k - 29 of the completed k.
    for (size_t i = 0; i < run.host.presented.size(); ++i)
        EXPECT_EQ(run.host.presented[i], Pacing::ClockOf(run.host.presentedSector[i])) << i;
    EXPECT_EQ(run.loop.shownPts(), Pacing::ClockOf(99 - 29));
    EXPECT_TRUE(run.host.sleeps.empty());
    // The audio had sound queued: nobody had to start it early.
    EXPECT_EQ(run.host.starts, 0);
}

TEST(PlaybackLoop, PlaybackRateShowsEveryNthFrameFromTheStart)
{
    for (int n = 1; n <= 4; ++n) {
        Pacing run;
        run.host.audioAt = [](int64_t) { return Pacing::ClockOf(1000); };
        for (int k = 0; k < 120; ++k) {
            const FrameFate fate = run.Frame(k, n);
            if (k < 29)
                EXPECT_EQ(fate, FrameFate::Held) << "rate " << n << " frame " << k;
            else
                EXPECT_EQ(fate, k % n == 0 ? FrameFate::Presented : FrameFate::Dropped)
                    << "rate " << n << " frame " << k;
        }
        EXPECT_EQ(run.loop.downSample(), n);
    }
}

TEST(PlaybackLoop, FramesGoWhenTheSoundIsAboutToRunDry)
{
    Pacing run;
    run.host.queued = 30; // less than 50 ms
    run.host.audioAt = [](int64_t) { return Pacing::ClockOf(1000); };
    for (int k = 0; k < 29; ++k)
        EXPECT_EQ(run.Frame(k), FrameFate::Held);
    const int read = run.loop.readIndex();
    for (int k = 29; k < 40; ++k)
        EXPECT_EQ(run.Frame(k), FrameFate::Discarded) << k;
    EXPECT_TRUE(run.host.presented.empty());
    EXPECT_EQ(run.loop.readIndex(), (read + 11) % PlaybackLoop::kQueueLength);
    // Nothing queued in the device after the holding: the output is started then.
    Pacing early;
    early.host.queued = 0;
    for (int k = 0; k < 31; ++k)
        early.Frame(k);
    EXPECT_EQ(early.host.starts, 1); // at the first frame after the holding
}

TEST(PlaybackLoop, EarlyFramesWaitForTheAudioTwentyMillisecondsShortAtMostFifty)
{
    struct Case
    {
        int leadMs; // how early the popped frame is against the audio clock
        int queued; // sound waiting in the device
        int expected;
    } cases[] = {{35, 500, 15}, {200, 500, 50}, {20, 500, 0}, {-100, 500, 0}, {35, 140, 0}};
    for (const Case &c : cases) {
        Pacing run;
        run.host.queued = c.queued;
        run.decodeMs = 0;
        // The audio clock trails frame k - 29 by the lead (the popped frame's time).
        int popped = 0;
        run.host.audioAt
            = [&popped, &c](int64_t) { return Pacing::ClockOf(popped) - uint32_t(c.leadMs * 90); };
        for (int k = 0; k < 40; ++k) {
            popped = std::max(0, k - 29);
            run.Frame(k, 1);
        }
        ASSERT_FALSE(run.host.sleeps.empty() && c.expected > 0) << c.leadMs;
        if (c.expected == 0)
            EXPECT_TRUE(run.host.sleeps.empty()) << c.leadMs << " ms, " << c.queued;
        else
            EXPECT_EQ(run.host.sleeps.back(), c.expected) << c.leadMs << " ms";
    }
    // A clock that was just re-based says nothing about the lead.
    Pacing run;
    run.host.audioAt = [](int64_t) { return Pacing::ClockOf(0); };
    for (int k = 0; k < 39; ++k)
        run.Frame(k, 1);
    run.host.sleeps.clear();
    run.host.resetOnce = true;
    run.Frame(39, 1);
    EXPECT_TRUE(run.host.sleeps.empty());
}

TEST(PlaybackLoop, WithoutAudioTheTimerShowsEveryFrameAtTheFrameRate)
{
    Pacing run;
    run.host.audio = false;
    run.decodeMs = 7;
    for (int k = 0; k < 200; ++k)
        run.Frame(k);
    // Every frame from the 30th on is shown, 40 ms apart on the clock.
    ASSERT_EQ(run.host.presented.size(), 200u - 29u);
    for (size_t i = 1; i < run.host.presentedAt.size(); ++i)
        EXPECT_EQ(run.host.presentedAt[i] - run.host.presentedAt[i - 1], 40) << i;
    EXPECT_EQ(run.loop.downSample(), 1);
    // Off, nothing waits.
    Pacing fast;
    fast.host.audio = false;
    for (int k = 0; k < 100; ++k)
        fast.Frame(k, 0, false);
    EXPECT_TRUE(fast.host.sleeps.empty());
    EXPECT_EQ(fast.host.presented.size(), 100u - 29u);
}

TEST(PlaybackLoop, TheFirstTwoFramesTakeTheirTimesFromTheThird)
{
    Pacing run;
    run.host.audio = false;
    PictureRecord p;
    std::vector<uint8_t> f(kFrameBytes);
    // Queued before an I-picture set the clock: their values are anything.
    run.loop.OnFrame(f.data(), 7, p, 0, 1, false);
    run.loop.OnFrame(f.data(), 7, p, 1, 1, false);
    for (int k = 2; k < 31; ++k)
        run.loop.OnFrame(f.data(), Pacing::ClockOf(k), p, k, 1, false);
    ASSERT_GE(run.host.presented.size(), 2u);
    EXPECT_EQ(run.host.presented[0], Pacing::ClockOf(0));
    EXPECT_EQ(run.host.presented[1], Pacing::ClockOf(1));
}

TEST(PlaybackLoop, FlushShowsWhatIsQueuedWithoutDiscarding)
{
    Pacing run;
    run.host.audioAt = [](int64_t) { return Pacing::ClockOf(1000); };
    for (int k = 0; k < 50; ++k)
        run.Frame(k, 1);
    const size_t before = run.host.presented.size();
    // The data ended: the device is about to run dry, yet the queue is shown.
    run.host.queued = 10;
    uint32_t clock = Pacing::ClockOf(50);
    int counter = 50;
    PictureRecord p;
    run.loop.Flush(run.frame.data(), clock, p, counter, 1, true, [] { return false; });
    ASSERT_EQ(run.host.presented.size(), before + 29);
    for (size_t i = before; i < run.host.presented.size(); ++i)
        EXPECT_EQ(run.host.presentedSector[i], int32_t(21 + (i - before))) << i;
    EXPECT_EQ(run.loop.readIndex(), run.loop.writeIndex());
    ASSERT_NE(run.loop.LastPopped(), nullptr);
    EXPECT_EQ(run.loop.LastPopped()->picture.sector, 49);
    EXPECT_EQ(counter, 50 + 29);

    // A stop at once ends the flush.
    Pacing stopped;
    stopped.host.audioAt = [](int64_t) { return Pacing::ClockOf(1000); };
    for (int k = 0; k < 50; ++k)
        stopped.Frame(k, 1);
    const size_t shown = stopped.host.presented.size();
    int calls = 0;
    clock = Pacing::ClockOf(50);
    counter = 50;
    stopped.loop.Flush(stopped.frame.data(), clock, p, counter, 1, true, [&calls] {
        return ++calls > 3;
    });
    EXPECT_EQ(stopped.host.presented.size(), shown + 3);
}

} // namespace
} // namespace qm
