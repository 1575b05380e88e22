// Navigation-pack addresses that follow moved packs: VOBU end and reference ends, the
// pack's own LBA, and the VOBU search pointers.
#include "dvdnav/NavPack.h"

#include "LogCapture.h"
#include "PackBuilder.h"
#include "TestSupport.h"
#include "base/Bytes.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

constexpr int kNextVideo = 0, kForward = 4, kNext = 80, kPrevious = 84, kBackward = 88,
              kPreviousVideo = 164;

uint32_t Sri(const VobuRec &r, int offset)
{
    return GetBE32(r.searchInfo.data(), size_t(offset));
}

void SetSri(VobuRec &r, int offset, uint32_t v)
{
    PutBE32(r.searchInfo.data(), size_t(offset), v);
}

// 20 VOBUs of 100 sectors; every VOBU points at its neighbours, 3 VOBUs on with the
// forward table's last entry and 3 back with the backward table's first.
std::vector<VobuRec> Vobus()
{
    std::vector<VobuRec> vobus(20);
    for (int i = 0; i < 20; ++i) {
        VobuRec &r = vobus[size_t(i)];
        r.sriLba = r.startLba = 100 * i;
        r.sectorCount = 100;
        for (int k = 0; k < 19; ++k) {
            SetSri(r, kForward + 4 * k, 0x3FFFFFFF);
            SetSri(r, kBackward + 4 * k, 0x3FFFFFFF);
        }
        const bool last = i == 19, first = i == 0;
        SetSri(r, kNextVideo, last ? kSriEndOfCell : 0x80000064);
        SetSri(r, kNext, last ? kSriEndOfCell : 0x80000064);
        SetSri(r, kPrevious, first ? 0x3FFFFFFF : 0x80000064);
        SetSri(r, kPreviousVideo, first ? kSriEndOfCell : 0x80000064);
        if (i + 3 < 20)
            SetSri(r, kForward + 4 * 18, 0xC0000000u | 300); // bit 30 kept
        if (i >= 3)
            SetSri(r, kBackward, 0x80000000u | 300);
    }
    return vobus;
}

} // namespace

TEST(NavPackTest, VobuEndAndReferenceEndsFollowAnInsertionOrARemoval)
{
    struct Case
    {
        int32_t changed;
        int d;
        uint32_t ea, ref1, ref2, ref3;
    } cases[] = {
        // The pack is at LBA 1000, its VOBU ends 90 sectors on, the reference pictures at
        // 10, 20 and 40.
        {1005, +1, 91, 11, 21, 41}, // inserted before every reference end
        {1015, +1, 91, 10, 21, 41}, // after the first
        {1020, +1, 91, 10, 21, 41}, // exactly at the second: it moves on
        {1050, +1, 91, 10, 20, 40}, // after all three
        {1030, -1, 89, 10, 20, 39}, // removed before the third
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "changed " << c.changed << " d " << c.d);
        test::Pack pack{};
        PutBE32(pack.data(), kDsiVobuEa, 90);
        PutBE32(pack.data(), kDsiVobu1stRefEa, 10);
        PutBE32(pack.data(), kDsiVobu2ndRefEa, 20);
        PutBE32(pack.data(), kDsiVobu3rdRefEa, 40);
        AdjustVobuEnd(pack.data(), 1000, c.changed, c.d);
        EXPECT_EQ(GetBE32(pack.data(), kDsiVobuEa), c.ea);
        EXPECT_EQ(GetBE32(pack.data(), kDsiVobu1stRefEa), c.ref1);
        EXPECT_EQ(GetBE32(pack.data(), kDsiVobu2ndRefEa), c.ref2);
        EXPECT_EQ(GetBE32(pack.data(), kDsiVobu3rdRefEa), c.ref3);
    }
    // A missing reference picture (0) never moves; the additions wrap.
    test::Pack pack{};
    PutBE32(pack.data(), kDsiVobuEa, 0);
    AdjustVobuEnd(pack.data(), 1000, 1001, -1);
    EXPECT_EQ(GetBE32(pack.data(), kDsiVobuEa), 0xFFFFFFFFu);
    EXPECT_EQ(GetBE32(pack.data(), kDsiVobu1stRefEa), 0u);

    PutBE32(pack.data(), kPciNvPckLbn, 500);
    PutBE32(pack.data(), kDsiNvPckLbn, 500);
    ShiftNavPack(pack.data(), -1);
    EXPECT_EQ(GetBE32(pack.data(), kPciNvPckLbn), 499u);
    EXPECT_EQ(GetBE32(pack.data(), kDsiNvPckLbn), 499u);
}

