// Every setting the program keeps in its settings file, with its default, and the
// operations that bind them to the file in the order start-up reads them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qm {

class PreferencesFile;
class WindowGeometry;

// The values as read from a file the user may edit by hand: the code that uses a value
// keeps it within the range it can handle. Written on the interface thread; a job takes
// what it needs when it starts. A bound instance must stay where it is (the file holds
// the addresses of its fields) until the last WritePreferences.
struct Preferences
{
    // Non-zero: the main window's position and size are neither restored nor saved.
    // Read, never written.
    int noSize = 0;

    // Remembered directories (LastVOBDir: the last opened VOB path).
    std::string lastPPMDir;
    std::string lastSUPDir;
    std::string lastSaveSUPDir;
    std::string lastVOBDir;
    std::string lastSRTDir;

    // Border presets in pixels, "_N" for NTSC and "_P" for PAL video: "4:3 safe area",
    // "16:9 already letterboxed", "16:9 already letterboxed safe", "1.85:1 in 16:9
    // frame", "2.39:1 in 16:9 frame".
    int border4_3S_N = 48;
    int border4_3S_P = 58;
    int border4_3LB_N = 60;
    int border4_3LB_P = 72;
    int border4_3LBS_N = 89;
    int border4_3LBS_P = 106;
    int border1_85_N = 10;
    int border1_85_P = 12;
    int border2_39_N = 62;
    int border2_39_P = 74;

    int forceEvenMoves = 0;        // vertical spin and write-back move by 2 pixels
    int bitmapSaveType = 0;        // 0 24-bit BMP, 1 4-bit BMP, 2 PPM
    int autoForceDisplayVideo = 1; // check "Show Video Frame" when VOB files are opened
    int warnIfOnly4_3 = 0;
    int numMRU = 0;

    // The external bitmap tool and its arguments: not bound, written by WritePreferences.
    std::string bmpEditPath;
    std::string bmpEditPathArgs;

    // Hearing-impaired removal and OCR.
    int ocrRecenter = 1;
    int ocrAlignBottom = 1;
    int ocrBracketSquare = 1;
    int ocrBracketParen = 1;
    int ocrBracketNotes = 0;
    int ocrItalics = 1;
    int ocrRemoveColumns = 0;
    int ocrSpaceSelect = 0; // 0 "Auto", k = 1..10 a word gap of 2k
    int ocrCaseSensitive = 0;
    int ocrEngine = 0; // "OCREngine": 0 GOCR, 1 Tesseract

    int cropBackgroundBorderX = 1; // pixels kept left and right of the text
    int frameDownSampling = 0;     // 0 "Automatic", 1 "Full-rate", 2..4 "1/n rate"
    int cropBackgroundBorderY = 1; // pixels kept above and below the text
    int warnOnBitmapImport = 1;
    int autoDisplayMode = 1;
    int alertIfClosedCaptions = 0;
    int askForIFOs = 1;
    double retimingSliderRange = 10.0; // seconds to each side
    int editBitmapAs24BitBMP = 0;

    // Colours as 0x00BBGGRR (red in the low byte); ColourToRgb gives the bytes.
    int defaultBackgdColor = 0x323232;
    int defaultAutoPixColor = 0xFFFFFF;
    int defaultAutoBkgColor = 0;
    int defaultAutoAA1Color = 0;
    int defaultAutoAA2Color = 0xFFFFFF;

    // The six characters the hearing-impaired removal takes, from the three bracket
    // options (BuildBracketPairs).
    std::array<char, 6> BracketPairs() const;
    // The border of preset item 1-5 of the border combo box for NTSC or other video;
    // 0 for item 0 ("No Vertical Borders") and any other item.
    int BorderPreset(int item, bool ntsc) const;
};

// Three opening characters, then the three closing ones in mirrored order: the k-th
// enabled pair of "[]", "()", "##" fills opening position k and closing position k
// from the end; unfilled positions repeat the last pair; with none enabled, "[]".
// Square brackets and parentheses give "[((" and "))]".
std::array<char, 6> BuildBracketPairs(bool square, bool paren, bool notes);

// 0x00BBGGRR to red, green, blue, and back.
std::array<uint8_t, 3> ColourToRgb(int colour);
int RgbToColour(uint8_t red, uint8_t green, uint8_t blue);

// Reading, in the order start-up reads the file; each step binds what it reads, so the
// last WritePreferences saves the values current then. The windows may be null (the
// command line has none).
//
// NoSize, then MainWindowPos unless NoSize is set.
void BindMainWindowPos(PreferencesFile &file, Preferences &prefs, WindowGeometry *mainWindow);
// ScanWindowPos (position only).
void BindScanWindowPos(PreferencesFile &file, WindowGeometry *progressWindow);
// The remembered directories, the border presets, ForceEvenMoves, BitmapSaveType,
// AutoForceDisplayVideo, WarnIfOnly4_3, NumMRU, then BMPEditPath and BMPEditPathArgs
// (read without binding).
void BindGeneralPreferences(PreferencesFile &file, Preferences &prefs);
// ApplyAllWindowPos and ZoomWindowPos (position only).
void BindAuxWindowPos(PreferencesFile &file, WindowGeometry *applyAll, WindowGeometry *zoom);
// The OCR, crop-border, frame down-sampling, bitmap, display and colour settings.
void BindEnginePreferences(PreferencesFile &file, Preferences &prefs);

struct PreferenceWindows
{
    WindowGeometry *mainWindow = nullptr;
    WindowGeometry *progressWindow = nullptr;
    WindowGeometry *applyAllWindow = nullptr;
    WindowGeometry *zoomWindow = nullptr;
};
// All five steps at once, for a caller whose windows all exist already.
void BindAllPreferences(PreferencesFile &file,
                        Preferences &prefs,
                        const PreferenceWindows &windows = {});

// At a successful exit: every binding, then BMPEditPath and BMPEditPathArgs. 0, or -1
// when the file could not be written.
int WritePreferences(PreferencesFile &file, const Preferences &prefs);

} // namespace qm
