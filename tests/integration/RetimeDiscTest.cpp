// Retiming on copies of the generated discs, checked by a fresh scan, FFmpeg (ffprobe and
// decoded frame checksums), libdvdread, lsdvd and the structural check of the whole title.
#include "LogCapture.h"
#include "RecordingHooks.h"
#include "TestSupport.h"
#include "TitleCheck.h"
#include "spu/ControlSequence.h"
#include "spu/Picture.h"
#include "spu/SpuEdit.h"
#include "vob/SpuStore.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace qm;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Loads and scans a copied disc from its first title VOB. The ASSERT needs a function returning
// void and leaves only this helper, so after a failed scan the calling test still goes on.
void ScanDir(SpuStore &store, const fs::path &videoTs)
{
    store.Reset();
    store.files.ExpandFullDomain((videoTs / "VTS_01_1.VOB").string());
    store.Scan({});
    ASSERT_EQ(store.scanState, kScanFinished);
}

// FFmpeg's checksums of one stream: decoded frames, or the packets with copy.
std::string FrameMd5(const std::string &input, const std::string &map, bool copy = false)
{
    // The map selects a single stream, so a later difference points to that stream alone. The
    // codec option has to stand between the input and the output, which is why it is inserted here
    // and the output arguments follow.
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-i", input, "-map", map};
    if (copy)
        args.insert(args.end(), {"-c", "copy"});
    args.insert(args.end(), {"-f", "framemd5", "-"});
    auto r = test::RunProcess(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Two empty listings would compare equal before and after a move, so a listing too short to
    // hold real frames fails here.
    EXPECT_GT(r.out.size(), 100u) << map;
    return r.out;
}

// What a unit is, independent of where it lies: stream, time and bytes.
struct UnitPrint
{
    // Both comparisons use the same three members: the order sorts the multiset, and equality
    // compares two multisets unit by unit.
    int stream;
    uint32_t pts;
    std::vector<uint8_t> bytes;
    bool operator<(const UnitPrint &o) const
    {
        return std::tie(stream, pts, bytes) < std::tie(o.stream, o.pts, o.bytes);
    }
    bool operator==(const UnitPrint &o) const = default;
};

// The time is a separate argument so that a unit can also be described at a time it does not have
// yet. Only the first r.size bytes count; anything the buffer holds beyond them is left out.
UnitPrint Print(const SpuRecord &r, uint32_t pts)
{
    return {r.streamNumber, pts, std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + r.size)};
}

// The VOBU index a "Moving spu N from VOBU c to VOBU v" log line names.
int TargetVobu(const test::LogCapture &log, uint32_t spu)
{
    // The first line that yields all four numbers for this unit wins, and -1 means that no move
    // was logged. Units are renumbered by a run, so the caller has to pass the number the unit had
    // when that run started.
    for (const auto &line : log.Lines()) {
        int n, c, v, k;
        if (std::sscanf(line.c_str(), "Moving spu %d from VOBU %d to VOBU %d -- %d", &n, &c, &v, &k)
                == 4
            && n == int(spu))
            return v;
    }
    return -1;
}

class RetimeDiscTest : public testing::Test
{
protected:
    // The reset takes no store, so it acts on state that outlives a single test.
    void SetUp() override { ResetParseErrorReports(); }
    // A new fixture is built for each test, so alerts recorded in one test cannot show up in the
    // next.
    test::RecordingHooks hooks;
};

} // namespace

// The baseline for the retiming tests: the checks they apply after a change must pass on discs
// that nobody changed.
TEST(RetimeDisc, TheUntouchedDiscsPassTheStructuralCheck)
{
    for (std::string disc : {"pal", "ntsc", "menu", "sample"}) {
        SCOPED_TRACE(disc);
        QM_REQUIRE_DISC(disc);
        const fs::path dir = test::CopyDisc(disc, "untouched");
        test::TitleCheck check = test::CheckTitleStructure(dir);
        EXPECT_EQ(test::ProductCheckProblems(dir), "");
        EXPECT_EQ(test::ProductCheckProblems(dir), "");
        // The copy goes before the skip below, which leaves the test at once.
        fs::remove_all(dir.parent_path());
        if (!check.available)
            GTEST_SKIP() << "libdvdread not available";
        EXPECT_TRUE(check.ok()) << check.Summary();
        // The lower bounds show that the check really visited something; a check that looked at
        // nothing would report no problem either.
        EXPECT_GT(check.searchPointers, check.navPacks);
        EXPECT_GT(check.referenceEnds, 0);
        EXPECT_GT(check.syncAddresses, 0);
        EXPECT_GT(check.timeMapEntries, 0);
    }
}

