// The journal's file name from the title set's DVD name; the settings folder's copy is
// told apart by a hash of the disc folder's path.
#include "vob/JournalPlaces.h"

#include "base/Paths.h"
#include "base/WriteJournal.h"
#include "dvdnav/DvdName.h"

#include <cstdio>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

// Turns one file path into two candidate journal paths, which the methods then choose between by
// looking at the disk on each call. No answer is kept, so a later call can differ. An empty file
// name leaves both paths empty.
JournalPlaces JournalPlacesFor(const std::string &file)
{
    JournalPlaces places;
    if (file.empty())
        return places;
    std::error_code ec;
    // Links and relative parts are resolved first, so different spellings of one folder give the
    // same hash.
    fs::path path = fs::weakly_canonical(fs::absolute(file, ec), ec);
    if (ec)
        path = fs::absolute(file, ec).lexically_normal();
    std::string set;
    if (IsVideoManagerName(path.string())) {
        set = "VIDEO_TS";
    } else if (auto name = ParseDvdName(path.string()); name && name->titleSet > 0) {
        char text[16];
        std::snprintf(text, sizeof text, "VTS_%02d", name->titleSet);
        set = text;
    } else {
        set = path.stem().string();
    }
    const std::string name = "quillmarch-" + set + ".journal";
    const fs::path dir = path.parent_path();
    places.beside = dir / name;
    const fs::path config = ConfigDirPath();
    if (!config.empty()) {
        const std::string folder = dir.string();
        char hash[24];
        std::snprintf(hash, sizeof hash, "%08x", Crc32(folder.data(), folder.size()));
        places.settings = config / "journals" / (std::string(hash) + "-" + name);
    }
    return places;
}

fs::path JournalPlaces::ForWriting() const
{
    // The folder is tested because the journal itself may not exist yet.
    if (::access(beside.parent_path().c_str(), W_OK) == 0 || settings.empty())
        return beside;
    return settings;
}

fs::path JournalPlaces::Existing() const
{
    fs::path found;
    for (const fs::path &p : {beside, settings}) {
        if (p.empty())
            continue;
        const JournalStatus status = JournalStatusOf(p);
        if (status == JournalStatus::Incomplete)
            return p;
        // A complete journal is only remembered: an incomplete one in settings still outranks a
        // complete one beside.
        if (status == JournalStatus::Complete && found.empty())
            found = p;
    }
    return found;
}

fs::path JournalPlaces::Other(const fs::path &used) const
{
    // Any path but beside, even an empty one, gives beside; the result is empty when there is no
    // settings path.
    return used == beside ? settings : beside;
}

} // namespace qm
