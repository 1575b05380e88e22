// The names of the files of a DVD-Video folder: title set and part of "VTS_01_2.VOB",
// and the video manager's "VIDEO_TS".
#pragma once

#include <optional>
#include <string>

namespace qm {

// Title set and part parsed from a base name with "%*[^_]_%d_%d": "VTS_01_2.VOB" gives
// {1, 2}; VIDEO_TS.VOB gives nothing.
struct DvdName
{
    int titleSet = 0;
    int part = 0;
};
std::optional<DvdName> ParseDvdName(const std::string &path);
// True when the base name (without directory and extension) is "video_ts", any case.
bool IsVideoManagerName(const std::string &path);

} // namespace qm
