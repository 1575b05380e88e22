// The frame shared by every quillmarch-cli subcommand: global options, the report
// hooks of a terminal, opening the sources like the window does, and registration.
#pragma once

#include "vob/SpuStore.h"

#include <CLI/CLI.hpp>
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
// How many messages the engine has shown on stderr so far.
int AlertsShown();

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

// Opens the sources into the store and scans them (progress bar on a terminal), loads
// a .sup file, or fast-opens a cache entry (which becomes entry 0, as choosing it in
// the window's File menu does). Throws CommandError when nothing could be read.
void OpenSource(SpuStore &store, const SourceOptions &options);

// After a scan of VOB files or a save: the set's fast-open cache in the configuration
// directory is written and moved to the front of the list.
void SaveFastOpenCache(SpuStore &store);

// --save: writes every modified unit back as "Save all modifications" does and rewrites
// the fast-open cache; prints how many were saved. Throws CommandError when the files are
// read-only or a unit could not be written.
void SaveModified(SpuStore &store);

// The unit with the given spuNumber, or a CommandError.
SpuRecord &UnitByNumber(SpuStore &store, long number);

// Each command file registers its subcommands with a static Registration.
using Registrar = std::function<void(CLI::App &app)>;
struct Registration
{
    Registration(int order, Registrar registrar);
};

// Builds the application with every registered command and runs it.
int Run(int argc, char **argv);

} // namespace qm::cli
