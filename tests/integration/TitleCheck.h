// A structural check of a title domain after its packs moved, through libdvdread (beside
// the product's own check, which reads the files with the engine's readers): the
// navigation packs (their own LBA, the VOBU end, the reference ends, the search pointers,
// the synchronisation addresses), the pack clock, and the IFO's cell, cell-address,
// time-map and VOBU-map addresses; the .BUP must equal the IFO.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qm::test {

struct TitleCheck
{
    bool available = false; // false without libdvdread: nothing was checked
    int navPacks = 0;
    int searchPointers = 0; // VOBU_SRI entries with a target that were followed
    int referenceEnds = 0;  // reference picture end addresses checked
    int syncAddresses = 0;  // SYNCI audio and subpicture addresses checked
    int cellEntries = 0;    // cell playback entries and VTS_C_ADT entries checked
    int timeMapEntries = 0;
    std::vector<std::string> problems;

    bool ok() const { return available && problems.empty(); }
    // The counts and the first problems, for a failure message.
    std::string Summary() const;
};

// Checks title set titleSet of the VIDEO_TS folder.
TitleCheck CheckTitleStructure(const std::filesystem::path &videoTs, int titleSet = 1);

// The product's own check (quillmarch-cli check) of the whole folder: its problem lines,
// one a line; empty when it found none.
std::string ProductCheckProblems(const std::filesystem::path &videoTs);

} // namespace qm::test
