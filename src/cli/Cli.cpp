// Shared frame of quillmarch-cli.
#include "Cli.h"

#include "app/CommandLine.h"
#include "app/PreferencesFile.h"
#include "base/Paths.h"
#include "base/ReportHooks.h"
#include "spu/Picture.h"
#include "subfiles/VobSubFile.h"
#include "vob/FastOpenCache.h"
#include "vob/VobFileSet.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <strings.h>
#include <thread>
#include <unistd.h>

namespace qm::cli {

namespace {

// Everything goes to stderr, which keeps stdout for the output of the commands.
class TerminalHooks : public ReportHooks
{
public:
    void ShowAlert(const std::string &text) override
    {
        std::string t = text;
        while (!t.empty() && t.back() == '\n')
            t.pop_back();
        std::fprintf(stderr, "%s\n", t.c_str());
    }

    bool ShowYesNo(const std::string &text) override
    {
        // --yes is tested first and wins when both flags are given.
        if (Globals().yes)
            return true;
        // Without a terminal on stdin nobody can answer, so the question counts as No and the
        // input is left unread.
        if (Globals().no || !isatty(STDIN_FILENO))
            return false;
        std::fprintf(stderr, "%s [y/N] ", text.c_str());
        std::fflush(stderr);
        std::string answer;
        if (!std::getline(std::cin, answer))
            return false;
        // Only the first character counts: "yes" and "Y" agree, while an empty line is the No that
        // the prompt shows as default.
        return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
    }
};

// Built on first use because Registration objects in other source files call it during static
// initialisation, whose order across files is not fixed. The multimap sorts by order number and
// lets several registrars share one.
std::multimap<int, Registrar> &Registry()
{
    static std::multimap<int, Registrar> registry;
    return registry;
}

// A progress bar on stderr while the scan thread runs; nothing when stderr is not a
// terminal. Work that ends before the first interval draws no bar at all.
void RunWithProgress(SpuStore &store, const std::function<void()> &work, const char *label)
{
    const bool tty = isatty(STDERR_FILENO);
    // No percentage equals -1, so the first tick draws even at 0%.
    int shown = -1;
    auto draw = [&] {
        if (!tty)
            return;
        int p = store.progress.load();
        // Ticks come every 100 ms, but the line is rewritten only when the percentage has changed.
        if (p == shown)
            return;
        shown = p;
        // The bar is 30 cells wide: 50% gives 15, printed as the first 15 marks of the string
        // followed by 15 blanks.
        int bar = p * 30 / 100;
        std::fprintf(stderr,
                     "\r%s [%.*s%*s] %3d%%  %d subpics",
                     label,
                     bar,
                     "##############################",
                     30 - bar,
                     "",
                     p,
                     store.Total());
        std::fflush(stderr);
    };
    RunAndTick(work, std::chrono::milliseconds(100), draw);
    // Blanks out the line and returns to its start, so the next message does not run into the
    // remains of the bar. With nothing drawn there is nothing to erase.
    if (tty && shown >= 0)
        std::fprintf(stderr, "\r%*s\r", 70, "");
}

} // namespace

// Waits on a condition variable with a timeout instead of sleeping, so the end of the work wakes
// the caller at once. Neither work nor tick may throw: an exception leaving the thread function,
// or one that destroys the unjoined thread, terminates the program. Callers therefore pass
// failures out through a captured variable.
void RunAndTick(const std::function<void()> &work,
                std::chrono::milliseconds interval,
                const std::function<void()> &tick)
{
    std::mutex m;
    std::condition_variable ended;
    bool done = false;
    std::thread worker([&] {
        work();
        // Taken only after work has ended, so the caller can keep ticking during it. Setting done
        // under the lock prevents a lost wake-up between the caller's test and its wait.
        std::lock_guard guard(m);
        done = true;
        ended.notify_one();
    });
    {
        std::unique_lock guard(m);
        // The wait gives false only when the interval has passed with done still unset; spurious
        // wake-ups are absorbed by the predicate. Work shorter than one interval is never ticked.
        while (!ended.wait_for(guard, interval, [&] { return done; })) {
            // Released during the tick, so that a slow one does not hold up the worker when it
            // wants to set done.
            guard.unlock();
            tick();
            guard.lock();
        }
    }
    // The worker uses the locals of this function by reference and must have finished before they
    // go away.
    worker.join();
}

GlobalOptions &Globals()
{
    static GlobalOptions options;
    return options;
}

// CLI11 stores references to the fields and fills them during parsing, so options must live until
// the command has run.
void AddSourceOptions(CLI::App *command, SourceOptions &options)
{
    command->add_option("files", options.files, "VOB files, an .ifo file, or one .sup file");
    // The range check applies to what the user types; the default -1 cannot be entered and stays
    // the mark for "not given".
    command
        ->add_option("--from-cache",
                     options.fromCache,
                     "Fast-open entry K (0-7) of the recent files instead of FILES")
        ->check(CLI::Range(0, kMruEntries - 1));
    command->add_option("--ifo", options.ifo, "For a .sup source: the IFO whose CLUTs it uses")
        ->check(CLI::ExistingFile);
    command->add_flag("-F,--full-domain",
                      options.fullDomain,
                      "Open every part of the domain of the first VOB file");
    command->add_flag("-A,--largest-title-set",
                      options.largestTitleSet,
                      "Open the title set with the most title-VOB sectors in the folder of the "
                      "first file");
}

// The values stay text here; SelectUnits parses them, so a malformed one is reported in its own
// words.
void AddUnitFilter(CLI::App *command, UnitFilter &filter)
{
    command->add_option("--stream", filter.stream, "Only units of this stream (0x20-0x3F)");
    command->add_option("--vcid", filter.vcid, "Only units of this VOB/cell id (V/C or V/*)");
    command->add_option("--number", filter.number, "Only unit N, or units A-B (scan order from 0)");
    command->add_flag("--forced-only",
                      filter.forcedOnly,
                      "Only units whose first sequence starts forced");
    command->add_flag("--modified-only", filter.modifiedOnly, "Only modified units");
}

// The stream and the V/C id are checked before the selection in the store changes, the number only
// after it. On false, out is left as it was, but after a bad --number the store already has the
// new selection.
bool SelectUnits(SpuStore &store, const UnitFilter &filter, std::vector<SpuRecord *> &out)
{
    SelectFilter f;
    if (!filter.stream.empty()) {
        char *end = nullptr;
        // Base 0 accepts both 0x21 and 33, and either becomes stream 1. The *end test refuses
        // trailing characters such as in "0x21a".
        long id = std::strtol(filter.stream.c_str(), &end, 0);
        if (*end || id < 0x20 || id > 0x3F) {
            std::fprintf(stderr,
                         "Bad --stream %s: give a stream id from 0x20 to 0x3F\n",
                         filter.stream.c_str());
            return false;
        }
        f.stream = int(id - 0x20);
    }
    if (!filter.vcid.empty()) {
        unsigned vob = 0;
        char cell[16] = {0};
        // Splits "2/5" into 2 and the text "5". The cell is read as text because it may be "*";
        // the limit of 15 characters leaves room for the terminator in cell.
        if (std::sscanf(filter.vcid.c_str(), "%u/%15s", &vob, cell) != 2 || vob == 0
            || vob > 0xFFFF) {
            std::fprintf(stderr, "Bad --vcid %s: give V/C or V/*\n", filter.vcid.c_str());
            return false;
        }
        // The range test above makes this narrowing lossless.
        f.vobId = uint16_t(vob);
        // With "*" cellId keeps its default and only the VOB id is set.
        if (std::string(cell) != "*") {
            char *end = nullptr;
            long c = std::strtol(cell, &end, 10);
            if (*end || c < 1 || c > 255) {
                std::fprintf(stderr, "Bad --vcid %s: give V/C or V/*\n", filter.vcid.c_str());
                return false;
            }
            f.cellId = uint8_t(c);
        }
    }
    f.modifiedOnly = filter.modifiedOnly;
    f.forcedCode = filter.forcedOnly ? 0 : -1;
    store.Select(f);

    long first = 0, last = -1;
    bool byNumber = !filter.number.empty();
    if (byNumber) {
        char *end = nullptr;
        first = std::strtol(filter.number.c_str(), &end, 10);
        last = first;
        // For "5-9" the first strtol stops at the dash and the second reads 9; for "7" both bounds
        // are 7. Moving end to the second stop lets the one test below refuse trailing characters
        // in either form.
        if (*end == '-') {
            char *end2 = nullptr;
            last = std::strtol(end + 1, &end2, 10);
            end = end2;
        }
        if (*end || first < 0 || last < first) {
            std::fprintf(stderr, "Bad --number %s: give N or A-B\n", filter.number.c_str());
            return false;
        }
    }
    out.clear();
    // The number narrows only out, not store.selected. The entries are pointers to the store's own
    // records, not copies, so edits through them change the store.
    for (SpuRecord *r : store.selected)
        if (!byNumber || (long(r->spuNumber) >= first && long(r->spuNumber) <= last))
            out.push_back(r);
    return true;
}

Preferences LoadPreferences()
{
    PreferencesFile file;
    Preferences prefs;
    BindAllPreferences(file, prefs);
    return prefs;
}

namespace {

void FastOpenEntry(Workspace &workspace, int entry)
{
    FastOpenCache &cache = workspace.mru();
    // The option check only knows the size of the full list; this one refuses an entry that a
    // shorter list does not have.
    if (entry >= cache.Count())
        throw CommandError{
            Format("There is no fast-open entry %d (the list has %d)", entry, cache.Count())};
    // Comes after the check because opening the log truncates it: a wrong entry number leaves the
    // previous log intact.
    SetLogEcho(Globals().verbose);
    OpenLogFile(LogFilePath());
    // Written on the worker thread and read here after RunWithProgress has joined it, so it needs
    // no lock.
    int result = 0;
    RunWithProgress(
        workspace.store(), [&] { result = workspace.FastOpenEntry(entry); }, "Loading");
    if (result != 0)
        throw CommandError{Format("Error opening the files of %s",
                                  FastOpenCache::MenuText(cache.Entries()[0]).c_str())};
}

void OpenSource(Workspace &workspace, const SourceOptions &options)
{
    SpuStore &store = workspace.store();
    if (options.fromCache >= 0) {
        if (!options.files.empty())
            throw CommandError{"Give either FILES or --from-cache", kExitUsage};
        FastOpenEntry(workspace, options.fromCache);
        return;
    }
    // The paths as the window's command line takes them: an .ifo or -A opens the largest
    // title set of the folder.
    CommandLine line;
    line.paths.assign(options.files.begin(),
                      options.files.begin() + std::min<size_t>(options.files.size(), kMaxVobFiles));
    line.fullDomain = options.fullDomain || options.largestTitleSet;
    line.largestTitleSet = options.largestTitleSet;
    if (line.paths.empty())
        throw CommandError{"No file given", kExitUsage};
    for (const auto &p : line.paths)
        if (!FileExists(p))
            throw CommandError{Format("Error opening %s: no such file", p.c_str())};
    const std::string given = line.paths[0];
    const bool largestSet = LowerExtension(given) == ".ifo" || line.largestTitleSet;
    ResolveCommandLine(line);
    const std::vector<std::string> &paths = line.paths;
    const bool fullDomain = line.fullDomain;
    if (largestSet && !FileExists(paths[0])) {
        // An IFO kept without its VOBs: name the title set it stands for.
        int n = 1;
        if (auto name = ParseDvdName(paths[0]))
            n = name->titleSet;
        if (auto name = ParseDvdName(given); name && name->titleSet > 0)
            n = name->titleSet;
        throw CommandError{Format("There are no VOB files of title set %d next to %s (the "
                                  "info command reads an IFO alone)",
                                  n,
                                  given.c_str())};
    }
    const std::string ext = LowerExtension(paths[0]);
    if (IsVobSubPath(paths[0])) {
        if (paths.size() > 1)
            throw CommandError{"Give one VobSub (.idx or .sub) alone", kExitUsage};
        if (workspace.PrepareVobSub(paths[0]) != 0)
            throw CommandError{Format("Error opening the VobSub %s", paths[0].c_str())};
        SetLogEcho(Globals().verbose);
        OpenLogFile(LogFilePath());
        RunWithProgress(
            store, [&] { store.Scan({}); }, "Scanning");
        if (store.Total() == 0)
            throw CommandError{
                Format("No subpictures found in %s", store.files.file(0).path.c_str())};
        return;
    }
    if (ext != ".vob" && ext != ".sup")
        throw CommandError{"Error, Quillmarch can only open sup or vob files"};
    if (ext == ".sup") {
        if (paths.size() > 1)
            throw CommandError{"Give one .sup file alone", kExitUsage};
        if (workspace.OpenSup(paths[0]) != 0)
            throw CommandError{
                Format("Error opening %s\nIs the file readable and writable?", paths[0].c_str())};
        // Nothing read of a file that is not empty: not a DVD .sup (the reason was given).
        if (store.Total() == 0 && !store.writable)
            throw CommandError{Format("No subpictures found in %s", paths[0].c_str())};
        if (!options.ifo.empty() && store.LoadIfoForSup(options.ifo) != 0)
            throw CommandError{Format("Error reading the IFO file %s", options.ifo.c_str())};
        return;
    }

    store.Reset();
    if (fullDomain)
        store.files.ExpandFullDomain(paths[0]);
    else
        for (const auto &p : paths)
            if (store.files.AddFile(p) != 0)
                throw CommandError{Format("Error opening %s\nIs the file readable?", p.c_str())};
    if (store.files.count() == 0)
        throw CommandError{Format("Error opening %s", paths[0].c_str())};
    store.files.SortAndCheck();
    SetLogEcho(Globals().verbose);
    OpenLogFile(LogFilePath());
    RunWithProgress(
        store, [&] { store.Scan({}); }, "Scanning");
    if (store.vobus.empty() && store.Total() == 0)
        throw CommandError{
            Format("No DVD navigation packs or subpictures found in %s: is it a VOB file?",
                   store.files.file(0).path.c_str())};
}

} // namespace

std::unique_ptr<Workspace> OpenWorkspace(const SourceOptions &options)
{
    auto workspace = std::make_unique<Workspace>(ConfigDir());
    // The preferences are applied before any source is opened, so that opening already runs with
    // them.
    workspace->ApplyPreferences(LoadPreferences());
    OpenSource(*workspace, options);
    return workspace;
}

void SaveModified(Workspace &workspace)
{
    const SaveReport report = workspace.SaveAll();
    switch (report.result) {
    case SaveResult::NothingToSave:
        std::printf("Nothing to save\n");
        return;
    case SaveResult::ReadOnly:
        throw CommandError{"The files are read-only: nothing was saved"};
    case SaveResult::Refused:
        throw CommandError{"Nothing was saved: an interrupted save of these files waits to be "
                           "rolled back"};
    case SaveResult::Saved:
    case SaveResult::Failed:
        break;
    }
    std::printf("Saved %d subpic%s\n", report.unitsSaved, report.unitsSaved == 1 ? "" : "s");
    if (report.unitsFailed)
        throw CommandError{Format("%d subpic%s could not be saved: the files hold them as before",
                                  report.unitsFailed,
                                  report.unitsFailed == 1 ? "" : "s")};
    if (report.clutsFailed)
        throw CommandError{workspace.IsVobSubSource()
                               ? Format("The changed palette could not be written into %s",
                                        workspace.store().sourceIndex()->path.c_str())
                               : "The changed CLUTs could not be written into the IFO file: "
                                     + workspace.store().ifoProblem};
}

// Compares spuNumber and not the position in the list. The reference leads to the store's record,
// not into the local snapshot, so it outlives this call but not the record itself.
SpuRecord &UnitByNumber(SpuStore &store, long number)
{
    auto master = store.MasterSnapshot();
    for (SpuRecord *r : master)
        if (long(r->spuNumber) == number)
            return *r;
    throw CommandError{Format("There is no subpic %ld (the source has %zu)", number, master.size())};
}

// Only stores the registrar; it is called in Run, once the application object exists.
Registration::Registration(int order, Registrar registrar)
{
    Registry().emplace(order, std::move(registrar));
}

int Run(int argc, char **argv)
{
    // Static because InstallReportHooks keeps the bare pointer, which stays installed after Run
    // returns.
    static TerminalHooks hooks;
    InstallReportHooks(&hooks);

    CLI::App app{"quillmarch-cli: edit the subtitles and menu highlights of DVD-Video files",
                 "quillmarch-cli"};
    app.set_version_flag("--version", std::string(QM_VERSION_TEXT));
    app.require_subcommand(1);
    // Lets --yes, --no and --verbose also follow the subcommand. Subcommands inherit this setting
    // when they are created, so it must precede the registrars.
    app.fallthrough();
    auto &g = Globals();
    app.add_flag("--yes", g.yes, "Answer Yes to every question");
    app.add_flag("--no", g.no, "Answer No to every question");
    app.add_flag("-v,--verbose", g.verbose, "Echo the log lines on stderr");
    // Runs in ascending order number, which fixes the order of the commands in the help text.
    for (auto &[order, registrar] : Registry())
        registrar(app);

    try {
        // Parsing also runs the callback of the chosen subcommand, which is why a CommandError is
        // caught here too.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // exit prints the message; its own status is dropped so that every usage error ends with
        // 2.
        app.exit(e);
        return kExitUsage;
    } catch (const CommandError &e) {
        std::fprintf(stderr, "%s\n", e.message.c_str());
        return e.status;
    }
    return kExitOk;
}

} // namespace qm::cli
