// The structural check of a DVD-Video folder that a user runs before burning or after
// editing: for each domain (the menus of the video manager, the menus and the title of
// each title set) its IFO and .BUP are there and equal, every VOB part is there and
// readable, every navigation pack knows its place and its VOBU's end and its search
// pointers lead to navigation packs, the IFO's cells, cell address table and VOBU map
// agree with the packs, every subpicture unit parses and its area lies in the frame, and
// the units of each stream follow each other in time.
//
// Reads the files only (read-only, without locks), each sector once. Runs on the
// caller's thread; messages of the engine calls it makes are taken into its report.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qm {

struct CheckedDomain
{
    std::string name; // "VTS_01 title", "VTS_01 menus", "video manager menus"
    int titleSet = 0; // 0 for the video manager
    bool menu = false;
    std::vector<std::string> files; // the VOB files, in order
    int64_t sectors = 0;
    int navPacks = 0;
    int searchPointers = 0;
    int cells = 0; // cell playback and cell address entries
    int units = 0;
};

struct DiscCheckReport
{
    std::vector<CheckedDomain> domains;
    // One line per problem, naming the file and, for a pack, its sector in the file and
    // its LBA in the domain.
    std::vector<std::string> problems;
    bool aborted = false;

    bool ok() const { return problems.empty() && !aborted; }
};

// paths: VOB files, IFO (or .BUP) files and folders. A title VOB stands for its title
// domain, a menu VOB for its menus, a title set's IFO for both domains of the title set,
// VIDEO_TS.IFO or VIDEO_TS.VOB for the video manager's menus, a folder (VIDEO_TS, or one
// holding it) for everything in it. progress gets 0-100; abort, when set, stops the
// check between sectors.
DiscCheckReport CheckDisc(const std::vector<std::string> &paths,
                          const std::function<void(int)> &progress = {},
                          const std::atomic<bool> *abort = nullptr);

} // namespace qm
