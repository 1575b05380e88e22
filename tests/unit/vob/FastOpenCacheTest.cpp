// The fast-open cache files: what they hold, the fast open that rebuilds the scan's
// units from them, the checks that keep stale caches out, and the MRU rotation.
#include "vob/FastOpenCache.h"

#include "PackBuilder.h"
#include "RecordingHooks.h"
#include "TestSupport.h"
#include "spu/ControlSequence.h"
#include "spu/Picture.h"
#include "spu/SpuRecord.h"
#include "vob/SpuStore.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::Pack;

std::string ReadText(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class FastOpenCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = test::TempDir("fastopen");
        config = root / "config";
        fs::create_directories(config);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // A title set of `parts` VOB files in its own folder, each part holding two units
    // after a navigation pack; the first part starts with a video pack.
    std::vector<std::string> MakeSet(const std::string &name, int parts = 1)
    {
        const fs::path dir = root / name;
        fs::create_directories(dir);
        std::vector<std::string> files;
        uint32_t time = 0;
        for (int part = 1; part <= parts; ++part) {
            std::vector<Pack> packs;
            if (part == 1)
                packs.push_back(test::VideoPack(720, 576, 3, true));
            for (int u = 0; u < 2; ++u) {
                test::NavInfo nav;
                nav.startPtm = time;
                nav.endPtm = time + 45000;
                nav.cellId = uint8_t(part);
                packs.push_back(test::NavPack(nav));
                packs.push_back(test::VideoPack(720, 576, 3, true, 2));
                test::SpuSpec spec;
                spec.padTo = u == 0 ? 3000 : 200;
                for (auto &p : test::SubpicturePacks(test::MakeSpu(spec), u, time + 9000))
                    packs.push_back(p);
                packs.push_back(test::VideoPack(720, 576, 3, true, 3));
                time += 45000;
            }
            const fs::path file = dir / ("VTS_01_" + std::to_string(part) + ".VOB");
            test::WritePacks(file.string(), packs);
            files.push_back(file.string());
        }
        return files;
    }

    void Scan(SpuStore &store, const std::vector<std::string> &files)
    {
        store.Reset();
        for (const auto &f : files)
            ASSERT_EQ(store.files.AddFile(f), 0);
        store.Scan({});
    }

    // Scans a set and saves its cache, as the end of the window's scan job does.
    void ScanAndCache(FastOpenCache &mru, const std::vector<std::string> &files)
    {
        SpuStore store;
        Scan(store, files);
        mru.SaveCacheForSet(store);
    }

    std::vector<std::string> FirstPaths(const FastOpenCache &mru)
    {
        std::vector<std::string> out;
        for (const auto &e : mru.Entries())
            out.push_back(fs::path(e.firstPath).parent_path().filename().string());
        return out;
    }

    fs::path root, config;
    test::RecordingHooks hooks;
};

TEST_F(FastOpenCacheTest, CacheListsTheFilesAndTheSectorsThatMatter)
{
    const auto files = MakeSet("a", 2);
    SpuStore store;
    Scan(store, files);
    ASSERT_EQ(store.Total(), 4);
    FastOpenCache mru(config);
    mru.SaveCacheForSet(store);
    ASSERT_EQ(mru.Count(), 1);

    std::string expected = "Quillmarch -- Version 1.501 - by Tormo\n2\n";
    for (const auto &f : files)
        expected += "\"" + fs::absolute(f).string() + "\" 0\n";
    std::vector<int32_t> lbas = {store.videoPackLba};
    for (const SpuRecord *r : store.MasterSnapshot()) {
        lbas.push_back(r->navLba);
        for (uint32_t p = 0; p < r->packCount; ++p)
            lbas.push_back(int32_t(r->packs[p].lba));
    }
    std::sort(lbas.begin(), lbas.end());
    lbas.erase(std::unique(lbas.begin(), lbas.end()), lbas.end());
    for (int32_t l : lbas)
        expected += std::to_string(l) + "\n";
    EXPECT_EQ(ReadText(mru.EntryPath(0)), expected);
    EXPECT_EQ(FastOpenCache::MenuText(mru.Entries()[0]),
              fs::absolute(files[0]).string() + " - 2 files");
}

