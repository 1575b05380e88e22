// The rules after the engines, each on a small drawn line: what a rule corrects and the
// cases it must leave alone; and the text lines made from the records.
#include "ocr/OcrCleanup.h"

#include "ocr/OcrEngine.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qm {
namespace {

// One line of text in rows 0-29: capitals from row 4, small letters from row 10, the
// baseline at row 22, descenders to row 27. Pictures are drawn with '#' for text.
struct Picture
{
    std::vector<uint8_t> pixels;
    int width = 0, height = 30;

    explicit Picture(int w)
        : pixels(size_t(w) * 30, kOcrPaper)
        , width(w)
    {}
    // Draws rows of '#' and '.' with their top left corner at (x, y).
    Picture &Draw(int x, int y, const std::vector<std::string> &rows)
    {
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                if (rows[r][c] == '#')
                    pixels[size_t(y + int(r)) * size_t(width) + size_t(x + int(c))] = kOcrText;
        return *this;
    }
    // A solid block, x0..x1 by y0..y1.
    Picture &Block(int x0, int x1, int y0, int y1)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                pixels[size_t(y) * size_t(width) + size_t(x)] = kOcrText;
        return *this;
    }
    OcrImageView View() const { return {pixels.data(), width, height}; }
};

OcrCharBox Box(int c, int x0, int x1, int y0, int y1)
{
    OcrCharBox b;
    b.character = c;
    b.x0 = x0;
    b.x1 = x1;
    b.y0 = y0;
    b.y1 = y1;
    return b;
}

// Letters that give the line its heights (their boxes only: no rule reads their ink).
std::vector<OcrCharBox> Heights(int x)
{
    return {Box(' ', x, x + 3, 4, 22),
            Box('H', x + 4, x + 14, 4, 22),
            Box('n', x + 16, x + 25, 10, 22),
            Box('h', x + 27, x + 36, 3, 22)};
}

std::string Text(const std::vector<OcrCharBox> &records)
{
    std::string s;
    for (const OcrCharBox &r : records)
        s += char(r.character);
    return s;
}

// A line's records followed by the letters that give it its heights.
std::vector<OcrCharBox> Line(std::vector<OcrCharBox> records, int heightsAt = 150)
{
    for (const OcrCharBox &b : Heights(heightsAt))
        records.push_back(b);
    return records;
}

// Marks on the baseline and above the small letters.
const std::vector<std::string> kDot = {"###", "###", "###"};     // rows 20-22
const std::vector<std::string> kTick = {"##", "##", "##", "##"}; // rows 4-7

TEST(OcrCleanup, DotsInOneBoxBecomeOneRecordEach)
{
    // "Wait" then two dots GOCR gave one unknown box, then a third dot of its own.
    Picture p(200);
    p.Draw(10, 20, kDot).Draw(17, 20, kDot).Draw(24, 20, kDot);
    std::vector<OcrCharBox> line{Box('t', 0, 8, 5, 22),
                                 Box('_', 10, 19, 20, 22),
                                 Box('.', 24, 26, 20, 22)};
    line = Line(line, 150);
    CleanUpGocrRecords(line, p.View());
    ASSERT_EQ(Text(line).substr(0, 4), "t...");
    EXPECT_EQ(line[1].x0, 10);
    EXPECT_EQ(line[1].x1, 12);
    EXPECT_EQ(line[2].x0, 17);
    EXPECT_EQ(line[2].x1, 19);

    // Left alone: a box that holds a dot and a comma, and a single dot.
    Picture q(200);
    q.Draw(10, 20, kDot).Draw(16, 20, kDot).Block(17, 18, 23, 25);
    std::vector<OcrCharBox> other{Box('_', 10, 18, 20, 25), Box('.', 24, 26, 20, 22)};
    other = Line(other, 150);
    CleanUpGocrRecords(other, q.View());
    EXPECT_EQ(Text(other).substr(0, 2), "_.");
}

