// quillmarch-cli apply on a copy of a generated disc: the changes it prints, that nothing
// is written without --save, what --save writes (read back with list), and its usage
// errors. (That its bytes are those of the window's "Apply to all selected" is a window
// test.)
#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

using json = nlohmann::json;
using qm::test::JsonLines;
using qm::test::RunCli;
namespace fs = std::filesystem;

namespace {

class CliApply : public ::testing::Test
{
protected:
    // The variable has to be set before the first command runs, so that the commands use the
    // temporary configuration directory; the final 1 replaces a value that is already there.
    void SetUp() override
    {
        QM_REQUIRE_DISC("sample");
        config = qm::test::TempDir("cli-apply-config");
        setenv("QUILLMARCH_CONFIG_DIR", config.c_str(), 1);
        copy = std::make_unique<qm::test::DiscCopy>("sample", "cli-apply");
        vob = (copy->videoTs / "VTS_01_1.VOB").string();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(config, ignored);
    }
    // The file goes last, after the options: {"--fade", "sideways"} runs as apply --fade sideways
    // and then the VOB.
    qm::test::ProcessResult Apply(std::vector<std::string> args)
    {
        args.insert(args.begin(), "apply");
        args.push_back(vob);
        return RunCli(args);
    }
    // Reads the units back from the file with a separate run, so it shows what is on disk and not
    // what apply said. A fatal assertion cannot be used in a function that returns a value.
    std::vector<json> List()
    {
        auto r = RunCli({"list", "--json", vob});
        EXPECT_EQ(r.status, 0) << r.err;
        return JsonLines(r.out);
    }

    fs::path config;
    std::unique_ptr<qm::test::DiscCopy> copy;
    std::string vob;
};

TEST_F(CliApply, ChangesTheSelectedUnitsInOnePassAndWritesOnlyWithSave)
{
    const auto before = List();
    // Units 1 and 2 are edited, so there must be others on both sides to show that they stay as
    // they were.
    ASSERT_GT(before.size(), 4u);
    const auto bytes = qm::test::ReadFileBytes(vob);

    auto r
        = Apply({"--vertical", "20", "--start", "forced", "--duration", "1000", "--number", "1-2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("subpic 1: 20 lines up"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 of 2 subpics changed"), std::string::npos) << r.out;
    EXPECT_EQ(qm::test::ReadFileBytes(vob), bytes);

    r = Apply(
        {"--vertical", "20", "--start", "forced", "--duration", "1000", "--number", "1-2", "--save"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto after = List();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        // Unit numbers count from 0 and the range includes both ends, so "1-2" is the second and
        // third units.
        const bool chosen = i == 1 || i == 2;
        EXPECT_EQ(after[i]["forced"].get<bool>(), chosen || before[i]["forced"].get<bool>());
        // Rows count downwards: 20 lines up lowers the top row by 20.
        EXPECT_EQ(after[i]["area"][1].get<int>(),
                  before[i]["area"][1].get<int>() - (chosen ? 20 : 0));
        // The new stop falls on a grid of times, so 1000 ms is met to within 40 ms, one frame at
        // 25 frames a second.
        if (chosen)
            EXPECT_NEAR(after[i]["durationMs"].get<int>(), 1000, 40);
        else
            EXPECT_EQ(after[i]["durationMs"], before[i]["durationMs"]);
    }
}

TEST_F(CliApply, UsageErrorsNameTheProblemAndChangeNothing)
{
    const auto bytes = qm::test::ReadFileBytes(vob);
    struct Case
    {
        std::vector<std::string> args;
        const char *message;
    };
    // The first case has --save alone, which is no change in itself. The value 16 is just past the
    // 4-bit range of a contrast, 0 to 15.
    const Case cases[] = {
        {{}, "Give at least one change"},
        {{"--contrast", "x=3"}, "give TYPE=VALUE"},
        {{"--contrast", "p=16"}, "give TYPE=VALUE"},
        {{"--colour", "all=2"}, "b, p, e1 or e2"},
        {{"--dcsqt", "two", "--colour", "p=2"}, "--dcsqt"},
        {{"--at-least", "--vertical", "3"}, "--at-least and --at-most go with --duration"},
        {{"--flush", "--vertical", "3"}, "--flush goes with --border"},
        {{"--fade", "sideways"}, "--fade"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        // With --save, a command that was wrongly accepted would write to the file, and the
        // comparison after the loop would show it.
        args.push_back("--save");
        const auto r = Apply(args);
        // A command that cannot be understood exits with 2, unlike an edit that the engine
        // refuses, which exits with 1.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(qm::test::ReadFileBytes(vob), bytes);
}

} // namespace
