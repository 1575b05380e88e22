// Where the write journal of a title set lives: beside its files in the VIDEO_TS folder,
// or, when that folder cannot be written, in the settings folder.
#pragma once

#include <filesystem>
#include <string>

namespace qm {

struct JournalPlaces
{
    // "<folder>/quillmarch-VTS_01.journal" for the VOB and IFO files of title set 1
    // (both domains share the IFO), "quillmarch-VIDEO_TS.journal" for the video manager,
    // "quillmarch-NAME.journal" for a file of another name.
    std::filesystem::path beside;
    // "<settings folder>/journals/<folder hash>-quillmarch-VTS_01.journal"; empty without
    // a settings folder.
    std::filesystem::path settings;

    // Where a new operation writes: beside the files when their folder can be written.
    std::filesystem::path ForWriting() const;
    // The journal there now, an incomplete one first (beside before settings); empty when
    // there is none.
    std::filesystem::path Existing() const;
    // The other place than the one given (for dropping an older journal there).
    std::filesystem::path Other(const std::filesystem::path &used) const;
};

// The places of the title set that file (a VOB, an IFO or a .BUP) belongs to.
JournalPlaces JournalPlacesFor(const std::string &file);

} // namespace qm