TEST_F(FastOpenCacheTest, FastOpenRebuildsTheScansUnits)
{
    const auto files = MakeSet("a", 3);
    SpuStore full;
    Scan(full, files);
    ASSERT_EQ(full.Total(), 6);
    FastOpenCache mru(config);
    mru.SaveCacheForSet(full);

    SpuStore fast;
    ASSERT_EQ(FastOpen(fast, mru.EntryPath(0)), 0);
    EXPECT_EQ(fast.scanState, kScanFinished);
    EXPECT_FALSE(fast.retimeAllowed);
    EXPECT_TRUE(fast.scannedFromVobs);
    const auto a = full.MasterSnapshot(), b = fast.MasterSnapshot();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a[i]->spuNumber, b[i]->spuNumber);
        EXPECT_EQ(a[i]->streamNumber, b[i]->streamNumber);
        EXPECT_EQ(a[i]->indexInStream, b[i]->indexInStream);
        EXPECT_EQ(a[i]->vobId, b[i]->vobId);
        EXPECT_EQ(a[i]->cellId, b[i]->cellId);
        EXPECT_EQ(a[i]->navLba, b[i]->navLba);
        EXPECT_EQ(a[i]->rawPts, b[i]->rawPts);
        EXPECT_EQ(a[i]->contPts, b[i]->contPts);
        ASSERT_EQ(a[i]->packCount, b[i]->packCount);
        for (uint32_t p = 0; p < a[i]->packCount; ++p)
            EXPECT_EQ(a[i]->packs[p].lba, b[i]->packs[p].lba);
        EXPECT_EQ(std::vector<uint8_t>(a[i]->bytes.begin(), a[i]->bytes.begin() + a[i]->size),
                  std::vector<uint8_t>(b[i]->bytes.begin(), b[i]->bytes.begin() + b[i]->size));
        EXPECT_EQ(a[i]->freeSpace, b[i]->freeSpace);
    }
    EXPECT_EQ(fast.videoPackLba, full.videoPackLba);
    EXPECT_EQ(fast.GetVideoFormat(), kFormatPal);

    // Opening the first file alone finds the cache of all three, and the fast open
    // then opens all three.
    SpuStore one;
    one.Reset();
    ASSERT_EQ(one.files.AddFile(files[0]), 0);
    EXPECT_EQ(mru.FindCache(one, false), 0);
    ASSERT_EQ(FastOpen(one, mru.EntryPath(mru.FindCache(one, false))), 0);
    EXPECT_EQ(one.files.count(), 3);
    EXPECT_EQ(one.Total(), 6);
    // A larger selection does not match a smaller cache.
    fs::create_directories(root / "other");
    FastOpenCache small(root / "other");
    ScanAndCache(small, {files[0]});
    SpuStore three;
    for (const auto &f : files)
        three.files.AddFile(f);
    EXPECT_EQ(small.FindCache(three, false), -1);
}

TEST_F(FastOpenCacheTest, AFileOfSubpicturePacksAloneFastOpensWithItsUnits)
{
    // A VobSub's .sub named as a VOB: no navigation pack, so no VOBU for the units.
    fs::create_directories(root / "sub");
    std::vector<Pack> packs;
    for (int u = 0; u < 3; ++u)
        for (auto &p : test::SubpicturePacks(test::MakeSpu({}), u % 2, 9000 * uint32_t(u + 1)))
            packs.push_back(p);
    const std::string file = (root / "sub" / "VTS_05_1.VOB").string();
    test::WritePacks(file, packs);
    SpuStore full;
    Scan(full, {file});
    ASSERT_EQ(full.Total(), 3);
    FastOpenCache mru(config);
    mru.SaveCacheForSet(full);
    SpuStore fast;
    ASSERT_EQ(FastOpen(fast, mru.EntryPath(0)), 0);
    ASSERT_EQ(fast.Total(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fast.master[size_t(i)]->rawPts, full.master[size_t(i)]->rawPts);
        EXPECT_EQ(fast.master[size_t(i)]->streamNumber, full.master[size_t(i)]->streamNumber);
    }
}

