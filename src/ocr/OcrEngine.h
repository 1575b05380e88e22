// The entry into the GOCR library: the italics straightening and the word-gap estimate
// done before it, the call itself, and the character records and text lines it gives.
#pragma once

#include "spu/OcrCharBox.h"
#include "spu/SpuRecord.h"

#include <cstdint>
#include <vector>

namespace qm {

// The OCR image: one byte per pixel, 0 for text and 255 for everything else, rows of
// the bitmap's width plus a margin of kOcrImageMargin white columns.
constexpr int kOcrImageMargin = 30;
constexpr int kOcrImageMaxWidth = 720 + kOcrImageMargin;
constexpr int kOcrImageMaxRows = 576;
constexpr int kOcrImageSize = kOcrImageMaxWidth * kOcrImageMaxRows; // 432000
constexpr uint8_t kOcrText = 0;
constexpr uint8_t kOcrPaper = 255;
// Room for the records of one recognition; more are dropped.
constexpr int kMaxOcrBoxes = 1024;

// What the italics pass measured: the mean gap between the letters of the first line
// (3.0 when the pass did not run), and per text line its top row and its best shear.
struct ItalicsResult
{
    double averageGap = 3.0;
    std::vector<int> lineTops;
    std::vector<float> shears;
};

// Finds the text lines of the image (text pixels 0), the shear that best explains each
// one's slant, and straightens the slanted lines in place by shifting their rows right.
// Every text line is handled, however many there are.
ItalicsResult ItalicsPass(uint8_t *image, int width, int height);

// The automatic space width for a measured letter gap.
int AutomaticSpaceWidth(double averageGap);

// Turns GOCR's reading of a music note, ".'", into "# " in one zero-terminated line; a
// ".'" followed by a further "'" ends the replacement in that line.
void ReplaceMusicNotes(char *line);

struct OcrResult
{
    int lineCount = 0;
    OcrText lines{}; // lineCount lines; the slots after them are empty
    std::vector<OcrCharBox> boxes;
};

// Recognises the image (width x height bytes, changed by the italics straightening).
// spaceWidth 0 chooses the word gap from the italics pass (9 without it). Box rows are
// image rows. Safe to call from any thread: GOCR keeps global state, so recognitions
// run one at a time under a process-wide lock.
void GocrRecognize(
    uint8_t *image, int width, int height, bool italics, int spaceWidth, OcrResult &result);

} // namespace qm
