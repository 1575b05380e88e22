// Saving a file the user named: a full disk is an error that leaves an older file as it
// was and no new one; a pipe or a device is written into; a folder that takes no new
// file still lets its files be rewritten.
#include "TestSupport.h"
#include "base/OsFile.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qm {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> Names(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

TEST(SaveWholeFile, EachWayAFileCanFailLeavesWhatWasThere)
{
    const std::string text = "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n\r\n";
    const fs::path dir = test::TempDir("savewhole");
    const fs::path fresh = dir / "new.srt", older = dir / "old.srt";
    std::ofstream(older, std::ios::binary) << "older";

    EXPECT_EQ(SaveWholeFile(fresh.string(), text.data(), text.size()), 0);
    EXPECT_EQ(Contents(fresh), text);
    EXPECT_EQ(SaveWholeFile(older.string(), text.data(), text.size()), 0);
    EXPECT_EQ(Contents(older), text);
    // Nothing but the files themselves: no temporary is left beside them.
    EXPECT_EQ(Names(dir).size(), 2u);

    // A device that is full.
    EXPECT_EQ(SaveWholeFile("/dev/full", text.data(), text.size()), -2);
    EXPECT_NE(SaveFailureText(-2, "/dev/full").find("Couldn't write all of /dev/full"),
              std::string::npos);
    // A folder that is not there.
    EXPECT_EQ(SaveWholeFile((dir / "none" / "x.srt").string(), text.data(), text.size()), -1);
    EXPECT_EQ(SaveFailureText(-1, "x"), "Couldn't open file for writing!");
    EXPECT_EQ(Names(dir).size(), 2u);
}

TEST(SaveWholeFile, AFolderThatTakesNoNewFileStillLetsItsFilesBeRewritten)
{
    const std::string text = "new contents";
    const fs::path dir = test::TempDir("savewhole-ro");
    const fs::path older = dir / "old.srt";
    std::ofstream(older, std::ios::binary) << "older";
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    int rewritten = 0, made = 0;
    {
        test::PermissionsBind bound; // as a user is, even when the tests run as root
        rewritten = SaveWholeFile(older.string(), text.data(), text.size());
        made = SaveWholeFile((dir / "new.srt").string(), text.data(), text.size());
    }
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(rewritten, 0);
    EXPECT_EQ(Contents(older), text);
    EXPECT_EQ(made, -1);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"old.srt"});
}

} // namespace
} // namespace qm