TEST(NavPackTest, SearchPointersSpanningAMovedPackChangeByOne)
{
    std::vector<VobuRec> vobus = Vobus();
    const std::vector<VobuRec> before = vobus;
    // A pack moved from VOBU 10 into VOBU 13: the navigation packs of 11-13 sit one
    // sector earlier.
    for (int i = 11; i <= 13; ++i)
        vobus[size_t(i)].startLba -= 1;
    std::vector<bool> changed;
    for (size_t i = 0; i < vobus.size(); ++i)
        changed.push_back(RemapSearchPointers(vobus, i));

    EXPECT_EQ(Sri(vobus[10], kNext), 0x80000000u | 99);
    EXPECT_EQ(Sri(vobus[10], kNextVideo), 0x80000000u | 99);
    EXPECT_EQ(Sri(vobus[14], kPrevious), 0x80000000u | 101);
    EXPECT_EQ(Sri(vobus[11], kNext), 0x80000064u) << "11 and 12 moved together";
    EXPECT_EQ(Sri(vobus[11], kPrevious), 0x80000000u | 99);
    // Three VOBUs on: 8 -> 11 and 10 -> 13 span the move; 11 -> 14 spans the end of it.
    EXPECT_EQ(Sri(vobus[8], kForward + 4 * 18), 0xC0000000u | 299);
    EXPECT_EQ(Sri(vobus[10], kForward + 4 * 18), 0xC0000000u | 299);
    EXPECT_EQ(Sri(vobus[11], kForward + 4 * 18), 0xC0000000u | 301);
    EXPECT_EQ(Sri(vobus[13], kBackward), 0x80000000u | 299);
    EXPECT_EQ(Sri(vobus[14], kBackward), 0x80000000u | 301);
    EXPECT_EQ(Sri(vobus[16], kBackward), 0x80000000u | 301);
    // Pointers that do not span the moved region are unchanged, and so are the VOBUs
    // holding only such pointers.
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 17, 18, 19}) {
        EXPECT_FALSE(changed[size_t(i)]) << "VOBU " << i;
        EXPECT_EQ(vobus[size_t(i)].searchInfo, before[size_t(i)].searchInfo) << "VOBU " << i;
    }
    for (int i : {8, 9, 10, 11, 12, 13, 14, 15, 16})
        EXPECT_TRUE(changed[size_t(i)]) << "VOBU " << i;
    // End-of-cell entries and entries without a target stay as they were.
    EXPECT_EQ(Sri(vobus[19], kNext), kSriEndOfCell);
    EXPECT_EQ(Sri(vobus[13], kForward), 0x3FFFFFFFu);
}

TEST(NavPackTest, APointerToNoNavigationPackIsLoggedAndKept)
{
    auto dir = test::TempDir("navpack");
    {
        test::LogCapture log(dir / "test.log");
        std::vector<VobuRec> vobus = Vobus();
        SetSri(vobus[5], kNext, 0x80000000u | 150); // no VOBU starts at 650
        vobus[6].startLba += 1;
        RemapSearchPointers(vobus, 5);
        EXPECT_EQ(Sri(vobus[5], kNext), 0x80000000u | 150);
        EXPECT_EQ(Sri(vobus[5], kNextVideo), 0x80000000u | 101);
        EXPECT_TRUE(log.Has("VOBU SRI offset corrupted at LBA 500"));

        // With nothing moved nothing changes.
        std::vector<VobuRec> still = Vobus();
        for (size_t i = 0; i < still.size(); ++i)
            EXPECT_FALSE(RemapSearchPointers(still, i)) << "VOBU " << i;
    }
    std::filesystem::remove_all(dir);
}

TEST(NavPackTest, SyncAddressesFollowTheSectorsTheyPointAt)
{
    VobuRec r;
    r.sriLba = 1000;
    r.startLba = 999; // the pack moved a sector back, with the sectors up to 1014
    uint8_t *synci = r.searchInfo.data() + kSynciOffset;
    PutBE16(synci, 0, 20);                // audio stream 0: 20 on, past the moved sectors
    PutBE16(synci, 2, 0x8000 | 5);        // audio stream 1: 5 back
    PutBE32(synci, 16, 0x80000000 | 100); // subpicture stream 0: 100 back
    PutBE32(synci, 20, 0x7FFFFFFF);       // subpicture stream 1: no address
    PutBE32(synci, 24, 10);               // subpicture stream 2: moved with the pack
    const auto before = r.searchInfo;
    auto newPlace = [](int32_t lba) { return lba >= 1000 && lba < 1015 ? lba - 1 : lba; };
    EXPECT_TRUE(RemapSyncInfo(r, newPlace));
    EXPECT_EQ(GetBE16(synci, 0), 21);
    EXPECT_EQ(GetBE16(synci, 2), 0x8000 | 4);
    EXPECT_EQ(GetBE16(synci, 4), 0) << "no audio stream 2";
    EXPECT_EQ(GetBE32(synci, 16), 0x80000000u | 99);
    EXPECT_EQ(GetBE32(synci, 20), 0x7FFFFFFFu);
    EXPECT_EQ(GetBE32(synci, 24), 10u);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + kSynciOffset, r.searchInfo.begin()))
        << "the search pointers are not touched";

    VobuRec still;
    still.sriLba = still.startLba = 500;
    PutBE16(still.searchInfo.data() + kSynciOffset, 0, 30);
    EXPECT_FALSE(RemapSyncInfo(still, [](int32_t lba) { return lba; }));
}