TEST(OcrCleanup, TesseractsEllipsisInOneDotIsThreeButItsDotsInARowStay)
{
    Picture p(200);
    p.Draw(10, 20, kDot).Draw(17, 20, kDot).Draw(24, 20, kDot);
    std::vector<OcrCharBox> one{Box('s', 0, 8, 10, 22), Box('.', 10, 26, 20, 22)};
    one = Line(one, 150);
    CleanUpTesseractRecords(one, p.View());
    EXPECT_EQ(Text(one).substr(0, 4), "s...");
    // Tesseract's boxes of dots in a row overlap: they are not split again.
    std::vector<OcrCharBox> three{Box('s', 0, 8, 10, 22),
                                  Box('.', 8, 14, 10, 22),
                                  Box('.', 15, 19, 20, 22),
                                  Box('.', 22, 27, 20, 22)};
    three = Line(three, 150);
    CleanUpTesseractRecords(three, p.View());
    EXPECT_EQ(Text(three).substr(0, 5), "s... ");
}

TEST(OcrCleanup, AnApostropheGluedToALetterIsSplitAndTheLetterReadAgain)
{
    // "n" and an unknown box holding an apostrophe and a stroke ("n't").
    Picture p(200);
    p.Draw(12, 4, kTick).Block(18, 20, 5, 22);
    std::vector<OcrCharBox> line{Box('n', 0, 9, 10, 22), Box('_', 12, 20, 4, 22)};
    line = Line(line, 150);
    RereadRequest asked;
    auto reread = [&](const RereadRequest &q) {
        asked = q;
        return 't';
    };
    CleanUpGocrRecords(line, p.View(), reread);
    ASSERT_EQ(Text(line).substr(0, 3), "n't");
    EXPECT_EQ(line[1].x0, 12);
    EXPECT_EQ(line[1].x1, 13);
    EXPECT_EQ(line[2].x0, 18);
    // The letter's columns, the mark erased, its neighbour for context.
    EXPECT_EQ(asked.x0, 18);
    EXPECT_EQ(asked.x1, 20);
    ASSERT_EQ(asked.erase.size(), 1u);
    EXPECT_EQ(asked.erase[0], (RereadRequest::Area{12, 13, 0, 29}));
    EXPECT_EQ(asked.contextLeft, 0);

    // Without a second reading the letter keeps what the engine gave.
    std::vector<OcrCharBox> again{Box('n', 0, 9, 10, 22), Box('i', 12, 20, 4, 22)};
    again = Line(again, 150);
    CleanUpGocrRecords(again, p.View());
    EXPECT_EQ(Text(again).substr(0, 3), "n'i");

    // Left alone: a double quote (two ticks), and a letter in two strokes of its own.
    Picture q(200);
    q.Draw(12, 4, kTick).Draw(16, 4, kTick).Block(30, 32, 10, 22).Block(36, 38, 10, 22);
    std::vector<OcrCharBox> other{Box('"', 12, 17, 4, 7), Box('n', 30, 38, 10, 22)};
    other = Line(other, 150);
    CleanUpGocrRecords(other, q.View());
    EXPECT_EQ(Text(other).substr(0, 2), "\"n");
}

// Tall marks from row 2 to row 26, 7 columns wide, at column 2.
const std::vector<std::string> kSquare
    = {"#####", "#####", "##...", "##...", "##...", "##...", "##...", "##...", "##...",
       "##...", "##...", "##...", "##...", "##...", "##...", "##...", "##...", "##...",
       "##...", "##...", "##...", "##...", "##...", "#####", "#####"};
const std::vector<std::string> kRound
    = {"....##", "...##.", "...##.", "..##..", "..##..", ".##...", ".##...", ".##...", "##....",
       "##....", "##....", "##....", "##....", "##....", "##....", "##....", "##....", ".##...",
       ".##...", ".##...", "..##..", "..##..", "...##.", "...##.", "....##"};
