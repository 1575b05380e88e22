// A unit that grows back into a pack it once padded: the padding pack of its own pack
// list becomes a subpicture pack of its stream again, the room is counted right, and
// both our scan and FFmpeg read the unit back.
#include "../unit/spu/UnitBuilder.h"
#include "FfmpegSubtitles.h"
#include "PackBuilder.h"
#include "RecordingHooks.h"
#include "TestSupport.h"
#include "base/Bytes.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "vob/SpuStore.h"
#include "vob/WriteBack.h"

#include <cstring>
#include <gtest/gtest.h>

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::Pack;

constexpr uint32_t kPts = 9000;

// A unit of 1501 bytes that shows something: dashes in three pixel types, three lines
// of each, with zero bytes of slack before the table.
std::vector<uint8_t> VisibleUnit(std::vector<uint8_t> &types, int &width, int &height)
{
    width = 120;
    height = 40;
    types.assign(size_t(width * height), 0);
    for (int y = 4; y < height - 4; ++y)
        for (int x = 4; x < width - 4; ++x)
            types[size_t(y * width + x)] = uint8_t(x % 8 == 0 ? 0 : 1 + (y / 3) % 3);
    test::UnitSpec spec;
    spec.sx = 200;
    spec.sy = 450;
    spec.ex = 200 + width - 1;
    spec.ey = 450 + height - 1;
    test::CodeBitmap(spec, types, width, height);
    const int coded = 4 + int(spec.top.size() + spec.bottom.size()) + 30;
    spec.slack = std::max(0, 1501 - coded);
    auto spu = test::BuildUnit(spec);
    EXPECT_TRUE(spu);
    return {spu->bytes.begin(), spu->bytes.begin() + spu->size};
}

// The first pack carries only `firstCarries` bytes, the rest of it a padding stream; the
// second carries the rest with no header data.
std::vector<Pack> PacksWithShortFirst(const std::vector<uint8_t> &unit, int firstCarries)
{
    std::vector<uint8_t> head(unit.begin(), unit.begin() + firstCarries);
    std::vector<Pack> out = {test::SubpicturePacks(head, 0, kPts)[0]};
    std::vector<uint8_t> tail(unit.begin() + firstCarries, unit.end());
    std::vector<Pack> rest = test::SubpicturePacks(tail, 0, 0, /*headerLength*/ 0);
    for (auto &p : rest)
        p[21] = 0; // no PTS
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

struct RegrowCase
{
    const char *name;
    int room;        // free space given to the padded unit before the next save
    int bufferBytes; // the record's buffer, when it has to hold more than the load made
    int size;        // the unit's size after that save
    int pesLength;   // of the pack that was padding
    int padding;     // the padding stream after the data in it (-1: none, the pack is full)
};

class RegrowSave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = test::TempDir("regrow");
        vob = (dir / "VTS_01_1.VOB").string();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    fs::path dir;
    std::string vob;
    PixelMap map;
    test::RecordingHooks hooks;
};

