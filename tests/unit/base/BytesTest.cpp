/*
 * Checks the big-endian read, write, add and swap helpers on a plain buffer, then a bounded view
 * over 16 bytes that turns an overhanging access into a zero result and a status text instead of
 * touching memory.
 */
#include "base/Bytes.h"

#include "RecordingHooks.h"
#include "base/ReportHooks.h"

#include <gtest/gtest.h>
#include <vector>

using namespace qm;

TEST(Bytes, BigEndianHelpersRoundTripAndWrap)
{
    uint8_t b[8] = {};
    PutBE32(b, 2, 0x12345678);
    EXPECT_EQ(b[2], 0x12);
    EXPECT_EQ(b[5], 0x78);
    EXPECT_EQ(GetBE32(b, 2), 0x12345678u);
    PutBE16(b, 0, 0xBEEF);
    EXPECT_EQ(GetBE16(b, 0), 0xBEEF);
    // Addition is modulo 2^32: 0xFFFFFFFF + 2 gives 1, and adding -2 wraps back to 0xFFFFFFFF.
    PutBE32(b, 4, 0xFFFFFFFF);
    AddBE32(b, 4, 2);
    EXPECT_EQ(GetBE32(b, 4), 1u);
    AddBE32(b, 4, -2);
    EXPECT_EQ(GetBE32(b, 4), 0xFFFFFFFFu);
    EXPECT_EQ(SwapBE16(0x1234), 0x3412);
    EXPECT_EQ(SwapBE32(0x12345678), 0x78563412u);
    EXPECT_EQ(GetBE32(nullptr, 0), 0u);
    PutBE32(nullptr, 0, 1); // does nothing
}

TEST(Bytes, BoundedViewRefusesEveryAccessThatOverhangs)
{
    test::RecordingHooks hooks;
    std::vector<uint8_t> image(16, 0xAB);
    BoundedView view(image.data(), image.size());

    // Base and offset count as a sum, and four bytes must fit: 8 + 4 ends at 16, while 0 + 13
    // would need byte 16. A negative sum such as 4 - 5 is refused too.
    struct Case
    {
        int64_t base, offset;
        bool valid;
    } cases[] = {{0, 12, true},
                 {8, 4, true},
                 {0, 13, false},
                 {16, 0, false},
                 {-1, 0, false},
                 {4, -5, false},
                 {0, 0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.base << "+" << c.offset);
        EXPECT_EQ(view.GetInt(c.base, c.offset), c.valid ? 0xABABABABu : 0u);
        std::string status = StatusText();
        EXPECT_EQ(status.rfind("Out-of-bound address in GetInt", 0) == 0, !c.valid) << status;
        // Cleared so that a message from this case cannot satisfy the next one.
        SetStatusText("");
    }
    // A 4-byte access that ends exactly on the last byte is fine; writes outside change nothing.
    view.PutInt(12, 0, 0x01020304);
    EXPECT_EQ(image[15], 0x04);
    view.PutInt(13, 0, 0);
    view.AddInt(0, 14, 5);
    EXPECT_EQ(image[13], 0x02);
    EXPECT_EQ(view.GetShort(0, 14), 0x0304);
    EXPECT_EQ(view.GetShort(0, 15), 0);
    EXPECT_NE(StatusText().find("GetShort"), std::string::npos);
}
