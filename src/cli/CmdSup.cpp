// export-sup and export-vobsub: the selected units as a .sup file (one stream) or as a
// VobSub .idx/.sub pair (one or more streams).
#include "Cli.h"
#include "base/ReportHooks.h"
#include "subfiles/SupFile.h"
#include "subfiles/VobSubFile.h"

#include <cstdio>
#include <memory>

namespace qm::cli {

namespace {

// Registers two export subcommands that share one option layout and differ in the writer they
// call. Parsing fills a command struct; the callback then opens the workspace, turns the filter
// into a list of records, refuses an empty list, writes the output and prints how many units went
// into it. Failures leave as CommandError, so the closing message appears only after the writer
// has returned 0.
struct ExportSupCommand
{
    SourceOptions source;
    UnitFilter filter;
    std::string out;
};

Registration registration(40, [](CLI::App &app) {
    // The callback keeps its own copy of this pointer, so the struct that the options write into
    // outlives this registration function and is still there when the command runs.
    auto sup = std::make_shared<ExportSupCommand>();
    auto *s = app.add_subcommand("export-sup",
                                 "The selected units of one stream as a .sup file, timed on the "
                                 "continuous time line");
    s->add_option("--out", sup->out, "The .sup file to write")->required();
    AddUnitFilter(s, sup->filter);
    AddSourceOptions(s, sup->source);
    s->callback([sup] {
        auto workspace = OpenWorkspace(sup->source);
        SpuStore &store = workspace->store();
        // Each comparison adds 0 or 1: with units in streams 0 and 3 the sum is 2, and an empty
        // stream filter is then refused.
        int streams = 0;
        for (int i = 0; i < kStreams; ++i)
            streams += store.StreamCount(i) > 0;
        // As the window refuses "All Streams" when there are several.
        if (sup->filter.stream.empty() && streams > 1)
            throw CommandError{"You did not select a specific subpicture stream.\nSelect one "
                               "first before saving as sup file."};
        std::vector<SpuRecord *> units;
        if (!SelectUnits(store, sup->filter, units))
            throw CommandError{"", kExitUsage};
        // An empty file would be taken for a valid one.
        if (units.empty())
            throw CommandError{"No subpic is selected: nothing was written"};
        // SaveSup receives only the store and the path, so the units to write reach it through
        // store.selected, which has to be set before the call.
        store.selected = units;
        if (SaveSup(store, sup->out) != 0)
            throw CommandError{Format("Error writing %s", sup->out.c_str())};
        std::printf("%zu subpic%s written to %s\n",
                    units.size(),
                    units.size() == 1 ? "" : "s",
                    sup->out.c_str());
    });

    auto vobsub = std::make_shared<ExportSupCommand>();
    auto *v = app.add_subcommand("export-vobsub",
                                 "The selected units of one or more streams as a VobSub "
                                 "(NAME.idx and NAME.sub), timed on the continuous time line");
    v->add_option("--out", vobsub->out, "The pair to write: NAME, NAME.idx or NAME.sub")->required();
    AddUnitFilter(v, vobsub->filter);
    AddSourceOptions(v, vobsub->source);
    v->callback([vobsub] {
        auto workspace = OpenWorkspace(vobsub->source);
        SpuStore &store = workspace->store();
        std::vector<SpuRecord *> units;
        if (!SelectUnits(store, vobsub->filter, units))
            throw CommandError{"", kExitUsage};
        if (units.empty())
            throw CommandError{"No subpic is selected: nothing was written"};
        // The base name serves the messages only; ExportVobSub gets the path as it was typed.
        const std::string base = VobSubBase(vobsub->out);
        if (ExportVobSub(store, units, vobsub->out) != 0)
            throw CommandError{
                Format("Error writing %s.idx and %s.sub", base.c_str(), base.c_str())};
        std::printf("%zu subpic%s written to %s.idx and %s.sub\n",
                    units.size(),
                    units.size() == 1 ? "" : "s",
                    base.c_str(),
                    base.c_str());
    });
});

} // namespace

} // namespace qm::cli
