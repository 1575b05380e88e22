/*
 * Checks how control sequences are parsed, listed as text and written back, using small units
 * built byte by byte. Bytes from Table or MakeSpu go through Load into a SpuRecord, and
 * ParseSequences then fills in the sequences, area and field offsets that the tests read. Load has
 * to come before the parse, and the parse before listing or writing. Tests of the writers parse a
 * second time, so that the values they compare come from the bytes and not from what the record
 * still held. Error reports show up outside the record, in the recorded alerts and the status
 * text.
 */
#include "spu/ControlSequence.h"

#include "PackBuilder.h"
#include "RecordingHooks.h"
#include "spu/Picture.h"
#include "spu/SpuRecord.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

// A record of a PAL source loaded directly from unit bytes.
void Load(SpuRecord &r, const std::vector<uint8_t> &unit)
{
    r.Clear();
    r.videoFormat = kFormatPal;
    r.size = uint16_t(unit.size());
    // The table offset comes from the unit's own header, high byte first, so a test that wants a
    // bad offset can set the field after this call.
    r.tableOffset = uint16_t(unit[2] << 8 | unit[3]);
    r.bytes = unit;
    // The buffer gets 2048 zero bytes behind the unit, while size keeps counting the unit alone.
    r.bytes.resize(unit.size() + 2048, 0);
    r.loaded = true;
}

// Builds a unit with the given sequences; each entry: delay and command bytes (CMD_END
// is appended). The last sequence points at itself.
std::vector<uint8_t> Table(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>> &seqs)
{
    // Bytes 2-3 hold the table offset, 8, which is where the first sequence is put; bytes 0-1 hold
    // the unit size and stay zero until the whole length is known.
    std::vector<uint8_t> u = {0, 0, 0, 8, 0, 0, 0, 0}; // header and 4 bytes of "pixels"
    std::vector<int> starts;
    int at = 8;
    for (const auto &s : seqs) {
        // The start offsets are gathered in a pass of their own because each sequence stores the
        // offset of the one after it. A sequence takes 4 bytes for delay and link, its commands
        // and the end byte: with the single command 0x01 that is 6 bytes, so a second sequence
        // would start at 14.
        starts.push_back(at);
        at += 4 + int(s.second.size()) + 1;
    }
    for (size_t i = 0; i < seqs.size(); ++i) {
        int next = i + 1 < seqs.size() ? starts[i + 1] : starts[i];
        u.push_back(uint8_t(seqs[i].first >> 8));
        u.push_back(uint8_t(seqs[i].first));
        u.push_back(uint8_t(next >> 8));
        u.push_back(uint8_t(next));
        u.insert(u.end(), seqs[i].second.begin(), seqs[i].second.end());
        u.push_back(0xFF);
    }
    u[0] = uint8_t(u.size() >> 8);
    u[1] = uint8_t(u.size());
    return u;
}

class ControlSequenceTest : public testing::Test
{
protected:
    // The count of reported parse errors outlives a single record, so without this reset an
    // earlier test could use up the alerts that a later one expects.
    void SetUp() override { ResetParseErrorReports(); }
    test::RecordingHooks hooks;
};

} // namespace

TEST_F(ControlSequenceTest, TypicalSubtitleTable)
{
    test::SpuSpec spec;
    spec.sx = 10;
    spec.ex = 709;
    spec.sy = 500;
    spec.ey = 560;
    SpuRecord r;
    Load(r, test::MakeSpu(spec));
    ASSERT_EQ(ParseSequences(r, 0, 0), 0);
    ASSERT_EQ(r.SequenceCount(), 2);
    const auto &c0 = r.sequences[0].commands;
    ASSERT_EQ(c0.size(), 6u);
    EXPECT_EQ(c0[0].code, kSetDspxa);
    EXPECT_EQ(c0[3].code, kSetDarea);
    // The command keeps its values in the reverse order of the bytes, so index 3 is sx and index 0
    // is ey, whereas area runs sx, sy, ex, ey.
    EXPECT_EQ(c0[3].values[3], 10);
    EXPECT_EQ(c0[3].values[2], 709);
    EXPECT_EQ(c0[3].values[1], 500);
    EXPECT_EQ(c0[3].values[0], 560);
    EXPECT_EQ(c0.back().code, kCmdEnd);
    EXPECT_EQ(r.area[0], 10);
    EXPECT_EQ(r.area[3], 560);
    // Both ends of the area are inclusive: 709 - 10 + 1 = 700 and 560 - 500 + 1 = 61.
    EXPECT_EQ(r.width, 700);
    EXPECT_EQ(r.height, 61);
    EXPECT_EQ(r.topFieldOffset, 4);
    EXPECT_EQ(r.sequences[1].commands[0].code, kStpDsp);
    EXPECT_EQ(DelayMs(r, -1) % 40, 0);
    EXPECT_EQ(DelayMs(r, -1), 1160); // delay word 100
    EXPECT_TRUE(hooks.alerts.empty());
}