const std::vector<std::string> kJ
    = {".....##", ".....##", ".....##", ".....##", ".....##", ".....##", ".....##",
       ".....##", ".....##", ".....##", ".....##", ".....##", ".....##", ".....##",
       ".....##", ".....##", ".....##", ".....##", ".....##", ".....##", "....###",
       "...###.", "#####..", "####...", "##....."};

std::vector<std::string> Mirror(std::vector<std::string> rows)
{
    for (auto &r : rows)
        r = std::string(r.rbegin(), r.rend());
    return rows;
}

TEST(OcrCleanup, BracketsParenthesesAndJAreToldByTheirOutline)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> open, close;
        int readOpen, readClose;
        const char *expected;
    } cases[] = {
        {"square brackets read as parentheses", kSquare, Mirror(kSquare), '(', ')', "[x]"},
        {"square brackets read as bars", kSquare, Mirror(kSquare), 'I', 'l', "[x]"},
        {"parentheses read as braces", kRound, Mirror(kRound), '{', '}', "(x)"},
        {"parentheses stay", kRound, Mirror(kRound), '(', ')', "(x)"},
        {"brackets stay", kSquare, Mirror(kSquare), '[', ']', "[x]"},
    };
    for (const Case &c : cases) {
        Picture p(200);
        p.Draw(2, 2, c.open).Draw(30, 2, c.close);
        std::vector<OcrCharBox> line{Box(c.readOpen, 2, 7, 2, 26),
                                     Box(' ', 8, 12, 4, 22),
                                     Box('x', 13, 24, 10, 22),
                                     Box(' ', 25, 29, 4, 22),
                                     Box(c.readClose, 30, 35, 2, 26)};
        line = Line(line, 150);
        CleanUpGocrRecords(line, p.View());
        const std::string t = Text(line);
        EXPECT_EQ(std::string() + t[0] + t[2] + t[4], c.expected) << c.name;
    }

    // A J read as a parenthesis or not at all opens its word before small letters;
    // the same J before a blank is left to the engine.
    for (int read : {'(', '_'}) {
        Picture p(200);
        p.Draw(2, 4, kJ);
        std::vector<OcrCharBox> line{Box(read, 2, 8, 4, 28), Box('u', 11, 20, 10, 22)};
        line = Line(line, 150);
        CleanUpGocrRecords(line, p.View());
        EXPECT_EQ(Text(line).substr(0, 2), "Ju") << char(read);
    }
}

TEST(OcrCleanup, BarsByTheirNeighboursAndHeights)
{
    struct Case
    {
        std::vector<OcrCharBox> line;
        const char *expected;
    } cases[] = {
        // "II est": the second bar reaches the ascenders, the first the capitals.
        {{Box('I', 0, 2, 4, 22),
          Box('I', 6, 8, 3, 22),
          Box(' ', 9, 14, 4, 22),
          Box('e', 15, 24, 10, 22)},
         "Il e"},
        // Bars of one height stay as the engine read them.
        {{Box('I', 0, 2, 4, 22), Box('I', 6, 8, 4, 22), Box('I', 12, 14, 4, 22)}, "III"},
        // "we'II": after an apostrophe inside a word.
        {{Box('w', 0, 9, 10, 22),
          Box('e', 11, 19, 10, 22),
          Box('\'', 21, 22, 4, 7),
          Box('I', 24, 26, 4, 22),
          Box('l', 29, 31, 3, 22)},
         "we'll"},
        // "AII": small letters after the word's capital; not after a Roman numeral.
        {{Box('A', 0, 12, 4, 22), Box('I', 15, 17, 4, 22), Box('I', 20, 22, 4, 22)}, "All"},
        {{Box('X', 0, 12, 4, 22), Box('I', 15, 17, 4, 22), Box('I', 20, 22, 4, 22)}, "XII"},
        // A lone bar is the pronoun; a bar between small letters an l.
        {{Box('l', 0, 2, 4, 22),
          Box(' ', 3, 8, 4, 22),
          Box('a', 9, 18, 10, 22),
          Box('I', 20, 22, 4, 22),
          Box('e', 24, 33, 10, 22)},
         "I ale"},
    };
    for (const Case &c : cases) {
        // A line whose capitals tell nothing of a bar that reaches them: no ascender.
        std::vector<OcrCharBox> line = c.line;
        line.push_back(Box(' ', 150, 153, 4, 22));
        line.push_back(Box('H', 154, 164, 4, 22));
        line.push_back(Box('n', 166, 175, 10, 22));
        CleanUpGocrRecords(line, Picture(200).View());
        EXPECT_EQ(Text(line).substr(0, std::strlen(c.expected)), c.expected);
    }
}

