/*
 * Scans small DVD files that each test builds in a temporary directory and checks what the store
 * files from them: units, times, streams, notifications, alerts and selection. A VobBuilder
 * collects packs in sector order and writes them out, Open resets a store and adds the files, and
 * Scan({}) reads everything while Scan with a list reads the listed sectors. The recording store
 * is its own observer, so the order of callbacks can be compared and a scan can be aborted from
 * inside one. A pack's index in the builder is its sector number when written as one set, so the
 * literal sector numbers depend on the order of the builder calls. Alerts collect in a fixture
 * member that outlives a single store, so loops that expect particular alerts clear it between
 * cases.
 */
#include "vob/SpuStore.h"

#include "LogCapture.h"
#include "PackBuilder.h"
#include "RecordingHooks.h"
#include "TestSupport.h"
#include "base/ReportHooks.h"
#include "ocr/TextSearch.h"
#include "spu/Picture.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace qm;
using test::Pack;

namespace {

// A store that records its notifications in order.
class RecordingStore : public SpuStore, public StoreObserver
{
public:
    // The store observes itself, so a notification handler can read its own counters, such as
    // Total(), in the middle of a scan.
    RecordingStore() { SetObserver(this); }
    void OnSpuFound(int stream, int index) override
    {
        // Events are plain strings, so a test can compare the whole sequence with one vector and a
        // wrong order shows up as well as a missing call.
        events.push_back("spu " + std::to_string(stream) + ":" + std::to_string(index));
        // Zero turns the abort off. The announced unit is already counted in Total() here: with
        // abortAfter = 2 the request comes at the second unit, and the abort test expects exactly
        // 2 units to remain.
        if (abortAfter > 0 && Total() >= abortAfter)
            abortRequested = true;
    }
    void OnStreamFound(int stream) override
    {
        events.push_back("stream " + std::to_string(stream));
    }
    void OnVcidFound(uint32_t v) override
    {
        // A VCID packs the VOB id above the low 8 bits, which hold the cell id: (1 << 8) + 2 is
        // logged as "1/2".
        events.push_back("vcid " + std::to_string(v >> 8) + "/" + std::to_string(v & 0xFF));
    }
    void OnVideoFormat() override { events.push_back("format"); }
    std::vector<std::string> events;
    int abortAfter = 0;
};

// Collects packs in the order of the calls; the position in the vector becomes the sector number
// once written. Inserting a call shifts the sector of each later pack, and with it the LBAs the
// tests expect.
struct VobBuilder
{
    std::vector<Pack> packs;
    void Video(int vertical = 576, bool mpeg2 = true, bool cc = false)
    {
        packs.push_back(test::VideoPack(720, vertical, 3, mpeg2, 1, cc));
    }
    // Start and end are the VOBU's times in 90 kHz ticks. A start equal to the end of the previous
    // VOBU continues the time line; a different one makes the scan move its offset.
    void Nav(uint16_t vob, uint8_t cell, uint32_t start, uint32_t end, uint32_t scr = 0)
    {
        test::NavInfo n;
        n.vobId = vob;
        n.cellId = cell;
        n.startPtm = start;
        n.endPtm = end;
        n.scr = scr;
        packs.push_back(test::NavPack(n));
    }
    // Appends one pack for a small unit and several for a padded one (padTo 3000 gives two, 5000
    // gives three), so a call does not always advance the sector number by one.
    void Unit(int stream, uint32_t pts, test::SpuSpec spec = {})
    {
        for (auto &p : test::SubpicturePacks(test::MakeSpu(spec), stream, pts))
            packs.push_back(p);
    }
    void Write(const std::string &path) const { test::WritePacks(path, packs); }
};

// Gives each test its own files and hooks. The two report resets act on state held outside any
// store, which would otherwise carry over from an earlier test and could change which alerts
// appear.
class SpuStoreTest : public testing::Test
{
protected:
    void SetUp() override
    {
        dir = test::TempDir("store");
        ResetParseErrorReports();
        ResetBrokenPackReports();
    }
    std::string P(const std::string &name) { return (dir / name).string(); }
    // Reset comes first, so anything a test sets on the store before Open may be lost; tests set
    // their options and the source index afterwards. A failing ASSERT here leaves only this
    // helper, not the test that called it.
    void Open(RecordingStore &store, const std::vector<std::string> &names)
    {
        store.Reset();
        for (const auto &n : names)
            ASSERT_EQ(store.files.AddFile(P(n)), 0);
    }
    std::filesystem::path dir;
    test::RecordingHooks hooks;
};

} // namespace