TEST_F(ControlSequenceTest, OneSequencePointingAtItself)
{
    SpuRecord r;
    Load(r, Table({{0, {0x01}}}));
    ASSERT_EQ(ParseSequences(r, 0, 0), 0);
    ASSERT_EQ(r.SequenceCount(), 1);
    ASSERT_EQ(r.sequences[0].commands.size(), 2u);
    EXPECT_EQ(r.sequences[0].commands[1].code, kCmdEnd);
}

TEST_F(ControlSequenceTest, DelayConversionsSnapToTheFrameGrid)
{
    // A delay word counts units of 1024/90000 s, and the result is rounded up to a whole frame.
    // Word 100 is 1137.8 ms, or 28.4 PAL frames of 40 ms, which gives 29 frames and 1160 ms; even
    // word 1 becomes a full frame.
    struct Case
    {
        VideoFormat format;
        uint16_t word;
        int ms;
    } toMs[] = {{kFormatPal, 100, 1160},
                {kFormatNtsc, 100, 1167},
                {kFormatPal, 87, 1000},
                {kFormatNtsc, 87, 1000},
                {kFormatPal, 0, 0},
                {kFormatPal, 1, 40}};
    for (const auto &c : toMs) {
        EXPECT_EQ(DelayWordToMs(c.word, c.format), c.ms) << c.word << " format " << c.format;
    }
    // The way back rounds to the nearest frame and then drops the fraction of a unit: 19 ms is
    // less than half a PAL frame and gives 0, while 20 ms becomes 40 ms, 3.5 units, stored as 3. A
    // time too long for the 16-bit word is held at 0xFFFF.
    struct Back
    {
        VideoFormat format;
        int ms;
        uint16_t word;
    } toWord[] = {{kFormatPal, 1000, 87},
                  {kFormatNtsc, 1000, 87},
                  {kFormatPal, 19, 0},
                  {kFormatPal, 20, 3},
                  {kFormatPal, 1000000, 0xFFFF}};
    for (const auto &c : toWord) {
        EXPECT_EQ(DelayUnits(c.ms, c.format), c.word) << c.ms << " format " << c.format;
    }
}

TEST_F(ControlSequenceTest, AreaAndFieldOffsetsOfLaterSequences)
{
    // Sequence 1 has its own SET_DAREA (ignored for the area) and SET_DSPXA (used).
    std::vector<uint8_t> area0
        = {0x05, 0x00, 0x00, 0x63, 0x1F, 0x42, 0x7F}; // sx 0 ex 99 sy 500 ey 639
    // Coordinates are packed as 12-bit pairs, so these bytes mean sx 16, ex 99, sy 0, ey 16. Had
    // this area been used, area[0] would be 16 and not 0.
    std::vector<uint8_t> area1 = {0x05, 0x01, 0x00, 0x63, 0x00, 0x00, 0x10};
    std::vector<uint8_t> s0 = area0;
    s0.insert(s0.end(), {0x06, 0x00, 0x04, 0x00, 0x05});
    std::vector<uint8_t> s1 = area1;
    s1.insert(s1.end(), {0x06, 0x00, 0x06, 0x00, 0x07, 0x02});
    SpuRecord r;
    Load(r, Table({{0, s0}, {50, s1}}));
    ASSERT_EQ(ParseSequences(r, 0, 0), 0);
    EXPECT_EQ(r.area[0], 0);
    EXPECT_EQ(r.area[1], 500);
    EXPECT_EQ(r.area[3], 639);
    EXPECT_EQ(r.height, 576 - 1 - 500 + 1); // limited to the frame
    EXPECT_EQ(r.topFieldOffset, 6);
    EXPECT_EQ(r.bottomFieldOffset, 7);
}