// A word of records, one per character, side by side on the baseline.
std::vector<OcrCharBox> Word(const std::string &text)
{
    std::vector<OcrCharBox> line;
    int x = 0;
    for (char c : text) {
        const bool ascender = std::strchr("bdfhklt", c) != nullptr;
        const bool small = c >= 'a' && c <= 'z' && !ascender;
        line.push_back(c == ' ' ? Box(' ', x, x + 5, 4, 22)
                                : Box((unsigned char) c,
                                      x,
                                      x + 9,
                                      small      ? 10
                                      : ascender ? 3
                                                 : 4,
                                      22));
        x += 12;
    }
    return line;
}

TEST(OcrCleanup, DigitsAndTheLettersShapedLikeThem)
{
    struct Case
    {
        const char *read, *expected;
    } cases[] = {
        {"JO:45", "10:45"}, // a number with letters in it
        {"at JOO miles", "at 100 miles"},
        {"0ld friends", "Old friends"},
        {"D0CT0R", "DOCTOR"},
        {"we1l", "well"},
        // Left alone: words of letters and a number among words.
        {"OJ 10", "OJ 10"},
        {"B2B", "B2B"},
        {"Jo", "Jo"},
        {"MP3 2024", "MP3 2024"},
    };
    for (const Case &c : cases) {
        std::vector<OcrCharBox> line = Word(c.read);
        line = Line(line, 250);
        CleanUpGocrRecords(line, Picture(300).View());
        EXPECT_EQ(Text(line).substr(0, std::strlen(c.expected)), c.expected) << c.read;
    }
}

TEST(OcrCleanup, PunctuationByItsInk)
{
    // A colon read as a semicolon: its lower dot ends on the baseline. A semicolon's
    // tail goes below it and stays.
    Picture p(200);
    p.Draw(2, 10, kDot).Draw(2, 20, kDot);
    p.Draw(12, 10, kDot).Draw(12, 20, kDot).Block(13, 14, 23, 25);
    std::vector<OcrCharBox> line{Box(';', 2, 4, 10, 22),
                                 Box(';', 12, 14, 10, 25),
                                 Box('`', 20, 21, 4, 7)};
    line = Line(line, 150);
    CleanUpGocrRecords(line, p.View());
    // A backquote is an apostrophe seen slanted.
    EXPECT_EQ(Text(line).substr(0, 3), ":;'");
}

// An ampersand of capital height: an open upper loop, a closed lower bowl, a tail.
const std::vector<std::string> kAmpersand = {"...#####......",
                                             "..##...##.....",
                                             "..##...##.....",
                                             "..##..........",
                                             "...##.........",
                                             "....##........",
                                             "...####....##.",
                                             "..##..##...##.",
                                             ".##....##.##..",
                                             ".##.....###...",
                                             "##......###...",
                                             "##.....##.##..",
                                             "##....##...##.",
                                             ".##..##.....##",
                                             ".######......#",
                                             "..###........#",
                                             "..............",
                                             "..............",
                                             ".............."};

