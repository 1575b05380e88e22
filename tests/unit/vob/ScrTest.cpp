// The pack-header clock reference: read, written back with its marker bits, and moved by
// whole pack times.
#include "vob/Scr.h"

#include "PackBuilder.h"
#include "vob/SpuStore.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(ScrTest, WrittenClockReadsBackAndKeepsTheMarkerBits)
{
    for (uint64_t base : {0ull, 1ull, 0x7FFFull, 0x8000ull, 0x12345678ull, 0x1FFFFFFFFull}) {
        for (uint16_t ext : {uint16_t(0), uint16_t(1), uint16_t(128), uint16_t(299)}) {
            SCOPED_TRACE(testing::Message() << "base " << base << " ext " << ext);
            test::Pack pack = test::EmptyPack();
            WritePackScr(pack.data(), {base, ext});
            Scr back = ReadPackScr(pack.data());
            EXPECT_EQ(back.base, base);
            EXPECT_EQ(back.ext, ext);
            EXPECT_EQ(ReadScr(pack.data()), uint32_t(base)) << "the scanner reads the same";
            // '01' in front, markers after bits 30, 15, 0 of the base and after the extension.
            EXPECT_EQ(pack[4] & 0xC4, 0x44);
            EXPECT_EQ(pack[6] & 0x04, 0x04);
            EXPECT_EQ(pack[8] & 0x04, 0x04);
            EXPECT_EQ(pack[9] & 0x01, 0x01);
            EXPECT_EQ(pack[10], 0x01) << "the mux rate after the SCR is left alone";
        }
    }
    // The test packs' own writer (extension 0) agrees.
    test::Pack built = test::EmptyPack(0x2468ACE);
    EXPECT_EQ(ReadPackScr(built.data()).base, 0x2468ACEu);
    EXPECT_EQ(ReadPackScr(built.data()).ext, 0);
}

TEST(ScrTest, OnePackTimeIs146TicksAnd86ExtensionSteps)
{
    Scr s = AddPackTime({1000, 0});
    EXPECT_EQ(s.base, 1146u);
    EXPECT_EQ(s.ext, 86);
    s = AddPackTime({1000, 250});
    EXPECT_EQ(s.base, 1147u) << "the extension carries into the base";
    EXPECT_EQ(s.ext, 36);
    // 150 packs are 21943 ticks: 21900 + 12900 / 300 = 21943.
    s = AddPackTime({0, 0}, 150);
    EXPECT_EQ(s.base, 21943u);
    EXPECT_EQ(s.ext, 0);

    EXPECT_TRUE(ScrAtOrAfter({1000, 5}, {1000, 5}));
    EXPECT_TRUE(ScrAtOrAfter({1001, 0}, {1000, 299}));
    EXPECT_FALSE(ScrAtOrAfter({1000, 4}, {1000, 5}));
    EXPECT_FALSE(ScrAtOrAfter({0x100000000ull | 10, 0}, {11, 0})) << "bit 32 is ignored";
}
