// The preferences as the engine's operations take them.
#include "app/WorkspaceSettings.h"

#include "app/Preferences.h"

#include <algorithm>

namespace qm {

// Turns raw preference values into the settings structs the engine's operations take. Integer
// switches become bools by a test against zero, and the crop borders are clamped, so an X of 800
// becomes 720 and -5 becomes 0. The larger structs are filled by the smaller ones' functions, so a
// value they share is converted the same way everywhere.
int CropBorderXFrom(int value)
{
    return std::clamp(value, 0, kMaxCropBorderX);
}

int CropBorderYFrom(int value)
{
    return std::clamp(value, 0, kMaxCropBorderY);
}

EditSettings EditSettingsFrom(const Preferences &prefs)
{
    EditSettings s;
    s.forceEvenMoves = prefs.forceEvenMoves != 0;
    s.cropBorderX = CropBorderXFrom(prefs.cropBackgroundBorderX);
    s.cropBorderY = CropBorderYFrom(prefs.cropBackgroundBorderY);
    return s;
}

OcrSettings OcrSettingsFrom(const Preferences &prefs)
{
    OcrSettings s;
    s.italics = prefs.ocrItalics != 0;
    s.spaceSelect = prefs.ocrSpaceSelect;
    s.engine = OcrEngineFromPreference(prefs.ocrEngine);
    return s;
}

HearingImpairedSettings HearingImpairedSettingsFrom(const Preferences &prefs)
{
    HearingImpairedSettings s;
    s.brackets = prefs.BracketPairs();
    s.removeLabels = prefs.ocrRemoveColumns != 0;
    s.erase.recenter = prefs.ocrRecenter != 0;
    s.erase.alignBottom = prefs.ocrAlignBottom != 0;
    s.erase.edit = EditSettingsFrom(prefs);
    s.ocr = OcrSettingsFrom(prefs);
    return s;
}

WorkspaceSettings WorkspaceSettingsFrom(const Preferences &prefs)
{
    // Aggregate initialisation goes by position, so this order must follow the order of the
    // members in WorkspaceSettings.
    return WorkspaceSettings{EditSettingsFrom(prefs),
                             OcrSettingsFrom(prefs),
                             HearingImpairedSettingsFrom(prefs)};
}

} // namespace qm
