// The wave output with a device the test plays by hand: the half-second prefill, the
// fade-in of the first chunk, the clock from the bytes played, the PTS discrepancy and
// reset rules, and a writer waiting for a free buffer until a stop at once.
#include "preview/WaveOutput.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace qm {
namespace {

using namespace std::chrono_literals;

class HandDevice : public WaveDevice
{
public:
    explicit HandDevice(bool opens = true, bool *resumed = nullptr)
        : opens_(opens)
        , resumed_(resumed)
    {}
    bool Open(FillFunction) override { return opens_; }
    void Resume() override
    {
        if (resumed_)
            *resumed_ = true;
    }
    void Close() override {}

private:
    bool opens_;
    bool *resumed_;
};

// Samples 1, 2, 3 ... as 16-bit values.
std::vector<uint8_t> Ramp(size_t bytes, int first = 1)
{
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        int16_t v = int16_t(first + int(i / 2));
        std::memcpy(&out[i], &v, 2);
    }
    return out;
}

int16_t Value(const std::vector<uint8_t> &b, size_t i)
{
    int16_t v;
    std::memcpy(&v, &b[2 * i], 2);
    return v;
}

struct Tapped
{
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> pts;
    WaveTap Tap()
    {
        return [this](const uint8_t *b, size_t n, uint32_t p) {
            bytes.insert(bytes.end(), b, b + n);
            pts.push_back(p);
        };
    }
};

TEST(WaveOutput, HalfASecondIsCollectedBeforeTheDeviceStarts)
{
    bool resumed = false;
    Tapped tap;
    WaveOutput out(std::make_unique<HandDevice>(true, &resumed), nullptr, tap.Tap());
    ASSERT_TRUE(out.Open());
    const auto chunk = Ramp(4000);
    for (int i = 0; i < 23; ++i) // 92000 bytes
        out.Write(chunk.data(), chunk.size(), 0);
    EXPECT_FALSE(out.Started());
    EXPECT_FALSE(resumed);
    EXPECT_EQ(out.QueuedMs(), 0);
    out.Write(chunk.data(), chunk.size(), 0); // 96000
    EXPECT_TRUE(out.Started());
    EXPECT_TRUE(resumed);
    // Every full buffer went to the device, the partial one waits.
    EXPECT_EQ(out.QueuedMs(), int(96000 / 512 * 512 / 192));

    // The device plays the bytes in the order they came.
    std::vector<uint8_t> played(96000 / 512 * 512);
    out.FillAt(played.data(), played.size(), 0);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), tap.bytes.begin()));
    EXPECT_EQ(out.QueuedMs(), 0);
    // More than there is: the rest is silence.
    std::vector<uint8_t> more(1024, 0xAA);
    out.FillAt(more.data(), more.size(), 0);
    EXPECT_TRUE(std::all_of(more.begin(), more.end(), [](uint8_t b) { return b == 0; }));
}

TEST(WaveOutput, TheFirstChunkFadesIn)
{
    struct Case
    {
        size_t bytes;
        size_t faded; // 16-bit values
    } cases[] = {{4096, 2000}, {1000, 500}, {8, 4}};
    for (const Case &c : cases) {
        Tapped tap;
        WaveOutput out(std::make_unique<HandDevice>(), nullptr, tap.Tap());
        ASSERT_TRUE(out.Open());
        const std::vector<uint8_t> in(c.bytes, 0x10); // every value 0x1010
        out.Write(in.data(), in.size(), 1000);
        out.Write(in.data(), in.size(), 0);
        ASSERT_EQ(tap.bytes.size(), 2 * c.bytes);
        for (size_t i = 0; i < c.bytes / 2; ++i) {
            const int expected = i < c.faded ? int(int64_t(i) * 0x1010 / int64_t(c.faded)) : 0x1010;
            ASSERT_EQ(Value(tap.bytes, i), expected) << c.bytes << " bytes, value " << i;
        }
        // The second chunk is as it came.
        for (size_t i = c.bytes / 2; i < c.bytes; ++i)
            ASSERT_EQ(Value(tap.bytes, i), 0x1010);
    }
}

