// Hearing-impaired removal and text erasure on units whose "characters" are bars of
// text pixels with matching character records, so that what is left of each line can
// be counted after the unit is re-encoded and decoded again.
#include "ocr/HearingImpaired.h"

#include "../spu/UnitBuilder.h"
#include "app/Preferences.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace qm {
namespace {

// Checks the removal of bracketed groups, speaker labels and record ranges by counting drawn
// characters instead of recognising them. A test builds a BarText, hands its unit and pixel map to
// the function under test, then reads the result back through Bars or LeftInFrame, which decode
// the unit into that same map again. The sign of ocrBoxCount is shared state: positive while the
// records match the picture, negative once something has been erased. IsWhollyBracketed and
// SelectedRecords work on text or plain numbers, so their tests draw nothing.
constexpr int kCell = 8;      // columns per character
constexpr int kLineRows = 12; // rows per text line, 4 of them spacing
constexpr int kLeft = 10;     // left margin of the text

// A unit with one line of bars per text line: every character other than a blank is a
// bar (columns 2-5 of its cell, type 1), with the records GOCR would give (a record per
// character, blanks and line ends included) and the text lines.
struct BarText
{
    std::unique_ptr<SpuRecord> unit;
    // Must hold the decoded unit before an erase function gets it, which is why the constructor
    // ends with Analyse.
    PixelMap map;

    // Draws the pixels, the records and the text from the same strings, so the three agree
    // character by character. Record indices run on across lines, with one extra record for each
    // line end: in {"abcd", "efgh"} the "e" is record 5.
    explicit BarText(std::vector<std::string> lines)
    {
        size_t longest = 0;
        for (const auto &l : lines)
            longest = std::max(longest, l.size());
        const int width = kLeft * 2 + int(longest) * kCell;
        const int height = int(lines.size()) * kLineRows + 4;
        std::vector<uint8_t> types(size_t(width) * size_t(height), 0);
        std::vector<OcrCharBox> boxes;
        for (size_t n = 0; n < lines.size(); ++n) {
            const int y0 = 2 + int(n) * kLineRows, y1 = y0 + kLineRows - 5;
            // Centred like a subtitle line.
            const int start = kLeft + int(longest - lines[n].size()) * kCell / 2;
            // Bars take 4 of a cell's 8 columns, so neighbours never touch and each stays a
            // separate run of pixels. With "- Hi." above a line of 16 characters, the short line
            // starts at column 10 + 11 * 8 / 2 = 54.
            for (size_t i = 0; i < lines[n].size(); ++i) {
                const int x = start + int(i) * kCell;
                OcrCharBox b;
                b.character = uint8_t(lines[n][i]);
                b.line = int(n);
                b.lineTop = y0;
                b.y0 = y0;
                b.y1 = y1;
                if (lines[n][i] == ' ') {
                    // Works out to the full cell, x to x + 7, with no pixels drawn in it.
                    b.x0 = x - 2 + 2;
                    b.x1 = x + kCell + 1 - 2;
                } else {
                    b.x0 = x + 2;
                    b.x1 = x + 5;
                    for (int y = y0; y <= y1; ++y)
                        for (int c = b.x0; c <= b.x1; ++c)
                            types[size_t(y) * size_t(width) + size_t(c)] = 1;
                }
                boxes.push_back(b);
            }
            // The line end gets a record one column wide, just after the last cell, and no pixels.
            OcrCharBox end;
            end.character = '\n';
            end.line = int(n);
            end.x0 = end.x1 = start + int(lines[n].size()) * kCell;
            end.y0 = y0;
            end.y1 = y1;
            boxes.push_back(end);
            // scratch starts zeroed and the last byte of a row is never written, so each line
            // stays terminated.
            std::strncpy(scratch[n].data(), lines[n].c_str(), kOcrLineSize - 1);
        }
        unit = test::UnitFromBitmap(types, width, height, 100, 300, 64);
        unit->ocrText = scratch;
        unit->ocrBoxes = boxes;
        unit->ocrBoxCount = int(boxes.size());
        EXPECT_EQ(Analyse(*unit, map), 0);
    }

