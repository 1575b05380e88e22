#include "preview/PlaybackLoop.h"

#include "base/ReportHooks.h"

#include <algorithm>
#include <cstring>

namespace qm {

namespace {

// The first 29 frames of a run are only queued.
constexpr int kHoldFrames = 29;
// At the latest with the 30th frame the audio output starts.
constexpr int kStartAudioBefore = 30;
// Less sound than this queued: the frame is thrown away so the audio keeps going.
constexpr int kDiscardBelowMs = 50;
// Sleeping for an early frame: only after 20 frames and with more than 140 ms queued, 20 ms
// less than the frame is early, at most 50 ms.
constexpr int kSleepAfterFrames = 20;
constexpr int kSleepQueuedMs = 140;
constexpr int kSleepLeadMs = 20;
constexpr int kMaxSleepMs = 50;
// Automatic down-sampling decides only after 60 frames, by the average sleep.
constexpr int kDecideAfterFrames = 60;
constexpr float kHalfRateBelow = 2.0f;
constexpr float kFullRateAbove = 10.0f;
// The timer pacing re-anchors every 60 frames.
constexpr int kPaceFrames = 60;

// The status lines count video frames of 1/29.97 s.
constexpr int kPtsUnit = 3003;

} // namespace

PlaybackLoop::PlaybackLoop(PlaybackHost &host)
    : host_(host)
{}

void PlaybackLoop::Configure(size_t frameBytes, double frameRate, int frameTicks)
{
    if (frameBytes != frameBytes_)
        Release();
    frameBytes_ = frameBytes;
    frameRate_ = frameRate > 0 ? frameRate : 25.0;
    frameTicks_ = frameTicks;
}

void PlaybackLoop::Release()
{
    for (QueuedFrame &f : queue_)
        f.bitmap = {};
    lastPopped_ = -1;
}

const QueuedFrame *PlaybackLoop::LastPopped() const
{
    return lastPopped_ >= 0 ? &queue_[size_t(lastPopped_)] : nullptr;
}

FrameFate PlaybackLoop::OnFrame(const uint8_t *bgr,
                                uint32_t clock,
                                const PictureRecord &picture,
                                int frameCounter,
                                int downSampling,
                                bool timerPacing)
{
    // 1. The audio clock; a run starts afresh.
    bool reset = false;
    const uint32_t audio = host_.AudioClock(&reset);
    const int64_t now = host_.NowMs();
    if (frameCounter == 0) {
        writeIndex_ = readIndex_ = 0;
        lastPopped_ = -1;
        for (QueuedFrame &f : queue_)
            f.clock = 0;
        startTime_ = now;
        noAudio_ = false;
        avgSleep_ = 0;
        downSample_ = 2;
        paceAnchored_ = false;
        shownPts_ = 0;
    }
    const int elapsed = int(now - startTime_);

    // 3. The first two frames were queued before an I-picture set the clock.
    if (frameCounter == 2) {
        queue_[1].clock = clock - uint32_t(frameTicks_);
        queue_[0].clock = clock - uint32_t(int(180000.0 / frameRate_));
    }

    // 4. Into the queue.
    QueuedFrame &in = queue_[size_t(writeIndex_)];
    in.bitmap.resize(frameBytes_);
    std::memcpy(in.bitmap.data(), bgr, frameBytes_);
    in.clock = clock;
    in.picture = picture;
    in.still = false;
    writeIndex_ = (writeIndex_ + 1) % kQueueLength;

    // 5. How early the oldest frame is, how much sound waits, how full the queue is.
    const int avDelay
        = audio != 0 && !reset ? int32_t(queue_[size_t(readIndex_)].clock - audio) / 90 : 0;
    const int queued = host_.QueuedMs();
    int fill = writeIndex_ - readIndex_;
    if (fill <= 0)
        fill += kQueueLength;

    // 6. Holding, with or without audio: noAudio is only learnt below.
    if (frameCounter < kHoldFrames && !noAudio_) {
        DebugF("%d ms Holding frame VPTS %d AudioPTS %d AVDelayMs %d R %d W %d Queued %dms",
               elapsed,
               int(clock / kPtsUnit),
               int(audio / kPtsUnit),
               avDelay,
               readIndex_,
               writeIndex_,
               queued);
        return FrameFate::Held;
    }

    // 7, 8. The audio starts at the latest now.
    if (queued == 0 && frameCounter < kStartAudioBefore)
        host_.StartAudio();
    noAudio_ = !host_.AudioOpen();

    int sleep = 0;
    if (!noAudio_) {
        // 9. The sound is about to run dry: a frame less keeps it going.
        if (queued < kDiscardBelowMs && !flushing_) {
            readIndex_ = (readIndex_ + 1) % kQueueLength;
            DebugF("%d ms Discarding frame VPTS %d AudioPTS %d AVDelayMs %d R %d W %d Queued %dms",
                   elapsed,
                   int(clock / kPtsUnit),
                   int(audio / kPtsUnit),
                   avDelay,
                   readIndex_,
                   writeIndex_,
                   queued);
            return FrameFate::Discarded;
        }
        // 10. Early against the audio: wait for it, a little less than the lead.
        sleep = std::max(0, avDelay - kSleepLeadMs);
        if (frameCounter <= kSleepAfterFrames || queued <= kSleepQueuedMs)
            sleep = 0;
        paceAnchored_ = false;
    } else if (timerPacing) {
        // 11. The timer: frame n of every 60 is due n / rate seconds after the anchor.
        const double frameMs = 1000.0 / frameRate_;
        if (!paceAnchored_) {
            paceAnchored_ = true;
            paceAnchor_ = elapsed;
            paceCount_ = 0;
        }
        sleep = std::max(0, int(paceCount_ * frameMs - (double(elapsed) - paceAnchor_)));
        if (++paceCount_ == kPaceFrames) {
            // The next 60 are due from one frame after this one is shown: on time that
            // continues the schedule, late it forgets the lateness. (Anchoring at the time
            // before the sleep would run every 60 frames early by the sleep.)
            paceCount_ = 0;
            const double shown = double(elapsed) + std::min(sleep, kMaxSleepMs);
            paceAnchor_ = std::max(paceAnchor_ + kPaceFrames * frameMs, shown + frameMs);
        }
    }

    // 12. A late audio clock never stalls the decoding for long.
    sleep = std::min(sleep, kMaxSleepMs);
    avgSleep_ = 0.9f * avgSleep_ + 0.1f * float(sleep);
    if (sleep > 0)
        host_.SleepMs(sleep);

    // 13. The oldest frame is the one to show.
    const int out = readIndex_;
    shownPts_ = queue_[size_t(out)].clock;

    // 14. Down-sampling.
    if (downSampling == 0) {
        if (noAudio_) {
            downSample_ = 1;
        } else if (frameCounter > kDecideAfterFrames) {
            if (avgSleep_ < kHalfRateBelow && int32_t(shownPts_ - audio) < 0)
                downSample_ = 2;
            else if (avgSleep_ > kFullRateAbove)
                downSample_ = 1;
        }
    } else {
        downSample_ = downSampling;
    }

    // 15. The status line.
    if (!noAudio_)
        DebugF("%dms VPTS %d APTS %.1f Diff %dms CVPTS %d CDiff %dms Read %d Write %d Sleep %d "
               "Queued %d ms AVSlee %.0f Dsamp %d FrameDelay %d",
               elapsed,
               int(clock / kPtsUnit),
               double(audio) * 0.000333,
               int(int32_t(clock - audio) / 90),
               int(shownPts_ / kPtsUnit),
               int(int32_t(shownPts_ - audio) / 90),
               readIndex_,
               writeIndex_,
               sleep,
               queued,
               double(avgSleep_),
               downSample_,
               fill);
    else
        DebugF("%dms VPTS %d Read %d Write %d Sleep %d AVSlee %.0f Dsamp %d",
               elapsed,
               int(clock / kPtsUnit),
               readIndex_,
               writeIndex_,
               sleep,
               double(avgSleep_),
               downSample_);
    flushing_ = false;
    readIndex_ = (readIndex_ + 1) % kQueueLength;
    lastPopped_ = out;

    // 16. Timed, but not shown.
    if (downSample_ > 1 && frameCounter % downSample_ != 0)
        return FrameFate::Dropped;
    host_.Present(queue_[size_t(out)]);
    return FrameFate::Presented;
}

void PlaybackLoop::Flush(const uint8_t *bgr,
                         uint32_t &clock,
                         const PictureRecord &picture,
                         int &frameCounter,
                         int downSampling,
                         bool timerPacing,
                         const std::function<bool()> &stop)
{
    DebugF("\nFLUSHING video frames!\n");
    for (int i = 0; i < kQueueLength && readIndex_ != writeIndex_; ++i) {
        if (stop && stop())
            return;
        flushing_ = true;
        ++frameCounter;
        clock += uint32_t(frameTicks_);
        // Queues the current frame once more and shows the oldest; the copy goes again.
        OnFrame(bgr, clock, picture, frameCounter, downSampling, timerPacing);
        writeIndex_ = (writeIndex_ + kQueueLength - 1) % kQueueLength;
    }
}

} // namespace qm
