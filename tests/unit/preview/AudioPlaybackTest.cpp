// The audio side of playback on hand-made packets: DVD linear PCM of each word length,
// channel count and rate to 16-bit stereo at 48 kHz; audio that starts before the video
// losing its head; the tracks before the first I-picture and the other streams left out;
// a stream missing for a navigation pack; and switching the stream during playback.
#include "preview/AudioPlayback.h"

#include "preview/LpcmConverter.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace qm {
namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

void Be16(Bytes &b, int v)
{
    b.push_back(uint8_t(uint16_t(v) >> 8));
    b.push_back(uint8_t(v));
}

TEST(LpcmFormat, TheSecondFormatByteGivesBitsRateAndChannels)
{
    struct Case
    {
        uint8_t byte;
        LpcmFormat format;
    } cases[] = {{0x01, {16, 48000, 2}},
                 {0x00, {16, 48000, 1}},
                 {0x41, {20, 48000, 2}},
                 {0x80, {24, 48000, 1}},
                 {0x91, {24, 96000, 2}},
                 {0x05, {16, 48000, 6}}};
    for (const Case &c : cases)
        EXPECT_EQ(ParseLpcmFormat(c.byte), c.format) << int(c.byte);
}

TEST(LpcmConverter, EveryFormatBecomesSixteenBitStereoAt48kHz)
{
    struct Case
    {
        const char *name;
        uint8_t formatByte;
        Bytes in;
        Samples out; // left, right, left, right ...
    };
    std::vector<Case> cases;
    {
        Case c{"16-bit stereo", 0x01, {}, {0x1234, -2, 7, -32768}};
        Be16(c.in, 0x1234), Be16(c.in, -2), Be16(c.in, 7), Be16(c.in, -32768);
        cases.push_back(c);
    }
    {
        Case c{"16-bit mono on both sides", 0x00, {}, {16, 16, -300, -300}};
        Be16(c.in, 16), Be16(c.in, -300);
        cases.push_back(c);
    }
    {
        // Two frames: the upper words L0 R0 L1 R1, then a byte of two nibbles per channel.
        Case c{"20-bit stereo", 0x41, {}, {100, -100, 200, -200}};
        Be16(c.in, 100), Be16(c.in, -100), Be16(c.in, 200), Be16(c.in, -200);
        c.in.push_back(0xF1);
        c.in.push_back(0x2E);
        cases.push_back(c);
    }
    {
        // Two frames: the upper words s0 s1, then their low bytes.
        Case c{"24-bit mono", 0x80, {}, {-5, -5, 9, 9}};
        Be16(c.in, -5), Be16(c.in, 9);
        c.in.push_back(0xFF);
        c.in.push_back(0x01);
        cases.push_back(c);
    }
    {
        Case c{"24-bit stereo", 0x81, {}, {1, 2, 3, 4}};
        Be16(c.in, 1), Be16(c.in, 2), Be16(c.in, 3), Be16(c.in, 4);
        for (int i = 0; i < 4; ++i)
            c.in.push_back(0x80);
        cases.push_back(c);
    }
    {
        // Pairs of frames become their mean, halves rounded away from zero.
        Case c{"16-bit stereo at 96 kHz", 0x11, {}, {200, 300, -2, 1}};
        Be16(c.in, 100), Be16(c.in, 200), Be16(c.in, 300), Be16(c.in, 400);
        Be16(c.in, -1), Be16(c.in, 0), Be16(c.in, -2), Be16(c.in, 1);
        cases.push_back(c);
    }
    {
        Case c{"16-bit 6 channels: the first two", 0x05, {}, {11, 12, 21, 22}};
        for (int f = 1; f <= 2; ++f)
            for (int ch = 1; ch <= 6; ++ch)
                Be16(c.in, f * 10 + ch);
        cases.push_back(c);
    }
    {
        Case c{"24-bit 6 channels is not played", 0x85, Bytes(36, 0x11), {}};
        cases.push_back(c);
    }
    for (const Case &c : cases) {
        const LpcmFormat f = ParseLpcmFormat(c.formatByte);
        LpcmConverter whole;
        Samples out;
        whole.Convert(f, c.in.data(), c.in.size(), &out);
        EXPECT_EQ(out, c.out) << c.name;
        // Byte by byte, as packets may cut a group: the same samples.
        LpcmConverter pieces;
        Samples cut;
        for (uint8_t b : c.in)
            pieces.Convert(f, &b, 1, &cut);
        EXPECT_EQ(cut, c.out) << c.name << ", byte by byte";
    }
}

