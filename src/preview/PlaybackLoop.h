// The pacing of a PlayRun: every frame the conversion completes goes through a queue of 30
// frames before it is shown. The first 29 are held while the audio output fills; from then
// on each completed frame pushes one and pops the oldest, which is shown after a short
// sleep when it is early against the audio clock, thrown away when the audio is about to
// run dry, or (down-sampling) not shown but timed. Without an audio output the system
// timer paces the frames at the frame rate. Writes its status lines to the debug channel.
//
// Runs on the DecodeThread only; the host's clock and sleep stand in for the system's, so
// that tests drive it with their own.
#pragma once

#include "preview/PictureRecord.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qm {

// One slot of the queue.
struct QueuedFrame
{
    std::vector<uint8_t> bitmap; // the converted frame, bottom-up BGR at the coded size
    uint32_t clock = 0;          // its presentation time
    PictureRecord picture;       // where it was read and the navigation values then
    bool still = false;
};

class PlaybackHost
{
public:
    virtual ~PlaybackHost() = default;
    virtual int64_t NowMs() = 0;
    virtual void SleepMs(int ms) = 0;
    // The audio clock (0 without output) and whether it was re-based since the last call.
    virtual uint32_t AudioClock(bool *reset) = 0;
    // Milliseconds of sound waiting in the device.
    virtual int QueuedMs() = 0;
    // An audio output serves as the clock (outputOpen); its negation is noAudio.
    virtual bool AudioOpen() = 0;
    // Starts the audio output before its prefill is complete.
    virtual void StartAudio() = 0;
    // Shows the frame (the engine's presentation).
    virtual void Present(const QueuedFrame &frame) = 0;
};

enum class FrameFate { Held, Discarded, Dropped, Presented };

class PlaybackLoop
{
public:
    static constexpr int kQueueLength = 30;

    explicit PlaybackLoop(PlaybackHost &host);

    // The frames' size and rate for the runs to come; frees the queue when the size
    // changes (a new file set).
    void Configure(size_t frameBytes, double frameRate, int frameTicks);
    void Release();

    // A completed frame of a PlayRun (not a still): clock is its presentation time,
    // frameCounter the frames completed before it in this run (0 starts the run afresh),
    // downSampling the playback rate setting (0 automatic, 1-4 every n-th frame).
    FrameFate OnFrame(const uint8_t *bgr,
                      uint32_t clock,
                      const PictureRecord &picture,
                      int frameCounter,
                      int downSampling,
                      bool timerPacing);

    // The end of a PlayRun that keeps its queue: the queued frames are shown, paced as
    // above but never thrown away. clock and frameCounter move on as for completed frames;
    // stop() ends it early (a stop at once).
    void Flush(const uint8_t *bgr,
               uint32_t &clock,
               const PictureRecord &picture,
               int &frameCounter,
               int downSampling,
               bool timerPacing,
               const std::function<bool()> &stop);

    // The clock of the frame popped last (shown or down-sampled); 0 before any.
    uint32_t shownPts() const { return shownPts_; }
    // The frame popped last, the one before the read index; null before any.
    const QueuedFrame *LastPopped() const;

    int readIndex() const { return readIndex_; }
    int writeIndex() const { return writeIndex_; }
    int downSample() const { return downSample_; }
    float avgSleep() const { return avgSleep_; }

private:
    PlaybackHost &host_;
    size_t frameBytes_ = 0;
    double frameRate_ = 25.0;
    int frameTicks_ = 3600;

    std::array<QueuedFrame, kQueueLength> queue_;
    int writeIndex_ = 0;
    int readIndex_ = 0;
    int lastPopped_ = -1;
    int64_t startTime_ = 0;
    bool noAudio_ = false;
    bool flushing_ = false;
    float avgSleep_ = 0;
    int downSample_ = 2;
    int paceCount_ = 0;
    bool paceAnchored_ = false;
    double paceAnchor_ = 0; // milliseconds since the run's first frame
    uint32_t shownPts_ = 0;
};

} // namespace qm
