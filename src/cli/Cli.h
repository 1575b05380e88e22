// The frame shared by every quillmarch-cli subcommand: global options, the report
// hooks of a terminal, opening the sources like the window does, and registration.
#pragma once

#include "app/Preferences.h"
#include "app/Workspace.h"
#include "vob/SpuStore.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qm::cli {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct GlobalOptions
{
    bool yes = false;
    bool no = false;
    bool verbose = false;
};
GlobalOptions &Globals();

// The sources every command takes: VOB files (or an .ifo, or one .sup file), or an
// entry of the fast-open cache.
struct SourceOptions
{
    std::vector<std::string> files;
    bool fullDomain = false;
    bool largestTitleSet = false;
    int fromCache = -1; // MRU entry 0-7, -1 for none
    std::string ifo;    // for a .sup source: the IFO whose colour tables it uses
};
void AddSourceOptions(CLI::App *command, SourceOptions &options);

// The unit filters of the window (--stream, --vcid, --number, --forced-only,
// --modified-only).
struct UnitFilter
{
    std::string stream;
    std::string vcid;
    std::string number;
    bool forcedOnly = false;
    bool modifiedOnly = false;
};
void AddUnitFilter(CLI::App *command, UnitFilter &filter);
// The units of the store that pass the filter, in scan order; false with a message on
// stderr when a filter value is malformed.
bool SelectUnits(SpuStore &store, const UnitFilter &filter, std::vector<SpuRecord *> &out);

// A failure of a command: message on stderr, exit status 1 (or 2 for usage).
struct CommandError
{
    std::string message;
    int status = kExitFailed;
};

// The settings the desktop editor uses, from its settings file.
Preferences LoadPreferences();

// A workspace with those settings and the recent files of the configuration directory,
// the sources opened into it: VOB files scanned (progress bar on a terminal), a .sup file
// loaded, or a cache entry fast-opened (it becomes entry 0, as choosing it in the
// window's File menu does). Throws CommandError when nothing could be read.
std::unique_ptr<Workspace> OpenWorkspace(const SourceOptions &options);

// --save: writes every modification back as "Save all modifications" does (the units,
// the CLUTs, the fast-open cache); prints how many units were saved. Throws CommandError
// when the files are read-only or something could not be written.
void SaveModified(Workspace &workspace);

// The unit with the given spuNumber, or a CommandError.
SpuRecord &UnitByNumber(SpuStore &store, long number);

// Runs work on a thread of its own and returns as soon as it has ended (no later);
// while it runs, tick is called on the calling thread every interval.
void RunAndTick(const std::function<void()> &work,
                std::chrono::milliseconds interval,
                const std::function<void()> &tick);

// Each command file registers its subcommands with a static Registration.
using Registrar = std::function<void(CLI::App &app)>;
struct Registration
{
    Registration(int order, Registrar registrar);
};

// Builds the application with every registered command and runs it.
int Run(int argc, char **argv);

} // namespace qm::cli
