// The Tesseract engine behind the OCR contract (internal to ocr/). Built in when the
// build found the library (QM_HAVE_TESSERACT); otherwise it reports itself unavailable.
#pragma once

#include "ocr/OcrEngine.h"

#include <memory>
#include <string>

namespace qm {

// The library is built in and its English data is installed.
bool TesseractAvailable(std::string *why);
std::unique_ptr<OcrEngine> MakeTesseractEngine();

// The data set Tesseract reads for a stream language (ISO 639-1, as the IFO has it):
// the language's own when its pack is installed, English otherwise.
std::string TesseractLanguageFor(const std::string &language);

} // namespace qm
