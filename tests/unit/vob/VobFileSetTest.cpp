/*
 * Checks DVD file name parsing and the file set that joins the VOB parts of a title into one run
 * of 2048-byte sectors. The fixture tests write small files whose sector contents tell where a
 * byte came from, open them through a set, and compare sector numbers, data and the alerts caught
 * by the recording hooks. A set is filled by AddFile or ExpandFullDomain. Where the tests go on to
 * sectors, they call SortAndCheck and then ComputeLayout before any read or write, because a
 * file's first LBA depends on its place in the sorted list.
 */
#include "vob/VobFileSet.h"

#include "RecordingHooks.h"
#include "TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// Writes a file of n bytes whose every sector is filled with its index (mod 256).
void MakeFile(const fs::path &path, size_t bytes, uint8_t base = 0)
{
    // Truncating lets a later case reuse a name with another size; with bytes at 0 the loop is
    // skipped and an empty file remains.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < bytes; ++i)
        out.put(char(uint8_t(base + i / 2048)));
}

class VobFileSetTest : public testing::Test
{
protected:
    void SetUp() override { dir = test::TempDir("vobset"); }
    std::string P(const std::string &name) { return (dir / name).string(); }
    fs::path dir;
    // Alerts pile up for the whole test, so the table-driven tests clear them at the start of each
    // case.
    test::RecordingHooks hooks;
};

} // namespace

