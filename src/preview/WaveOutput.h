// The wave output of playback: 16-bit stereo at 48 kHz (192000 bytes a second) through a
// ring of 600 buffers of 512 bytes (about 1.6 s of sound) that the audio device takes in
// order. Half a second is collected before the device starts; the bytes the device has
// played are the audio clock the video follows.
//
// Threads: Open, Write, Start and Close run on the DecodeThread; Fill runs on the device's
// own thread; Clock and QueuedMs may be called from any thread. Write blocks while all 600
// buffers are in use, until the device returns one or the stop request says 2.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

namespace qm {

// The system's audio output, opened paused for 16-bit stereo at 48 kHz.
class WaveDevice
{
public:
    // Called on the device's thread for the next bytes it plays.
    using FillFunction = std::function<void(uint8_t *out, size_t bytes)>;

    virtual ~WaveDevice() = default;
    // False when there is no device or it refuses the format.
    virtual bool Open(FillFunction fill) = 0;
    virtual void Resume() = 0;
    // Stops at once; fill is not called after it returns.
    virtual void Close() = 0;
};

// SDL's default audio device (SDL_AUDIODRIVER chooses the driver; "dummy" and "disk"
// serve where there is no sound card).
std::unique_ptr<WaveDevice> MakeSdlWaveDevice();
// What SDL keeps for the calling thread (its error text): a thread that opened devices
// calls it before it ends.
void ReleaseWaveThreadState();

// Receives every chunk the output is given, as it goes into the buffers (after the
// fade-in), with the PTS the chunk came with (0: right after the previous one); the CLI
// writes it to a .wav file. Called on the DecodeThread.
using WaveTap = std::function<void(const uint8_t *bytes, size_t size, uint32_t pts)>;

class WaveOutput
{
public:
    static constexpr int kBuffers = 600;
    static constexpr int kBufferBytes = 512;
    static constexpr int kPrefillBytes = 96000; // half a second
    static constexpr int kBytesPerMs = 192;

    // stopRequest (may be null) ends a wait for a free buffer when it becomes 2.
    WaveOutput(std::unique_ptr<WaveDevice> device,
               const std::atomic<int> *stopRequest,
               WaveTap tap = {});
    ~WaveOutput();
    WaveOutput(const WaveOutput &) = delete;
    WaveOutput &operator=(const WaveOutput &) = delete;

    // Opens the device (paused); whether it opened.
    bool Open();
    bool IsOpen() const { return open_; }

    // WriteAudio: n bytes of samples whose first one plays at pts (0: right after the
    // previous chunk). Notes PTS discrepancies and schedules a clock reset for a jump of
    // 3001 ticks or more; fades in the very first chunk; collects the prefill, then
    // submits each buffer as it fills.
    void Write(const uint8_t *bytes, size_t n, uint32_t pts);

    // StartOutput: submits the prefilled buffers and starts the device.
    void Start();
    bool Started() const { return started_; }

    // AudioClock: basePts + 90 ticks per millisecond played since baseBytes; 0 when not
    // open. reset (when given) is whether a scheduled reset was applied since the last
    // call.
    uint32_t Clock(bool *reset = nullptr);
    // The same at a given time of the steady clock, in microseconds (tests).
    uint32_t ClockAt(int64_t nowUs, bool *reset);
    // The clock for another reader: the reset flag stays for the playback loop.
    uint32_t PeekClock() const;

    // Milliseconds of sound submitted and not yet taken by the device.
    int QueuedMs() const;

    // CloseOutput: stops the device at once and releases the buffers.
    void Close();

    // The device side: the next bytes to play (silence where nothing is submitted).
    void Fill(uint8_t *out, size_t n);
    void FillAt(uint8_t *out, size_t n, int64_t nowUs);

    // Counters for the status lines and tests.
    int64_t received() const { return received_; }
    int64_t bytesPlayed() const { return bytesPlayed_; }
    int64_t PlayedPosition(int64_t nowUs) const; // under clockMutex_

    static int64_t NowUs();

private:
    struct Buffer
    {
        uint8_t data[kBufferBytes] = {};
        int fill = 0;
        std::atomic<bool> full{false};
    };

    void FillBuffers(const uint8_t *bytes, size_t n, bool submit);
    bool WaitForFreeBuffer();
    void Submit();

    std::unique_ptr<WaveDevice> device_;
    const std::atomic<int> *stop_;
    WaveTap tap_;
    bool open_ = false;
    bool started_ = false;

    std::unique_ptr<Buffer[]> buffers_;
    std::counting_semaphore<kBuffers> freeBuffers_{kBuffers};
    int current_ = 0;
    bool mustWait_ = true;
    std::atomic<int64_t> submitted_{0}; // buffers handed to the device
    std::atomic<int64_t> returned_{0};  // buffers the device has taken
    int playOffset_ = 0;                // device thread: bytes taken of the next buffer
    std::atomic<int64_t> bytesPlayed_{0};

    // Writer's PTS bookkeeping (DecodeThread).
    uint32_t lastPts_ = 0;
    uint32_t expectedPts_ = 0;
    int64_t received_ = 0;
    std::atomic<int> prefillLeft_{kPrefillBytes};
    std::vector<uint8_t> faded_;

    // The clock, shared by the writer, the device and the readers.
    mutable std::mutex clockMutex_;
    uint32_t basePts_ = 0;
    int64_t baseBytes_ = 0;
    bool pending_ = false;
    uint32_t pendingPts_ = 0;
    int64_t pendingBytes_ = 0;
    bool resetFlag_ = false;
    int64_t position_ = 0;      // data bytes the device has taken
    int64_t lastFillFrom_ = 0;  // position before the last fill
    int64_t lastFillBytes_ = 0; // data bytes of the last fill
    int64_t lastFillUs_ = 0;    // when it happened
};

} // namespace qm
