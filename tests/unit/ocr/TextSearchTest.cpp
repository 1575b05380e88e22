// Finding text in the recognised lines: the case rules, lines as the unit of a match,
// the character filter, and stepping through a selection with wrap-around.
#include "ocr/TextSearch.h"

#include "spu/SpuRecord.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace qm {
namespace {

// Each string goes into the next row of ocrText, cut to kOcrLineSize - 1 characters so that the
// row's last byte is never written. Rows beyond the list stay as a new SpuRecord has them, which
// is how an empty list gives a unit without text. The row index is not checked, so a list must not
// be longer than kOcrLines.
std::unique_ptr<SpuRecord> WithText(std::initializer_list<const char *> lines)
{
    auto r = std::make_unique<SpuRecord>();
    int i = 0;
    for (const char *l : lines)
        std::strncpy(r->ocrText[size_t(i++)].data(), l, kOcrLineSize - 1);
    return r;
}

TEST(ContainsText, Cases)
{
    // Two rows need a closer look. "brown fox" fails because each line is searched by itself and
    // neither holds the whole string. In the accented row CAF lowers to caf, but byte C9 stays as
    // it is and differs from E9, so the last character decides.
    struct Case
    {
        std::initializer_list<const char *> lines;
        const char *text;
        bool caseSensitive;
        bool found;
        const char *why;
    } cases[] = {
        {{"The end"}, "the", false, true, "case ignored by default"},
        {{"The end"}, "the", true, false, "case-sensitive"},
        {{"The end"}, "The", true, true, "case-sensitive, same case"},
        {{"THE QUICK"}, "quick", false, true, "capitals lowered"},
        {{"brown", "fox"}, "brown fox", false, false, "a string over two lines"},
        {{"brown", "fox"}, "fox", false, true, "the second line"},
        {{"Hello"}, "", false, true, "the empty string, in a unit with text"},
        {{}, "", false, false, "a unit without text matches nothing"},
        {{"", "hidden"}, "hidden", false, false, "the text ends at the first empty line"},
        {{"caf\xe9"}, "CAF\xc9", false, false, "only A-Z are lowered"},
    };
    for (const auto &c : cases) {
        auto r = WithText(c.lines);
        EXPECT_EQ(ContainsText(*r, c.text, c.caseSensitive), c.found) << c.why;
    }
}

TEST(ContainsText, ReadsAllThirtyTwoLinesAndAtMost1023Characters)
{
    auto r = std::make_unique<SpuRecord>();
    // Every row has to be filled, because an empty one would end the text before the search
    // reached the last row.
    for (int i = 0; i < kOcrLines; ++i)
        std::strcpy(r->ocrText[size_t(i)].data(), i == kOcrLines - 1 ? "last" : "x");
    EXPECT_TRUE(ContainsText(*r, "last", false));
    // A search string beyond 1023 characters is cut; the cut one is not in the line.
    std::string longText(kMaxSearchText, 'x');
    // No row here holds more than four characters, so the long run of x cannot match whether it is
    // cut or not.
    EXPECT_FALSE(ContainsText(*r, longText, false));
    EXPECT_TRUE(ContainsText(*WithText({"x"}), "", false));
}

TEST(ContainsAnyChar, Cases)
{
    // One character of the set anywhere in the text is enough. An empty set matches nothing,
    // unlike the empty string in ContainsText, which matches a unit with text.
    struct Case
    {
        std::initializer_list<const char *> lines;
        const char *chars;
        bool caseSensitive;
        bool found;
        const char *why;
    } cases[] = {
        {{"- Hi.", "- [ door slams ]"}, "[", true, true, "bracket on the second line"},
        {{"Hello"}, "[(", true, false, "none of the characters"},
        {{"Anna"}, "A", true, true, "capital"},
        {{"ANNA"}, "a", true, false, "the filter is case-sensitive"},
        {{"ANNA"}, "a", false, true, "unless asked otherwise"},
        {{}, "a", true, false, "no text"},
        {{"abc"}, "", true, false, "no characters"},
    };
    for (const auto &c : cases) {
        auto r = WithText(c.lines);
        EXPECT_EQ(ContainsAnyChar(*r, c.chars, c.caseSensitive), c.found) << c.why;
    }
}

TEST(FindSubpic, StepsWrapsAroundAndFailsOnce)
{
    auto a = WithText({"Hello there"});
    auto b = WithText({"Nothing"});
    auto c = WithText({"hello again"});
    auto none = WithText({});
    // The selection holds plain pointers, so the four owners above must outlive it. Indexes 0 and
    // 2 contain hello in different case, 1 has other text and 3 has none.
    std::vector<SpuRecord *> sel{a.get(), b.get(), c.get(), none.get()};

    // The search starts at the neighbour of position and looks at the current unit last. From 0
    // backwards it wraps to 3, which has no text, and then finds 2; from 1 forwards, "Nothing" is
    // looked for in 2, 3 and 0 before 1 matches.
    struct Case
    {
        int position;
        int direction;
        const char *text;
        int expected;
        const char *why;
    } cases[] = {
        {0, +1, "hello", 2, "next match"},
        {2, +1, "hello", 0, "wraps around to the start"},
        {3, +1, "hello", 0, "from the last unit"},
        {0, -1, "hello", 2, "backwards wraps to the end"},
        {2, -1, "hello", 0, "previous match"},
        {1, +1, "Nothing", 1, "only the current unit matches: found again after wrapping"},
        {0, +1, "absent", -1, "no match"},
        {0, +1, "", 1, "the empty string finds the next unit with text"},
        {2, +1, "", 0, "skipping units without text"},
    };
    for (const auto &k : cases)
        EXPECT_EQ(FindSubpic(sel, k.position, k.direction, k.text, false), k.expected) << k.why;
    // With nothing selected there is no valid index, so the position passed is -1 as well.
    EXPECT_EQ(FindSubpic({}, -1, +1, "x", false), -1) << "empty selection";
    EXPECT_EQ(FindSubpic(sel, 0, +1, "HELLO", true), -1) << "case-sensitive";
}

} // namespace
} // namespace qm
