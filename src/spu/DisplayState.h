// How the user has asked subpictures to be shown: "Ignore transparency", the view of a
// single pixel type, the highlighted menu button and which of its colour sets, and the
// automatic colours. The main window sets it; every paint takes a copy.
#pragma once

#include <cstdint>

namespace qm {

// Display mode bits.
enum DisplayModeBits : int {
    kShowOnlyB = 1, // the user holds down a swatch: only pixels of that type are shown
    kShowOnlyP = 2,
    kShowOnlyE1 = 4,
    kShowOnlyE2 = 8,
    kIgnoreTransparency = 16,
};

// Highlight kinds: which colour set of a menu button is shown.
enum HighlightKind : int { kHighlightSelection = 1, kHighlightAction = 2 };

// Video display modes of the preview.
enum VideoDisplayMode : int { kVideoNormal = 0, kVideoLetterbox = 1, kVideoPanScan = 2 };

// Colours with red in the low byte, green in the next and blue in the third, as the
// preferences store them.
struct AutoColours
{
    uint32_t text = 0xFFFFFF;              // "DefaultAutoPixColor"
    uint32_t background = 0;               // "DefaultAutoBkgColor"
    uint32_t antiAlias1 = 0;               // "DefaultAutoAA1Color"
    uint32_t antiAlias2 = 0xFFFFFF;        // "DefaultAutoAA2Color"
    uint32_t displayBackground = 0x323232; // "DefaultBackgdColor"
};

struct DisplayState
{
    int displayMode = 0;    // DisplayModeBits
    int selectedButton = 0; // 0-35
    int highlightKind = kHighlightSelection;
    AutoColours autoColours;
};

// The program-wide state. Safe to call from any thread.
DisplayState CurrentDisplayState();
void SetDisplayState(const DisplayState &state);

// Forgets the highlighted button and the highlight tables of every paint (called when
// a record is cleared). Safe to call from any thread.
void ClearHighlightState();
// Counts ClearHighlightState calls; paint tables compare it with the count they saw.
uint32_t HighlightGeneration();

} // namespace qm