// Ten packs: video at 0, navigation at 1, 4, 6 and 8, units at 2, 3, 5, 7 and 9. The LBAs, VOBU
// sizes and event order expected below all follow from this layout.
TEST_F(SpuStoreTest, ScanFilesUnitsWithTimesIdsAndNotifications)
{
    VobBuilder b;
    b.Video();
    b.Nav(1, 1, 1000, 46000);
    b.Unit(0, 9000);
    b.Unit(0, 20000); // a second unit after the same navigation pack
    b.Nav(1, 2, 46000, 91000);
    b.Unit(1, 50000);
    b.Nav(2, 1, 500, 45500); // a new VOB starts again at a lower time
    b.Unit(0, 3000);
    b.Nav(2, 1, 45500, 90500); // continuous: no change of the offset
    b.Unit(1, 60000);
    b.Write(P("VTS_01_1.VOB"));

    RecordingStore store;
    Open(store, {"VTS_01_1.VOB"});
    store.Scan({});
    EXPECT_EQ(store.scanState, kScanFinished);
    EXPECT_EQ(store.GetVideoFormat(), kFormatPal);
    for (const SpuRecord *r : store.master)
        EXPECT_EQ(r->videoFormat, kFormatPal);
    // 90000 ticks per second at 25 frames per second make 3600 ticks a frame.
    EXPECT_EQ(store.frameTicks, 3600);
    EXPECT_FALSE(store.noVideo);
    EXPECT_EQ(store.pictureHeight, 576);
    ASSERT_EQ(store.Total(), 5);
    EXPECT_EQ(store.StreamCount(0), 3);
    EXPECT_EQ(store.StreamCount(1), 2);
    EXPECT_EQ(store.highestStream, 1);
    // Stream 0 has two units in the VOBU at sector 1, which breaks the flag. Stream 1 has one unit
    // in the VOBU at 4 and one in that at 8.
    EXPECT_FALSE(store.onePerVobu[0]);
    EXPECT_TRUE(store.onePerVobu[1]);

    const auto &m = store.master;
    // The first VOBU starts at 1000, so 9000 becomes 9000 - 1000 = 8000.
    EXPECT_EQ(m[0]->contPts, 8000u); // the first VOBU starts the time line at 0
    EXPECT_EQ(m[2]->contPts, 49000u);
    EXPECT_EQ(m[3]->rawPts, 3000u);
    // The time line has reached 91000 - 1000 = 90000 when VOB 2 starts at 500, so raw 3000 lies
    // 2500 into the new VOB and lands at 92500.
    EXPECT_EQ(m[3]->contPts, 3000u - 500u + 91000u - 1000u);
    // The VOBU at sector 8 starts at 45500, just where the one before ended, so the offset of VOB
    // 2 still applies: 60000 - 500 + 90000 = 149500.
    EXPECT_EQ(m[4]->contPts, 60000u - 500u + 91000u - 1000u);
    for (size_t i = 1; i < m.size(); ++i) {
        // Only neighbours of the same stream are compared, since units of different streams may
        // overlap in time.
        if (m[i]->streamNumber == m[i - 1]->streamNumber) {
            EXPECT_GT(m[i]->contPts, m[i - 1]->contPts);
        }
    }
    EXPECT_EQ(m[2]->vobId, 1);
    EXPECT_EQ(m[2]->cellId, 2);
    EXPECT_EQ(m[3]->vobId, 2);
    EXPECT_EQ(m[0]->navLba, 1);
    EXPECT_EQ(m[2]->navLba, 4);
    // spuNumber counts over the whole store and indexInStream within one stream, both from 0: this
    // is the fourth unit filed but the third of stream 0.
    EXPECT_EQ(m[3]->spuNumber, 3u);
    EXPECT_EQ(m[3]->indexInStream, 2u);
    EXPECT_EQ(m[0]->nextInStream, m[1]);
    EXPECT_EQ(m[1]->nextInStream, m[3]);
    EXPECT_EQ(m[2]->nextInStream, m[4]);
    // The argument is an index into master, not into the stream: unit 2 is the first of stream 1
    // and leads to unit 4, the last one, which has no successor.
    EXPECT_EQ(store.NextInStream(2), m[4]);
    EXPECT_EQ(store.NextInStream(4), nullptr);

    // A stream and its VCIDs are announced before the unit that brings them. The first unit of a
    // VOB announces cell 0, the entry for the whole VOB, ahead of its own cell; a VCID already
    // known, as 2/1 is for the last unit, is not announced again.
    std::vector<std::string> expected = {"format",
                                         "stream 0",
                                         "vcid 1/0",
                                         "vcid 1/1",
                                         "spu 0:0",
                                         "spu 0:1",
                                         "stream 1",
                                         "vcid 1/2",
                                         "spu 1:0",
                                         "vcid 2/0",
                                         "vcid 2/1",
                                         "spu 0:2",
                                         "spu 1:1"};
    EXPECT_EQ(store.events, expected);
    EXPECT_EQ(store.VcidsSnapshot(),
              (std::vector<uint32_t>{1u << 8, (1u << 8) + 1, (1u << 8) + 2, 2u << 8, (2u << 8) + 1}));

    ASSERT_EQ(store.vobus.size(), 4u);
    // The count includes the navigation pack: sectors 1, 2 and 3. The last VOBU has no follower to
    // end it, so it runs to the end of the set, here 10 - 8 = 2 sectors.
    EXPECT_EQ(store.vobus[0].sectorCount, 3);
    EXPECT_EQ(store.vobus[3].sectorCount, int32_t(b.packs.size()) - store.vobus[3].startLba);
    // vobuStarts closes with the total sector count as an end mark, so the end of the last VOBU
    // can be read like that of the others.
    EXPECT_EQ(store.vobuStarts.back(), int32_t(b.packs.size()));
    EXPECT_TRUE(store.retimeAllowed);
    EXPECT_TRUE(hooks.alerts.empty());
}

// With a navigation pack later in the file, an earlier unit has no VOBU to take its time from and
// is left out. Numbering starts with the first unit kept. A file without any navigation pack is
// treated differently: its units are filed with their own pack times.
TEST_F(SpuStoreTest, UnitBeforeTheFirstNavigationPackIsDropped)
{
    VobBuilder b;
    b.Video();
    b.Unit(0, 1000);
    b.Nav(1, 1, 0, 45000);
    b.Unit(0, 2000);
    b.Write(P("VTS_01_1.VOB"));
    RecordingStore store;
    Open(store, {"VTS_01_1.VOB"});
    store.Scan({});
    ASSERT_EQ(store.Total(), 1);
    EXPECT_EQ(store.master[0]->rawPts, 2000u);
    EXPECT_EQ(store.master[0]->spuNumber, 0u);
}

// A later part of a title opened alone may begin with the rest of a unit that began in
// the part before: it cannot be assembled, and nothing is wrong with it, so nothing is
// shown. The same packs after the first navigation pack are a broken unit, and said so.
TEST_F(SpuStoreTest, TheRestOfAUnitFromThePartBeforeIsSkippedSilently)
{
    test::SpuSpec big;
    big.padTo = 5000; // three packs
    const auto unit = test::SubpicturePacks(test::MakeSpu(big), 0, 1000);
    ASSERT_EQ(unit.size(), 3u);
    for (const bool afterNav : {false, true}) {
        SCOPED_TRACE(afterNav ? "after the first navigation pack" : "before it");
        VobBuilder b;
        b.Video();
        if (afterNav)
            b.Nav(1, 1, 0, 45000);
        // Starting at begin() + 1 leaves two continuation packs with no beginning of a unit before
        // them.
        b.packs.insert(b.packs.end(), unit.begin() + 1, unit.end()); // its first pack is gone
        b.Nav(1, 1, 45000, 90000);
        b.Unit(0, 50000);
        b.Write(P("VTS_01_2.VOB"));
        // Both cases share the fixture's hooks and the report state, so both are cleared to judge
        // each case by its own alerts.
        hooks.alerts.clear();
        ResetBrokenPackReports();
        RecordingStore store;
        Open(store, {"VTS_01_2.VOB"});
        store.Scan({});
        ASSERT_EQ(store.Total(), 1);
        EXPECT_EQ(store.master[0]->rawPts, 50000u);
        if (afterNav) {
            // The ASSERT guards the indexing on the next line, which would read past the end of an
            // empty list.
            ASSERT_FALSE(hooks.alerts.empty());
            EXPECT_NE(hooks.alerts[0].find("Serious error"), std::string::npos) << hooks.alerts[0];
        } else {
            // The streamed message is evaluated only when the expectation fails, and then the list
            // has an entry to show.
            EXPECT_TRUE(hooks.alerts.empty()) << hooks.alerts[0];
        }
    }
}

