// Recognising one subpicture: the two-level image made from its pixel types, the pass
// that closes diagonal gaps in strokes, the call into the engine and storing the text
// and character records in the unit.
#pragma once

#include "ocr/OcrEngine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qm {

class PixelMap;
struct SpuRecord;

struct OcrSettings
{
    bool italics = true; // "OCRItalics"
    int spaceSelect = 0; // "OCRSpaceSelect": 0 "Auto", k = 1..10 a word gap of 2k
    OcrEngineKind engine = kDefaultOcrEngine; // "OCREngine"
    // The language of a unit's stream (ISO 639-1 from the IFO), for the engines that
    // read one language better than another; unset or empty: unknown. Called on the
    // recognising thread.
    std::function<std::string(const SpuRecord &)> languageOf;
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
// pixel 0 when of textType, kOcrShade when of shadeType (the anti-alias inside the
// outline; -1 for none) and 255 otherwise, with kOcrImageMargin columns of 255 after each
// row. image holds kOcrImageSize bytes. Gives the image's width and height and the
// bitmap row of its first row.
void MakeOcrImage(SpuRecord &spu,
                  PixelMap &map,
                  uint8_t textType,
                  uint8_t *image,
                  int &width,
                  int &height,
                  int &firstRow,
                  int shadeType = -1);

// The type MakeOcrImage shades for a unit: its anti-alias between text and outline when
// its roles are known and that type is none of the others; -1 otherwise.
int ShadeTypeOf(const SpuRecord &spu);

// Progress of RecogniseUnits: called with the number of units done so far, from the
// recognising threads (one at a time).
using OcrProgress = std::function<void(size_t done)>;

enum class OcrOutcome {
    Recognised,
    MenuHighlight, // a menu's forced highlight unit: never recognised
    NoTextType,    // neither this unit nor any before it had a known text type
    NotDecoded,    // the unit could not be decoded
};

// Recognises subpictures one at a time. Owns the buffers of the recognition, an engine
// object of each kind used (made at its first use) and the text type of the last unit
// whose type was known, for units that have none. Any thread may call RunOcr; a second
// caller waits for the first.
class OcrDriver
{
public:
    OcrDriver();
    ~OcrDriver();

    // Decodes the unit into map (the pre-pass then changes those pixels until the unit is
    // decoded again), recognises it and stores its text lines and character records.
    // savedOcrText is filled by the first recognition that finds it empty.
    OcrOutcome RunOcr(SpuRecord &spu, PixelMap &map, const OcrSettings &settings);

    int LastTextType() const;
    void SetLastTextType(int type);

    // The engine that RunOcr uses for these settings: the one asked for, or GOCR when
    // that one cannot run here (logged once per driver).
    OcrEngineKind EngineFor(const OcrSettings &settings);

private:
    OcrEngine &Engine(OcrEngineKind kind);

    mutable std::mutex busy_;
    std::vector<uint8_t> image_;
    OcrResult result_;
    int lastTextType_ = -1;
    std::unique_ptr<OcrEngine> engines_[2];
    bool warned_ = false;
    // RecogniseUnits' helpers, kept with their engines between calls.
    std::vector<std::unique_ptr<OcrDriver>> workers_;
    std::mutex workersLock_;
    friend size_t RecogniseUnits(const std::vector<SpuRecord *> &,
                                 OcrDriver &,
                                 const OcrSettings &,
                                 int,
                                 const std::atomic<bool> *,
                                 const OcrProgress &);
};

// Recognises every unit of the list, in parallel where the chosen engine allows it: up
// to `threads` threads (0: one per core), each with an engine object (kept in `driver`
// for the next call) and a pixel map of its own, working through consecutive runs of
// the list. Two calls with the same driver run one after the other. GOCR, which reads one
// image at a time, runs on the calling thread alone whatever the number asked. A unit without a
// known text type takes that of the unit before it in its thread's run, the first run's that of
// `driver`, whose last text type is afterwards that of the list's last unit that had one. abort,
// when set, stops the work between two units. Returns the number of units recognised.
size_t RecogniseUnits(const std::vector<SpuRecord *> &units,
                      OcrDriver &driver,
                      const OcrSettings &settings,
                      int threads = 0,
                      const std::atomic<bool> *abort = nullptr,
                      const OcrProgress &progress = {});

} // namespace qm