// Records what FFmpeg and lsdvd see, moves one unit forward and another back, and compares again.
// The expected set of units is built before the first run, because the runs change the records it
// is built from.
TEST_F(RetimeDiscTest, UnitsMovedForwardAndBackAreFoundThereAndEverythingElsePlaysAsBefore)
{
    QM_REQUIRE_DISC("pal");
    if (!test::HaveProgram("ffmpeg") || !test::HaveProgram("ffprobe"))
        GTEST_SKIP() << "FFmpeg not installed";
    const json truth = test::Truth("pal");
    const fs::path dir = test::CopyDisc("pal", "retime");
    const std::string input = test::ConcatInput(dir, truth);

    // Before: FFmpeg's checksums of the video, both audio streams and the fr subtitles.
    const std::string video = FrameMd5(input, "0:v:0");
    const std::string audio0 = FrameMd5(input, "0:a:0");
    const std::string audio1 = FrameMd5(input, "0:a:1");
    // The subtitles are compared as undecoded packets, so their exact bytes and times count.
    const std::string french = FrameMd5(input, "0:s:1", true);
    // Makes sure that the mapped stream is a subtitle stream; otherwise the later comparison would
    // say nothing about the fr units.
    ASSERT_NE(french.find("dvd_subtitle"), std::string::npos) << french.substr(0, 400);
    const std::vector<uint64_t> englishPts = test::ProbeSubtitlePts(input)[0x20];
    // The status is looked at only further down: if this run fails, for instance because lsdvd is
    // not installed, the comparison is left out.
    auto lsdvdBefore = test::RunProcess({"lsdvd", dir.parent_path().string()});

    SpuStore store;
    ScanDir(store, dir);
    ASSERT_TRUE(store.retimeAllowed);
    hooks.answer = true; // the en stream has two units in one VOBU: go on
    // A multiset keeps equal units apart, so a unit that is lost or doubled shows up even if
    // another one looks the same.
    std::multiset<UnitPrint> expected;
    for (const SpuRecord *r : store.master)
        expected.insert(Print(*r, r->rawPts));

    // Unit #2 of the en stream 5 s later, then (in a second run, as the window does it)
    // unit #13 4 s earlier.
    SpuRecord *forward = store.streams[0][2];
    // The pointers are kept over both runs and read again afterwards for the new number and the
    // new times.
    SpuRecord *backward = store.streams[0][13];
    // The old times are saved here because RetimeSpu writes the new ones into the same records,
    // and the comparison with FFmpeg still needs the old ones.
    const uint32_t forwardOld = forward->rawPts, backwardOld = backward->rawPts;
    const uint32_t forwardPts = forwardOld + store.SecondsToPts(5.0);
    const uint32_t backwardPts = backwardOld - store.SecondsToPts(4.0);
    // Erasing by iterator removes exactly one entry, where erasing by value would remove all equal
    // ones. The find must succeed, since end() may not be erased; it does because the records
    // still have the times they were inserted with.
    expected.erase(expected.find(Print(*forward, forward->rawPts)));
    expected.erase(expected.find(Print(*backward, backward->rawPts)));
    expected.insert(Print(*forward, forwardPts));
    expected.insert(Print(*backward, backwardPts));

    // Opened before the first run and kept for both, as TargetVobu later reads the lines of both
    // moves from it.
    test::LogCapture log(dir.parent_path() / "retime.log");
    const uint32_t forwardNumber = forward->spuNumber;
    RetimeReport first = store.RetimeSpu(forwardNumber, 5.0);
    // The message guards against an empty list because a run can fail without raising an alert.
    EXPECT_EQ(first.moved, 1) << (hooks.alerts.empty() ? "" : hooks.alerts.front());
    store.files.ReopenFiles();
    const uint32_t backwardNumber = backward->spuNumber; // renumbered by the first run
    RetimeReport second = store.RetimeSpu(backwardNumber, -4.0);
    EXPECT_EQ(second.moved, 1) << (hooks.alerts.empty() ? "" : hooks.alerts.front());
    // The streamed text is evaluated only when the expectation fails, and then there is a first
    // alert, so front() is never called on an empty list.
    EXPECT_TRUE(hooks.alerts.empty()) << hooks.alerts.front();
    EXPECT_EQ(forward->rawPts, forwardPts);
    EXPECT_EQ(backward->rawPts, backwardPts);
    const int forwardVobu = TargetVobu(log, forwardNumber);
    const int backwardVobu = TargetVobu(log, backwardNumber);
    ASSERT_GE(forwardVobu, 0);
    ASSERT_GE(backwardVobu, 0);

    // A fresh scan finds every unit; the two at their new times, in the VOBUs they were
    // moved to, with the same bytes; all others as they were.
    SpuStore fresh;
    // Reads the files again into a second store, so the result comes from the disc and not from
    // records the runs updated in memory.
    ScanDir(fresh, dir);
    std::multiset<UnitPrint> found;
    for (const SpuRecord *r : fresh.master)
        found.insert(Print(*r, r->rawPts));
    EXPECT_TRUE(found == expected) << "units differ from the expected set";
    // The logged VOBU numbers are used as indexes into the fresh store below, which holds only if
    // the number of VOBUs did not change.
    ASSERT_EQ(fresh.vobus.size(), store.vobus.size());
    // The first element spells out std::pair so that the list has a type; the second is then
    // converted to it.
    for (auto [pts, vobu] : {std::pair{forwardPts, forwardVobu}, {backwardPts, backwardVobu}}) {
        const SpuRecord *moved = nullptr;
        for (const SpuRecord *r : fresh.streams[0])
            if (r->rawPts == pts)
                moved = r;
        ASSERT_NE(moved, nullptr) << "no unit at PTS " << pts;
        // The unit has to be found behind the navigation pack that opens the target VOBU, not
        // merely somewhere near it.
        EXPECT_EQ(moved->navLba, fresh.vobus[size_t(vobu)].startLba) << "PTS " << pts;
        // The VOBU plays at about that time.
        EXPECT_NEAR(double(fresh.vobus[size_t(vobu)].startPtm), double(pts), 1.5 * 90000);
    }
    EXPECT_EQ(fresh.streamCount, store.streamCount);

    // FFmpeg: the en stream's packets at the new times; everything else as before.
    std::vector<uint64_t> expectedPts = englishPts;
    // Each replacement changes the entries equal to the old time and leaves the rest of the en
    // stream alone.
    std::replace(expectedPts.begin(), expectedPts.end(), uint64_t(forwardOld), uint64_t(forwardPts));
    std::replace(expectedPts.begin(),
                 expectedPts.end(),
                 uint64_t(backwardOld),
                 uint64_t(backwardPts));
    // Both lists are sorted because a unit that moves by several seconds can pass its neighbours,
    // which changes the order in which the packets are listed.
    std::sort(expectedPts.begin(), expectedPts.end());
    std::vector<uint64_t> probed = test::ProbeSubtitlePts(input)[0x20];
    std::sort(probed.begin(), probed.end());
    EXPECT_EQ(probed, expectedPts);
    EXPECT_EQ(FrameMd5(input, "0:v:0"), video);
    EXPECT_EQ(FrameMd5(input, "0:a:0"), audio0);
    EXPECT_EQ(FrameMd5(input, "0:a:1"), audio1);
    EXPECT_EQ(FrameMd5(input, "0:s:1", true), french);

    // The whole title is coherent; libdvdread and lsdvd read it as before.
    test::TitleCheck check = test::CheckTitleStructure(dir);
    EXPECT_EQ(test::ProductCheckProblems(dir), "");
    if (check.available) {
        EXPECT_TRUE(check.ok()) << check.Summary();
    }
    if (lsdvdBefore.status == 0) {
        auto lsdvdAfter = test::RunProcess({"lsdvd", dir.parent_path().string()});
        EXPECT_EQ(lsdvdAfter.status, 0) << lsdvdAfter.err;
        EXPECT_EQ(lsdvdAfter.out, lsdvdBefore.out);
    }
    fs::remove_all(dir.parent_path());
}

