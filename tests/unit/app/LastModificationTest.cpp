// The last modification and its repetitions through the workspace: what a record keeps,
// "Apply last modifications" (Ctrl-V) and the apply-to-all job's edits, on units built in
// memory.
#include "app/LastModification.h"

#include "../spu/UnitBuilder.h"
#include "RecordingHooks.h"
#include "app/Workspace.h"
#include "spu/ControlSequence.h"
#include "spu/PixelMap.h"
#include "spu/SpuEdit.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using M = LastModification;

// A PAL unit of text in type 1 on background 0, at line 400, with room for a fade.
std::unique_ptr<SpuRecord> TextUnit(uint32_t number, int freeSpace = 300)
{
    // The text fills rows 6 to 23 and columns 4 to 55, which leaves a background margin on all
    // sides. The unit's left edge is at 200, so a move of -30 must bring area[0] to 170.
    const int width = 60, height = 30;
    std::vector<uint8_t> types(size_t(width) * height, 0);
    for (int y = 6; y < 24; ++y)
        for (int x = 4; x < width - 4; ++x)
            types[size_t(y) * width + size_t(x)] = 1;
    auto spu = test::UnitFromBitmap(types, width, height, 200, 400);
    // Passing 0 here makes a unit that has to refuse a fade, because the extra DCSQTs have nowhere
    // to go.
    spu->freeSpace = int16_t(freeSpace);
    spu->spuNumber = number;
    return spu;
}

// Gives -1 for a unit without contrasts, a value that none of the expectations use, so a missing
// table fails the comparison instead of being dereferenced.
int Contrast(const SpuRecord &spu, int type)
{
    return spu.contrasts ? spu.contrasts[type] : -1;
}

// Each test gets a new workspace and an empty alert list. The hooks object is not passed to the
// workspace, yet it must be a member of the fixture: alerts raised during a test are collected in
// it.
class LastModificationTest : public ::testing::Test
{
protected:
    Workspace workspace{std::filesystem::path()};
    PixelMap map;
    test::RecordingHooks hooks;
};

// Contrasts and colours are kept per pixel type, with a mask bit telling which entries are set.
// Colour 9 for type 2 therefore gives colours[2] = 9 and colourMask = 4.
TEST_F(LastModificationTest, ARecordKeepsTheChangesOfOneSubpictureOnly)
{
    auto five = TextUnit(5), six = TextUnit(6);
    M m;
    m.Record(*five, ModificationKind::Vertical, 12);
    // Set between two records on purpose: the flag is taken from the unit when a change is
    // recorded, so the later records must carry it.
    five->allSequences = true;
    m.Record(*five, ModificationKind::Contrast, 7, kAllPixelsChoice);
    m.Record(*five, ModificationKind::Colour, 9, 2);
    EXPECT_EQ(m.vertical, 12);
    EXPECT_EQ(m.contrasts[kAllPixelsChoice], 7);
    EXPECT_EQ(m.contrastMask, 1 << kAllPixelsChoice);
    EXPECT_EQ(m.colours[2], 9);
    EXPECT_EQ(m.colourMask, 1 << 2);
    EXPECT_TRUE(m.allSequences);
    EXPECT_EQ(m.spuNumber, 5);

    // A change to another subpicture starts again: only its own change is kept.
    six->SelectSequence(1);
    m.Record(*six, ModificationKind::Horizontal, -4);
    EXPECT_EQ(m.horizontal, -4);
    EXPECT_FALSE(M::IsSet(m.vertical));
    EXPECT_EQ(m.contrastMask, 0);
    EXPECT_EQ(m.colourMask, 0);
    EXPECT_FALSE(m.allSequences);
    EXPECT_EQ(m.spuNumber, 6);
    EXPECT_EQ(m.sequence, 1);
    // Removing the stop and hiding are recorded as done, whatever value comes with them.
    m.Record(*six, ModificationKind::Infinite, 0);
    m.Record(*six, ModificationKind::Hide, 0);
    EXPECT_EQ(m.infinite, 1);
    EXPECT_EQ(m.hide, 1);
    m.Clear();
    EXPECT_TRUE(m.IsEmpty());
}

// The test records each move itself after making it. Recording the move of unit 6 drops the
// vertical move of unit 5, so the repetition on unit 7 has a horizontal part only.
TEST_F(LastModificationTest, CtrlVOnTheThirdUnitRepeatsOnlyTheMoveOfTheSecond)
{
    auto five = TextUnit(5), six = TextUnit(6), seven = TextUnit(7);
    M &m = workspace.lastModification();
    workspace.Move(*five, map, 20, std::nullopt);
    m.Record(*five, ModificationKind::Vertical, 20);
    workspace.Move(*six, map, std::nullopt, -30);
    m.Record(*six, ModificationKind::Horizontal, -30);

    const EditOutcome o = workspace.ApplyLastModification(*seven, map, m, false);
    EXPECT_EQ(o.result, EditResult::Changed);
    EXPECT_EQ(seven->horizontalMove, -30);
    EXPECT_EQ(seven->verticalMove, 0);
    // The left edge was 200 and the recorded move is -30.
    EXPECT_EQ(seven->area[0], 170);
}

