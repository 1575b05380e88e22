// Converting decoded pictures into the current RGB frame, presenting it, and saving it.
#include "preview/FrameFile.h"
#include "preview/FrameScaler.h"
#include "preview/PreviewEngine.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qm {

// Writes the picture's fields one at a time in its field order (the first once more after
// the second with repeat_first_field); each time both fields have been written since the
// last presentation the frame is presented and, within a run and unless still, the clock
// moves on by one frame. So 3:2 pull-down yields the sequence's frame rate, some frames
// combining fields of two pictures.
void PreviewEngine::ConvertFrame(const Picture &picture, bool inRun)
{
    std::unique_lock<std::mutex> lock(frameMutex_);
    if (!initialised_ || !picture.valid)
        return;
    frameFromQueue_ = false;
    // A change of picture size within a set is not followed.
    if (picture.width != sequence_.codedWidth || picture.height != sequence_.codedHeight)
        return;
    if (!inRun)
        fieldMask_ = 0;
    YuvPlanes planes;
    planes.y = picture.y.data();
    planes.cb = picture.cb.data();
    planes.cr = picture.cr.data();
    planes.width = picture.width;
    planes.height = picture.height;
    converter_.Prepare(planes, picture.progressiveFrame);
    const int first = picture.topFieldFirst ? 0 : 1;
    int fields[3] = {first, 1 - first, first};
    const int count = picture.repeatFirstField ? 3 : 2;
    const int ticks = sequence_.FrameTicks();
    for (int i = 0; i < count; ++i) {
        converter_.WriteField(planes, fields[i], rgbFrame_.data());
        haveFrame_ = true;
        fieldMask_ |= 1 << fields[i];
        if (fieldMask_ != 3)
            continue;
        fieldMask_ = 0;
        if (inRun && !still_ && mode_ == RunMode::PlayRun) {
            // Through the queue, paced against the audio clock or the timer. The frame is
            // only read here, and this thread is its only writer: the lock can go while
            // the loop sleeps.
            lock.unlock();
            loop_.OnFrame(rgbFrame_.data(),
                          clock_,
                          picture.record,
                          frameCounter_,
                          downSampling_,
                          timerPacing_);
            lastPresentedPts_ = loop_.shownPts();
            lock.lock();
        } else {
            lastPresentedPts_ = clock_.load();
            if (mode_ == RunMode::PlayRun) {
                navVobId_ = picture.record.navVobId;
                navCellId_ = picture.record.navCellId;
            }
            shownRecord_ = picture.record;
            PresentLocked(rgbFrame_.data(), picture.record);
        }
        if (inRun && !still_) {
            clock_ += uint32_t(ticks);
            ++frameCounter_;
        }
    }
}

void PreviewEngine::PresentLocked(const uint8_t *frame, const PictureRecord &picture)
{
    if (!initialised_ || present_ != 1)
        return;
    const float xs = horizontalScale_, ys = verticalScale_;
    scaleChanged_ = xs != lastXs_ || ys != lastYs_;
    lastXs_ = xs;
    lastYs_ = ys;
    const int cw = sequence_.codedWidth, ch = sequence_.codedHeight;
    const int vs = sequence_.verticalSize;
    const int mode = displayMode_;
    if (window_)
        window_->Place(left_, top_, int(cw * xs), int(vs * ys));

    // The hooks draw into copies, never into the current frame.
    const size_t frameBytes = size_t(cw) * size_t(ch) * 3;
    hookCopy_.assign(frame, frame + frameBytes);
    const FrameHook hook = frameHook_;
    void *const hookContext = frameHookContext_;
    if (hook)
        hook(hookCopy_.data(), cw, ch, hookContext, 0);

    uint8_t *presented = hookCopy_.data();
    BitmapSize size = PresentedSize(cw, ch, vs, xs, ys);
    if (!(xs == 1.0f && ys == 1.0f)) {
        presentation_.resize(size_t(size.width) * size_t(size.height) * 3);
        ScaleFrame(hookCopy_.data(),
                   cw,
                   ch,
                   vs,
                   ys,
                   mode,
                   presentation_.data(),
                   size.width,
                   size.height);
        presented = presentation_.data();
    }
    if (hook)
        hook(presented, size.width, size.height, hookContext, 1);

    if (outlineButtons_) {
        const NavButtons &buttons = picture.navButtons;
        if (buttons.count != 0 || previousButtonCount_ != 0) {
            const uint32_t c = outlineColour_;
            for (int k = 0; k < buttons.count; ++k) {
                OutlineRect r = ButtonOutline(buttons.rects[size_t(k)], xs, ys, mode, cw, vs);
                DrawHollowRect(presented,
                               size.width,
                               size.height,
                               r,
                               uint8_t(c >> 16),
                               uint8_t(c >> 8),
                               uint8_t(c));
            }
        }
        previousButtonCount_ = buttons.count;
    }
    const PaintHook paint = paintHook_;
    if (paint)
        paint(presented, size.width, size.height, paintHookContext_);
    if (window_)
        window_->Show(presented, size.width, size.height);
}

