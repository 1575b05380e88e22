// ocr, export-srt, find, remove-hi and erase: the recognised text of the units and the
// edits made through it.
#include "Cli.h"
#include "app/Preferences.h"
#include "app/PreferencesFile.h"
#include "app/WorkspaceSettings.h"
#include "base/OsFile.h"
#include "base/ReportHooks.h"
#include "base/TextCodec.h"
#include "ocr/HearingImpaired.h"
#include "ocr/OcrDriver.h"
#include "ocr/TextSearch.h"
#include "spu/PixelMap.h"
#include "subfiles/SrtFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

namespace qm::cli {

namespace {

// --ocr-engine: empty for the preference.
struct EngineOption
{
    std::string name;
};

// The name is checked during parsing, so a wrong one is refused before any callback runs. The
// check applies to a value that was given; without the option the name stays empty. The option
// refers to the caller's field, which must live until parsing is over.
void AddEngineOption(CLI::App *command, EngineOption &option)
{
    command
        ->add_option("--ocr-engine",
                     option.name,
                     "gocr or tesseract: the OCR engine (as OCREngine in the settings)")
        ->check(CLI::IsMember({"gocr", "tesseract"}));
}

// The recognition settings of the workspace with the engine the option names; an
// engine that cannot run here is an error rather than a silent change of engine.
OcrSettings RecognitionSettings(const Workspace &workspace, const EngineOption &option)
{
    // Works on a copy, so choosing another engine for this run leaves the workspace's settings as
    // they are.
    OcrSettings settings = workspace.settings().ocr;
    if (!option.name.empty() && !ParseOcrEngine(option.name, settings.engine))
        throw CommandError{Format("Unknown OCR engine %s", option.name.c_str()), kExitUsage};
    std::string why;
    // Tests the engine that will really be used, whether it came from the option or from the
    // settings. The text in why tells the user what stands in the way.
    if (!OcrEngineAvailable(settings.engine, &why))
        throw CommandError{
            Format("%s cannot run here: %s", OcrEngineTitle(settings.engine), why.c_str())};
    return settings;
}

// The arguments shared by the commands that work on a selection of units; export-srt, find and
// remove-hi extend it with their own.
struct OcrCommand
{
    SourceOptions source;
    UnitFilter filter;
    EngineOption engine;
    bool json = false;
};

// Turns the filter into a list of records. A filter that cannot be applied ends the command with
// the usage exit code and an empty message. An empty list is not an error here: the callers decide
// what it means. The pointers are used while the caller still holds the workspace whose store was
// searched.
std::vector<SpuRecord *> Selected(SpuStore &store, const UnitFilter &filter)
{
    std::vector<SpuRecord *> units;
    if (!SelectUnits(store, filter, units))
        throw CommandError{"", kExitUsage};
    return units;
}

// Recognises the units that have no text yet, on every core the engine can use.
void RecogniseMissing(const std::vector<SpuRecord *> &units,
                      OcrDriver &ocr,
                      const OcrSettings &settings)
{
    // Text that is already there is kept, which saves time and leaves earlier results alone. The
    // ocr command does not come through here and hands over its whole selection.
    std::vector<SpuRecord *> missing;
    for (SpuRecord *r : units)
        if (!r->HasText())
            missing.push_back(r);
    RecogniseUnits(missing, ocr, settings);
}

// The text is a fixed set of nul-terminated lines in which the first empty one marks the end, so
// nothing after it is read. Each line is converted from one byte per character to UTF-8, as both
// the terminal and the JSON need it.
std::vector<std::string> Lines(const OcrText &text)
{
    std::vector<std::string> lines;
    for (const auto &line : text) {
        if (line[0] == '\0')
            break;
        lines.push_back(Cp1252ToUtf8(line.data()));
    }
    return lines;
}

// A unit left without text because its display area holds no pixels says so on stderr.
void WhyNoText(const SpuRecord &r)
{
    if (r.HasText())
        return;
    // Two faults are explained, an inverted area and one outside the picture. Other units without
    // text pass in silence, since a blank picture is nothing unusual.
    const AreaFault fault = CheckArea(r, PictureHeight(r));
    if (fault == AreaFault::Inverted || fault == AreaFault::Outside)
        std::fprintf(stderr,
                     "Subpic %u has nothing to recognise: %s\n",
                     r.spuNumber,
                     AreaFaultText(r, fault, PictureHeight(r)).c_str());
}

// Changes reach the disc only with --save.
void SaveIfAsked(Workspace &workspace, bool save)
{
    if (save)
        SaveModified(workspace);
}

// Prints one unit either as a JSON object on a line of its own, so that a script can read the
// output line by line, or as a heading, the text and an empty line. A unit without text is printed
// too, with no lines in between.
void PrintText(const SpuRecord &r, bool json)
{
    const auto lines = Lines(r.ocrText);
    if (json) {
        nlohmann::json j;
        j["number"] = r.spuNumber;
        // Subpicture streams are numbered from 0x20 on a DVD, so stream 3 is given as 35, which is
        // 0x23; info writes its ids in JSON as plain numbers as well.
        j["streamId"] = 0x20 + r.streamNumber;
        j["lines"] = lines;
        j["boxes"] = r.ocrBoxCount;
        // Compact, with invalid UTF-8 replaced and not thrown on, so one odd character cannot stop
        // the output of the units after it.
        std::printf("%s\n",
                    j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return;
    }
    std::printf("Subpic %u:\n", r.spuNumber);
    for (const auto &l : lines)
        std::printf("%s\n", l.c_str());
    std::printf("\n");
}

struct SrtCommand : OcrCommand
{
    std::string out;
};

struct FindCommand : OcrCommand
{
    std::string text;
    bool caseSensitive = false;
};

// The first four flags choose what counts as hearing-impaired text; the callback copies them into
// a set of preferences, from which the erasing settings are made.
struct RemoveHiCommand : OcrCommand
{
    bool square = false;
    bool paren = false;
    bool notes = false;
    bool labels = false;
    bool noRecenter = false;
    bool noAlignBottom = false;
    bool save = false;
};

// Does not extend OcrCommand because it takes one unit by number and not a filter. The chars field
// keeps the range as typed; ParseRange reads it in the callback.
struct EraseCommand
{
    SourceOptions source;
    EngineOption engine;
    long number = 0;
    std::string chars;
    bool noRecenter = false;
    bool noAlignBottom = false;
    bool save = false;
    bool json = false;
};

// Options common to remove-hi and erase. The first two are worded as refusals, so leaving them out
// means recentring and bottom alignment are on; the callbacks invert them when they fill the
// preferences.
void AddEraseOptions(CLI::App *command, bool &noRecenter, bool &noAlignBottom, bool &save)
{
    command->add_flag("--no-recenter", noRecenter, "Leave a shortened line where it starts");
    command->add_flag("--no-align-bottom",
                      noAlignBottom,
                      "Leave the unit in place when its bottom line is erased");
    command->add_flag("--save", save, "Write the changed units back into the VOB files");
}

// "FROM-TO" (or one number): the records' positions, from 0, both included.
bool ParseRange(const std::string &text, long &from, long &to)
{
    // "3-7" gives 3 and 7, "5" gives 5 and 5. Refused are an empty text, a negative start, "3-"
    // with nothing after the dash, "7-3" and anything trailing, as in "3-7x". On a refusal from
    // and to may already have been changed, so the caller must not use them.
    char *end = nullptr;
    from = std::strtol(text.c_str(), &end, 10);
    // strtol leaves end at the start if it found no number; without this test, text such as "abc"
    // would count as 0.
    if (end == text.c_str() || from < 0)
        return false;
    if (*end == '\0') {
        to = from;
        return true;
    }
    if (*end != '-')
        return false;
    const char *rest = end + 1;
    to = std::strtol(rest, &end, 10);
    return end != rest && *end == '\0' && to >= from;
}

Registration registration(40, [](CLI::App &app) {
    auto ocr = std::make_shared<OcrCommand>();
    auto *o = app.add_subcommand("ocr", "Recognise the text of the selected units and print it");
    o->add_flag("--json", ocr->json, "One JSON object per unit: number, streamId, lines, boxes");
    AddEngineOption(o, ocr->engine);
    AddUnitFilter(o, ocr->filter);
    AddSourceOptions(o, ocr->source);
    o->callback([ocr] {
        auto workspace = OpenWorkspace(ocr->source);
        SpuStore &store = workspace->store();
        const auto units = Selected(store, ocr->filter);
        if (units.empty())
            throw CommandError{"No subpic is selected"};
        OcrDriver driver;
        RecogniseUnits(units, driver, RecognitionSettings(*workspace, ocr->engine));
        int withText = 0;
        for (SpuRecord *r : units) {
            PrintText(*r, ocr->json);
            withText += r->HasText();
            WhyNoText(*r);
        }
        // Nothing recognised at all must not look like a run that found blank units.
        if (withText == 0)
            throw CommandError{Format("No text was recognised in the %zu selected subpic%s",
                                      units.size(),
                                      units.size() == 1 ? "" : "s")};
    });

    auto srt = std::make_shared<SrtCommand>();
    auto *s = app.add_subcommand("export-srt",
                                 "Recognise the selected units where needed and save their text "
                                 "as a .srt file");
    s->add_option("--out", srt->out, "The .srt file to write")->required();
    AddEngineOption(s, srt->engine);
    AddUnitFilter(s, srt->filter);
    AddSourceOptions(s, srt->source);
    s->callback([srt] {
        auto workspace = OpenWorkspace(srt->source);
        SpuStore &store = workspace->store();
        const auto units = Selected(store, srt->filter);
        OcrDriver driver;
        RecogniseMissing(units, driver, RecognitionSettings(*workspace, srt->engine));
        for (const SpuRecord *r : units)
            WhyNoText(*r);
        // An empty .srt would be taken for a finished export.
        if (SrtText(units, ThreadPixelMap()).empty())
            throw CommandError{Format("None of the %zu selected subpics has recognised text that "
                                      "can be seen: %s was not written",
                                      units.size(),
                                      srt->out.c_str())};
        if (const int written = WriteSrt(srt->out, units, ThreadPixelMap()); written != 0)
            throw CommandError{SaveFailureText(written, srt->out)};
    });

    auto find = std::make_shared<FindCommand>();
    auto *f = app.add_subcommand("find",
                                 "The numbers of the selected units whose recognised text "
                                 "contains TEXT");
    f->add_option("TEXT", find->text, "The text to find (within one line)")->required();
    f->add_flag("--case-sensitive",
                find->caseSensitive,
                "Tell capitals from small letters (as OCRCaseSensitive in the settings does)");
    AddEngineOption(f, find->engine);
    AddUnitFilter(f, find->filter);
    AddSourceOptions(f, find->source);
    f->callback([find] {
        auto workspace = OpenWorkspace(find->source);
        SpuStore &store = workspace->store();
        const auto units = Selected(store, find->filter);
        const Preferences prefs = LoadPreferences();
        OcrDriver driver;
        RecogniseMissing(units, driver, RecognitionSettings(*workspace, find->engine));
        const bool caseSensitive = find->caseSensitive || prefs.ocrCaseSensitive != 0;
        // The units' text is one byte per character; the terminal's is UTF-8.
        const std::string text = Utf8ToCp1252(find->text);
        for (const SpuRecord *r : units)
            if (ContainsText(*r, text, caseSensitive))
                std::printf("%u\n", r->spuNumber);
    });

    auto hi = std::make_shared<RemoveHiCommand>();
    auto *h = app.add_subcommand("remove-hi",
                                 "Erase hearing-impaired text (bracketed remarks, speaker labels) "
                                 "from the bitmaps of the selected units");
    h->add_flag("--square", hi->square, "Text between square brackets (the default)");
    h->add_flag("--paren", hi->paren, "Text in parentheses");
    h->add_flag("--notes", hi->notes, "Text between music notes (#)");
    h->add_flag("--labels", hi->labels, "A single word followed by a colon (\"MAN: No way\")");
    h->add_flag("--json", hi->json, "Print the changed units as JSON objects");
    AddEraseOptions(h, hi->noRecenter, hi->noAlignBottom, hi->save);
    AddEngineOption(h, hi->engine);
    AddUnitFilter(h, hi->filter);
    AddSourceOptions(h, hi->source);
    h->callback([hi] {
        auto workspace = OpenWorkspace(hi->source);
        SpuStore &store = workspace->store();
        const auto units = Selected(store, hi->filter);
        Preferences prefs = LoadPreferences();
        prefs.ocrBracketSquare = hi->square;
        prefs.ocrBracketParen = hi->paren;
        prefs.ocrBracketNotes = hi->notes;
        prefs.ocrRemoveColumns = hi->labels;
        prefs.ocrRecenter = !hi->noRecenter;
        prefs.ocrAlignBottom = !hi->noAlignBottom;
        HearingImpairedSettings settings = HearingImpairedSettingsFrom(prefs);
        settings.ocr = RecognitionSettings(*workspace, hi->engine);
        OcrDriver driver;
        for (SpuRecord *r : units) {
            const bool before = r->modified;
            HideHearingImpaired(*r, ThreadPixelMap(), driver, settings);
            if (r->modified && !before)
                PrintText(*r, hi->json);
        }
        SaveIfAsked(*workspace, hi->save);
    });

    auto erase = std::make_shared<EraseCommand>();
    auto *e = app.add_subcommand("erase", "Erase recognised characters of unit N from its bitmap");
    e->add_option("N", erase->number, "Unit number (scan order from 0)")->required();
    e->add_option("--chars",
                  erase->chars,
                  "FROM-TO: the characters to erase, counted from 0 in the recognised text "
                  "with one position per line end")
        ->required();
    e->add_flag("--json", erase->json, "Print the unit as a JSON object");
    AddEraseOptions(e, erase->noRecenter, erase->noAlignBottom, erase->save);
    AddEngineOption(e, erase->engine);
    AddSourceOptions(e, erase->source);
    e->callback([erase] {
        long from = 0, to = 0;
        if (!ParseRange(erase->chars, from, to))
            throw CommandError{Format("Bad --chars %s: give FROM-TO", erase->chars.c_str()),
                               kExitUsage};
        auto workspace = OpenWorkspace(erase->source);
        SpuStore &store = workspace->store();
        SpuRecord &r = UnitByNumber(store, erase->number);
        Preferences prefs = LoadPreferences();
        prefs.ocrRecenter = !erase->noRecenter;
        prefs.ocrAlignBottom = !erase->noAlignBottom;
        HearingImpairedSettings settings = HearingImpairedSettingsFrom(prefs);
        settings.ocr = RecognitionSettings(*workspace, erase->engine);
        OcrDriver driver;
        PixelMap &map = ThreadPixelMap();
        driver.RunOcr(r, map, settings.ocr);
        int first = 0, last = 0;
        if (!SelectedRecords(int(std::min(from, 100000L)),
                             int(std::min(to + 1, 100000L)),
                             r.ocrBoxCount,
                             first,
                             last))
            throw CommandError{Format("Subpic %ld has no recognised characters there (it has %d)",
                                      erase->number,
                                      std::max(r.ocrBoxCount, 0))};
        EraseRecords(r, map, first, last, settings.erase);
        driver.RunOcr(r, map, settings.ocr);
        PrintText(r, erase->json);
        SaveIfAsked(*workspace, erase->save);
    });
});

} // namespace

} // namespace qm::cli
