// The settings text written back reads as the lines it was written from.
#include "base/IniFile.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(IniFileTest, WrittenTextReadsBackAsItsLines)
{
    struct Case
    {
        const char *name;
        std::string text;
    } cases[] = {
        {"plain", "[quillmarch]\nA=1\n"},
        {"BOM and CRLF", "\xEF\xBB\xBF[quillmarch]\r\nA=1"},
        // The first BOM goes; the second one belongs to the first line, which is then no
        // section header, and must stay so after a rewrite.
        {"two BOMs", "\xEF\xBB\xBF\xEF\xBB\xBF[quillmarch]\nA=1\n"},
        {"a BOM alone", "\xEF\xBB\xBF\xEF\xBB\xBF"},
    };
    for (const auto &c : cases) {
        IniFile first;
        first.Parse(c.text);
        IniFile again;
        again.Parse(first.Text());
        EXPECT_EQ(again.Lines(), first.Lines()) << c.name;
        EXPECT_EQ(again.Get("quillmarch", "A"), first.Get("quillmarch", "A")) << c.name;
    }
}

} // namespace
} // namespace qm
