// The surface the preview engine presents into, and the two hooks through which the main
// window draws into each presented frame. The engine never paints a window: it builds the
// finished bitmap and hands it over; the desktop window copies it and paints it on its own
// thread.
#pragma once

#include <cstdint>

namespace qm {

// Bottom-up 24-bit bitmaps, bytes blue, green, red, rows of width * 3 bytes.
//
// FrameHook: called twice per presentation, on the thread that presents (the DecodeThread,
// or the caller of Repaint/Refresh). final = 0: a private copy of the decoded frame at its
// coded size; final = 1: the bitmap about to be shown, already scaled. What the hook draws
// in the final = 1 call is what the window shows. It must not block on the UI thread.
using FrameHook = void (*)(uint8_t *pixels, int width, int height, void *context, int final);

// PaintHook: called after the button outlines are drawn into the presented bitmap and
// before it is handed to the window; the main window draws its border lines here. Same
// thread rules as FrameHook.
using PaintHook = void (*)(uint8_t *pixels, int width, int height, void *context);

class EngineWindow
{
public:
    virtual ~EngineWindow() = default;

    // Moves the window to (left, top) in the parent's client area and gives it a client
    // area of width x height. Called on the presenting thread before each presentation.
    virtual void Place(int left, int top, int width, int height) = 0;

    // The finished bitmap (subpicture, outlines and border lines drawn in). The pixels are
    // valid only during the call: copy them and hand the copy to the UI thread (a queued
    // signal); never wait for the UI thread here, which may itself be waiting to repaint.
    virtual void Show(const uint8_t *pixels, int width, int height) = 0;
};

} // namespace qm