TEST(OcrCleanup, ShapesGocrDoesNotKnow)
{
    // An unknown standing alone with one hole low in a glyph of capital height.
    Picture p(200);
    p.Draw(20, 4, kAmpersand);
    std::vector<OcrCharBox> line{Box('a', 0, 9, 10, 22),
                                 Box(' ', 10, 19, 4, 22),
                                 Box('_', 20, 33, 4, 22),
                                 Box(' ', 34, 39, 4, 22),
                                 Box('b', 40, 49, 3, 22)};
    line = Line(line, 150);
    CleanUpGocrRecords(line, p.View());
    EXPECT_EQ(Text(line).substr(0, 5), "a & b");

    // Left alone: the same unknown inside a word, and an unknown with two holes.
    std::vector<OcrCharBox> inWord{Box('a', 10, 19, 10, 22), Box('_', 20, 33, 4, 22)};
    inWord = Line(inWord, 150);
    CleanUpGocrRecords(inWord, p.View());
    EXPECT_EQ(Text(inWord).substr(0, 2), "a_");
    Picture q(200);
    q.Block(20, 33, 4, 22);
    for (int y : {7, 16})
        for (int x = 24; x <= 28; ++x)
            q.pixels[size_t(y) * 200 + size_t(x)] = kOcrPaper;
    for (int x = 24; x <= 28; ++x)
        q.pixels[size_t(8) * 200 + size_t(x)] = kOcrPaper;
    std::vector<OcrCharBox> twoHoles{Box(' ', 10, 19, 4, 22),
                                     Box('_', 20, 33, 4, 22),
                                     Box(' ', 34, 39, 4, 22)};
    twoHoles = Line(twoHoles, 150);
    CleanUpGocrRecords(twoHoles, q.View());
    EXPECT_EQ(Text(twoHoles).substr(0, 3), " _ ");

    // An unknown of two strokes that meet at the bottom: a v at the small letters'
    // height; closed at the top (a triangle round a hole), no v.
    for (bool hole : {false, true}) {
        Picture v(200);
        v.Draw(20,
               10,
               {"##.......##",
                "##.......##",
                ".##.....##.",
                ".##.....##.",
                "..##...##..",
                "..##...##..",
                "...##.##...",
                "...##.##...",
                "....###....",
                "....###....",
                "....###....",
                "....###....",
                ".....#....."});
        if (hole)
            v.Block(20, 30, 10, 10);
        std::vector<OcrCharBox> word{Box('e', 0, 9, 10, 22),
                                     Box('_', 20, 30, 10, 22),
                                     Box('e', 33, 42, 10, 22)};
        word = Line(word, 150);
        CleanUpGocrRecords(word, v.View());
        EXPECT_EQ(Text(word).substr(0, 3), hole ? "e_e" : "eve");
    }

    // A small letter as tall as the capitals is a capital: "Quickly" read "quickly".
    std::vector<OcrCharBox> cases{Box('q', 0, 9, 4, 24),
                                  Box('u', 12, 21, 10, 22),
                                  Box(' ', 22, 27, 4, 22),
                                  Box('q', 28, 37, 10, 27)};
    cases = Line(cases, 150);
    CleanUpGocrRecords(cases, Picture(200).View());
    EXPECT_EQ(Text(cases).substr(0, 4), "Qu q");
}

TEST(OcrCleanup, BlanksGoIntoTheWordGapsTesseractJoined)
{
    struct Case
    {
        const char *name;
        std::vector<OcrCharBox> line;
        const char *expected;
    } cases[] = {
        {"a dash and a bracket",
         {Box('-', 0, 6, 15, 17),
          Box('[', 20, 25, 2, 26),
          Box('d', 30, 39, 3, 22),
          Box(' ', 40, 53, 4, 22),
          Box('s', 54, 63, 10, 22)},
         "- [d s"},
        {"French spacing before a question mark",
         {Box('a', 0, 9, 10, 22),
          Box('?', 24, 31, 4, 22),
          Box(' ', 32, 45, 4, 22),
          Box('b', 46, 55, 3, 22)},
         "a ? b"},
        // Left alone: letters far apart, a narrow gap before a mark, a line of one word.
        {"letters",
         {Box('a', 0, 9, 10, 22),
          Box('b', 24, 33, 3, 22),
          Box(' ', 34, 47, 4, 22),
          Box('c', 48, 57, 10, 22)},
         "ab c"},
        {"narrow gap",
         {Box('a', 0, 9, 10, 22),
          Box('?', 12, 19, 4, 22),
          Box(' ', 20, 33, 4, 22),
          Box('b', 34, 43, 3, 22)},
         "a? b"},
        {"one word", {Box('-', 0, 6, 15, 17), Box('[', 30, 35, 2, 26)}, "-["},
    };
    for (const Case &c : cases) {
        std::vector<OcrCharBox> line = c.line;
        InsertBlanksAtWordGaps(line);
        EXPECT_EQ(Text(line), c.expected) << c.name;
    }
}

