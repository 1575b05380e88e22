// Context rules for the engines' readings, applied to their character records before the
// text lines are made from them. Each rule looks at a character's shape (its ink and its
// box against the capitals, ascenders and baseline of its line) and at its neighbours,
// never at words it expects: a bar that reaches the ascender line or stands between small
// letters is an "l", a lone bar an "I", dots side by side in one box are an ellipsis, an
// apostrophe glued to a letter is split from it, an accent over a letter GOCR did not read
// is told by its shape, letters that look like digits among digits are digits, a bracket
// is told from a parenthesis and a J by its outline.
#pragma once

#include "ocr/OcrEngine.h"

#include <functional>
#include <utility>
#include <vector>

namespace qm {

// The image the records were read from (0 text), for the rules that look at pixels.
struct OcrImageView
{
    const uint8_t *pixels = nullptr;
    int width = 0;
    int height = 0;
};

// A letter to be read once more: the engine read it glued to a mark (an apostrophe, a
// dot, an accent) and gave one character for both, or none. Columns x0..x1 hold the
// letter; the marks' areas are to be erased; the line's rows and the columns around the
// letter (its neighbours) give the context.
struct RereadRequest
{
    struct Area
    {
        int x0, x1, y0, y1;
        bool operator==(const Area &) const = default;
    };
    int x0 = 0, x1 = 0;
    int top = 0, bottom = 0;
    int contextLeft = 0, contextRight = 0;
    std::vector<Area> erase;
};
// The character the engine reads there, or 0 when it reads none.
using Reread = std::function<int(const RereadRequest &)>;

// Corrects GOCR's records in place: characters, and records split where GOCR gave one
// box to several characters (the line ends and the blanks stay). reread, when given,
// reads the letters split from marks; without it they keep the character GOCR gave.
void CleanUpGocrRecords(std::vector<OcrCharBox> &records,
                        const OcrImageView &image,
                        const Reread &reread = {});

// Tesseract reads its letters well but takes a lone I or an l for a bar, a bracket for a
// brace and an ellipsis for one dot now and then: those rules alone.
void CleanUpTesseractRecords(std::vector<OcrCharBox> &records, const OcrImageView &image);

// Gives the records first..end-1 (the symbols of one word) the boxes of the ink in the
// word's box, when it holds as many runs of inked columns as there are records, in
// order: Tesseract places the symbols of a word loosely (a bracket on the letter after
// it), the ink tells where each one is. Otherwise the records stay as they are.
void FitRecordsToInk(std::vector<OcrCharBox> &records,
                     size_t first,
                     size_t end,
                     const OcrCharBox &word,
                     const OcrImageView &image);

// FitRecordsToInk for every word of the records (a run of records without a blank or a
// line end), in the box of its records widened by two columns; then every blank spans
// the gap between its neighbours again.
void FitWordsToInk(std::vector<OcrCharBox> &records, const OcrImageView &image);

// Word gaps the engine did not see (Tesseract joins a dash, a bracket or a French "?" to
// its neighbour now and then): where a dash, an opening bracket or guillemet is followed,
// or a closing one or "?", "!", ":", ";" is preceded, by a gap as wide as the line's word
// gaps (0.8 of their median at least), a blank record goes into it. A line without a
// blank is left alone.
void InsertBlanksAtWordGaps(std::vector<OcrCharBox> &records);

} // namespace qm