// The other path through RetimeSpu: when the new time still falls into the unit's own VOBU, the
// packs stay where they are and only their contents change.
TEST_F(RetimeDiscTest, AShiftWithinTheVobuRewritesOnlyThePtsAndLeavesTheIfo)
{
    QM_REQUIRE_DISC("pal");
    const json truth = test::Truth("pal");
    const fs::path dir = test::CopyDisc("pal", "retime-pts");
    // One copy serves for both files below: the BUP is compared with the IFO as it was, so the two
    // must start out identical.
    const std::vector<uint8_t> ifo = test::ReadFileBytes(dir / "VTS_01_0.IFO");
    std::vector<std::vector<uint8_t>> vobs;
    for (const auto &name : truth["titleVobs"])
        vobs.push_back(test::ReadFileBytes(dir / name.get<std::string>()));

    SpuStore store;
    ScanDir(store, dir);
    hooks.answer = true; // the en stream has two units in one VOBU: go on
    // Unit 0 lies in VOBU c; a time half way into c keeps it there.
    SpuRecord *u = store.master[0];
    // Ends at the last VOBU that starts at or before the unit's first pack. With starts at 0, 200
    // and 450 and a pack at 230, c stops at 1 because 450 lies behind the pack.
    size_t c = 0;
    while (c + 1 < store.vobus.size() && store.vobus[c + 1].startLba <= int32_t(u->packs[0].lba))
        ++c;
    // The midpoint needs a following VOBU, so the unit may not lie in the last one. Starts at
    // 90000 and 135000 give a target of 112500.
    const uint32_t target = (store.vobus[c].startPtm + store.vobus[c + 1].startPtm) / 2;
    const double seconds = store.PtsToSeconds(target - u->rawPts);
    // The expected time goes through seconds and back, as the shift is handed over in seconds; any
    // rounding on the way is then part of the expectation, which the target itself would lack.
    const uint32_t newPts = u->rawPts + store.SecondsToPts(seconds);
    ASSERT_GT(newPts, store.vobus[c].startPtm);
    // Copied before the run, since the record may change when the unit is written back.
    const std::vector<uint8_t> bytes(u->bytes.begin(), u->bytes.begin() + u->size);
    std::set<uint32_t> unitSectors;
    // Only the first packCount entries describe packs of this unit.
    for (uint32_t k = 0; k < u->packCount; ++k)
        unitSectors.insert(u->packs[k].lba);

    test::LogCapture log(dir.parent_path() / "retime.log");
    RetimeReport report = store.RetimeSpu(u->spuNumber, seconds);
    EXPECT_EQ(report.ptsOnly, 1);
    EXPECT_EQ(report.moved, 0);
    // The text names number 0, which is the number of the first record in master.
    EXPECT_TRUE(log.Has("No moving required for spu 0, setting PTS"));
    EXPECT_FALSE(log.Has("Updating IFO")) << "a single retime that moved nothing ends there";

    EXPECT_EQ(test::ReadFileBytes(dir / "VTS_01_0.IFO"), ifo);
    EXPECT_EQ(test::ReadFileBytes(dir / "VTS_01_0.BUP"), ifo);
    // Only the unit's own packs were written.
    int32_t lba = 0;
    // The sector number runs on from file to file, as the pack addresses do. If the first file has
    // 1000 sectors, the second starts at 1000. It is advanced in the loop header, so skipped
    // sectors are counted too.
    for (size_t f = 0; f < vobs.size(); ++f) {
        const std::vector<uint8_t> now
            = test::ReadFileBytes(dir / truth["titleVobs"][f].get<std::string>());
        // Equal sizes are required here because the comparison below reads the old file at the
        // same offsets as the new one.
        ASSERT_EQ(now.size(), vobs[f].size());
        for (size_t s = 0; s < now.size() / 2048; ++s, ++lba) {
            if (unitSectors.count(uint32_t(lba)))
                continue;
            EXPECT_TRUE(std::equal(now.begin() + s * 2048,
                                   now.begin() + (s + 1) * 2048,
                                   vobs[f].begin() + s * 2048))
                << "sector " << lba;
        }
    }
    SpuStore fresh;
    ScanDir(fresh, dir);
    ASSERT_EQ(fresh.master.size(), store.master.size());
    const SpuRecord *again = fresh.master[0];
    EXPECT_EQ(again->rawPts, newPts);
    EXPECT_EQ(again->navLba, u->navLba);
    // The write-back may take the unit's free room into it; the bitmap and commands stay.
    EXPECT_EQ(again->SequenceCount(), 2);
    EXPECT_EQ(DelayMs(*again, -1), DelayMs(*u, -1));
    // The first four bytes hold the unit's size and the offset of its control sequences, which
    // change when the unit grows, so the comparison starts behind them.
    EXPECT_TRUE(std::equal(bytes.begin() + 4, bytes.begin() + 4 + 400, again->bytes.begin() + 4))
        << "pixel data";
    fs::remove_all(dir.parent_path());
}

