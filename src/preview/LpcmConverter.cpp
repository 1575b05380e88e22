/*
 * Turns a stream of big-endian LPCM bytes, cut at arbitrary points, into interleaved left and
 * right 16-bit samples. ParseLpcmFormat decodes a format byte, and the LpcmFormat methods give the
 * group size by which Convert steps through the data. Between calls the converter keeps the bytes
 * of an unfinished group and, at 96 kHz, the first frame of a pair, so calls must follow stream
 * order, with Reset at a break.
 */
#include "preview/LpcmConverter.h"

#include <algorithm>

namespace qm {

namespace {

int16_t High16(const uint8_t *p)
{
    return int16_t(uint16_t(p[0] << 8 | p[1]));
}

} // namespace

int LpcmFormat::GroupBytes() const
{
    switch (bits) {
    case 20:
        return channels * 5; // two 16-bit words and a byte of two nibbles per channel
    case 24:
        return channels * 6; // two 16-bit words and two low bytes per channel
    default:
        return channels * 2;
    }
}

bool LpcmFormat::Playable() const
{
    return channels >= 1 && (bits == 16 || channels <= 2);
}

LpcmFormat ParseLpcmFormat(uint8_t b)
{
    // Quantisation code 3 falls back to 16 bits, and a frequency code other than 1 to 48 kHz. For
    // example 0x91 gives 24 bits, 96 kHz and two channels.
    LpcmFormat f;
    const int quantisation = b >> 6;
    f.bits = quantisation == 1 ? 20 : quantisation == 2 ? 24 : 16;
    f.sampleRate = ((b >> 4) & 3) == 1 ? 96000 : 48000;
    f.channels = (b & 7) + 1;
    return f;
}

void LpcmConverter::Reset()
{
    carry_.clear();
    havePair_ = false;
}

double LpcmConverter::PendingFrames() const
{
    const double group = format_.GroupBytes();
    // Six bytes of a 12-byte group of 24-bit stereo count as 6 * 2 / 12 = 1 frame; other
    // remainders give fractions.
    return double(carry_.size()) * format_.GroupFrames() / group + (havePair_ ? 1 : 0);
}

void LpcmConverter::Convert(const LpcmFormat &format,
                            const uint8_t *data,
                            size_t size,
                            std::vector<int16_t> *out)
{
    // Carried bytes were cut by the old group size, so bytes of the new format can't complete
    // them.
    if (!(format == format_)) {
        Reset();
        format_ = format;
    }
    if (!format.Playable() || size == 0)
        return;
    const size_t group = size_t(format.GroupBytes());
    const int frames = format.GroupFrames();
    const int ch = format.channels;
    const bool halve = format.sampleRate == 96000;

    auto emit = [&](int left, int right) {
        if (!halve) {
            out->push_back(int16_t(left));
            out->push_back(int16_t(right));
            return;
        }
        if (!havePair_) {
            pairLeft_ = left;
            pairRight_ = right;
            havePair_ = true;
            return;
        }
        havePair_ = false;
        // The mean of the pair, rounded half away from zero.
        auto mean = [](int a, int b) { return (a + b) >= 0 ? (a + b + 1) / 2 : (a + b - 1) / 2; };
        out->push_back(int16_t(mean(pairLeft_, left)));
        out->push_back(int16_t(mean(pairRight_, right)));
    };
    auto convertGroup = [&](const uint8_t *g) {
        // The upper 16 bits of sample frame f, channel c, are word f * channels + c (at 16
        // bits each group is one frame of words).
        for (int f = 0; f < frames; ++f) {
            const uint8_t *frame = g + size_t(f) * size_t(ch) * 2;
            const int left = High16(frame);
            const int right = ch > 1 ? High16(frame + 2) : left;
            emit(left, right);
        }
    };

    size_t pos = 0;
    if (!carry_.empty()) {
        // carry_ holds less than one group here, so the subtraction can't wrap: with 8 of 12 bytes
        // carried, at most 4 are taken.
        const size_t take = std::min(group - carry_.size(), size);
        carry_.insert(carry_.end(), data, data + take);
        pos = take;
        if (carry_.size() < group)
            return;
        convertGroup(carry_.data());
        carry_.clear();
    }
    out->reserve(out->size() + (size - pos) / group * size_t(frames) * 2 + 2);
    for (; pos + group <= size; pos += group)
        convertGroup(data + pos);
    carry_.assign(data + pos, data + size);
}

} // namespace qm
