// A disc of two title sets, the ntsc disc's as VTS_01 and the pal disc's renamed VTS_02,
// written through VTS_02 alone: a unit save, a CLUT save, a re-timing and its undo reach
// VTS_02's files and journal only, what was asked reads back through our list, FFmpeg and
// libdvdread, and VIDEO_TS and VTS_01 stay byte for byte as they were.
#include "TestSupport.h"
#include "TitleCheck.h"

#include <gtest/gtest.h>

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace qm;

namespace {

std::map<std::string, std::vector<uint8_t>> FilesOf(const fs::path &dir, const std::string &prefix)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            files[name] = test::ReadFileBytes(e.path());
    }
    return files;
}

std::string Vts02(std::string name)
{
    return name.replace(0, 6, "VTS_02");
}

} // namespace

TEST(SecondTitleSet, WritesThroughVts02ChangeOnlyItsFiles)
{
    QM_REQUIRE_DISC("pal");
    QM_REQUIRE_DISC("ntsc");
    test::DiscCopy disc("ntsc", "second-title-set");
    const fs::path &dir = disc.videoTs;
    for (const auto &e : fs::directory_iterator(test::DiscDir("pal") / "VIDEO_TS")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("VTS_01_", 0) == 0)
            fs::copy_file(e.path(), dir / Vts02(name));
    }
    const auto vmg = FilesOf(dir, "VIDEO_TS");
    const auto vts01 = FilesOf(dir, "VTS_01_");
    ASSERT_EQ(vmg.size(), 2u);
    ASSERT_EQ(vts01.size(), 3u);
    const json truth = test::Truth("pal");
    json renamed = truth;
    for (auto &f : renamed["titleVobs"])
        f = Vts02(f.get<std::string>());
    const std::string input = test::ConcatInput(dir, renamed);
    const std::string vob = (dir / "VTS_02_1.VOB").string();
    auto list = [&] {
        auto r = test::RunCli({"list", "--json", "-F", vob});
        EXPECT_EQ(r.status, 0) << r.err;
        return test::JsonLines(r.out);
    };
    const auto units = list();
    ASSERT_EQ(units.size(), 40u);

    // A unit save.
    auto r = test::RunCli({"set-start", "--forced", "--number", "0-3", "--save", "-F", vob});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto saved = list();
    ASSERT_EQ(saved.size(), 40u);
    for (size_t i = 0; i < saved.size(); ++i) {
        if (i < 4)
            EXPECT_TRUE(saved[i]["forced"].get<bool>()) << i;
        else
            EXPECT_EQ(saved[i], units[i]) << i;
    }

    // A CLUT save: VTS_02's IFO and .BUP.
    r = test::RunCli(
        {"set-palette", "--vcid", "1/1", "--entry", "3", "--rgb", "10,200,30", "--save", "-F", vob});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("VTS_02_0.IFO"), std::string::npos) << r.out;
    r = test::RunCli({"palette", "--vcid", "1/3", "-F", vob});
    EXPECT_NE(r.out.find(" 3:  10 200  29"), std::string::npos) << r.out;

    // A re-timing, then its undo.
    const auto beforeRetime = FilesOf(dir, "VTS_02_");
    const auto pts = test::ProbeSubtitlePts(input);
    r = test::RunCli({"--yes", "retime", "--seconds", "3", "--number", "20", "-F", vob});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1 moved to another VOBU"), std::string::npos) << r.out;
    const auto retimed = list();
    ASSERT_EQ(retimed.size(), 40u);
    bool found = false;
    for (const json &u : retimed)
        found = found
                || (u["streamId"] == units[20]["streamId"]
                    && u["rawPts"].get<int64_t>() == units[20]["rawPts"].get<int64_t>() + 3 * 90000
                    && u["navLba"] != units[20]["navLba"]);
    EXPECT_TRUE(found) << "no unit at the new time";
    const auto theirs = test::ProbeSubtitlePts(input);
    ASSERT_EQ(theirs.size(), pts.size());
    for (const auto &[stream, times] : pts)
        EXPECT_EQ(theirs.at(stream).size(), times.size()) << stream;
    const test::TitleCheck check = test::CheckTitleStructure(dir, 2);
    if (check.available) {
        EXPECT_TRUE(check.ok()) << check.Summary();
    }
    r = test::RunCli({"check", dir.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("VTS_02 title: 3 files"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir / "quillmarch-VTS_02.journal"));
    EXPECT_FALSE(fs::exists(dir / "quillmarch-VTS_01.journal"));

    r = test::RunCli({"undo", "-F", vob});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(FilesOf(dir, "VTS_02_") == beforeRetime) << "the undo left a VTS_02 file changed";
    EXPECT_EQ(test::ProbeSubtitlePts(input), pts);

    // Nothing of the other title set or the video manager was touched.
    EXPECT_TRUE(FilesOf(dir, "VIDEO_TS") == vmg);
    EXPECT_TRUE(FilesOf(dir, "VTS_01_") == vts01);
}
