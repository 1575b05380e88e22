/*
 * Draws one subpicture unit into the frames a preview engine presents, and its border lines when
 * the picture is painted. The unit comes from SetSubpic or, while following, from a table that
 * FrameHook has FollowFrame search by the engine's clock and VOB/cell. Both ways decode into map_
 * and set record_ only when that succeeded, so the hooks may take a non-null record_ to mean that
 * map_ holds its pixels. The recursive mutex_ guards this state between the interface and the
 * drawing thread.
 */
#include "app/PreviewOverlay.h"

#include "preview/PreviewEngine.h"
#include "spu/ControlSequence.h"
#include "spu/Picture.h"
#include "spu/RleCodec.h"
#include "spu/SpuRecord.h"

namespace qm {

int FindShownIn(const std::vector<FollowEntry> &table, uint32_t t, uint16_t vobId, uint8_t cellId)
{
    for (size_t i = 0; i < table.size(); ++i) {
        const FollowEntry &e = table[i];
        // The start is exclusive and the end inclusive: with rawPts 9000 and endPts 189000 an
        // entry matches t from 9001 to 189000.
        if (e.vobId != vobId || e.cellId != cellId || e.rawPts >= t)
            continue;
        if (e.untilNext || e.endPts >= t)
            return int(i);
    }
    return -1;
}

FollowEntry MakeFollowEntry(SpuRecord &record, int position, const Clut *clut)
{
    FollowEntry e;
    e.record = &record;
    e.position = position;
    e.clut = clut;
    e.vobId = record.vobId;
    e.cellId = record.cellId;
    e.rawPts = record.rawPts;
    e.untilNext = record.SequenceCount() == 1;
    // 90 ticks make a millisecond on the 90 kHz clock: a delay of 2000 ms ends 180000 ticks after
    // rawPts. FindShownIn ignores this value when untilNext is set.
    e.endPts = uint32_t(record.rawPts + 90u * uint32_t(DelayMs(record, -1)));
    return e;
}

int PreviewOverlay::SetSubpic(SpuRecord *record,
                              const Clut *clut,
                              int videoMode,
                              float verticalScale)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    clut_ = clut;
    videoMode_ = videoMode;
    verticalScale_ = verticalScale;
    // Cleared before decoding, because Analyse works on map_ and a failure must leave nothing to
    // draw.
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
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    record_ = nullptr;
    // The records may go: the follow-up lets go of them too.
    engine_ = nullptr;
    table_.clear();
    changed_ = nullptr;
}

void PreviewOverlay::Install(PreviewEngine &engine)
{
    engine.SetFrameHook(&PreviewOverlay::FrameHook, this);
    engine.SetPaintHook(&PreviewOverlay::PaintHook, this);
}

void PreviewOverlay::Follow(const PreviewEngine &engine,
                            std::vector<FollowEntry> table,
                            FollowChanged changed)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    engine_ = &engine;
    table_ = std::move(table);
    changed_ = std::move(changed);
}

void PreviewOverlay::SetFollowTable(std::vector<FollowEntry> table)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    table_ = std::move(table);
}

// Unlike Clear this keeps record_, so the unit shown last is still drawn.
void PreviewOverlay::StopFollowing()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    engine_ = nullptr;
    table_.clear();
    changed_ = nullptr;
}

bool PreviewOverlay::Following() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return engine_ != nullptr;
}

std::unique_lock<std::recursive_mutex> PreviewOverlay::Lock() const
{
    return std::unique_lock<std::recursive_mutex>(mutex_);
}

void PreviewOverlay::FollowFrame()
{
    const uint32_t t = engine_->GetClock();
    const auto [vobId, cellId] = engine_->GetNavIds();
    const int i = FindShownIn(table_, t, vobId, cellId);
    SpuRecord *record = i >= 0 ? table_[size_t(i)].record : nullptr;
    // Units are compared by pointer, so one edited in place is not decoded again here; SetSubpic
    // has to do that.
    if (record == record_)
        return;
    int position = -1;
    if (record) {
        const FollowEntry &e = table_[size_t(i)];
        record->SelectSequence(record->currentSequence);
        if (Analyse(*record, map_) == 0) {
            clut_ = e.clut;
            position = e.position;
        } else {
            record = nullptr;
        }
    }
    record_ = record;
    // Runs with mutex_ held by FrameHook: a callback that waited for the interface thread could
    // deadlock if that thread wants the lock.
    if (changed_)
        changed_(record, position);
}

TypeColours PreviewOverlay::TileColours() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return tiles_;
}

void PreviewOverlay::FrameHook(uint8_t *pixels, int width, int height, void *context, int final)
{
    // The copy of the decoded frame (final = 0) is not drawn into.
    if (!final)
        return;
    auto *self = static_cast<PreviewOverlay *>(context);
    std::lock_guard<std::recursive_mutex> lock(self->mutex_);
    // Outside playback the table is not consulted and the present unit stays.
    if (self->engine_ && self->engine_->IsPlaying())
        self->FollowFrame();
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
    std::lock_guard<std::recursive_mutex> lock(self->mutex_);
    if (!self->record_ || self->record_->borderLines == 0)
        return;
    // Two red lines across the picture, the border value (in picture lines) inside its top
    // and its bottom edge; rows are counted from the top here, the bitmap runs bottom-up.
    const float ys = self->verticalScale_;
    // With 20 border lines, a picture height of 576 and a scale of 0.5, inset is 10 and bottom
    // 288, so rows 10 and 277 are drawn.
    const int inset = int(self->record_->borderLines * ys);
    const int bottom = int(PictureHeight(*self->record_) * ys);
    for (int y : {inset, bottom - 1 - inset}) {
        if (y < 0 || y >= height)
            continue;
        // Rows are taken as width x 3 bytes without padding; in a bitmap 288 high, row 10 from the
        // top is stored row 277.
        uint8_t *row = pixels + size_t(height - 1 - y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            row[3 * x] = 0;
            row[3 * x + 1] = 0;
            row[3 * x + 2] = 255;
        }
    }
}

} // namespace qm
