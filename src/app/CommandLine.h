// The desktop program's command line: up to 10 file paths and the switches -A and -F,
// read before the window exists and resolved into what the window opens.
#pragma once

#include <string>
#include <vector>

namespace qm {

constexpr int kMaxCommandLinePaths = 10;

struct CommandLine
{
    std::vector<std::string> paths; // every argument not starting with '-', in order
    bool fullDomain = false;        // -F, -A, or an .ifo first path
    bool largestTitleSet = false;   // -A
};

// Reads the arguments after the program name. Collection stops at the tenth path: later
// arguments, switches included, are ignored. A switch is recognised by its second
// character alone, in either case; unknown switches are ignored.
CommandLine ParseCommandLine(int argc, const char *const *argv);

// With an .ifo first path or -A, replaces the paths by VTS_nn_1.VOB of the title set with
// the most title-VOB sectors in the first path's folder and sets the full-domain flag.
// Without a path the switches change nothing.
void ResolveCommandLine(CommandLine &line);

// The extension of a path in lower case, with its dot (".vob"); empty when none.
std::string LowerExtension(const std::string &path);

} // namespace qm
