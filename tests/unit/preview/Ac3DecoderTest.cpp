// The AC-3 decoder on a stream FFmpeg encodes: the same sound as FFmpeg's decoder gives,
// 1536 samples per sync frame whatever pieces the bytes come in, and a broken frame
// giving no samples without losing the ones after it.
#include "preview/Ac3Decoder.h"

#include "TestSupport.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace qm {
namespace {

using Samples = std::vector<int16_t>;

// Either error is set, or both ac3 and ffmpeg are filled; tests check error before they touch the
// data.
struct Encoded
{
    std::vector<uint8_t> ac3;
    Samples ffmpeg; // FFmpeg's own decoding, 16-bit stereo
    std::string error;
};

// The static local runs the lambda on the first call only, so the tests of one process share a
// single encoding. It is returned const, and a test that wants to damage the stream has to copy
// it.
const Encoded &Stream()
{
    static const Encoded e = [] {
        Encoded e;
        if (!test::HaveProgram("ffmpeg")) {
            // REQUIRE_STREAM compares this exact text to tell a skip from a failure, so the two
            // must change together.
            e.error = "ffmpeg not installed";
            return e;
        }
        const auto dir = test::TempDir("ac3");
        const std::string ac3 = (dir / "tone.ac3").string(), raw = (dir / "tone.raw").string();
        auto r = test::RunProcess({"ffmpeg",
                                   "-v",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=440:duration=1:sample_rate=48000,"
                                   "aformat=channel_layouts=stereo",
                                   "-c:a",
                                   "ac3",
                                   "-b:a",
                                   "192k",
                                   "-f",
                                   "ac3",
                                   ac3});
        // Decoding runs only after a successful encoding, so r ends up holding the result of the
        // step that failed and its error output is the one reported.
        if (r.status == 0)
            r = test::RunProcess(
                {"ffmpeg", "-v", "error", "-y", "-i", ac3, "-f", "s16le", "-ac", "2", raw});
        if (r.status != 0) {
            e.error = "ffmpeg failed: " + r.err;
            return e;
        }
        e.ac3 = test::ReadFileBytes(ac3);
        const auto bytes = test::ReadFileBytes(raw);
        // Two bytes make one value. The plain copy works because s16le matches the byte order of a
        // little-endian host.
        e.ffmpeg.resize(bytes.size() / 2);
        std::memcpy(e.ffmpeg.data(), bytes.data(), e.ffmpeg.size() * 2);
        return e;
    }();
    return e;
}

// Normalised correlation: 1 for the same waveform, whatever its level. If b is twice a, the result
// is 2 / sqrt(4) = 1, which is why the level needs a check of its own. Silence on either side
// gives 0 instead of a division by zero.
double Correlation(const int16_t *a, const int16_t *b, size_t n)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// This has to be a macro used directly in the test body, since GTEST_SKIP and ASSERT_TRUE return
// from the function they stand in.
#define REQUIRE_STREAM() \
    do { \
        if (Stream().error == "ffmpeg not installed") \
            GTEST_SKIP() << Stream().error; \
        ASSERT_TRUE(Stream().error.empty()) << Stream().error; \
    } while (0)

TEST(Ac3Decoder, SoundsAsFfmpegDecodesIt)
{
    REQUIRE_STREAM();
    const Encoded &e = Stream();
    Ac3Decoder decoder;
    ASSERT_TRUE(decoder.ok());
    Samples out;
    std::vector<Ac3Decoder::Frame> frames;
    decoder.Feed(e.ac3.data(), e.ac3.size(), &out, &frames);
    const Ac3FrameInfo info = ParseAc3Header(e.ac3.data(), e.ac3.size());
    // A frame lasts 1536 / 48000 s = 32 ms, which at 192 kbit/s is 6144 bits or 768 bytes. The
    // offsets in these tests rely on that size.
    ASSERT_EQ(info.frameBytes, 768); // 192 kbit/s at 48 kHz
    EXPECT_EQ(info.sampleRate, 48000);
    EXPECT_EQ(info.channels, 2);
    const size_t count = e.ac3.size() / 768;
    EXPECT_EQ(decoder.framesDecoded(), int(count));
    ASSERT_EQ(out.size(), count * 1536 * 2);
    ASSERT_EQ(frames.size(), count);
    for (size_t k = 0; k < count; ++k) {
        EXPECT_EQ(frames[k].streamOffset, int64_t(k * 768));
        // firstSample counts stereo pairs, not single values: frame 2 starts at sample 3072, which
        // is index 6144 in out.
        EXPECT_EQ(frames[k].firstSample, k * 1536);
    }
    // Correlation reads out.size() values from both buffers, so unequal lengths must stop the test
    // here.
    ASSERT_EQ(e.ffmpeg.size(), out.size());
    EXPECT_GE(Correlation(out.data(), e.ffmpeg.data(), out.size()), 0.99);
    // The level too: the peaks within 10 % of FFmpeg's.
    auto peak = [](const Samples &s) {
        int m = 0;
        for (int16_t v : s)
            m = std::max(m, std::abs(int(v)));
        return m;
    };
    EXPECT_NEAR(double(peak(out)), double(peak(e.ffmpeg)), 0.1 * peak(e.ffmpeg));
}

TEST(Ac3Decoder, PiecesOfAnySizeGiveTheSameSamples)
{
    REQUIRE_STREAM();
    const Encoded &e = Stream();
    Ac3Decoder whole;
    Samples expected;
    whole.Feed(e.ac3.data(), e.ac3.size(), &expected);
    // One byte at a time splits every header, 7 and 500 do not divide the frame size of 768, and
    // 2011 covers more than two frames at once.
    for (size_t piece : {1u, 7u, 500u, 2011u}) {
        Ac3Decoder decoder;
        Samples out;
        for (size_t at = 0; at < e.ac3.size(); at += piece)
            decoder.Feed(e.ac3.data() + at, std::min(piece, e.ac3.size() - at), &out);
        EXPECT_EQ(out, expected) << "pieces of " << piece;
    }
}

TEST(Ac3Decoder, ABrokenFrameGivesNoSamplesAndTheNextOnesFollow)
{
    REQUIRE_STREAM();
    const Encoded &e = Stream();
    // The version byte is overwritten before the five bytes go in front; in the other order, every
    // frame would start five bytes later and the index would miss its target.
    std::vector<uint8_t> broken = e.ac3;
    // Frame 10's header names a bit stream version no decoder knows.
    broken[10 * 768 + 5] = 0xFF;
    // And the bytes before the first frame are no frame at all.
    broken.insert(broken.begin(), {0x0B, 0x77, 0x00, 0x12, 0x34});
    // The inserted bytes begin with the AC-3 sync word 0B 77, so the decoder has to reject a false
    // start as well as the damaged frame.
    Ac3Decoder decoder;
    Samples out;
    decoder.Feed(broken.data(), broken.size(), &out);
    const size_t count = e.ac3.size() / 768;
    ASSERT_EQ(out.size(), (count - 1) * 1536 * 2);
    // Before the broken frame and after it, FFmpeg's samples, one frame apart.
    const size_t frame = 1536 * 2;
    EXPECT_GE(Correlation(out.data(), e.ffmpeg.data(), 10 * frame), 0.99);
    // Frame 10 left no gap in out, so from there on out's frame k is FFmpeg's frame k + 1. Ten
    // frames, 11 to 20 of the source, are compared.
    EXPECT_GE(Correlation(out.data() + 10 * frame, e.ffmpeg.data() + 11 * frame, 10 * frame), 0.99);
}

} // namespace
} // namespace qm
