// Retiming on synthetic title VOBs: packs moving between VOBUs, the sectors and
// navigation packs in between, the slot and candidate rules, and the cases that must
// leave the files as they were.
#include "LogCapture.h"
#include "PackBuilder.h"
#include "RecordingHooks.h"
#include "TestSupport.h"
#include "base/Bytes.h"
#include "dvdnav/NavPack.h"
#include "spu/ControlSequence.h"
#include "spu/Picture.h"
#include "vob/Scr.h"
#include "vob/SpuStore.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace qm;
using test::Pack;
namespace fs = std::filesystem;

namespace {

constexpr int kSectorsPerVobu = 12;
constexpr uint32_t kVobuTicks = 45000; // half a second
// The reference pictures of every VOBU end in these video packs.
constexpr int kRefs[3] = {5, 7, 9};

struct VobuSpec
{
    uint16_t vobId = 1;
    uint8_t cellId = 1;
    uint32_t startPtm = 0;
    uint32_t scrStep = 300; // between packs: about two pack times, so a slot everywhere
    uint16_t ilvu = 0;
    int gapAfter = -1;     // with a tight scrStep: one wide gap after this pack only
    bool gapAtEnd = false; // and one between the last pack and the next navigation pack
    bool buttons = false;
};

struct UnitSpec
{
    int vobu;
    int at; // first pack's place in the VOBU (1 and on)
    int stream;
    uint32_t pts;
    int bytes = 0; // the unit's size; more than 2019 takes several packs
    bool forced = false;
    std::vector<int> lbas = {}; // where the packs go, when not one after the other
};

// A title VOB of VOBUs of 12 sectors: navigation pack, video packs, subpicture units in
// place of some video packs. The navigation packs carry their LBA, their VOBU end, the
// reference ends, and next / previous VOBU search pointers.
std::vector<Pack> BuildTitle(const std::vector<VobuSpec> &vobus, const std::vector<UnitSpec> &units)
{
    std::vector<Pack> packs;
    uint64_t scr = 0;
    for (size_t i = 0; i < vobus.size(); ++i) {
        const VobuSpec &v = vobus[i];
        const int32_t lba = int32_t(i) * kSectorsPerVobu;
        test::NavInfo info;
        info.startPtm = v.startPtm;
        info.endPtm = v.startPtm + kVobuTicks;
        info.vobId = v.vobId;
        info.cellId = v.cellId;
        info.smlPbiCategory = v.ilvu;
        if (v.buttons) {
            info.hliSs = 1;
            info.buttonCount = 1;
            info.buttons = {{100, 200, 100, 200, 0}};
        }
        Pack nav = test::NavPack(info);
        uint8_t *d = nav.data();
        PutBE32(d, kPciNvPckLbn, uint32_t(lba));
        PutBE32(d, kDsiNvPckLbn, uint32_t(lba));
        PutBE32(d, kDsiVobuEa, kSectorsPerVobu - 1);
        PutBE32(d, kDsiVobu1stRefEa, kRefs[0]);
        PutBE32(d, kDsiVobu2ndRefEa, kRefs[1]);
        PutBE32(d, kDsiVobu3rdRefEa, kRefs[2]);
        const bool last = i + 1 == vobus.size();
        PutBE32(d, kDsiVobuSri + 80, last ? kSriEndOfCell : 0x80000000u | kSectorsPerVobu);
        PutBE32(d, kDsiVobuSri + 84, i == 0 ? 0x3FFFFFFFu : 0x80000000u | kSectorsPerVobu);
        WritePackScr(d, {scr, 0});
        packs.push_back(nav);
        for (int k = 1; k < kSectorsPerVobu; ++k) {
            Pack video = test::VideoPack(720, 576, 3, true, k == 1 ? 1 : 2);
            uint64_t step = v.scrStep;
            if (v.gapAfter >= 0 && k == v.gapAfter + 1)
                step = 1000;
            scr += step;
            WritePackScr(video.data(), {scr, 0});
            packs.push_back(video);
        }
        // A VOBU of twelve packs at 300 ticks has room for twelve more at the DVD rate.
        scr += v.gapAtEnd ? 1000 : v.scrStep;
    }
    for (const UnitSpec &u : units) {
        test::SpuSpec spec;
        spec.padTo = u.bytes;
        spec.forced = u.forced;
        auto unitPacks = test::SubpicturePacks(test::MakeSpu(spec), u.stream, u.pts);
        for (size_t k = 0; k < unitPacks.size(); ++k) {
            const size_t lba = k < u.lbas.size() ? size_t(u.lbas[k])
                                                 : size_t(u.vobu * kSectorsPerVobu + u.at) + k;
            Pack &target = packs[lba];
            // The unit's packs take the places (and clock) of video packs.
            std::memcpy(unitPacks[k].data() + 4, target.data() + 4, 6);
            target = unitPacks[k];
        }
    }
    return packs;
}

std::vector<VobuSpec> Plain(int count)
{
    std::vector<VobuSpec> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        v[size_t(i)].startPtm = uint32_t(i) * kVobuTicks;
    return v;
}

std::vector<uint8_t> ReadAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const uint8_t *Sector(const std::vector<uint8_t> &file, int32_t lba)
{
    return file.data() + size_t(lba) * 2048;
}

bool IsNav(const uint8_t *p)
{
    return GetBE32(p, 38) == 0x000001BF && GetBE32(p, 1024) == 0x000001BF;
}

// The navigation packs of a file agree with where they are: their LBA, the end of their
// VOBU, reference ends in video packs, next / previous pointers at navigation packs.
void ExpectCoherent(const std::vector<uint8_t> &file)
{
    const int32_t total = int32_t(file.size() / 2048);
    std::vector<int32_t> navs;
    for (int32_t lba = 0; lba < total; ++lba)
        if (IsNav(Sector(file, lba)))
            navs.push_back(lba);
    for (size_t i = 0; i < navs.size(); ++i) {
        const uint8_t *p = Sector(file, navs[i]);
        const int32_t next = i + 1 < navs.size() ? navs[i + 1] : total;
        SCOPED_TRACE(testing::Message() << "navigation pack at " << navs[i]);
        EXPECT_EQ(GetBE32(p, kPciNvPckLbn), uint32_t(navs[i]));
        EXPECT_EQ(GetBE32(p, kDsiNvPckLbn), uint32_t(navs[i]));
        EXPECT_EQ(navs[i] + int32_t(GetBE32(p, kDsiVobuEa)), next - 1);
        for (int field : {kDsiVobu1stRefEa, kDsiVobu2ndRefEa, kDsiVobu3rdRefEa})
            EXPECT_EQ(GetBE32(Sector(file, navs[i] + int32_t(GetBE32(p, field))), 14), 0x000001E0u)
                << "reference end " << field;
        uint32_t nextPointer = GetBE32(p, kDsiVobuSri + 80);
        if (nextPointer != kSriEndOfCell) {
            EXPECT_EQ(navs[i] + int32_t(nextPointer & 0x7FFFFFFF), next);
        }
        if (i > 0) {
            EXPECT_EQ(navs[i] - int32_t(GetBE32(p, kDsiVobuSri + 84) & 0x7FFFFFFF), navs[i - 1]);
        }
    }
    // The clock ascends pack by pack.
    for (int32_t lba = 1; lba < total; ++lba) {
        Scr a = ReadPackScr(Sector(file, lba - 1)), b = ReadPackScr(Sector(file, lba));
        EXPECT_TRUE(ScrAtOrAfter(b, a) && !(a.base == b.base && a.ext == b.ext))
            << "SCR at " << lba;
    }
}

class RetimeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        dir = test::TempDir("retime");
        ASSERT_FALSE(dir.empty());
        vob = dir / "VTS_01_1.VOB";
        // Re-timing writes the new addresses into the IFO and its .BUP.
        test::WriteEmptyTitleIfo((dir / "VTS_01_0.IFO").string());
        ResetParseErrorReports();
    }
    void TearDown() override { fs::remove_all(dir); }
    void Write(const std::vector<Pack> &packs) { test::WritePacks(vob.string(), packs); }
    void CheckLaterPackWithoutASlot(bool gapAtEnd);
    void Scan(SpuStore &store)
    {
        store.Reset();
        store.files.ExpandFullDomain(vob.string());
        store.Scan({});
        ASSERT_EQ(store.scanState, kScanFinished);
    }

    test::RecordingHooks hooks;
    fs::path dir, vob;
};

} // namespace