TEST_F(SpuStoreTest, VideoFormatAndMpeg2Test)
{
    // The format follows the line count, with 240 lines counted as NTSC. In the last row the
    // sequence extension is absent: the format is still PAL, but noVideo is set and the height
    // stays at 480 although the header says 576.
    struct Case
    {
        int vertical;
        bool extension;
        VideoFormat format;
        bool noVideo;
        int height;
    } cases[] = {{576, true, kFormatPal, false, 576},
                 {480, true, kFormatNtsc, false, 480},
                 {240, true, kFormatNtsc, false, 240},
                 {576, false, kFormatPal, true, 480}}; // MPEG-1: the sizes stay as after a reset
    for (const auto &c : cases) {
        SCOPED_TRACE(c.vertical);
        VobBuilder b;
        // The navigation pack comes first so that the video pack sits at sector 1, and
        // videoPackLba can be told apart from a plain 0.
        b.Nav(1, 1, 0, 45000);
        b.Video(c.vertical, c.extension);
        b.Write(P("VTS_01_1.VOB"));
        RecordingStore store;
        Open(store, {"VTS_01_1.VOB"});
        store.Scan({});
        EXPECT_EQ(store.GetVideoFormat(), c.format);
        EXPECT_EQ(store.noVideo, c.noVideo);
        EXPECT_EQ(store.pictureHeight, c.height);
        EXPECT_EQ(store.pictureWidth, 720);
        // A PAL frame is 90000 / 25 = 3600 ticks, an NTSC frame 90000 * 1001 / 30000 = 3003.
        EXPECT_EQ(store.frameTicks, c.format == kFormatPal ? 3600 : 3003);
        EXPECT_EQ(store.videoPackLba, 1);
    }
}

TEST_F(SpuStoreTest, ClosedCaptionNoteIsLoggedAndOptionallyShown)
{
    VobBuilder b;
    b.Nav(1, 1, 0, 45000);
    b.Video(576, true, true);
    b.Write(P("VTS_01_1.VOB"));
    RecordingStore store;
    Open(store, {"VTS_01_1.VOB"});
    // Asks for the note as an alert. This test checks the alert alone and does not look at the
    // log.
    store.alertClosedCaptions = true;
    store.Scan({});
    ASSERT_EQ(hooks.alerts.size(), 1u);
    EXPECT_EQ(hooks.alerts[0],
              "NOTE: Closed-caption MPEG header found. This video probably has closed-captions");
}

TEST_F(SpuStoreTest, UnitSpanningTwoFilesIsAssembled)
{
    VobBuilder b;
    b.Video();
    b.Nav(1, 1, 0, 45000);
    test::SpuSpec big;
    big.padTo = 3000;
    b.Unit(0, 9000, big);
    b.Nav(1, 1, 45000, 90000);
    b.Unit(0, 50000);
    // Split between the two packs of the big unit.
    std::vector<Pack> first(b.packs.begin(), b.packs.begin() + 3);
    // Sectors 0 to 2 go to the first file. The second begins with sector 3, the rest of the big
    // unit.
    std::vector<Pack> second(b.packs.begin() + 3, b.packs.end());
    test::WritePacks(P("VTS_01_1.VOB"), first);
    test::WritePacks(P("VTS_01_2.VOB"), second);

    RecordingStore store;
    // The files are added in reverse order on purpose: the checks below expect part 1 to be file
    // 0, so the set has to order its parts itself before the scan can join the unit.
    Open(store, {"VTS_01_2.VOB", "VTS_01_1.VOB"});
    store.Scan({});
    ASSERT_EQ(store.Total(), 2);
    const SpuRecord &r = *store.master[0];
    ASSERT_EQ(r.packCount, 2u);
    EXPECT_EQ(r.packs[0].lba, 2u);
    // lba runs on through the whole set while sectorInFile starts again in each file, so the
    // second pack is LBA 3 but sector 0 of its own file.
    EXPECT_EQ(r.packs[1].lba, 3u);
    EXPECT_EQ(r.packs[1].sectorInFile, 0u);
    EXPECT_EQ(r.packs[0].file, store.files.file(0).handle.get());
    EXPECT_EQ(r.packs[1].file, store.files.file(1).handle.get());
    EXPECT_EQ(r.size, 2990);
    EXPECT_EQ(r.SequenceCount(), 2);
    EXPECT_TRUE(store.retimeAllowed); // parts 1 and 2, no part 3
}

TEST_F(SpuStoreTest, ListScanReadsOnlyTheGivenSectors)
{
    VobBuilder b;
    b.Video();
    b.Nav(1, 1, 0, 45000);
    b.Unit(0, 9000);
    b.Unit(1, 9500);
    b.Nav(1, 2, 45000, 90000);
    b.Unit(0, 50000);
    b.Write(P("VTS_01_1.VOB"));
    RecordingStore full;
    Open(full, {"VTS_01_1.VOB"});
    full.Scan({});
    ASSERT_EQ(full.Total(), 3);

    RecordingStore listed;
    Open(listed, {"VTS_01_1.VOB"});
    // Navigation sectors 1 and 4 must be in the list, because the units take their cell and
    // continuous time from them. Sector 3 holds the unit of stream 1; the video pack at 0 is left
    // out too.
    listed.Scan({1, 2, 4, 5}); // skips the second unit
    ASSERT_EQ(listed.Total(), 2);
    EXPECT_EQ(listed.master[0]->rawPts, 9000u);
    EXPECT_EQ(listed.master[1]->rawPts, 50000u);
    EXPECT_EQ(listed.master[1]->cellId, 2);
    // The second listed unit is the third of the full scan, and leaving sectors out must not
    // change its continuous time.
    EXPECT_EQ(listed.master[1]->contPts, full.master[2]->contPts);
}

