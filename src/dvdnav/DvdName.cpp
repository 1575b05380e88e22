// Parsing the base names of DVD-Video files.
#include "dvdnav/DvdName.h"

#include <climits>
#include <filesystem>
#include <strings.h>

namespace qm {

namespace {

// Reduces a path to its file name without directory and extension, then either reads the two
// numbers behind the first two underscores or compares the name with a fixed one. Parsing moves
// one pointer through the stem.
std::string BaseStem(const std::string &path)
{
    return std::filesystem::path(path).stem().string();
}

// Reads a decimal number as %d would (leading blanks, a sign), saturating.
bool ReadInt(const char *&p, int &value)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        // Capping after each digit keeps the next multiplication by 10 far inside long long,
        // however many digits follow.
        v = std::min<long long>(v * 10 + (*p++ - '0'), INT_MAX);
    }
    value = int(negative ? -v : v);
    return true;
}

} // namespace

std::optional<DvdName> ParseDvdName(const std::string &path)
{
    std::string stem = BaseStem(path);
    const char *p = stem.c_str();
    const char *start = p;
    while (*p && *p != '_')
        ++p;
    if (p == start || *p != '_')
        return std::nullopt;
    ++p;
    DvdName name;
    if (!ReadInt(p, name.titleSet) || *p != '_')
        return std::nullopt;
    ++p;
    if (!ReadInt(p, name.part))
        return std::nullopt;
    // Text behind the second number is ignored: "VTS_01_2x" still gives {1, 2}.
    return name;
}

bool IsVideoManagerName(const std::string &path)
{
    return strcasecmp(BaseStem(path).c_str(), "video_ts") == 0;
}

} // namespace qm
