// Recognising one subpicture: the two-level image made from its pixel types, the pass
// that closes diagonal gaps in strokes, the call into the engine and storing the text
// and character records in the unit.
#pragma once

#include "ocr/OcrEngine.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace qm {

class PixelMap;
struct SpuRecord;

struct OcrSettings
{
    bool italics = true; // "OCRItalics"
    int spaceSelect = 0; // "OCRSpaceSelect": 0 "Auto", k = 1..10 a word gap of 2k
};

// The word gap handed to the engine for a "Word boundary detection" item; 0 is automatic.
int SpaceWidthFor(int spaceSelect);

// Closes the diagonal gaps of text strokes in a region of width x height pixel types
// (rows of width bytes): a pixel that is neither text nor background and sits in the
// inner corner of a one-pixel diagonal step of a stroke becomes fill (the text type
// when fill is above 254).
void OcrPrepass(
    uint8_t *region, int width, int height, uint8_t textType, uint8_t backgroundType, int fill);

// Makes the OCR image of a unit decoded into map, after running the pre-pass on the
// rows it takes: the rows from the first useful line up to (not including) the last, each
// pixel 0 when of textType and 255 otherwise, with kOcrImageMargin columns of 255 after
// each row. image holds kOcrImageSize bytes. Gives the image's width and height and the
// bitmap row of its first row.
void MakeOcrImage(SpuRecord &spu,
                  PixelMap &map,
                  uint8_t textType,
                  uint8_t *image,
                  int &width,
                  int &height,
                  int &firstRow);

enum class OcrOutcome {
    Recognised,
    MenuHighlight, // a menu's forced highlight unit: never recognised
    NoTextType,    // neither this unit nor any before it had a known text type
    NotDecoded,    // the unit could not be decoded
};

// Recognises subpictures one at a time. Owns the buffers of the recognition and the
// text type of the last unit whose type was known, for units that have none. Any
// thread may call RunOcr; a second caller waits for the first.
class OcrDriver
{
public:
    OcrDriver();

    // Decodes the unit into map (the pre-pass then changes those pixels until the unit is
    // decoded again), recognises it and stores its text lines and character records.
    // savedOcrText is filled by the first recognition that finds it empty.
    OcrOutcome RunOcr(SpuRecord &spu, PixelMap &map, const OcrSettings &settings);

    int LastTextType() const;

private:
    mutable std::mutex busy_;
    std::vector<uint8_t> image_;
    OcrResult result_;
    int lastTextType_ = -1;
};

} // namespace qm
