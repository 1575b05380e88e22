// quillmarch-cli scan, list and show on the generated discs, and on bad input.
#include "Cli.h"
#include "PackBuilder.h"
#include "TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>

using json = nlohmann::json;
using qm::test::JsonLines;
using qm::test::RunCli;
namespace fs = std::filesystem;

// Four of these tests hand RunCli an argument list and judge the command by its exit status,
// stdout and stderr, while one calls RunAndTick directly. JSON listings go through JsonLines, and
// the size of the result is the number of units listed. The damage test uses values from one
// listing to find the bytes it overwrites, so its steps build on each other and must stay in
// order. Tests that need bad or odd input create it in their own directory or disc copy.
TEST(CliScan, ScanListAndShowDescribeTheDisc)
{
    QM_REQUIRE_DISC("pal");
    const std::string vob = qm::test::DiscFile("pal", "VTS_01_1.VOB");
    auto scan = RunCli({"scan", "--full-domain", vob});
    ASSERT_EQ(scan.status, 0) << scan.err;
    // This 40 and the 40 JSON lines of the listing below count the same units, so scan and list
    // have to agree.
    EXPECT_NE(scan.out.find("Subpics: 40"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("Stream 0x20 (en)"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("Stream 0x21 (fr)"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("Video: PAL"), std::string::npos) << scan.out;

    auto list = RunCli({"list", "--json", "-F", vob});
    ASSERT_EQ(list.status, 0) << list.err;
    auto units = JsonLines(list.out);
    // An ASSERT rather than an EXPECT, because units[0] is indexed right after it.
    ASSERT_EQ(units.size(), 40u);
    for (const char *key : {"number",
                            "streamId",
                            "indexInStream",
                            "vobId",
                            "cellId",
                            "navLba",
                            "lbas",
                            "rawPts",
                            "contPts",
                            "size",
                            "sequences",
                            "durationMs",
                            "forced",
                            "area",
                            "modified"})
        EXPECT_TRUE(units[0].contains(key)) << key;
    // Numbers start at 0 and follow the output order without gaps. The listing's --number and the
    // argument of show use the same numbers.
    for (size_t i = 0; i < units.size(); ++i)
        EXPECT_EQ(units[i]["number"], i);

    // The two filters combine: a unit has to be forced and on stream 0x21 to be listed. The loop
    // checks both on each unit, since a count of five could also come from the wrong five.
    auto forced = RunCli({"list", "--json", "--forced-only", "--stream", "0x21", "-F", vob});
    ASSERT_EQ(forced.status, 0) << forced.err;
    auto forcedUnits = JsonLines(forced.out);
    EXPECT_EQ(forcedUnits.size(), 5u);
    for (const auto &u : forcedUnits) {
        EXPECT_EQ(u["streamId"], 0x21);
        EXPECT_EQ(u["forced"], true);
    }
    // Both ends of the range belong to it: 3-5 lists units 3, 4 and 5.
    auto range = RunCli({"list", "--json", "--number", "3-5", "-F", vob});
    EXPECT_EQ(JsonLines(range.out).size(), 3u);

    auto show = RunCli({"show", "6", "-F", vob});
    ASSERT_EQ(show.status, 0) << show.err;
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the output begins with this text.
    EXPECT_EQ(show.out.rfind("Subpic# = 6 (", 0), 0u) << show.out;
    EXPECT_NE(show.out.find("TimeCode: "), std::string::npos);
    EXPECT_NE(show.out.find("DCSQT: 0\n"), std::string::npos);
}

// The wait behind every command's progress bar: it ends with the work, not at the next
// look at it, and the bar is drawn while long work runs.
TEST(CliScan, WaitingForTheWorkEndsWithItAndTicksWhileItRuns)
{
    int ticks = 0;
    bool ran = false;
    // A wait that looked at the work once a minute would tick once and take a minute.
    qm::cli::RunAndTick([&] { ran = true; }, std::chrono::minutes(1), [&] { ++ticks; });
    // Fails if the wait returns before the work has run.
    EXPECT_TRUE(ran);
    // Zero also rules out a tick made before the first interval has passed.
    EXPECT_EQ(ticks, 0);

    // Work that ends only after three ticks.
    std::mutex m;
    // The work blocks until three ticks have been made, so work and ticks must run on different
    // threads; on a single thread this call would never return.
    std::condition_variable ticked;
    int seen = 0;
    ticks = 0;
    qm::cli::RunAndTick(
        [&] {
            std::unique_lock guard(m);
            // The predicate lets the work go on at once if the ticks came before it began to wait,
            // and sends it back to sleep on a wake-up that comes too early.
            ticked.wait(guard, [&] { return seen >= 3; });
        },
        std::chrono::milliseconds(1),
        [&] {
            std::lock_guard guard(m);
            // Changed under the mutex, so the third tick cannot slip in between the work's check
            // of seen and its going to sleep.
            seen = ++ticks;
            ticked.notify_one();
        });
    // At least three, not exactly three: more ticks may come between the third one and the end of
    // the work.
    EXPECT_GE(ticks, 3);
}

TEST(CliScan, BadInputGivesAClearMessageAndAnExitStatus)
{
    QM_REQUIRE_DISC("pal");
    auto dir = qm::test::TempDir("cli-bad");
    const std::string text = (dir / "notes.vob").string();
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before a command opens it. The .vob name goes with contents that are no video, while
    // picture.png below has the wrong extension.
    std::ofstream(text) << "this is not a video file\n";
    const std::string wrongType = (dir / "picture.png").string();
    std::ofstream(wrongType) << "x";

    struct Case
    {
        std::vector<std::string> args;
        // In this table 1 goes with a well-formed request that cannot be met, such as a missing
        // file or unit 999, and 2 with a wrong command line: an unknown command, a missing
        // argument or a bad option value.
        int status;
        // An empty message is found at position 0 of any text, so those rows check the status
        // alone.
        const char *message;
    } cases[] = {
        {{"scan", (dir / "missing.VOB").string()}, 1, "Error opening"},
        {{"scan", text}, 1, "is it a VOB file?"},
        {{"scan", wrongType}, 1, "Error, Quillmarch can only open sup or vob files"},
        {{"show", "999", qm::test::DiscFile("pal", "VTS_01_1.VOB")}, 1, "There is no subpic 999"},
        {{"list", "--stream", "0x50", qm::test::DiscFile("pal", "VTS_01_1.VOB")}, 2, "Bad --stream"},
        {{"frobnicate"}, 2, ""},
        {{"scan"}, 2, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        auto r = RunCli(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(CliScan, TruncatedFilesAndBrokenUnitsAreReportedAndTheScanGoesOn)
{
    QM_REQUIRE_DISC("ntsc");
    auto dir = qm::test::CopyDisc("ntsc", "cli-broken");
    const std::string vob = (dir / "VTS_01_1.VOB").string();
    // The listing of the undamaged copy supplies the sector numbers used below to find units 2 and
    // 5 in the file.
    auto before = RunCli({"list", "--json", vob});
    ASSERT_EQ(before.status, 0) << before.err;
    auto units = JsonLines(before.out);
    ASSERT_EQ(units.size(), 10u);

    // Unit 2's table offset is made to point past its end.
    uint32_t lba = units[2]["lbas"][0];
    {
        // Opening for both reading and writing keeps the existing contents; an output-only stream
        // would empty the file.
        std::fstream f(vob, std::ios::in | std::ios::out | std::ios::binary);
        char pack[2048];
        f.seekg(std::streamoff(lba) * 2048);
        f.read(pack, 2048);
        // Byte 22 holds the length of the optional PES header fields, after a 14-byte pack header
        // and 8 more bytes. The payload starts at 23 + h with the substream id, so the unit starts
        // at 24 + h. With h = 5 that is byte 29, and the table offset, bytes 2 and 3 of the unit,
        // lies at 31 and 32.
        int h = uint8_t(pack[22]);
        // Both bytes at 0xFF give 65535, the largest value the 16-bit offset can hold.
        pack[24 + h + 2] = char(0xFF);
        pack[24 + h + 3] = char(0xFF);
        // The read left the position at the next sector, so the write has to go back to the start
        // of this one.
        f.seekp(std::streamoff(lba) * 2048);
        f.write(pack, 2048);
    }
    auto broken = RunCli({"list", "--json", vob});
    EXPECT_EQ(broken.status, 0) << broken.err;
    // Only unit 2 drops out of the ten, and the exit status stays 0 although a message is printed.
    EXPECT_EQ(JsonLines(broken.out).size(), 9u);
    EXPECT_NE(broken.err.find("Offset to commands past end of SPU"), std::string::npos)
        << broken.err;

    // Cut the file in the middle of unit 5: the units before it are still found.
    uint32_t cut = units[5]["lbas"][0];
    // Unit 5 keeps just the first 700 bytes of its first pack. Unit 2 is still broken, so units 0,
    // 1, 3 and 4 remain, which makes the four expected below.
    fs::resize_file(vob, uint64_t(cut) * 2048 + 700);
    auto truncated = RunCli({"list", "--json", vob});
    EXPECT_EQ(truncated.status, 0) << truncated.err;
    EXPECT_EQ(JsonLines(truncated.out).size(), 4u);
}

// A sector that cannot be read (a scratched disc) ends its file's scan there: the units
// before it and every unit of the later files are found at their own sectors, the user is
// told, and re-timing is refused (the VOBU map has a hole).
TEST(CliScan, AnUnreadableSectorEndsItsFileAndTheLaterFilesKeepTheirSectors)
{
    QM_REQUIRE_DISC("pal");
    if (!qm::test::HaveProgram("strace"))
        GTEST_SKIP() << "no strace";
    const std::string vob = qm::test::DiscFile("pal", "VTS_01_1.VOB");
    const int firstFileSectors = int(fs::file_size(vob) / 2048);
    auto clean = RunCli({"list", "--json", "-F", vob});
    ASSERT_EQ(clean.status, 0) << clean.err;
    const auto all = JsonLines(clean.out);
    ASSERT_EQ(all.size(), 40u);

    // Every thread's ninth read of the first part fails. (The leak checker of a
    // sanitizer build cannot run under ptrace.)
    auto failing = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = {"env",
                                         "ASAN_OPTIONS=detect_leaks=0",
                                         "strace",
                                         "-f",
                                         "-qq",
                                         "-o",
                                         "/dev/null",
                                         "-P",
                                         vob,
                                         "-e",
                                         "trace=pread64",
                                         "-e",
                                         "inject=pread64:error=EIO:when=9",
                                         qm::test::CliPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        return qm::test::RunProcess(argv);
    };
    // What is found is what a clean scan finds wholly before the sector named, or in the
    // later parts, and nothing else, with the same sectors and times.
    auto check = [&](const qm::test::ProcessResult &listed) {
        ASSERT_EQ(listed.status, 0) << listed.err;
        const std::string said = "Could not read " + vob + " past sector ";
        const size_t at = listed.err.find(said);
        ASSERT_NE(at, std::string::npos) << listed.err;
        const int cut = std::atoi(listed.err.c_str() + at + said.size());
        EXPECT_GT(cut, 0);
        EXPECT_LT(cut, firstFileSectors);
        EXPECT_NE(listed.err.find("of its " + std::to_string(firstFileSectors)), std::string::npos)
            << listed.err;
        std::vector<json> expected;
        for (const auto &u : all) {
            const int last = u["lbas"].back();
            const int first = u["lbas"][0];
            if (last < cut || first >= firstFileSectors)
                expected.push_back(u);
        }
        const auto found = JsonLines(listed.out);
        ASSERT_EQ(found.size(), expected.size()) << listed.out;
        ASSERT_LT(found.size(), all.size());
        for (size_t i = 0; i < found.size(); ++i) {
            SCOPED_TRACE(i);
            for (const char *key : {"streamId", "navLba", "lbas", "rawPts", "contPts", "size"})
                EXPECT_EQ(found[i][key], expected[i][key]) << key;
        }
    };
    {
        SCOPED_TRACE("scan");
        check(failing({"list", "--json", "-F", vob}));
    }
    // The fast open reads the listed sectors alone, as several threads do: the same.
    const fs::path config = qm::test::TempDir("cli-unreadable");
    setenv("QUILLMARCH_CONFIG_DIR", config.c_str(), 1);
    ASSERT_EQ(RunCli({"scan", "-F", vob}).status, 0);
    {
        SCOPED_TRACE("fast open");
        check(failing({"list", "--json", "--from-cache", "0"}));
    }
    unsetenv("QUILLMARCH_CONFIG_DIR");
    std::error_code ignored;
    fs::remove_all(config, ignored);

    auto scan = failing({"scan", "-F", vob});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("Retiming: not allowed"), std::string::npos) << scan.out;
    auto cleanScan = RunCli({"scan", "-F", vob});
    EXPECT_NE(cleanScan.out.find("Retiming: allowed"), std::string::npos) << cleanScan.out;
}

// A unit whose display area lies below the frame has no pixels: every output made of its
// pixels or its text is refused with a message and exit status 1, and no file is left.
TEST(CliScan, ASupFileWithoutOneRecordIsAnErrorAndAnEmptyOneIsNot)
{
    const auto dir = qm::test::TempDir("cli-not-sup");
    std::vector<uint8_t> pgs = {'P', 'G', 0, 0, 0x10, 0, 0, 0, 0, 0, 0x16, 0, 0x13};
    pgs.resize(200, 0x80);
    struct Case
    {
        const char *name;
        std::vector<uint8_t> bytes;
        int status;
        const char *message; // on stderr
    } cases[] = {
        {"bluray.sup", pgs, 1, "is a Blu-ray (PGS) subtitle file"},
        {"text.sup", {'1', '\n', '0', '0', ':', '0', '0'}, 1, "no record (\"SP\") begins at byte 0"},
        {"empty.sup", {}, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(c.bytes.data()), std::streamsize(c.bytes.size()));
        auto r = RunCli({"list", path});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        if (c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("No subpictures found in " + path), std::string::npos) << r.err;
        }
    }
}

// A unit whose display area lies below the frame has no pixels: every output made of its
// pixels or its text is refused with a message and exit status 1, and no file is left.
TEST(CliScan, OutputThatWouldBeEmptyIsAnError)
{
    const auto dir = qm::test::TempDir("cli-empty");
    // A .sup file: one unit in the frame, one on rows 580-620 of the 576-line frame.
    std::vector<uint8_t> sup;
    for (const qm::test::SpuSpec &spec :
         {qm::test::SpuSpec{100, 400, 299, 449}, qm::test::SpuSpec{10, 580, 432, 620}}) {
        // The file becomes header, unit, header, unit. Units are numbered from 0, so the one below
        // the frame is subpic 1 in the messages.
        const auto unit = qm::test::MakeSpu(spec);
        const uint8_t head[10] = {'S', 'P', 0x10, 0x27, 0, 0, 0, 0, 0, 0};
        sup.insert(sup.end(), head, head + 10);
        sup.insert(sup.end(), unit.begin(), unit.end());
    }
    const std::string path = (dir / "below.sup").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(sup.data()), std::streamsize(sup.size()));

    auto scan = RunCli({"scan", path});
    // A unit outside the frame is only warned about: the scan itself succeeds.
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.err.find("Subpic 1 (stream 0x20): its display area 10,580-432,620 lies "
                            "outside the frame (720x576); it cannot be shown"),
              std::string::npos)
        << scan.err;

    // The .sup holds units 0 and 1 only, so --number 7 selects nothing. For export-vobsub the
    // --out value is a base name, and the file looked for is its .idx.
    struct Case
    {
        std::vector<std::string> args;
        const char *message;
        std::string file; // must not be written
    } cases[] = {
        {{"dump-pixels", "1", "--out", (dir / "p.pgm").string()},
         "Subpic 1 has no pixels to write: its display area 10,580-432,620 lies outside",
         (dir / "p.pgm").string()},
        {{"export-ppm", "1", "--out", (dir / "p.ppm").string()},
         "has no pixels to write",
         (dir / "p.ppm").string()},
        {{"ocr", "--number", "1"}, "No text was recognised in the 1 selected subpic", ""},
        {{"export-srt", "--number", "1", "--out", (dir / "t.srt").string()},
         "None of the 1 selected subpics has recognised text",
         (dir / "t.srt").string()},
        {{"export-sup", "--number", "7", "--out", (dir / "n.sup").string()},
         "No subpic is selected",
         (dir / "n.sup").string()},
        {{"export-vobsub", "--number", "7", "--out", (dir / "n").string()},
         "No subpic is selected",
         (dir / "n.idx").string()},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        // The input file comes last on each command line, so the rows hold only the command and
        // its options.
        c.args.push_back(path);
        auto r = RunCli(c.args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The ocr row names no output file, so there is nothing to look for.
        if (!c.file.empty()) {
            EXPECT_FALSE(fs::exists(c.file));
        }
    }
    // The unit in the frame is still written.
    auto ok = RunCli({"dump-pixels", "0", "--out", (dir / "ok.pgm").string(), path});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(fs::exists(dir / "ok.pgm"));
}

// An IFO that cannot be read (a scratched or badly copied disc) leaves its .BUP, which
// holds the same tables: the scan takes the colour tables and stream languages from it
// and says so. With both damaged the units are still found, without either.
TEST(CliScan, AnIfoThatCannotBeReadIsReplacedByItsBup)
{
    QM_REQUIRE_DISC("pal");
    auto overwrite = [](const fs::path &p, const std::vector<uint8_t> &bytes) {
        std::ofstream(p, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    };
    const size_t ifoBytes = size_t(fs::file_size(qm::test::DiscFile("pal", "VTS_01_0.IFO")));
    struct Case
    {
        const char *name;
        std::function<void(const fs::path &)> damage;
        bool bupToo;
    } cases[] = {
        {"missing", [](const fs::path &p) { fs::remove(p); }, false},
        {"cut short before its PGC table",
         [](const fs::path &p) { fs::resize_file(p, 3000); },
         false},
        {"zeroed",
         [&](const fs::path &p) { overwrite(p, std::vector<uint8_t>(ifoBytes, 0)); },
         false},
        {"zeroed, its .BUP missing too",
         [&](const fs::path &p) { overwrite(p, std::vector<uint8_t>(ifoBytes, 0)); },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qm::test::DiscCopy copy("pal", "ifo-from-bup");
        c.damage(copy.videoTs / "VTS_01_0.IFO");
        if (c.bupToo)
            fs::remove(copy.videoTs / "VTS_01_0.BUP");
        const std::string vob = (copy.videoTs / "VTS_01_1.VOB").string();
        auto scan = RunCli({"-v", "scan", "-F", vob});
        ASSERT_EQ(scan.status, 0) << scan.err;
        EXPECT_NE(scan.out.find("Subpics: 40"), std::string::npos) << scan.out;
        auto palette = RunCli({"palette", "--vcid", "1/1", "-F", vob});
        if (c.bupToo) {
            EXPECT_EQ(scan.out.find("Stream 0x20 (en)"), std::string::npos) << scan.out;
            EXPECT_EQ(palette.status, 1) << palette.out;
            continue;
        }
        EXPECT_NE(scan.out.find("Stream 0x20 (en) WS+LB+P&S"), std::string::npos) << scan.out;
        EXPECT_NE(scan.out.find("Stream 0x21 (fr) WS+LB+P&S"), std::string::npos) << scan.out;
        EXPECT_NE(scan.err.find("VTS_01_0.BUP"), std::string::npos) << scan.err;
        ASSERT_EQ(palette.status, 0) << palette.err;
        EXPECT_NE(palette.out.find(" 1: 255 255 255"), std::string::npos) << palette.out;
    }
}