TEST_F(RegrowSave, APaddingPackOfTheUnitTakesItsDataAgain)
{
    std::vector<uint8_t> types;
    int width = 0, height = 0;
    const std::vector<uint8_t> unit = VisibleUnit(types, width, height);
    ASSERT_EQ(unit.size(), 1501u);
    // First pack H = 5: it holds 2019 bytes; the padded pack holds 2024 with H = 0.
    const RegrowCase cases[] = {
        {"the room the load found: part of the padded pack", 1517, 0, 3017, 998 + 4, 1020},
        {"more room than the packs hold: both full", 4000, 8192, 2019 + 2024, 2028, -1},
    };
    for (const RegrowCase &c : cases) {
        SCOPED_TRACE(c.name);
        hooks.alerts.clear();
        std::vector<Pack> packs = {test::VideoPack(720, 576, 3, true), test::NavPack({})};
        for (const Pack &p : PacksWithShortFirst(unit, 1000))
            packs.push_back(p);
        packs.push_back(test::VideoPack(720, 576, 3, true, 2));
        test::WritePacks(vob, packs);

        SpuStore store;
        ASSERT_EQ(store.files.AddFile(vob), 0);
        store.Scan({});
        ASSERT_EQ(store.Total(), 1);
        SpuRecord &r = *store.MasterSnapshot()[0];
        ASSERT_EQ(r.packCount, 2u);
        const uint32_t second = r.packs[1].sectorInFile;

        // The room used by edits: the unit fits the first pack, the second is padded.
        r.freeSpace = 0;
        r.modified = true;
        ASSERT_EQ(WriteBack(r, map), 0);
        const auto padded = test::ReadFileBytes(vob);
        const uint8_t *p = padded.data() + size_t(second) * 2048;
        ASSERT_EQ(GetBE32(p, 14), 0x000001BEu);
        ASSERT_EQ(p[22], 0xFF) << "a padding pack's byte 22 is padding, not a header length";

        // Room again (given back by an edit): the unit grows into the padded pack.
        if (c.bufferBytes > 0)
            r.bytes.resize(size_t(c.bufferBytes), 0);
        r.freeSpace = int16_t(c.room);
        r.modified = true;
        ASSERT_EQ(WriteBack(r, map), 0);
        EXPECT_TRUE(hooks.alerts.empty());
        EXPECT_EQ(r.size, c.size);
        EXPECT_EQ(r.packCount, 2u);

        const auto after = test::ReadFileBytes(vob);
        ASSERT_EQ(after.size(), padded.size());
        const uint8_t *first = after.data() + size_t(r.packs[0].sectorInFile) * 2048;
        EXPECT_EQ(GetBE16(first, 18), 2028) << "the first pack is full";
        EXPECT_EQ(first[22], 5);
        p = after.data() + size_t(second) * 2048;
        EXPECT_EQ(std::memcmp(p, padded.data() + size_t(second) * 2048, 14), 0)
            << "the pack header stays";
        EXPECT_EQ(GetBE32(p, 14), 0x000001BDu);
        EXPECT_EQ(GetBE16(p, 18), c.pesLength);
        EXPECT_EQ(p[20], 0x81) << "MPEG-2 PES flags";
        EXPECT_EQ(p[21], 0x00) << "no PTS";
        EXPECT_EQ(p[22], 0) << "no header data";
        EXPECT_EQ(p[23], 0x20) << "the unit's stream";
        const int carried = c.pesLength - 4;
        std::vector<uint8_t> data(first + 29, first + 2048);
        data.insert(data.end(), p + 24, p + 24 + carried);
        EXPECT_EQ(data, std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + r.size));
        if (c.padding >= 0) {
            EXPECT_EQ(GetBE32(p, size_t(24 + carried)), 0x000001BEu);
            EXPECT_EQ(GetBE16(p, size_t(24 + carried) + 4), c.padding);
            EXPECT_EQ(24 + carried + 6 + c.padding, 2048);
        } else {
            EXPECT_EQ(24 + carried, 2048);
        }

        // A fresh scan finds the same unit in the same two packs.
        SpuStore again;
        ASSERT_EQ(again.files.AddFile(vob), 0);
        again.Scan({});
        ASSERT_EQ(again.Total(), 1);
        SpuRecord &back = *again.MasterSnapshot()[0];
        EXPECT_EQ(back.packCount, 2u);
        EXPECT_EQ(back.packs[1].sectorInFile, second);
        EXPECT_EQ(std::vector<uint8_t>(back.bytes.begin(), back.bytes.begin() + back.size),
                  std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + r.size));
        EXPECT_EQ(back.rawPts, kPts);
        ASSERT_EQ(Analyse(back, map), 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(PixelAt(back, map, x, y), types[size_t(y * width + x)]) << x << "," << y;

        // FFmpeg puts the same unit together from the two packs and decodes it.
        const auto units = test::FfmpegUnits({vob});
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0].streamId, 0x20);
        EXPECT_EQ(units[0].pts, kPts);
        EXPECT_EQ(units[0].bytes, std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + r.size));
        const auto decoded = test::FfmpegDecode(units[0].bytes);
        ASSERT_TRUE(decoded && decoded->visible);
        test::ExpectSamePixels(back, map, *decoded, "FFmpeg's decoding");

        // One more byte than the packs hold is refused, and the files stay as they are.
        if (c.padding < 0) {
            const uint32_t stop[] = {kStpDsp, kCmdEnd};
            const uint16_t values[8] = {};
            r.freeSpace = 6;
            ASSERT_EQ(AddSequence(r, r.SequenceCount() - 1, 3000, stop, values, 2), 0);
            hooks.alerts.clear();
            EXPECT_EQ(WriteBack(r, map), -1);
            ASSERT_EQ(hooks.alerts.size(), 1u);
            EXPECT_NE(hooks.alerts[0].find("does not fit into its 2 packs"), std::string::npos)
                << hooks.alerts[0];
            EXPECT_EQ(test::ReadFileBytes(vob), after);
        }
    }
}

} // namespace
} // namespace qm