TEST(DvdName, ParsesTheTitleSetAndPartLikeTheDiscPattern)
{
    // The pattern is looser than a disc name: "A_7_9" passes without VTS or an extension, while
    // "_01_1.VOB" fails because nothing precedes the first underscore. Digits in a directory name
    // do not count, as "dir_1_2/file.vob" shows.
    struct Case
    {
        const char *path;
        bool ok;
        int titleSet, part;
    } cases[] = {{"/a/VTS_01_2.VOB", true, 1, 2},
                 {"VTS_12_0.VOB", true, 12, 0},
                 {"/x/vts_03_1.vob", true, 3, 1},
                 {"VIDEO_TS.VOB", false, 0, 0},
                 {"_01_1.VOB", false, 0, 0},
                 {"movie.vob", false, 0, 0},
                 {"A_7_9", true, 7, 9},
                 {"dir_1_2/file.vob", false, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        auto name = ParseDvdName(c.path);
        // This has to be an ASSERT: it leaves the test before an empty optional could be
        // dereferenced below.
        ASSERT_EQ(name.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(name->titleSet, c.titleSet);
            EXPECT_EQ(name->part, c.part);
        }
    }
    EXPECT_TRUE(IsVideoManagerName("/d/video_ts.vob"));
    EXPECT_FALSE(IsVideoManagerName("/d/VTS_01_0.VOB"));
}

TEST(DvdName, IfoPathAndVobNames)
{
    // Whatever part is given, the IFO is the one numbered 0 of the same title set; the video
    // manager has no numbers to replace, so only its extension changes.
    EXPECT_EQ(VobFileSet::IfoPathFor("/d/VTS_01_3.VOB"), "/d/VTS_01_0.IFO");
    EXPECT_EQ(VobFileSet::IfoPathFor("/d/VTS_01_0.VOB"), "/d/VTS_01_0.IFO");
    EXPECT_EQ(VobFileSet::IfoPathFor("/d/VIDEO_TS.VOB"), "/d/VIDEO_TS.IFO");
    EXPECT_EQ(VobFileSet::VobName(3, 1), "VTS_03_1.VOB");
    EXPECT_EQ(VobFileSet::VobName(0, 0), "VIDEO_TS.VOB");
    EXPECT_EQ(VobFileSet::VobName(0, 2), "");
}

TEST_F(VobFileSetTest, SortsByPathAndLaysOutTheSectorSpace)
{
    // The sizes are 6144, 4097 and 2047 bytes, which give 3, 2 and 0 whole sectors, 5 in all. The
    // bases 0, 10 and 20 make each file's sectors recognisable in a read.
    MakeFile(dir / "VTS_01_1.VOB", 3 * 2048, 0);
    MakeFile(dir / "VTS_01_2.VOB", 2 * 2048 + 1, 10);
    MakeFile(dir / "VTS_01_3.VOB", 2047, 20);
    VobFileSet set;
    // Added in the order 2, 3, 1, so the order checked below can only come from the sort.
    ASSERT_EQ(set.AddFile(P("VTS_01_2.VOB")), 0);
    ASSERT_EQ(set.AddFile(P("VTS_01_3.VOB")), 0);
    ASSERT_EQ(set.AddFile(P("VTS_01_1.VOB")), 0);
    set.SortAndCheck();
    EXPECT_EQ(set.ComputeLayout(), 5);
    ASSERT_EQ(set.count(), 3);
    EXPECT_EQ(set.file(0).path, P("VTS_01_1.VOB"));
    EXPECT_EQ(set.file(1).firstLba, 3);
    EXPECT_EQ(set.file(1).sectorCount, 2); // 2049 bytes beyond the whole sectors count for nothing
    EXPECT_EQ(set.file(2).firstLba, 5);
    EXPECT_EQ(set.file(2).sectorCount, 0);
    // LBA 4 less the first LBA 3 of file 1 is sector 1 within that file. LBA 5 equals the first
    // LBA of file 2, but that file has no whole sector, so no file owns it.
    EXPECT_EQ(set.FileOfLba(4), std::make_pair(1, 1));
    EXPECT_EQ(set.FileOfLba(5).first, -1);

    // A read across the boundary: the last sector of file 1 and the first of file 2.
    std::vector<uint8_t> buf(2 * 2048);
    ASSERT_EQ(set.ReadSectors(2, 2, buf.data()), 0);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(buf[2048], 10);
    // Sectors 4 and 5 are asked for and the space ends after 4: a range that is only partly inside
    // fails as a whole.
    EXPECT_EQ(set.ReadSectors(4, 2, buf.data()), -1);
    EXPECT_TRUE(hooks.alerts.empty());
}

TEST_F(VobFileSetTest, WritesAcrossFilesAndRefusesOutsideTheSet)
{
    MakeFile(dir / "VTS_01_1.VOB", 2 * 2048, 0);
    MakeFile(dir / "VTS_01_2.VOB", 2 * 2048, 10);
    VobFileSet set;
    set.AddFile(P("VTS_01_1.VOB"));
    set.AddFile(P("VTS_01_2.VOB"));
    set.SortAndCheck();
    set.ComputeLayout();
    // 0x77 is none of the fill values 0, 1, 10 and 11, so written sectors stand out from untouched
    // ones.
    std::vector<uint8_t> buf(2 * 2048, 0x77);
    // LBA 1 is the last sector of the first file and LBA 2 the first of the second, so one call
    // has to write to both.
    ASSERT_EQ(set.WriteSectors(1, 2, buf.data()), 0);
    std::vector<uint8_t> back(4 * 2048);
    ASSERT_EQ(set.ReadSectors(0, 4, back.data()), 0);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[2048], 0x77);
    EXPECT_EQ(back[2 * 2048 + 5], 0x77);
    // LBA 3 is sector 1 of the second file, 10 + 1 = 11: the write stopped after its two sectors.
    EXPECT_EQ(back[3 * 2048], 11);
    EXPECT_EQ(set.WriteSectors(3, 2, buf.data()), -1);
    // The read after this uses the same LBA without a new ComputeLayout, so reopening must keep
    // the layout.
    set.ReopenFiles();
    ASSERT_EQ(set.ReadSectors(1, 1, back.data()), 0);
    EXPECT_EQ(back[0], 0x77);
}