TEST(WaveOutput, TheClockIsTheFirstPtsPlusWhatThePlayedBytesLast)
{
    WaveOutput out(std::make_unique<HandDevice>(), nullptr);
    EXPECT_EQ(out.ClockAt(0, nullptr), 0u) << "not open";
    ASSERT_TRUE(out.Open());
    const auto chunk = Ramp(192000); // one second
    out.Write(chunk.data(), chunk.size(), 90000);
    ASSERT_TRUE(out.Started());
    EXPECT_EQ(out.ClockAt(0, nullptr), 90000u);
    // 100 ms handed to the device at t = 1 s: they play until t = 1.1 s.
    std::vector<uint8_t> buffer(19200);
    out.FillAt(buffer.data(), buffer.size(), 1000000);
    EXPECT_EQ(out.ClockAt(1000000, nullptr), 90000u);
    EXPECT_EQ(out.ClockAt(1050000, nullptr), 90000u + 50 * 90);
    EXPECT_EQ(out.ClockAt(1100000, nullptr), 90000u + 100 * 90);
    // No further fill: the clock stands at what was handed over.
    EXPECT_EQ(out.ClockAt(2000000, nullptr), 90000u + 100 * 90);
    EXPECT_EQ(out.QueuedMs(), int((192000 / 512 - 19200 / 512) * 512 / 192));
}

TEST(WaveOutput, AJumpOf3001TicksReBasesTheClockWhenItsBytesPlay)
{
    struct Case
    {
        int32_t jump; // ticks between the expected and the given PTS of the second chunk
        bool reset;
    } cases[]
        = {{0, false}, {3000, false}, {-3000, false}, {3001, true}, {-3001, true}, {90000, true}};
    for (const Case &c : cases) {
        WaveOutput out(std::make_unique<HandDevice>(), nullptr);
        ASSERT_TRUE(out.Open());
        const auto first = Ramp(96000); // half a second: the device starts
        out.Write(first.data(), first.size(), 100000);
        const uint32_t expected = 100000 + 45000;
        const auto second = Ramp(19200);
        out.Write(second.data(), second.size(), uint32_t(int64_t(expected) + c.jump));
        // The first chunk and 1024 bytes (5 ms) of the second played by t = 1 s.
        std::vector<uint8_t> buffer(96000 + 1024);
        out.FillAt(buffer.data(), buffer.size(), 0);
        bool reset = false;
        const uint32_t clock = out.ClockAt(1000000, &reset);
        EXPECT_EQ(reset, c.reset) << c.jump;
        if (c.reset) {
            // From the second chunk's first byte on, the clock counts from its PTS.
            EXPECT_EQ(clock, uint32_t(int64_t(expected) + c.jump) + 5 * 90) << c.jump;
            bool again = true;
            out.ClockAt(1000000, &again);
            EXPECT_FALSE(again) << "the flag is reported once";
        } else {
            EXPECT_EQ(clock, 100000u + (96000 + 1024) / 192 * 90) << c.jump;
        }
    }
}

TEST(WaveOutput, AFullRingWaitsUntilAStopAtOnce)
{
    std::atomic<int> stop{0};
    WaveOutput out(std::make_unique<HandDevice>(), &stop);
    ASSERT_TRUE(out.Open());
    const auto chunk = Ramp(512 * 100);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // 700 buffers: the device takes none, the 601st waits.
        for (int i = 0; i < 7; ++i)
            out.Write(chunk.data(), chunk.size(), 0);
        done = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(done);
    // A buffer played frees one; the writer goes on only as far as that.
    std::vector<uint8_t> buffer(512);
    out.FillAt(buffer.data(), buffer.size(), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(done);
    stop = 2;
    writer.join();
    EXPECT_TRUE(done);
}

TEST(WaveOutput, WithoutADeviceNothingIsWritten)
{
    Tapped tap;
    WaveOutput out(std::make_unique<HandDevice>(false), nullptr, tap.Tap());
    EXPECT_FALSE(out.Open());
    const auto chunk = Ramp(4096);
    out.Write(chunk.data(), chunk.size(), 90000);
    EXPECT_TRUE(tap.bytes.empty());
    EXPECT_EQ(out.ClockAt(0, nullptr), 0u);
    EXPECT_EQ(out.received(), 0);
}

} // namespace
} // namespace qm