TEST_F(FastOpenCacheTest, ContinuousTimesSurviveTheFastOpen)
{
    // The first VOBU and the VOBUs around a backward jump of the time (a new VOB)
    // carry no unit, yet they make the continuous time line.
    fs::create_directories(root / "t");
    std::vector<Pack> packs = {test::VideoPack(720, 576, 3, true)};
    auto nav = [&](uint16_t vob, uint32_t start) {
        test::NavInfo n;
        n.vobId = vob;
        n.startPtm = start;
        n.endPtm = start + 45000;
        packs.push_back(test::NavPack(n));
        packs.push_back(test::VideoPack(720, 576, 3, true, 2));
    };
    auto unit = [&](uint32_t pts) {
        for (auto &p : test::SubpicturePacks(test::MakeSpu({}), 0, pts))
            packs.push_back(p);
    };
    nav(1, 1000);
    nav(1, 46000);
    unit(50000);
    nav(1, 91000);
    nav(2, 500); // back in time
    nav(2, 45500);
    unit(50000);
    const std::string file = (root / "t" / "VTS_01_1.VOB").string();
    test::WritePacks(file, packs);

    SpuStore full;
    Scan(full, {file});
    ASSERT_EQ(full.Total(), 2);
    FastOpenCache mru(config);
    mru.SaveCacheForSet(full);
    SpuStore fast;
    ASSERT_EQ(FastOpen(fast, mru.EntryPath(0)), 0);
    ASSERT_EQ(fast.Total(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(fast.MasterSnapshot()[size_t(i)]->contPts, full.MasterSnapshot()[size_t(i)]->contPts)
            << i;
    EXPECT_EQ(full.MasterSnapshot()[0]->contPts, 49000u);
}

// Everything a unit of a scan carries, as text: two units that read the same are the
// same unit (the file of each pack by its path). withNext: the next unit of its stream
// too.
std::string Describe(const SpuRecord &r, bool withNext = true)
{
    std::ostringstream d;
    d << "unit " << r.spuNumber << " stream " << int(r.streamNumber) << " #" << r.indexInStream
      << " vcid " << r.vobId << "/" << int(r.cellId) << " nav " << r.navLba << " next "
      << (!withNext        ? -2
          : r.nextInStream ? int64_t(r.nextInStream->spuNumber)
                           : -1)
      << " clut " << r.clut << " format " << int(FormatOf(r)) << " pts " << r.rawPts << "/"
      << r.contPts << " size " << r.size << " table " << r.tableOffset << " free " << r.freeSpace
      << " slack " << r.slack << " loaded " << r.bytesLoaded << "/" << r.bytesWritten << "/"
      << r.loaded << " sup " << r.supOffset << " area " << r.area[0] << "," << r.area[1] << ","
      << r.area[2] << "," << r.area[3] << " home " << r.homeArea[0] << "," << r.homeArea[1] << ","
      << r.homeArea[2] << "," << r.homeArea[3] << " fields " << r.topFieldOffset << "/"
      << r.bottomFieldOffset << " " << r.width << "x" << r.height << " buttons " << r.buttonCount
      << " current " << r.currentSequence << " analysed " << r.analysed << " modified "
      << r.modified << "\n";
    d << "packs";
    for (uint32_t p = 0; p < r.packCount; ++p)
        d << " " << (r.packs[p].file ? r.packs[p].file->path() : "-") << ":"
          << r.packs[p].sectorInFile << "@" << r.packs[p].lba;
    d << "\nbytes " << r.bytes.size() << ":";
    for (uint8_t b : r.bytes)
        d << " " << int(b);
    d << "\nheader";
    for (uint8_t b : r.headerCopy)
        d << " " << int(b);
    for (const ControlSequence &q : r.sequences) {
        d << "\nsequence " << q.delay << " at " << q.offset << " next " << q.next << ":";
        for (const SpuCommand &c : q.commands)
            d << " " << c.code << "@" << c.offset << "=" << c.valueCount << "," << c.values[0]
              << "," << c.values[1] << "," << c.values[2] << "," << c.values[3];
    }
    // The colour and contrast values in effect point into the unit's own sequences.
    const auto values = [](const uint16_t *v) {
        return v ? std::to_string(v[0]) + std::to_string(v[1]) + std::to_string(v[2])
                       + std::to_string(v[3])
                 : std::string("none");
    };
    d << "\ncolours " << values(r.colours) << " contrasts " << values(r.contrasts) << " changes "
      << r.colourChanges.size();
    return d.str();
}

// A store that writes down what it announces, in order.
class AnnouncingStore : public SpuStore, public StoreObserver
{
public:
    AnnouncingStore() { SetObserver(this); }
    void OnSpuFound(int stream, int index) override
    {
        said.push_back("unit " + std::to_string(stream) + ":" + std::to_string(index));
    }
    void OnStreamFound(int stream) override { said.push_back("stream " + std::to_string(stream)); }
    void OnVcidFound(uint32_t v) override { said.push_back("vcid " + std::to_string(v)); }
    void OnVideoFormat() override { said.push_back("format"); }
    std::vector<std::string> said;
};

TEST_F(FastOpenCacheTest, FastOpenBuildsEveryUnitAsTheFullScanDoes)
{
    // Three parts of many VOBUs; in each VOBU units of three streams, of one to five packs,
    // the packs of two streams interleaved, with video packs between them, few enough to
    // be read through and too many to be.
    const fs::path dir = root / "long";
    fs::create_directories(dir);
    std::vector<std::string> files;
    uint32_t time = 0;
    int filler = 0;
    const int sizes[] = {200, 2600, 5000, 7500, 9800};
    for (int part = 1; part <= 3; ++part) {
        std::vector<Pack> packs;
        if (part == 1)
            packs.push_back(test::VideoPack(720, 576, 3, true));
        for (int v = 0; v < 24; ++v) {
            test::NavInfo nav;
            nav.startPtm = time;
            nav.endPtm = time + 45000;
            nav.vobId = uint16_t(part);
            nav.cellId = uint8_t(1 + v % 3);
            packs.push_back(test::NavPack(nav));
            std::vector<Pack> a, b;
            for (int stream = 0; stream < 3; ++stream) {
                test::SpuSpec spec;
                spec.padTo = sizes[(v + 2 * stream + part) % 5];
                spec.sy = 400 + 10 * stream;
                spec.ey = spec.sy + 40;
                auto unit = test::SubpicturePacks(test::MakeSpu(spec), stream, time + 9000);
                (stream == 1 ? b : a).insert((stream == 1 ? b : a).end(), unit.begin(), unit.end());
            }
            for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
                for (const auto *side : {&a, &b}) {
                    if (i >= side->size())
                        continue;
                    packs.push_back((*side)[i]);
                    for (int k = filler++ % 13; k > 0; --k)
                        packs.push_back(test::VideoPack(720, 576, 3, true, 2));
                }
            }
            time += 45000;
        }
        const fs::path file = dir / ("VTS_01_" + std::to_string(part) + ".VOB");
        test::WritePacks(file.string(), packs);
        files.push_back(file.string());
    }

    AnnouncingStore full;
    for (const auto &f : files)
        ASSERT_EQ(full.files.AddFile(f), 0);
    full.Scan({});
    ASSERT_EQ(full.Total(), 3 * 24 * 3);
    int spanning = 0;
    for (const SpuRecord *r : full.MasterSnapshot())
        spanning += r->packCount >= 3;
    ASSERT_GT(spanning, 100);
    FastOpenCache mru(config);
    mru.SaveCacheForSet(full);

    // Opened a few times: the helpers that read and hand over the sectors must give the
    // same store every time.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        AnnouncingStore fast;
        ASSERT_EQ(FastOpen(fast, mru.EntryPath(0)), 0);
        EXPECT_EQ(fast.scanState, kScanFinished);
        const auto a = full.MasterSnapshot(), b = fast.MasterSnapshot();
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(Describe(*b[i]), Describe(*a[i])) << "unit " << i;
        for (int s = 0; s < kStreams; ++s) {
            ASSERT_EQ(fast.streams[size_t(s)].size(), full.streams[size_t(s)].size()) << s;
            for (size_t k = 0; k < full.streams[size_t(s)].size(); ++k)
                EXPECT_EQ(fast.streams[size_t(s)][k]->spuNumber,
                          full.streams[size_t(s)][k]->spuNumber);
        }
        EXPECT_EQ(fast.streamCount, full.streamCount);
        EXPECT_EQ(fast.onePerVobu, full.onePerVobu);
        EXPECT_EQ(fast.highestStream, full.highestStream);
        EXPECT_EQ(fast.VcidsSnapshot(), full.VcidsSnapshot());
        EXPECT_EQ(fast.said, full.said);
        EXPECT_EQ(fast.GetVideoFormat(), full.GetVideoFormat());
        // The VOBUs of the units' navigation packs, as the scan saw them.
        for (const SpuRecord *r : b) {
            const auto at = [&](const SpuStore &store) {
                return std::find_if(store.vobus.begin(), store.vobus.end(), [&](const VobuRec &v) {
                    return v.startLba == r->navLba;
                });
            };
            ASSERT_NE(at(fast), fast.vobus.end());
            EXPECT_EQ(at(fast)->startPtm, at(full)->startPtm);
            EXPECT_EQ(at(fast)->endPtm, at(full)->endPtm);
            EXPECT_EQ(at(fast)->searchInfo, at(full)->searchInfo);
        }
    }

    // The last file ends early now, inside a unit: the fast open keeps the units that
    // were read whole and drops the one cut, as the scan of a short file does.
    const SpuRecord *cut = nullptr;
    for (const SpuRecord *r : full.MasterSnapshot())
        if (r->packs[0].file->path() == files[2] && r->packCount >= 3 && !cut
            && r->spuNumber > full.master.back()->spuNumber - 30)
            cut = r;
    ASSERT_NE(cut, nullptr);
    const uint32_t cutLba = cut->packs[1].lba;
    fs::resize_file(files[2], uintmax_t(cut->packs[1].sectorInFile) * 2048 + 100);
    AnnouncingStore shortened;
    ASSERT_EQ(FastOpen(shortened, mru.EntryPath(0)), 0);
    // (The last unit of each stream has no next one any more.)
    std::vector<std::string> expected, got;
    for (const SpuRecord *r : full.MasterSnapshot())
        if (r->packs[r->packCount - 1].lba < cutLba)
            expected.push_back(Describe(*r, false));
    for (const SpuRecord *r : shortened.MasterSnapshot())
        got.push_back(Describe(*r, false));
    ASSERT_LT(expected.size(), full.master.size());
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << "unit " << i;
    EXPECT_EQ(shortened.scanState, kScanFinished);
}

