// What the engine's operations take from the preferences, derived in one place so that
// the window and the command line apply the same values with the same limits.
#pragma once

#include "ocr/HearingImpaired.h"
#include "ocr/OcrDriver.h"
#include "spu/SpuEdit.h"

namespace qm {

struct Preferences;

// The crop borders the preferences dialog accepts: pixels kept beside the text, up to
// the frame's width (X) and the PAL frame's height (Y). Larger values read from a
// hand-edited file are taken as the limit, negative ones as 0.
constexpr int kMaxCropBorderX = 720;
constexpr int kMaxCropBorderY = 576;
int CropBorderXFrom(int value);
int CropBorderYFrom(int value);

// Moves, crops and re-encodings: "ForceEvenMoves", "CropBackgroundBorderX/Y".
EditSettings EditSettingsFrom(const Preferences &prefs);
// Recognition: "OCRItalics", "OCRSpaceSelect", "OCREngine" (the stream languages come
// from the workspace's store: Workspace::ApplyPreferences).
OcrSettings OcrSettingsFrom(const Preferences &prefs);
// Hearing-impaired removal and text erasure: the bracket options, "OCRRemoveColumns",
// "OCRRecenter", "OCRAlignBottom", with the edit and recognition settings above.
HearingImpairedSettings HearingImpairedSettingsFrom(const Preferences &prefs);

struct WorkspaceSettings
{
    EditSettings edit;
    OcrSettings ocr;
    HearingImpairedSettings hearingImpaired;
};
WorkspaceSettings WorkspaceSettingsFrom(const Preferences &prefs);

} // namespace qm
