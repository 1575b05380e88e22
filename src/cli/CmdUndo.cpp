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
        // A fast-open entry of the set lists the sectors as they were after the save.
        SpuStore &store = workspace->store();
        if (store.scannedFromVobs && workspace->mru().FindCache(store, true) >= 0) {
            std::vector<std::string> paths;
            for (int i = 0; i < store.files.count(); ++i)
                paths.push_back(store.files.file(i).path);
            store.Reset();
            for (const auto &p : paths)
                store.files.AddFile(p);
            store.Scan({});
            if (store.Total() > 0)
                workspace->RememberSet();
        }
    });
});

} // namespace

} // namespace qm::cli