// The fast open's readers build the units that their first packs begin ahead of the
// scan thread; a first pack the scan has something to say about is left to it, so that
// what is said, and in what order, is what the full scan says.
TEST_F(FastOpenCacheTest, FirstPacksWithSomethingToSayGiveTheFullScansMessagesAndUnits)
{
    const fs::path file = root / "broken" / "VTS_01_1.VOB";
    fs::create_directories(file.parent_path());
    enum Fault {
        None,
        ShortDeclared,
        NoData,
        TablePastEnd,
        Unfinished,
        UnknownCommand,
        ColourChange
    };
    const Fault faults[] = {None,
                            ShortDeclared, // the pack says fewer bytes than it carries
                            None,
                            NoData, // the first pack says it carries nothing
                            None,
                            TablePastEnd,
                            Unfinished, // its second pack is missing: the next one begins
                            None,
                            None,
                            UnknownCommand, // in a unit whole in its pack: dropped
                            ColourChange,   // its bands are logged as it is parsed
                            None};
    // The units come after enough sectors that the scan thread has met the video format
    // before the readers reach them.
    std::vector<Pack> packs{test::VideoPack(720, 576, 3, true)};
    packs.resize(4500, test::VideoPack(720, 576, 3, true, 2));
    uint32_t time = 0;
    for (size_t u = 0; u < std::size(faults); ++u) {
        test::NavInfo nav;
        nav.startPtm = time;
        nav.endPtm = time + 45000;
        nav.cellId = uint8_t(1 + u % 2);
        packs.push_back(test::NavPack(nav));
        test::SpuSpec spec;
        spec.padTo = faults[u] == Unfinished ? 3000 : 300 + 40 * int(u);
        const int stream = faults[u] == Unfinished || u == 7 ? 0 : int(u % 2);
        std::vector<uint8_t> bytes = test::MakeSpu(spec);
        if (faults[u] == UnknownCommand)
            bytes[size_t(bytes[2] << 8 | bytes[3]) + 4] = 0x09;
        if (faults[u] == ColourChange) {
            // Four bytes of pixels, then one sequence: a band of two points, STA_DSP.
            bytes = {0,    0,    0,    8,    0,    0,    0,    0,    0,    0,    0,    8,    0x07,
                     0x00, 0x20, 0x00, 0x10, 0x20, 0x30, 0x00, 0x05, 0x12, 0x34, 0x56, 0x78, 0x00,
                     0x50, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F, 0xFF, 0xFF, 0xFF, 0x01, 0xFF};
            bytes[1] = uint8_t(bytes.size());
        }
        auto unit = test::SubpicturePacks(bytes, stream, time + 9000);
        Pack &first = unit[0];
        const int h = first[22];
        switch (faults[u]) {
        case ShortDeclared: {
            const int length = (first[18] << 8 | first[19]) - 10;
            first[18] = uint8_t(length >> 8);
            first[19] = uint8_t(length);
            break;
        }
        case NoData:
            first[18] = 0;
            first[19] = uint8_t(h + 4);
            break;
        case TablePastEnd:
            first[24 + h + 2] = 0xFF;
            first[24 + h + 3] = 0xFF;
            break;
        case Unfinished:
            ASSERT_GE(unit.size(), 2u);
            unit.resize(1);
            break;
        default:
            break;
        }
        packs.insert(packs.end(), unit.begin(), unit.end());
        packs.push_back(test::VideoPack(720, 576, 3, true, 2));
        time += 45000;
    }
    test::WritePacks(file.string(), packs);

    // What each open said: its alerts, and the log's lines but the progress.
    auto open = [&](SpuStore &store, const std::function<void()> &body) {
        const fs::path log = root / "open.log";
        hooks.alerts.clear();
        ResetParseErrorReports(); // each open may say its first few
        ResetBrokenPackReports();
        EXPECT_TRUE(OpenLogFile(log));
        body();
        CloseLogFile();
        std::vector<std::string> said = hooks.alerts;
        std::istringstream lines(ReadText(log));
        for (std::string line; std::getline(lines, line);)
            if (line.find("MB scanned") == std::string::npos)
                said.push_back(line.substr(line.find(" -- ") + 4));
        std::vector<std::string> units;
        for (const SpuRecord *r : store.MasterSnapshot())
            units.push_back(Describe(*r));
        return std::make_pair(said, units);
    };
    std::pair<std::vector<std::string>, std::vector<std::string>> scanned;
    std::vector<std::string> announced;
    int32_t sectors = 0;
    {
        AnnouncingStore full;
        scanned = open(full, [&] { Scan(full, {file.string()}); });
        announced = full.said;
        sectors = full.scannedSectors;
    }
    // Every fault was met. Kept: units 0, 2, 4, 7, 8, 10 and 11; dropped: 1 (too short,
    // and cut off by 3), 3 (no data), 5 (its table), 6 (cut off by 7) and 9.
    ASSERT_EQ(scanned.second.size(), 7u);
    for (const char *piece : {"padding stream in the middle",
                              "The first pack carries no data",
                              "Offset to commands past end of SPU",
                              "is incomplete! Dropping it",
                              "Unknown command 9",
                              "Found CHG_COLCON, 1 bands defined"})
        EXPECT_TRUE(std::any_of(scanned.first.begin(), scanned.first.end(), [&](const std::string &s) {
            return s.find(piece) != std::string::npos;
        })) << piece;

    // A cache lists the sectors of the units kept; this one lists every sector, so that
    // the fast open meets what the scan met.
    const fs::path every = root / "every.txt";
    std::string text = "Quillmarch -- Version 1.501 - by Tormo\n1\n\"" + file.string() + "\" 0\n";
    for (int32_t lba = 0; lba < sectors; ++lba)
        text += std::to_string(lba) + "\n";
    WriteText(every, text);
    AnnouncingStore fast;
    const auto opened = open(fast, [&] { EXPECT_EQ(FastOpen(fast, every), 0); });
    EXPECT_EQ(opened.first, scanned.first);
    ASSERT_EQ(opened.second.size(), scanned.second.size());
    for (size_t i = 0; i < scanned.second.size(); ++i)
        EXPECT_EQ(opened.second[i], scanned.second[i]) << "unit " << i;
    EXPECT_EQ(fast.said, announced);
}