TEST_F(RetimeTest, AThreePackUnitMovedForwardLandsInOrderAndTheSectorsBetweenMoveBack)
{
    // Unit U (3 packs) in VOBU 2; unit X of another stream in VOBU 5, which U passes.
    const uint32_t pts = 2 * kVobuTicks + 1000;
    Write(BuildTitle(Plain(16), {{2, 1, 0, pts, 5000}, {5, 1, 1, 5 * kVobuTicks + 500}}));
    const std::vector<uint8_t> before = ReadAll(vob);
    SpuStore store;
    Scan(store);
    ASSERT_TRUE(store.retimeAllowed);
    ASSERT_EQ(store.master.size(), 2u);
    SpuRecord *u = store.master[0];
    SpuRecord *x = store.master[1];
    ASSERT_EQ(u->packCount, 3u);
    const std::vector<uint8_t> bytes(u->bytes.begin(), u->bytes.begin() + u->size);

    test::LogCapture log(dir / "test.log");
    RetimeReport report = store.RetimeSpu(0, 4.0);
    EXPECT_EQ(report.moved, 1);
    EXPECT_TRUE(hooks.alerts.empty()) << hooks.alerts.front();
    EXPECT_TRUE(log.Has("Moving spu 0 from VOBU 2 to VOBU 10 -- 0"));
    EXPECT_TRUE(log.Has("Updating VOBU SRI pointers"));
    EXPECT_EQ(store.scanState, kScanFinished) << "the state of the search pointers' pass ends";

    const std::vector<uint8_t> after = ReadAll(vob);
    ASSERT_EQ(after.size(), before.size());
    ExpectCoherent(after);
    // VOBU 10 now starts three sectors earlier, at 117, and holds U's packs in order.
    const int32_t v = 10 * kSectorsPerVobu - 3;
    EXPECT_TRUE(IsNav(Sector(after, v)));
    EXPECT_EQ(u->navLba, v);
    EXPECT_EQ(store.vobus[10].startLba, v);
    EXPECT_EQ(store.vobus[10].sectorCount, kSectorsPerVobu + 3);
    EXPECT_EQ(store.vobus[2].sectorCount, kSectorsPerVobu - 3);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_GT(int32_t(u->packs[k].lba), k ? int32_t(u->packs[k - 1].lba) : v);
        EXPECT_LT(int32_t(u->packs[k].lba), v + kSectorsPerVobu + 3);
        EXPECT_EQ(u->packs[k].sectorInFile, u->packs[k].lba);
    }
    // Every sector between the old and the new places moved back by three: byte for byte
    // but for the navigation packs' own LBAs; X's record followed.
    for (int32_t lba = 2 * kSectorsPerVobu + 1; lba < v; ++lba) {
        std::vector<uint8_t> was(Sector(before, lba + 3), Sector(before, lba + 3) + 2048);
        std::vector<uint8_t> now(Sector(after, lba), Sector(after, lba) + 2048);
        if (IsNav(now.data())) {
            AddBE32(now.data(), kPciNvPckLbn, 3);
            AddBE32(now.data(), kDsiNvPckLbn, 3);
            // The search pointers of the VOBUs next to the moved ones changed too.
            std::copy(was.begin() + kDsiVobuSri,
                      was.begin() + kDsiVobuSri + 168,
                      now.begin() + kDsiVobuSri);
        }
        EXPECT_EQ(now, was) << "sector " << lba;
    }
    EXPECT_EQ(x->packs[0].lba, uint32_t(5 * kSectorsPerVobu + 1 - 3));
    EXPECT_EQ(x->navLba, 5 * kSectorsPerVobu - 3);
    // Before VOBU 2 and from VOBU 11 on nothing changed but the search and
    // synchronisation addresses of navigation packs.
    for (int32_t lba = 0; lba < int32_t(before.size() / 2048); ++lba) {
        if (lba >= 2 * kSectorsPerVobu && lba < 11 * kSectorsPerVobu)
            continue;
        std::vector<uint8_t> was(Sector(before, lba), Sector(before, lba) + 2048);
        std::vector<uint8_t> now(Sector(after, lba), Sector(after, lba) + 2048);
        if (IsNav(now.data()))
            std::copy(was.begin() + kSearchInfoOffset,
                      was.begin() + kSearchInfoOffset + kSearchInfoSize,
                      now.begin() + kSearchInfoOffset);
        EXPECT_EQ(now, was) << "sector " << lba;
    }
    // VOBU 1 still reaches VOBU 2 twelve on; VOBU 11 reaches VOBU 10 fifteen back now.
    EXPECT_EQ(GetBE32(Sector(after, 12), kDsiVobuSri + 80), 0x80000000u | 12);
    EXPECT_EQ(GetBE32(Sector(after, 11 * 12), kDsiVobuSri + 84), 0x80000000u | 15);

    // Sorted by first pack: X before U now, renumbered.
    ASSERT_EQ(store.master.size(), 2u);
    EXPECT_EQ(store.master[0], x);
    EXPECT_EQ(store.master[1], u);
    EXPECT_EQ(x->spuNumber, 0u);
    EXPECT_EQ(u->spuNumber, 1u);

    // A fresh scan finds U there at its new time with the same bytes.
    SpuStore fresh;
    Scan(fresh);
    ASSERT_EQ(fresh.master.size(), 2u);
    const SpuRecord *again = fresh.master[1];
    EXPECT_EQ(again->rawPts, pts + 360000);
    EXPECT_EQ(again->navLba, v);
    EXPECT_EQ(std::vector<uint8_t>(again->bytes.begin(), again->bytes.begin() + again->size), bytes);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(again->packs[k].lba, u->packs[k].lba);
    EXPECT_EQ(fresh.master[0]->packs[0].lba, x->packs[0].lba);
}