// The bytes after the sub-stream id of an LPCM packet: frame count, first access unit
// pointer (4: the unit starts right after the format bytes), 16-bit stereo 48 kHz, then
// the samples, big-endian. Sample values start at `first` and count up on the left,
// down on the right.
Bytes LpcmPacket(int first, int frames)
{
    Bytes b{1, 0, 4, 0, 0x01, 0x80};
    for (int i = 0; i < frames; ++i) {
        Be16(b, first + i);
        Be16(b, -(first + i));
    }
    return b;
}

class SilentDevice : public WaveDevice
{
public:
    bool Open(FillFunction) override { return true; }
    void Resume() override {}
    void Close() override {}
};

struct Chunk
{
    Samples samples;
    uint32_t pts;
};

class AudioPlaybackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        audio_.SetDeviceFactory([this] {
            ++outputs_;
            return std::make_unique<SilentDevice>();
        });
        audio_.SetTap([this](const uint8_t *b, size_t n, uint32_t pts) {
            Chunk c{Samples(n / 2), pts};
            std::memcpy(c.samples.data(), b, n);
            chunks_.push_back(c);
        });
    }
    void Start(uint32_t playing, uint32_t videoPts)
    {
        video_ = videoPts;
        audio_.StartRun(true, playing, [this] { return video_; });
    }
    void Packet(uint8_t sub, int first, int frames, uint32_t pts)
    {
        Bytes b = LpcmPacket(first, frames);
        audio_.OnAudioPacket(sub, b.data(), b.size(), pts);
    }
    // Every left sample written, in order.
    Samples Left() const
    {
        Samples out;
        for (const Chunk &c : chunks_)
            for (size_t i = 0; i < c.samples.size(); i += 2)
                out.push_back(c.samples[i]);
        return out;
    }

    std::atomic<int> stop_{0};
    AudioPlayback audio_{stop_};
    uint32_t video_ = 0;
    int outputs_ = 0;
    std::vector<Chunk> chunks_;
};

TEST_F(AudioPlaybackTest, AudioStartingBeforeTheVideoLosesWhatComesBeforeIt)
{
    // 100 ms before the video: 19200 bytes (4800 stereo samples) go.
    Start(0xA1, 100000);
    audio_.FirstIPictureFound();
    Packet(0xA1, 1, 6000, 91000);
    Packet(0xA1, 6001, 500, 0);
    ASSERT_EQ(chunks_.size(), 2u);
    EXPECT_EQ(chunks_[0].pts, 91000u + 9000u);
    const Samples left = Left();
    ASSERT_EQ(left.size(), 6500u - 4800u);
    // The first value written is sample 4801 (faded in, so its value is 0 at i = 0); the
    // ones after the fade are as they came.
    EXPECT_EQ(left[1000], int16_t(4801 + 1000));
    EXPECT_TRUE(audio_.OutputOpen());
    EXPECT_EQ(outputs_, 1);
}

TEST_F(AudioPlaybackTest, AFirstPacketWithoutPtsDropsNothing)
{
    Start(0xA1, 100000);
    audio_.FirstIPictureFound();
    Packet(0xA1, 1, 3000, 0);
    ASSERT_EQ(chunks_.size(), 1u);
    EXPECT_EQ(chunks_[0].samples.size(), 6000u);
}

TEST_F(AudioPlaybackTest, AudioStartingAfterTheVideoStartsAsItIs)
{
    Start(0xA1, 100000);
    audio_.FirstIPictureFound();
    Packet(0xA1, 1, 3000, 109000);
    ASSERT_EQ(chunks_.size(), 1u);
    EXPECT_EQ(chunks_[0].pts, 109000u);
    ASSERT_EQ(chunks_[0].samples.size(), 6000u);
    // Faded in over its first 2000 values, then as it came.
    EXPECT_EQ(chunks_[0].samples[0], 0);
    EXPECT_EQ(chunks_[0].samples[2 * 2999], 3000);
    EXPECT_EQ(chunks_[0].samples[2 * 2999 + 1], -3000);
}

