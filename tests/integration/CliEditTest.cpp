// quillmarch-cli's edit, save, .sup and fast-open commands on copies of the generated
// discs: what each command prints, what --save writes, and what reading back shows.
#include "Cli.h"
#include "CropBorderCases.h"
#include "FfmpegSubtitles.h"
#include "TestSupport.h"
#include "app/Workspace.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

using json = nlohmann::json;
using qm::test::JsonLines;
using qm::test::RunCli;
namespace fs = std::filesystem;

namespace {

// A private copy of a disc and a private configuration directory (for the fast-open
// cache the commands write), both removed with the object.
class CliEdit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        config = qm::test::TempDir("cli-config");
        // The final 1 replaces a value that is already set, so a folder from an earlier test is
        // not used again.
        setenv("QUILLMARCH_CONFIG_DIR", config.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The parent folder goes, not just the copied disc, because tests put their own output
        // beside it, such as en.sup and p.pgm. The error code overload keeps a failed removal from
        // throwing.
        for (const auto &d : copies)
            fs::remove_all(d.parent_path(), ignored);
        fs::remove_all(config, ignored);
    }
    fs::path Copy(const std::string &disc)
    {
        // The path is recorded at once, so TearDown removes the copy even when a failed assertion
        // ends the test early.
        copies.push_back(qm::test::CopyDisc(disc, "cli-edit"));
        return copies.back();
    }
    // Runs a command on the copy's full title domain; the sources go last.
    qm::test::ProcessResult Run(std::vector<std::string> args, const fs::path &videoTs)
    {
        // args is the caller's copy, taken by value, so adding the source here leaves a case's own
        // list unchanged.
        args.push_back("-F");
        args.push_back((videoTs / "VTS_01_1.VOB").string());
        return RunCli(args);
    }
    std::vector<json> List(const fs::path &videoTs)
    {
        auto r = Run({"list", "--json"}, videoTs);
        EXPECT_EQ(r.status, 0) << r.err;
        return JsonLines(r.out);
    }
    std::vector<std::vector<uint8_t>> Files(const fs::path &videoTs)
    {
        std::vector<std::vector<uint8_t>> out;
        // The part numbers are fixed at 1 to 3, so this suits a disc whose title has three VOB
        // files.
        for (int part = 1; part <= 3; ++part)
            out.push_back(
                qm::test::ReadFileBytes(videoTs / ("VTS_01_" + std::to_string(part) + ".VOB")));
        return out;
    }

    fs::path config;
    std::vector<fs::path> copies;
};