TEST(OcrCleanup, TesseractsSymbolsAreFittedToTheInkOfTheirWord)
{
    Picture p(200);
    p.Block(10, 14, 2, 26).Block(20, 29, 3, 22).Block(33, 42, 10, 22);
    const OcrCharBox word = Box(0, 8, 45, 0, 29);
    // Three runs of ink, three symbols placed loosely: each gets its run.
    std::vector<OcrCharBox> fits{Box('[', 24, 24, 2, 26),
                                 Box('d', 24, 35, 3, 22),
                                 Box('o', 36, 45, 10, 22)};
    FitRecordsToInk(fits, 0, 3, word, p.View());
    EXPECT_EQ(fits[0].x0, 10);
    EXPECT_EQ(fits[0].x1, 14);
    EXPECT_EQ(fits[1].x0, 20);
    EXPECT_EQ(fits[2].x1, 42);
    EXPECT_EQ(fits[2].y0, 10);
    // Word by word, in the box of its records, and the blank between them follows.
    std::vector<OcrCharBox> words{Box('[', 12, 16, 2, 26),
                                  Box(' ', 17, 17, 4, 22),
                                  Box('d', 22, 30, 3, 22),
                                  Box('o', 31, 41, 10, 22)};
    FitWordsToInk(words, p.View());
    EXPECT_EQ(words[0].x1, 14);
    EXPECT_EQ(words[2].x0, 20);
    EXPECT_EQ(words[1].x0, 15);
    EXPECT_EQ(words[1].x1, 19);
    EXPECT_EQ(words[3].x1, 42);
    // Two symbols for three runs: left as they are.
    std::vector<OcrCharBox> loose{Box('d', 10, 29, 2, 26), Box('o', 33, 42, 10, 22)};
    const auto before = loose;
    FitRecordsToInk(loose, 0, 2, word, p.View());
    EXPECT_EQ(loose[0].x0, before[0].x0);
    EXPECT_EQ(loose[1].x1, before[1].x1);
}

// Small letters under accents, at column 2: an e under an acute accent, a u under two
// dots, a c over a cedilla.
const std::vector<std::string> kAcute = {"....##",
                                         "...##.",
                                         "..##..",
                                         "......",
                                         "......",
                                         "......",
                                         "######",
                                         "##..##",
                                         "######",
                                         "##....",
                                         "##....",
                                         "##....",
                                         "######"};
const std::vector<std::string> kDiaeresis = {"##..##",
                                             "##..##",
                                             "......",
                                             "......",
                                             "......",
                                             "......",
                                             "##..##",
                                             "##..##",
                                             "##..##",
                                             "##..##",
                                             "##..##",
                                             "##..##",
                                             "######"};
const std::vector<std::string> kCedilla = {"######",
                                           "##....",
                                           "##....",
                                           "##....",
                                           "##....",
                                           "##....",
                                           "##....",
                                           "##....",
                                           "##....",
                                           "##....",
                                           "##....",
                                           "##....",
                                           "######",
                                           "..##..",
                                           "...#..",
                                           "..#..."};