namespace {

// The disc's files (the write journal beside them is not part of the disc).
std::map<std::string, std::vector<uint8_t>> ReadDir(const fs::path &dir)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().extension() != ".journal")
            files[e.path().filename().string()] = test::ReadFileBytes(e.path());
    return files;
}

// The CLI writes the fast-open cache after a run: into a private configuration
// directory.
class RetimeCli : public testing::Test
{
protected:
    void SetUp() override
    {
        // The path is kept in the fixture because TearDown has to remove the same directory.
        config = test::TempDir("retime-config");
        // Set in the environment of the test process, from which child processes inherit it. The
        // last argument replaces a value that is already there.
        setenv("QUILLMARCH_CONFIG_DIR", config.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("QUILLMARCH_CONFIG_DIR");
        fs::remove_all(config);
    }
    fs::path config;
};

} // namespace

TEST_F(RetimeCli, ABatchOfAStreamMovesEveryUnitAndTheTitleStaysCoherent)
{
    QM_REQUIRE_DISC("pal");
    const json truth = test::Truth("pal");
    const fs::path dir = test::CopyDisc("pal", "retime-cli");
    const std::string vob = (dir / "VTS_01_1.VOB").string();
    const std::string input = test::ConcatInput(dir, truth);
    const std::vector<uint64_t> french = test::ProbeSubtitlePts(input)[0x21];
    const std::vector<uint64_t> english = test::ProbeSubtitlePts(input)[0x20];
    ASSERT_EQ(french.size(), 15u);

    // Without an answer (no terminal) nothing happens.
    const auto files = ReadDir(dir);
    auto no = test::RunCli({"retime", "--stream", "0x21", "--seconds", "-1", "-F", vob});
    EXPECT_EQ(no.status, 1);
    EXPECT_NE(no.err.find("Nothing was changed"), std::string::npos) << no.err;
    EXPECT_TRUE(ReadDir(dir) == files);

    auto r = test::RunCli({"--yes", "retime", "--stream", "0x21", "--seconds", "-1", "-F", vob});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Re-timed 15 subpic(s)"), std::string::npos) << r.out;
    std::vector<uint64_t> expected;
    for (uint64_t pts : french)
        expected.push_back(pts - 90000);
    EXPECT_EQ(test::ProbeSubtitlePts(input)[0x21], expected);
    EXPECT_EQ(test::ProbeSubtitlePts(input)[0x20], english);

    EXPECT_EQ(test::ProductCheckProblems(dir), "");

    // One unit to an absolute time: 19.0 s lies between two units of its stream, 20.5 s
    // between two that share one VOBU, where no place keeps the stream in order.
    auto list = test::RunCli({"list", "--json", "--stream", "0x20", "-F", vob});
    ASSERT_EQ(list.status, 0) << list.err;
    const json unit = json::parse(list.out.substr(0, list.out.find('\n')));
    const int number = unit["number"];
    const auto before = ReadDir(dir);
    auto between = test::RunCli(
        {"--yes", "retime", "--number", std::to_string(number), "--set-pts", "20.5", "-F", vob});
    EXPECT_EQ(between.status, 1);
    EXPECT_NE(between.err.find("Can't find an empty slot for subpic " + std::to_string(number)),
              std::string::npos)
        << between.err;
    EXPECT_TRUE(ReadDir(dir) == before);
    auto set = test::RunCli(
        {"--yes", "retime", "--number", std::to_string(number), "--set-pts", "19.0", "-F", vob});
    ASSERT_EQ(set.status, 0) << set.err;
    auto moved = test::ProbeSubtitlePts(input)[0x20];
    EXPECT_EQ(std::count_if(moved.begin(),
                            moved.end(),
                            [](uint64_t pts) {
                                return std::abs(double(pts) / 90000 - 19.0) < 0.04;
                            }),
              1);
    EXPECT_TRUE(std::is_sorted(moved.begin(), moved.end()));
    EXPECT_EQ(test::ProductCheckProblems(dir), "");

    test::TitleCheck check = test::CheckTitleStructure(dir);
    if (check.available) {
        EXPECT_TRUE(check.ok()) << check.Summary();
    }
    fs::remove_all(dir.parent_path());
}

