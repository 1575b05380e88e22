// The OCR and what is built on it, on the generated discs whose rendered text is known:
// the recognised text against the truth, the .srt export read back by FFmpeg, the
// hearing-impaired removal on the subtitles made for it, and the CLI commands.
#include "FfmpegSubtitles.h"
#include "TestSupport.h"
#include "app/Preferences.h"
#include "app/WorkspaceSettings.h"
#include "ocr/HearingImpaired.h"
#include "ocr/OcrDriver.h"
#include "ocr/TextSearch.h"
#include "spu/ControlSequence.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/Render.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "vob/SpuStore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace qm {
namespace {

namespace fs = std::filesystem;

// Recognises the text of scanned subtitle units in this process and through the command line tool,
// and compares both with the discs' truth data and with FFmpeg. OpenTitle scans a title into a
// store whose streams hold the units, and a recognition leaves its text and box count in the unit
// itself, where Lines picks them up. The fixture's pixel map and OCR driver are handed to one call
// after another, so what the map holds belongs to the unit analysed last. Command line output
// comes back as .srt text, unit numbers or JSON. The test that saves works on a copy of the disc,
// and the unsaved edits stay in memory.
std::unique_ptr<SpuStore> OpenTitle(const fs::path &videoTs)
{
    return test::OpenAndScan(test::TitleFiles(videoTs));
}

// Stops at the first empty row, so rows after it are not read. A unit without text gives an empty
// vector, which the tests compare with {}.
std::vector<std::string> Lines(const OcrText &text)
{
    std::vector<std::string> out;
    for (const auto &l : text) {
        if (l[0] == '\0')
            break;
        out.emplace_back(l.data());
    }
    return out;
}

std::vector<std::string> TruthLines(const nlohmann::json &subtitle)
{
    return subtitle["lines"].get<std::vector<std::string>>();
}

// The Levenshtein distance in bytes, keeping only two rows of the table: "cat" against "cut" gives
// 1, "Hi." against "Hi" gives 1. A character of several bytes can count more than once.
size_t EditDistance(const std::string &a, const std::string &b)
{
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    // Row 0 of the table: making the first j characters of b out of nothing takes j insertions.
    for (size_t j = 0; j <= b.size(); ++j)
        prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        // The cheapest of dropping a[i - 1], inserting b[j - 1], or going on from the diagonal,
        // which costs 1 only where the two characters differ.
        for (size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
        // The finished row becomes prev for the next round. That is why the result is read from
        // prev, and why an empty a gives b.size() without any round.
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

// Puts a line end between lines but none after the last: {"a", "b"} gives "a\nb", and no lines
// give an empty string.
std::string Joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (const auto &l : lines)
        s += (s.empty() ? "" : "\n") + l;
    return s;
}

// GoogleTest makes a new fixture object for each test, so neither the map nor the driver carries
// anything from one test to the next.
class OcrDisc : public ::testing::Test
{
protected:
    PixelMap map;
    OcrDriver ocr;
};

// Misread characters are summed over all three discs and judged once at the end, so a single bad
// unit doesn't fail the test by its text. The number of lines and of boxes is still checked for
// each unit.
TEST_F(OcrDisc, RecognisedTextMatchesTheRenderedLines)
{
    QM_REQUIRE_DISC("pal");
    size_t chars = 0, errors = 0;
    for (const char *disc : {"pal", "ntsc", "sample"}) {
        auto store = OpenTitle(test::DiscDir(disc) / "VIDEO_TS");
        const auto truth = test::Truth(disc);
        for (const auto &stream : truth["subtitleStreams"]) {
            // Stream ids start at 0x20 and the store's streams at 0, so id 0x21 is streams[1].
            const auto &units = store->streams[size_t(stream["id"].get<int>() - 0x20)];
            const auto &subs = stream["subtitles"];
            // Must stop the test when it fails, because the loop below uses one index for both
            // lists.
            ASSERT_EQ(units.size(), subs.size()) << disc;
            for (size_t i = 0; i < units.size(); ++i) {
                ASSERT_EQ(ocr.RunOcr(*units[i], map, {}), OcrOutcome::Recognised);
                const auto want = TruthLines(subs[i]);
                const auto got = Lines(units[i]->ocrText);
                EXPECT_EQ(got.size(), want.size()) << disc << " " << Joined(want);
                const std::string w = Joined(want);
                chars += w.size();
                // Both sides are joined with line ends, so a line that was split or merged costs
                // an error for its line end too.
                errors += EditDistance(w, Joined(got));
                // A record per character, blank and line end: about as many as the text has.
                EXPECT_GE(units[i]->ocrBoxCount, int(w.size()) - 4) << w;
            }
        }
    }
    // 20 errors in 1000 characters give 98.00 and just pass; 21 give 97.90 and fail.
    const double accuracy = 100.0 * double(chars - errors) / double(chars);
    std::printf("OCR character accuracy on the generated discs: %.2f%% (%zu errors in %zu)\n",
                accuracy,
                errors,
                chars);
    EXPECT_GE(accuracy, 98.0);
}

TEST_F(OcrDisc, RecognitionsOnSeveralThreadsReadWhatOneThreadReads)
{
    QM_REQUIRE_DISC("pal");
    auto store = OpenTitle(test::DiscDir("pal") / "VIDEO_TS");
    // These are plain pointers to the scanned units, so the store has to outlive the threads
    // below.
    const auto units = store->MasterSnapshot();
    std::vector<std::vector<std::string>> alone;
    for (SpuRecord *r : units) {
        ocr.RunOcr(*r, map, {});
        // Copied out as strings, because the threaded runs below write their text into the same
        // records.
        alone.push_back(Lines(r->ocrText));
    }
    // Four threads, two of them sharing a driver; every unit is recognised by one thread
    // in a map of that thread's own.
    OcrDriver other;
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads run. The rest
    // is captured by reference and stays valid, as the threads are joined before the test ends.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            PixelMap own;
            OcrDriver &driver = t < 2 ? ocr : other;
            // Steps of four from a different start: thread 1 takes units 1, 5, 9 and so on. No two
            // threads touch the same record, so the records need no lock.
            for (size_t i = size_t(t); i < units.size(); i += 4)
                for (int round = 0; round < 3; ++round)
                    driver.RunOcr(*units[i], own, {});
        });
    // The texts may be read only after all threads have ended, and destroying a thread that was
    // not joined would terminate the program.
    for (auto &t : threads)
        t.join();
    for (size_t i = 0; i < units.size(); ++i)
        EXPECT_EQ(Lines(units[i]->ocrText), alone[i]) << i;
}

