// The keys of the settings file, their types and defaults, bound in start-up order.
#include "app/Preferences.h"

#include "app/PreferencesFile.h"

namespace qm {

namespace {

// The defaults are the member initialisers; one instance serves every bind.
const Preferences &Defaults()
{
    // Built at the first call and constant afterwards, so the references handed out stay valid for
    // the rest of the run.
    static const Preferences defaults;
    return defaults;
}

} // namespace

// Fills the array from both ends towards the middle, which gives the mirrored order. With square
// and notes enabled, the loop sets positions 0 and 5 to "[" and "]", then 1 and 4 to "#"; the
// padding copies "#" into 2 and 3, for "[##" and "##]".
std::array<char, 6> BuildBracketPairs(bool square, bool paren, bool notes)
{
    std::array<char, 6> pairs = {' ', ' ', ' ', ' ', ' ', ' '};
    const bool enabled[3] = {square, paren, notes};
    const char opening[3] = {'[', '(', '#'};
    const char closing[3] = {']', ')', '#'};
    int filled = 0;
    for (int i = 0; i < 3; ++i) {
        // A disabled pair does not advance filled, so the enabled ones stay packed without a gap.
        if (!enabled[i])
            continue;
        pairs[filled] = opening[i];
        pairs[5 - filled] = closing[i];
        ++filled;
    }
    if (filled == 0) {
        pairs[0] = '[';
        pairs[5] = ']';
        // Counting the fallback pair matters: the padding below starts at k = filled and reads
        // pairs[k - 1], which needs k to be at least 1.
        filled = 1;
    }
    // Each step copies the neighbour nearer the end of the array. With one pair, k = 1 copies 0 to
    // 1 and 5 to 4, then k = 2 copies 1 to 2 and 4 to 3.
    for (int k = filled; k < 3; ++k) {
        pairs[k] = pairs[k - 1];
        pairs[5 - k] = pairs[6 - k];
    }
    return pairs;
}

std::array<char, 6> Preferences::BracketPairs() const
{
    // The options are integers from the file; any non-zero value counts as enabled.
    return BuildBracketPairs(ocrBracketSquare != 0, ocrBracketParen != 0, ocrBracketNotes != 0);
}

int Preferences::BorderPreset(int item, bool ntsc) const
{
    // The preset is returned as it was read, without a range check, so a caller has to limit it to
    // the frame height.
    switch (item) {
    case 1:
        return ntsc ? border4_3S_N : border4_3S_P;
    case 2:
        return ntsc ? border4_3LB_N : border4_3LB_P;
    case 3:
        return ntsc ? border4_3LBS_N : border4_3LBS_P;
    case 4:
        return ntsc ? border1_85_N : border1_85_P;
    case 5:
        return ntsc ? border2_39_N : border2_39_P;
    default:
        return 0;
    }
}

std::array<uint8_t, 3> ColourToRgb(int colour)
{
    // The unsigned copy makes the shifts plain bit moves even for a negative setting; the top byte
    // is ignored. 0x112233 gives red 0x33, green 0x22, blue 0x11.
    uint32_t c = uint32_t(colour);
    return {uint8_t(c & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t((c >> 16) & 0xFF)};
}

int RgbToColour(uint8_t red, uint8_t green, uint8_t blue)
{
    // The top byte stays 0, so the result is never negative. Red 255, green 128, blue 0 give
    // 0x0080FF. ColourToRgb returns the same three bytes.
    return int(uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16);
}

void BindMainWindowPos(PreferencesFile &file, Preferences &prefs, WindowGeometry *mainWindow)
{
    // Must be read before the window is bound, as it decides whether that happens. It is read
    // without a binding, so WriteBindings leaves the key alone.
    prefs.noSize = file.GetIntKey("NoSize", Defaults().noSize);
    // With no binding, a MainWindowPos already in the file survives the next write unchanged.
    if (prefs.noSize == 0 && mainWindow)
        file.BindWindow(mainWindow, "MainWindowPos", false);
}

void BindScanWindowPos(PreferencesFile &file, WindowGeometry *progressWindow)
{
    // The last argument restricts only the restoring: the width and height are still saved with
    // the position.
    if (progressWindow)
        file.BindWindow(progressWindow, "ScanWindowPos", true);
}

void BindGeneralPreferences(PreferencesFile &file, Preferences &p)
{
    // Each bind call overwrites its field at once with the file's value or the default, so
    // anything put in p earlier is lost. The file does not look for duplicates: running this step
    // twice on one file adds its bindings twice.
    const Preferences &d = Defaults();
    file.BindString(&p.lastPPMDir, "LastPPMDir", d.lastPPMDir);
    file.BindString(&p.lastSUPDir, "LastSUPDir", d.lastSUPDir);
    file.BindString(&p.lastSaveSUPDir, "LastSaveSUPDir", d.lastSaveSUPDir);
    file.BindString(&p.lastVOBDir, "LastVOBDir", d.lastVOBDir);
    file.BindString(&p.lastSRTDir, "LastSRTDir", d.lastSRTDir);
    file.BindInt(&p.border4_3S_N, "Border4_3S_N", d.border4_3S_N);
    file.BindInt(&p.border4_3S_P, "Border4_3S_P", d.border4_3S_P);
    file.BindInt(&p.border4_3LB_N, "Border4_3LB_N", d.border4_3LB_N);
    file.BindInt(&p.border4_3LB_P, "Border4_3LB_P", d.border4_3LB_P);
    file.BindInt(&p.border4_3LBS_N, "Border4_3LBS_N", d.border4_3LBS_N);
    file.BindInt(&p.border4_3LBS_P, "Border4_3LBS_P", d.border4_3LBS_P);
    file.BindInt(&p.border1_85_N, "Border1_85_N", d.border1_85_N);
    file.BindInt(&p.border1_85_P, "Border1_85_P", d.border1_85_P);
    file.BindInt(&p.border2_39_N, "Border2_39_N", d.border2_39_N);
    file.BindInt(&p.border2_39_P, "Border2_39_P", d.border2_39_P);
    file.BindInt(&p.forceEvenMoves, "ForceEvenMoves", d.forceEvenMoves);
    file.BindInt(&p.bitmapSaveType, "BitmapSaveType", d.bitmapSaveType);
    file.BindInt(&p.autoForceDisplayVideo, "AutoForceDisplayVideo", d.autoForceDisplayVideo);
    file.BindInt(&p.warnIfOnly4_3, "WarnIfOnly4_3", d.warnIfOnly4_3);
    file.BindInt(&p.numMRU, "NumMRU", d.numMRU);
    // These two are plain copies; later edits to the fields reach the file only through
    // WritePreferences.
    p.bmpEditPath = file.GetStringKey("BMPEditPath", d.bmpEditPath);
    p.bmpEditPathArgs = file.GetStringKey("BMPEditPathArgs", d.bmpEditPathArgs);
}

void BindAuxWindowPos(PreferencesFile &file, WindowGeometry *applyAll, WindowGeometry *zoom)
{
    // A null window adds no binding, so its saved position stays in the file as it was.
    if (applyAll)
        file.BindWindow(applyAll, "ApplyAllWindowPos", true);
    if (zoom)
        file.BindWindow(zoom, "ZoomWindowPos", true);
}

void BindEnginePreferences(PreferencesFile &file, Preferences &p)
{
    const Preferences &d = Defaults();
    file.BindInt(&p.ocrRecenter, "OCRRecenter", d.ocrRecenter);
    file.BindInt(&p.ocrAlignBottom, "OCRAlignBottom", d.ocrAlignBottom);
    file.BindInt(&p.ocrBracketSquare, "OCRBracketSquare", d.ocrBracketSquare);
    file.BindInt(&p.ocrBracketParen, "OCRBracketParen", d.ocrBracketParen);
    file.BindInt(&p.ocrBracketNotes, "OCRBracketNotes", d.ocrBracketNotes);
    file.BindInt(&p.ocrItalics, "OCRItalics", d.ocrItalics);
    file.BindInt(&p.ocrRemoveColumns, "OCRRemoveColumns", d.ocrRemoveColumns);
    file.BindInt(&p.ocrSpaceSelect, "OCRSpaceSelect", d.ocrSpaceSelect);
    file.BindInt(&p.ocrCaseSensitive, "OCRCaseSensitive", d.ocrCaseSensitive);
    file.BindInt(&p.cropBackgroundBorderX, "CropBackgroundBorderX", d.cropBackgroundBorderX);
    file.BindInt(&p.frameDownSampling, "FrameDownSampling", d.frameDownSampling);
    file.BindInt(&p.cropBackgroundBorderY, "CropBackgroundBorderY", d.cropBackgroundBorderY);
    file.BindInt(&p.warnOnBitmapImport, "WarnOnBitmapImport", d.warnOnBitmapImport);
    file.BindInt(&p.autoDisplayMode, "AutoDisplayMode", d.autoDisplayMode);
    file.BindInt(&p.alertIfClosedCaptions, "AlertIfClosedCaptions", d.alertIfClosedCaptions);
    file.BindInt(&p.askForIFOs, "AskForIFOs", d.askForIFOs);
    // The one setting here with a fraction; the default is written as "10.000000000000".
    file.BindFloat(&p.retimingSliderRange, "RetimingSliderRange", d.retimingSliderRange);
    file.BindInt(&p.editBitmapAs24BitBMP, "EditBitmapAs24BitBMP", d.editBitmapAs24BitBMP);
    file.BindInt(&p.defaultBackgdColor, "DefaultBackgdColor", d.defaultBackgdColor);
    file.BindInt(&p.defaultAutoPixColor, "DefaultAutoPixColor", d.defaultAutoPixColor);
    file.BindInt(&p.defaultAutoBkgColor, "DefaultAutoBkgColor", d.defaultAutoBkgColor);
    file.BindInt(&p.defaultAutoAA1Color, "DefaultAutoAA1Color", d.defaultAutoAA1Color);
    file.BindInt(&p.defaultAutoAA2Color, "DefaultAutoAA2Color", d.defaultAutoAA2Color);
    // Ours, after the keys the older files hold.
    file.BindInt(&p.ocrEngine, "OCREngine", d.ocrEngine);
}

void BindAllPreferences(PreferencesFile &file, Preferences &prefs, const PreferenceWindows &w)
{
    // The order of these calls is also the order in which WriteBindings later sets the keys. Null
    // windows skip only their own binding; the values are loaded all the same.
    BindMainWindowPos(file, prefs, w.mainWindow);
    BindScanWindowPos(file, w.progressWindow);
    BindGeneralPreferences(file, prefs);
    BindAuxWindowPos(file, w.applyAllWindow, w.zoomWindow);
    BindEnginePreferences(file, prefs);
}

int WritePreferences(PreferencesFile &file, const Preferences &prefs)
{
    // A failure here does not stop the two writes below. Each of the three steps reloads and saves
    // the file by itself, so -1 can also mean that only some of them reached the disk.
    int result = file.WriteBindings();
    if (file.SetStringKey("BMPEditPath", prefs.bmpEditPath) != 0)
        result = -1;
    if (file.SetStringKey("BMPEditPathArgs", prefs.bmpEditPathArgs) != 0)
        result = -1;
    return result;
}

} // namespace qm