// A list scan reads listed sectors that lie close together in one read; what it finds
// must be what reading them one at a time finds: the listed sectors and no others,
// across the files of the set.
TEST_F(SpuStoreTest, ListScanReadsRunsOfSectorsAndHandlesOnlyTheListedOnes)
{
    VobBuilder b;
    b.Video();
    // Filled while the packs are built: each entry is taken from packs.size() just before the
    // push, which is the sector the next pack will get. Sector 0 is the video pack.
    std::vector<int32_t> list = {0};
    auto gap = [&](int sectors) {
        for (int i = 0; i < sectors; ++i)
            b.packs.push_back(test::VideoPack(720, 576, 3, true, 2));
    };
    // With listed false the packs are written but kept off the list, so a scan that handled
    // everything it read in one go would show an extra unit.
    auto unit = [&](int stream, uint32_t pts, int padTo, bool listed) {
        test::SpuSpec spec;
        spec.padTo = padTo;
        for (auto &p : test::SubpicturePacks(test::MakeSpu(spec), stream, pts)) {
            if (listed)
                list.push_back(int32_t(b.packs.size()));
            b.packs.push_back(p);
        }
    };
    uint32_t t = 0;
    // Units at gaps of 0, 1, 8, 9 and 200 sectors from their navigation packs.
    for (int g : {0, 1, 8, 9, 200}) {
        list.push_back(int32_t(b.packs.size()));
        b.Nav(1, 1, t, t + 45000);
        gap(g);
        // The unit after the gap of 9 is padded to two packs, so a unit of several packs is read
        // after a gap as well.
        unit(0, t + 9000, g == 9 ? 3000 : 0, true);
        t += 45000;
    }
    // A unit in a gap that the list reads through: it is not listed, so not found.
    list.push_back(int32_t(b.packs.size()));
    b.Nav(1, 1, t, t + 45000);
    gap(2);
    unit(1, t + 1000, 0, false);
    gap(2);
    unit(0, t + 9000, 0, true);
    t += 45000;
    // A unit of two packs whose second pack begins the second file.
    list.push_back(int32_t(b.packs.size()));
    b.Nav(1, 1, t, t + 45000);
    gap(3);
    unit(0, t + 9000, 3000, true);
    // The index of the last pack pushed, the second pack of the unit just added. Cutting there
    // makes it sector 0 of the second file.
    const size_t split = b.packs.size() - 1;
    gap(4);
    list.push_back(int32_t(b.packs.size()));
    b.Nav(1, 1, t + 45000, t + 90000);
    unit(0, t + 50000, 0, true);
    test::WritePacks(P("VTS_01_1.VOB"), {b.packs.begin(), b.packs.begin() + long(split)});
    test::WritePacks(P("VTS_01_2.VOB"), {b.packs.begin() + long(split), b.packs.end()});
    // Sectors past the end of the set.
    list.push_back(int32_t(b.packs.size()) + 5);
    // Both entries lie beyond the last sector, one close by and one far off. The scan is expected
    // to pass over them and still finish normally.
    list.push_back(int32_t(b.packs.size()) + 300);

    RecordingStore full;
    Open(full, {"VTS_01_1.VOB", "VTS_01_2.VOB"});
    full.Scan({});
    // Five units from the gap loop, two from the VOBU with the unlisted unit, and two from the
    // last two VOBUs. The listed scan must find one fewer.
    ASSERT_EQ(full.Total(), 9);
    RecordingStore listed;
    Open(listed, {"VTS_01_1.VOB", "VTS_01_2.VOB"});
    listed.Scan(list);
    ASSERT_EQ(listed.Total(), 8);
    EXPECT_EQ(listed.scanState, kScanFinished);
    // The unlisted unit is the only one on stream 1, so taking stream 0 of the full scan gives the
    // expected units in the same order as the listed scan.
    std::vector<SpuRecord *> want;
    for (SpuRecord *r : full.master)
        if (r->streamNumber == 0)
            want.push_back(r);
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const SpuRecord &a = *want[i], &c = *listed.master[i];
        EXPECT_EQ(a.navLba, c.navLba);
        EXPECT_EQ(a.rawPts, c.rawPts);
        EXPECT_EQ(a.contPts, c.contPts);
        ASSERT_EQ(a.packCount, c.packCount);
        for (uint32_t p = 0; p < a.packCount; ++p) {
            EXPECT_EQ(a.packs[p].lba, c.packs[p].lba);
            EXPECT_EQ(a.packs[p].sectorInFile, c.packs[p].sectorInFile);
            // Each store opens its own file handles, so the packs' file pointers cannot be
            // compared directly; their positions in the two sets can.
            EXPECT_EQ(listed.files.IndexOf(c.packs[p].file), full.files.IndexOf(a.packs[p].file));
        }
        EXPECT_EQ(std::vector<uint8_t>(a.bytes.begin(), a.bytes.begin() + a.size),
                  std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + c.size));
        EXPECT_EQ(a.freeSpace, c.freeSpace);
    }
    EXPECT_EQ(listed.master.back()->packs[1].sectorInFile, 0u);
}

// The full scan reads a file in large chunks, two at a time; the units it finds must
// be those of reading every sector on its own, also where a unit's packs straddle the
// chunks and where the file ends in half a sector.
TEST_F(SpuStoreTest, FullScanFindsAcrossItsChunksWhatSectorBySectorReadingFinds)
{
    VobBuilder b;
    b.Video();
    uint32_t t = 0;
    auto vobu = [&](bool twoPacks) {
        b.Nav(1, 1, t, t + 45000);
        test::SpuSpec spec;
        spec.padTo = twoPacks ? 3000 : 0;
        // Cycles through streams 0, 1 and 2 from one VOBU to the next, so neighbouring units
        // belong to different streams.
        b.Unit(int(t / 45000) % 3, t + 9000, spec);
        t += 45000;
    };
    // Multiples of 512 sectors, 1 MiB at 2048 bytes a sector. A unit is laid across each of them;
    // chunk edges at other places would not be exercised by this list.
    for (int boundary : {512, 1024, 1536, 2048, 2560}) {
        // Must stop at exactly boundary - 2. A VOBU adds two packs and would overshoot if begun at
        // boundary - 3, which happens only when boundary - 3 leaves 1 on division by 40. For 512
        // it leaves 29, and none of the five boundaries gives 1, so keep this in mind when
        // changing them.
        while (int(b.packs.size()) < boundary - 2) {
            if (b.packs.size() % 40 == 1)
                vobu(false);
            else
                b.packs.push_back(test::VideoPack(720, 576, 3, true, 2));
        }
        vobu(true); // its packs at boundary - 1 and boundary
    }
    vobu(false);
    b.Write(P("VTS_01_1.VOB"));
    {
        std::ofstream tail(P("VTS_01_1.VOB"), std::ios::binary | std::ios::app);
        // 1000 bytes make less than one sector, so the file ends in an incomplete one.
        tail << std::string(1000, '\x55');
    }

    RecordingStore full;
    Open(full, {"VTS_01_1.VOB"});
    full.Scan({});
    // One entry more than there are whole packs, so the list names the incomplete sector at the
    // end as well.
    std::vector<int32_t> every(b.packs.size() + 1);
    for (size_t i = 0; i < every.size(); ++i)
        every[i] = int32_t(i);
    RecordingStore sectors;
    Open(sectors, {"VTS_01_1.VOB"});
    sectors.Scan(every);

    // The builder makes 70 units: 64 in the filler, 5 across the boundaries and 1 at the end. The
    // lower bound keeps two nearly empty results from passing as equal.
    ASSERT_GT(full.Total(), 60);
    ASSERT_EQ(full.Total(), sectors.Total());
    EXPECT_EQ(full.vobus.size(), sectors.vobus.size());
    // Only whole sectors count; the 1000 bytes at the end do not.
    EXPECT_EQ(full.scannedSectors, int32_t(b.packs.size()));
    int straddling = 0;
    for (int i = 0; i < full.Total(); ++i) {
        SCOPED_TRACE(i);
        const SpuRecord &a = *full.master[size_t(i)], &c = *sectors.master[size_t(i)];
        EXPECT_EQ(a.rawPts, c.rawPts);
        EXPECT_EQ(a.contPts, c.contPts);
        ASSERT_EQ(a.packCount, c.packCount);
        for (uint32_t p = 0; p < a.packCount; ++p)
            EXPECT_EQ(a.packs[p].lba, c.packs[p].lba);
        // Counts units whose second pack starts on a multiple of 512. Expecting 5 proves that the
        // layout above really produced one for each boundary.
        if (a.packCount == 2 && a.packs[1].lba % 512 == 0)
            ++straddling;
        EXPECT_EQ(std::vector<uint8_t>(a.bytes.begin(), a.bytes.begin() + a.size),
                  std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + c.size));
    }
    EXPECT_EQ(straddling, 5);
}