// One entry of a .srt file.
struct SrtEntry
{
    int number = 0;
    // The whole timing line, "start --> end", left unsplit; the tests cut it at the arrow.
    std::string times;
    std::vector<std::string> lines;
};

// Walks the lines with a state: 0 waits for an entry's number, 1 takes the timing line, 2 collects
// text until an empty line closes the entry. With crlf every line has to end in CR, and one that
// doesn't is reported but still parsed.
std::vector<SrtEntry> ParseSrt(const std::string &text, bool crlf)
{
    std::vector<SrtEntry> entries;
    std::istringstream in(text);
    std::string line;
    SrtEntry e;
    int state = 0;
    // getline removes only the LF, so a CR is still at the end of the line here.
    while (std::getline(in, line)) {
        if (crlf) {
            EXPECT_TRUE(!line.empty() && line.back() == '\r') << "line without CR: " << line;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
        } else if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (state == 0) {
            // Further empty lines between entries are skipped.
            if (line.empty())
                continue;
            // Clears the lines of the entry before, which would otherwise run on into this one.
            e = SrtEntry{};
            // Throws if the line doesn't begin with a number, which GoogleTest reports as a
            // failure of the test.
            e.number = std::stoi(line);
            state = 1;
        } else if (state == 1) {
            e.times = line;
            state = 2;
        } else if (line.empty()) {
            // An entry counts only once its empty line is read. One cut off by the end of the text
            // is not added and leaves the state at 1 or 2, which the check after the loop reports.
            entries.push_back(e);
            state = 0;
        } else {
            e.lines.push_back(line);
        }
    }
    EXPECT_EQ(state, 0) << "the last entry is not closed by an empty line";
    return entries;
}

