#include "preview/AudioPlayback.h"

#include "base/ReportHooks.h"

#include <algorithm>

namespace qm {

namespace {

// After the sub-stream id: frame count and first access unit pointer; linear PCM adds
// three format bytes. The pointer counts from the byte after it, from 1.
constexpr size_t kAc3Header = 3;
constexpr size_t kLpcmHeader = 6;

// More private stream 2 packets than this (a navigation pack has two) without a packet
// of the playing stream: the stream is absent and the timer paces the video.
constexpr int kNavWithoutAudio = 2;

// Access units with a PTS waiting for their frame to be decoded (a few per packet).
constexpr size_t kMaxTags = 64;

uint32_t TicksOfSamples(int64_t stereoSamples)
{
    return uint32_t(stereoSamples * 90 / 48); // 48 kHz: 1536 samples are 2880 ticks
}

} // namespace

bool IsPlayableAudioId(uint32_t id)
{
    return (id >= 0x80 && id <= 0x87) || (id >= 0xA0 && id <= 0xA7);
}

AudioPlayback::AudioPlayback(const std::atomic<int> &stopRequest)
    : stop_(stopRequest)
    , factory_([] { return MakeSdlWaveDevice(); })
{}

AudioPlayback::~AudioPlayback()
{
    CloseOutput();
}

void AudioPlayback::SetDeviceFactory(WaveDeviceFactory factory)
{
    factory_ = std::move(factory);
}

void AudioPlayback::SetTap(WaveTap tap)
{
    tap_ = std::move(tap);
}

void AudioPlayback::StartRun(bool playRun, uint32_t playing, std::function<uint32_t()> videoPts)
{
    playing_ = playing;
    playRun_ = playRun;
    decodeMode_ = playRun && playing != 0;
    firstI_ = false;
    videoPts_ = std::move(videoPts);
    format_.fill(Format::Unknown);
    skipBytes_ = 0;
    navSinceAudio_ = 0;
    outputOpen_ = false;
    written_ = false;
    switchSeen_ = switchSerial_.load();
}

void AudioPlayback::RequestSwitch(uint32_t id)
{
    requested_ = id;
    switchSerial_.fetch_add(1);
}

void AudioPlayback::TakeSwitch()
{
    const int serial = switchSerial_.load();
    if (serial == switchSeen_)
        return;
    switchSeen_ = serial;
    const uint32_t id = requested_.load();
    if (id == playing_)
        return;
    // The next packet of the new stream counts as its first: it opens a new output.
    playing_ = id;
    decodeMode_ = playRun_ && playing_ != 0;
    format_.fill(Format::Unknown);
    outputOpen_ = false;
}

bool AudioPlayback::OpenOutput()
{
    auto output = std::make_unique<WaveOutput>(factory_ ? factory_() : nullptr, &stop_, tap_);
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (output_)
        output_->Close();
    output_ = std::move(output);
    written_ = false;
    return output_->Open();
}

void AudioPlayback::CloseOutput()
{
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (output_)
        output_->Close();
    output_.reset();
    outputOpen_ = false;
}

uint32_t AudioPlayback::Clock(bool *reset)
{
    if (!output_) {
        if (reset)
            *reset = false;
        return 0;
    }
    return output_->Clock(reset);
}

uint32_t AudioPlayback::UiClock() const
{
    std::lock_guard<std::mutex> lock(outputMutex_);
    return output_ ? output_->PeekClock() : 0;
}

int AudioPlayback::QueuedMs() const
{
    return output_ ? output_->QueuedMs() : 0;
}

void AudioPlayback::StartOutput()
{
    if (output_)
        output_->Start();
}

void AudioPlayback::OnNavPacket()
{
    if (!decodeMode_)
        return;
    if (++navSinceAudio_ > kNavWithoutAudio)
        outputOpen_ = false;
}

void AudioPlayback::OnAudioPacket(uint8_t sub, const uint8_t *data, size_t size, uint32_t pts)
{
    TakeSwitch();
    if (!decodeMode_ || !firstI_)
        return;
    const bool ac3 = sub >= 0x80 && sub <= 0x87;
    const size_t header = ac3 ? kAc3Header : kLpcmHeader;
    if (size < header)
        return;
    const uint16_t pointer = uint16_t(data[1] << 8 | data[2]);
    const uint8_t *audio = data + header;
    const size_t n = size - header;
    const int track = sub & 7;

    bool first = false;
    if (format_[size_t(track)] == Format::Unknown) {
        format_[size_t(track)] = ac3 ? Format::Ac3 : Format::Lpcm;
        if (ac3 && pointer >= 1 && size_t(pointer - 1) < n) {
            Ac3FrameInfo info = ParseAc3Header(audio + pointer - 1, n - (pointer - 1));
            DebugF("AC3 stream 0x%x: coding mode %d%s, %d kbps, %d Hz",
                   sub,
                   info.channels,
                   info.lfe ? " + LFE" : "",
                   info.bitRate / 1000,
                   info.sampleRate);
        } else if (!ac3) {
            LpcmFormat f = ParseLpcmFormat(data[4]);
            DebugF("LPCM stream 0x%x: %d bits, %d Hz, %d channels%s",
                   sub,
                   f.bits,
                   f.sampleRate,
                   f.channels,
                   f.Playable() ? "" : " (not played)");
        }
        if (sub == playing_) {
            outputOpen_ = OpenOutput();
            navSinceAudio_ = 0;
            const uint32_t video = videoPts_ ? videoPts_() : 0;
            // Audio that starts before the video loses what comes before it; audio that
            // starts after it starts as it is. Without both times there is nothing to
            // measure (a packet without PTS would otherwise drop the whole stream).
            skipBytes_ = pts != 0 && video != 0 ? int64_t(int32_t(pts - video) / 90) * 192 : 0;
            if (skipBytes_ > 0)
                skipBytes_ = 0;
            first = true;
        }
    }
    if (sub != playing_)
        return;
    if (ac3)
        DecodeAc3(audio, n, pointer, pts, first);
    else
        DecodeLpcm(audio, n, pointer, data[4], pts, first);
    navSinceAudio_ = 0;
}

void AudioPlayback::DecodeAc3(
    const uint8_t *audio, size_t n, uint16_t pointer, uint32_t pts, bool first)
{
    const bool hasUnit = pointer >= 1 && size_t(pointer - 1) < n;
    size_t from = 0;
    if (first) {
        // The bytes before the first access unit end a frame that began earlier.
        ac3_.Reset();
        ac3Fed_ = 0;
        ac3Tags_.clear();
        from = hasUnit ? size_t(pointer - 1) : n;
    }
    if (hasUnit && pts != 0)
        ac3Tags_.push_back({ac3Fed_ + int64_t(pointer - 1) - int64_t(from), pts});
    // Pointers that never meet a decoded frame (a broken stream) are not kept for ever.
    while (ac3Tags_.size() > kMaxTags)
        ac3Tags_.pop_front();
    pcm_.clear();
    frames_.clear();
    ac3_.Feed(audio + from, n - from, &pcm_, &frames_);
    ac3Fed_ += int64_t(n - from);
    // The PTS of the first sample: from the first decoded frame that began an access unit
    // with a PTS (the frames before it in this chunk each last 1536 samples).
    uint32_t firstPts = 0;
    for (const Ac3Decoder::Frame &f : frames_) {
        while (!ac3Tags_.empty() && ac3Tags_.front().offset < f.streamOffset)
            ac3Tags_.pop_front();
        if (!ac3Tags_.empty() && ac3Tags_.front().offset == f.streamOffset) {
            firstPts = ac3Tags_.front().pts - TicksOfSamples(int64_t(f.firstSample));
            ac3Tags_.pop_front();
            break;
        }
    }
    Write(firstPts, pts);
}

void AudioPlayback::DecodeLpcm(
    const uint8_t *audio, size_t n, uint16_t pointer, uint8_t formatByte, uint32_t pts, bool first)
{
    const LpcmFormat format = ParseLpcmFormat(formatByte);
    // The pointer counts the three format bytes too.
    const bool hasUnit = pointer >= 4 && size_t(pointer - 4) < n;
    size_t from = 0;
    if (first) {
        // Samples before the first access unit may begin inside a group.
        lpcm_.Reset();
        from = hasUnit ? size_t(pointer - 4) : n;
    }
    uint32_t firstPts = 0;
    if (hasUnit && pts != 0 && format.Playable()) {
        const double before
            = (first ? 0.0 : lpcm_.PendingFrames())
              + double(size_t(pointer - 4) - from) * format.GroupFrames() / format.GroupBytes();
        firstPts = pts - uint32_t(before * 90000.0 / format.sampleRate + 0.5);
    }
    pcm_.clear();
    lpcm_.Convert(format, audio + from, n - from, &pcm_);
    Write(firstPts, pts);
}

void AudioPlayback::Write(uint32_t firstSamplePts, uint32_t packetPts)
{
    if (pcm_.empty() || !output_)
        return;
    const auto *bytes = reinterpret_cast<const uint8_t *>(pcm_.data());
    const int64_t n = int64_t(pcm_.size()) * 2;
    if (-skipBytes_ > n) {
        skipBytes_ += n;
        return;
    }
    const int64_t drop = -skipBytes_;
    skipBytes_ = 0;
    // The clock is based on the first chunk: it must carry a time.
    uint32_t pts = firstSamplePts != 0 ? firstSamplePts : written_ ? 0 : packetPts;
    if (pts != 0)
        pts += uint32_t(drop / 4 / 48) * 90;
    output_->Write(bytes + drop, size_t(n - drop), pts);
    written_ = true;
}

} // namespace qm