    // The number of bars on each text line of the decoded unit, top line first.
    std::vector<int> Bars()
    {
        EXPECT_EQ(Analyse(*unit, map), 0);
        std::vector<int> lines;
        bool inBand = false;
        for (int y = 0; y < unit->height; ++y) {
            const uint8_t *row = map.data() + size_t(y) * size_t(unit->width);
            int bars = 0;
            for (int x = 0; x < unit->width; ++x)
                if (row[x] == 1 && (x == 0 || row[x - 1] != 1))
                    ++bars;
            if (bars && !inBand)
                lines.push_back(bars);
            inBand = bars != 0;
        }
        return lines;
    }

    // The leftmost text column in frame coordinates.
    int LeftInFrame()
    {
        // Decodes again because erasing may have changed both the picture and its area; adding
        // area[0] keeps positions comparable before and after.
        EXPECT_EQ(Analyse(*unit, map), 0);
        int left = 1 << 20;
        for (int y = 0; y < unit->height; ++y)
            for (int x = 0; x < unit->width; ++x)
                if (map.data()[size_t(y) * size_t(unit->width) + size_t(x)] == 1)
                    left = std::min(left, x);
        return unit->area[0] + left;
    }

    // Declared last, yet already zeroed when the constructor body fills it, since member
    // initialisers run first.
    OcrText scratch{};
};

TextEraseSettings Plain(bool recenter = false)
{
    TextEraseSettings s;
    s.recenter = recenter;
    s.alignBottom = false;
    return s;
}

// Read from both ends inwards, the characters match up as [ with ] and ( with ), the pairs the
// cases below rely on.
const BracketPairs kSquareParen{'[', '(', '(', ')', ')', ']'};

// The number of bars BarText draws for a text, one for each character that is not a blank: "- Hi."
// gives 4.
int NonBlanks(const std::string &s)
{
    return int(std::count_if(s.begin(), s.end(), [](char c) { return c != ' '; }));
}

TEST(RemoveBracketed, Cases)
{
    struct Case
    {
        std::vector<std::string> lines;
        std::vector<int> bars; // what is left per line
        bool erased;
        const char *why;
    } cases[] = {
        {{"[ laughs ] Hello"}, {NonBlanks("Hello")}, true, "the group before the text"},
        {{"Hello [ laughs ]"}, {NonBlanks("Hello")}, true, "the group after the text"},
        {{"- Hi.", "- [ door slams ]"}, {NonBlanks("- Hi.")}, true, "a whole line with its dash"},
        {{"(sighs) Fine [ snores ] ok"}, {NonBlanks("Fine ok")}, true, "two groups on a line"},
        {{"Hello [ a", "b ] there"},
         {NonBlanks("Hello [ a"), NonBlanks("b ] there")},
         false,
         "a group over two lines is left"},
        {{"[ unclosed", "text"},
         {NonBlanks("[ unclosed"), NonBlanks("text")},
         false,
         "no partner on the line"},
        {{"(a ] b)"}, {0}, true, "( pairs only with )"},
        {{"No brackets"}, {NonBlanks("No brackets")}, false, "nothing to do"},
    };
    // Re-centring only shifts what is left, so both settings must give the same counts.
    for (bool recenter : {false, true})
        for (const auto &c : cases) {
            BarText t(c.lines);
            // Taken before the call because erasing flips the sign and keeps the size: "[ laughs ]
            // Hello" has 16 characters and a line end, so 17 becomes -17.
            const int count = t.unit->ocrBoxCount;
            RemoveBracketed(*t.unit, t.map, kSquareParen, Plain(recenter));
            auto bars = t.Bars();
            // {0} in the table stands for "no text left", which Bars reports as an empty list.
            if (c.bars == std::vector<int>{0})
                EXPECT_TRUE(bars.empty()) << c.why;
            else
                EXPECT_EQ(bars, c.bars) << c.why << (recenter ? ", re-centred" : "");
            EXPECT_EQ(t.unit->ocrBoxCount, c.erased ? -count : count) << c.why;
            EXPECT_EQ(t.unit->modified, c.erased) << c.why;
        }
}

TEST(RemoveBracketed, TheRestClosesUpAndRecenteringMovesItRightByHalfTheCut)
{
    BarText plain({"[ laughs ] Hello"});
    BarText centred({"[ laughs ] Hello"});
    // The cut: from the first bar (nothing lies left of it) to halfway between "]" and
    // the blank after it, plus 2 for that blank.
    const auto &b = plain.unit->ocrBoxes;
    // Measured before anything is erased, since b refers to the unit's own records. Here left is
    // 12 and right is (87 + 90 + 1) / 2 + 2 = 91, a cut of 80 columns or ten cells. "Hello"
    // therefore moves 80 columns left, and re-centring brings it back by 79 / 2 = 39.
    const int left = b[0].x0;
    const int right = (b[9].x1 + b[10].x0 + 1) / 2 + 2;
    const int hello = plain.unit->area[0] + b[11].x0;
    RemoveBracketed(*plain.unit, plain.map, kSquareParen, Plain(false));
    RemoveBracketed(*centred.unit, centred.map, kSquareParen, Plain(true));
    EXPECT_EQ(plain.LeftInFrame(), hello - (right - left + 1));
    EXPECT_EQ(centred.LeftInFrame(), plain.LeftInFrame() + (right - left) / 2);
}

TEST(RemoveBracketed, AUnitThatLostItsBottomLineMovesDownToEndWhereItEnded)
{
    for (bool align : {false, true}) {
        BarText t({"- Hi.", "- [ door slams ]"});
        // The unit's end in frame rows, noted first because losing the second line changes the
        // baseline.
        const int bottom = t.unit->area[1] + t.unit->baseline;
        const int top = t.unit->area[1];
        TextEraseSettings s = Plain();
        s.alignBottom = align;
        RemoveBracketed(*t.unit, t.map, kSquareParen, s);
        ASSERT_EQ(t.Bars(), std::vector<int>{NonBlanks("- Hi.")});
        if (align) {
            EXPECT_EQ(t.unit->area[1] + t.unit->baseline, bottom);
            // A move down is recorded as a negative number, here the 12 rows of the lost line.
            EXPECT_EQ(t.unit->verticalMove, -kLineRows);
        } else {
            EXPECT_LT(t.unit->area[1] + t.unit->baseline, bottom);
            EXPECT_EQ(t.unit->area[1], top);
        }
    }
}

// Bars show how many characters stay, not which: "- Man: No way" must leave 6, the dash and "No
// way". A label in mixed case goes when it is one word, but "Old man:" stays where "OLD MAN:"
// goes.
TEST(RemoveSpeakerLabels, Cases)
{
    struct Case
    {
        std::string line;
        std::string left; // the text that stays
    } cases[] = {
        {"MAN: No way", "No way"},
        {"- Man: No way", "- No way"},
        {"Man : No way", "No way"},
        {"OLD MAN: No way", "No way"},
        {"Old man: no way", "Old man: no way"},
        {"At 10:30 sharp", "At 10:30 sharp"},
        {"BOB:OK", "BOB:OK"},      // a colon before "O" is taken for a time
        {"MAN: STOP: now", "now"}, // a second label of capitals
    };
    for (const auto &c : cases) {
        BarText t({c.line});
        RemoveSpeakerLabels(*t.unit, t.map, Plain());
        EXPECT_EQ(t.Bars(), std::vector<int>{NonBlanks(c.left)}) << c.line;
        EXPECT_EQ(t.unit->ocrBoxCount < 0, c.left != c.line) << c.line;
    }
}

TEST(RemoveSpeakerLabels, EachLineOnItsOwn)
{
    // The lines have different lengths and so start at columns 22, 26 and 10; cutting a label from
    // one must not disturb the bars of another.
    BarText t({"MAN: Hello", "WOMAN: Hi", "no label here"});
    RemoveSpeakerLabels(*t.unit, t.map, Plain());
    EXPECT_EQ(t.Bars(),
              (std::vector<int>{NonBlanks("Hello"), NonBlanks("Hi"), NonBlanks("no label here")}));
}

// Unlike RemoveBracketed, this test lets a group run over two lines. A leading dash and a surplus
// closing bracket do not count as text outside the brackets, while a record with no text is not
// bracketed.
TEST(IsWhollyBracketed, Cases)
{
    struct Case
    {
        std::vector<std::string> lines;
        bool bracketed;
    } cases[] = {
        {{"[ laughs ]"}, true},
        {{"- [ laughs ]"}, true},
        {{"[ door", "slams ]"}, true},
        {{"[ one ]", "( two )"}, true},
        {{"[ laughs ]]"}, true},
        {{"[ laughs ] Hello"}, false},
        {{"Hello [ laughs ]"}, false},
        {{"[ never closed"}, false},
        {{"[ laughs ]", "Hello"}, false},
        {{}, false},
    };
    for (const auto &c : cases) {
        SpuRecord r;
        for (size_t i = 0; i < c.lines.size(); ++i)
            std::strcpy(r.ocrText[i].data(), c.lines[i].c_str());
        // The last case has no lines, so the message must not read lines[0] there.
        EXPECT_EQ(IsWhollyBracketed(r, kSquareParen), c.bracketed)
            << (c.lines.empty() ? "" : c.lines[0]);
    }
    // Music notes alone pair "#" with "#".
    SpuRecord r;
    std::strcpy(r.ocrText[0].data(), "# la la #");
    // Only the third argument differs between the two calls, so it alone decides whether "#" forms
    // a pair.
    EXPECT_TRUE(IsWhollyBracketed(r, BuildBracketPairs(false, false, true)));
    EXPECT_FALSE(IsWhollyBracketed(r, BuildBracketPairs(false, false, false)));
}

TEST(EraseRecords, ARangeOverTwoLinesIsErasedLineByLine)
{
    BarText t({"abcd", "efgh"});
    // Records: a b c d \n e f g h \n; erase "cd\nef".
    EraseRecords(*t.unit, t.map, 2, 6, Plain());
    EXPECT_EQ(t.Bars(), (std::vector<int>{2, 2}));
    EXPECT_LT(t.unit->ocrBoxCount, 0);
}

TEST(EraseRecords, NothingHappensWhileTheRecordsAreOutOfDate)
{
    BarText t({"abcd"});
    // A negative count is how an earlier erase leaves the unit; the call must then change neither
    // pixels nor count.
    t.unit->ocrBoxCount = -t.unit->ocrBoxCount;
    EraseRecords(*t.unit, t.map, 0, 1, Plain());
    EXPECT_FALSE(t.unit->modified);
    EXPECT_LT(t.unit->ocrBoxCount, 0);
    EXPECT_EQ(t.Bars(), std::vector<int>{4});
}

TEST(EraseRun, ARunBeyondTheRecordsChangesNothing)
{
    BarText t({"abcd"});
    // A copy, because EraseRun edits the map in place. The test compares the map directly, as Bars
    // would overwrite it by decoding the unit again.
    const std::vector<uint8_t> before(t.map.data(), t.map.data() + t.unit->width * t.unit->height);
    // "abcd" has 5 records, 0 to 4, so a last index of 5 is one too many and the whole run is
    // refused, not shortened.
    EXPECT_EQ(EraseRun(*t.unit, t.map, 2, t.unit->ocrBoxCount, true, false), -1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), t.map.data()));
    EXPECT_EQ(EraseRun(*t.unit, t.map, 1, 2, false, false), 0);
    EXPECT_FALSE(std::equal(before.begin(), before.end(), t.map.data()));
}

// start and end are caret positions, with end exclusive, while first and last are inclusive record
// indices: 2 to 5 selects records 2 to 4. An end past the records is cut back, but a selection
// starting past them fails.
TEST(SelectedRecords, Cases)
{
    struct Case
    {
        int start, end, count;
        bool ok;
        int first, last;
        const char *why;
    } cases[] = {
        {2, 5, 10, true, 2, 4, "a selection"},
        {4, 4, 10, true, 3, 3, "no selection: the character before the caret"},
        {0, 0, 10, false, 0, 0, "caret at the start"},
        {3, 40, 10, true, 3, 9, "cut at the last record"},
        {10, 10, 10, true, 9, 9, "caret at the end"},
        {12, 20, 10, false, 0, 0, "selection past the end"},
        {0, 3, 0, false, 0, 0, "no records"},
    };
    for (const auto &c : cases) {
        int first = -1, last = -1;
        EXPECT_EQ(SelectedRecords(c.start, c.end, c.count, first, last), c.ok) << c.why;
        // On failure only the return value is checked; first and last carry no promise then.
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.why;
            EXPECT_EQ(last, c.last) << c.why;
        }
    }
}

} // namespace
} // namespace qm