TEST_F(RetimeCli, ABatchOfEitherStreamKeepsEveryStreamsPacksInTheOrderOfTheirTimes)
{
    // Whole frames of PAL video, as the units are re-timed on the frame grid. Units
    // close in time fall into one VOBU when moved; the later one must then go
    // after the earlier one, not in front of it. A unit that would start before its
    // video begins is left where it is, and the others still keep their order.
    QM_REQUIRE_DISC("pal");
    const json truth = test::Truth("pal");
    struct Case
    {
        int stream;
        double seconds;
        int left; // units left as they were
    } cases[]
        = {{0x20, -1.0, 0}, {0x20, -0.6, 0}, {0x20, 2.0, 0}, {0x20, -3.0, 1}, {0x21, -3.0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.stream << " " << c.seconds);
        const fs::path dir = test::CopyDisc("pal", "retime-order");
        const std::string vob = (dir / "VTS_01_1.VOB").string();
        const std::string input = test::ConcatInput(dir, truth);
        auto original = test::ProbeSubtitlePts(input);
        char stream[8];
        std::snprintf(stream, sizeof stream, "0x%02x", c.stream);
        auto r = test::RunCli({"--yes",
                               "retime",
                               "--stream",
                               stream,
                               "--seconds",
                               std::to_string(c.seconds),
                               "-F",
                               vob});
        EXPECT_EQ(r.status, c.left ? 1 : 0) << r.err;
        EXPECT_EQ(test::ProductCheckProblems(dir), "");
        auto after = test::ProbeSubtitlePts(input);
        const int64_t shift = std::llround(c.seconds * 90000);
        for (auto &[id, pts] : after) {
            SCOPED_TRACE(id);
            EXPECT_TRUE(std::is_sorted(pts.begin(), pts.end()));
            ASSERT_EQ(pts.size(), original[id].size());
            if (id != c.stream) {
                EXPECT_EQ(pts, original[id]);
                continue;
            }
            // Every unit moved by the shift but those left, which kept their time.
            std::multiset<int64_t> expected, unmoved(original[id].begin(), original[id].end());
            for (uint64_t p : original[id])
                expected.insert(int64_t(p) + shift);
            int left = 0;
            for (uint64_t p : pts) {
                if (expected.count(int64_t(p))) {
                    expected.erase(expected.find(int64_t(p)));
                } else {
                    EXPECT_TRUE(unmoved.count(int64_t(p))) << p;
                    ++left;
                }
            }
            EXPECT_EQ(left, c.left);
        }
        test::TitleCheck check = test::CheckTitleStructure(dir);
        if (check.available) {
            EXPECT_TRUE(check.ok()) << check.Summary();
        }
        fs::remove_all(dir.parent_path());
    }
}

