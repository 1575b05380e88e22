// Context rules for GOCR's readings, applied to its character records before the text
// lines are made from them. Each rule looks at a character's shape (its box against the
// capitals, ascenders and baseline of its line) and its neighbours, never at words it
// expects: a bar that reaches the ascender line or stands between small letters is an
// "l", a lone bar an "I", a run of three dots and commas on the baseline an ellipsis,
// letters that look like digits among digits are digits.
#pragma once

#include "ocr/OcrEngine.h"

#include <vector>

namespace qm {

// The image the records were read from (0 text), for the rules that look at pixels.
struct OcrImageView
{
    const uint8_t *pixels = nullptr;
    int width = 0;
    int height = 0;
};

// Corrects the characters of the records in place (their number and boxes stay).
void CleanUpGocrRecords(std::vector<OcrCharBox> &records, const OcrImageView &image);

// Tesseract reads its letters well but takes a lone I or an l for a bar and a bracket
// for a brace now and then: those two rules alone, for "|" and braces only.
void CleanUpTesseractRecords(std::vector<OcrCharBox> &records, const OcrImageView &image);

} // namespace qm
