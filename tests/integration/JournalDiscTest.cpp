// The write journal on copies of the pal disc through quillmarch-cli: undo after a unit
// save, a CLUT save and a re-timing gives the files back byte for byte; an undo after a
// change of the files is refused; a run stopped between its writes and its end is
// offered for rollback on the next open, and until then nothing writes. Read back with
// FFmpeg and libdvdread as well as compared byte for byte.
#include "TestSupport.h"
#include "TitleCheck.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>

using namespace qm;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The disc's files, by name (the journal beside them is not one of them).
std::map<std::string, std::vector<uint8_t>> DiscFiles(const fs::path &dir)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.find("quillmarch-") != 0)
            files[name] = test::ReadFileBytes(e.path());
    }
    return files;
}

// The names of the files that differ.
std::string Differing(const std::map<std::string, std::vector<uint8_t>> &a,
                      const std::map<std::string, std::vector<uint8_t>> &b)
{
    std::string names;
    for (const auto &[name, bytes] : a) {
        auto it = b.find(name);
        if (it == b.end() || it->second != bytes)
            names += name + " ";
    }
    for (const auto &[name, bytes] : b)
        if (!a.count(name))
            names += name + " ";
    return names;
}

class JournalDisc : public testing::Test
{
protected:
    void SetUp() override
    {
        config = test::TempDir("journal-config");
        setenv("QUILLMARCH_CONFIG_DIR", config.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("QUILLMARCH_CONFIG_DIR");
        unsetenv("QUILLMARCH_TEST_STOP_BEFORE_COMPLETE");
        fs::remove_all(config);
    }

    // The title as FFmpeg and libdvdread read it, beside the bytes.
    void ExpectReadsAsBefore(const fs::path &dir,
                             const std::map<int, std::vector<uint64_t>> &pts,
                             const json &truth)
    {
        EXPECT_EQ(test::ProbeSubtitlePts(test::ConcatInput(dir, truth)), pts);
        test::TitleCheck check = test::CheckTitleStructure(dir);
        if (check.available) {
            EXPECT_TRUE(check.ok()) << check.Summary();
        }
    }

    fs::path config;
};

} // namespace

