// The edits a user makes to one subpicture unit: colours and contrasts, vertical and
// horizontal position, borders, hiding, the start command, the stop and the duration,
// fades, and whole control sequences. Every edit works on the unit's bytes in place and
// never makes the unit larger than its packs: the pixel data grows only up to the table,
// the unit only by freeSpace. The table is parsed again after every change of its bytes.
//
// All operations run on the thread that owns the record (the interface, or a job while
// the interface waits). Operations that need the bitmap decode the unit into the map
// they are given.
#pragma once

#include "spu/RleCodec.h"

#include <cstdint>

namespace qm {

class PixelMap;
struct SpuRecord;

// The preferences the edits follow. A job copies them when it starts.
struct EditSettings
{
    bool forceEvenMoves = false; // "ForceEvenMoves": vertical moves are made even
    int cropBorderX = 1;         // "CropBackgroundBorderX"
    int cropBorderY = 1;         // "CropBackgroundBorderY"

    // The settings of a re-encoding, with ReapplyMoves as its hook.
    EncodeSettings Encode() const;
};

// Frame duration used for limits, in ms: 40 for PAL, 33 otherwise.
int FrameMsForLimits(const SpuRecord &spu);
// The longest duration a sequence may be given, in ms.
constexpr int kMaxDurationMs = 734287;

// Colour of one pixel type (0-3) in SET_COLOR, in the current sequence or, with
// allSequences, in every sequence (the last one worked on stays current). 0.
int SetColour(SpuRecord &spu, int clutIndex, int type);
// Contrast in SET_CONTR; selector 0-3 one type, 4 every type but the background
// type, 5 or more all four. -1 when the unit cannot be analysed for selector 4.
int SetContrast(SpuRecord &spu, PixelMap &map, int value, int selector);
// Mean current contrast of the non-background types that occur; the unit must have
// been analysed.
int AverageContrast(const SpuRecord &spu);

// Places the unit v lines up (negative: down) from its home position, within limits
// that keep its useful pixels inside the frame and between the borders (borderLines).
// Moving above line 2 hides bitmap lines instead. 0, or -1 (nothing changed) when it
// cannot be analysed or its first sequence has no SET_DAREA or SET_DSPXA to hold a move.
int SetVerticalMove(SpuRecord &spu, PixelMap &map, int v, const EditSettings &settings = {});
// Places the unit v pixels right (negative: left) of its home position, inside the
// 720-pixel frame. 0, or -1 (nothing changed) when its first sequence has no SET_DAREA.
int SetHorizontalMove(SpuRecord &spu, int v);
// The stored moves applied again (after a re-encoding); the hook of Encode().
void ReapplyMoves(SpuRecord &spu, PixelMap &map);
// A unit whose area spans (nearly) the whole frame width must be cropped first.
bool CanMoveHorizontally(const SpuRecord &spu);
// Keeps the useful pixels between line b and line frame height - b (with snap, moves
// them against the nearer border). Returns the vertical move requested (0 for a menu
// unit or when the text does not fit, which is reported), or -1 when the unit cannot
// be analysed (a caller that must tell that from a move of one line down analyses the
// unit first).
int ApplyBorder(SpuRecord &spu, PixelMap &map, int b, bool snap, const EditSettings &settings = {});
// The same with its outcome named.
enum class BorderFit { Fits, MenuUnit, TooHigh, NotDecoded };
struct BorderMove
{
    BorderFit fit = BorderFit::Fits;
    int requested = 0; // the vertical move asked for when the text fits
};
BorderMove FitBorder(
    SpuRecord &spu, PixelMap &map, int b, bool snap, const EditSettings &settings = {});
// Every pixel becomes background and the bitmap is encoded again; area, commands and
// timing stay. 0, or -1 when it cannot be re-encoded (the unit is then unchanged).
int HideBitmap(SpuRecord &spu, PixelMap &map, const EditSettings &settings = {});

// STA_DSP -> FSTA_DSP (forced) or back in sequence 0. -1 when there is no such command
// (the unit already starts that way).
int SetStartCommand(SpuRecord &spu, bool forced);
// Appends a stop sequence one frame after the last one. -1 when the last sequence
// already stops the display or there is no room.
int AddStop(SpuRecord &spu, PixelMap &map);
struct DurationRange
{
    int minimumMs = 0;
    int maximumMs = 0;
};
// The allowed time of a sequence (-1: the last): one frame after the one before it,
// and one frame before the next unit of the stream starts.
DurationRange DurationLimits(const SpuRecord &spu, int sequence);
// Sets a sequence's time (-1: the last), clamped to DurationLimits. -1 for an index
// outside the table.
int SetDuration(SpuRecord &spu, int ms, int sequence = -1);
// Removes the last sequence: the unit is then shown until the next one.
int RemoveStop(SpuRecord &spu);
// A fade-in over the first eighth of the duration; the reports are left out when quiet.
int AddFadeIn(SpuRecord &spu, PixelMap &map, bool quiet = false);
// Removes the sequences between the first and the last and sets the contrasts of the
// current sequence to the largest one of the fade. -1 for a unit of another shape.
int RemoveFade(SpuRecord &spu, PixelMap &map);

// Inserts a sequence after sequence `after` at ms, with count commands (values: four
// per command, b, p, e1, e2, used by SET_COLOR and SET_CONTR). 0 or -1 (reported).
int AddSequence(
    SpuRecord &spu, int after, int ms, const uint32_t *codes, const uint16_t *values, int count);
// Deletes a sequence (-1: the last); neither the first nor the only one. 0 or -1.
int RemoveSequence(SpuRecord &spu, int index);
// Bytes a new sequence of these commands costs; 0 when one of them cannot be added
// (FSTA_DSP, STA_DSP, SET_DAREA, SET_DSPXA, CHG_COLCON).
int CommandBytes(const uint32_t *codes, int count);

// When the unit stops, as a raw PTS; for a unit without a timed stop the next unit's
// start, or -1 when there is none.
int64_t EndPts(const SpuRecord &spu);

// Turns n bytes of slack into free space: n, 0 when there is not that much slack, -1
// when the unit cannot be analysed.
int MakeRoom(SpuRecord &spu, PixelMap &map, int n);
// Moves the pixel data so that it starts at offset 4. Every line's data moves with it,
// lines hidden by a move included. The unit must have been analysed.
void MovePixelDataToFront(SpuRecord &spu);
// Moves the whole table d bytes (made even) toward the end (positive) or toward the
// pixel data; the unit grows or shrinks by as much and freeSpace follows. False, with
// nothing changed, when the move would leave the unit's buffer or cut into the pixel
// data.
bool ShiftTable(SpuRecord &spu, int d);
// Where the pixel data begins: the lowest offset of any line's data. The unit must have
// been analysed.
int PixelDataStart(const SpuRecord &spu);

} // namespace qm
