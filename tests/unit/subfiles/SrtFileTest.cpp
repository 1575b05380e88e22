// The .srt file made from the recognised text: entry numbers from the selection, the
// time line on the continuous PTS, the lines, and the units that are left out.
#include "subfiles/SrtFile.h"

#include "../spu/UnitBuilder.h"
#include "TestSupport.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace qm {
namespace {

// A visible 8 x 4 unit starting at pts, shown for 100 delay units (1160 ms on the PAL frame grid),
// with the given lines.
std::unique_ptr<SpuRecord> Unit(uint32_t pts,
                                std::initializer_list<const char *> lines,
                                bool visible = true,
                                VideoFormat format = kFormatPal)
{
    std::vector<uint8_t> types(32, 0);
    types[10] = types[11] = 1;
    test::UnitSpec spec;
    spec.format = format;
    spec.ex = 7;
    spec.ey = 3;
    if (!visible)
        std::fill(std::begin(spec.contrasts), std::end(spec.contrasts), 0);
    test::CodeBitmap(spec, types, 8, 4);
    auto u = test::BuildUnit(spec);
    u->contPts = pts;
    u->rawPts = pts + 12345; // the export goes by the continuous time
    int i = 0;
    for (const char *l : lines)
        std::strcpy(u->ocrText[size_t(i++)].data(), l);
    return u;
}

TEST(SrtText, EntriesNumberedByTheSelectionWithTimesAndLines)
{
    auto a = Unit(90000, {"- Hi.", "- [ door slams ]"});
    auto noText = Unit(200000, {});
    auto c = Unit(5445000, {"One line"});
    PixelMap map;
    const std::string text = SrtText({a.get(), noText.get(), c.get()}, map);
    EXPECT_EQ(text,
              "1\r\n00:00:01,000 --> 00:00:02,160\r\n- Hi.\r\n- [ door slams ]\r\n\r\n"
              "3\r\n00:01:00,500 --> 00:01:01,660\r\nOne line\r\n\r\n");
}

TEST(SrtText, LeavesOutTransparentUnitsAndStopsAtTheFirstEmptyLine)
{
    auto hidden = Unit(90000, {"invisible"}, false);
    auto gap = Unit(90000, {"shown", "", "after the gap"});
    PixelMap map;
    EXPECT_EQ(SrtText({hidden.get(), gap.get()}, map),
              "2\r\n00:00:01,000 --> 00:00:02,160\r\nshown\r\n\r\n");
}

TEST(SrtText, AUnitWithoutStopLastsUntilTheNextOfItsStream)
{
    // Only a start sequence: on the screen until the next unit of the stream replaces it
    // (whether or not that one is selected), the last of its stream 5 s. An entry ending
    // at its own start would never be shown.
    auto u = Unit(329490000, {"NTSC"}, true, kFormatNtsc); // 3661 s of the 90 kHz clock
    u->sequences.resize(1);
    auto next = Unit(329490000 + 90 * 2500, {"next"}, true, kFormatNtsc);
    auto backwards = Unit(1000, {"earlier"}, true, kFormatNtsc);
    PixelMap map;
    struct Case
    {
        SpuRecord *next;
        const char *times;
    } cases[] = {
        {next.get(), "01:01:01,000 --> 01:01:03,500"},
        {nullptr, "01:01:01,000 --> 01:01:06,000"},
        // A next unit earlier on the time line (a time jump) ends nothing.
        {backwards.get(), "01:01:01,000 --> 01:01:06,000"},
    };
    for (const Case &c : cases) {
        u->nextInStream = c.next;
        EXPECT_EQ(SrtText({u.get()}, map), std::string("1\r\n") + c.times + "\r\nNTSC\r\n\r\n");
    }
    // A unit with a timed stop keeps it, whatever comes next.
    next->nextInStream = backwards.get();
    EXPECT_EQ(SrtText({next.get()}, map).substr(0, 40),
              "1\r\n01:01:03,500 --> 01:01:04,667\r\nnext\r\n");
}

TEST(WriteSrt, WritesTheFileAndFailsWithoutOne)
{
    auto u = Unit(90000, {"Hello"});
    PixelMap map;
    const auto dir = test::TempDir("srtfile");
    const auto path = dir / "out.srt";
    {
        std::ofstream(path)
            << "old content that is longer than the new one ..........................";
    }
    ASSERT_EQ(WriteSrt(path.string(), {u.get()}, map), 0);
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, SrtText({u.get()}, map));
    EXPECT_EQ(WriteSrt((dir / "missing" / "out.srt").string(), {u.get()}, map), -1);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace qm
