// The changes made to one subpicture, kept so that they can be repeated on another one
// ("Apply last modifications", Ctrl-V) or on the whole selection ("Apply to all
// selected"), and what the apply-to-all dialog asks to repeat.
//
// Interface thread; the apply-to-all job takes a copy when it starts.
#pragma once

#include <array>
#include <cstdint>

namespace qm {

struct Clut;
struct SpuRecord;

// The value of an integer field that was not set.
constexpr int kUnsetModification = -123454321;

// The kinds of change, numbered as the record's fields are.
enum class ModificationKind : int {
    Vertical = 0,     // vertical offset, lines up
    Horizontal = 1,   // horizontal offset, pixels right
    Border = 2,       // border value in lines
    Contrast = 3,     // contrast of one transparency choice (b, p, e1, e2, All pixels)
    Colour = 4,       // CLUT index of one pixel type
    StartCommand = 5, // 0 normal, 1 forced
    Duration = 6,     // ms as actually set
    Crop = 7,         // the background was cropped
    Infinite = 8,     // the stop was removed
    Fade = 9,         // 1 a fade added, -1 a fade removed
    Hide = 10,        // the bitmap was hidden
};

// The transparency choices: the four pixel types and "All pixels" (every type but the
// background).
constexpr int kAllPixelsChoice = 4;

struct LastModification
{
    int vertical = kUnsetModification;
    int horizontal = kUnsetModification;
    int border = 0;
    std::array<uint8_t, 5> contrasts{}; // per transparency choice
    uint8_t contrastMask = 0;           // bit k: the contrast of choice k was changed
    int startCommand = kUnsetModification;
    int duration = kUnsetModification;
    std::array<uint8_t, 4> colours{}; // CLUT index per pixel type b, p, e1, e2
    uint8_t colourMask = 0;           // bit k: the colour of type k was changed
    int crop = kUnsetModification;
    int infinite = kUnsetModification;
    int fade = kUnsetModification;
    int hide = kUnsetModification;
    const Clut *clut = nullptr; // the subpicture's CLUT
    int64_t spuNumber = -1;     // the subpicture the record belongs to; -1 none
    bool allSequences = false;  // its "All DCSQTs" flag when contrast or colour was recorded
    int sequence = 0;           // its chosen DCSQT

    static bool IsSet(int value) { return value != kUnsetModification; }

    void Clear() { *this = LastModification{}; }
    // Records a change made to spu: a change to another subpicture than the one the
    // record belongs to starts a new record. choice is the transparency choice (0-4)
    // for Contrast and the pixel type (0-3) for Colour; Infinite and Hide store 1.
    void Record(const SpuRecord &spu, ModificationKind kind, int value, int choice = 0);
    // Nothing recorded that could be repeated.
    bool IsEmpty() const;
};

// A duration set on a unit: exactly, only where the unit is shorter ("--at-least"), or
// only where it is longer ("--at-most").
enum class DurationMode { Set, AtLeast, AtMost };

// The check boxes of the apply-to-all dialog: which recorded changes the job repeats.
struct ApplyAllChoice
{
    bool startCommand = false;
    bool vertical = false;
    bool horizontal = false;
    bool transparency = false;
    bool colour = false;
    bool durations = false;
    DurationMode durationMode = DurationMode::Set;
    bool crop = false;
    bool borders = false;
    bool flush = false; // the state of "Flush" when the job runs
    bool fade = false;
    bool hide = false;

    // The boxes of exactly the changes recorded (Ctrl-A); durationMode and flush stay.
    void PresetFrom(const LastModification &m);
};

} // namespace qm