TEST_F(AudioPlaybackTest, OnlyThePlayingStreamAfterTheFirstIPictureInAPlayRun)
{
    Start(0xA1, 100000);
    Packet(0xA1, 1, 100, 100000); // before the first I-picture
    EXPECT_EQ(outputs_, 0);
    audio_.FirstIPictureFound();
    Packet(0xA0, 1000, 100, 100000); // another stream
    EXPECT_TRUE(chunks_.empty());
    Packet(0xA1, 1, 100, 100000);
    Packet(0xA0, 1000, 100, 102000);
    Packet(0xA1, 101, 100, 101875);
    ASSERT_EQ(chunks_.size(), 2u);
    EXPECT_EQ(chunks_[1].samples[0], 101);
    EXPECT_EQ(outputs_, 1);

    // Not a PlayRun, or no stream chosen: nothing is decoded.
    for (auto [play, id] : {std::pair{false, 0xA1u}, std::pair{true, 0u}}) {
        chunks_.clear();
        audio_.StartRun(play, id, [] { return 100000u; });
        audio_.FirstIPictureFound();
        Packet(0xA1, 1, 100, 100000);
        EXPECT_TRUE(chunks_.empty());
        EXPECT_FALSE(audio_.OutputOpen());
    }
}

TEST_F(AudioPlaybackTest, AStreamMissingForANavigationPackLeavesTheClockToTheTimer)
{
    Start(0xA1, 100000);
    audio_.FirstIPictureFound();
    Packet(0xA1, 1, 100, 100000);
    ASSERT_TRUE(audio_.OutputOpen());
    // PCI and DSI of one navigation pack, a packet, another pack: still there.
    audio_.OnNavPacket();
    audio_.OnNavPacket();
    Packet(0xA1, 101, 100, 0);
    audio_.OnNavPacket();
    audio_.OnNavPacket();
    EXPECT_TRUE(audio_.OutputOpen());
    // A third private stream 2 packet without audio: gone for the rest of the run.
    audio_.OnNavPacket();
    EXPECT_FALSE(audio_.OutputOpen());
    Packet(0xA1, 201, 100, 0);
    EXPECT_FALSE(audio_.OutputOpen());
    EXPECT_EQ(chunks_.size(), 3u) << "what still arrives is written";
}

TEST_F(AudioPlaybackTest, SwitchingTheStreamOpensANewOutputForTheOther)
{
    Start(0xA1, 100000);
    audio_.FirstIPictureFound();
    for (int p = 0; p < 4; ++p) {
        Packet(0xA1, 1 + 100 * p, 100, 100000 + uint32_t(p) * 188);
        Packet(0xA2, 20001 + 100 * p, 100, 100000 + uint32_t(p) * 188);
    }
    ASSERT_EQ(chunks_.size(), 4u);
    EXPECT_EQ(outputs_, 1);
    // The stream already playing: nothing changes.
    audio_.RequestSwitch(0xA1);
    Packet(0xA1, 401, 100, 100752);
    EXPECT_EQ(outputs_, 1);
    EXPECT_EQ(audio_.playing(), 0xA1u);

    audio_.RequestSwitch(0xA2);
    Packet(0xA1, 501, 100, 100940); // the old one is no longer written
    Packet(0xA2, 20501, 1200, 100940);
    EXPECT_EQ(audio_.playing(), 0xA2u);
    EXPECT_EQ(outputs_, 2);
    ASSERT_EQ(chunks_.size(), 6u);
    EXPECT_EQ(chunks_[5].pts, 100940u);
    // The new output fades in again; after its 2000 values, the other stream's samples.
    EXPECT_EQ(chunks_[5].samples[2 * 1100], int16_t(21601));
    EXPECT_EQ(chunks_[5].samples[2 * 1100 + 1], int16_t(-21601));
}

} // namespace
} // namespace qm
