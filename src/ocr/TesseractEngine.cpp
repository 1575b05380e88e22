// Tesseract behind the OCR contract: the image with a white border, one block of lines,
// the text and a record per symbol from its result iterator. Every engine object has
// its own Tesseract instances (one per language), so objects on different threads
// recognise at the same time.
#include "TesseractEngine.h"

#include "OcrCleanup.h"
#include "base/ReportHooks.h"
#include "base/TextCodec.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#ifdef QM_HAVE_TESSERACT
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#endif
#ifdef QM_HAVE_OPENMP
#include <omp.h>
#endif

namespace qm {

namespace {

// ISO 639-1 codes as DVDs store them, to the names of Tesseract's data sets.
struct LanguageName
{
    const char *iso;
    const char *tesseract;
};
constexpr LanguageName kLanguages[] = {
    {"en", "eng"}, {"fr", "fra"}, {"de", "deu"}, {"es", "spa"}, {"it", "ita"}, {"nl", "nld"},
    {"pt", "por"}, {"sv", "swe"}, {"da", "dan"}, {"no", "nor"}, {"nb", "nor"}, {"fi", "fin"},
    {"is", "isl"}, {"pl", "pol"}, {"cs", "ces"}, {"sk", "slk"}, {"sl", "slv"}, {"hr", "hrv"},
    {"hu", "hun"}, {"ro", "ron"}, {"tr", "tur"}, {"et", "est"}, {"lv", "lav"}, {"lt", "lit"},
    {"ca", "cat"}, {"eu", "eus"}, {"gl", "glg"}, {"ga", "gle"}, {"cy", "cym"}, {"sq", "sqi"},
};

// A border of white round the image: Tesseract finds no text that touches the edge.
constexpr int kBorder = 12;

} // namespace

#ifdef QM_HAVE_TESSERACT

namespace {

// What is installed, found once: the data sets in Tesseract's data folder.
struct Installed
{
    bool english = false;
    std::set<std::string> languages;
};

const Installed &InstalledData()
{
    static const Installed installed = [] {
        Installed i;
        tesseract::TessBaseAPI api;
        if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
            return i;
        i.english = true;
        std::vector<std::string> langs;
        api.GetAvailableLanguagesAsVector(&langs);
        i.languages.insert(langs.begin(), langs.end());
        api.End();
        return i;
    }();
    return installed;
}

class TesseractEngine final : public OcrEngine
{
public:
    OcrEngineKind Kind() const override { return OcrEngineKind::Tesseract; }
    bool RunsInParallel() const override { return true; }

