// DVD linear PCM to the wave output's 16-bit stereo at 48 kHz. 16-bit samples are
// big-endian; 20- and 24-bit ones come in groups of two sample frames, the upper 16 bits
// of every sample first and the low bits after them, so the upper 16 bits are the 16-bit
// sample. Mono is played on both sides, 96 kHz is halved by averaging sample pairs; more
// than two channels keep the first two at 16 bits and are not played at 20 or 24 bits.
// Used on the DecodeThread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm {

struct LpcmFormat
{
    int bits = 16;          // 16, 20 or 24
    int sampleRate = 48000; // 48000 or 96000
    int channels = 2;       // 1-8
    bool operator==(const LpcmFormat &) const = default;

    // Bytes of one group and the sample frames in it.
    int GroupBytes() const;
    int GroupFrames() const { return bits == 16 ? 1 : 2; }
    bool Playable() const;
};

// The second of the three format bytes after the first access unit pointer: quantisation
// in bits 7-6 (16, 20, 24 bits), sampling frequency in bits 5-4 (48, 96 kHz), channels - 1
// in bits 2-0.
LpcmFormat ParseLpcmFormat(uint8_t formatByte);

class LpcmConverter
{
public:
    // Forgets a partial group and an unpaired 96 kHz sample (a new track or format).
    void Reset();

    // Appends the stereo samples of the bytes to out (left, right). A group cut by the end
    // of the bytes is completed by the next call.
    void Convert(const LpcmFormat &format,
                 const uint8_t *data,
                 size_t size,
                 std::vector<int16_t> *out);

    // Input sample frames received but not yet put out (a partial group, half a 96 kHz
    // pair): the next output starts that many frames before the next call's bytes.
    double PendingFrames() const;

private:
    LpcmFormat format_;
    std::vector<uint8_t> carry_;
    bool havePair_ = false; // 96 kHz: the first sample frame of a pair waits
    int pairLeft_ = 0, pairRight_ = 0;
};

} // namespace qm
