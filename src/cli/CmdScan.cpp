// scan, list and show: what the source holds, unit by unit.
#include "Cli.h"
#include "app/InfoText.h"
#include "base/ReportHooks.h"
#include "spu/ControlSequence.h"
#include "spu/Picture.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

namespace qm::cli {

namespace {

// The commands here only report: they open a workspace and print what its SpuStore holds, as a
// summary, as one line per unit, or as the info text of a single unit. The small text helpers look
// up stream attributes by a unit's VOB/cell and return an empty string where nothing is known, so
// the summary can leave those parts out. Scanning and loading from the fast-open cache share the
// same summary; a finished scan is also remembered in that cache.
std::string Language(const SpuStore &store, const SpuRecord &r)
{
    const VcidInfo *info = store.FindVcidInfo(r.vobId, r.cellId);
    if (!info)
        return "";
    const auto &l = info->spLanguage[r.streamNumber];
    std::string lang{l[0], l[1]};
    return lang == "  " ? "" : lang;
}

std::string Modes(uint8_t mask)
{
    // Bit 0 stands for the first name and bit 3 for the last, joined by a plus sign: 0x06 gives
    // "WS+LB". A mask of 0 gives an empty string.
    static const char *names[] = {"4:3", "WS", "LB", "P&S"};
    std::string out;
    for (int b = 0; b < 4; ++b)
        if (mask & (1 << b))
            out += (out.empty() ? "" : "+") + std::string(names[b]);
    return out;
}

std::string VcidText(uint32_t v)
{
    return (v & 0xFF) ? Format("%u/%u", v >> 8, v & 0xFF) : Format("%u/*", v >> 8);
}

void PrintSummary(SpuStore &store)
{
    // Taken once and used for all streams below, so each lookup of a first unit goes through the
    // same list.
    auto master = store.MasterSnapshot();
    std::printf("Source: %s",
                store.supSource ? store.supPath.c_str() : store.files.file(0).path.c_str());
    if (store.files.count() > 1)
        std::printf(" (+%d more files)", store.files.count() - 1);
    std::printf("\nSectors: %d in %d file(s)%s\n",
                store.files.totalSectors(),
                store.files.count(),
                store.writable ? "" : ", read-only");
    const VideoFormat videoFormat = store.GetVideoFormat();
    const char *format = videoFormat == kFormatPal    ? "PAL"
                         : videoFormat == kFormatNtsc ? "NTSC"
                                                      : "unknown";
    std::printf("Video: %s", format);
    if (store.hasMpeg2Video)
        std::printf(", MPEG-2 %dx%d, aspect code %d",
                    store.pictureWidth,
                    store.pictureHeight,
                    store.aspectCode);
    else
        std::printf(", no MPEG-2 video");
    std::printf("\nVOBUs: %d\nSubpics: %d\n", store.SetVobuCount(), store.Total());
    for (int s = 0; s < kStreams; ++s) {
        int n = store.StreamCount(s);
        // Streams without units get no line at all.
        if (n == 0)
            continue;
        const SpuRecord *first = nullptr;
        // The first unit found stands for the whole stream: language and display modes are read
        // from its VOB/cell, even if later cells differ.
        for (const SpuRecord *r : master)
            if (r->streamNumber == s) {
                first = r;
                break;
            }
        std::string lang = first ? Language(store, *first) : "";
        std::string modes;
        if (first)
            if (const VcidInfo *info = store.FindVcidInfo(first->vobId, first->cellId))
                modes = Modes(info->spModes[size_t(s)]);
        // The strings built inside the arguments live until the printf call is complete, so
        // passing their c_str() is valid here. Storing those pointers for later use would not be.
        std::printf("Stream 0x%x%s%s: %d subpics\n",
                    0x20 + s,
                    lang.empty() ? "" : (" (" + lang + ")").c_str(),
                    modes.empty() ? "" : (" " + modes).c_str(),
                    n);
    }
    std::printf("VCIDs:");
    for (uint32_t v : store.VcidsSnapshot())
        std::printf(" %s", VcidText(v).c_str());
    std::printf("\nRetiming: %s\n", store.retimeAllowed ? "allowed" : "not allowed");
}

// Builds the object that list --json prints for a unit. The stream number is stored from 0 and
// shown as an id from 0x20, so stream 3 appears as 35 (0x23) in decimal JSON.
nlohmann::json UnitJson(const SpuRecord &r)
{
    nlohmann::json lbas = nlohmann::json::array();
    // A unit may be spread over several packs; the array holds one sector per pack, in pack order.
    for (uint32_t i = 0; i < r.packCount; ++i)
        lbas.push_back(r.packs[i].lba);
    return {
        {"number", r.spuNumber},
        {"streamId", 0x20 + r.streamNumber},
        {"indexInStream", r.indexInStream},
        {"vobId", r.vobId},
        {"cellId", r.cellId},
        {"navLba", r.navLba},
        {"lbas", lbas},
        {"rawPts", r.rawPts},
        {"contPts", r.contPts},
        {"size", r.size},
        {"sequences", r.SequenceCount()},
        {"durationMs", DelayMs(r, -1)},
        {"forced", r.HasForcedStart()},
        {"area", {r.area[0], r.area[1], r.area[2], r.area[3]}},
        {"modified", r.modified},
        {"buttons", r.buttonCount},
    };
}

struct ScanCommand
{
    SourceOptions source;
};

struct ListCommand
{
    SourceOptions source;
    UnitFilter filter;
    bool json = false;
};

struct ShowCommand
{
    SourceOptions source;
    long number = 0;
};

Registration registration(0, [](CLI::App &app) {
    auto scan = std::make_shared<ScanCommand>();
    auto *s = app.add_subcommand("scan",
                                 "Scan the files and print a summary: streams, VCIDs, "
                                 "units per stream, video format");
    AddSourceOptions(s, scan->source);
    s->callback([scan] {
        auto workspace = OpenWorkspace(scan->source);
        SpuStore &store = workspace->store();
        PrintSummary(store);
        // As the window does after every scan: the next open can be a fast one.
        if (store.scanState == kScanFinished && scan->source.fromCache < 0)
            workspace->RememberSet();
    });

    // Reuses ScanCommand but adds only --from-cache, not the common source options, so the set can
    // come only from the cache.
    auto fast = std::make_shared<ScanCommand>();
    auto *f = app.add_subcommand("fast-open",
                                 "Load a set from the fast-open cache (entry 0, or --from-cache K) "
                                 "and print its summary");
    f->add_option("--from-cache", fast->source.fromCache, "The entry of the recent files (0-7)")
        ->check(CLI::Range(0, 7));
    f->callback([fast] {
        SourceOptions source = fast->source;
        // A negative value means the option wasn't given, and that becomes entry 0. The change is
        // made on a copy, leaving the parsed options alone.
        source.fromCache = std::max(source.fromCache, 0);
        auto workspace = OpenWorkspace(source);
        PrintSummary(workspace->store());
    });

    auto list = std::make_shared<ListCommand>();
    auto *l = app.add_subcommand("list", "One line per unit in scan order");
    AddSourceOptions(l, list->source);
    AddUnitFilter(l, list->filter);
    l->add_flag("--json", list->json, "One JSON object per line");
    l->callback([list] {
        auto workspace = OpenWorkspace(list->source);
        SpuStore &store = workspace->store();
        std::vector<SpuRecord *> units;
        // A false result means the filter itself couldn't be used, and ends in a usage error with
        // no text added here. A valid filter that matches nothing prints no lines and is no error.
        if (!SelectUnits(store, list->filter, units))
            throw CommandError{"", kExitUsage};
        for (const SpuRecord *r : units) {
            if (list->json) {
                // Each object is dumped on a single line, so the output can be read line by line
                // without parsing it as one document.
                std::printf("%s\n", UnitJson(*r).dump().c_str());
                continue;
            }
            std::printf("%5u  0x%x #%-4u  %3d/%-3d nav %-8d pts %-10u cont %-10u %5u bytes  "
                        "%d seq  %6d ms%s  area %d,%d-%d,%d%s\n",
                        r->spuNumber,
                        0x20 + r->streamNumber,
                        r->indexInStream,
                        r->vobId,
                        r->cellId,
                        r->navLba,
                        r->rawPts,
                        r->contPts,
                        r->size,
                        r->SequenceCount(),
                        DelayMs(*r, -1),
                        r->HasForcedStart() ? "  forced" : "",
                        r->area[0],
                        r->area[1],
                        r->area[2],
                        r->area[3],
                        r->modified ? "  modified" : "");
        }
    });

    auto show = std::make_shared<ShowCommand>();
    auto *w = app.add_subcommand("show", "The info-panel text of unit N");
    w->add_option("N", show->number, "Unit number (scan order from 0)")->required();
    AddSourceOptions(w, show->source);
    w->callback([show] {
        auto workspace = OpenWorkspace(show->source);
        SpuStore &store = workspace->store();
        // The reference points into the store, so the workspace has to stay in scope until the
        // text has been printed.
        SpuRecord &r = UnitByNumber(store, show->number);
        // Written with fputs because the text is data: as a printf format, a percent sign in it
        // would be taken for a conversion.
        std::fputs(BuildInfoText(r).PlainText().c_str(), stdout);
    });
});

} // namespace

} // namespace qm::cli
