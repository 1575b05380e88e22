// The audio side of a PlayRun: the demultiplexer hands it the private stream 1 audio
// packets with their PTS; it keeps which tracks it has seen, decodes the playing one (AC-3
// or linear PCM) to 16-bit stereo at 48 kHz, drops what starts before the video, and
// writes the rest to the wave output, whose clock the playback loop follows.
//
// Threads: everything runs on the DecodeThread, except RequestSwitch (any thread; the
// switch happens at the next packet) and UiClock.
#pragma once

#include "preview/Ac3Decoder.h"
#include "preview/LpcmConverter.h"
#include "preview/StreamReader.h"
#include "preview/WaveOutput.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qm {

using WaveDeviceFactory = std::function<std::unique_ptr<WaveDevice>()>;

// AC-3 0x80-0x87, linear PCM 0xA0-0xA7: the streams playback can play.
bool IsPlayableAudioId(uint32_t id);

class AudioPlayback : public PacketSink
{
public:
    // stopRequest ends a wait of the wave output for a free buffer (a stop at once).
    explicit AudioPlayback(const std::atomic<int> &stopRequest);
    ~AudioPlayback() override;

    // The device each output opens (SDL's by default) and what receives its bytes.
    void SetDeviceFactory(WaveDeviceFactory factory);
    void SetTap(WaveTap tap);

    // The start of a run: the per-run state is cleared; decoding is on for a PlayRun with
    // a stream chosen (playing != 0). videoPts gives the last video PTS the demultiplexer
    // saw.
    void StartRun(bool playRun, uint32_t playing, std::function<uint32_t()> videoPts);
    // Audio is taken only after the run's first I-picture.
    void FirstIPictureFound() { firstI_ = true; }
    // A new stream for the rest of the run: its next packet opens a new output.
    void RequestSwitch(uint32_t id);

    void OnAudioPacket(uint8_t subStream, const uint8_t *data, size_t size, uint32_t pts) override;
    void OnNavPacket() override;

    // What the playback loop reads: whether the output serves as the clock (outputOpen:
    // opened for this run, the stream still present), the audio clock and the reset flag,
    // the sound waiting in the device; and starting it before the prefill is complete.
    bool OutputOpen() const { return outputOpen_; }
    uint32_t Clock(bool *reset);
    int QueuedMs() const;
    void StartOutput();
    // Closes the output (the end of a PlayRun, shutdown).
    void CloseOutput();
    // The audio clock for a caller on another thread (GetClock during a still).
    uint32_t UiClock() const;

    uint32_t playing() const { return playing_; }

private:
    enum class Format : uint8_t { Unknown, Ac3, Lpcm };

    void TakeSwitch();
    bool OpenOutput();
    void DecodeAc3(const uint8_t *audio, size_t n, uint16_t pointer, uint32_t pts, bool first);
    void DecodeLpcm(const uint8_t *audio,
                    size_t n,
                    uint16_t pointer,
                    uint8_t formatByte,
                    uint32_t pts,
                    bool first);
    void Write(uint32_t firstSamplePts, uint32_t packetPts);

    const std::atomic<int> &stop_;
    WaveDeviceFactory factory_;
    WaveTap tap_;

    // Per run (DecodeThread).
    bool playRun_ = false;
    bool decodeMode_ = false;
    bool firstI_ = false;
    uint32_t playing_ = 0;
    std::function<uint32_t()> videoPts_;
    std::array<Format, 8> format_{};
    int64_t skipBytes_ = 0;
    int navSinceAudio_ = 0;
    std::atomic<bool> outputOpen_{false};
    bool written_ = false; // the output has had its first chunk

    // A switch asked for by the interface.
    std::atomic<uint32_t> requested_{0};
    std::atomic<int> switchSerial_{0};
    int switchSeen_ = 0;

    // Decoding of the playing stream.
    Ac3Decoder ac3_;
    int64_t ac3Fed_ = 0; // bytes fed to the decoder since it was reset
    struct PtsTag
    {
        int64_t offset;
        uint32_t pts;
    };
    std::deque<PtsTag> ac3Tags_; // where access units with a PTS begin
    std::vector<Ac3Decoder::Frame> frames_;
    LpcmConverter lpcm_;
    std::vector<int16_t> pcm_;

    mutable std::mutex outputMutex_; // the output is replaced on the DecodeThread only
    std::unique_ptr<WaveOutput> output_;
};

} // namespace qm
