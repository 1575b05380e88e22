// Converting decoded pictures into the current RGB frame, presenting it, and saving it.
#include "preview/FrameFile.h"
#include "preview/FrameScaler.h"
#include "preview/PreviewEngine.h"

#include <algorithm>

namespace qm {

// Writes the picture's fields one at a time in its field order (the first once more after
// the second with repeat_first_field); each time both fields have been written since the
// last presentation the frame is presented and, within a run and unless still, the clock
// moves on by one frame. So 3:2 pull-down yields the sequence's frame rate, some frames
// combining fields of two pictures.
void PreviewEngine::ConvertFrame(const Picture &picture, bool inRun)
{
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (!initialised_ || !picture.valid)
        return;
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
        lastPresentedPts_ = clock_.load();
        PresentLocked(rgbFrame_.data());
        if (inRun && !still_) {
            clock_ += uint32_t(ticks);
            ++frameCounter_;
        }
    }
}

void PreviewEngine::PresentLocked(const uint8_t *frame)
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
        const NavButtons &buttons = last_.record.navButtons;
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
    PresentLocked(rgbFrame_.data());
}

void PreviewEngine::Refresh()
{
    if (IsPlaying() && !still_)
        return;
    if (initialised_ && !running_ && last_.valid) {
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
