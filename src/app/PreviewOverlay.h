// What the main window draws into the preview's frames: the current subpicture, painted
// into the presented bitmap in the FrameHook's final call, and the two red border lines
// in the PaintHook. No Qt here: the desktop window and quillmarch-cli's render --video
// install the same hooks.
#pragma once

#include "dvdnav/Clut.h"
#include "spu/PixelMap.h"
#include "spu/Render.h"

#include <cstdint>
#include <mutex>

namespace qm {

class PreviewEngine;
struct SpuRecord;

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

    // The colours of b, p, e1, e2 used by the last paint (the window's colour tiles).
    TypeColours TileColours() const;

    // The hooks (context: the overlay). Run on the presenting thread.
    static void FrameHook(uint8_t *pixels, int width, int height, void *context, int final);
    static void PaintHook(uint8_t *pixels, int width, int height, void *context);

private:
    mutable std::mutex mutex_;
    SpuRecord *record_ = nullptr;
    const Clut *clut_ = nullptr;
    int videoMode_ = 0;
    float verticalScale_ = 1.0f;
    PixelMap map_;
    PaintTables tables_;
    TypeColours tiles_{};
};

} // namespace qm