// Each case offers a source that cannot be retimed and expects the matching message, exit status 1
// and a directory that is unchanged byte for byte.
TEST_F(RetimeCli, MenusSupFilesFastOpenedAndIncompleteSetsAreRefusedAndLeftAlone)
{
    struct Case
    {
        std::string disc;
        std::vector<std::string> args;
        // There are two wordings. The shorter one ends in a line break right after ".sup files",
        // so it cannot match the longer one, which goes on with the MRU list.
        std::string message;
    } cases[] = {
        {"menu",
         {"--number", "0", "VTS_01_0.VOB"},
         "Retiming subtitles is only possible in the title domain\nand if the entire domain is "
         "loaded.\nNot available for .sup files, or if you used the MRU list to open the files."},
        {"pal",
         {"VTS_01_1.VOB", "VTS_01_2.VOB"},
         "Retiming subtitles is only possible in the title domain\nand if the entire domain is "
         "loaded.\nNot available for .sup files\n"},
        {"pal",
         {"en.sup"},
         "Retiming subtitles is only possible in the title domain\nand if the entire domain is "
         "loaded.\nNot available for .sup files\n"},
        {"pal",
         {"--number", "3", "--from-cache", "0"},
         "Retiming subtitles is only possible in the title domain\nand if the entire domain is "
         "loaded.\nNot available for .sup files, or if you used the MRU list to open the files."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disc + " " + c.args.back());
        QM_REQUIRE_DISC(c.disc);
        const fs::path dir = test::CopyDisc(c.disc, "retime-refused");
        // A .sup file of the en stream, and the cache entry a scan of the copy writes.
        auto sup = test::RunCli({"export-sup",
                                 "--stream",
                                 "0x20",
                                 "--out",
                                 (dir / "en.sup").string(),
                                 "-F",
                                 (dir / "VTS_01_1.VOB").string()});
        ASSERT_EQ(sup.status, 0) << sup.err;
        auto scan = test::RunCli({"scan", "-F", (dir / "VTS_01_1.VOB").string()});
        ASSERT_EQ(scan.status, 0) << scan.err;
        // Taken after the export and the scan, so that en.sup and whatever else these commands
        // left in the directory belong to the expected state.
        const auto files = ReadDir(dir);
        std::vector<std::string> args = {"--yes", "retime", "--seconds", "3"};
        // Arguments with a dot are file names and get the path of the copy, such as VTS_01_2.VOB;
        // options and plain numbers such as 3 are passed on as they are.
        for (const auto &a : c.args)
            args.push_back(a.find('.') != std::string::npos ? (dir / a).string() : a);
        auto r = test::RunCli(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(ReadDir(dir) == files);
        fs::remove_all(dir.parent_path());
    }
}

// Moves a unit and then edits and saves it through the same store, which only works if the record
// has followed the move: a save from outdated pack data would undo the new place or clock.
TEST_F(RetimeDiscTest, AMovedUnitEditedAndSavedKeepsItsNewPlaceAndClock)
{
    QM_REQUIRE_DISC("pal");
    const fs::path dir = test::CopyDisc("pal", "retime-save");
    SpuStore store;
    ScanDir(store, dir);
    hooks.answer = true;
    SpuRecord *u = store.streams[1][3];
    const uint32_t newPts = u->rawPts + store.SecondsToPts(2.0);
    ASSERT_EQ(store.RetimeSpu(u->spuNumber, 2.0).moved, 1);
    store.files.ReopenFiles();
    // The save writes the unit's first pack from the record's header copy.
    ASSERT_EQ(SetStartCommand(*u, !u->HasForcedStart()), 0);
    // Read after the switch, so this is the new state that the fresh scan has to find.
    const bool forced = u->HasForcedStart();
    // The save must have a pending change, or the rest of the test would pass without anything
    // being written.
    ASSERT_TRUE(u->modified);
    ASSERT_EQ(store.SaveAll(), 0);
    EXPECT_TRUE(hooks.alerts.empty()) << hooks.alerts.front();

    test::TitleCheck check = test::CheckTitleStructure(dir);
    EXPECT_EQ(test::ProductCheckProblems(dir), "");
    if (check.available) {
        EXPECT_TRUE(check.ok()) << check.Summary();
    }
    SpuStore fresh;
    ScanDir(fresh, dir);
    // The unit is looked up by its new time, as its number and position in the stream may differ
    // after the move.
    const SpuRecord *again = nullptr;
    for (const SpuRecord *r : fresh.streams[1])
        if (r->rawPts == newPts)
            again = r;
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->HasForcedStart(), forced);
    // The record already has its place after the move, so this shows that the save wrote to the
    // same sector.
    EXPECT_EQ(again->packs[0].lba, u->packs[0].lba);
    fs::remove_all(dir.parent_path());
}