    void Recognize(uint8_t *image,
                   int width,
                   int height,
                   const OcrRequest &request,
                   OcrResult &result) override
    {
        result = OcrResult{};
        if (!image || width <= 0 || height <= 0)
            return;
        const size_t pixels = size_t(width) * size_t(height);
        if (std::find(image, image + pixels, kOcrText) == image + pixels)
            return;
        tesseract::TessBaseAPI *api = Api(TesseractLanguageFor(request.language));
        if (!api)
            return;

        // Tesseract's models know slanted letters and read them better as they stand
        // than straightened: it reads the upright copy, and its records move to the
        // straightened image, where the erasure expects them (with the slant of their
        // line). At twice the size it reads these fonts worse, not better.
        upright_.assign(image, image + pixels);
        ItalicsResult slant;
        if (request.italics)
            slant = ItalicsPass(image, width, height);

        const int scale = 1;
        const int W = width * scale + 2 * kBorder, H = height * scale + 2 * kBorder;
        framed_.assign(size_t(W) * size_t(H), kOcrPaper);
        for (int y = 0; y < height * scale; ++y) {
            const uint8_t *src = upright_.data() + size_t(y / scale) * size_t(width);
            uint8_t *dst = &framed_[size_t(y + kBorder) * size_t(W) + kBorder];
            for (int x = 0; x < width * scale; ++x)
                dst[x] = src[x / scale];
        }
#ifdef QM_HAVE_OPENMP
        // No OpenMP team inside a recognition: a subtitle is too small to share out, and
        // the OCR of a list already runs one recognition per core.
        omp_set_max_active_levels(0);
#endif
        api->SetImage(framed_.data(), W, H, 1, W);
        api->SetSourceResolution(70 * scale);
        if (api->Recognize(nullptr) != 0)
            return;
        const OcrImageView upright{upright_.data(), width, height};
        Collect(*api, slant, upright, scale, result);
        api->Clear();
        CleanUpTesseractRecords(result.boxes, upright);
        // Straightened, slanted letters no longer share columns: their ink places them.
        MoveToStraightened(result.boxes, slant, width);
        if (!slant.lineTops.empty())
            FitWordsToInk(result.boxes, OcrImageView{image, width, height});
        InsertBlanksAtWordGaps(result.boxes);
        LinesFromRecords(result, false);
    }

private:
    tesseract::TessBaseAPI *Api(const std::string &language)
    {
        auto found = apis_.find(language);
        if (found != apis_.end())
            return found->second.get();
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        if (api->Init(nullptr, language.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
            LogF(0, "Tesseract could not load its data for \"%s\"", language.c_str());
            return nullptr;
        }
        api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        // Its diagnostics are for people tuning it, not for ours.
        api->SetVariable("debug_file", "/dev/null");
        return (apis_[language] = std::move(api)).get();
    }

    // Records in text order: the symbols, a blank between two words and a line end
    // between two lines; boxes in image coordinates, the border taken off, fitted to the
    // ink of their word where it tells one symbol from the next.
    static void Collect(tesseract::TessBaseAPI &api,
                        const ItalicsResult &slant,
                        const OcrImageView &image,
                        int scale,
                        OcrResult &result)
    {
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (!it)
            return;
        const int width = image.width, height = image.height;
        struct Word
        {
            size_t first = 0;
            OcrCharBox box;
        };
        std::vector<Word> words;
        const auto level = tesseract::RIL_SYMBOL;
        int line = -1;
        OcrCharBox lineBox;
        auto clampX = [&](int x) { return std::clamp((x - kBorder) / scale, 0, width - 1); };
        auto clampY = [&](int y) { return std::clamp((y - kBorder) / scale, 0, height - 1); };
        auto push = [&](OcrCharBox r) {
            if (int(result.boxes.size()) < kMaxOcrBoxes)
                result.boxes.push_back(r);
        };
        do {
            if (it->Empty(level))
                continue;
            int l = 0, t = 0, r = 0, b = 0;
            if (!it->BoundingBox(level, &l, &t, &r, &b))
                continue;
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || line < 0) {
                int ll = 0, lt = 0, lr = 0, lb = 0;
                it->BoundingBox(tesseract::RIL_TEXTLINE, &ll, &lt, &lr, &lb);
                OcrCharBox next;
                next.x0 = clampX(ll);
                next.x1 = clampX(lr - 1);
                next.y0 = clampY(lt);
                next.y1 = clampY(lb - 1);
                next.line = line + 1;
                // The italics pass's line that holds this one's middle.
                const int middle = (next.y0 + next.y1) / 2;
                for (size_t k = 0; k < slant.lineTops.size(); ++k) {
                    const int top = slant.lineTops[k];
                    const int bottom
                        = k + 1 < slant.lineTops.size() ? slant.lineTops[k + 1] : height;
                    if (middle >= top && middle < bottom) {
                        next.lineTop = top;
                        next.shear = slant.shears[k];
                    }
                }
                if (line >= 0) {
                    OcrCharBox end = lineBox;
                    end.character = '\n';
                    end.x0 = end.x1;
                    push(end);
                }
                ++line;
                lineBox = next;
                if (lineBox.lineTop == 0 && slant.lineTops.empty())
                    lineBox.lineTop = lineBox.y0;
            } else if (it->IsAtBeginningOf(tesseract::RIL_WORD) && !result.boxes.empty()) {
                OcrCharBox blank = lineBox;
                blank.character = ' ';
                blank.x0 = std::min(result.boxes.back().x1 + 1, clampX(l));
                blank.x1 = std::max(clampX(l) - 1, blank.x0);
                push(blank);
            }
            if (it->IsAtBeginningOf(tesseract::RIL_WORD) || words.empty()) {
                int wl = 0, wt = 0, wr = 0, wb = 0;
                it->BoundingBox(tesseract::RIL_WORD, &wl, &wt, &wr, &wb);
                Word w;
                w.first = result.boxes.size();
                w.box.x0 = clampX(wl);
                w.box.x1 = clampX(wr - 1);
                w.box.y0 = clampY(wt);
                w.box.y1 = clampY(wb - 1);
                words.push_back(w);
            }
            std::unique_ptr<char[]> text(it->GetUTF8Text(level));
            if (!text)
                continue;
            const std::string_view utf8(text.get());
            std::vector<char32_t> codes;
            for (size_t pos = 0; pos < utf8.size();)
                codes.push_back(NextCodePoint(utf8, pos));
            if (codes.empty())
                continue;
            // A symbol of several characters (a ligature) shares its box out.
            const int x0 = clampX(l), x1 = clampX(r - 1);
            const int n = int(codes.size());
            for (int k = 0; k < n; ++k) {
                OcrCharBox rec = lineBox;
                rec.x0 = x0 + (x1 - x0 + 1) * k / n;
                rec.x1 = x0 + (x1 - x0 + 1) * (k + 1) / n - 1;
                rec.y0 = clampY(t);
                rec.y1 = clampY(b - 1);
                rec.character = RecordCharacter(codes[size_t(k)]);
                push(rec);
            }
        } while (it->Next(level));
        for (const Word &w : words) {
            size_t end = w.first;
            while (end < result.boxes.size() && result.boxes[end].character != ' '
                   && result.boxes[end].character != '\n')
                ++end;
            FitRecordsToInk(result.boxes, w.first, end, w.box, image);
        }
        // A blank spans the gap between its neighbours as they now stand.
        auto &boxes = result.boxes;
        for (size_t k = 1; k + 1 < boxes.size(); ++k)
            if (boxes[k].character == ' ') {
                boxes[k].x0 = boxes[k - 1].x1 + 1;
                boxes[k].x1 = std::max(boxes[k + 1].x0 - 1, boxes[k].x0);
            }
    }

