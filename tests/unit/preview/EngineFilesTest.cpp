// The preview engine's file table: which files a first path opens and how sectors map.
#include "preview/EngineFiles.h"

#include "TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(EngineFiles, NextNumberedPath)
{
    struct Case
    {
        const char *path;
        const char *next;
    } cases[] = {
        {"/dvd/VIDEO_TS/VTS_01_1.VOB", "/dvd/VIDEO_TS/VTS_01_2.VOB"},
        {"VTS_12_8.vob", "VTS_12_9.vob"},
        {"VTS_01_9.VOB", "VTS_01_10.VOB"},
        {"VTS_01_0.VOB", ""},               // a menu opens alone
        {"/dvd/VIDEO_TS/VIDEO_TS.VOB", ""}, // "_TS": not a number
        {"/rips/disc_1/MOVIE.VOB", ""},     // the "_1" of a folder is no part number
        {"/rips/disc_1/VTS_02_3.VOB", "/rips/disc_1/VTS_02_4.VOB"},
        {"title_2", "title_3"},
        {"VTS_01_", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EngineFiles::NextNumberedPath(c.path), c.next) << c.path;
}

class EngineFilesDir : public ::testing::Test
{
protected:
    void SetUp() override { dir_ = test::TempDir("enginefiles"); }
    void Make(const std::string &name, size_t bytes)
    {
        std::ofstream((dir_ / name).string(), std::ios::binary) << std::string(bytes, 'x');
    }
    std::string Path(const std::string &name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

TEST_F(EngineFilesDir, FollowsNumberingUpToTheFirstMissingPart)
{
    Make("VTS_01_0.VOB", 4096);
    Make("VTS_01_1.VOB", 3 * 2048);
    Make("VTS_01_2.VOB", 5 * 2048);
    Make("VTS_01_3.VOB", 2 * 2048);
    Make("VTS_01_5.VOB", 2048); // after a gap: not part of the set

    EngineFiles files;
    ASSERT_EQ(files.Open(Path("VTS_01_1.VOB"), true), 3);
    EXPECT_EQ(files.path(2), Path("VTS_01_3.VOB"));
    EXPECT_EQ(files.totalSectors(), 10);
    struct Case
    {
        int64_t sector;
        int file;
        int64_t offset;
    } cases[] = {{0, 0, 0}, {2, 0, 4096}, {3, 1, 0}, {7, 1, 8192}, {8, 2, 0}, {9, 2, 2048}};
    for (const Case &c : cases) {
        int file = -1;
        int64_t offset = -1;
        files.SectorToPosition(c.sector, &file, &offset);
        EXPECT_EQ(file, c.file) << "sector " << c.sector;
        EXPECT_EQ(offset, c.offset) << "sector " << c.sector;
    }

    // Starting at part 2: sector 0 is its first sector.
    ASSERT_EQ(files.Open(Path("VTS_01_2.VOB"), true), 2);
    EXPECT_EQ(files.totalSectors(), 7);
    // Without numbering, and for a menu, one file.
    EXPECT_EQ(files.Open(Path("VTS_01_1.VOB"), false), 1);
    EXPECT_EQ(files.Open(Path("VTS_01_0.VOB"), true), 1);
    EXPECT_EQ(files.Open(Path("VTS_09_1.VOB"), true), 0);
    EXPECT_EQ(files.totalSectors(), 0);
}

} // namespace
} // namespace qm