TEST(OcrCleanup, AnAccentOverAnUnreadLetterIsToldByItsShape)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> glyph;
        int top;      // the glyph's first row
        int readBase; // what the second reading gives
        int expected;
        int markTop, markBottom; // the rows erased for the second reading
    } cases[] = {
        {"acute", kAcute, 4, 'e', 0xE9, 4, 6},
        {"diaeresis", kDiaeresis, 4, 'u', 0xFC, 4, 5},
        // Read alone, the c may come out a capital: its height says small.
        {"cedilla", kCedilla, 10, 'C', 0xE7, 24, 25},
        // The stem of an i without its dot reads as a bar.
        {"i with diaeresis",
         {"##..##",
          "......",
          "......",
          "......",
          "......",
          "......",
          "..##..",
          "..##..",
          "..##..",
          "..##..",
          "..##..",
          "..##..",
          "..##.."},
         4,
         'l',
         0xEF,
         4,
         4},
    };
    for (const Case &c : cases) {
        Picture p(200);
        p.Draw(20, c.top, c.glyph);
        const int bottom = c.top + int(c.glyph.size()) - 1;
        std::vector<OcrCharBox> line{Box('a', 0, 9, 10, 22),
                                     Box('_', 20, 25, c.top, bottom),
                                     Box('n', 30, 39, 10, 22)};
        line = Line(line, 150);
        RereadRequest asked;
        CleanUpGocrRecords(line, p.View(), [&](const RereadRequest &q) {
            asked = q;
            return c.readBase;
        });
        EXPECT_EQ(line[1].character, c.expected) << c.name;
        // The letter is read with the mark erased.
        ASSERT_EQ(asked.erase.size(), 1u) << c.name;
        EXPECT_EQ(asked.erase[0].y0, c.markTop) << c.name;
        EXPECT_EQ(asked.erase[0].y1, c.markBottom) << c.name;
        EXPECT_EQ(asked.contextLeft, 0) << c.name;
    }

    // Left alone: an unknown without a mark above it, and an unread letter whose mark
    // is no accent (a bar as wide as the letter).
    Picture p(200);
    p.Block(20, 25, 10, 22).Block(40, 45, 4, 5).Block(40, 45, 10, 22);
    std::vector<OcrCharBox> line{Box('_', 20, 25, 10, 22),
                                 Box(' ', 26, 39, 4, 22),
                                 Box('_', 40, 45, 4, 22)};
    line = Line(line, 150);
    int asked = 0;
    CleanUpGocrRecords(line, p.View(), [&](const RereadRequest &) {
        ++asked;
        return 'e';
    });
    EXPECT_EQ(Text(line).substr(0, 3), "_ _");
    EXPECT_EQ(asked, 0);
}

TEST(OcrCleanup, GuillemetsAndLoneFigures)
{
    struct Case
    {
        std::vector<OcrCharBox> line;
        const char *expected;
    } cases[] = {
        // Each half of a guillemet read as an angle bracket.
        {{Box('<', 0, 4, 12, 20),
          Box('<', 6, 10, 12, 20),
          Box(' ', 11, 16, 4, 22),
          Box('a', 17, 26, 10, 22)},
         "\xAB a"},
        {{Box('a', 0, 9, 10, 22),
          Box(' ', 10, 15, 4, 22),
          Box('>', 16, 20, 12, 20),
          Box('>', 22, 26, 12, 20)},
         "a \xBB"},
        // Apart, they stay.
        {{Box('<', 0, 4, 12, 20), Box(' ', 5, 16, 4, 22), Box('<', 17, 21, 12, 20)}, "< <"},
        // Two apostrophes side by side are a double quote; a word apart, two quotes.
        {{Box('\'', 0, 1, 4, 8), Box('\'', 5, 6, 4, 8), Box('S', 9, 18, 4, 22)}, "\"S"},
        {{Box('s', 0, 9, 10, 22),
          Box('\'', 11, 12, 4, 8),
          Box(' ', 13, 24, 4, 22),
          Box('\'', 25, 26, 4, 8),
          Box('t', 28, 35, 5, 22)},
         "s' 't"},
        // A lone bar beside a number is a figure of it; elsewhere the pronoun.
        {{Box('l', 0, 2, 4, 22),
          Box(' ', 3, 8, 4, 22),
          Box('2', 9, 18, 4, 22),
          Box('5', 20, 29, 4, 22)},
         "1 25"},
        {{Box('l', 0, 2, 4, 22),
          Box(' ', 3, 8, 4, 22),
          Box('a', 9, 18, 10, 22),
          Box('m', 20, 29, 10, 22)},
         "I am"},
    };
    for (const Case &c : cases) {
        std::vector<OcrCharBox> line = Line(c.line, 150);
        CleanUpGocrRecords(line, Picture(200).View());
        EXPECT_EQ(Text(line).substr(0, std::strlen(c.expected)), c.expected);
    }
}

