// The edit operations: moves and their limits, borders, the room operations, sequence
// insertion and removal, durations, fades, colours and contrasts, hiding. Every edit is
// checked on the unit's bytes (parsed again from scratch) as well as on the record.
#include "spu/SpuEdit.h"

#include "RecordingHooks.h"
#include "UnitBuilder.h"
#include "spu/ControlSequence.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace qm {
namespace {

using test::BuildUnit;
using test::CodeBitmap;
using test::UnitSpec;

// A bitmap of text in type 1 with a left edge of type 2 on background 0: full rows from
// top to baseline, a two-pixel descender below it down to bottom.
std::vector<uint8_t> TextBitmap(int width, int height, int top, int baseline, int bottom)
{
    std::vector<uint8_t> types(size_t(width) * size_t(height), 0);
    for (int y = top; y <= bottom; ++y) {
        const int x0 = 2, x1 = y <= baseline ? width - 3 : 3;
        for (int x = x0; x <= x1; ++x)
            types[size_t(y) * size_t(width) + size_t(x)] = x == x0 ? 2 : 1;
    }
    return types;
}

struct Unit
{
    std::unique_ptr<SpuRecord> spu;
    std::vector<uint8_t> types; // the home bitmap
    int width = 0, height = 0;
};

Unit TextUnit(int sx,
              int sy,
              int width,
              int height,
              int top,
              int baseline,
              int bottom,
              int slack = 0,
              int freeSpace = 200,
              VideoFormat format = kFormatPal)
{
    Unit u;
    u.width = width;
    u.height = height;
    u.types = TextBitmap(width, height, top, baseline, bottom);
    UnitSpec spec;
    spec.sx = sx;
    spec.sy = sy;
    spec.ex = sx + width - 1;
    spec.ey = sy + height - 1;
    spec.slack = slack;
    spec.format = format;
    CodeBitmap(spec, u.types, width, height);
    u.spu = BuildUnit(spec);
    u.spu->freeSpace = int16_t(freeSpace);
    return u;
}

// The unit as its bytes describe it, parsed by a fresh record.
struct Parsed
{
    int size = 0, table = 0;
    uint16_t area[4] = {};
    int top = 0, bottom = 0;
    std::vector<ControlSequence> sequences;
};

Parsed Reparse(const SpuRecord &spu)
{
    SpuRecord fresh;
    fresh.size = GetBE16(spu.bytes.data(), 0);
    fresh.tableOffset = GetBE16(spu.bytes.data(), 2);
    fresh.bytes.assign(spu.bytes.begin(), spu.bytes.begin() + fresh.size);
    fresh.loaded = true;
    EXPECT_EQ(ParseSequences(fresh, 0, 0), 0);
    Parsed p;
    p.size = fresh.size;
    p.table = fresh.tableOffset;
    std::copy(fresh.area, fresh.area + 4, p.area);
    p.top = fresh.topFieldOffset;
    p.bottom = fresh.bottomFieldOffset;
    p.sequences = fresh.sequences;
    return p;
}

// The record agrees with its bytes.
void ExpectConsistent(const SpuRecord &spu)
{
    const Parsed p = Reparse(spu);
    EXPECT_EQ(p.size, spu.size);
    EXPECT_EQ(p.table, spu.tableOffset);
    EXPECT_EQ(p.top, spu.topFieldOffset);
    EXPECT_EQ(p.bottom, spu.bottomFieldOffset);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p.area[i], spu.area[i]) << "area " << i;
    ASSERT_EQ(p.sequences.size(), spu.sequences.size());
    for (size_t i = 0; i < p.sequences.size(); ++i) {
        EXPECT_EQ(p.sequences[i].offset, spu.sequences[i].offset);
        EXPECT_EQ(p.sequences[i].delay, spu.sequences[i].delay);
        EXPECT_EQ(p.sequences[i].commands.size(), spu.sequences[i].commands.size());
    }
}

class SpuEdit : public ::testing::Test
{
protected:
    // Decodes the unit as it is now and returns its pixel types row by row.
    std::vector<uint8_t> Shown(SpuRecord &spu)
    {
        EXPECT_EQ(Analyse(spu, map), 0);
        std::vector<uint8_t> out;
        for (int y = 0; y < spu.height; ++y)
            for (int x = 0; x < spu.width; ++x)
                out.push_back(PixelAt(spu, map, x, y));
        return out;
    }
    static std::vector<uint8_t> Rows(const Unit &u, int from, int count)
    {
        return {u.types.begin() + long(from) * u.width,
                u.types.begin() + long(from + count) * u.width};
    }

    PixelMap map;
    test::RecordingHooks hooks;
};

struct VerticalCase
{
    const char *name;
    int sy, height, top, baseline, bottom;
    int border;
    bool forceEven;
    int request;
    int expectMove;   // verticalMove after the limits
    int expectSy;     // area sy
    int expectHidden; // hiddenTopLines: bitmap lines above the area
};