TEST_F(FastOpenCacheTest, ChecksRejectStaleAndOldCaches)
{
    const auto files = MakeSet("a");
    FastOpenCache mru(config);
    ScanAndCache(mru, files);
    const fs::path cache = mru.EntryPath(0);
    std::string first;
    int count = 0;
    ASSERT_EQ(CheckCache(cache, &first, &count, false), 0);
    EXPECT_EQ(first, fs::absolute(files[0]).string());
    EXPECT_EQ(count, 1);
    const std::string text = ReadText(cache);
    const std::string body = text.substr(text.find('\n') + 1);

    struct Case
    {
        const char *name;
        std::string text;
        int check;
    } cases[] = {
        {"version 1.501", text, 0},
        {"version 1.42", "Quillmarch -- Version 1.42 - by Tormo\n" + body, 0},
        {"version 1.41", "Quillmarch -- Version 1.41 - by Tormo\n" + body, -1},
        {"no version line", body, -1},
        {"another program", "Other -- Version 1.501 - by Tormo\n" + body, -1},
        {"no files", "Quillmarch -- Version 1.501 - by Tormo\n0\n", -1},
        {"a file that is gone",
         "Quillmarch -- Version 1.501 - by Tormo\n1\n\"" + (root / "gone.VOB").string()
             + "\" 0\n0\n",
         -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(root / "check.txt", c.text);
        EXPECT_EQ(CheckCache(root / "check.txt", nullptr, nullptr, false), c.check);
    }
    // Without its version line the cache still opens.
    WriteText(root / "check.txt", body);
    SpuStore store;
    ASSERT_EQ(FastOpen(store, root / "check.txt"), 0);
    EXPECT_EQ(store.Total(), 2);
    EXPECT_EQ(FastOpen(store, root / "missing.txt"), -1);

    // A VOB changed after the cache (the cache is made older than it): stale unless the
    // dates are ignored.
    fs::last_write_time(cache, fs::last_write_time(files[0]) - std::chrono::seconds(10));
    EXPECT_EQ(CheckCache(cache, nullptr, nullptr, false), -1);
    EXPECT_EQ(CheckCache(cache, nullptr, nullptr, true), 0);
    // It leaves the list at the next rebuild; the next save of the set brings it back.
    mru.RebuildMru();
    EXPECT_EQ(mru.Count(), 0);
    ScanAndCache(mru, files);
    EXPECT_EQ(mru.Count(), 1);
}

TEST_F(FastOpenCacheTest, MruRotatesAndKeepsEightEntries)
{
    FastOpenCache mru(config);
    std::vector<std::vector<std::string>> sets;
    for (int i = 0; i < 4; ++i) {
        sets.push_back(MakeSet("s" + std::to_string(i)));
        ScanAndCache(mru, sets.back());
    }
    EXPECT_EQ(FirstPaths(mru), (std::vector<std::string>{"s3", "s2", "s1", "s0"}));

    // Scanning the set of entry 3 again rewrites that entry and moves it to the front.
    ScanAndCache(mru, sets[0]);
    EXPECT_EQ(FirstPaths(mru), (std::vector<std::string>{"s0", "s3", "s2", "s1"}));

    for (int i = 4; i < 8; ++i) {
        sets.push_back(MakeSet("s" + std::to_string(i)));
        ScanAndCache(mru, sets.back());
    }
    ASSERT_EQ(mru.Count(), 8);
    EXPECT_EQ(mru.Entries().back().firstPath, fs::absolute(sets[1][0]).string());
    // A ninth set drops the oldest.
    sets.push_back(MakeSet("s8"));
    ScanAndCache(mru, sets.back());
    EXPECT_EQ(FirstPaths(mru),
              (std::vector<std::string>{"s8", "s7", "s6", "s5", "s4", "s0", "s3", "s2"}));
    EXPECT_FALSE(fs::exists(config / "QuillmarchLastFile8.txt"));

    // Choosing an entry brings it to the front; a new list object reads the same list.
    mru.MoveToFront(5);
    EXPECT_EQ(FirstPaths(mru)[0], "s0");
    FastOpenCache again(config);
    EXPECT_EQ(FirstPaths(again), FirstPaths(mru));

    // A cache that fails its check is skipped; later valid ones close the gap.
    fs::remove_all(root / "s6");
    again.RebuildMru();
    EXPECT_EQ(FirstPaths(again),
              (std::vector<std::string>{"s0", "s8", "s7", "s5", "s4", "s3", "s2"}));
    EXPECT_FALSE(fs::exists(config / "QuillmarchLastFile7.txt"));
}

} // namespace
} // namespace qm
