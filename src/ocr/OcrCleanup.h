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

// Corrects the characters of the records in place (their number and boxes stay).
void CleanUpGocrRecords(std::vector<OcrCharBox> &records);

// Tesseract reads its letters well but takes a lone I or an l for a bar now and then:
// the bar rule alone, for "|" only.
void CleanUpTesseractRecords(std::vector<OcrCharBox> &records);

} // namespace qm