// The abort is requested from inside the notification for the second unit, and the scan must stop
// before filing the third of the five.
TEST_F(SpuStoreTest, AbortKeepsTheUnitsFoundAndForbidsRetiming)
{
    VobBuilder b;
    b.Video();
    b.Nav(1, 1, 0, 45000);
    for (int i = 0; i < 5; ++i)
        b.Unit(0, 1000u + 2000u * uint32_t(i));
    b.Write(P("VTS_01_1.VOB"));
    RecordingStore store;
    Open(store, {"VTS_01_1.VOB"});
    store.abortAfter = 2;
    store.Scan({});
    EXPECT_EQ(store.scanState, kScanAborted);
    EXPECT_FALSE(store.retimeAllowed);
    EXPECT_FALSE(store.scannedFromVobs);
    EXPECT_EQ(store.Total(), 2);
}

TEST_F(SpuStoreTest, MenuHighlightsReachTheUnit)
{
    VobBuilder b;
    b.Video();
    test::NavInfo nav;
    nav.hliSs = 1;
    nav.buttonCount = 3;
    // Each button is left, right, top, bottom and colour set. The store keeps position and size
    // instead: the third has x 400 and width 700 - 400 = 300, the second y 120 and height 160 -
    // 120 = 40.
    nav.buttons = {{100, 300, 50, 90, 1}, {100, 300, 120, 160, 2}, {400, 700, 500, 575, 1}};
    nav.colit[0][0] = 0x98; // selection colours e2=9 e1=8
    nav.colit[0][1] = 0x76; // p=7 b=6
    nav.colit[0][3] = 0xF0; // selection contrasts p=15 b=0
    nav.colit[0][5] = 0x21; // action colours p=2 b=1
    b.packs.push_back(test::NavPack(nav));
    test::SpuSpec spec;
    spec.stopDelay = 0;
    spec.forced = true;
    b.Unit(0, 1000, spec);
    // Part 0 of a title set holds its menus on a DVD, so the file name matters here.
    b.Write(P("VTS_01_0.VOB"));
    RecordingStore store;
    Open(store, {"VTS_01_0.VOB"});
    store.Scan({});
    ASSERT_EQ(store.Total(), 1);
    const SpuRecord &r = *store.master[0];
    EXPECT_EQ(r.buttonCount, 3u);
    EXPECT_TRUE(r.IsForcedMenu());
    EXPECT_EQ(r.buttonX[2], 400);
    EXPECT_EQ(r.buttonWidth[2], 300);
    EXPECT_EQ(r.buttonY[1], 120);
    EXPECT_EQ(r.buttonHeight[1], 40);
    EXPECT_EQ(r.buttonColourSet[1], 2);
    // The four entries run b, p, e1, e2, the reverse of the order in the bytes: 0x98 and 0x76 read
    // from the last nibble backwards give 6, 7, 8, 9. Contrast entry 1 is therefore p.
    EXPECT_EQ(std::vector<int>(r.selectionColours[0], r.selectionColours[0] + 4),
              (std::vector<int>{6, 7, 8, 9}));
    EXPECT_EQ(r.selectionContrasts[0][1], 15);
    EXPECT_EQ(r.actionColours[0][0], 1);
    EXPECT_FALSE(store.retimeAllowed); // a menu domain
}

