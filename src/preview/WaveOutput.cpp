/*
 * Moves samples from a blocking writer to the device's callback through a ring of buffers, and
 * derives the playback clock from what the callback took. Write keeps the PTS bookkeeping and
 * fills buffers; FillAt empties them, frees them for the writer and applies a scheduled clock
 * change. submitted_ and returned_ are running counts whose difference is the sound still queued.
 * Open has to succeed before Write accepts anything, and Start releases the prefill.
 */
#include "preview/WaveOutput.h"

#include "base/ReportHooks.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace qm {

namespace {

// A jump between chunks of this many ticks (33 ms) or more re-bases the clock.
constexpr int64_t kResetTicks = 3001;
constexpr auto kWaitStep = std::chrono::milliseconds(20);

} // namespace

int64_t WaveOutput::NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

WaveOutput::WaveOutput(std::unique_ptr<WaveDevice> device,
                       const std::atomic<int> *stopRequest,
                       WaveTap tap)
    : device_(std::move(device))
    , stop_(stopRequest)
    , tap_(std::move(tap))
    , buffers_(std::make_unique<Buffer[]>(kBuffers))
{}

WaveOutput::~WaveOutput()
{
    // Ends the callback before the buffers and the mutex it uses are destroyed.
    Close();
}

bool WaveOutput::Open()
{
    if (open_)
        return true;
    if (!device_)
        return false;
    open_ = device_->Open([this](uint8_t *out, size_t n) { Fill(out, n); });
    return open_;
}

void WaveOutput::Close()
{
    if (!open_)
        return;
    device_->Close();
    open_ = false;
}

bool WaveOutput::WaitForFreeBuffer()
{
    // A free buffer wins over a stop request; otherwise the request is looked at every 20 ms, and
    // values other than 2 keep waiting.
    while (!freeBuffers_.try_acquire_for(kWaitStep)) {
        // A stop at once must not wait for a device that may never take another buffer.
        if (stop_ && stop_->load() == 2)
            return false;
    }
    return true;
}

void WaveOutput::Submit()
{
    submitted_.fetch_add(1, std::memory_order_release);
}

void WaveOutput::FillBuffers(const uint8_t *bytes, size_t n, bool submit)
{
    while (n > 0) {
        // One semaphore count is taken per buffer, before its first byte; a buffer left partly
        // filled by an earlier call is already owned.
        if (mustWait_) {
            if (!WaitForFreeBuffer())
                return; // stopping: the rest is dropped
            mustWait_ = false;
        }
        Buffer &b = buffers_[size_t(current_)];
        // 1000 bytes into an empty buffer fill it with 512 and leave 488 in the next one, which is
        // submitted once 24 more arrive.
        const size_t k = std::min(n, size_t(kBufferBytes - b.fill));
        std::memcpy(b.data + b.fill, bytes, k);
        b.fill += int(k);
        bytes += k;
        n -= k;
        if (b.fill < kBufferBytes)
            break; // a partly filled buffer waits for the next chunk
        b.fill = 0;
        b.full.store(true, std::memory_order_release);
        if (submit)
            Submit();
        mustWait_ = true;
        current_ = (current_ + 1) % kBuffers;
    }
}

void WaveOutput::Write(const uint8_t *bytes, size_t n, uint32_t pts)
{
    if (!open_ || n == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        // A base of 0 means the clock has none yet, so the bookkeeping starts afresh with this
        // chunk.
        if (basePts_ == 0) {
            basePts_ = pts;
            baseBytes_ = 0;
            pending_ = false;
            received_ = 0;
            expectedPts_ = 0;
            lastPts_ = 0;
        }
    }
    // Four bytes per stereo sample, 48 samples per millisecond, 90 ticks each: 1920 bytes last 10
    // ms, or 900 ticks.
    const uint32_t ticks = uint32_t((uint64_t(n) * 90 / 4) / 48);
    if (pts != 0) {
        // The signed view of the unsigned difference survives a PTS wrap: expected 0x10 against
        // 0xFFFFFFF0 gives 32.
        const int32_t diff = int32_t(expectedPts_ - pts);
        if (expectedPts_ != 0 && expectedPts_ != pts)
            DebugF("AUDIO PTS DISCREPANCY! Expected %d Current %d Diff %d (%dms)",
                   int(expectedPts_),
                   int(pts),
                   int(diff),
                   int(diff / 90));
        if (lastPts_ != 0 && std::abs(int64_t(diff)) >= kResetTicks) {
            DebugF("\nWriteOut AUDIO PTS RESET! Last %d New %d Expected %d BytesPlayedSoFar %d",
                   int(lastPts_),
                   int(pts),
                   int(expectedPts_),
                   int(bytesPlayed_.load()));
            DebugF("NumBytesReceived %d\n", int(received_));
            std::lock_guard<std::mutex> lock(clockMutex_);
            pending_ = true;
            pendingPts_ = pts;
            // received_ does not include this chunk yet, so the new base belongs to its first
            // byte.
            pendingBytes_ = received_;
        }
        lastPts_ = pts;
        expectedPts_ = pts + ticks;
    } else {
        expectedPts_ += ticks;
    }

    const uint8_t *data = bytes;
    if (prefillLeft_ > 0) {
        if (received_ == 0) {
            // The very first chunk fades in over its first 2000 values (at most half of
            // them), so that playback does not start with a click.
            faded_.assign(bytes, bytes + n);
            const size_t values = std::min<size_t>(n / 2, 2000);
            for (size_t i = 0; i < values; ++i) {
                int16_t s;
                std::memcpy(&s, &faded_[2 * i], 2);
                // Value 1000 of 2000 is halved, 8000 becoming 4000; the 64-bit product cannot
                // overflow.
                s = int16_t(int64_t(i) * s / int64_t(values));
                std::memcpy(&faded_[2 * i], &s, 2);
            }
            data = faded_.data();
        }
        if (tap_)
            tap_(data, n, pts);
        FillBuffers(data, n, false);
        prefillLeft_ -= int(std::min<size_t>(n, kPrefillBytes));
        if (prefillLeft_ < 1)
            Start();
    } else {
        if (tap_)
            tap_(data, n, pts);
        FillBuffers(data, n, true);
    }
    received_ += int64_t(n);
}