TEST_F(RetimeTest, ALaterPackWithoutASlotLeavesTheUnitAndTheFilesAsTheyWereAndTheBatchGoesOn)
{
    // VOBU 14 has one slot only (one wide gap in a tight schedule); U (VOBU 10) needs two.
    // W (VOBU 1) moves in the same batch, after U, without passing it. A gap right before
    // the next VOBU's navigation pack is no slot of VOBU 14: a pack there would stand in
    // front of that navigation pack.
    for (const bool gapAtEnd : {false, true}) {
        SCOPED_TRACE(gapAtEnd ? "a gap at the end too" : "one gap");
        hooks.alerts.clear();
        CheckLaterPackWithoutASlot(gapAtEnd);
    }
}

void RetimeTest::CheckLaterPackWithoutASlot(bool gapAtEnd)
{
    std::vector<VobuSpec> vobus = Plain(18);
    vobus[14].scrStep = 150;
    vobus[14].gapAfter = 4;
    vobus[14].gapAtEnd = gapAtEnd;
    Write(BuildTitle(vobus,
                     {{1, 1, 1, 1 * kVobuTicks + 700}, {10, 1, 0, 10 * kVobuTicks + 1000, 3000}}));
    const std::vector<uint8_t> before = ReadAll(vob);
    SpuStore store;
    Scan(store);
    ASSERT_EQ(store.master.size(), 2u);
    SpuRecord *w = store.master[0];
    SpuRecord *u = store.master[1];
    ASSERT_EQ(u->packCount, 2u);
    const auto packs = u->packs;
    const uint32_t uPts = u->rawPts;
    const int32_t uNav = u->navLba;
    const auto vobuState = store.vobus;

    store.selected = {w, u};
    test::LogCapture log(dir / "test.log");
    RetimeReport report = store.RetimeSelected(2.0);
    EXPECT_EQ(report.skipped, 1);
    EXPECT_EQ(report.moved, 1) << "the batch went on with W";
    ASSERT_EQ(hooks.alerts.size(), 1u);
    EXPECT_EQ(hooks.alerts[0], "Couldn't locate an empty slot!");
    EXPECT_TRUE(log.Has("Moving spu 1 from VOBU 10 to VOBU 14 -- 0"));
    EXPECT_TRUE(log.Has("Moving spu 0 from VOBU 1 to VOBU 5 -- 0"));
    EXPECT_EQ(u->rawPts, uPts);
    EXPECT_EQ(u->navLba, uNav);
    for (uint32_t k = 0; k < u->packCount; ++k)
        EXPECT_EQ(u->packs[k].lba, packs[k].lba);
    for (size_t i = 7; i < vobuState.size(); ++i) {
        EXPECT_EQ(store.vobus[i].startLba, vobuState[i].startLba) << "VOBU " << i;
        EXPECT_EQ(store.vobus[i].sectorCount, vobuState[i].sectorCount) << "VOBU " << i;
        EXPECT_EQ(store.vobus[i].spareSectors, vobuState[i].spareSectors) << "VOBU " << i;
    }

    // From VOBU 7 on the file is as it was, U's packs and VOBU 14 included.
    const std::vector<uint8_t> after = ReadAll(vob);
    ExpectCoherent(after);
    EXPECT_TRUE(std::equal(after.begin() + 7 * kSectorsPerVobu * 2048,
                           after.end(),
                           before.begin() + 7 * kSectorsPerVobu * 2048));
    SpuStore fresh;
    Scan(fresh);
    ASSERT_EQ(fresh.master.size(), 2u);
    EXPECT_EQ(fresh.master[1]->rawPts, uPts);
    EXPECT_EQ(fresh.master[1]->packs[0].lba, packs[0].lba);
    EXPECT_EQ(fresh.master[0]->rawPts, 1 * kVobuTicks + 700 + 180000);
    EXPECT_EQ(fresh.master[0]->navLba, store.vobus[5].startLba);
}