TEST_F(SpuStoreTest, SelectAppliesTheWindowFiltersAndKeepsThePosition)
{
    VobBuilder b;
    b.Video();
    b.Nav(1, 1, 0, 45000);
    b.Unit(0, 1000);
    test::SpuSpec forced;
    forced.forced = true;
    b.Unit(1, 2000, forced);
    b.Nav(1, 2, 45000, 90000);
    b.Unit(0, 50000);
    b.Nav(3, 1, 90000, 135000);
    b.Unit(0, 95000);
    b.Write(P("VTS_01_1.VOB"));
    RecordingStore store;
    Open(store, {"VTS_01_1.VOB"});
    store.Scan({});
    ASSERT_EQ(store.Total(), 4);
    // Marks are put on the units after the scan so that each filter has something to find: unit 2
    // is modified, unit 3 has text, and unit 1 was built as forced.
    store.master[2]->modified = true;
    std::snprintf(store.master[3]->ocrText[0].data(), 128, "Hello you");

    auto numbers = [&] {
        std::vector<uint32_t> n;
        for (auto *r : store.selected)
            n.push_back(r->spuNumber);
        return n;
    };
    struct Case
    {
        const char *name;
        SelectFilter filter;
        std::vector<uint32_t> selected;
    };
    // Starts from a default filter, which selects everything, so each case states only the fields
    // it changes.
    auto make = [](auto fill) {
        SelectFilter f;
        fill(f);
        return f;
    };
    // The character filter needs just one of its characters in the text: "xyz!H" matches "Hello
    // you" by its y and H. "h" finds nothing, and an empty set turns the filter off, so units
    // without text are kept too.
    std::vector<Case> cases = {
        {"all", {}, {0, 1, 2, 3}},
        {"stream 0", make([](SelectFilter &f) { f.stream = 0; }), {0, 2, 3}},
        {"VOB 1 all cells", make([](SelectFilter &f) { f.vobId = 1; }), {0, 1, 2}},
        {"VOB 1 cell 2",
         make([](SelectFilter &f) {
             f.vobId = 1;
             f.cellId = 2;
         }),
         {2}},
        {"modified", make([](SelectFilter &f) { f.modifiedOnly = true; }), {2}},
        {"forced", make([](SelectFilter &f) { f.forcedCode = 0; }), {1}},
        {"chars", make([](SelectFilter &f) { f.textFilter = CharacterFilter("xyz!H"); }), {3}},
        {"chars are case-sensitive",
         make([](SelectFilter &f) { f.textFilter = CharacterFilter("h"); }),
         {}},
        {"chars off",
         make([](SelectFilter &f) { f.textFilter = CharacterFilter(""); }),
         {0, 1, 2, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        store.Select(c.filter);
        EXPECT_EQ(numbers(), c.selected);
    }
    store.Select({});
    EXPECT_TRUE(store.textAvailable);
    // textAvailable describes the selection, not the store: stream 1 holds only unit 1, which has
    // no text.
    store.Select(make([](SelectFilter &f) { f.stream = 1; }));
    EXPECT_FALSE(store.textAvailable);

    // The same unit keeps its place; a unit no longer selected gives way to the first one
    // at or after its VOBU.
    store.Select({});
    // The filter is reused and changed step by step, so earlier settings stay in force until
    // reset. currentPosition refers to the selection made by the previous call, which makes the
    // order of these calls matter.
    SelectFilter f;
    f.currentPosition = 2; // unit 2
    f.stream = 0;
    // The selection becomes units 0, 2 and 3, which puts unit 2 at position 1.
    EXPECT_EQ(store.Select(f), 1);
    f.currentPosition = 1; // unit 2 again, now at position 1
    f.stream = -1;
    f.vobId = 3;
    EXPECT_EQ(store.Select(f), 0); // unit 3, the first at or after unit 2's VOBU
    f.currentPosition = 0;
    f.vobId = 1;
    f.cellId = 1;
    // VOB 1 cell 1 selects units 0 and 1, both earlier than unit 3, so the selection is not empty
    // and yet there is no position to return.
    EXPECT_EQ(store.Select(f), -1); // nothing at or after unit 3's VOBU
}

TEST_F(SpuStoreTest, FindShownAtAndTimeConversions)
{
    VobBuilder b;
    b.Video();
    b.Nav(1, 1, 0, 450000);
    b.Unit(0, 9000); // shown 9000 .. 9000 + 90 * 1160
    test::SpuSpec open;
    open.stopDelay = 0;
    b.Unit(0, 200000, open); // stays on screen
    b.Write(P("VTS_01_1.VOB"));
    RecordingStore store;
    Open(store, {"VTS_01_1.VOB"});
    store.Scan({});
    store.Select({});
    // Starts at -2, which no lookup below returns, so an untouched value would be noticed.
    int position = -2;
    // The end is inclusive: 9000 + 104400 = 113400 still finds the unit and one tick more does
    // not. The start is exclusive, as the lookup at 9000 shows.
    EXPECT_EQ(store.FindShownAt(9000 + 90 * 1160, 1, 1, &position), store.master[0]);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(store.FindShownAt(9000 + 90 * 1160 + 1, 1, 1, &position), nullptr);
    EXPECT_EQ(position, -1);
    EXPECT_EQ(store.FindShownAt(9000, 1, 1, &position), nullptr); // not yet started
    EXPECT_EQ(store.FindShownAt(9999999, 1, 1, &position), store.master[1]);
    EXPECT_EQ(store.FindShownAt(9999999, 1, 2, &position), nullptr);

    EXPECT_DOUBLE_EQ(store.PtsToSeconds(90000), 1.0);
    // Times are cut down to whole frames: 1.99 * 25 = 49.75 gives 49 frames.
    EXPECT_EQ(store.SecondsToPts(1.99), 3600u * 49);
    store.SetVideoFormat(kFormatNtsc);
    // The frame length is set along with the format because the conversions depend on it. For NTSC
    // a second here means 30 frames, 30 * 3003 = 90090 ticks, not 90000.
    store.frameTicks = 3003;
    EXPECT_DOUBLE_EQ(store.PtsToSeconds(90090), 1.0);
    EXPECT_EQ(store.SecondsToPts(1.0), 3003u * 30);
}

TEST_F(SpuStoreTest, GarbageAndTruncatedFilesScanWithoutUnits)
{
    std::vector<Pack> garbage(20);
    // A fixed seed and unsigned wrap-around give the same bytes on each run, so a failure can be
    // repeated.
    uint32_t x = 12345;
    for (auto &p : garbage)
        for (auto &byte : p) {
            x = x * 1103515245 + 12345;
            byte = uint8_t(x >> 16);
        }
    // Make a few of them look like subpicture packs with nonsense inside.
    for (int i = 0; i < 20; i += 3) {
        garbage[size_t(i)][14] = 0;
        garbage[size_t(i)][15] = 0;
        // Bytes 14 to 17 now read 00 00 01 BD, the start code of private stream 1, which carries
        // subpictures on a DVD.
        garbage[size_t(i)][16] = 1;
        garbage[size_t(i)][17] = 0xBD;
        // Byte 22 is the length of the PES header data, here random, and the payload follows it.
        // 0x20 as its first byte names subpicture stream 0. The index is at most 23 + 255 = 278,
        // well inside the pack.
        garbage[size_t(i)][23 + garbage[size_t(i)][22]] = 0x20;
    }
    VobBuilder b;
    b.Nav(1, 1, 0, 45000);
    b.packs.insert(b.packs.end(), garbage.begin(), garbage.end());
    b.Unit(0, 5000);
    b.Write(P("VTS_01_1.VOB"));
    // Truncate in the middle of the last pack.
    std::filesystem::resize_file(P("VTS_01_1.VOB"), (b.packs.size() - 1) * 2048 + 1000);
    RecordingStore store;
    Open(store, {"VTS_01_1.VOB"});
    store.Scan({});
    EXPECT_EQ(store.scanState, kScanFinished);
    EXPECT_EQ(store.Total(), 0);
    EXPECT_EQ(store.vobuStarts.back(), int32_t(b.packs.size()) - 1);
}

// A file of subpicture packs alone (a VobSub's .sub, whatever it is named): its units are
// filed with the times of their packs, on the frame their lowest row tells.
TEST_F(SpuStoreTest, PacksWithoutNavigationPacksAreUnitsTimedByTheirPacks)
{
    // Rows 400 to 449 make 50 lines. Down to row 480 it would be 81, but the frame taken is still
    // NTSC and cuts the unit at 480 lines, leaving 80. Row 500 leads to PAL, where all 101 lines
    // fit.
    struct Case
    {
        int bottom;
        VideoFormat format;
        int height; // of the unit at rows 400-bottom, as parsed for that frame
    } cases[] = {{449, kFormatNtsc, 50}, {480, kFormatNtsc, 80}, {500, kFormatPal, 101}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bottom);
        VobBuilder b;
        b.Unit(0, 9000);
        b.Unit(1, 12000, test::SpuSpec{100, 400, 299, c.bottom});
        b.Unit(0, 30000);
        b.Write(P("renamed.VOB"));
        RecordingStore store;
        Open(store, {"renamed.VOB"});
        store.Scan({});
        ASSERT_EQ(store.Total(), 3);
        EXPECT_EQ(store.StreamCount(0), 2);
        EXPECT_EQ(store.StreamCount(1), 1);
        EXPECT_TRUE(store.vobus.empty());
        EXPECT_EQ(store.GetVideoFormat(), c.format);
        const auto &m = store.master;
        EXPECT_EQ(m[1]->height, c.height);
        EXPECT_EQ(m[1]->videoFormat, c.format);
        const uint32_t times[] = {9000, 12000, 30000};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(m[i]->rawPts, times[i]);
            EXPECT_EQ(m[i]->contPts, times[i]);
            // -1 stands for having no navigation pack; sector 0 could not serve, being a valid
            // place for one.
            EXPECT_EQ(m[i]->navLba, -1);
        }
        // One VCID for units without navigation: 0/*, listed once.
        EXPECT_EQ(store.VcidsSnapshot(), std::vector<uint32_t>{0u});
        EXPECT_TRUE(store.scannedFromVobs);
        EXPECT_TRUE(hooks.alerts.empty());
    }
}

