// The OCR engine contract, the one place where the engines meet the driver: the image
// an engine is given, what it is told about it, the text lines and character records
// it gives back, and the choice between the engines (GOCR, the default, and Tesseract).
// Also the steps every engine shares: the italics straightening done before an engine
// runs and the text lines made from the records after it.
#pragma once

#include "spu/OcrCharBox.h"
#include "spu/SpuRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The OCR image: one byte per pixel, 0 for text and 255 for everything else, rows of
// the bitmap's width plus a margin of kOcrImageMargin white columns. The anti-alias
// pixels between the text and its outline are kOcrShade: an engine that reads grey
// images (Tesseract) sees the strokes as they were drawn; GOCR and the italics pass take
// only kOcrText for text.
constexpr int kOcrImageMargin = 30;
constexpr int kOcrImageMaxWidth = 720 + kOcrImageMargin;
constexpr int kOcrImageMaxRows = 576;
constexpr int kOcrImageSize = kOcrImageMaxWidth * kOcrImageMaxRows; // 432000
constexpr uint8_t kOcrText = 0;
constexpr uint8_t kOcrPaper = 255;
constexpr uint8_t kOcrShade = 128;
// Room for the records of one recognition; more are dropped.
constexpr int kMaxOcrBoxes = 1024;

enum class OcrEngineKind { Gocr = 0, Tesseract = 1 };
constexpr OcrEngineKind kDefaultOcrEngine = OcrEngineKind::Gocr;

// "gocr" and "tesseract", as the command line spells them.
const char *OcrEngineName(OcrEngineKind kind);
// "GOCR" and "Tesseract", for people.
const char *OcrEngineTitle(OcrEngineKind kind);
bool ParseOcrEngine(std::string_view name, OcrEngineKind &kind);
// The preference's value (0 GOCR, 1 Tesseract); anything else is the default.
OcrEngineKind OcrEngineFromPreference(int value);

// What an engine is told about the image besides its pixels.
struct OcrRequest
{
    bool italics = true; // "OCRItalics": straighten slanted lines first
    int spaceWidth = 0;  // the word gap in pixels; 0 chooses it from the image
    // The subtitle stream's language from the IFO (ISO 639-1, "en"); empty when unknown.
    std::string language;
};

// What the italics pass measured: the mean gap between the letters of the first line
// (3.0 when the pass did not run), and per text line its top row and its best shear.
struct ItalicsResult
{
    double averageGap = 3.0;
    std::vector<int> lineTops;
    std::vector<int> lineBottoms; // the first row after the line (or the image's last)
    std::vector<float> shears;
};

// Finds the text lines of the image (text pixels 0), the shear that best explains each
// one's slant, and straightens the slanted lines in place by shifting their rows right.
// Every text line is handled, however many there are.
ItalicsResult ItalicsPass(uint8_t *image, int width, int height);

// Straightens the rows top..bottom by a shear: row top + k moves right by
// trunc(k x min(shear, 0.33)), the columns it leaves white.
void StraightenLine(uint8_t *image, int width, int top, int bottom, double shear);

// How far the pass moved a row right (0 outside its slanted lines).
int StraightenedShift(const ItalicsResult &lines, int row);

// The automatic space width for a measured letter gap.
int AutomaticSpaceWidth(double averageGap);

// Turns the reading of a music note, ".'", into "# " in one zero-terminated line; a
// ".'" followed by a further "'" ends the replacement in that line.
void ReplaceMusicNotes(char *line);

// The result of one recognition. Text is one byte per character (Windows-1252,
// base/TextCodec.h) so that the records and the characters of the lines correspond one
// to one: the lines are the records' characters, line by line, without the line ends.
struct OcrResult
{
    int lineCount = 0;
    OcrText lines{}; // lineCount lines; the slots after them are empty
    std::vector<OcrCharBox> boxes;
};

// Makes result.lines from result.boxes: drops the blanks that lead a line (engines
// indent lines by their distance from the leftmost one, which with centred subtitles is
// not text) and the records of empty lines, turns music notes read as ".'" (a dot and an
// apostrophe whose boxes touch, as the halves of one note do) into "#" in the records and
// the lines alike, and cuts lines at 127 characters and 32 lines.
// dotQuoteNotes: the engine reads a music note as ".'" (GOCR); others give "#" itself.
void LinesFromRecords(OcrResult &result, bool dotQuoteNotes);

// The character of a record for a Unicode code point: its Windows-1252 byte, or "_"
// when there is none (also for code 0, an unrecognised character).
int RecordCharacter(char32_t c);

// One OCR engine object. An object is used by one thread at a time. Engines whose
// objects share global state (GOCR) take a process-wide lock while they recognise;
// engines with RunsInParallel() recognise on several threads at once, one object each.
class OcrEngine
{
public:
    virtual ~OcrEngine() = default;
    virtual OcrEngineKind Kind() const = 0;
    virtual bool RunsInParallel() const = 0;
    // Recognises the image (width x height bytes, 0 text and 255 paper; the engine may
    // change it, as the italics straightening does). Record rows are image rows and
    // record columns image columns.
    virtual void Recognize(
        uint8_t *image, int width, int height, const OcrRequest &request, OcrResult &result)
        = 0;
};

// Whether the engine can run here: built in and, for Tesseract, its English data
// installed. When not, why gives the reason for the user.
bool OcrEngineAvailable(OcrEngineKind kind, std::string *why = nullptr);

// A new engine object, or null when the engine cannot run here.
std::unique_ptr<OcrEngine> MakeOcrEngine(OcrEngineKind kind);

} // namespace qm
