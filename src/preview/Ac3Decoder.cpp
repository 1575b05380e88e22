/*
 * Turns a stream of AC-3 bytes, arriving in pieces of any size, into interleaved 16-bit stereo
 * using liba52. Feed gathers the bytes in a buffer, looks for the sync word, checks the header and
 * hands each complete frame to DecodeFrame, which appends its samples to the caller's vector. An
 * incomplete frame waits in the buffer for the next call, while a running offset ties the buffer's
 * first byte to its place in the stream.
 */
#include "preview/Ac3Decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <a52dec/a52.h>
}

namespace qm {

namespace {

constexpr size_t kHeaderBytes = 7;
constexpr size_t kReadAhead = 16;

a52_state_t *State(void *p)
{
    return static_cast<a52_state_t *>(p);
}

// Full scale 1.0 becomes 32767; a louder 1.2 would give 39320 and is clamped to 32767 instead of
// wrapping to a negative sample.
int16_t ToSample(sample_t v)
{
    const long s = std::lrint(double(v) * 32767.0);
    return int16_t(std::clamp<long>(s, -32768, 32767));
}

} // namespace

Ac3FrameInfo ParseAc3Header(const uint8_t *p, size_t size)
{
    Ac3FrameInfo info;
    if (size < kHeaderBytes || p[0] != 0x0B || p[1] != 0x77)
        return info;
    // a52_syncinfo takes a non-const pointer, hence the local copy.
    uint8_t header[kHeaderBytes];
    std::memcpy(header, p, kHeaderBytes);
    int flags = 0, rate = 0, bits = 0;
    const int bytes = a52_syncinfo(header, &flags, &rate, &bits);
    if (bytes <= 0)
        return info;
    info.frameBytes = bytes;
    info.sampleRate = rate;
    info.bitRate = bits;
    info.channels = flags & A52_CHANNEL_MASK;
    info.lfe = (flags & A52_LFE) != 0;
    return info;
}

Ac3Decoder::Ac3Decoder()
    : state_(a52_init(0))
{}

Ac3Decoder::~Ac3Decoder()
{
    if (state_)
        a52_free(State(state_));
}

void Ac3Decoder::Reset()
{
    buffer_.clear();
    bufferOffset_ = 0;
}

// Needs at least frameBytes bytes at the start of buffer_. On failure out is left at the length it
// had.
bool Ac3Decoder::DecodeFrame(size_t frameBytes, std::vector<int16_t> *out)
{
    a52_state_t *state = State(state_);
    // The library's bit reader fetches whole words and may look a few bytes past the frame.
    frame_.assign(buffer_.begin(), buffer_.begin() + ptrdiff_t(frameBytes));
    frame_.resize(frameBytes + kReadAhead, 0);
    // Stereo whatever the stream codes, with the library's downmix levels scaled so that
    // the mix stays within full scale.
    int flags = A52_STEREO | A52_ADJUST_LEVEL;
    sample_t level = 1;
    if (a52_frame(state, frame_.data(), &flags, &level, 0) != 0)
        return false;
    const size_t start = out->size();
    // The loop below writes 6 blocks of 256 stereo pairs, 3072 values, so kFrameSamples must cover
    // 1536.
    out->resize(start + size_t(kFrameSamples) * 2);
    int16_t *dst = out->data() + start;
    const bool mono = (flags & A52_CHANNEL_MASK) == A52_MONO;
    // With A52_LFE in the output flags the LFE block would come first; it is not asked for.
    for (int block = 0; block < 6; ++block) {
        if (a52_block(state) != 0) {
            out->resize(start);
            return false;
        }
        const sample_t *s = a52_samples(state);
        for (int i = 0; i < 256; ++i) {
            // liba52 delivers the channels one after the other, left in 0 to 255 and right in 256
            // to 511; a mono stream has only the first block, which goes to both sides.
            dst[2 * i] = ToSample(s[i]);
            dst[2 * i + 1] = ToSample(mono ? s[i] : s[256 + i]);
        }
        dst += 512;
    }
    return true;
}

void Ac3Decoder::Feed(const uint8_t *data,
                      size_t size,
                      std::vector<int16_t> *out,
                      std::vector<Frame> *frames)
{
    if (!state_ || size == 0)
        return;
    buffer_.insert(buffer_.end(), data, data + size);
    size_t pos = 0;
    while (buffer_.size() - pos >= kHeaderBytes) {
        if (buffer_[pos] != 0x0B || buffer_[pos + 1] != 0x77) {
            ++pos;
            continue;
        }
        Ac3FrameInfo info = ParseAc3Header(buffer_.data() + pos, buffer_.size() - pos);
        if (info.frameBytes == 0) {
            ++pos;
            continue;
        }
        if (buffer_.size() - pos < size_t(info.frameBytes))
            break; // the rest of the frame comes with the next bytes
        // Dropping the bytes before the frame puts it at the buffer's start, where DecodeFrame
        // reads, and makes bufferOffset_ the frame's own stream position.
        if (pos > 0) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(pos));
            bufferOffset_ += int64_t(pos);
            pos = 0;
        }
        // Counted in stereo pairs from the start of out, including what earlier calls left there.
        const size_t firstSample = out->size() / 2;
        if (DecodeFrame(size_t(info.frameBytes), out)) {
            last_ = info;
            ++decoded_;
            if (frames)
                frames->push_back({bufferOffset_, firstSample});
        } else {
            ++failed_;
        }
        // A frame that failed is stepped over whole as well, so the search resumes behind it.
        pos = size_t(info.frameBytes);
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(pos));
    bufferOffset_ += int64_t(pos);
}

} // namespace qm
