// The GOCR engine behind the OCR contract (internal to ocr/).
#pragma once

#include "ocr/OcrEngine.h"

#include <memory>

namespace qm {

std::unique_ptr<OcrEngine> MakeGocrEngine();

// One recognition by GOCR: the italics pass when asked, the library's run under the
// process-wide lock, its records with the context rules of OcrCleanup applied, and the
// lines made from them. Safe to call from any thread.
void GocrRecognize(
    uint8_t *image, int width, int height, const OcrRequest &request, OcrResult &result);

} // namespace qm
