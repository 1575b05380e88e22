// What the main window draws into the preview's frames: the current subpicture, painted
// into the presented bitmap in the FrameHook's final call, and the two red border lines
// in the PaintHook. No Qt here: the desktop window and quillmarch-cli's render --video
// install the same hooks.
#pragma once

#include "dvdnav/Clut.h"
#include "spu/PixelMap.h"
#include "spu/Render.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace qm {

class PreviewEngine;
struct SpuRecord;

// A unit of the selection as the playback follow-up sees it, taken on the UI thread so
// that the drawing thread reads nothing the interface may change meanwhile.
struct FollowEntry
{
    SpuRecord *record = nullptr;
    int position = -1;          // in the selection
    const Clut *clut = nullptr; // what it is painted with (nullptr: the automatic colours)
    uint16_t vobId = 0;
    uint8_t cellId = 0;
    uint32_t rawPts = 0;
    uint32_t endPts = 0;    // rawPts + 90 x the last sequence's delay
    bool untilNext = false; // one control sequence: shown until another unit replaces it
};

// The entry on screen at time t (raw PTS) in that VOB/cell: the first in list order that
// starts before t and is shown until the next unit or until at least t (the rule of the
// store's FindShownAt); -1 when there is none.
int FindShownIn(const std::vector<FollowEntry> &table, uint32_t t, uint16_t vobId, uint8_t cellId);

// The entry of a unit; the CLUT is the caller's choice.
FollowEntry MakeFollowEntry(SpuRecord &record, int position, const Clut *clut);

class PreviewOverlay
{
public:
    // Sets what the hooks draw: the unit (nullptr: nothing) with its current sequence,
    // decoded here into the overlay's own pixel map; its CLUT (nullptr: the automatic
    // colours); the engine's display mode and vertical scale (for the border lines).
    // 0, or -1 when the unit cannot be decoded (then nothing is drawn). Called on the UI
    // thread; the record must not change while a run presents (set it again after an
    // edit).
    int SetSubpic(SpuRecord *record, const Clut *clut, int videoMode, float verticalScale);
    void Clear();

    // Installs both hooks on the engine; the overlay must outlive its use there.
    void Install(PreviewEngine &engine);

    // Playback follow-up: from now on every presented frame draws the unit of the table
    // shown at the frame's time and VOB/cell (the engine's GetClock and GetNavIds), or
    // none. changed runs on the drawing thread whenever that unit changes (record null
    // and position -1 for none); it must only hand the news on. The table may be replaced
    // while following (the selection was rebuilt, a unit was edited).
    using FollowChanged = std::function<void(SpuRecord *record, int position)>;
    void Follow(const PreviewEngine &engine, std::vector<FollowEntry> table, FollowChanged changed);
    void SetFollowTable(std::vector<FollowEntry> table);
    void StopFollowing();
    bool Following() const;

    // The interface thread holds this while it decodes or paints a unit that the drawing
    // thread may paint too (recursive: the tile colours may be asked for meanwhile).
    std::unique_lock<std::recursive_mutex> Lock() const;
    // The same lock, for the workspace's edits (Workspace::SetUnitLock).
    std::recursive_mutex &Mutex() const { return mutex_; }

    // The colours of b, p, e1, e2 used by the last paint (the window's colour tiles).
    TypeColours TileColours() const;

    // The hooks (context: the overlay). Run on the presenting thread.
    static void FrameHook(uint8_t *pixels, int width, int height, void *context, int final);
    static void PaintHook(uint8_t *pixels, int width, int height, void *context);

private:
    // Picks the unit of the follow table for the frame being presented (under mutex_).
    void FollowFrame();

    mutable std::recursive_mutex mutex_;
    SpuRecord *record_ = nullptr;
    const PreviewEngine *engine_ = nullptr; // while following
    std::vector<FollowEntry> table_;
    FollowChanged changed_;
    const Clut *clut_ = nullptr;
    int videoMode_ = 0;
    float verticalScale_ = 1.0f;
    PixelMap map_;
    PaintTables tables_;
    TypeColours tiles_{};
};

} // namespace qm
