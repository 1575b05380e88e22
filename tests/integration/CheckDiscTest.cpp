// quillmarch-cli check: every generated disc passes, counted as libdvdread counts it; each
// kind of damage gives its line and exit status 1.
#include "TestSupport.h"
#include "TitleCheck.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<uint8_t> Read(const fs::path &p)
{
    return test::ReadFileBytes(p);
}

void Write(const fs::path &p, const std::vector<uint8_t> &bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // file is complete on disk before the command line tool opens it.
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

uint32_t Be32(const std::vector<uint8_t> &b, size_t at)
{
    // Each byte is widened to uint32_t before its shift, since a byte of 0x80 or more shifted by
    // 24 would not fit an int. The caller must leave four bytes from at on.
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    // The highest byte goes first, with shifts of 24, 16, 8 and 0, so Be32 reads the same value
    // back.
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// The sector of the n-th (from 0) navigation pack of a VOB file.
size_t NavSector(const std::vector<uint8_t> &b, int n)
{
    // Dividing the size first leaves out a cut-off sector at the end, so both reads below stay
    // inside the buffer.
    for (size_t s = 0; s + 1 <= b.size() / 2048; ++s) {
        const size_t at = s * 2048;
        // A navigation pack holds two private stream 2 packets, PCI at byte 38 and DSI at 1024,
        // and both start codes must be there. The countdown comes last in the condition, so n
        // drops just at a match: n = 2 passes two packs and returns the third.
        if (Be32(b, at + 38) == 0x000001BF && Be32(b, at + 1024) == 0x000001BF && n-- == 0)
            return s;
    }
    ADD_FAILURE() << "no such navigation pack";
    return 0;
}

// Changes one file of the folder in place.
void Change(const fs::path &file, const std::function<void(std::vector<uint8_t> &)> &change)
{
    // The whole file is held in memory and written back, so a change that keeps the vector's size
    // leaves the other sectors at their addresses.
    std::vector<uint8_t> bytes = Read(file);
    change(bytes);
    Write(file, bytes);
}

TEST(CheckDisc, EveryGeneratedDiscPassesAndIsCountedAsLibdvdreadCountsIt)
{
    for (const char *disc : {"pal", "ntsc", "menu", "sample"}) {
        SCOPED_TRACE(disc);
        QM_REQUIRE_DISC(disc);
        const fs::path videoTs = test::DiscDir(disc) / "VIDEO_TS";
        auto r = test::RunCli({"check", videoTs.string()});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("No problems found"), std::string::npos) << r.out;

        auto j = test::RunCli({"check", "--json", videoTs.string()});
        ASSERT_EQ(j.status, 0) << j.err;
        const json out = json::parse(j.out);
        EXPECT_EQ(out["ok"], true);
        EXPECT_TRUE(out["problems"].empty());
        const json truth = test::Truth(disc);
        const test::TitleCheck independent = test::CheckTitleStructure(videoTs);
        bool sawTitle = false;
        for (const json &d : out["domains"]) {
            // The expected numbers below are those of the title, so menu domains are left out.
            if (d["menu"] == true)
                continue;
            sawTitle = true;
            EXPECT_EQ(d["sectors"], truth["titleSectors"]);
            EXPECT_EQ(d["navPacks"], independent.navPacks);
            EXPECT_EQ(d["cells"], independent.cellEntries);
            EXPECT_EQ(d["files"].size(), truth["titleVobs"].size());
            // The expected count is the sum over all subtitle streams, as the domain reports one
            // number for them together.
            int units = 0;
            for (const json &s : truth["subtitleStreams"])
                units += s["units"].get<int>();
            EXPECT_EQ(d["subpics"], units);
        }
        // Without this, a report that lists no title domain would pass, because the loop above
        // would have compared nothing.
        EXPECT_TRUE(sawTitle);
        // A single VOB file or the IFO names its domains alone.
        auto one = test::RunCli({"check", "--json", (videoTs / "VTS_01_1.VOB").string()});
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(json::parse(one.out)["domains"].size(), 1u);
    }
}

TEST(CheckDisc, EachKindOfDamageGivesItsLine)
{
    QM_REQUIRE_DISC("pal");
    const auto list = test::JsonLines(
        test::RunCli({"list", "--json", "-F", test::DiscFile("pal", "VTS_01_1.VOB")}).out);
    ASSERT_EQ(list.size(), 40u);
    const uint32_t unitLba = list[5]["lbas"][0];
    // The damage is written at unitLba * 2048 of the first VOB file. That offset is right only
    // while the address lies before the first split.
    ASSERT_LT(unitLba, test::Truth("pal")["splitSectors"][0].get<uint32_t>()) << "in VTS_01_1.VOB";
    // A unit in one pack, for its display area.
    uint32_t smallLba = 0;
    // Being below unitLba puts this unit in the first file too. One pack means its control
    // commands can be walked without crossing into another sector.
    for (const json &u : list)
        if (u["lbas"].size() == 1 && u["lbas"][0] < unitLba) {
            smallLba = u["lbas"][0];
            break;
        }
    ASSERT_GT(smallLba, 0u);

    struct Case
    {
        const char *name;
        // Receives the VIDEO_TS folder of a fresh copy, and line below is the text that check must
        // then print for it.
        std::function<void(const fs::path &)> damage;
        const char *line;
    } cases[] = {
        {"a part missing",
         [](const fs::path &d) { fs::remove(d / "VTS_01_2.VOB"); },
         "VTS_01_2.VOB is missing: the title's parts go on in VTS_01_3.VOB"},
        {"the last part missing",
         [](const fs::path &d) { fs::remove(d / "VTS_01_3.VOB"); },
         "past the end of the VOBs (6363 sectors): a part is missing or cut short"},
        {"a navigation pack that names another place",
         [](const fs::path &d) {
             Change(d / "VTS_01_1.VOB", [](std::vector<uint8_t> &b) {
                 // Byte 1035 is the DSI's own sector address: 1024, a 6-byte packet header, the
                 // substream byte and the 4-byte clock reference before it. The PCI's address
                 // stays as it was, so the two disagree.
                 Put32(b, NavSector(b, 2) * 2048 + 1035, 12345);
             });
         },
         "the navigation pack says it lies at LBA 261 (PCI) and 12345 (DSI)"},
        {"a navigation pack destroyed",
         [](const fs::path &d) {
             Change(d / "VTS_01_1.VOB", [](std::vector<uint8_t> &b) {
                 const size_t at = NavSector(b, 2) * 2048;
                 // The 14-byte pack header stays and the rest becomes zero, which removes both
                 // start codes. Index 2 counts from 0 and the message from 1, hence entry 3.
                 std::fill(b.begin() + long(at) + 14, b.begin() + long(at) + 2048, 0);
             });
         },
         "VOBU address map entry 3 is LBA 261, which is no navigation pack"},
        {"a cell address one sector off",
         [](const fs::path &d) {
             // Both files get the same change, so that the case does not also make the .BUP differ
             // from the IFO.
             for (const char *name : {"VTS_01_0.IFO", "VTS_01_0.BUP"})
                 Change(d / name, [](std::vector<uint8_t> &b) {
                     // The word at 0xE0 gives the cell address table's sector. Past its 8-byte
                     // header and one 12-byte entry lies the second entry, whose start sector is
                     // at byte 4: 2996 becomes 2997.
                     const size_t entry = size_t(Be32(b, 0xE0)) * 2048 + 8 + 12;
                     Put32(b, entry + 4, Be32(b, entry + 4) + 1);
                 });
         },
         "cell address entry 2 (VOB 1 cell 2) begins at LBA 2997, which is no navigation pack"},
        {"the IFO and its .BUP differ",
         [](const fs::path &d) {
             Change(d / "VTS_01_0.BUP", [](std::vector<uint8_t> &b) { b[0x300] ^= 1; });
         },
         "VTS_01_0.BUP differs from VTS_01_0.IFO from byte 768 on"},
        {"the .BUP missing",
         [](const fs::path &d) { fs::remove(d / "VTS_01_0.BUP"); },
         "VTS_01_0.BUP is missing"},
        {"a unit below the frame",
         [smallLba](const fs::path &d) {
             Change(d / "VTS_01_1.VOB", [smallLba](std::vector<uint8_t> &b) {
                 const size_t at = size_t(smallLba) * 2048;
                 // The pack header takes 14 bytes, the fixed PES header 9, the extension b[at +
                 // 22] and the substream number 1. With an extension of 5 the unit begins at byte
                 // 29 of the pack.
                 const size_t unit = at + 24 + b[at + 22];
                 // Bytes 2 and 3 of the unit point to its control table. The 4 added skip the
                 // first sequence's date and link, so p stands on its first command.
                 size_t p = unit + ((size_t(b[unit + 2]) << 8) | b[unit + 3]) + 4;
                 // Sizes of commands 0 to 6, the command byte included. The loop stops at a larger
                 // code, such as the end mark 0xFF, so the table is not read past its end.
                 const size_t lengths[] = {1, 1, 1, 3, 3, 7, 5};
                 while (b[p] != 0x05 && b[p] <= 0x06)
                     p += lengths[b[p]];
                 ASSERT_EQ(b[p], 0x05);
                 // Rows 580 to 620 of a 576-line frame.
                 b[p + 4] = uint8_t(580 >> 4);
                 // The rows are two 12-bit numbers in three bytes: 580 is 0x244 and 620 is 0x26C,
                 // which gives 24 42 6C. The middle byte holds half of each.
                 b[p + 5] = uint8_t(((580 & 0xF) << 4) | (620 >> 8));
                 b[p + 6] = uint8_t(620 & 0xFF);
             });
         },
         "lies outside the frame (720x576)"},
        {"a broken unit",
         [unitLba](const fs::path &d) {
             Change(d / "VTS_01_1.VOB", [unitLba](std::vector<uint8_t> &b) {
                 const size_t at = size_t(unitLba) * 2048;
                 const size_t unit = at + 24 + b[at + 22];
                 b[unit + 2] = 0xFF; // the control table past the unit's end
                 b[unit + 3] = 0xF0;
             });
         },
         "Offset to commands past end of SPU"},
        {"subpicture packs scrambled (copied without decryption)",
         [](const fs::path &d) {
             // As a scrambled disc holds them: the PES scrambling bits set, the bytes
             // from 128 on not the unit's.
             Change(d / "VTS_01_2.VOB", [](std::vector<uint8_t> &b) {
                 for (size_t at = 0; at + 2048 <= b.size(); at += 2048) {
                     // This is read before the pack is known to be private stream 1. Even an
                     // extension of 255 gives byte 278, still inside the pack.
                     const uint8_t sub = b[at + 23 + b[at + 22]];
                     if (Be32(b, at + 14) != 0x000001BD || sub < 0x20 || sub > 0x3F)
                         continue;
                     b[at + 20] |= 0x10;
                     // The bytes below 128 stay readable, so the pack can still be recognised as a
                     // subpicture pack.
                     for (size_t i = 128; i < 2048; ++i)
                         b[at + i] ^= uint8_t(i * 7 + 1);
                 }
             });
         },
         "a scrambled subpicture pack, the first of"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own copy, so one kind of damage cannot cause the line expected of
        // another.
        const test::DiscCopy copy("pal", "check-damage");
        c.damage(copy.videoTs);
        auto r = test::RunCli({"check", copy.videoTs.string()});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("found"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("No problems found"), std::string::npos);
    }
}

} // namespace
} // namespace qm
