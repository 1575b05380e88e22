// export-sup: the selected units of one stream as a .sup file.
#include "Cli.h"
#include "base/ReportHooks.h"
#include "subfiles/SupFile.h"

#include <cstdio>
#include <memory>

namespace qm::cli {

namespace {

struct ExportSupCommand
{
    SourceOptions source;
    UnitFilter filter;
    std::string out;
};

Registration registration(40, [](CLI::App &app) {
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
        store.selected = units;
        if (SaveSup(store, sup->out) != 0)
            throw CommandError{Format("Error writing %s", sup->out.c_str())};
        std::printf("%zu subpic%s written to %s\n",
                    units.size(),
                    units.size() == 1 ? "" : "s",
                    sup->out.c_str());
    });
});

} // namespace

} // namespace qm::cli
