// Where a title set's journal lives: one name for every file of the set, beside it, and a
// settings-folder place told apart per disc folder.
#include "vob/JournalPlaces.h"

#include "TestSupport.h"
#include "base/WriteJournal.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

using namespace qm;
namespace fs = std::filesystem;

TEST(JournalPlaces, EveryFileOfATitleSetNamesTheSameJournal)
{
    test::ScratchDir scratch("places");
    setenv("QUILLMARCH_CONFIG_DIR", (scratch.dir / "config").c_str(), 1);
    const fs::path disc = fs::weakly_canonical(scratch.dir) / "VIDEO_TS";
    struct Case
    {
        const char *file;
        const char *journal;
    } cases[] = {
        {"VTS_01_1.VOB", "quillmarch-VTS_01.journal"},
        {"VTS_01_0.VOB", "quillmarch-VTS_01.journal"},
        {"VTS_01_0.IFO", "quillmarch-VTS_01.journal"},
        {"vts_01_0.bup", "quillmarch-VTS_01.journal"},
        {"VTS_12_3.VOB", "quillmarch-VTS_12.journal"},
        {"VIDEO_TS.IFO", "quillmarch-VIDEO_TS.journal"},
        {"movie.vob", "quillmarch-movie.journal"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const JournalPlaces places = JournalPlacesFor((disc / c.file).string());
        EXPECT_EQ(places.beside, disc / c.journal);
        EXPECT_EQ(places.settings.parent_path(), scratch.dir / "config" / "journals");
        EXPECT_TRUE(places.settings.filename().string().ends_with(std::string("-") + c.journal));
        EXPECT_EQ(places.Other(places.beside), places.settings);
    }
    // Two discs' sets of the same name do not share the settings folder's journal.
    EXPECT_NE(JournalPlacesFor((scratch.dir / "a" / "VTS_01_1.VOB").string()).settings,
              JournalPlacesFor((scratch.dir / "b" / "VTS_01_1.VOB").string()).settings);
    // A folder that cannot be written (here: one that is not there) gets the settings
    // folder's.
    const JournalPlaces missing
        = JournalPlacesFor((scratch.dir / "gone" / "VTS_01_1.VOB").string());
    EXPECT_EQ(missing.ForWriting(), missing.settings);
    EXPECT_EQ(JournalPlacesFor((disc / "x").string()).Existing(), fs::path());
    unsetenv("QUILLMARCH_CONFIG_DIR");
}

TEST(JournalPlaces, AnIncompleteJournalIsFoundBeforeACompleteOne)
{
    test::ScratchDir scratch("places-found");
    setenv("QUILLMARCH_CONFIG_DIR", (scratch.dir / "config").c_str(), 1);
    const fs::path vob = scratch.dir / "VTS_01_1.VOB";
    std::ofstream(vob) << std::string(4096, 'v');
    const JournalPlaces places = JournalPlacesFor(vob.string());
    auto make = [&](const fs::path &path, bool complete) {
        WriteJournal journal(path);
        journal.Begin("save");
        ASSERT_TRUE(journal.Prepare(vob.string(), 0, 16));
        if (complete) {
            ASSERT_EQ(journal.End(), JournalEnd::Completed);
        }
    };
    make(places.beside, true);
    EXPECT_EQ(places.Existing(), places.beside);
    make(places.settings, false);
    EXPECT_EQ(places.Existing(), places.settings) << "the one that blocks writing";
    unsetenv("QUILLMARCH_CONFIG_DIR");
}
