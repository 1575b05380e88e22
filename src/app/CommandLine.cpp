// The desktop program's command line.
#include "app/CommandLine.h"

#include "base/OsFile.h"
#include "vob/VobFileSet.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace qm {

CommandLine ParseCommandLine(int argc, const char *const *argv)
{
    CommandLine line;
    for (int i = 1; i < argc && int(line.paths.size()) < kMaxCommandLinePaths; ++i) {
        const char *arg = argv[i];
        if (!arg)
            continue;
        // An empty argument also counts as a path, since its first character is the terminating
        // null and not '-'.
        if (arg[0] != '-') {
            line.paths.emplace_back(arg);
            continue;
        }
        // A lone "-" brings the terminating null here and matches no case. The cast keeps a
        // negative char away from toupper, which is undefined for it.
        switch (std::toupper(static_cast<unsigned char>(arg[1]))) {
        case 'A':
            line.largestTitleSet = true;
            line.fullDomain = true;
            break;
        case 'F':
            line.fullDomain = true;
            break;
        default:
            break;
        }
    }
    return line;
}

std::string LowerExtension(const std::string &path)
{
    // A name such as ".ifo" that starts with its only dot has no extension for std::filesystem, so
    // it gives an empty string.
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
        return char(std::tolower(c));
    });
    return ext;
}

void ResolveCommandLine(CommandLine &line)
{
    if (line.paths.empty())
        return;
    if (LowerExtension(line.paths[0]) != ".ifo" && !line.largestTitleSet)
        return;
    // The new list is built from the first path before the assignment replaces the old ones, and
    // any further paths are dropped.
    line.paths = {VobFileSet::LargestTitleSetVob(line.paths[0])};
    line.fullDomain = true;
}

} // namespace qm
