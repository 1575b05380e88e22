// ocr, export-srt, find, remove-hi and erase: the recognised text of the units and the
// edits made through it.
#include "Cli.h"
#include "app/Preferences.h"
#include "app/ReportHooks.h"
#include "ocr/OcrDriver.h"
#include "ocr/TextSearch.h"
#include "spu/PixelMap.h"
#include "subfiles/SrtFile.h"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

namespace qm::cli {

namespace {

struct OcrCommand
{
    SourceOptions source;
    UnitFilter filter;
    bool json = false;
};

std::vector<SpuRecord *> Selected(SpuStore &store, const UnitFilter &filter)
{
    std::vector<SpuRecord *> units;
    if (!SelectUnits(store, filter, units))
        throw CommandError{"", kExitUsage};
    return units;
}

// Recognises the units that have no text yet, in the order given.
void RecogniseMissing(const std::vector<SpuRecord *> &units, OcrDriver &ocr, const OcrSettings &settings)
{
    for (SpuRecord *r : units)
        if (!r->HasText())
            ocr.RunOcr(*r, ThreadPixelMap(), settings);
}

std::vector<std::string> Lines(const OcrText &text)
{
    std::vector<std::string> lines;
    for (const auto &line : text) {
        if (line[0] == '\0')
            break;
        lines.emplace_back(line.data());
    }
    return lines;
}

void PrintText(const SpuRecord &r, bool json)
{
    const auto lines = Lines(r.ocrText);
    if (json) {
        nlohmann::json j;
        j["number"] = r.spuNumber;
        j["streamId"] = 0x20 + r.streamNumber;
        j["lines"] = lines;
        j["boxes"] = r.ocrBoxCount;
        std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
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

Registration registration(40, [](CLI::App &app) {
    auto ocr = std::make_shared<OcrCommand>();
    auto *o = app.add_subcommand("ocr", "Recognise the text of the selected units and print it");
    o->add_flag("--json", ocr->json, "One JSON object per unit: number, streamId, lines, boxes");
    AddUnitFilter(o, ocr->filter);
    AddSourceOptions(o, ocr->source);
    o->callback([ocr] {
        SpuStore store;
        OpenSource(store, ocr->source);
        const auto units = Selected(store, ocr->filter);
        OcrDriver driver;
        const OcrSettings settings = OcrSettingsFrom(Preferences{});
        for (SpuRecord *r : units) {
            driver.RunOcr(*r, ThreadPixelMap(), settings);
            PrintText(*r, ocr->json);
        }
    });

    auto srt = std::make_shared<SrtCommand>();
    auto *s = app.add_subcommand("export-srt",
                                 "Recognise the selected units where needed and save their text "
                                 "as a .srt file");
    s->add_option("--out", srt->out, "The .srt file to write")->required();
    AddUnitFilter(s, srt->filter);
    AddSourceOptions(s, srt->source);
    s->callback([srt] {
        SpuStore store;
        OpenSource(store, srt->source);
        const auto units = Selected(store, srt->filter);
        OcrDriver driver;
        RecogniseMissing(units, driver, OcrSettingsFrom(Preferences{}));
        if (WriteSrt(srt->out, units, ThreadPixelMap()) != 0)
            throw CommandError{"Couldn't open file for writing!"};
    });

    auto find = std::make_shared<FindCommand>();
    auto *f = app.add_subcommand("find",
                                 "The numbers of the selected units whose recognised text "
                                 "contains TEXT");
    f->add_option("TEXT", find->text, "The text to find (within one line)")->required();
    f->add_flag("--case-sensitive", find->caseSensitive, "Tell capitals from small letters");
    AddUnitFilter(f, find->filter);
    AddSourceOptions(f, find->source);
    f->callback([find] {
        SpuStore store;
        OpenSource(store, find->source);
        const auto units = Selected(store, find->filter);
        OcrDriver driver;
        RecogniseMissing(units, driver, OcrSettingsFrom(Preferences{}));
        for (const SpuRecord *r : units)
            if (ContainsText(*r, find->text, find->caseSensitive))
                std::printf("%u\n", r->spuNumber);
    });
});

} // namespace

} // namespace qm::cli