// The lines made from records: "A" "b" on one line, "c" on the next.
OcrResult Result(const std::vector<OcrCharBox> &boxes)
{
    OcrResult r;
    r.boxes = boxes;
    return r;
}

TEST(LinesFromRecords, LinesAreTheRecordsWithoutLeadingBlanksOrEmptyLines)
{
    OcrCharBox nl = Box('\n', 0, 0, 0, 0);
    OcrResult r = Result({Box(' ', 0, 5, 0, 9),
                          Box(' ', 6, 9, 0, 9),
                          Box('A', 10, 19, 0, 9),
                          Box(' ', 20, 25, 0, 9),
                          Box('b', 26, 35, 0, 9),
                          nl,
                          Box(' ', 0, 9, 20, 29),
                          nl,
                          Box('c', 10, 19, 40, 49),
                          nl});
    LinesFromRecords(r, false);
    ASSERT_EQ(r.lineCount, 2);
    EXPECT_STREQ(r.lines[0].data(), "A b");
    EXPECT_STREQ(r.lines[1].data(), "c");
    EXPECT_EQ(r.lines[2][0], '\0');
    // The records follow the lines one to one: the line end between them, none after.
    ASSERT_EQ(Text(r.boxes), "A b\nc");
    EXPECT_EQ(r.boxes[4].line, 1);
    EXPECT_EQ(r.boxes[3].line, 0);
}

TEST(LinesFromRecords, LongLinesAndManyLinesAreCut)
{
    std::vector<OcrCharBox> boxes;
    for (int line = 0; line < 40; ++line) {
        for (int i = 0; i < (line == 0 ? 200 : 1); ++i)
            boxes.push_back(Box('x', i, i, line, line));
        boxes.push_back(Box('\n', 0, 0, line, line));
    }
    OcrResult r = Result(boxes);
    LinesFromRecords(r, false);
    EXPECT_EQ(r.lineCount, kOcrLines);
    EXPECT_EQ(std::string(r.lines[0].data()).size(), size_t(kOcrLineSize - 1));
    EXPECT_STREQ(r.lines[31].data(), "x");
}

TEST(LinesFromRecords, AMusicNoteIsADotAndAnApostropheThatTouch)
{
    struct Case
    {
        std::vector<OcrCharBox> boxes;
        bool dotQuoteNotes;
        const char *expected;
    } cases[] = {
        {{Box('.', 0, 3, 18, 21),
          Box('\'', 3, 5, 2, 8),
          Box(' ', 6, 12, 2, 21),
          Box('l', 13, 15, 2, 21),
          Box('a', 17, 26, 8, 21)},
         true,
         "#  la"},
        // A full stop and a closing quote stand apart ("at 9.'"), and Tesseract gives
        // notes as notes.
        {{Box('9', 0, 9, 2, 21), Box('.', 12, 14, 18, 21), Box('\'', 20, 22, 2, 8)}, true, "9.'"},
        {{Box('.', 0, 3, 18, 21), Box('\'', 3, 5, 2, 8)}, false, ".'"},
    };
    for (const Case &c : cases) {
        OcrResult r = Result(c.boxes);
        LinesFromRecords(r, c.dotQuoteNotes);
        EXPECT_STREQ(r.lines[0].data(), c.expected);
        EXPECT_EQ(Text(r.boxes), c.expected) << "the records as the line";
    }
}

} // namespace
} // namespace qm