TEST_F(JournalDisc, UndoAfterASaveACLUTSaveAndARetimingGivesTheFilesBackByteForByte)
{
    QM_REQUIRE_DISC("pal");
    const json truth = test::Truth("pal");
    struct Case
    {
        const char *name;
        std::vector<std::string> args; // the VOB is added at the end
        std::string undone;            // what the undo names
        std::vector<std::string> changes;
    } cases[] = {
        {"unit save",
         {"set-start", "--forced", "--stream", "0x21", "--save", "-F"},
         "Undid the save",
         {".VOB"}},
        {"CLUT save",
         {"set-palette", "--vcid", "1/1", "--entry", "3", "--rgb", "10,20,30", "--save", "-F"},
         "Undid the CLUT save",
         {"VTS_01_0.IFO", "VTS_01_0.BUP"}},
        {"re-timing",
         {"--yes", "retime", "--seconds", "3", "--number", "20", "-F"},
         "Undid the re-timing",
         {".VOB", "VTS_01_0.IFO", "VTS_01_0.BUP"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::DiscCopy disc("pal", "journal-undo");
        const fs::path &dir = disc.videoTs;
        const std::string vob = (dir / "VTS_01_1.VOB").string();
        const auto before = DiscFiles(dir);
        const auto pts = test::ProbeSubtitlePts(test::ConcatInput(dir, truth));

        std::vector<std::string> args = c.args;
        args.push_back(vob);
        auto r = test::RunCli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string changed = Differing(before, DiscFiles(dir));
        for (const auto &name : c.changes)
            EXPECT_NE(changed.find(name), std::string::npos) << changed;
        EXPECT_TRUE(fs::exists(dir / "quillmarch-VTS_01.journal"));

        auto undo = test::RunCli({"undo", "-F", vob});
        ASSERT_EQ(undo.status, 0) << undo.err;
        EXPECT_NE(undo.out.find(c.undone), std::string::npos) << undo.out;
        EXPECT_EQ(Differing(before, DiscFiles(dir)), "");
        EXPECT_FALSE(fs::exists(dir / "quillmarch-VTS_01.journal"));
        ExpectReadsAsBefore(dir, pts, truth);

        auto again = test::RunCli({"undo", "-F", vob});
        EXPECT_EQ(again.status, 1);
        EXPECT_NE(again.err.find("no save of these files to undo"), std::string::npos) << again.err;
    }
}

TEST_F(JournalDisc, UndoIsRefusedAndWritesNothingWhenAFileChangedSinceTheSave)
{
    QM_REQUIRE_DISC("pal");
    test::DiscCopy disc("pal", "journal-changed");
    const fs::path &dir = disc.videoTs;
    const std::string vob = (dir / "VTS_01_1.VOB").string();
    auto r = test::RunCli(
        {"set-palette", "--vcid", "1/1", "--entry", "3", "--rgb", "10,20,30", "--save", "-F", vob});
    ASSERT_EQ(r.status, 0) << r.err;
    // Another program changes a byte of the backup the save wrote.
    {
        auto bup = test::ReadFileBytes(dir / "VTS_01_0.BUP");
        ASSERT_GT(bup.size(), 300u);
        bup[300] ^= 0x01;
        FILE *f = std::fopen((dir / "VTS_01_0.BUP").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, 300, SEEK_SET);
        std::fputc(bup[300], f);
        std::fclose(f);
    }
    const auto changed = DiscFiles(dir);
    auto undo = test::RunCli({"undo", "-F", vob});
    EXPECT_EQ(undo.status, 1);
    EXPECT_NE(undo.err.find("VTS_01_0.BUP changed after the CLUT save"), std::string::npos)
        << undo.err;
    EXPECT_EQ(Differing(changed, DiscFiles(dir)), "");
    EXPECT_TRUE(fs::exists(dir / "quillmarch-VTS_01.journal")) << "kept for a later look";
}

TEST_F(JournalDisc, ARunStoppedBeforeItsEndIsRolledBackOnTheNextOpenAndUntilThenNothingWrites)
{
    QM_REQUIRE_DISC("pal");
    const json truth = test::Truth("pal");
    test::DiscCopy disc("pal", "journal-stopped");
    const fs::path &dir = disc.videoTs;
    const std::string vob = (dir / "VTS_01_1.VOB").string();
    const auto before = DiscFiles(dir);
    const auto pts = test::ProbeSubtitlePts(test::ConcatInput(dir, truth));

    // The process dies after its writes, before the journal says they are complete.
    setenv("QUILLMARCH_TEST_STOP_BEFORE_COMPLETE", "1", 1);
    auto stopped = test::RunCli({"--yes", "retime", "--seconds", "3", "--number", "20", "-F", vob});
    unsetenv("QUILLMARCH_TEST_STOP_BEFORE_COMPLETE");
    ASSERT_EQ(stopped.status, 75) << stopped.err;
    const auto halfway = DiscFiles(dir);
    ASSERT_NE(Differing(before, halfway), "");

    // Answered No: every write is refused, and the files stay as the stopped run left them.
    const std::vector<std::vector<std::string>> writes = {
        {"--no", "set-start", "--forced", "--number", "0", "--save", "-F", vob},
        {"--no", "set-palette", "--vcid", "1/1", "--entry", "3", "--rgb", "1,2,3", "--save", "-F", vob},
        {"--no", "retime", "--seconds", "1", "--number", "3", "-F", vob},
        {"--no", "undo", "-F", vob},
    };
    for (const auto &args : writes) {
        SCOPED_TRACE(args[1]);
        auto r = test::RunCli(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("until it is rolled back"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("waits to be rolled back"), std::string::npos) << r.err;
        EXPECT_EQ(Differing(halfway, DiscFiles(dir)), "");
    }

    // Answered Yes on the next open: the originals, byte for byte.
    auto open = test::RunCli({"--yes", "scan", "-F", vob});
    ASSERT_EQ(open.status, 0) << open.err;
    EXPECT_NE(open.err.find("Rolled back: the files are as they were before the re-timing"),
              std::string::npos)
        << open.err;
    EXPECT_EQ(Differing(before, DiscFiles(dir)), "");
    EXPECT_FALSE(fs::exists(dir / "quillmarch-VTS_01.journal"));
    ExpectReadsAsBefore(dir, pts, truth);
}

// An undo that could put back only some of the files puts back none: a part made
// read-only after the save refuses it, naming the part, and every file stays as the save
// left it; once the part can be written again, the undo goes through.
TEST_F(JournalDisc, UndoIsRefusedAndWritesNothingWhenAFileCannotBeWritten)
{
    QM_REQUIRE_DISC("pal");
    test::DiscCopy disc("pal", "journal-readonly");
    const fs::path &dir = disc.videoTs;
    const std::string vob = (dir / "VTS_01_1.VOB").string();
    const auto original = DiscFiles(dir);
    auto r = test::RunCli({"set-start", "--forced", "--save", "-F", vob});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto saved = DiscFiles(dir);
    ASSERT_EQ(Differing(original, saved), "VTS_01_1.VOB VTS_01_2.VOB VTS_01_3.VOB ");

    fs::permissions(dir / "VTS_01_1.VOB", fs::perms(0444));
    auto undo = test::RunCliBoundByPermissions({"undo", "-F", vob});
    EXPECT_EQ(undo.status, 1);
    EXPECT_NE(undo.err.find("The save can't be undone:\n" + vob + " is read-only"), std::string::npos)
        << undo.err;
    EXPECT_EQ(Differing(saved, DiscFiles(dir)), "");

    fs::permissions(dir / "VTS_01_1.VOB", fs::perms(0644));
    undo = test::RunCli({"undo", "-F", vob});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(Differing(original, DiscFiles(dir)), "");
}