TEST_F(ControlSequenceTest, ColourChangeBandsAndTheirListing)
{
    // One band with two points, then the terminator.
    std::vector<uint8_t> chg = {0x07, 0x00, 0x20, 0x00, 0x10, 0x20, 0x30, // lines 16-48, 2 points
                                0x00, 0x05, 0x12, 0x34, 0x56, 0x78,       // column 5
                                0x00, 0x50, 0x9A, 0xBC, 0xDE, 0xF0,       // column 80
                                0x0F, 0xFF, 0xFF, 0xFF};
    SpuRecord r;
    Load(r, Table({{0, chg}}));
    ASSERT_EQ(ParseSequences(r, 0, 0), 0);
    ASSERT_EQ(r.colourChanges.size(), 1u);
    const ColourChange &c = r.colourChanges[0];
    ASSERT_EQ(c.bandCount, 1u);
    EXPECT_EQ(c.bands[0].topLine, 16);
    EXPECT_EQ(c.bands[0].bottomLine, 48);
    ASSERT_EQ(c.bands[0].points.size(), 2u);
    EXPECT_EQ(c.bands[0].points[1].column, 80);
    // Colours are indexed b, p, e1, e2, from the low nibble of the second byte up to the high
    // nibble of the first; the listing below prints them in this index order.
    EXPECT_EQ(c.bands[0].points[0].colours[3], 1); // e2 of 0x12
    EXPECT_EQ(c.bands[0].points[0].colours[0], 4); // b of 0x34
    EXPECT_EQ(StatusText(), "Found CHG_COLCON, 1 bands defined");
    ASSERT_EQ(r.sequences[0].commands.size(), 2u);

    std::string text;
    int s = 0, k = 0; // straight to the command
    ASSERT_EQ(ListCommands(r, text, s, k), 0);
    EXPECT_EQ(text.rfind("  CHG_COLCON\n\\par  Number of bands 1\n\\par    0 - Number of columns 2",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("     New colors: 4 3 2 1\n\\par "), std::string::npos) << text;
}

TEST_F(ControlSequenceTest, BandWithMorePointsThanKeptIsSteppedOver)
{
    // The size word is 0, so the end of the command can only be found by walking its bands and
    // points.
    std::vector<uint8_t> chg = {0x07, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x10}; // 10 points
    for (int i = 0; i < 10; ++i)
        chg.insert(chg.end(), {0x00, uint8_t(i), 0x00, 0x00, 0xFF, 0xFF});
    chg.insert(chg.end(), {0x0F, 0xFF, 0xFF, 0xFF, 0x01});
    SpuRecord r;
    Load(r, Table({{0, chg}}));
    ASSERT_EQ(ParseSequences(r, 0, 0), 0);
    // pointCount keeps the coded number although only 8 points are stored. All ten, 6 bytes each,
    // must still be skipped, or the terminator and the 0x01 after it would be read from the wrong
    // place.
    EXPECT_EQ(r.colourChanges[0].bands[0].pointCount, 10);
    EXPECT_EQ(r.colourChanges[0].bands[0].points.size(), 8u);
    EXPECT_EQ(r.sequences[0].commands[1].code, kStaDsp);
}

TEST_F(ControlSequenceTest, ListingOfTwoSequencesOfThreeCommands)
{
    SpuRecord r;
    Load(r, Table({{0, {0x01, 0x03, 0x21, 0x43}}, {87, {0x02, 0x04, 0xFF, 0x00}}}));
    ASSERT_EQ(ParseSequences(r, 0, 0), 0);
    std::vector<std::string> pieces;
    // With k at -1 a sequence's heading line is listed before its commands.
    int s = 0, k = -1, zeros = 0, result;
    do {
        std::string text;
        result = ListCommands(r, text, s, k);
        pieces.push_back(text);
        zeros += result == 0;
    } while (result == 0 && pieces.size() < 20);
    // Two headings and six commands, end commands included, make eight pieces. The call that
    // delivers the last piece already returns -1, so its text must be used too; it also sets s and
    // k back to the start values.
    EXPECT_EQ(zeros, 7);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(k, -1);
    std::vector<std::string> expected = {"DCSQT: 0\n",
                                         "  Start\n",
                                         "  Set Color: e2=2 e1=1 p=4 b=3\n",
                                         "  End of commands\n",
                                         "DCSQT: 1 -- Delay 1.000s\n",
                                         "  Stop\n",
                                         "  Set Transparency: e2=15 e1=15 p=0 b=0\n",
                                         "  End of commands\n"};
    EXPECT_EQ(pieces, expected);
}

TEST_F(ControlSequenceTest, ParseErrorsAreBoxedFourTimesThenSilent)
{
    auto bad = Table({{0, {0x01}}});
    bad[2] = 0x7F; // table offset past the unit
    for (int i = 0; i < 5; ++i) {
        SpuRecord r;
        Load(r, bad);
        r.tableOffset = 0x7F00;
        // Clearing the text first shows whether this very parse reported anything: the first four
        // do, the fifth still fails but leaves both the text and the alerts alone.
        SetStatusText("");
        EXPECT_EQ(ParseSequences(r, 0, 0), -1);
        EXPECT_EQ(StatusText().empty(), i == 4) << i;
    }
    ASSERT_EQ(hooks.alerts.size(), 4u);
    EXPECT_EQ(hooks.alerts[0],
              "Serious error while parsing commands at LBA 0\nSomething is wrong with this SPU\n");
    EXPECT_NE(hooks.alerts[3].find("\nI won't report this error again"), std::string::npos);
}

TEST_F(ControlSequenceTest, UnknownCommandMarksTheSequenceLast)
{
    SpuRecord r;
    Load(r, Table({{0, {0x01, 0x0C}}, {10, {0x02}}}));
    // The unit number equals the value of the unknown code 0x0C, so both numbers in the message
    // below read 12.
    r.spuNumber = 12;
    EXPECT_EQ(ParseSequences(r, 0, 0), -1);
    ASSERT_EQ(hooks.alerts.size(), 1u);
    EXPECT_EQ(hooks.alerts[0],
              "Inconsistent data in subpic 12 at LBA 0. Unknown command 12\nIgnoring this subpic.");
    // The table links sequence 0 on to a second one; after the failure its link in the record
    // points at itself, the mark of a last sequence.
    EXPECT_EQ(r.sequences[0].next, r.sequences[0].offset);
}

TEST_F(ControlSequenceTest, RepeatedAreaAndOffsetCommandsOfTheFirstSequenceAreAllWritten)
{
    // The parse takes the last SET_DAREA and SET_DSPXA of sequence 0: a write into the
    // first one only would leave the bytes saying another place than the record.
    std::vector<uint8_t> s0 = {0x05, 0x00, 0x00, 0x63, 0x1F, 0x42, 0x7F, // sx 0 ex 99
                               0x06, 0x00, 0x04, 0x00, 0x05, 0x05, 0x01, 0x00, 0x63,
                               0x00, 0x00, 0x10, 0x06, 0x00, 0x06, 0x00, 0x07};
    SpuRecord r;
    Load(r, Table({{0, s0}}));
    ASSERT_EQ(ParseSequences(r, 0, 0), 0);
    // 16 and 6 come from the second pair of commands, which shows that the later ones win before
    // anything is written.
    ASSERT_EQ(r.area[0], 16);
    ASSERT_EQ(r.topFieldOffset, 6);
    WriteArea(r, 17, 301, 702, 575);
    WriteFieldOffsets(r, 0x1234, 0x0567);
    ASSERT_EQ(ParseSequences(r, 0, 0), 0);
    EXPECT_EQ(r.area[0], 17);
    EXPECT_EQ(r.area[1], 301);
    EXPECT_EQ(r.area[2], 702);
    EXPECT_EQ(r.area[3], 575);
    EXPECT_EQ(r.topFieldOffset, 0x1234);
    EXPECT_EQ(r.bottomFieldOffset, 0x0567);
}

TEST_F(ControlSequenceTest, WritesBackSingleCommands)
{
    SpuRecord r;
    Load(r, test::MakeSpu({}));
    ASSERT_EQ(ParseSequences(r, 0, 0), 0);
    r.SelectSequence(0);
    WriteArea(r, 17, 301, 702, 575);
    ASSERT_EQ(ParseSequences(r, 0, 0), 0);
    EXPECT_EQ(r.area[0], 17);
    EXPECT_EQ(r.area[1], 301);
    EXPECT_EQ(r.area[2], 702);
    EXPECT_EQ(r.area[3], 575);
    WriteFieldOffsets(r, 0x1234, 0x0567);
    ASSERT_EQ(ParseSequences(r, 0, 0), 0);
    EXPECT_EQ(r.topFieldOffset, 0x1234);
    EXPECT_EQ(r.bottomFieldOffset, 0x0567);

    // Neither the two writers nor the parses set the modified flag, whereas ReplaceCommandCode
    // does.
    EXPECT_FALSE(r.modified);
    ASSERT_EQ(ReplaceCommandCode(r, kStaDsp, kFstaDsp, 0), 0);
    EXPECT_TRUE(r.HasForcedStart());
    EXPECT_TRUE(r.modified);
    // The first call turned the start command into a forced start, so there is no kStaDsp left to
    // replace and the call fails.
    EXPECT_EQ(ReplaceCommandCode(r, kStaDsp, kFstaDsp, 0), -1);
    ASSERT_NE(r.colours, nullptr); // references refreshed after the reparse

    uint16_t v[4] = {1, 2, 3, 4};
    uint8_t b1, b2;
    PackNibbles(v, b1, b2);
    // The first byte takes v[3] and v[2], the second v[1] and v[0], with the higher index in the
    // high nibble.
    EXPECT_EQ(b1, 0x43);
    EXPECT_EQ(b2, 0x21);
    uint16_t back[4];
    UnpackNibbles(b1, b2, back);
    EXPECT_EQ(std::vector<uint16_t>(back, back + 4), std::vector<uint16_t>(v, v + 4));
}
