// undo: the files of a set put back as they were before its last save or re-timing, from
// the set's write journal.
#include "Cli.h"
#include "base/ReportHooks.h"

#include <cstdio>

namespace qm::cli {

namespace {

Registration registration(55, [](CLI::App &app) {
    auto source = std::make_shared<SourceOptions>();
    auto *u = app.add_subcommand("undo",
                                 "Put the files back as they were before their last save, CLUT "
                                 "save or re-timing (refused when they changed since)");
    AddSourceOptions(u, *source);
    u->callback([source] {
        auto workspace = OpenWorkspace(*source);
        const UndoReport report = workspace->UndoLastSave();
        if (report.result != UndoResult::Undone)
            throw CommandError{report.message};
        std::printf("%s\n", report.message.c_str());
    });
});

} // namespace

} // namespace qm::cli