TEST_F(LastModificationTest, CtrlVStopsAtADcsqtTheUnitHasNot)
{
    // Recorded on the third DCSQT of a faded unit: a unit of two DCSQTs takes the moves
    // before the contrasts and nothing after them.
    M m;
    // The fields are filled directly instead of through Record, so the mask bit has to be set by
    // hand along with the contrast value. Sequence 2 counts from zero and names the third DCSQT,
    // while the target has only 0 and 1.
    m.vertical = 6;
    m.contrasts[1] = 4;
    m.contrastMask = 1 << 1;
    m.sequence = 2;
    m.startCommand = 1;
    auto target = TextUnit(3);
    workspace.ApplyLastModification(*target, map, m, false);
    EXPECT_EQ(target->verticalMove, 6);
    EXPECT_EQ(Contrast(*target, 1), 15);
    EXPECT_FALSE(target->HasForcedStart());

    // With "All DCSQTs" recorded the contrast goes into every DCSQT that has one, and
    // the repetition goes on to the start command.
    m.allSequences = true;
    // The same unit is used again. The recorded sequence is still 2, but with allSequences it no
    // longer ends the repetition, so contrast 4 replaces 15 and the start command is reached.
    workspace.ApplyLastModification(*target, map, m, false);
    EXPECT_EQ(Contrast(*target, 1), 4);
    EXPECT_TRUE(target->HasForcedStart());
}

// One row of the apply-to-all table. Both steps are plain function pointers, so the lambdas in the
// table cannot capture anything and must work on their arguments alone.
struct ChosenCase
{
    const char *name;
    void (*setUp)(M &m, ApplyAllChoice &c);
    int durationBeforeMs; // 0: as built
    void (*expect)(const SpuRecord &before, const SpuRecord &after);
};

// A change is repeated only when it is both recorded in M and checked in the choice. The rows
// cover each half missing, the duration modes on both sides of the limit, and a DCSQT the unit
// does not have.
const ChosenCase kChosenCases[] = {
    {"at least lengthens a shorter unit",
     [](M &m, ApplyAllChoice &c) {
         m.duration = 2000;
         c.durations = true;
         c.durationMode = DurationMode::AtLeast;
     },
     1500,
     [](const SpuRecord &, const SpuRecord &a) { EXPECT_EQ(DelayMs(a, -1), 2000); }},
    {"at least leaves a longer unit",
     [](M &m, ApplyAllChoice &c) {
         m.duration = 2000;
         c.durations = true;
         c.durationMode = DurationMode::AtLeast;
     },
     3000,
     [](const SpuRecord &, const SpuRecord &a) { EXPECT_EQ(DelayMs(a, -1), 3000); }},
    {"at most shortens a longer unit",
     [](M &m, ApplyAllChoice &c) {
         m.duration = 1000;
         c.durations = true;
         c.durationMode = DurationMode::AtMost;
     },
     1500,
     [](const SpuRecord &, const SpuRecord &a) { EXPECT_EQ(DelayMs(a, -1), 1000); }},
    {"exactly sets a longer unit",
     [](M &m, ApplyAllChoice &c) {
         // No durationMode is set in this row, so it also checks that a new ApplyAllChoice sets
         // the exact duration by default: 3000 ms becomes 1000 ms.
         m.duration = 1000;
         c.durations = true;
     },
     3000,
     [](const SpuRecord &, const SpuRecord &a) { EXPECT_EQ(DelayMs(a, -1), 1000); }},
    {"a recorded change without its box is not repeated",
     [](M &m, ApplyAllChoice &c) {
         m.vertical = 30;
         m.startCommand = 1;
         c.startCommand = true;
     },
     0,
     [](const SpuRecord &, const SpuRecord &a) {
         EXPECT_EQ(a.verticalMove, 0);
         EXPECT_TRUE(a.HasForcedStart());
     }},
    {"a box without a recorded change repeats nothing",
     [](M &, ApplyAllChoice &c) {
         c.vertical = c.horizontal = c.startCommand = c.durations = c.crop = c.fade = c.hide = true;
     },
     0,
     [](const SpuRecord &b, const SpuRecord &a) {
         EXPECT_EQ(a.verticalMove, 0);
         EXPECT_EQ(a.horizontalMove, 0);
         // Only the first size bytes are compared, since size, not the length of the buffer, says
         // how much of it belongs to the unit.
         EXPECT_EQ(std::vector<uint8_t>(a.bytes.begin(), a.bytes.begin() + a.size),
                   std::vector<uint8_t>(b.bytes.begin(), b.bytes.begin() + b.size));
     }},
    {"a missing DCSQT leaves out the rest of the unit",
     [](M &m, ApplyAllChoice &c) {
         m.vertical = 8;
         m.contrasts[1] = 3;
         m.contrastMask = 2;
         // Sequence 4 does not exist in a unit of two DCSQTs. The vertical move comes before the
         // check and is made; the contrast stays 15 and the start command is not added.
         m.sequence = 4;
         m.startCommand = 1;
         c.vertical = c.transparency = c.startCommand = true;
     },
     0,
     [](const SpuRecord &, const SpuRecord &a) {
         EXPECT_EQ(a.verticalMove, 8);
         EXPECT_EQ(Contrast(a, 1), 15);
         EXPECT_FALSE(a.HasForcedStart());
     }},
    {"contrast and colour of the recorded types",
     [](M &m, ApplyAllChoice &c) {
         // The all-pixels entry reaches types 1 and 3 but not the background, whose contrast must
         // stay 0 or the whole box would become visible. The colour is for type 1 alone, so type 2
         // keeps colour 2.
         m.contrasts[kAllPixelsChoice] = 5;
         m.contrastMask = 1 << kAllPixelsChoice;
         m.colours[1] = 11;
         m.colourMask = 1 << 1;
         c.transparency = c.colour = true;
     },
     0,
     [](const SpuRecord &, const SpuRecord &a) {
         EXPECT_EQ(Contrast(a, 0), 0); // the background keeps its own
         EXPECT_EQ(Contrast(a, 1), 5);
         EXPECT_EQ(Contrast(a, 3), 5);
         EXPECT_EQ(a.colours[1], 11);
         EXPECT_EQ(a.colours[2], 2);
     }},
};

