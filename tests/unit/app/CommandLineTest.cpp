// The desktop program's command line: switches, the ten-path limit, and the IFO and -A
// forms that open the largest title set.
#include "app/CommandLine.h"

#include "TestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace qm {
namespace {

CommandLine Parse(std::vector<std::string> args)
{
    std::vector<const char *> argv{"quillmarch"};
    for (auto &a : args)
        argv.push_back(a.c_str());
    return ParseCommandLine(int(argv.size()), argv.data());
}

TEST(CommandLine, SwitchesAndPaths)
{
    struct Case
    {
        std::vector<std::string> args;
        std::vector<std::string> paths;
        bool fullDomain, largest;
    };
    const std::vector<Case> cases = {
        {{}, {}, false, false},
        {{"a.vob", "b.vob"}, {"a.vob", "b.vob"}, false, false},
        {{"-F", "VTS_01_2.VOB"}, {"VTS_01_2.VOB"}, true, false},
        {{"-f", "x.vob"}, {"x.vob"}, true, false},
        {{"x.vob", "-a"}, {"x.vob"}, true, true},
        {{"-Full", "-Q", "-", "x.vob"}, {"x.vob"}, true, false},
        // A switch after the tenth path is ignored.
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "-F", "11"},
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
         false,
         false},
    };
    for (const Case &c : cases) {
        CommandLine line = Parse(c.args);
        EXPECT_EQ(line.paths, c.paths);
        EXPECT_EQ(line.fullDomain, c.fullDomain);
        EXPECT_EQ(line.largestTitleSet, c.largest);
    }
}

TEST(CommandLine, IfoOrLargestTitleSetOpensTheBiggestTitleSet)
{
    namespace fs = std::filesystem;
    const fs::path dir = test::TempDir("cmdline");
    auto make = [&](const std::string &name, int sectors) {
        std::ofstream out(dir / name, std::ios::binary);
        out << std::string(size_t(sectors) * 2048, '\0');
    };
    make("VTS_01_1.VOB", 3);
    make("VTS_02_1.VOB", 2);
    make("VTS_02_2.VOB", 2);
    make("VTS_03_1.VOB", 4);
    make("VTS_01_0.VOB", 50); // menus do not count

    CommandLine ifo = Parse({(dir / "VIDEO_TS.IFO").string()});
    ResolveCommandLine(ifo);
    EXPECT_EQ(ifo.paths, std::vector<std::string>{(dir / "VTS_02_1.VOB").string()});
    EXPECT_TRUE(ifo.fullDomain);

    // Equal sizes: the lower title set.
    make("VTS_03_2.VOB", 0);
    make("VTS_01_2.VOB", 1);
    CommandLine all = Parse({"-A", (dir / "VTS_03_1.VOB").string(), (dir / "x.vob").string()});
    ResolveCommandLine(all);
    EXPECT_EQ(all.paths, std::vector<std::string>{(dir / "VTS_01_1.VOB").string()});

    // Plain VOB paths stay as they are; without paths the switches do nothing.
    CommandLine plain = Parse({(dir / "VTS_03_1.VOB").string()});
    ResolveCommandLine(plain);
    EXPECT_EQ(plain.paths.size(), 1u);
    CommandLine none = Parse({"-A"});
    ResolveCommandLine(none);
    EXPECT_TRUE(none.paths.empty());
    fs::remove_all(dir);
}

TEST(CommandLine, LowerExtension)
{
    EXPECT_EQ(LowerExtension("/a/b/VTS_01_1.VOB"), ".vob");
    EXPECT_EQ(LowerExtension("x.Sup"), ".sup");
    EXPECT_EQ(LowerExtension("/a.b/noext"), "");
}

} // namespace
} // namespace qm