TEST_F(CliEdit, EditsWriteNothingWithoutSave)
{
    QM_REQUIRE_DISC("pal");
    const fs::path dir = Copy("pal");
    const auto before = Files(dir);
    auto r = Run({"move", "--vertical", "20", "--stream", "0x20"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("subpic 0: 20 lines up"), std::string::npos) << r.out;
    // The stream option leaves 25 of the disc's 40 units to edit, and the count printed covers
    // just those.
    EXPECT_NE(r.out.find("25 of 25 subpics changed"), std::string::npos) << r.out;
    EXPECT_EQ(Files(dir), before);
}

TEST_F(CliEdit, EachCommandSavesWhatItPrints)
{
    QM_REQUIRE_DISC("pal");
    const fs::path dir = Copy("pal");
    // Taken once, before the first edit. Each case below edits a unit of its own, so units[n] is
    // still that unit's state before its edit.
    const auto units = List(dir);
    ASSERT_EQ(units.size(), 40u);
    // The four numbers are left, top, right and bottom, in that order.
    auto area = [](const json &u, int i) { return u["area"][size_t(i)].get<int>(); };

    struct Case
    {
        const char *name;
        // The unit's number must stand last, because the loop below reads it from there to find
        // the unit to compare.
        std::vector<std::string> args; // the command; --save and the files are added
        const char *printed;
        std::function<void(const json &before, const json &after, const std::string &show)> check;
    };
    const std::vector<Case> cases = {
        {"forced start",
         {"set-start", "--forced", "--number", "0"},
         "subpic 0: forced start",
         [](const json &b, const json &a, const std::string &) {
             EXPECT_FALSE(b["forced"].get<bool>());
             EXPECT_TRUE(a["forced"].get<bool>());
         }},
        {"move",
         {"move", "--vertical", "24", "--horizontal", "-10", "--number", "2"},
         "subpic 2: 24 lines up, 10 pixels left",
         [&](const json &b, const json &a, const std::string &) {
             // Positive vertical values move up and negative horizontal ones left, so both
             // coordinates get smaller. Top and bottom move by the same 24 lines, which keeps the
             // height.
             EXPECT_EQ(area(a, 0), area(b, 0) - 10);
             EXPECT_EQ(area(a, 1), area(b, 1) - 24);
             EXPECT_EQ(area(a, 3), area(b, 3) - 24);
         }},
        {"duration",
         {"set-duration", "1500", "--number", "3"},
         "subpic 3: lasts 1520 ms",
         [](const json &, const json &a, const std::string &) {
             // A PAL frame lasts 40 ms and 1500 / 40 is 37.5. The result is 38 frames, or 1520 ms.
             EXPECT_EQ(a["durationMs"], 1520); // on the PAL frame grid
         }},
        {"duration at least (no change)",
         {"set-duration", "100", "--at-least", "--number", "4"},
         "(unchanged)",
         [](const json &b, const json &a, const std::string &) { EXPECT_EQ(a, b); }},
        {"infinite",
         {"infinite", "--number", "5"},
         "subpic 5: stop removed",
         [](const json &, const json &a, const std::string &) { EXPECT_EQ(a["sequences"], 1); }},
        {"fade",
         {"fade", "--add", "--number", "6"},
         "subpic 6: fade-in added",
         [](const json &b, const json &a, const std::string &) {
             // A fade is made of further control sequences within the time the unit already has,
             // so their number grows while the duration stays.
             EXPECT_GT(a["sequences"].get<int>(), 2);
             EXPECT_EQ(a["durationMs"], b["durationMs"]);
         }},
        {"crop",
         {"crop", "--number", "7"},
         "subpic 7: cropped to",
         [&](const json &b, const json &a, const std::string &) {
             // Cropping may leave an edge where it was, hence the comparisons that allow equality:
             // left may only grow and right only shrink.
             EXPECT_GE(area(a, 0), area(b, 0));
             EXPECT_LE(area(a, 2), area(b, 2));
         }},
        {"contrast",
         {"contrast", "--type", "b", "3", "--number", "8"},
         "subpic 8: contrast of b set to 3",
         [](const json &, const json &, const std::string &show) {
             // The new contrast is looked up in the text of the show command, not in the JSON
             // fields of the unit.
             EXPECT_NE(show.find(" b=3\n"), std::string::npos) << show;
         }},
        {"colour",
         {"colour", "--type", "p", "9", "--number", "9"},
         "subpic 9: colour of p set to 9",
         [](const json &, const json &, const std::string &show) {
             EXPECT_NE(show.find("Set Color: e2="), std::string::npos) << show;
             EXPECT_NE(show.find(" p=9 "), std::string::npos) << show;
         }},
        {"border",
         {"border", "100", "--number", "10"},
         "subpic 10:",
         [&](const json &, const json &a, const std::string &) {
             // The limit is 576 - 100 + 20 = 496, which leaves 20 rows below the baseline for the
             // parts of letters that hang under it.
             EXPECT_LE(area(a, 3), 576 - 100 + 20); // the baseline is at 476 or above
         }},
    };
    // All cases save into the same copy, so the edits pile up. Each run therefore also shows that
    // a save works on files already changed by the ones before.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("--save");
        auto r = Run(args, dir);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out;
        // Read from c.args and not from args, whose last element is now --save.
        const size_t n = std::stoul(c.args.back());
        const auto after = List(dir);
        // The cases use units 0 and 2 to 10. The loop at the end starts at 11, the first unit that
        // no case edits, and compares whole JSON objects.
        ASSERT_EQ(after.size(), 40u);
        auto show = Run({"show", std::to_string(n)}, dir);
        c.check(units[n], after[n], show.out);
        // The other units are as they were.
        for (size_t i = 11; i < after.size(); ++i)
            EXPECT_EQ(after[i], units[i]) << i;
    }

    // add-stop gives unit 5 its stop back, a frame after its start.
    auto r = Run({"add-stop", "--number", "5", "--save"}, dir);
    // This depends on the infinite case having removed the stop of unit 5 earlier. One PAL frame
    // is 40 ms, the time expected in the output.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("subpic 5: stop added at 40 ms"), std::string::npos) << r.out;
    EXPECT_EQ(List(dir)[5]["sequences"], 2);

    // A refused edit: the engine's message, exit status 1, nothing written.
    ASSERT_EQ(Run({"set-duration", "200", "--number", "12", "--save"}, dir).status, 0);
    // Taken after the save that shortens unit 12 to 200 ms. A later difference could then come
    // from the refused fade alone.
    const auto before = Files(dir);
    r = Run({"fade", "--add", "--number", "12", "--save"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Duration too short to add fade-in"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("subpic 12: refused"), std::string::npos) << r.out;
    // The comparison covers the bytes of all three VOB files, so even a partial write by the
    // refused command would show.
    EXPECT_EQ(Files(dir), before);
}

// Moves as far as they go, on every unit at once: each saved unit's area stays inside the
// 720x576 frame (our list, FFmpeg's decoder of the units as the VOBs hold them) and the
// structural check finds nothing wrong.
TEST_F(CliEdit, MovesToTheFramesEdgesStayInsideIt)
{
    QM_REQUIRE_DISC("pal");
    const std::vector<std::vector<std::string>> moves = {
        {"move", "--vertical", "-600"},
        {"move", "--vertical", "-601"}, // odd: the limit may hide a line
        {"move", "--vertical", "600"},
        {"move", "--horizontal", "-700"},
        {"move", "--horizontal", "700"},
        {"move", "--vertical", "-600", "--horizontal", "700"},
    };
    for (const auto &move : moves) {
        // Elements 2 and 4 are the distances. The second exists only for the move with both
        // directions, hence the size check.
        SCOPED_TRACE(move[2] + (move.size() > 3 ? " " + move[4] : ""));
        // A new copy for each move, since saved moves would otherwise add up and the next would
        // not start from the original positions.
        const fs::path dir = Copy("pal");
        std::vector<std::string> args = move;
        args.push_back("--save");
        auto r = Run(args, dir);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Saved 40 subpics"), std::string::npos) << r.out;
        for (const json &u : List(dir)) {
            EXPECT_GE(u["area"][0].get<int>(), 0) << u.dump();
            EXPECT_GE(u["area"][1].get<int>(), 0) << u.dump();
            // The list gives the last column and row inside the area, so the limits are 719 and
            // 575. FFmpeg's position plus size below is one past the end, so there they are 720
            // and 576.
            EXPECT_LE(u["area"][2].get<int>(), 719) << u.dump();
            EXPECT_LE(u["area"][3].get<int>(), 575) << u.dump();
        }
        std::vector<std::string> files;
        for (int part = 1; part <= 3; ++part)
            files.push_back((dir / ("VTS_01_" + std::to_string(part) + ".VOB")).string());
        // All three parts are passed in order, because the 40 units are spread over the whole
        // title.
        const auto theirs = qm::test::FfmpegUnits(files);
        ASSERT_EQ(theirs.size(), 40u);
        for (const auto &unit : theirs) {
            const auto shown = qm::test::FfmpegDecode(unit.bytes);
            // A unit that FFmpeg cannot decode stops the test here, before its result is used.
            ASSERT_TRUE(shown.has_value()) << unit.pts;
            EXPECT_LE(shown->x + shown->w, 720) << unit.pts;
            EXPECT_LE(shown->y + shown->h, 576) << unit.pts;
        }
        auto check = RunCli({"check", dir.string()});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("No problems found"), std::string::npos) << check.out;
    }
}

TEST_F(CliEdit, HideImportAndRevert)
{
    QM_REQUIRE_DISC("ntsc");
    const fs::path dir = Copy("ntsc");
    const fs::path work = dir.parent_path();
    // Each call overwrites the same p.pgm and returns the bytes read back from it, so results of
    // several calls can be kept side by side.
    auto pixels = [&](int n) {
        auto r = Run({"dump-pixels", std::to_string(n), "--out", (work / "p.pgm").string()}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        return qm::test::ReadFileBytes(work / "p.pgm");
    };

    ASSERT_EQ(Run({"hide", "--number", "1", "--save"}, dir).status, 0);
    const auto hidden = pixels(1);
    // The PGM header ends with the highest grey value, 3 for four pixel types, on a line of its
    // own. Adding the three characters of the match gives the first pixel.
    const size_t header = std::string(hidden.begin(), hidden.end()).find("\n3\n") + 3;
    // The comparison below reads the first pixel as its reference, so there must be at least one.
    ASSERT_LT(header, hidden.size());
    EXPECT_TRUE(std::all_of(hidden.begin() + long(header), hidden.end(), [&](uint8_t t) {
        return t == hidden[header];
    })) << "one pixel type, the background";

    // Unit 4's picture into unit 2; the crop puts it where unit 4 is.
    ASSERT_EQ(Run({"export-bmp", "4", "--bits", "4", "--out", (work / "u4.bmp").string()}, dir)
                  .status,
              0);
    auto r = Run({"import-bmp", "2", (work / "u4.bmp").string(), "--save"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("subpic 2: bitmap imported"), std::string::npos) << r.out;
    const auto units = List(dir);
    // Indexes 0 and 1 are the left and top edges. A difference of up to 2 pixels is accepted, so
    // the placement need not match exactly.
    for (int i : {0, 1})
        EXPECT_LE(std::abs(units[2]["area"][size_t(i)].get<int>()
                           - units[4]["area"][size_t(i)].get<int>()),
                  2);

    // The range includes both ends, so 0-3 stands for four units.
    r = Run({"revert", "--number", "0-3"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("4 of 4 subpics reloaded"), std::string::npos) << r.out;
}

TEST_F(CliEdit, SupExportOpensAndSavesInPlace)
{
    QM_REQUIRE_DISC("pal");
    const fs::path dir = Copy("pal");
    const fs::path sup = dir.parent_path() / "en.sup";
    auto r = Run({"export-sup", "--out", sup.string()}, dir);
    // With no stream chosen the command must fail before it creates the output file, which the
    // check on sup confirms.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("You did not select a specific subpicture stream.\nSelect one first "
                         "before saving as sup file."),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(sup));
    r = Run({"export-sup", "--stream", "0x20", "--out", sup.string()}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("25 subpics written"), std::string::npos);

    const auto vobUnits = List(dir);
    auto list = RunCli({"list", "--json", sup.string()});
    ASSERT_EQ(list.status, 0) << list.err;
    auto supUnits = JsonLines(list.out);
    ASSERT_EQ(supUnits.size(), 25u);
    // k runs over the .sup units while the loop passes over the other streams of the VOB list.
    // Both lists must hold stream 0x20 in the same order for the pairs to match.
    size_t k = 0;
    for (const auto &u : vobUnits) {
        if (u["streamId"] != 0x20)
            continue;
        const auto &s = supUnits[k++];
        // The .sup carries the continuous time of the VOB list as its raw time, so both of its
        // time fields equal contPts.
        EXPECT_EQ(s["rawPts"], u["contPts"]);
        EXPECT_EQ(s["contPts"], u["contPts"]);
        EXPECT_EQ(s["area"], u["area"]);
        EXPECT_EQ(s["forced"], u["forced"]);
        EXPECT_EQ(s["durationMs"], u["durationMs"]);
        EXPECT_EQ(s["vobId"], 0);
        EXPECT_EQ(s["streamId"], 0x20);
    }

    // With the disc's IFO the .sup units take its colour tables: the same bitmap file.
    const fs::path fromVob = dir.parent_path() / "vob.bmp", fromSup = dir.parent_path() / "sup.bmp";
    ASSERT_EQ(Run({"export-bmp", "0", "--out", fromVob.string()}, dir).status, 0);
    // Called directly, because Run would add -F and the VOB to the sources. Number 0 is the same
    // picture in both, as unit 0 of the disc belongs to stream 0x20.
    r = RunCli({"export-bmp",
                "0",
                "--out",
                fromSup.string(),
                "--ifo",
                (dir / "VTS_01_0.IFO").string(),
                sup.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qm::test::ReadFileBytes(fromSup), qm::test::ReadFileBytes(fromVob));

    // Edits on the .sup source are saved into it in place.
    r = RunCli({"fade", "--add", "--number", "0-2", "--save", sup.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // This opens the file that the fade command has just rewritten, so a save that damaged it
    // would show up here as well.
    r = RunCli({"infinite", "--number", "3", "--save", sup.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    list = RunCli({"list", "--json", sup.string()});
    auto edited = JsonLines(list.out);
    ASSERT_EQ(edited.size(), 25u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GT(edited[i]["sequences"].get<int>(), 2) << i;
    EXPECT_EQ(edited[3]["sequences"], 1);
    // supUnits was listed before the edits. The fades make units 0 to 2 longer, and the units
    // behind them must still read the same.
    for (size_t i = 4; i < 25; ++i)
        EXPECT_EQ(edited[i], supUnits[i]) << i;
}

// The summary lines that describe the set and its units (not how it was opened).
std::vector<std::string> SetLines(const std::string &summary)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < summary.size()) {
        size_t end = summary.find('\n', at);
        // A last line without a line break runs to the end of the text. Setting at to end + 1 then
        // ends the loop.
        if (end == std::string::npos)
            end = summary.size();
        const std::string line = summary.substr(at, end - at);
        // Searching backwards from position 0 can match only at the start, so this drops lines
        // with these beginnings and keeps those that merely contain the words.
        if (line.rfind("Source:", 0) != 0 && line.rfind("Retiming:", 0) != 0)
            out.push_back(line);
        at = end + 1;
    }
    return out;
}

TEST_F(CliEdit, FastOpenListsTheSameUnitsAsTheScan)
{
    struct Case
    {
        const char *disc;
        std::vector<std::string> files; // in the copy; "-F" as given
        // With 0 the sizes of the named files are added up instead. That is what the menu and the
        // set without -F need.
        int sectors;                    // the set's sectors; -1: the title's (truth.json)
    } cases[] = {{"pal", {"-F", "VTS_01_1.VOB"}, -1},
                 {"ntsc", {"-F", "VTS_01_1.VOB"}, -1},
                 {"sample", {"-F", "VTS_01_1.VOB"}, -1},
                 {"menu", {"-F", "VTS_01_0.VOB"}, 0},
                 // A set that begins inside its title.
                 {"pal", {"VTS_01_2.VOB", "VTS_01_3.VOB"}, 0}};
    // Counts the scans made so far, each of a new copy and so of a new cache entry. The check
    // after the loop uses it for the highest file number.
    int entries = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.disc) + " " + c.files.back());
        QM_REQUIRE_DISC(c.disc);
        const fs::path dir = Copy(c.disc);
        std::vector<std::string> sources;
        int sectors = 0;
        for (const auto &f : c.files) {
            sources.push_back(f == "-F" ? f : (dir / f).string());
            if (f != "-F")
                sectors += int(fs::file_size(dir / f) / 2048);
        }
        // With -F the set is the whole title although one VOB is named, so that file's size alone
        // would be too small.
        if (c.sectors < 0)
            sectors = qm::test::Truth(c.disc)["titleSectors"].get<int>();
        // The sources are appended behind the options, so the same set is opened by each command
        // that goes through here.
        auto command = [&](std::vector<std::string> args) {
            args.insert(args.end(), sources.begin(), sources.end());
            return RunCli(args);
        };
        auto scan = command({"scan"});
        // The scan must come first, as it writes the cache that the fast open reads. The newest
        // set is entry 0, so the index stays 0 on each round.
        ASSERT_EQ(scan.status, 0) << scan.err;
        ++entries;
        EXPECT_TRUE(fs::exists(config / "QuillmarchLastFile0.txt"));
        auto full = command({"list", "--json"});
        auto fast = RunCli({"list", "--json", "--from-cache", "0"});
        ASSERT_EQ(fast.status, 0) << fast.err;
        // The outputs are compared as text, so field order and number format must agree as well as
        // the values.
        EXPECT_EQ(fast.out, full.out);
        // The fast open reads a few sectors of the set; its summary is still the set's.
        auto summary = RunCli({"fast-open"});
        ASSERT_EQ(summary.status, 0) << summary.err;
        EXPECT_NE(summary.out.find("Retiming: not allowed"), std::string::npos);
        // The two differ by design in how the set was opened. SetLines takes those lines out
        // before the comparison.
        EXPECT_EQ(SetLines(summary.out), SetLines(scan.out));
        EXPECT_NE(scan.out.find("\nSectors: " + std::to_string(sectors) + " in "), std::string::npos)
            << scan.out;
    }
    // Older entries move up by one with each new set. After five scans the files are numbered 0 to
    // 4.
    EXPECT_TRUE(fs::exists(config / ("QuillmarchLastFile" + std::to_string(entries - 1) + ".txt")));

    // A save rewrites the cache of its set: the fast open then finds the saved units.
    QM_REQUIRE_DISC("pal");
    const fs::path dir = Copy("pal");
    const std::string vob = (dir / "VTS_01_1.VOB").string();
    ASSERT_EQ(RunCli({"scan", "-F", vob}).status, 0);
    // The scan before this stored the units without their fades. The comparison below holds only
    // if the save replaced that entry.
    ASSERT_EQ(RunCli({"fade", "--add", "--stream", "0x21", "--save", "-F", vob}).status, 0);
    auto full = RunCli({"list", "--json", "-F", vob});
    auto fast = RunCli({"list", "--json", "--from-cache", "0"});
    ASSERT_EQ(fast.status, 0) << fast.err;
    EXPECT_EQ(fast.out, full.out);
    EXPECT_NE(fast.out.find("\"sequences\":"), std::string::npos);
    auto missing = RunCli({"list", "--from-cache", "7"});
    // Six sets at most have been scanned by now, entries 0 to 5, so 7 does not exist and the
    // command must fail with a message.
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("There is no fast-open entry 7"), std::string::npos) << missing.err;
}

} // namespace

// The CLI takes the crop borders of a hand-edited settings file with the limits the
// window's preferences dialog accepts (the window's side is in tests/gui).
TEST_F(CliEdit, CropBordersOfTheSettingsFileHaveTheDialogsLimits)
{
    for (const auto &c : qm::test::CropBorderCases()) {
        SCOPED_TRACE(c.value);
        qm::test::WriteCropBorders(config / "quillmarch.ini", c.value);
        // A new workspace for each case, so that borders set by the case before cannot make this
        // one pass.
        qm::Workspace workspace{fs::path()};
        // The preferences are loaded in the test's own process. They come from the folder that
        // SetUp put into the environment, where the settings file was just written.
        workspace.ApplyPreferences(qm::cli::LoadPreferences());
        EXPECT_EQ(workspace.settings().edit.cropBorderX, c.x);
        EXPECT_EQ(workspace.settings().edit.cropBorderY, c.y);
        // The text erasure re-encodes with the same borders.
        EXPECT_EQ(workspace.settings().hearingImpaired.erase.edit.cropBorderX, c.x);
        EXPECT_EQ(workspace.settings().hearingImpaired.erase.edit.cropBorderY, c.y);
    }
}
