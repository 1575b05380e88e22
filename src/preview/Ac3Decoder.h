// AC-3 audio (ATSC A/52) to 16-bit stereo samples through liba52: each sync frame gives
// 6 blocks of 256 samples per channel, down-mixed to left and right (the low-frequency
// channel is left out) with the dynamic range compression its dynrng words signal.
// One decoder per track; used on the DecodeThread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm {

// The sync frame header fields the engine notes (informational).
struct Ac3FrameInfo
{
    int frameBytes = 0; // 0 when the bytes are no sync frame header
    int sampleRate = 0;
    int bitRate = 0;  // bits per second
    int channels = 0; // liba52's coded channels: 0 dual mono, 1 mono, 2 stereo ... 7 3/2,
                      // 10 Dolby surround stereo
    bool lfe = false;
};

// Reads the 7 header bytes of a sync frame that starts at p (0x0B77).
Ac3FrameInfo ParseAc3Header(const uint8_t *p, size_t size);

class Ac3Decoder
{
public:
    // Samples per channel in one sync frame.
    static constexpr int kFrameSamples = 6 * 256;

    Ac3Decoder();
    ~Ac3Decoder();
    Ac3Decoder(const Ac3Decoder &) = delete;
    Ac3Decoder &operator=(const Ac3Decoder &) = delete;

    bool ok() const { return state_ != nullptr; }

    // Forgets a partly received frame; the next bytes are searched for a sync word.
    void Reset();

    // Where a decoded frame began in the bytes fed since the last Reset, and where its
    // samples begin in the output of the Feed call that completed it (in stereo samples).
    struct Frame
    {
        int64_t streamOffset = 0;
        size_t firstSample = 0;
    };

    // Feeds bytes of the elementary stream. Every frame they complete appends its 1536
    // stereo samples (left, right, 16-bit, saturated) to out and is listed in frames (when
    // given). A frame that fails to decode gives no samples; bytes that are no frame are
    // skipped up to the next sync word.
    void Feed(const uint8_t *data,
              size_t size,
              std::vector<int16_t> *out,
              std::vector<Frame> *frames = nullptr);

    // The header of the frame decoded last.
    const Ac3FrameInfo &lastFrame() const { return last_; }
    int framesDecoded() const { return decoded_; }
    int framesFailed() const { return failed_; }

private:
    bool DecodeFrame(size_t frameBytes, std::vector<int16_t> *out);

    void *state_ = nullptr;       // liba52's a52_state_t
    std::vector<uint8_t> buffer_; // bytes not yet decoded, from a sync word on
    std::vector<uint8_t> frame_;  // the frame being decoded, padded
    int64_t bufferOffset_ = 0;    // stream offset of buffer_[0]
    Ac3FrameInfo last_;
    int decoded_ = 0;
    int failed_ = 0;
};

} // namespace qm