TEST_F(VobFileSetTest, SortAndCheckKeepsOneDomainAndOneTitleSet)
{
    struct Case
    {
        std::vector<std::string> names;
        std::vector<std::string> kept;
        const char *message; // prefix of the alert, or nullptr
    } cases[] = {
        {{"VTS_01_1.VOB", "VTS_01_0.VOB"},
         {"VTS_01_0.VOB"},
         "All files must belong to the same domain!"},
        {{"VTS_01_1.VOB", "VIDEO_TS.VOB"},
         {"VIDEO_TS.VOB"},
         "All files must belong to the same domain!"},
        {{"VTS_02_1.VOB", "VTS_01_1.VOB"},
         {"VTS_01_1.VOB"},
         "All files must belong to the same VTS!"},
        {{"a.vob", "b.vob"}, {"a.vob"}, "All files must belong to the same VTS!"},
        {{"VTS_01_2.VOB", "VTS_01_1.VOB"}, {"VTS_01_1.VOB", "VTS_01_2.VOB"}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.names[0] + " + " + c.names[1]);
        hooks.alerts.clear();
        VobFileSet set;
        for (const auto &n : c.names) {
            MakeFile(dir / n, 2048);
            ASSERT_EQ(set.AddFile(P(n)), 0);
        }
        set.SortAndCheck();
        ASSERT_EQ(set.count(), int(c.kept.size()));
        for (size_t i = 0; i < c.kept.size(); ++i)
            EXPECT_EQ(fs::path(set.file(int(i)).path).filename(), c.kept[i]);
        if (c.message) {
            ASSERT_EQ(hooks.alerts.size(), 1u);
            // A result of 0 from rfind with start 0 means the alert begins with the message;
            // whatever follows it is left open.
            EXPECT_EQ(hooks.alerts[0].rfind(c.message, 0), 0u) << hooks.alerts[0];
        } else {
            EXPECT_TRUE(hooks.alerts.empty());
        }
        for (const auto &n : c.names)
            fs::remove(dir / n);
    }
}

TEST_F(VobFileSetTest, FullDomainExpansionAndTheFullTitleDomainTest)
{
    for (int part : {1, 2, 3})
        MakeFile(dir / ("VTS_01_" + std::to_string(part) + ".VOB"), 2048);
    // The menu VOB shares the title set number but is a domain of its own, so the expansion below
    // must find 3 files, not 4.
    MakeFile(dir / "VTS_01_0.VOB", 2048);

    VobFileSet set;
    // Starting from part 2 must also bring in part 1, which lies before it.
    set.ExpandFullDomain(P("VTS_01_2.VOB"));
    ASSERT_EQ(set.count(), 3);
    EXPECT_EQ(fs::path(set.file(2).path).filename(), "VTS_01_3.VOB");
    EXPECT_TRUE(set.IsFullTitleDomain());

    VobFileSet partial;
    partial.AddFile(P("VTS_01_1.VOB"));
    partial.AddFile(P("VTS_01_2.VOB"));
    EXPECT_FALSE(partial.IsFullTitleDomain()); // part 3 exists on disk

    VobFileSet fromTwo;
    fromTwo.AddFile(P("VTS_01_2.VOB"));
    fromTwo.AddFile(P("VTS_01_3.VOB"));
    EXPECT_FALSE(fromTwo.IsFullTitleDomain()); // does not start at part 1

    VobFileSet menu;
    menu.ExpandFullDomain(P("VTS_01_0.VOB"));
    ASSERT_EQ(menu.count(), 1);
    EXPECT_FALSE(menu.IsFullTitleDomain());
}

