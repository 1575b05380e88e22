/*
 * Builds a subpicture record from a synthetic pack and checks the report made of it, both as
 * separate lines with colour and underline and as one RTF string. LoadUnit must fill the record
 * before BuildInfoText reads it, and the expected numbers follow from its constants. One unit has
 * a stop command and one has none, which changes the duration and the end time.
 */
#include "app/InfoText.h"

#include "PackBuilder.h"
#include "spu/Picture.h"
#include "spu/SpuRecord.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

// A unit of a PAL source.
void LoadUnit(SpuRecord &r, const test::SpuSpec &spec)
{
    r.videoFormat = kFormatPal;
    auto packs = test::SubpicturePacks(test::MakeSpu(spec), 1, 90000, 5);
    // The 42 comes back as the LBA, and the 3 and 2 as V/CID. A failed ASSERT returns from this
    // helper only, so the calling test would go on with an incomplete record.
    ASSERT_EQ(r.AddPack(packs[0].data(), nullptr, 42, 1, 3, 2, 1, 142, 0, 0), 1);
    r.spuNumber = 7;
    r.indexInStream = 4;
}

} // namespace

TEST(InfoText, LinesColoursAndRichText)
{
    SpuRecord r;
    LoadUnit(r, {});
    r.modified = true;
    InfoText info = BuildInfoText(r);
    std::vector<std::string> texts;
    for (const auto &l : info.lines)
        texts.push_back(l.text);
    // The PTS of 90000 is one second of the 90 kHz clock. The stop delay of 1.160 s added to it
    // gives the end time 00:00:02,160.
    std::vector<std::string> expected = {"Subpic# = 7 (4 in stream)",
                                         "StreamID = 0x21",
                                         "LBA = 42",
                                         "V/CID = 3/2",
                                         "PTS = 90000",
                                         "Duration = 1.160s",
                                         "TimeCode: 00:00:01,000 --> 00:00:02,160",
                                         "Modified",
                                         "DCSQT: 0",
                                         "  Set field indexes",
                                         "  Set Color: e2=3 e1=2 p=1 b=0",
                                         "  Set Transparency: e2=15 e1=15 p=15 b=0",
                                         "  Set Display Area: sx=100 ex=299 sy=400 ey=449 ",
                                         "  Start",
                                         "  End of commands",
                                         "DCSQT: 1 -- Delay 1.160s",
                                         "  Stop",
                                         "  End of commands"};
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(info.durationMs, 1160);
    EXPECT_EQ(info.lines[0].colour, kInfoBlue);
    EXPECT_TRUE(info.lines[0].underline);
    EXPECT_EQ(info.lines[7].colour, kInfoGreen);
    EXPECT_EQ(info.lines[8].colour, kInfoRed);
    EXPECT_TRUE(info.lines[8].underline);
    EXPECT_EQ(info.lines[9].colour, kInfoBlack);
    EXPECT_FALSE(info.lines[9].underline);

    EXPECT_EQ(info.rtf.rfind("{\\rtf1\\ansi\\deff0\\deftab720{\\fonttbl{\\f0\\froman Tahoma;}}\n",
                             0),
              0u);
    // The RTF colour indexes match the line colours checked above: 3 is blue, 2 green, 1 red and 0
    // black.
    EXPECT_NE(info.rtf.find("\\cf3 \\fs16\\b\\ul Subpic# = 7 (4 in stream)\\b0\\ul0\n\\par "),
              std::string::npos);
    EXPECT_NE(info.rtf.find("\\cf2 Modified\n\\par "), std::string::npos);
    EXPECT_NE(info.rtf.find("{\\ul\\cf1 DCSQT: 0\n}\\par "), std::string::npos);
    EXPECT_NE(info.rtf.find("\\cf0   Stop\n\\par "), std::string::npos);
    EXPECT_EQ(info.rtf.substr(info.rtf.size() - 7), "\n\\par }");
}

TEST(InfoText, SingleSequenceIsInfinite)
{
    SpuRecord r;
    test::SpuSpec spec;
    // Without a stop delay there is no end to compute, so the duration is -1 in the field and
    // "infinite" in the text.
    spec.stopDelay = 0;
    LoadUnit(r, spec);
    InfoText info = BuildInfoText(r);
    EXPECT_EQ(info.lines[5].text, "Duration = infinite");
    EXPECT_EQ(info.lines[6].text, "TimeCode: 00:00:01,000 --> ?");
    EXPECT_EQ(info.durationMs, -1);
}