// "HH:MM:SS,mmm" in milliseconds.
int64_t Ms(const std::string &t)
{
    int h = 0, m = 0, s = 0, ms = 0;
    EXPECT_EQ(std::sscanf(t.c_str(), "%d:%d:%d,%d", &h, &m, &s, &ms), 4) << t;
    // "00:01:02,345" gives ((0 * 60 + 1) * 60 + 2) * 1000 + 345 = 62345. The hours are widened
    // first, so the whole sum is done in 64 bits.
    return ((int64_t(h) * 60 + m) * 60 + s) * 1000 + ms;
}

// Checks the exported file twice: parsed here against the truth, then as FFmpeg reads it against
// that same parse.
TEST_F(OcrDisc, SrtExportHasEveryEntryOnTheTitleTimeLineAndFfmpegReadsItBack)
{
    QM_REQUIRE_DISC("pal");
    if (!test::HaveProgram("ffprobe") || !test::HaveProgram("ffmpeg"))
        GTEST_SKIP() << "no ffprobe/ffmpeg";
    for (const char *disc : {"pal", "ntsc"}) {
        SCOPED_TRACE(disc);
        const auto dir = test::TempDir("srtexport");
        const fs::path srt = dir / "title.srt";
        std::vector<std::string> args{test::CliPath(), "export-srt", "--out", srt.string()};
        const auto files = test::TitleFiles(test::DiscDir(disc) / "VIDEO_TS");
        args.insert(args.end(), files.begin(), files.end());
        const auto run = test::RunProcess(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // Opened as binary so that the CRs reach ParseSrt, which insists on them here.
        std::ifstream in(srt, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto entries = ParseSrt(text, true);

        // Every subtitle of the title, in scan order, numbered from 1 by its place in the
        // selection (all units here), starting at its title time and lasting its stop time.
        const auto truth = test::Truth(disc);
        struct Want
        {
            double start, end;
            std::vector<std::string> lines;
        };
        std::vector<Want> wants;
        for (const auto &s : truth["subtitleStreams"])
            for (const auto &sub : s["subtitles"])
                wants.push_back(
                    {sub["start"].get<double>(), sub["end"].get<double>(), TruthLines(sub)});
        // The truth lists its subtitles stream by stream, while the export has one sequence for
        // all streams. std::sort doesn't keep the order of equal starts, so the pairing by index
        // relies on the starts being different.
        std::sort(wants.begin(), wants.end(), [](const Want &a, const Want &b) {
            return a.start < b.start;
        });
        ASSERT_EQ(entries.size(), wants.size());
        // The time line is real time (90 kHz) for PAL and NTSC alike.
        const bool pal = std::string(disc) == "pal";
        const double scale = 1.0;
        // The length of one frame, for the upper limit on the stop time. A PAL subtitle of 2
        // seconds may last from 1999 to 2081 ms: two frames of 40 ms and 1 ms for rounding.
        const double frameMs = pal ? 40.0 : 1000.0 / 30.0;
        size_t lineCountMatches = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto &e = entries[i];
            EXPECT_EQ(e.number, int(i + 1));
            const auto arrow = e.times.find(" --> ");
            ASSERT_NE(arrow, std::string::npos) << e.times;
            const int64_t start = Ms(e.times.substr(0, arrow));
            // 5 is the length of " --> ".
            const int64_t end = Ms(e.times.substr(arrow + 5));
            EXPECT_NEAR(double(start), wants[i].start * 1000.0 * scale, 1.0) << e.times;
            // The stop lies on the frame grid, at most two frames after the asked-for end.
            const double duration = (wants[i].end - wants[i].start) * 1000.0;
            EXPECT_GE(double(end - start), duration * scale - 1.0) << e.times;
            EXPECT_LE(double(end - start), duration * scale + 2 * frameMs + 1.0) << e.times;
            // Adds 1 where the counts agree. Only the number of lines is compared, not their text,
            // since the recognition may misread a character.
            lineCountMatches += e.lines.size() == wants[i].lines.size();
        }
        EXPECT_EQ(lineCountMatches, entries.size());

        // FFmpeg's reading of the file: the same entries, times and text.
        const auto probe = test::RunProcess({"ffprobe",
                                             "-v",
                                             "error",
                                             "-show_entries",
                                             "packet=pts_time,duration_time",
                                             "-of",
                                             "json",
                                             srt.string()});
        ASSERT_EQ(probe.status, 0) << probe.err;
        // ffprobe's JSON gives the times as strings in seconds, hence the std::stod below.
        const auto packets = nlohmann::json::parse(probe.out)["packets"];
        ASSERT_EQ(packets.size(), entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto arrow = entries[i].times.find(" --> ");
            const double start = double(Ms(entries[i].times.substr(0, arrow))) / 1000.0;
            const double end = double(Ms(entries[i].times.substr(arrow + 5))) / 1000.0;
            // Half a millisecond, which is less than the smallest step an .srt time can express,
            // so a time that is off by one step fails.
            EXPECT_NEAR(std::stod(packets[i]["pts_time"].get<std::string>()), start, 0.0005);
            EXPECT_NEAR(std::stod(packets[i]["duration_time"].get<std::string>()),
                        end - start,
                        0.0005);
        }
        const auto copy
            = test::RunProcess({"ffmpeg", "-v", "error", "-i", srt.string(), "-f", "srt", "-"});
        ASSERT_EQ(copy.status, 0) << copy.err;
        // FFmpeg writes its .srt with plain LF, so no CR is asked for.
        const auto again = ParseSrt(copy.out, false);
        ASSERT_EQ(again.size(), entries.size());
        // FFmpeg drops the blanks at the end of a line.
        auto trimmed = [](std::vector<std::string> lines) {
            // Cuts after the last character that is not a blank. For a line of blanks only,
            // find_last_not_of gives npos, and npos + 1 wraps to 0, which empties the line.
            for (auto &l : lines)
                l.erase(l.find_last_not_of(' ') + 1);
            return lines;
        };
        for (size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(again[i].lines, trimmed(entries[i].lines)) << i;
        fs::remove_all(dir);
    }
}

// The pal disc's hearing-impaired subtitles of stream 0x20, by their place in the stream.
enum PalSubtitle { kLaughs = 1, kLaughsHello = 2, kDoorSlams = 3, kManNoWay = 4, kOldMan = 5 };

// The engines this build can run: GOCR always, Tesseract where it is built in.
std::vector<OcrEngineKind> Engines()
{
    std::vector<OcrEngineKind> engines{OcrEngineKind::Gocr};
    if (OcrEngineAvailable(OcrEngineKind::Tesseract))
        engines.push_back(OcrEngineKind::Tesseract);
    return engines;
}

// An .srt that cannot be written whole (a full disk) is an error, and leaves the file that
// was there before, or none.
TEST_F(OcrDisc, SrtExportThatCannotBeWrittenWholeSaysSoAndKeepsTheOldFile)
{
    QM_REQUIRE_DISC("pal");
    if (!test::HaveProgram("strace"))
        GTEST_SKIP() << "no strace";
    const auto files = test::TitleFiles(test::DiscDir("pal") / "VIDEO_TS");
    // /dev/full refuses writes by itself and needs no injected error. In the two failFlush cases
    // the writes succeed and only the fsync fails.
    struct Case
    {
        const char *name;
        const char *out;    // in the case's folder unless absolute
        const char *before; // the file's contents before, or null for none
        bool failFlush;     // the flush to the disk fails (ENOSPC)
        const char *message;
    } cases[] = {
        {"a device that is full", "/dev/full", nullptr, false, "Couldn't write all of /dev/full"},
        {"over an older file, the disk full", "t.srt", "older\n", true, "Couldn't write all of"},
        {"a new file, the disk full", "t.srt", nullptr, true, "Couldn't write all of"},
        {"a folder that is not there",
         "none/t.srt",
         nullptr,
         false,
         "Couldn't open file for writing!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = test::TempDir("srtfull");
        const fs::path out = c.out[0] == '/' ? fs::path(c.out) : dir / c.out;
        // The temporary stream is closed at the end of this statement, so the old contents are in
        // the file before the tool starts.
        if (c.before)
            std::ofstream(out, std::ios::binary) << c.before;
        std::vector<std::string> args;
        // strace makes fsync return ENOSPC without a disk that is really full, and -f covers the
        // threads and child processes too. Leak detection is switched off because LeakSanitizer
        // can't work in a process that is being traced. strace ends with the status of the program
        // it ran, so the check for status 1 still judges the tool.
        if (c.failFlush)
            args = {"env",
                    "ASAN_OPTIONS=detect_leaks=0",
                    "strace",
                    "-f",
                    "-qq",
                    "-o",
                    "/dev/null",
                    "-e",
                    "trace=fsync",
                    "-e",
                    "inject=fsync:error=ENOSPC"};
        args.insert(args.end(), {test::CliPath(), "export-srt", "--out", out.string()});
        args.insert(args.end(), files.begin(), files.end());
        const auto run = test::RunProcess(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // /dev/full is a device outside the case's folder, so there is no file left to look at.
        if (c.out[0] == '/')
            continue;
        // Lists the whole folder instead of asking for one name, so a temporary file left behind
        // fails the test as well, and so does a folder "none" that the tool created.
        std::vector<std::string> left;
        for (const auto &e : fs::directory_iterator(dir))
            left.push_back(e.path().filename().string());
        if (c.before) {
            EXPECT_EQ(left, std::vector<std::string>{"t.srt"});
            std::ifstream in(out, std::ios::binary);
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), c.before);
        } else {
            // The message is built only on failure, so front() is never called on an empty list.
            EXPECT_TRUE(left.empty()) << left.front();
        }
    }
}

TEST_F(OcrDisc, HearingImpairedTextLeavesTheBitmapsOfThePalDisc)
{
    QM_REQUIRE_DISC("pal");
    for (OcrEngineKind engine : Engines()) {
        SCOPED_TRACE(OcrEngineName(engine));
        // Opened again for each engine, because the removals below change the units in memory.
        auto store = OpenTitle(test::DiscDir("pal") / "VIDEO_TS");
        const auto &units = store->streams[0];
        // kOldMan is the highest index used below, so this covers them all.
        ASSERT_GT(units.size(), size_t(kOldMan));
        HearingImpairedSettings settings = HearingImpairedSettingsFrom(Preferences{});
        settings.removeLabels = true;
        settings.ocr.engine = engine;

        struct Case
        {
            int index;
            std::vector<std::string> after;
        } cases[] = {
            {kLaughs, {}},
            {kLaughsHello, {"Hello"}},
            {kDoorSlams, {"- Hi."}},
            {kManNoWay, {"No way"}},
            {kOldMan, {"Old man: no way"}}, // unchanged
        };
        for (const auto &c : cases) {
            SpuRecord &r = *units[size_t(c.index)];
            HideHearingImpaired(r, map, ocr, settings);
            // The removal ran the OCR again on the new bitmap.
            EXPECT_EQ(Lines(r.ocrText), c.after);
            // A unit whose whole text was removed has no boxes left; any other still has some.
            EXPECT_EQ(r.ocrBoxCount > 0, !c.after.empty());
            EXPECT_FALSE(ContainsAnyChar(r, "[]", true));
            EXPECT_EQ(r.modified, c.index != kOldMan);
            // The original text stays what the first recognition read.
            if (r.modified) {
                // ocrText now holds the second reading and savedOcrText the first, so the two must
                // differ where something was removed.
                EXPECT_NE(Lines(r.savedOcrText), c.after) << c.index;
            }
        }
        // With labels off, the label stays.
        SpuRecord &man = *units[size_t(kManNoWay)];
        // Brings back the unit as it was before the removal above, label included.
        ASSERT_EQ(man.Reload(), 0);
        // The boxes in the record describe the bitmap without its label. A count of 0, as for a
        // unit with no text, discards them before the next removal.
        man.ocrBoxCount = 0;
        settings.removeLabels = false;
        HideHearingImpaired(man, map, ocr, settings);
        EXPECT_EQ(Lines(man.ocrText), std::vector<std::string>{"MAN: No way"});
    }
}

TEST_F(OcrDisc, CliFindPrintsTheMatchingUnits)
{
    QM_REQUIRE_DISC("pal");
    auto find = [](std::vector<std::string> extra) {
        std::vector<std::string> args{test::CliPath(), "find"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto files = test::TitleFiles(test::DiscDir("pal") / "VIDEO_TS");
        args.insert(args.end(), files.begin(), files.end());
        const auto r = test::RunProcess(args);
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this lambda
        // returns a string.
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    // The units' numbers in scan order, from a listing.
    std::vector<std::string> list{test::CliPath(), "list", "--json"};
    const auto files = test::TitleFiles(test::DiscDir("pal") / "VIDEO_TS");
    list.insert(list.end(), files.begin(), files.end());
    const auto listed = test::RunProcess(list);
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::map<std::pair<int, int>, int> number; // (stream, index) -> number
    std::istringstream in(listed.out);
    // The listing has one JSON object on each line.
    for (std::string line; std::getline(in, line);) {
        const auto j = nlohmann::json::parse(line);
        number[{j["streamId"].get<int>(), j["indexInStream"].get<int>()}] = j["number"].get<int>();
    }
    // The output expected for one unit: its number and a line end. Answers for several units are
    // joined in scan order.
    auto n = [&](int index) { return std::to_string(number[{0x20, index}]) + "\n"; };
    // Case is ignored unless asked for, so this finds both "No way" and "no way"; the next search
    // finds only the second.
    EXPECT_EQ(find({"no way"}), n(kManNoWay) + n(kOldMan));
    EXPECT_EQ(find({"--case-sensitive", "no way"}), n(kOldMan));
    EXPECT_EQ(find({"--stream", "0x20", "jumps over"}), "") << "split over two lines";
    EXPECT_EQ(find({"--stream", "0x20", "lazy dog"}), n(6) + n(12));
}

TEST_F(OcrDisc, CliEraseAndRemoveHiPrintTheNewText)
{
    QM_REQUIRE_DISC("pal");
    const auto files = test::TitleFiles(test::DiscDir("pal") / "VIDEO_TS");
    // Puts the program's path in front and the title's files behind, so callers give only the
    // command and its options.
    auto cli = [&](std::vector<std::string> args) {
        args.insert(args.begin(), test::CliPath());
        args.insert(args.end(), files.begin(), files.end());
        return test::RunProcess(args);
    };
    // The unit reading "MAN: No way".
    const auto found = cli({"find", "--case-sensitive", "MAN:"});
    ASSERT_EQ(found.status, 0) << found.err;
    // The first line of the output is the unit's number. With no output, find gives npos and
    // substr an empty string, which the next check catches.
    const std::string number = found.out.substr(0, found.out.find('\n'));
    ASSERT_FALSE(number.empty());

    // The range includes both ends: 0-4 covers "M", "A", "N", ":" and the blank, five characters,
    // and leaves "No way". Nothing is saved, so the next command finds the label in place again.
    const auto erased = cli({"erase", number, "--chars", "0-4", "--json"});
    ASSERT_EQ(erased.status, 0) << erased.err;
    const auto j = nlohmann::json::parse(erased.out);
    EXPECT_EQ(j["lines"], (std::vector<std::string>{"No way"}));
    EXPECT_GT(j["boxes"].get<int>(), 0);

    const auto labels = cli({"remove-hi", "--labels", "--number", number, "--json"});
    ASSERT_EQ(labels.status, 0) << labels.err;
    EXPECT_EQ(nlohmann::json::parse(labels.out)["lines"], (std::vector<std::string>{"No way"}));
    // Without --labels the unit is not changed, so nothing is printed.
    const auto none = cli({"remove-hi", "--number", number, "--json"});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "");

    // A range that runs backwards is rejected as a wrong argument with status 2. A well-formed one
    // beyond the end of the unit's text fails with status 1.
    EXPECT_EQ(cli({"erase", number, "--chars", "4-2"}).status, 2);
    EXPECT_EQ(cli({"erase", number, "--chars", "500-600"}).status, 1);
}

// Takes only the first size bytes, so anything the buffer holds after them doesn't count in a
// comparison.
std::vector<uint8_t> Bytes(const SpuRecord &r)
{
    return {r.bytes.begin(), r.bytes.begin() + r.size};
}

TEST_F(OcrDisc, HearingImpairedRemovalSavedDecodesInFfmpegAsInOurReader)
{
    QM_REQUIRE_DISC("pal");
    for (OcrEngineKind engine : Engines()) {
        SCOPED_TRACE(OcrEngineName(engine));
        // Each engine gets a copy of its own, so the second doesn't start from units the first has
        // already changed.
        const fs::path copy = test::CopyDisc("pal", std::string("hisave-") + OcrEngineName(engine));
        const auto files = test::TitleFiles(copy);
        std::vector<std::string> args{test::CliPath(),
                                      "remove-hi",
                                      "--square",
                                      "--labels",
                                      "--ocr-engine",
                                      OcrEngineName(engine),
                                      "--stream",
                                      "0x20",
                                      "--save"};
        args.insert(args.end(), files.begin(), files.end());
        const auto run = test::RunProcess(args);
        ASSERT_EQ(run.status, 0) << run.err;

        // The original disc, which the tool didn't touch, is the reference for the copy it saved
        // to.
        auto before = OpenTitle(test::DiscDir("pal") / "VIDEO_TS");
        auto after = OpenTitle(copy);
        const auto &was = before->streams[0];
        const auto &now = after->streams[0];
        ASSERT_EQ(now.size(), was.size());
        // kOldMan is left out on purpose: its text has to survive the removal.
        const std::set<int> changed{kLaughs, kLaughsHello, kDoorSlams, kManNoWay};
        for (size_t i = 0; i < now.size(); ++i) {
            SCOPED_TRACE(i);
            // Every unit keeps its timing and commands; only the changed ones have new bytes.
            EXPECT_EQ(now[i]->contPts, was[i]->contPts);
            ASSERT_EQ(now[i]->SequenceCount(), was[i]->SequenceCount());
            EXPECT_EQ(DelayMs(*now[i], -1), DelayMs(*was[i], -1));
            // Checks both directions: a unit in the set must have new bytes, and one outside it
            // must have exactly the old ones.
            EXPECT_EQ(Bytes(*now[i]) != Bytes(*was[i]), changed.count(int(i)) == 1);
        }

        // A second recognition of the saved units no longer finds what was removed.
        struct Case
        {
            int index;
            std::vector<std::string> text;
        } cases[] = {
            {kLaughs, {}},
            {kLaughsHello, {"Hello"}},
            {kDoorSlams, {"- Hi."}},
            {kManNoWay, {"No way"}},
            {kOldMan, {"Old man: no way"}},
        };
        OcrSettings settings;
        settings.engine = engine;
        for (const auto &c : cases) {
            SpuRecord &r = *now[size_t(c.index)];
            ocr.RunOcr(r, map, settings);
            EXPECT_EQ(Lines(r.ocrText), c.text) << c.index;
        }
        // "[ laughs ]" alone: all background, so nothing of it is shown.
        ASSERT_EQ(Analyse(*now[kLaughs], map), 0);
        EXPECT_TRUE(now[kLaughs]->empty);
        EXPECT_EQ(AverageContrast(*now[kLaughs]), 0);
        // "- Hi." lost the line below it and moved down: its baseline is where the second
        // line's was (the two are measured the same way, so a line or two apart at most).
        SpuRecord &hi = *now[kDoorSlams];
        SpuRecord &hiWas = *was[kDoorSlams];
        ASSERT_EQ(Analyse(hiWas, map), 0);
        // The baseline counts from the top of the unit's area, so adding area[1] gives a line of
        // the video picture, which can be compared although the two bitmaps differ in height.
        const int bottomWas = hiWas.area[1] + hiWas.baseline;
        ASSERT_EQ(Analyse(hi, map), 0);
        EXPECT_NEAR(hi.area[1] + hi.baseline, bottomWas, 2);
        // The top edge must have moved down too, by more than 30 lines; the text did not just stay
        // where it was.
        EXPECT_GT(hi.area[1], hiWas.area[1] + 30);

        // FFmpeg demultiplexes the saved units from the copy and decodes them as we do.
        std::vector<test::FfmpegUnit> demuxed;
        // FFmpeg returns the units of all streams. Keeping those of 0x20 in their order makes an
        // index here mean the same unit as in now.
        for (auto &u : test::FfmpegUnits(files))
            if (u.streamId == 0x20)
                demuxed.push_back(std::move(u));
        ASSERT_EQ(demuxed.size(), now.size());
        for (int index : changed) {
            SCOPED_TRACE(index);
            SpuRecord &r = *now[size_t(index)];
            EXPECT_EQ(demuxed[size_t(index)].bytes, Bytes(r));
            const auto picture = test::FfmpegDecode(demuxed[size_t(index)].bytes);
            ASSERT_TRUE(picture.has_value());
            r.SelectSequence(0);
            // Fills the shared map with this unit's pixels. PixelAt below reads from that map, so
            // no other unit may be analysed in between.
            ASSERT_EQ(Analyse(r, map), 0);
            const auto contrasts = EffectiveContrasts(r);
            int mismatches = 0, shown = 0;
            for (int y = 0; y < r.height; ++y)
                for (int x = 0; x < r.width; ++x) {
                    const int ours = PixelAt(r, map, x, y);
                    // FFmpeg's picture is addressed in video coordinates, so the unit's own
                    // position is added.
                    const int theirs = picture->At(r.area[0] + x, r.area[1] + y);
                    const bool visible = contrasts[size_t(ours)] != 0;
                    shown += visible;
                    // A negative value means FFmpeg has no pixel there, which is right only where
                    // ours has contrast 0 and can't be seen. Wherever FFmpeg has a pixel, the
                    // values must be equal, even if it is transparent.
                    if (theirs < 0 ? visible : theirs != ours)
                        ++mismatches;
                }
            EXPECT_EQ(mismatches, 0);
            // For "[ laughs ]" nothing is shown, so FFmpeg's picture must not be visible either.
            EXPECT_EQ(picture->visible, shown > 0);
        }
        // The copy is the folder with the title's files; its parent is removed with it.
        fs::remove_all(copy.parent_path());
    }
}

} // namespace
} // namespace qm