TEST_F(RetimeTest, AUnitMovedBackwardFromPacksAcrossThreeVobusLandsWhole)
{
    // U's packs lie in VOBUs 8, 9 and 10: the window must reach them all.
    const uint32_t pts = 8 * kVobuTicks + 2000;
    Write(BuildTitle(Plain(16),
                     {{8, 11, 0, pts, 5000, false, {8 * 12 + 11, 9 * 12 + 1, 10 * 12 + 1}}}));
    SpuStore store;
    Scan(store);
    ASSERT_EQ(store.master.size(), 1u);
    SpuRecord *u = store.master[0];
    ASSERT_EQ(u->packCount, 3u);
    const std::vector<uint8_t> bytes(u->bytes.begin(), u->bytes.begin() + u->size);
    test::LogCapture log(dir / "test.log");
    RetimeReport report = store.RetimeSpu(0, -2.0);
    EXPECT_EQ(report.moved, 1);
    EXPECT_TRUE(hooks.alerts.empty()) << hooks.alerts.front();
    EXPECT_TRUE(log.Has("Moving spu 0 from VOBU 8 to VOBU 4 -- 0"));
    const std::vector<uint8_t> after = ReadAll(vob);
    ExpectCoherent(after);
    SpuStore fresh;
    Scan(fresh);
    ASSERT_EQ(fresh.master.size(), 1u);
    const SpuRecord *again = fresh.master[0];
    EXPECT_EQ(again->rawPts, pts - 180000);
    EXPECT_EQ(again->navLba, 4 * kSectorsPerVobu);
    EXPECT_EQ(std::vector<uint8_t>(again->bytes.begin(), again->bytes.begin() + again->size), bytes);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(again->packs[k].lba, u->packs[k].lba);
        EXPECT_LT(int32_t(again->packs[k].lba), 5 * kSectorsPerVobu + 3) << "in VOBU 4";
    }
    // VOBUs 5-8 moved on by three; 9 and 10 gave their packs up and moved on by two and
    // one; 11 on stayed.
    EXPECT_EQ(store.vobus[5].startLba, 5 * kSectorsPerVobu + 3);
    EXPECT_EQ(store.vobus[8].startLba, 8 * kSectorsPerVobu + 3);
    EXPECT_EQ(store.vobus[9].startLba, 9 * kSectorsPerVobu + 2);
    EXPECT_EQ(store.vobus[10].startLba, 10 * kSectorsPerVobu + 1);
    EXPECT_EQ(store.vobus[11].startLba, 11 * kSectorsPerVobu);
}