TEST_F(VobFileSetTest, LargestTitleSetPrefersTheMostSectorsAndTheLowerNumberOnTies)
{
    EXPECT_EQ(VobFileSet::LargestTitleSet(dir.string()), 1); // nothing there
    MakeFile(dir / "VTS_01_1.VOB", 4 * 2048);
    MakeFile(dir / "VTS_02_1.VOB", 3 * 2048);
    MakeFile(dir / "VTS_02_2.VOB", 1 * 2048);
    MakeFile(dir / "VTS_03_1.VOB", 5 * 2048);
    MakeFile(dir / "VTS_03_3.VOB", 9 * 2048); // part 2 missing: not counted
    EXPECT_EQ(VobFileSet::LargestTitleSet(dir.string()), 3);
    // This raises set 1 to 4 + 1 = 5 sectors, level with part 1 of set 3. Had the stray part 3
    // been counted, set 3 would hold 14 and still win, so the answer 1 also proves that it is left
    // out.
    MakeFile(dir / "VTS_01_2.VOB", 1 * 2048);
    EXPECT_EQ(VobFileSet::LargestTitleSet(dir.string()), 1); // 5 against 5: the lower number
}

TEST_F(VobFileSetTest, AFileThatCannotBeWrittenIsReportedOnceAsReadOnlyOrInUse)
{
    struct Case
    {
        const char *name;
        bool lockedByAnother; // else read-only by its permissions
        const char *alert;
        const char *reason;
    } cases[] = {
        // A second open of the same file cannot take the write lock: it opens read-only.
        {"held by another writer",
         true,
         " is in use by another program, you won't be able to save your changes!",
         " is in use by another program"},
        {"read-only",
         false,
         " is read-only, you won't be able to save your changes!",
         " is read-only"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hooks.alerts.clear();
        MakeFile(dir / "VTS_01_1.VOB", 2048);
        MakeFile(dir / "VTS_01_2.VOB", 2048);
        // Declared outside the if so that it still holds the file when the second set opens it.
        VobFileSet first;
        test::PermissionsBind bound;
        if (c.lockedByAnother) {
            ASSERT_EQ(first.AddFile(P("VTS_01_1.VOB")), 0);
            EXPECT_TRUE(first.writable());
            EXPECT_EQ(first.readOnlyReason(), "");
        } else {
            fs::permissions(dir / "VTS_01_1.VOB", fs::perms(0444));
        }
        VobFileSet second;
        // A file that opens read-only is still a success and joins the set; only one that cannot
        // be opened at all, like the missing one below, returns -1 and leaves the count alone.
        ASSERT_EQ(second.AddFile(P("VTS_01_1.VOB")), 0);
        EXPECT_FALSE(second.writable());
        EXPECT_EQ(second.readOnlyReason(), P("VTS_01_1.VOB") + c.reason);
        // Once per set: the second part says nothing more.
        fs::permissions(dir / "VTS_01_2.VOB", fs::perms(0444));
        ASSERT_EQ(second.AddFile(P("VTS_01_2.VOB")), 0);
        ASSERT_EQ(hooks.alerts.size(), 1u);
        EXPECT_EQ(hooks.alerts[0], "File " + P("VTS_01_1.VOB") + c.alert);
        EXPECT_EQ(second.AddFile(P("missing.VOB")), -1);
        EXPECT_EQ(second.count(), 2);
        // Both cases leave a file with mode 0444, which MakeFile could not open for writing in the
        // next round.
        fs::remove(dir / "VTS_01_1.VOB");
        fs::remove(dir / "VTS_01_2.VOB");
    }
}

TEST_F(VobFileSetTest, APartMissingUnreadableEmptyOrCutIsNamedAndLeavesNoFullDomain)
{
    struct Case
    {
        const char *name;
        std::vector<int> parts;    // on disk, two sectors each
        // Parts count from 1, so 0 matches no part and means no damage.
        int damaged = 0;           // this part is made so
        const char *how = nullptr; // "empty", "unreadable" or "cut"
        // File name and reason only; the directory is put in front when the expected list is
        // built.
        std::vector<std::string> gaps;
        // Empty and cut parts open and are counted although they are gaps; missing and unreadable
        // ones are not. With parts 1 to 3, an empty part 2 gives 3 and an unreadable one gives 2.
        int opened = 0;
    } cases[] = {
        {"every part there", {1, 2, 3}, 0, nullptr, {}, 3},
        {"the last part missing is the end", {1, 2}, 0, nullptr, {}, 2},
        {"a middle part missing", {1, 3}, 0, nullptr, {"VTS_01_2.VOB is missing"}, 2},
        {"a middle part empty", {1, 2, 3}, 2, "empty", {"VTS_01_2.VOB is empty"}, 3},
        {"a middle part unreadable",
         {1, 2, 3},
         2,
         "unreadable",
         {"VTS_01_2.VOB can't be read: Permission denied"},
         2},
        {"the first part empty", {1, 2}, 1, "empty", {"VTS_01_1.VOB is empty"}, 2},
        {"the first part unreadable",
         {1, 2},
         1,
         "unreadable",
         {"VTS_01_1.VOB can't be read: Permission denied"},
         1},
        {"the last part empty", {1, 2}, 2, "empty", {"VTS_01_2.VOB is empty"}, 2},
        // A copy cut short: the parts after it would not start where the IFO says, and
        // the last one's cells run past its end.
        {"a middle part cut mid-pack",
         {1, 2, 3},
         2,
         "cut",
         {"VTS_01_2.VOB ends in a partial sector: it was cut short"},
         3},
        {"the last part cut mid-pack",
         {1, 2},
         2,
         "cut",
         {"VTS_01_2.VOB ends in a partial sector: it was cut short"},
         2},
        {"two parts missing",
         {1, 4},
         0,
         nullptr,
         {"VTS_01_2.VOB is missing", "VTS_01_3.VOB is missing"},
         2},
    };
    test::PermissionsBind bound;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hooks.alerts.clear();
        for (int part : c.parts) {
            const fs::path path = dir / ("VTS_01_" + std::to_string(part) + ".VOB");
            // The pointer is null when nothing is damaged, and a string must not be built from
            // null; the comparison guards that here and in the permission check below.
            const std::string how = part == c.damaged ? c.how : "";
            // A cut part has 4096 - 100 = 3996 bytes: one whole sector and 1948 bytes of the next.
            MakeFile(path, how == "empty" ? 0 : how == "cut" ? 2 * 2048 - 100 : 2 * 2048);
            if (part == c.damaged && std::string(c.how) == "unreadable")
                fs::permissions(path, fs::perms::none);
        }
        VobFileSet set;
        // Part 1 is the starting point even where it is the unreadable one; part 2 must then still
        // be found and opened.
        set.ExpandFullDomain(P("VTS_01_1.VOB"));
        EXPECT_EQ(set.count(), c.opened);
        std::vector<std::string> expected;
        for (const auto &g : c.gaps)
            expected.push_back(P(g));
        EXPECT_EQ(set.DomainGaps(), expected);
        EXPECT_EQ(set.IsFullTitleDomain(), c.gaps.empty());
        if (c.gaps.empty()) {
            // The message is evaluated only when the check fails, so front() is not called on an
            // empty list.
            EXPECT_TRUE(hooks.alerts.empty()) << hooks.alerts.front();
        } else {
            std::string alert = "Not every part of the title domain could be opened:";
            for (const auto &g : expected)
                alert += "\n" + g;
            // One alert carries all the gaps, a line for each: parts 2 and 3 missing make a
            // heading and two lines.
            ASSERT_EQ(hooks.alerts.size(), 1u);
            EXPECT_EQ(hooks.alerts[0], alert);
        }
        // A set given part by part has the same gaps.
        VobFileSet given;
        // The result is not checked because an unreadable part is expected to fail here; the gaps
        // must still name it.
        for (int part : c.parts)
            given.AddFile(P("VTS_01_" + std::to_string(part) + ".VOB"));
        EXPECT_EQ(given.DomainGaps(), expected);
        EXPECT_EQ(given.IsFullTitleDomain(), c.gaps.empty());
        // ExpandFullDomain goes by what is on disk: a part 3 left from one case would turn the
        // next case's two parts into three.
        for (int part : c.parts)
            fs::remove(dir / ("VTS_01_" + std::to_string(part) + ".VOB"));
    }
}