TEST_F(SpuEdit, VerticalMovesKeepTheTextInsideTheFrameAndTheBorders)
{
    const VerticalCase cases[] = {
        // PAL frame of 576 lines.
        // The lowest useful line is odd: the bottom field is decoded last.
        {"limited by the top of the frame", 400, 70, 2, 60, 65, 0, false, 1000, 402, 2, 4},
        {"force even moves makes 3 a 2", 400, 70, 2, 60, 65, 0, true, 3, 2, 398, 0},
        {"past line 2 the first lines are hidden", 10, 60, 30, 50, 55, 0, false, 20, 20, 2, 12},
        {"down 3 moves 4 and hides one line", 300, 60, 10, 40, 45, 0, false, -3, -3, 304, 1},
        {"down 4 moves 4", 300, 60, 10, 40, 45, 0, false, -4, -4, 304, 0},
        // Down: the baseline stays at or above the bottom border (576 - 0), the lowest
        // useful line at or above the frame's bottom line (575).
        {"limited by the frame's bottom", 300, 60, 10, 40, 45, 0, false, -1000, -230, 530, 0},
        {"an odd limit hides a line", 300, 60, 10, 40, 44, 0, false, -1000, -231, 532, 1},
        {"limited by the bottom border", 300, 60, 10, 40, 45, 50, false, -1000, -186, 486, 0},
        {"limited by the top border", 300, 60, 10, 40, 45, 50, false, 1000, 260, 40, 0},
        {"no move", 300, 60, 10, 40, 45, 0, false, 0, 0, 300, 0},
        // An area authored past the frame's bottom (its text inside) stays as it is at
        // home, and a move down ends it with the frame.
        {"home past the frame", 520, 60, 10, 40, 50, 0, false, 0, 0, 520, 0},
        {"down from past the frame", 520, 60, 10, 40, 50, 0, false, -10, -5, 526, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Unit u = TextUnit(100, c.sy, 40, c.height, c.top, c.baseline, c.bottom);
        SpuRecord &spu = *u.spu;
        ASSERT_EQ(Analyse(spu, map), 0);
        ASSERT_EQ(spu.contentTop, c.top);
        ASSERT_EQ(spu.baseline, c.baseline);
        ASSERT_EQ(spu.contentBottom, c.bottom);
        spu.borderLines = c.border;
        EditSettings settings;
        settings.forceEvenMoves = c.forceEven;
        ASSERT_EQ(SetVerticalMove(spu, map, c.request, settings), 0);
        EXPECT_EQ(spu.verticalMove, c.expectMove);
        EXPECT_EQ(spu.area[1], c.expectSy);
        EXPECT_EQ(spu.hiddenTopLines, c.expectHidden);
        EXPECT_EQ(spu.modified, c.expectMove != 0);
        // A move down keeps the lowest useful line and the whole area inside the frame.
        if (c.request < 0) {
            EXPECT_LE(c.sy - c.expectMove + c.bottom, 575);
            EXPECT_LE(spu.area[3], 575);
        }
        ExpectConsistent(spu);

        // What is shown: the bitmap from the first line not hidden, where the move puts
        // it; bitmap line y stands at frame line sy + y - move.
        const int hidden = c.expectHidden;
        const int shownLines = spu.height;
        ASSERT_EQ(spu.area[1] - hidden, c.sy - c.expectMove);
        const int fromHome = std::min(shownLines, c.height - hidden);
        const std::vector<uint8_t> shown = Shown(spu);
        EXPECT_EQ(std::vector<uint8_t>(shown.begin(), shown.begin() + long(fromHome) * u.width),
                  Rows(u, hidden, fromHome));

        // Home again: the original bitmap, as far as the frame shows it.
        ASSERT_EQ(SetVerticalMove(spu, map, 0), 0);
        EXPECT_EQ(spu.area[3], c.sy + c.height - 1);
        EXPECT_EQ(spu.height, std::min(c.height, 576 - c.sy));
        EXPECT_EQ(Shown(spu), Rows(u, 0, spu.height));
        ExpectConsistent(spu);
    }
}

TEST_F(SpuEdit, HorizontalMovesStayInsideTheFrame)
{
    struct Case
    {
        int sx, width, request, expect;
    } cases[] = {
        {50, 100, -100, -50},
        {50, 100, 30, 30},
        {50, 100, 1000, 720 - 149 - 1},
        {0, 720, 5, 0},
        // An area past the frame's right edge stays, or moves left, never jumps.
        {600, 200, 0, 0},
        {600, 200, 30, 0},
        {600, 200, -30, -30},
    };
    for (const auto &c : cases) {
        Unit u = TextUnit(c.sx, 500, c.width, 20, 2, 15, 17);
        SpuRecord &spu = *u.spu;
        ASSERT_EQ(SetHorizontalMove(spu, c.request), 0);
        EXPECT_EQ(spu.horizontalMove, c.expect) << c.request;
        EXPECT_EQ(spu.area[0], c.sx + c.expect);
        EXPECT_EQ(spu.area[2], c.sx + c.width - 1 + c.expect);
        ExpectConsistent(spu);
        EXPECT_EQ(CanMoveHorizontally(spu), c.width < 710);
    }
}

TEST_F(SpuEdit, MovesAreRefusedWithoutTheCommandsThatHoldThem)
{
    // A move is written into the first sequence's SET_DAREA (and SET_DSPXA): without
    // them the record must not move while its bytes stay where they were.
    struct Case
    {
        bool darea, dspxa, vertical;
        int expect;
    } cases[] = {
        {false, true, true, -1},
        {true, false, true, -1},
        {false, true, false, -1},
        {true, false, false, 0}, // sideways needs the area only
        {true, true, true, 0},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> types = TextBitmap(40, 20, 2, 15, 17);
        UnitSpec spec;
        spec.sx = 100;
        spec.sy = 400;
        spec.ex = 139;
        spec.ey = 419;
        spec.withDarea = c.darea;
        spec.withDspxa = c.dspxa;
        CodeBitmap(spec, types, 40, 20);
        auto spu = BuildUnit(spec);
        ASSERT_TRUE(spu);
        spu->freeSpace = 100;
        const std::vector<uint8_t> bytes(spu->bytes.begin(), spu->bytes.begin() + spu->size);
        const uint16_t sy = spu->area[1], sx = spu->area[0];
        const int r = c.vertical ? SetVerticalMove(*spu, map, 10) : SetHorizontalMove(*spu, 10);
        EXPECT_EQ(r, c.expect) << c.darea << c.dspxa << c.vertical;
        if (r != 0) {
            EXPECT_EQ(std::vector<uint8_t>(spu->bytes.begin(), spu->bytes.begin() + spu->size),
                      bytes);
            EXPECT_EQ(spu->area[1], sy);
            EXPECT_EQ(spu->area[0], sx);
            EXPECT_FALSE(spu->modified);
        } else {
            ExpectConsistent(*spu);
        }
    }
}

TEST_F(SpuEdit, BordersMoveTheTextInsideOrRefuse)
{
    // PAL: text lines 10..40 of a bitmap at sy 300 stand at frame lines 310..340.
    struct Case
    {
        const char *name;
        int sy, border;
        bool snap;
        int expectMove;
        bool refused;
    } cases[] = {
        {"already inside, no snap", 300, 50, false, 0, false},
        {"inside, snap to the nearer (top) border", 100, 50, true, 60, false},
        {"inside, snap to the nearer (bottom) border", 400, 50, true, -86, false},
        {"above the top border moves down", 10, 50, false, -30, false},
        {"below the bottom border moves up", 530, 50, false, 44, false},
        {"too high for the borders", 300, 280, false, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hooks.alerts.clear();
        Unit u = TextUnit(100, c.sy, 40, 50, 10, 40, 44);
        SpuRecord &spu = *u.spu;
        spu.spuNumber = 7;
        const int requested = ApplyBorder(spu, map, c.border, c.snap);
        EXPECT_EQ(spu.borderLines, c.border);
        EXPECT_EQ(spu.verticalMove, c.expectMove);
        if (c.refused) {
            ASSERT_EQ(hooks.alerts.size(), 1u);
            EXPECT_EQ(hooks.alerts[0], "Can't apply border to subpic 7 because it is too high!");
            EXPECT_EQ(requested, 0);
        } else {
            EXPECT_TRUE(hooks.alerts.empty());
            if (!c.snap) {
                EXPECT_EQ(requested, c.expectMove);
            }
            // The text ends up between the borders.
            const int top = c.sy - spu.verticalMove;
            EXPECT_GE(top + spu.contentTop, c.border);
            EXPECT_LE(top + spu.baseline, 576 - c.border);
        }
    }
    // Menu units are left alone.
    Unit menu = TextUnit(100, 10, 40, 50, 10, 40, 44);
    menu.spu->buttonCount = 2;
    EXPECT_EQ(ApplyBorder(*menu.spu, map, 50, false), 0);
    EXPECT_EQ(menu.spu->verticalMove, 0);
    EXPECT_FALSE(menu.spu->modified);
}

TEST_F(SpuEdit, ShiftTableMovesTheTableAndTheRoom)
{
    Unit u = TextUnit(100, 400, 40, 20, 2, 15, 17, /*slack*/ 20, /*freeSpace*/ 100);
    SpuRecord &spu = *u.spu;
    ASSERT_EQ(Analyse(spu, map), 0);
    ASSERT_EQ(spu.slack, 20);
    const int size = spu.size, table = spu.tableOffset;
    const std::vector<uint8_t> pixels = Shown(spu);

    ASSERT_TRUE(ShiftTable(spu, 51)); // made even: 50
    EXPECT_EQ(spu.size, size + 50);
    EXPECT_EQ(spu.tableOffset, table + 50);
    EXPECT_EQ(spu.freeSpace, 50);
    EXPECT_EQ(spu.slack, 70);
    ExpectConsistent(spu);
    EXPECT_EQ(Shown(spu), pixels);

    ASSERT_TRUE(ShiftTable(spu, -70));
    EXPECT_EQ(spu.size, size - 20);
    EXPECT_EQ(spu.slack, 0);
    EXPECT_EQ(spu.freeSpace, 120);
    ExpectConsistent(spu);
    EXPECT_EQ(Shown(spu), pixels);

    // Into the pixel data, or past the unit's buffer: refused, nothing changed.
    const std::vector<uint8_t> before(spu.bytes.begin(), spu.bytes.begin() + spu.size);
    EXPECT_FALSE(ShiftTable(spu, -2));
    EXPECT_FALSE(ShiftTable(spu, int(spu.bytes.size())));
    EXPECT_EQ(std::vector<uint8_t>(spu.bytes.begin(), spu.bytes.begin() + spu.size), before);
    EXPECT_EQ(spu.freeSpace, 120);
    EXPECT_FALSE(spu.modified); // moving the table is not an edit
}

TEST_F(SpuEdit, MakeRoomGathersSlackAndKeepsHiddenLines)
{
    // Pixel data that starts 20 bytes late: MovePixelDataToFront takes it to offset 4.
    {
        Unit u = TextUnit(100, 400, 40, 20, 2, 15, 17);
        UnitSpec spec;
        spec.sx = 100;
        spec.sy = 400;
        spec.ex = 139;
        spec.ey = 419;
        CodeBitmap(spec, u.types, 40, 20);
        spec.top.insert(spec.top.begin(), 20, 0xAA);
        spec.topOffset = 24;
        auto spu = BuildUnit(spec);
        spu->freeSpace = 0;
        ASSERT_EQ(Shown(*spu), u.types);
        ASSERT_EQ(spu->slack, 0);
        EXPECT_EQ(MakeRoom(*spu, map, 16), 16);
        EXPECT_EQ(spu->topFieldOffset, 4);
        EXPECT_EQ(spu->slack, 4);
        EXPECT_EQ(spu->freeSpace, 16);
        EXPECT_EQ(Shown(*spu), u.types);
        ExpectConsistent(*spu);
        // Not that much slack: 0, nothing moved.
        const int table = spu->tableOffset;
        EXPECT_EQ(MakeRoom(*spu, map, 6), 0);
        EXPECT_EQ(spu->tableOffset, table);
    }
    // A unit moved up past line 2 (its first lines hidden through the field offsets):
    // gathering room must not drop the hidden lines' data.
    {
        Unit u = TextUnit(100, 10, 40, 60, 30, 50, 54, /*slack*/ 4);
        SpuRecord &spu = *u.spu;
        ASSERT_EQ(SetVerticalMove(spu, map, 20), 0);
        ASSERT_EQ(spu.hiddenTopLines, 12);
        ASSERT_GT(spu.topFieldOffset, 4);
        // The data starts at offset 4 whatever the field offsets say: no room to gain.
        EXPECT_EQ(MakeRoom(spu, map, 6), 0);
        EXPECT_EQ(MakeRoom(spu, map, 4), 4);
        ASSERT_EQ(SetVerticalMove(spu, map, 0), 0);
        EXPECT_EQ(Shown(spu), u.types);
        ExpectConsistent(spu);
    }
}

TEST_F(SpuEdit, SequencesAreInsertedAndRemovedInPlace)
{
    EXPECT_EQ(CommandBytes(std::vector<uint32_t>{kStpDsp, kCmdEnd}.data(), 2), 6);
    EXPECT_EQ(CommandBytes(std::vector<uint32_t>{kSetContr, kCmdEnd}.data(), 2), 8);
    EXPECT_EQ(CommandBytes(std::vector<uint32_t>{kSetColor, kSetContr, kCmdEnd}.data(), 3), 11);
    for (uint32_t refused : {kFstaDsp, kStaDsp, kSetDarea, kSetDspxa, kChgColcon})
        EXPECT_EQ(CommandBytes(std::vector<uint32_t>{refused, kCmdEnd}.data(), 2), 0) << refused;

    Unit u = TextUnit(100, 400, 40, 20, 2, 15, 17, 0, /*freeSpace*/ 30);
    SpuRecord &spu = *u.spu;
    const std::vector<uint8_t> pixels = Shown(spu);
    const int size = spu.size;
    const uint16_t stopDelay = spu.sequences[1].delay;

    // Between the two: a colour and contrast change at 400 ms.
    const uint32_t codes[] = {kSetColor, kSetContr, kCmdEnd};
    const uint16_t values[] = {1, 2, 3, 4, 0, 5, 6, 7, 0, 0, 0, 0};
    spu.currentSequence = 1;
    ASSERT_EQ(AddSequence(spu, 0, 400, codes, values, 3), 0);
    EXPECT_EQ(spu.size, size + 11);
    EXPECT_EQ(spu.freeSpace, 19);
    ASSERT_EQ(spu.SequenceCount(), 3);
    EXPECT_EQ(spu.sequences[1].delay, DelayUnits(400, kFormatPal));
    EXPECT_EQ(spu.sequences[2].delay, stopDelay);
    EXPECT_EQ(spu.currentSequence, 2u); // it was after the insertion point
    SpuCommand c;
    ASSERT_GE(spu.FindCommand(kSetColor, 1, &c), 0);
    EXPECT_EQ(std::vector<uint16_t>(c.values, c.values + 4), std::vector<uint16_t>({1, 2, 3, 4}));
    ASSERT_GE(spu.FindCommand(kSetContr, 1, &c), 0);
    EXPECT_EQ(std::vector<uint16_t>(c.values, c.values + 4), std::vector<uint16_t>({0, 5, 6, 7}));
    EXPECT_TRUE(spu.modified);
    ExpectConsistent(spu);
    EXPECT_EQ(Shown(spu), pixels);

    // At the end, then no more room: refused with the message, nothing changed.
    const uint32_t stop[] = {kStpDsp, kCmdEnd};
    ASSERT_EQ(AddSequence(spu, 2, 3000, stop, values, 2), 0);
    EXPECT_EQ(spu.SequenceCount(), 4);
    EXPECT_EQ(spu.freeSpace, 13);
    hooks.alerts.clear();
    EXPECT_EQ(AddSequence(spu, 3, 4000, codes, values, 3), 0); // 11 of 13
    EXPECT_EQ(AddSequence(spu, 4, 5000, stop, values, 2), -1);
    ASSERT_EQ(hooks.alerts.size(), 1u);
    EXPECT_EQ(hooks.alerts[0], "Not enough space in the subpic pack to add another DCSQT!");
    EXPECT_EQ(spu.SequenceCount(), 5);

    // Removing: not the first, not past the end; the last of two leaves one.
    hooks.alerts.clear();
    EXPECT_EQ(RemoveSequence(spu, 0), -1);
    EXPECT_EQ(RemoveSequence(spu, 9), -1);
    ASSERT_EQ(hooks.alerts.size(), 1u);
    EXPECT_EQ(hooks.alerts[0], "I can't remove the first DCSQT!");
    ASSERT_EQ(RemoveSequence(spu, 1), 0);
    ASSERT_EQ(RemoveSequence(spu, -1), 0);
    ASSERT_EQ(RemoveSequence(spu, -1), 0);
    EXPECT_EQ(spu.SequenceCount(), 2);
    EXPECT_EQ(spu.size, size);
    EXPECT_EQ(spu.freeSpace, 30);
    EXPECT_EQ(spu.sequences[1].delay, stopDelay);
    ExpectConsistent(spu);
    spu.currentSequence = 1;
    ASSERT_EQ(RemoveSequence(spu, -1), 0);
    EXPECT_EQ(spu.SequenceCount(), 1);
    EXPECT_EQ(spu.currentSequence, 0u);
    hooks.alerts.clear();
    EXPECT_EQ(RemoveSequence(spu, -1), -1);
    ASSERT_EQ(hooks.alerts.size(), 1u);
    EXPECT_EQ(hooks.alerts[0], "I can't remove the last remaining DCSQT!");
    ExpectConsistent(spu);
    EXPECT_EQ(Shown(spu), pixels);
}

TEST_F(SpuEdit, StopAndDurationFollowTheFrameGridAndTheNextUnit)
{
    for (VideoFormat format : {kFormatPal, kFormatNtsc}) {
        const int frame = format == kFormatPal ? 40 : 33;
        Unit u = TextUnit(100, 400, 40, 20, 2, 15, 17, 0, 200, format);
        SpuRecord &spu = *u.spu;
        EXPECT_EQ(AddStop(spu, map), -1); // it stops already
        ASSERT_EQ(RemoveStop(spu), 0);
        ASSERT_EQ(spu.SequenceCount(), 1);
        EXPECT_EQ(DurationLimits(spu, -1).maximumMs, 0);
        ASSERT_EQ(AddStop(spu, map), 0);
        ASSERT_EQ(spu.SequenceCount(), 2);
        EXPECT_EQ(DelayMs(spu, 1), frame) << format;
        ExpectConsistent(spu);

        // Without a next unit up to the longest duration; with one, a frame before it.
        DurationRange range = DurationLimits(spu, -1);
        EXPECT_EQ(range.minimumMs, frame);
        EXPECT_EQ(range.maximumMs, kMaxDurationMs);
        SpuRecord next;
        spu.contPts = 90000;
        next.contPts = 90000 + 3 * 90000;
        spu.nextInStream = &next;
        range = DurationLimits(spu, -1);
        EXPECT_EQ(range.maximumMs, 3000 - frame);
        ASSERT_EQ(SetDuration(spu, 10000), 0);
        EXPECT_EQ(spu.sequences[1].delay, DelayUnits(3000 - frame, format));
        ASSERT_EQ(SetDuration(spu, 1), 0);
        EXPECT_EQ(spu.sequences[1].delay, DelayUnits(frame, format));
        ASSERT_EQ(SetDuration(spu, 2000), 0);
        const int duration = DelayMs(spu, -1);
        EXPECT_NEAR(duration, 2000, frame);
        ExpectConsistent(spu);
        EXPECT_EQ(EndPts(spu), int64_t(spu.rawPts) + duration * 90);
        EXPECT_EQ(SetDuration(spu, 2000, 5), -1);
        // A next unit that starts earlier (a new time line) does not limit.
        next.contPts = 100;
        EXPECT_EQ(DurationLimits(spu, -1).maximumMs, kMaxDurationMs);

        // Without a timed stop the unit ends when the next one starts.
        next.rawPts = 123456;
        ASSERT_EQ(RemoveStop(spu), 0);
        EXPECT_EQ(EndPts(spu), 123456);
        spu.nextInStream = nullptr;
        EXPECT_EQ(EndPts(spu), -1);
    }
}

TEST_F(SpuEdit, FadeInArithmeticAndItsRefusals)
{
    // PAL, 2000 ms, contrast 15: 6 steps of 41 ms, contrasts 0 2 5 7 10 12 15, 48 bytes.
    Unit u = TextUnit(100, 400, 40, 20, 2, 15, 17, 0, /*freeSpace*/ 100);
    SpuRecord &spu = *u.spu;
    ASSERT_EQ(SetDuration(spu, 2000), 0);
    const int size = spu.size;
    ASSERT_EQ(AddFadeIn(spu, map), 0);
    EXPECT_TRUE(hooks.alerts.empty());
    EXPECT_EQ(spu.size, size + 48);
    EXPECT_EQ(spu.freeSpace, 52);
    ASSERT_EQ(spu.SequenceCount(), 8);
    const int expected[] = {0, 2, 5, 7, 10, 12, 15};
    for (int i = 0; i <= 6; ++i) {
        SpuCommand c;
        ASSERT_GE(spu.FindCommand(kSetContr, i, &c), 0) << i;
        EXPECT_EQ(c.values[0], 0) << "the background keeps its contrast";
        for (int t = 1; t < 4; ++t)
            EXPECT_EQ(c.values[t], expected[i]) << "sequence " << i << " type " << t;
        if (i > 0) {
            EXPECT_EQ(spu.sequences[size_t(i)].delay, DelayUnits(41 * i, kFormatPal));
        }
    }
    EXPECT_EQ(DelayMs(spu, -1), 2000);
    EXPECT_GE(spu.FindCommand(kStpDsp, 7), 0);
    ExpectConsistent(spu);

    // Removing it leaves start and stop, the start at the fade's largest contrast.
    ASSERT_EQ(RemoveFade(spu, map), 0);
    ASSERT_EQ(spu.SequenceCount(), 2);
    EXPECT_EQ(spu.size, size);
    SpuCommand c;
    ASSERT_GE(spu.FindCommand(kSetContr, 0, &c), 0);
    EXPECT_EQ(std::vector<uint16_t>(c.values, c.values + 4), std::vector<uint16_t>({0, 15, 15, 15}));
    ExpectConsistent(spu);
    EXPECT_EQ(RemoveFade(spu, map), -1); // no fade left

    struct Refusal
    {
        const char *name;
        int durationMs, slack, freeSpace;
        const char *message;
    } refusals[] = {
        {"an eighth is less than a frame", 280, 0, 100, "Duration too short to add fade-in"},
        {"fewer than four steps fit", 2000, 0, 31, "Not enough room to add fade-in"},
        {"shorter than a second", 900, 0, 100, "Subtitle too short to add fade-in (minimum 1s)"},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.name);
        hooks.alerts.clear();
        Unit v = TextUnit(100, 400, 40, 20, 2, 15, 17, r.slack, r.freeSpace);
        ASSERT_EQ(SetDuration(*v.spu, r.durationMs), 0);
        const int vsize = v.spu->size;
        EXPECT_EQ(AddFadeIn(*v.spu, map), -1);
        ASSERT_EQ(hooks.alerts.size(), 1u);
        EXPECT_EQ(hooks.alerts[0], r.message);
        EXPECT_EQ(v.spu->SequenceCount(), 2);
        EXPECT_EQ(v.spu->size, vsize);
        hooks.alerts.clear();
        EXPECT_EQ(AddFadeIn(*v.spu, map, /*quiet*/ true), -1);
        EXPECT_TRUE(hooks.alerts.empty());
    }

    // Slack makes the room: 64 bytes of it give 6 steps with no free space at all.
    Unit w = TextUnit(100, 400, 40, 20, 2, 15, 17, /*slack*/ 64, /*freeSpace*/ 0);
    ASSERT_EQ(SetDuration(*w.spu, 2000), 0);
    const int wsize = w.spu->size;
    ASSERT_EQ(AddFadeIn(*w.spu, map), 0);
    EXPECT_EQ(w.spu->SequenceCount(), 8);
    EXPECT_EQ(w.spu->size, wsize); // 48 bytes of slack became the fade
    EXPECT_EQ(w.spu->slack, 16);
    EXPECT_EQ(Shown(*w.spu), w.types);
    ExpectConsistent(*w.spu);

    // Only a start-and-stop unit takes a fade.
    Unit x = TextUnit(100, 400, 40, 20, 2, 15, 17);
    ASSERT_EQ(RemoveStop(*x.spu), 0);
    EXPECT_EQ(AddFadeIn(*x.spu, map), -1);
}

// Tables as a unit may hold them but the edits do not lay out: sequences stored out of
// their order, a sequence stored in front of the table. Each is made from a text unit
// whose table (at T: the start sequence of 24 bytes, the stop of 6) is rewritten.
enum class Layout {
    AsBuilt,
    StopInFrontOfTable, // start -> stop stored in the 6 bytes before T
    OutOfOrder,         // start -> contrast change at T + 30 -> stop at T + 24
    BottomFieldAfar,    // the bottom field's offset far past the end of the unit
};

Unit OddTableUnit(Layout layout, int slack, int freeSpace, int pixelDataAt = 4)
{
    Unit u = TextUnit(100, 400, 40, 20, 2, 15, 17, slack, freeSpace);
    if (pixelDataAt > 4) {
        // The same bitmap with its pixel data starting late.
        UnitSpec spec;
        spec.sx = 100;
        spec.sy = 400;
        spec.ex = 139;
        spec.ey = 419;
        spec.slack = slack;
        CodeBitmap(spec, u.types, 40, 20);
        spec.top.insert(spec.top.begin(), size_t(pixelDataAt - 4), 0xAA);
        spec.topOffset = pixelDataAt;
        u.spu = BuildUnit(spec);
        u.spu->freeSpace = int16_t(freeSpace);
    }
    SpuRecord &spu = *u.spu;
    uint8_t *b = spu.bytes.data();
    const int t = spu.tableOffset;
    auto stopAt = [&](int at) {
        const uint8_t stop[] = {0x00, 0x64, uint8_t(at >> 8), uint8_t(at), kStpDsp, kCmdEnd};
        std::memcpy(b + at, stop, sizeof stop);
    };
    int size = spu.size;
    if (layout == Layout::StopInFrontOfTable) {
        stopAt(t - 6);
        PutBE16(b, size_t(t) + 2, uint16_t(t - 6));
        size = t + 24;
    } else if (layout == Layout::OutOfOrder) {
        const int change = t + 30;
        const uint8_t contrast[]
            = {0x00, 0x20, uint8_t((t + 24) >> 8), uint8_t(t + 24), kSetContr, 0x77, 0x70, kCmdEnd};
        std::memcpy(b + change, contrast, sizeof contrast);
        PutBE16(b, size_t(t) + 2, uint16_t(change));
        size = change + 8;
    } else if (layout == Layout::BottomFieldAfar) {
        PutBE16(b, size_t(t) + 7, 0xC000); // SET_DSPXA opens the start sequence
    }
    PutBE16(b, 0, uint16_t(size));
    spu.size = uint16_t(size);
    spu.freeSpace = int16_t(freeSpace);
    EXPECT_EQ(ParseSequences(spu, 0, 0), 0);
    spu.SelectSequence(0);
    return u;
}

// An edit that is refused, whatever it got done before it found out, leaves every byte
// of the unit as it was and a table that still parses.
TEST_F(SpuEdit, RefusedEditsLeaveTheUnitAsItWas)
{
    const uint32_t contrast[] = {kSetContr, kCmdEnd};
    const uint32_t unclosed[] = {kSetContr};
    const uint32_t unknown[] = {0x42, kCmdEnd};
    const uint16_t values[8] = {};
    struct Case
    {
        const char *name;
        Layout layout;
        int slack, freeSpace, pixelDataAt, durationMs;
        std::function<int(SpuRecord &, PixelMap &)> edit;
    };
    const std::vector<Case> cases = {
        {"a fade too short once the slack became room",
         Layout::AsBuilt,
         64,
         0,
         4,
         900,
         [](SpuRecord &s, PixelMap &m) { return AddFadeIn(s, m); }},
        {"a fade without room after the pixel data moved to the front",
         Layout::AsBuilt,
         0,
         31,
         24,
         2000,
         [](SpuRecord &s, PixelMap &m) { return AddFadeIn(s, m); }},
        {"a fade into a table whose stop lies in front of it",
         Layout::StopInFrontOfTable,
         40,
         0,
         4,
         -1,
         [](SpuRecord &s, PixelMap &m) { return AddFadeIn(s, m); }},
        {"a fade with room into a table whose stop lies in front of it",
         Layout::StopInFrontOfTable,
         70,
         100,
         4,
         2000,
         [](SpuRecord &s, PixelMap &m) { return AddFadeIn(s, m); }},
        {"a sequence inserted into a table out of order",
         Layout::OutOfOrder,
         0,
         100,
         4,
         -1,
         [&](SpuRecord &s, PixelMap &) { return AddSequence(s, 0, 100, contrast, values, 2); }},
        {"the last sequence removed from a table out of order",
         Layout::OutOfOrder,
         0,
         0,
         4,
         -1,
         [](SpuRecord &s, PixelMap &) { return RemoveSequence(s, -1); }},
        {"a stop added to a table whose stop lies in front of it, once removed",
         Layout::StopInFrontOfTable,
         40,
         100,
         4,
         -1,
         [](SpuRecord &s, PixelMap &m) { return RemoveStop(s) == 0 ? -1 : AddStop(s, m); }},
        {"a sequence without its CMD_END",
         Layout::AsBuilt,
         0,
         100,
         4,
         -1,
         [&](SpuRecord &s, PixelMap &) { return AddSequence(s, 0, 100, unclosed, values, 1); }},
        {"a sequence with a command of no known size",
         Layout::AsBuilt,
         0,
         100,
         4,
         -1,
         [&](SpuRecord &s, PixelMap &) { return AddSequence(s, 0, 100, unknown, values, 2); }},
        {"room made in a unit whose bottom field lies far past its end",
         Layout::BottomFieldAfar,
         0,
         0,
         4,
         -1,
         [](SpuRecord &s, PixelMap &m) { return MakeRoom(s, m, 16) == 16 ? 0 : -1; }},
        {"room made in a table whose stop lies in front of it",
         Layout::StopInFrontOfTable,
         40,
         0,
         4,
         -1,
         [](SpuRecord &s, PixelMap &m) { return MakeRoom(s, m, 24) == 24 ? 0 : -1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Unit u = OddTableUnit(c.layout, c.slack, c.freeSpace, c.pixelDataAt);
        SpuRecord &spu = *u.spu;
        if (c.durationMs >= 0) {
            ASSERT_EQ(SetDuration(spu, c.durationMs), 0);
        }
        const int count = spu.SequenceCount();
        ASSERT_EQ(CountSequences(spu), count);
        const std::vector<uint8_t> bytes = spu.bytes;
        const int size = spu.size, table = spu.tableOffset, freeSpace = spu.freeSpace;
        const uint16_t top = spu.topFieldOffset, bottom = spu.bottomFieldOffset;
        const int reports = ParseErrorReports();
        const std::vector<uint8_t> shown = Shown(spu);
        if (c.layout != Layout::BottomFieldAfar) {
            EXPECT_EQ(shown, u.types);
        }
        hooks.alerts.clear();

        EXPECT_EQ(c.edit(spu, map), -1);
        EXPECT_EQ(spu.bytes, bytes);
        EXPECT_EQ(spu.size, size);
        EXPECT_EQ(spu.tableOffset, table);
        EXPECT_EQ(spu.freeSpace, freeSpace);
        EXPECT_EQ(spu.topFieldOffset, top);
        EXPECT_EQ(spu.bottomFieldOffset, bottom);
        EXPECT_EQ(spu.SequenceCount(), count);
        EXPECT_EQ(CountSequences(spu), count);
        EXPECT_EQ(ParseErrorReports(), reports) << "no parse of a broken table";
        for (const auto &alert : hooks.alerts)
            EXPECT_EQ(alert.find("Unknown command"), std::string::npos) << alert;
        EXPECT_EQ(Shown(spu), shown);
    }
}

TEST_F(SpuEdit, ColoursAndContrastsOfOneOrEverySequence)
{
    Unit u = TextUnit(100, 400, 40, 20, 2, 15, 17, 0, 100);
    SpuRecord &spu = *u.spu;
    const uint32_t codes[] = {kSetColor, kSetContr, kCmdEnd};
    const uint16_t values[] = {0, 1, 2, 3, 0, 15, 15, 15, 0, 0, 0, 0};
    ASSERT_EQ(AddSequence(spu, 0, 500, codes, values, 3), 0);
    spu.modified = false;

    // Same colour: not modified.
    spu.SelectSequence(0);
    ASSERT_EQ(SetColour(spu, 1, 1), 0);
    EXPECT_FALSE(spu.modified);
    ASSERT_EQ(SetColour(spu, 9, 1), 0);
    EXPECT_TRUE(spu.modified);
    SpuCommand c;
    spu.FindCommand(kSetColor, 0, &c);
    EXPECT_EQ(c.values[1], 9);
    spu.FindCommand(kSetColor, 1, &c);
    EXPECT_EQ(c.values[1], 1);

    // All sequences: the ones with a SET_COLOR change, the last one worked on is current.
    spu.allSequences = true;
    ASSERT_EQ(SetColour(spu, 12, 3), 0);
    EXPECT_EQ(spu.currentSequence, 2u);
    spu.FindCommand(kSetColor, 0, &c);
    EXPECT_EQ(c.values[3], 12);
    spu.FindCommand(kSetColor, 1, &c);
    EXPECT_EQ(c.values[3], 12);
    ExpectConsistent(spu);
    ASSERT_EQ(Reparse(spu).sequences[1].commands[0].code, kSetColor);

    // Contrast selectors: 4 all but the background type, 5 all four.
    spu.allSequences = false;
    spu.SelectSequence(0);
    ASSERT_EQ(SetContrast(spu, map, 7, 4), 0);
    spu.FindCommand(kSetContr, 0, &c);
    EXPECT_EQ(std::vector<uint16_t>(c.values, c.values + 4), std::vector<uint16_t>({0, 7, 7, 7}));
    ASSERT_EQ(SetContrast(spu, map, 3, 2), 0);
    spu.FindCommand(kSetContr, 0, &c);
    EXPECT_EQ(std::vector<uint16_t>(c.values, c.values + 4), std::vector<uint16_t>({0, 7, 3, 7}));
    ASSERT_EQ(SetContrast(spu, map, 9, 5), 0);
    spu.FindCommand(kSetContr, 0, &c);
    EXPECT_EQ(std::vector<uint16_t>(c.values, c.values + 4), std::vector<uint16_t>({9, 9, 9, 9}));
    ExpectConsistent(spu);

    // The mean of the types that occur, background left out: types 1 (7) and 2 (3)
    // occur, type 3 does not.
    ASSERT_EQ(SetContrast(spu, map, 7, 1), 0);
    ASSERT_EQ(SetContrast(spu, map, 4, 2), 0);
    ASSERT_EQ(SetContrast(spu, map, 15, 3), 0);
    ASSERT_GT(spu.pixelCount[1], 0u);
    ASSERT_GT(spu.pixelCount[2], 0u);
    ASSERT_EQ(spu.pixelCount[3], 0u);
    EXPECT_EQ(AverageContrast(spu), 5); // (7 + 4 + 0.5) / 2, rounded down
}

TEST_F(SpuEdit, HidingLeavesTheAreaFilledWithBackground)
{
    Unit u = TextUnit(100, 400, 40, 20, 2, 15, 17);
    SpuRecord &spu = *u.spu;
    ASSERT_EQ(SetVerticalMove(spu, map, 10), 0);
    const auto sequences = spu.sequences;
    ASSERT_EQ(HideBitmap(spu, map), 0);
    EXPECT_TRUE(spu.empty);
    EXPECT_TRUE(spu.modified);
    EXPECT_EQ(spu.verticalMove, 10); // moves are re-applied after the encoding
    const std::vector<uint8_t> shown = Shown(spu);
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](uint8_t t) { return t == 0; }));
    ASSERT_EQ(spu.SequenceCount(), int(sequences.size()));
    for (size_t i = 0; i < sequences.size(); ++i)
        EXPECT_EQ(spu.sequences[i].delay, sequences[i].delay);
    ExpectConsistent(spu);
}

TEST_F(SpuEdit, RefusedHidingLeavesTheRecordWhereItsBytesAre)
{
    // An area whose end lies before its start gives no box to encode: hiding is refused
    // and the moved unit must stay where its bytes say, not at its home position.
    UnitSpec spec;
    spec.sx = 300;
    spec.ex = 200;
    spec.sy = 400;
    spec.ey = 419;
    spec.top = {0x00, 0x00};
    spec.bottom = {0x00, 0x00};
    auto spu = BuildUnit(spec);
    ASSERT_TRUE(spu);
    spu->freeSpace = 100;
    ASSERT_EQ(SetVerticalMove(*spu, map, 10), 0);
    ASSERT_NE(spu->area[1], spu->homeArea[1]);
    const std::vector<uint8_t> bytes(spu->bytes.begin(), spu->bytes.begin() + spu->size);
    EXPECT_EQ(HideBitmap(*spu, map), -1);
    EXPECT_EQ(std::vector<uint8_t>(spu->bytes.begin(), spu->bytes.begin() + spu->size), bytes);
    ExpectConsistent(*spu);
}

} // namespace
} // namespace qm
