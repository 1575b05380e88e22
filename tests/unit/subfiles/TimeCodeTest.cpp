/*
 * Checks that FormatTimeCode turns a start on the 90 kHz clock and a length in milliseconds into
 * an .srt time line: 5445000 / 90 = 60500 ms, plus 1160 gives an end of 61660, and a length of -1
 * gives "?".
 */
#include "subfiles/TimeCode.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(TimeCode, FormatsStartAndEndInRealTimeForEveryFormat)
{
    struct Case
    {
        uint32_t pts;
        int ms;
        const char *text;
    } cases[] = {
        {90000, 2000, "00:00:01,000 --> 00:00:03,000"},
        {5445000, 1160, "00:01:00,500 --> 00:01:01,660"},
        {329490000, 1167, "01:01:01,000 --> 01:01:02,167"},
        {329490000, -1, "01:01:01,000 --> ?"},
        // NTSC counts real time too: 3661 x 90090 ticks are 3664.661 s, not 3661 s.
        {329819490, 1167, "01:01:04,661 --> 01:01:05,828"},
        {0, 0, "00:00:00,000 --> 00:00:00,000"},
        {90000u * 3600u * 13u, 40, "13:00:00,000 --> 13:00:00,040"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatTimeCode(c.pts, c.ms), c.text);
}