TEST_F(LastModificationTest, ApplyToAllRepeatsTheCheckedRecordedChanges)
{
    for (const ChosenCase &k : kChosenCases) {
        SCOPED_TRACE(k.name);
        // Two identical units: one is edited and the other stays as the reference for rows that
        // expect no change. Both get the starting duration, so a difference can come only from
        // ApplyToAll.
        auto before = TextUnit(1), unit = TextUnit(1);
        if (k.durationBeforeMs) {
            ASSERT_EQ(SetDuration(*before, k.durationBeforeMs), 0);
            ASSERT_EQ(SetDuration(*unit, k.durationBeforeMs), 0);
        }
        M m;
        ApplyAllChoice choice;
        k.setUp(m, choice);
        const auto outcomes = workspace.ApplyToAll({unit.get()}, m, choice);
        ASSERT_EQ(outcomes.size(), 1u);
        k.expect(*before, *unit);
    }
}

// A refused unit must not end the job: the second unit has no room and is refused without an
// alert, and the third is still faded. Ctrl-V on a similar unit raises exactly one alert.
TEST_F(LastModificationTest, ApplyToAllFadesQuietlyCountsProgressAndStopsAtTheAbort)
{
    // A unit without room for a fade: Ctrl-V says why, the job does not stop for boxes.
    auto full = TextUnit(1, 0), other = TextUnit(2, 0), third = TextUnit(3);
    M m;
    m.fade = 1;
    ApplyAllChoice choice;
    choice.fade = true;
    workspace.ApplyLastModification(*full, map, m, false);
    EXPECT_EQ(hooks.alerts.size(), 1u);
    // Cleared so that the later check for an empty list sees alerts of the job only, not the one
    // Ctrl-V has just raised.
    hooks.alerts.clear();
    const auto outcomes = workspace.ApplyToAll({other.get(), third.get()}, m, choice);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(hooks.alerts.empty());
    EXPECT_EQ(outcomes[0].result, EditResult::Refused);
    EXPECT_EQ(outcomes[1].result, EditResult::Changed);
    EXPECT_GT(third->SequenceCount(), 2);
    // After two units the progress is 200 / 3 = 66 in whole numbers, so it does not reach 100
    // inside the job.
    EXPECT_EQ(workspace.store().progress, 2 * 100 / 3);

    // The abort is requested before the job starts, so no unit is handled: there are no outcomes
    // and the unit keeps its two DCSQTs.
    workspace.store().abortRequested = true;
    auto fourth = TextUnit(4);
    EXPECT_TRUE(workspace.ApplyToAll({fourth.get()}, m, choice).empty());
    EXPECT_EQ(fourth->SequenceCount(), 2);
}

// PresetFrom rewrites every change box, clearing stale ones as well as setting new ones, but
// leaves the options that are not changes, durationMode and flush, as the user had them.
TEST(ApplyAllChoice, CtrlAChecksExactlyTheRecordedChanges)
{
    M m;
    ApplyAllChoice c;
    c.durationMode = DurationMode::AtMost;
    c.flush = true;
    c.vertical = c.hide = true; // left from an earlier use
    m.horizontal = 3;
    m.border = 40;
    // Only the mask is set, without a colour value: the mask alone decides whether the colour box
    // is checked.
    m.colourMask = 4;
    m.duration = 1200;
    c.PresetFrom(m);
    EXPECT_FALSE(c.vertical);
    EXPECT_TRUE(c.horizontal);
    EXPECT_TRUE(c.borders);
    EXPECT_TRUE(c.colour);
    EXPECT_TRUE(c.durations);
    EXPECT_FALSE(c.transparency || c.startCommand || c.crop || c.fade || c.hide);
    EXPECT_EQ(c.durationMode, DurationMode::AtMost);
    EXPECT_TRUE(c.flush);
}

} // namespace
} // namespace qm