    // A record moves as the row through its middle did when its line was straightened.
    static void MoveToStraightened(std::vector<OcrCharBox> &records,
                                   const ItalicsResult &slant,
                                   int width)
    {
        for (OcrCharBox &r : records) {
            const int shift = StraightenedShift(slant, (r.y0 + r.y1) / 2);
            r.x0 = std::min(r.x0 + shift, width - 1);
            r.x1 = std::min(r.x1 + shift, width - 1);
        }
    }

    std::map<std::string, std::unique_ptr<tesseract::TessBaseAPI>> apis_;
    std::vector<uint8_t> framed_, upright_;
};

} // namespace

bool TesseractAvailable(std::string *why)
{
    if (InstalledData().english)
        return true;
    if (why)
        *why = "Tesseract's English data is not installed (Debian package tesseract-ocr-eng)";
    return false;
}

std::unique_ptr<OcrEngine> MakeTesseractEngine()
{
    if (!TesseractAvailable(nullptr))
        return nullptr;
    return std::make_unique<TesseractEngine>();
}

std::string TesseractLanguageFor(const std::string &language)
{
    std::string iso;
    for (char c : language)
        iso += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const auto &l : kLanguages)
        if (iso == l.iso && InstalledData().languages.count(l.tesseract))
            return l.tesseract;
    return "eng";
}

#else

bool TesseractAvailable(std::string *why)
{
    if (why)
        *why = "this build has no Tesseract (configure with the library installed)";
    return false;
}

std::unique_ptr<OcrEngine> MakeTesseractEngine()
{
    return nullptr;
}

std::string TesseractLanguageFor(const std::string &)
{
    (void) kLanguages;
    (void) kBorder;
    return "eng";
}

#endif

} // namespace qm