TEST_F(SpuStoreTest, ASubpicturePacketBehindASystemHeaderIsReportedAsNotRead)
{
    // Multiplexers other than DVD authoring put a system header into packs of any stream.
    auto withSystemHeader = [](const Pack &p) {
        const char header[] = "\x00\x00\x01\xBB\x00\x0C\x80\x00\x01\x04\xE1\xFF\xE0\xE0"
                              "\xE8\xBD\xE0\x58";
        // The header contains zero bytes, so its length has to come from the array, less the
        // closing NUL: 18 bytes, which are 6 of start code and length field plus the 12 (0x0C) it
        // declares.
        const size_t length = sizeof header - 1;
        Pack q{};
        std::copy(p.begin(), p.begin() + 14, q.begin());
        std::copy(header, header + length, q.begin() + 14);
        // The rest of the pack moves back by 18 bytes and its last 18 are dropped, so the pack
        // keeps its size and later sectors stay aligned.
        std::copy(p.begin() + 14, p.end() - long(length), q.begin() + 14 + long(length));
        return q;
    };
    struct Case
    {
        const char *what;
        size_t pack; // the pack given a system header
        int units;
        const char *alert; // nullptr: none
    } cases[] = {
        {"a subpicture pack", 3, 2, "1 subpicture packet (at LBA 3) follows a system header"},
        {"a video pack", 1, 3, nullptr},
        {"nothing", SIZE_MAX, 3, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hooks.alerts.clear();
        VobBuilder b;
        b.Nav(1, 1, 0, 900000);
        b.Video();
        b.Unit(0, 9000);
        b.Unit(0, 30000);
        b.Unit(1, 40000);
        ASSERT_EQ(b.packs.size(), 5u);
        // SIZE_MAX fails this test, so the "nothing" case leaves the packs as built.
        if (c.pack < b.packs.size())
            b.packs[c.pack] = withSystemHeader(b.packs[c.pack]);
        b.Write(P("VTS_01_1.VOB"));
        RecordingStore store;
        Open(store, {"VTS_01_1.VOB"});
        store.Scan({});
        EXPECT_EQ(store.Total(), c.units);
        if (!c.alert) {
            EXPECT_TRUE(hooks.alerts.empty()) << hooks.alerts[0];
            continue;
        }
        ASSERT_EQ(hooks.alerts.size(), 1u);
        EXPECT_NE(hooks.alerts[0].find(c.alert), std::string::npos) << hooks.alerts[0];
    }
}

TEST_F(SpuStoreTest, AnIndexTimesColoursAndNamesTheUnitsOfAFileWithoutNavigation)
{
    VobBuilder b;
    b.Unit(0, 1000, test::SpuSpec{100, 400, 299, 500});
    b.Unit(1, 2000);
    b.Unit(0, 3000);
    ASSERT_EQ(b.packs.size(), 3u); // one pack each, at bytes 0, 2048, 4096
    b.Write(P("x.sub"));
    // Some tools end a .sub in a short pack: the padding after the last unit is cut off.
    std::filesystem::resize_file(P("x.sub"), 2 * 2048 + 300);

    SourceIndex index;
    index.path = P("x.idx");
    index.format = kFormatNtsc; // the index's frame, though a unit reaches row 500
    // Pairs of byte position in the file and time. 4096 is the third unit; 8192 lies past the end
    // of the file, which gives the log line about an entry that names no subpic.
    index.times = {{0, 90000}, {4096, 270000}, {8192, 360000}}; // no entry for 2048
    index.hasPalette = true;
    index.palette.rgb[1] = {255, 255, 255};
    index.palette.rgb[4] = {255, 255, 0};
    index.languages[0] = {'e', 'n'};
    index.languages[1] = {'f', 'r'};

    test::LogCapture log(dir / "scan.log");
    RecordingStore store;
    Open(store, {"x.sub"});
    // Has to follow Open, since Reset drops the index, as the end of this test shows.
    store.SetSourceIndex(index);
    store.Scan({});
    ASSERT_EQ(store.Total(), 3);
    const auto &m = store.master;
    EXPECT_EQ(m[0]->contPts, 90000u);
    EXPECT_EQ(m[0]->rawPts, 90000u);
    EXPECT_EQ(m[1]->contPts, 2000u) << "no index entry: the time of its pack";
    EXPECT_EQ(m[2]->contPts, 270000u);
    EXPECT_EQ(store.GetVideoFormat(), kFormatNtsc);
    // Rows 400 to 500 would be 101 lines; the 480-line frame leaves 480 - 400 = 80.
    EXPECT_EQ(m[0]->height, 80) << "parsed for the index's 480-line frame";
    for (const SpuRecord *r : m) {
        ASSERT_NE(r->clut, nullptr);
        EXPECT_EQ(*r->clut, index.palette);
    }
    std::vector<std::string> names;
    store.GetClut(0, 0, &names);
    // One name for each of the 32 possible subpicture streams, numbered from 0x20, with the
    // index's language where it has one.
    ASSERT_EQ(names.size(), 32u);
    EXPECT_EQ(names[0], "0x20 (en)");
    EXPECT_EQ(names[1], "0x21 (fr)");
    EXPECT_FALSE(store.retimeAllowed);
    EXPECT_FALSE(store.scannedFromVobs) << "no fast-open cache for an indexed source";
    ASSERT_NE(store.sourceIndex(), nullptr);

    std::string lines;
    for (const auto &l : log.Lines())
        lines += l + "\n";
    EXPECT_NE(lines.find("has no entry for the subpic at byte 2048"), std::string::npos) << lines;
    EXPECT_NE(lines.find("1 entry of " + P("x.idx") + " name no subpic"), std::string::npos)
        << lines;
    store.Reset();
    EXPECT_EQ(store.sourceIndex(), nullptr);
}

TEST_F(SpuStoreTest, UnitsThatCannotBeShownForTheirAreaAreReportedWhenScanned)
{
    VobBuilder b;
    b.Video(576);
    b.Nav(1, 1, 0, 90000);
    b.Unit(0, 1000);                                    // in the frame
    // The four values are left, top, right and bottom, as the alert text below repeats them.
    b.Unit(0, 2000, test::SpuSpec{100, 450, 299, 400}); // bottom above its top
    b.Unit(0, 3000, test::SpuSpec{10, 580, 432, 620});  // below the frame
    b.Unit(0, 4000, test::SpuSpec{100, 560, 299, 580}); // cut by the bottom: players show it
    b.Write(P("VTS_01_1.VOB"));
    test::LogCapture log(dir / "scan.log");
    RecordingStore store;
    Open(store, {"VTS_01_1.VOB"});
    store.Scan({});
    ASSERT_EQ(store.Total(), 4) << "the units stay, to be mended";
    // Counts units 1 and 2. The last unit starts at row 560, inside the 576 lines, and so is no
    // fault even though its bottom lies outside.
    EXPECT_EQ(store.areaFaults, 2);
    // One alert covers the whole scan: it describes the first unit and only counts the others,
    // while the log has a line for each.
    ASSERT_EQ(hooks.alerts.size(), 1u);
    EXPECT_NE(hooks.alerts[0].find(
                  "Subpic 1 (stream 0x20, LBA 3): its display area 100,450-299,400 "
                  "ends above its top"),
              std::string::npos)
        << hooks.alerts[0];
    EXPECT_NE(hooks.alerts[0].find("1 more subpics cannot be shown"), std::string::npos);
    int logged = 0;
    for (const auto &l : log.Lines())
        logged += l.find("it cannot be shown") != std::string::npos;
    EXPECT_EQ(logged, 2);
}

// A disc copied without decrypting it: its subpicture packs carry the PES scrambling
// bits and, past their first 128 bytes, no unit. Their units are not filed (none is
// parsed from the scrambled bytes), one alert says why, and re-timing is refused;
// the same set in clear files every unit.
TEST_F(SpuStoreTest, ScrambledSubpicturePacksAreReportedAndNotTakenForUnits)
{
    auto scramble = [](Pack &p) {
        // Byte 20 is the first flag byte of the PES header, whose two scrambling bits are 0x30;
        // setting either marks the payload as scrambled.
        p[20] |= 0x10;
        for (size_t i = 128; i < p.size(); ++i)
            p[i] ^= uint8_t(i * 7 + 1);
    };
    struct Case
    {
        const char *name;
        bool scrambled;
        int total;
        int stream1, stream2;
    } cases[] = {
        {"in clear", false, 4, 1, 2},
        {"scrambled", true, 2, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::SpuSpec big;
        big.padTo = 3000; // two packs
        VobBuilder b;
        b.Video();
        b.Nav(1, 1, 0, 90000);
        b.Unit(0, 3000);
        // Sector numbers are noted while building: unit1 is 3, unit2 is 5 and afterUnit2 is 7. The
        // scrambled packs are then 3, 4 and 6, hence the alert's "3 subpicture packs" and "sector
        // 3".
        const size_t unit1 = b.packs.size();
        b.Unit(1, 6000, big);
        const size_t unit2 = b.packs.size();
        b.Unit(2, 9000, big);
        const size_t afterUnit2 = b.packs.size();
        b.Unit(2, 12000);
        if (c.scrambled) {
            for (size_t i = unit1; i < unit2; ++i)
                scramble(b.packs[i]); // a unit scrambled whole
            for (size_t i = unit2 + 1; i < afterUnit2; ++i)
                scramble(b.packs[i]); // a unit whose first pack is in clear
        }
        b.Write(P("VTS_01_1.VOB"));
        hooks.alerts.clear();
        RecordingStore store;
        Open(store, {"VTS_01_1.VOB"});
        store.Scan({});
        EXPECT_EQ(store.scanState, kScanFinished);
        // Scrambling loses the whole unit of stream 1 and the first of stream 2. A clear first
        // pack is not enough to file a unit whose second pack is scrambled.
        EXPECT_EQ(store.Total(), c.total);
        EXPECT_EQ(store.StreamCount(0), 1);
        EXPECT_EQ(store.StreamCount(1), c.stream1);
        EXPECT_EQ(store.StreamCount(2), c.stream2);
        EXPECT_EQ(store.retimeAllowed, !c.scrambled);
        if (c.scrambled) {
            ASSERT_EQ(unit2 - unit1, 2u);
            ASSERT_EQ(afterUnit2 - unit2, 2u);
            ASSERT_EQ(hooks.alerts.size(), 1u) << hooks.alerts[0];
            EXPECT_NE(hooks.alerts[0].find("3 subpicture packs are scrambled, the first at "
                                           "sector 3 of "
                                           + P("VTS_01_1.VOB")),
                      std::string::npos)
                << hooks.alerts[0];
            EXPECT_NE(hooks.alerts[0].find("without decrypting"), std::string::npos);
            // What was filed of stream 2 is its unit in clear.
            ASSERT_EQ(store.StreamCount(2), 1);
            EXPECT_EQ(store.streams[2][0]->rawPts, 12000u);
        } else {
            EXPECT_TRUE(hooks.alerts.empty()) << hooks.alerts[0];
        }
    }
}