void PreviewEngine::Repaint()
{
    // During playback the DecodeThread presents; a still is left to repaints.
    if (IsPlaying() && !still_)
        return;
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (!initialised_ || !haveFrame_)
        return;
    PresentLocked(rgbFrame_.data(), shownRecord_);
}

void PreviewEngine::Refresh()
{
    if (IsPlaying() && !still_)
        return;
    // After playback the current frame is the one shown last, not the picture decoded last.
    if (initialised_ && !running_ && last_.valid && !frameFromQueue_) {
        ConvertFrame(last_, false);
        return;
    }
    Repaint();
}

int PreviewEngine::SaveFrame(const std::string &path, float scaleX, float scaleY, bool ppm)
{
    if (path.empty())
        return -1;
    const float minimum = 1.0f / maxScale_;
    scaleX = std::max(scaleX, minimum);
    scaleY = std::max(scaleY, minimum);
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (!initialised_ || !haveFrame_)
        return -1;
    bool ok = WriteFrameFile(path,
                             rgbFrame_.data(),
                             sequence_.codedWidth,
                             sequence_.codedHeight,
                             sequence_.verticalSize,
                             scaleX,
                             scaleY,
                             ppm);
    return ok ? 0 : -1;
}

void PreviewEngine::EndPlayRun()
{
    if (!initialised_) {
        audio_.CloseOutput();
        return;
    }
    const bool still = still_;
    if (stopRequest_ != 2 && !still) {
        uint32_t clock = clock_;
        PictureRecord record;
        {
            std::lock_guard<std::mutex> lock(frameMutex_);
            record = last_.record;
        }
        loop_.Flush(rgbFrame_.data(),
                    clock,
                    record,
                    frameCounter_,
                    downSampling_,
                    timerPacing_,
                    [this] { return stopRequest_ == 2; });
        clock_ = clock;
        lastPresentedPts_ = loop_.shownPts();
    }
    audio_.CloseOutput();
    // Later repaints show the frame the screen showed last.
    const QueuedFrame *shown = still ? nullptr : loop_.LastPopped();
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (shown && shown->bitmap.size() == rgbFrame_.size()) {
        std::copy(shown->bitmap.begin(), shown->bitmap.end(), rgbFrame_.begin());
        shownRecord_ = shown->picture;
        haveFrame_ = true;
        frameFromQueue_ = true;
    }
}

int64_t PreviewEngine::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PreviewEngine::SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t PreviewEngine::AudioClock(bool *reset)
{
    return audio_.Clock(reset);
}

int PreviewEngine::QueuedMs()
{
    return audio_.QueuedMs();
}

bool PreviewEngine::AudioOpen()
{
    return audio_.OutputOpen();
}

void PreviewEngine::StartAudio()
{
    audio_.StartOutput();
}

void PreviewEngine::Present(const QueuedFrame &frame)
{
    lastPresentedPts_ = frame.clock;
    navVobId_ = frame.picture.navVobId;
    navCellId_ = frame.picture.navCellId;
    std::lock_guard<std::mutex> lock(frameMutex_);
    shownRecord_ = frame.picture;
    PresentLocked(frame.bitmap.data(), frame.picture);
}

PictureRecord PreviewEngine::LastShownPicture() const
{
    std::lock_guard<std::mutex> lock(frameMutex_);
    return last_.record;
}

bool PreviewEngine::CopyCurrentFrame(std::vector<uint8_t> *bgr, int *width, int *height) const
{
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (!initialised_ || !haveFrame_)
        return false;
    *bgr = rgbFrame_;
    *width = sequence_.codedWidth;
    *height = sequence_.codedHeight;
    return true;
}

} // namespace qm