void WaveOutput::Start()
{
    if (!open_ || started_)
        return;
    started_ = true;
    DebugF("Starting Playback Prefill %d", prefillLeft_.load());
    // The buffers filled so far, from the first one on, go to the device in order (the
    // prefill is smaller than the ring, so they never wrap).
    int64_t full = 0;
    // Exactly 96000 bytes fill 187 buffers; the last 256 bytes stay in the next buffer for a later
    // Write to complete.
    while (full < kBuffers && buffers_[size_t(full)].full.load(std::memory_order_acquire))
        ++full;
    submitted_.store(full, std::memory_order_release);
    // Later writes now submit their own buffers, even if Start came before the prefill was
    // complete.
    prefillLeft_ = 0;
    device_->Resume();
}

void WaveOutput::Fill(uint8_t *out, size_t n)
{
    FillAt(out, n, NowUs());
}

void WaveOutput::FillAt(uint8_t *out, size_t n, int64_t nowUs)
{
    std::lock_guard<std::mutex> lock(clockMutex_);
    size_t copied = 0;
    // Acquiring submitted_ makes the writer's bytes visible; returned_ changes only in this
    // function, so a relaxed load is enough.
    while (copied < n
           && returned_.load(std::memory_order_relaxed)
                  < submitted_.load(std::memory_order_acquire)) {
        Buffer &b = buffers_[size_t(returned_.load(std::memory_order_relaxed) % kBuffers)];
        const size_t k = std::min(n - copied, size_t(kBufferBytes - playOffset_));
        std::memcpy(out + copied, b.data + playOffset_, k);
        copied += k;
        playOffset_ += int(k);
        if (playOffset_ < kBufferBytes)
            continue;
        // The buffer is done: it returns to the writer.
        playOffset_ = 0;
        b.full.store(false, std::memory_order_relaxed);
        returned_.fetch_add(1, std::memory_order_release);
        // Comes after the last read of the data, since the writer may overwrite the buffer from
        // here on.
        freeBuffers_.release();
        // bytesPlayed_ still excludes the buffer just finished. With pendingBytes_ at 1000, the
        // buffers starting at 0 and 512 do not switch the clock; the one starting at 1024 does.
        if (pending_ && bytesPlayed_ >= pendingBytes_) {
            DebugF("\nCallback pts RESET! BytesPlayedSoFar %d\n", int(bytesPlayed_.load()));
            baseBytes_ = pendingBytes_;
            basePts_ = pendingPts_;
            pending_ = false;
            resetFlag_ = true;
        }
        bytesPlayed_ += kBufferBytes;
    }
    if (copied < n)
        std::memset(out + copied, 0, n - copied);
    lastFillFrom_ = position_;
    // Silence is not counted, so the clock stands still while the ring is empty.
    position_ += int64_t(copied);
    lastFillBytes_ = int64_t(copied);
    lastFillUs_ = nowUs;
}

int64_t WaveOutput::PlayedPosition(int64_t nowUs) const
{
    // The bytes of the last fill play out at the device's rate until the next one.
    const int64_t elapsed = std::max<int64_t>(0, nowUs - lastFillUs_);
    // 10 ms after a fill of 4096 bytes, 1920 of them count as played; the cap stops the clock when
    // the next fill is late.
    return lastFillFrom_ + std::min(lastFillBytes_, elapsed * kBytesPerMs / 1000);
}

uint32_t WaveOutput::Clock(bool *reset)
{
    return ClockAt(NowUs(), reset);
}

uint32_t WaveOutput::ClockAt(int64_t nowUs, bool *reset)
{
    std::lock_guard<std::mutex> lock(clockMutex_);
    if (reset) {
        *reset = resetFlag_;
        resetFlag_ = false;
    }
    if (!open_)
        return 0;
    // Can be negative when a base was switched inside the last fill; the clock then reads a little
    // before basePts_.
    const int64_t ms = (PlayedPosition(nowUs) - baseBytes_) / 4 / 48;
    return basePts_ + uint32_t(int64_t(90) * ms);
}

uint32_t WaveOutput::PeekClock() const
{
    std::lock_guard<std::mutex> lock(clockMutex_);
    if (!open_)
        return 0;
    const int64_t ms = (PlayedPosition(NowUs()) - baseBytes_) / 4 / 48;
    return basePts_ + uint32_t(int64_t(90) * ms);
}

int WaveOutput::QueuedMs() const
{
    const int64_t waiting
        = submitted_.load(std::memory_order_acquire) - returned_.load(std::memory_order_acquire);
    // The counts are read separately, so returned_ may already be ahead; the clamp hides that. A
    // partly played buffer counts in full.
    return int(std::max<int64_t>(0, waiting) * kBufferBytes / 4 / 48);
}

} // namespace qm
