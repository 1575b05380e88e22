// Removing text from subtitle bitmaps through the character records of the OCR:
// bracketed sound descriptions and music, speaker labels, and any range of characters
// the user picks. The columns of the chosen characters are cut out of their line's band
// of rows, the rest of the line closes up (and may be re-centred), and a unit that lost
// its bottom line may be moved down to end where it ended.
//
// Every operation works in the map it is given and re-encodes the unit through
// EncodeUnit. After an erasure the unit's ocrBoxCount is negative: its records no longer
// describe the bitmap, and the caller runs the OCR again.
#pragma once

#include "ocr/OcrDriver.h"
#include "spu/SpuEdit.h"

#include <array>

namespace qm {

class PixelMap;
struct SpuRecord;

// Three opening characters and, mirrored, the closing ones: opening position k pairs
// with closing position 5 - k (BuildBracketPairs).
using BracketPairs = std::array<char, 6>;

struct TextEraseSettings
{
    bool recenter = true;    // "OCRRecenter"
    bool alignBottom = true; // "OCRAlignBottom"
    // The moves and the re-encoding follow these (crop borders, even moves).
    EditSettings edit;
};

struct HearingImpairedSettings
{
    BracketPairs brackets{'[', '(', '(', ')', ')', ']'};
    bool removeLabels = false; // "OCRRemoveColumns"
    TextEraseSettings erase;
    OcrSettings ocr;
};

// The whole removal for one unit: recognises it when it has no records, blanks it when
// all its text is bracketed, else erases the speaker labels (when asked) and the
// bracketed groups, recognising it again after each pass that erased something.
void HideHearingImpaired(SpuRecord &spu,
                         PixelMap &map,
                         OcrDriver &ocr,
                         const HearingImpairedSettings &settings);

// Every text line belongs to a bracketed group (a group may run over several lines;
// blanks and dashes may lead a line, closing characters and blanks may end it). Reads
// the text lines, not the records; an empty text is not bracketed.
bool IsWhollyBracketed(const SpuRecord &spu, const BracketPairs &brackets);

// Erases labels of one word (or of capitals) ending in a colon, with the blank after it,
// keeping a leading dash: "MAN: No way", "- Man: No way", "OLD MAN: No way"; leaves
// "Old man: no way" and "10:30".
void RemoveSpeakerLabels(SpuRecord &spu, PixelMap &map, const TextEraseSettings &settings);

// Erases every bracketed group that opens and closes on one line; a group that ends its
// line takes the blanks, dashes and music notes before it along.
void RemoveBracketed(SpuRecord &spu,
                     PixelMap &map,
                     const BracketPairs &brackets,
                     const TextEraseSettings &settings);

// Erases the records first..last (split into runs on one line each) and re-encodes.
// Nothing happens while the records are out of date (ocrBoxCount below 1).
void EraseRecords(
    SpuRecord &spu, PixelMap &map, int first, int last, const TextEraseSettings &settings);

// Cuts the columns of the records first..last, all on one line, out of that line's band
// of rows in the map, following the slant of italic text; with recenter the rest of each
// row moves right by half the cut. No re-encoding. 0, or -1 when the run lies beyond the
// records (nothing changes).
int EraseRun(SpuRecord &spu, PixelMap &map, int first, int last, bool restoreHome, bool recenter);

// The records a text selection covers in the OCR output, one position per character
// and per line end: start..end (end exclusive), cut at the records' end; an empty
// selection takes the character before the caret. False when there is nothing to erase.
bool SelectedRecords(int start, int end, int boxCount, int &first, int &last);

} // namespace qm
