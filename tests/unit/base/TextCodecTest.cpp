// The one-byte text of the recognised subtitles and UTF-8: every byte there and back,
// the typographic characters of the upper range, and what the decoder does with text
// that is not UTF-8 or that the code page cannot hold.
#include "base/TextCodec.h"

#include <gtest/gtest.h>
#include <string>

namespace qm {
namespace {

TEST(TextCodec, EveryByteGoesToUtf8AndBack)
{
    for (int b = 1; b < 256; ++b) {
        const std::string one(1, char(b));
        const std::string utf8 = Cp1252ToUtf8(one);
        EXPECT_EQ(Utf8ToCp1252(utf8), one) << "byte " << b;
        EXPECT_EQ(Cp1252FromCodePoint(CodePointFromCp1252((unsigned char) b)), b) << b;
    }
}

TEST(TextCodec, TheUpperRangeIsTheCodePagesCharacters)
{
    struct Case
    {
        unsigned char byte;
        char32_t code;
        const char *utf8;
    } cases[] = {
        {0x41, U'A', "A"},
        {0xE9, U'é', "\xC3\xA9"},
        {0xDF, U'ß', "\xC3\x9F"},
        {0xAB, U'«', "\xC2\xAB"},
        {0x80, U'€', "\xE2\x82\xAC"},
        {0x84, U'„', "\xE2\x80\x9E"},
        {0x85, U'…', "\xE2\x80\xA6"},
        {0x92, U'’', "\xE2\x80\x99"},
        {0x96, U'–', "\xE2\x80\x93"},
        {0x9C, U'œ', "\xC5\x93"},
        {0x9F, U'Ÿ', "\xC5\xB8"},
        {0x81, 0x81, "\xC2\x81"}, // unassigned: itself
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CodePointFromCp1252(c.byte), c.code) << int(c.byte);
        EXPECT_EQ(Cp1252FromCodePoint(c.code), c.byte) << int(c.byte);
        EXPECT_EQ(Cp1252ToUtf8(std::string(1, char(c.byte))), c.utf8) << int(c.byte);
    }
}

TEST(TextCodec, Utf8WithoutAByteBecomesTheMissingMark)
{
    struct Case
    {
        const char *utf8;
        const char *cp1252;
    } cases[] = {
        {"D\xC3\xA9j\xC3\xA0 vu", "D\xE9j\xE0 vu"},
        {"\xE2\x99\xAA la", "? la"}, // a music note: no byte for it
        {"\xF0\x9F\x98\x80!", "?!"}, // four bytes
        {"\xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         "?\xF3"
         "d?"},                 // Polish letters outside the page
        {"caf\xE9", "caf\xE9"}, // one-byte text already: kept as it is
        {"a\x80"
         "b",
         "a\x80"
         "b"},                    // a lone continuation byte
        {"end\xC3", "end\xC3"},   // a sequence cut off at the end
        {"\xC0\xAF", "\xC0\xAF"}, // an overlong form is no character
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
    EXPECT_EQ(Utf8ToCp1252("\xE2\x99\xAA", '#'), "#");
}

TEST(TextCodec, NextCodePointStepsOverOneCharacter)
{
    const std::string text = "a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80\xFF";
    size_t pos = 0;
    const char32_t expected[] = {U'a', U'é', U'…', U'\U0001F600', 0xFF};
    const size_t ends[] = {1, 3, 6, 10, 11};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(NextCodePoint(text, pos), expected[i]) << i;
        EXPECT_EQ(pos, ends[i]) << i;
    }
}

} // namespace
} // namespace qm
