#include "app/PreviewOverlay.h"

#include "preview/PreviewEngine.h"
#include "spu/Picture.h"
#include "spu/RleCodec.h"
#include "spu/SpuRecord.h"

namespace qm {

int PreviewOverlay::SetSubpic(SpuRecord *record,
                              const Clut *clut,
                              int videoMode,
                              float verticalScale)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clut_ = clut;
    videoMode_ = videoMode;
    verticalScale_ = verticalScale;
    record_ = nullptr;
    if (!record)
        return 0;
    record->SelectSequence(record->currentSequence);
    if (Analyse(*record, map_) != 0)
        return -1;
    record_ = record;
    return 0;
}

void PreviewOverlay::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    record_ = nullptr;
}

void PreviewOverlay::Install(PreviewEngine &engine)
{
    engine.SetFrameHook(&PreviewOverlay::FrameHook, this);
    engine.SetPaintHook(&PreviewOverlay::PaintHook, this);
}

TypeColours PreviewOverlay::TileColours() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tiles_;
}

void PreviewOverlay::FrameHook(uint8_t *pixels, int width, int height, void *context, int final)
{
    // The copy of the decoded frame (final = 0) is not drawn into.
    if (!final)
        return;
    auto *self = static_cast<PreviewOverlay *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (!self->record_)
        return;
    self->tiles_ = OverlayOnFrame(*self->record_,
                                  self->map_,
                                  pixels,
                                  width,
                                  height,
                                  self->clut_,
                                  nullptr,
                                  false,
                                  self->videoMode_,
                                  CurrentDisplayState(),
                                  self->tables_);
}

void PreviewOverlay::PaintHook(uint8_t *pixels, int width, int height, void *context)
{
    auto *self = static_cast<PreviewOverlay *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (!self->record_ || self->record_->borderLines == 0)
        return;
    // Two red lines across the picture, the border value (in picture lines) inside its top
    // and its bottom edge; rows are counted from the top here, the bitmap runs bottom-up.
    const float ys = self->verticalScale_;
    const int inset = int(self->record_->borderLines * ys);
    const int bottom = int(PictureHeight(*self->record_) * ys);
    for (int y : {inset, bottom - 1 - inset}) {
        if (y < 0 || y >= height)
            continue;
        uint8_t *row = pixels + size_t(height - 1 - y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            row[3 * x] = 0;
            row[3 * x + 1] = 0;
            row[3 * x + 2] = 255;
        }
    }
}

} // namespace qm
