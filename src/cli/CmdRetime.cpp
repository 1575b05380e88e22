// retime: new presentation times for units, moving their packs to other VOBUs where
// needed. The VOB and IFO files are changed in place (undo puts them back).
#include "Cli.h"
#include "base/ReportHooks.h"

#include <cmath>
#include <cstdio>

namespace qm::cli {

namespace {

// Shifts the presentation times of the selected subpictures, either by a number of seconds or, for
// a single unit, to an absolute start. The callback checks the options, opens the workspace, asks
// the store whether it refuses, selects the units and asks the user, all before anything is
// changed. An absolute start is turned into a shift, so both forms end in the store's retime
// calls. Their RetimeReport then drives the cache update, the printed summary and the exit by
// CommandError.
struct RetimeCommand
{
    SourceOptions source;
    UnitFilter filter;
    double seconds = 0;
    // Whether an option was given is decided by its count() in the callback, not by this NAN or by
    // the 0 above.
    double setPts = NAN;
};

Registration registration(50, [](CLI::App &app) {
    auto retime = std::make_shared<RetimeCommand>();
    auto *r = app.add_subcommand("retime",
                                 "Move the selected units by --seconds (with --number N, one unit; "
                                 "--set-pts gives it an absolute start). Changes the VOB and IFO "
                                 "files at once (undo puts them back)");
    auto *seconds
        = r->add_option("--seconds", retime->seconds, "Shift in seconds (may be negative)");
    auto *setPts
        = r->add_option("--set-pts", retime->setPts, "The new start of unit --number N, in seconds");
    seconds->excludes(setPts);
    AddUnitFilter(r, retime->filter);
    AddSourceOptions(r, retime->source);
    r->callback([retime, seconds, setPts] {
        // Counting the options rather than looking at the values lets an explicit --seconds 0
        // through.
        if (seconds->count() == 0 && setPts->count() == 0)
            throw CommandError{"Give --seconds S or --set-pts SECONDS", kExitUsage};
        // A number filter without a dash means one unit: "5" is single, "5-9" is a range. The test
        // looks at the text only, before any unit is selected.
        const bool single = !retime->filter.number.empty()
                            && retime->filter.number.find('-') == std::string::npos;
        if (setPts->count() && !single)
            throw CommandError{"--set-pts needs --number N: it gives one unit its start",
                               kExitUsage};
        auto workspace = OpenWorkspace(retime->source);
        SpuStore &store = workspace->store();
        // The store is told whether one unit or a selection is meant, and its refusal comes before
        // the user is asked anything.
        if (std::string refusal = store.RetimeRefusal(single); !refusal.empty())
            throw CommandError{refusal};
        std::vector<SpuRecord *> units;
        if (!SelectUnits(store, retime->filter, units))
            throw CommandError{"", kExitUsage};
        // This also guarantees that units.front() below has an element.
        if (units.empty())
            throw CommandError{"No subpic matches the filters"};
        if (!AskYesNo("There is NO undo for this\nThe VOB file will be modified. Proceed?"))
            throw CommandError{"Nothing was changed"};

        RetimeReport report;
        if (single) {
            SpuRecord &u = *units.front();
            double shift = retime->seconds;
            // The absolute start becomes a shift relative to the present one: a unit at 12.5 s
            // with --set-pts 10 is moved by -2.5 s.
            if (setPts->count())
                shift = retime->setPts - store.PtsToSeconds(u.rawPts);
            report = store.RetimeSpu(u.spuNumber, shift);
        } else {
            // RetimeSelected takes no list; it gets the units through the store's selection, which
            // is replaced here.
            store.selected = units;
            report = store.RetimeSelected(retime->seconds);
        }
        // As the window does after a run: the files are opened again and the set's
        // fast-open cache follows the new places.
        store.files.ReopenFiles();
        if (report.moved + report.ptsOnly > 0)
            workspace->RememberSet();
        // The counts are printed before the failure checks, so a run that worked only in part
        // still shows what it did.
        std::printf("Re-timed %d subpic(s): %d moved to another VOBU, %d with a new PTS in "
                    "their VOBU; %d left as they were\n",
                    report.moved + report.ptsOnly,
                    report.moved,
                    report.ptsOnly,
                    report.skipped);
        // A write failure is reported ahead of skipped units, because the files may then no longer
        // match what was scanned.
        if (report.writeFailed)
            throw CommandError{"Writing the changes failed: scan the files again before "
                               "anything else"};
        // A refusal counts the whole selection as not re-timed, otherwise only the skipped units
        // count: 4 units refused gives "4 of 4", one skipped gives "1 of 4".
        if (report.refused || report.skipped > 0)
            throw CommandError{Format("%d of %zu subpic(s) were not re-timed",
                                      report.refused ? int(units.size()) : report.skipped,
                                      units.size())};
    });
});

} // namespace

} // namespace qm::cli