TEST_F(RetimeTest, TheTargetIsTheVobuAtTheNewTimeOrTheNearestOneWithRoom)
{
    struct Case
    {
        const char *name;
        std::vector<int> tight; // VOBUs without spare sectors
        bool sameStreamInTarget;
        const char *expected; // log line, or the alert
        bool moves;
    } cases[] = {
        {"target", {}, false, "Moving spu 0 from VOBU 2 to VOBU 10 -- 0", true},
        {"same stream there", {}, true, "Moving spu 0 from VOBU 2 to VOBU 9 -- 1", true},
        {"no room in 10, 9", {10, 9}, false, "Moving spu 0 from VOBU 2 to VOBU 8 -- 2", true},
        {"only after", {10, 9, 8}, false, "Moving spu 0 from VOBU 2 to VOBU 11 -- 3", true},
        {"nowhere",
         {10, 9, 8, 11},
         false,
         "Can't find an empty slot for subpic 0! It won't be moved....\n",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hooks.alerts.clear();
        std::vector<VobuSpec> vobus = Plain(16);
        for (int t : c.tight)
            vobus[size_t(t)].scrStep = 146;
        std::vector<UnitSpec> units = {{2, 1, 0, 2 * kVobuTicks + 1000}};
        if (c.sameStreamInTarget)
            units.push_back({10, 2, 0, 10 * kVobuTicks + 5000});
        Write(BuildTitle(vobus, units));
        const std::vector<uint8_t> before = ReadAll(vob);
        SpuStore store;
        Scan(store);
        hooks.answer = true;
        {
            test::LogCapture log(dir / "test.log");
            RetimeReport report = store.RetimeSpu(0, 4.0);
            EXPECT_EQ(report.moved, c.moves ? 1 : 0);
            if (c.moves) {
                EXPECT_TRUE(log.Has(c.expected));
                EXPECT_TRUE(hooks.alerts.empty()) << hooks.alerts.front();
                ExpectCoherent(ReadAll(vob));
            } else {
                ASSERT_EQ(hooks.alerts.size(), 1u);
                EXPECT_EQ(hooks.alerts[0], c.expected);
                EXPECT_EQ(ReadAll(vob), before);
            }
        }
        store.Reset();
    }
}

TEST_F(RetimeTest, RefusedRunsLeaveTheFilesAsTheyWere)
{
    struct Case
    {
        const char *name;
        int ilvuVobu = -1;
        bool buttons = false;
        bool twoInOneVobu = false;
        bool secondPart = false;
        const char *alert = nullptr;
        const char *log = nullptr;
        int questions = 0;
    } cases[] = {
        {"interleaved units",
         3,
         false,
         false,
         false,
         "This timing change for spu 1 would require moving the subpic pack.\nInterleaved video "
         "units (ILVUs) were found in the VOB file. I can't move the pack"},
        {"button highlights",
         -1,
         true,
         false,
         false,
         nullptr,
         "Subpic 1 seems to contain button highlights, not moving"},
        {"several units in one VOBU, answered no", -1, false, true, false, nullptr, nullptr, 1},
        {"not the whole domain",
         -1,
         false,
         false,
         true,
         "Retiming subtitles is only possible in the title domain\nand if the entire domain is "
         "loaded.\nNot available for .sup files"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hooks.alerts.clear();
        hooks.questions.clear();
        hooks.answer = false;
        std::vector<VobuSpec> vobus = Plain(16);
        if (c.ilvuVobu >= 0)
            vobus[size_t(c.ilvuVobu)].ilvu = 1;
        if (c.buttons)
            vobus[4].buttons = true;
        std::vector<UnitSpec> units
            = {{2, 1, 0, 2 * kVobuTicks + 1000}, {4, 1, 0, 4 * kVobuTicks + 1000, 0, c.buttons}};
        if (c.twoInOneVobu)
            units.push_back({4, 4, 0, 4 * kVobuTicks + 9000});
        Write(BuildTitle(vobus, units));
        if (c.secondPart)
            test::WritePacks((dir / "VTS_01_2.VOB").string(), {test::EmptyPack()});
        const std::vector<uint8_t> before = ReadAll(vob);
        SpuStore store;
        store.Reset();
        ASSERT_EQ(store.files.AddFile(vob.string()), 0);
        store.Scan({});
        store.selected = store.master;
        {
            test::LogCapture log(dir / "test.log");
            RetimeReport report = store.RetimeSelected(2.0);
            EXPECT_EQ(report.moved, 0);
            EXPECT_EQ(report.ptsOnly, 0);
            if (c.alert) {
                ASSERT_EQ(hooks.alerts.size(), 1u);
                EXPECT_EQ(hooks.alerts[0], c.alert);
            } else {
                EXPECT_TRUE(hooks.alerts.empty()) << hooks.alerts.front();
            }
            if (c.log) {
                EXPECT_TRUE(log.Has(c.log));
            }
            EXPECT_EQ(int(hooks.questions.size()), c.questions);
            if (c.questions) {
                EXPECT_EQ(hooks.questions[0],
                          "The SPU stream has multiple SPUs in the same VOBU\nRe-timing might "
                          "cause some SPUs to appear in the wrong order. Do you want to continue?");
            }
        }
        EXPECT_EQ(ReadAll(vob), before);
        store.Reset();
        fs::remove(dir / "VTS_01_2.VOB");
    }
}

TEST_F(RetimeTest, TheTargetStaysInTheTimeLineOfTheUnitsVob)
{
    // VOBUs 8-15 belong to a second VOB whose times start again at 0: a raw PTS of the
    // first VOB means nothing there.
    std::vector<VobuSpec> vobus = Plain(16);
    for (int i = 8; i < 16; ++i) {
        vobus[size_t(i)].vobId = 2;
        vobus[size_t(i)].startPtm = uint32_t(i - 8) * kVobuTicks;
    }
    const uint32_t pts = 6 * kVobuTicks + 1000;
    Write(BuildTitle(vobus, {{6, 1, 0, pts}}));
    SpuStore store;
    Scan(store);
    test::LogCapture log(dir / "test.log");
    RetimeReport report = store.RetimeSpu(0, 4.0);
    EXPECT_EQ(report.moved, 1);
    EXPECT_TRUE(log.Has("Moving spu 0 from VOBU 6 to VOBU 7 -- 0"));
    SpuStore fresh;
    Scan(fresh);
    ASSERT_EQ(fresh.master.size(), 1u);
    EXPECT_EQ(fresh.master[0]->rawPts, pts + 360000);
    EXPECT_EQ(fresh.master[0]->vobId, 1);
}

TEST_F(RetimeTest, EveryUnitFollowsAMoveThoughMasterIsInTheOrderUnitsWereCompleted)
{
    // A (stream 0) starts in VOBU 3 and ends in VOBU 5; B (stream 1) lies in VOBU 4, so
    // it is completed first: master is C, B, A. C moves from VOBU 1 into VOBU 3, in front
    // of the one gap after A's first pack.
    std::vector<VobuSpec> vobus = Plain(12);
    vobus[3].scrStep = 150;
    vobus[3].gapAfter = 4;
    Write(BuildTitle(vobus,
                     {{1, 1, 2, 1 * kVobuTicks + 500},
                      {3, 2, 0, 3 * kVobuTicks + 800, 3000, false, {3 * 12 + 2, 5 * 12 + 3}},
                      {4, 1, 1, 4 * kVobuTicks + 900}}));
    SpuStore store;
    Scan(store);
    ASSERT_EQ(store.master.size(), 3u);
    ASSERT_EQ(store.master[1]->streamNumber, 1);
    ASSERT_EQ(store.master[2]->streamNumber, 0);
    test::LogCapture log(dir / "test.log");
    RetimeReport report = store.RetimeSpu(0, 1.0);
    ASSERT_EQ(report.moved, 1);
    EXPECT_TRUE(log.Has("Moving spu 0 from VOBU 1 to VOBU 3 -- 0"));
    SpuStore fresh;
    Scan(fresh);
    ASSERT_EQ(fresh.master.size(), 3u);
    for (const SpuRecord *r : store.master) {
        const SpuRecord *same = nullptr;
        for (const SpuRecord *f : fresh.master)
            if (f->streamNumber == r->streamNumber)
                same = f;
        ASSERT_NE(same, nullptr);
        SCOPED_TRACE(testing::Message() << "stream " << int(r->streamNumber));
        EXPECT_EQ(r->navLba, same->navLba);
        ASSERT_EQ(r->packCount, same->packCount);
        for (uint32_t k = 0; k < r->packCount; ++k) {
            EXPECT_EQ(r->packs[k].lba, same->packs[k].lba);
            EXPECT_EQ(r->packs[k].sectorInFile, same->packs[k].sectorInFile);
        }
    }
}

TEST_F(RetimeTest, ASecondRunOverTheSameSectorsKeepsTheFirstRunsPointers)
{
    // Two single retimes whose windows overlap: the second must not write back sectors
    // as the first run held them before its search pointers were written.
    Write(
        BuildTitle(Plain(16), {{2, 1, 0, 2 * kVobuTicks + 1000}, {3, 1, 1, 3 * kVobuTicks + 900}}));
    SpuStore store;
    Scan(store);
    ASSERT_EQ(store.master.size(), 2u);
    SpuRecord *u = store.master[0];
    SpuRecord *w = store.master[1];
    ASSERT_EQ(store.RetimeSpu(u->spuNumber, 2.0).moved, 1);
    ExpectCoherent(ReadAll(vob));
    store.files.ReopenFiles();
    ASSERT_EQ(store.RetimeSpu(w->spuNumber, 1.0).moved, 1);
    EXPECT_TRUE(hooks.alerts.empty()) << hooks.alerts.front();
    ExpectCoherent(ReadAll(vob));
    SpuStore fresh;
    Scan(fresh);
    ASSERT_EQ(fresh.master.size(), 2u);
    for (const SpuRecord *r : fresh.master) {
        const SpuRecord *same = r->streamNumber == 0 ? u : w;
        EXPECT_EQ(r->rawPts, same->rawPts);
        EXPECT_EQ(r->packs[0].lba, same->packs[0].lba);
    }
}

TEST_F(RetimeTest, AMovedUnitNeverPassesAnotherUnitOfItsStream)
{
    // Stream 1 keeps the order of its times in its packs: a unit moved into the VOBU of
    // its time, when that one is taken, goes to a neighbour VOBU only where it stays
    // between the units that start before and after it.
    constexpr uint32_t T = kVobuTicks;
    struct Case
    {
        const char *name;
        std::vector<UnitSpec> units;
        std::vector<uint32_t> select; // unit numbers (pack order)
        double seconds;
        int moved;
        const char *alert;      // nullptr: none
        std::vector<int> vobus; // where the selected units start afterwards
    } cases[] = {
        // One second earlier both fall into VOBU 4: the later one goes after, into 5.
        {"two units into one VOBU",
         {{6, 1, 1, 6 * T + 1000}, {7, 1, 1, 6 * T + 40000}, {9, 1, 1, 9 * T + 1000}},
         {0, 1},
         -1.0,
         2,
         nullptr,
         {4, 5}},
        {"a unit of another stream is no neighbour",
         {{6, 1, 1, 6 * T + 1000}, {7, 1, 1, 6 * T + 40000}, {4, 1, 2, 4 * T + 1000}},
         {1, 2},
         -1.0,
         2,
         nullptr,
         {4, 5}},
        // Its time falls between the units in VOBUs 6 and 7: no VOBU lies between them.
        {"no VOBU between its neighbours",
         {{6, 1, 1, 6 * T + 1000}, {7, 1, 1, 7 * T + 1000}, {12, 1, 1, 12 * T + 20000}},
         {2},
         -3.0,
         0,
         "Can't find an empty slot for subpic 2! It won't be moved....\n",
         {12}},
        {"before the start of the video",
         {{1, 1, 1, 1 * T + 1000}, {7, 1, 1, 7 * T + 1000}},
         {0},
         -1.0,
         0,
         "Subpic 0 would start before its video begins! It won't be moved....\n",
         {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hooks.alerts.clear();
        Write(BuildTitle(Plain(16), c.units));
        const std::vector<uint8_t> before = ReadAll(vob);
        SpuStore store;
        Scan(store);
        ASSERT_EQ(store.master.size(), c.units.size());
        store.selected.clear();
        for (uint32_t n : c.select)
            store.selected.push_back(store.master[n]);
        const std::vector<SpuRecord *> selected = store.selected;
        RetimeReport report = store.RetimeSelected(c.seconds);
        store.files.ReopenFiles();
        EXPECT_EQ(report.moved, c.moved);
        if (c.alert) {
            ASSERT_EQ(hooks.alerts.size(), 1u);
            EXPECT_EQ(hooks.alerts[0], c.alert);
        } else {
            EXPECT_TRUE(hooks.alerts.empty()) << hooks.alerts.front();
        }
        const std::vector<uint8_t> after = ReadAll(vob);
        ExpectCoherent(after);
        if (c.moved == 0) {
            EXPECT_TRUE(after == before);
        }
        // A fresh scan finds every stream's units in the order of their times.
        SpuStore fresh;
        Scan(fresh);
        ASSERT_EQ(fresh.master.size(), c.units.size());
        for (const auto &list : fresh.streams)
            for (size_t i = 1; i < list.size(); ++i)
                EXPECT_LT(list[i - 1]->rawPts, list[i]->rawPts) << "unit " << i;
        std::vector<int> starts;
        for (const SpuRecord *u : selected)
            for (const SpuRecord *r : fresh.master)
                if (r->rawPts == u->rawPts && r->streamNumber == u->streamNumber)
                    for (size_t v = 0; v < fresh.vobus.size(); ++v)
                        if (fresh.vobus[v].startLba == r->navLba)
                            starts.push_back(int(v));
        EXPECT_EQ(starts, c.vobus);
    }
}

namespace {

// Answers the question a run asks before its first move, and meanwhile tries what
// another program would: to open the IFO and the .BUP for writing.
class ProbingHooks : public test::RecordingHooks
{
public:
    bool ShowYesNo(const std::string &text) override
    {
        for (const fs::path &p : paths) {
            OsFile other;
            const bool opened = other.OpenReadWrite(p.string());
            during.push_back(opened ? "opened" : WriteFailureText(p.string(), other));
        }
        RecordingHooks::ShowYesNo(text);
        return true;
    }
    std::vector<fs::path> paths;
    std::vector<std::string> during;
};

} // namespace

TEST_F(RetimeTest, ARunHoldsTheIfoAndTheBupLockedAgainstOtherWritersUntilItEnds)
{
    // Two units of one stream in VOBU 4: the run asks whether to go on, after it took
    // the locks and before it moves anything.
    Write(BuildTitle(Plain(16),
                     {{2, 1, 1, 2 * kVobuTicks + 1000},
                      {4, 1, 1, 4 * kVobuTicks + 1000},
                      {4, 4, 1, 4 * kVobuTicks + 9000}}));
    SpuStore store;
    Scan(store);
    ProbingHooks probing;
    probing.paths = {dir / "VTS_01_0.IFO", dir / "VTS_01_0.BUP"};
    const std::vector<uint8_t> before = ReadAll(dir / "VTS_01_0.IFO");
    store.selected = store.master;
    const RetimeReport report = store.RetimeSelected(2.0);
    EXPECT_GT(report.moved, 0);
    ASSERT_EQ(probing.questions.size(), 1u);
    EXPECT_EQ(probing.during,
              (std::vector<std::string>{(dir / "VTS_01_0.IFO").string()
                                            + " is in use by another program",
                                        (dir / "VTS_01_0.BUP").string()
                                            + " is in use by another program"}));
    // The run wrote its addresses into both, and let them go.
    EXPECT_NE(ReadAll(dir / "VTS_01_0.IFO"), before);
    EXPECT_EQ(ReadAll(dir / "VTS_01_0.IFO"), ReadAll(dir / "VTS_01_0.BUP"));
    for (const fs::path &p : probing.paths) {
        OsFile other;
        EXPECT_TRUE(other.OpenReadWrite(p.string())) << p;
    }
}
