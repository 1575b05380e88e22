// The edit operations on one unit's bytes. Every move of bytes is checked against the
// unit's buffer first; the table is parsed again after each change to it.
#include "spu/SpuEdit.h"

#include "base/Bytes.h"
#include "base/ReportHooks.h"
#include "spu/ControlSequence.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/SpuRecord.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qm {

namespace {

// A unit's size is a 16-bit word.
constexpr int kMaxUnitSize = 0xFFFF;

// When the record is already analysed the map is left as it is, so callers may rely on the
// record's analysis fields afterwards, but not on the map holding this unit's pixels.
int EnsureAnalysed(SpuRecord &spu, PixelMap &map)
{
    if (spu.analysed)
        return 0;
    return Analyse(spu, map);
}

// The command of that code in that sequence, in the parsed list.
SpuCommand *FindParsed(SpuRecord &spu, int sequence, uint32_t code)
{
    if (sequence < 0 || sequence >= spu.SequenceCount())
        return nullptr;
    // The first match is returned as a pointer into the sequence's own list, so it must not be
    // kept across an insertion, a removal or a new parse.
    for (auto &c : spu.sequences[size_t(sequence)].commands)
        if (c.code == code)
            return &c;
    return nullptr;
}

// The two parameter bytes of a SET_COLOR or SET_CONTR command from its values.
void WriteNibbleCommand(SpuRecord &spu, const SpuCommand &c)
{
    // The command takes three bytes, its code and two parameter bytes: at offset 100 the unit must
    // be at least 103 bytes long, or nothing is written.
    if (int(c.offset) + 3 > int(spu.size))
        return;
    PackNibbles(c.values, spu.bytes[size_t(c.offset) + 1], spu.bytes[size_t(c.offset) + 2]);
}

// The sequences a colour or contrast edit works on.
std::vector<int> EditedSequences(const SpuRecord &spu)
{
    std::vector<int> out;
    if (spu.allSequences) {
        // A current sequence outside the table gives an empty list, and the edit loops then change
        // nothing.
        for (int i = 0; i < spu.SequenceCount(); ++i)
            out.push_back(i);
    } else if (int(spu.currentSequence) < spu.SequenceCount()) {
        out.push_back(int(spu.currentSequence));
    }
    return out;
}

// Sets the contrasts of one sequence's SET_CONTR (none: nothing).
void SetContrastIn(SpuRecord &spu, int sequence, int value, int selector)
{
    SpuCommand *c = FindParsed(spu, sequence, kSetContr);
    if (!c)
        return;
    for (int t = 0; t < 4; ++t) {
        // Selector 0 to 3 picks that one type, 4 the types other than the background, 5 or more
        // all four. With 4, backgroundType must already be known, which is why SetContrast
        // analyses first in that case.
        bool chosen = selector >= 5 || (selector == 4 ? t != spu.backgroundType : t == selector);
        if (chosen)
            c->values[t] = uint16_t(value & 0x0F);
    }
    WriteNibbleCommand(spu, *c);
}

// Every sequence's next word: the following sequence's offset, the last one's own.
void WriteNextOffsets(SpuRecord &spu)
{
    const int n = spu.SequenceCount();
    for (int i = 0; i < n; ++i) {
        ControlSequence &s = spu.sequences[size_t(i)];
        // With sequences at 100 and 120 both next words become 120; a sequence that points at
        // itself ends the chain.
        s.next = i + 1 < n ? spu.sequences[size_t(i) + 1].offset : s.offset;
        if (int(s.offset) + 4 <= int(spu.size))
            PutBE16(spu.bytes.data(), size_t(s.offset) + 2, s.next);
    }
}

void Reparse(SpuRecord &spu, uint32_t current)
{
    // The list is rebuilt from the unit's bytes, so sizes, offsets and next words have to be
    // written there before this runs.
    ParseSequences(spu, 0, 0);
    spu.SelectSequence(current);
}

// After bytes of the table moved: true when a fresh reader finds the expected number of
// sequences. Otherwise the unit goes back as it was and the change is reported.
bool KeepIfParses(SpuRecord &spu, const SpuEditState &before, int expected)
{
    if (CountSequences(spu) == expected)
        return true;
    before.Restore(spu);
    AlertF(0,
           "The control sequences of subpic %u are laid out in a way this change cannot "
           "follow; the subpic was left as it was",
           spu.spuNumber);
    return false;
}

bool LastSequenceStops(const SpuRecord &spu)
{
    return spu.SequenceCount() > 0 && spu.FindCommand(kStpDsp, spu.SequenceCount() - 1) >= 0;
}

} // namespace

EncodeSettings EditSettings::Encode() const
{
    EncodeSettings e;
    e.cropBorderX = cropBorderX;
    e.cropBorderY = cropBorderY;
    // EncodeUnit calls the hook after a successful encoding as well as after a refused one. The
    // hook takes no settings, so forceEvenMoves does not reach it.
    e.reapplyMoves = &ReapplyMoves;
    return e;
}

int FrameMsForLimits(const SpuRecord &spu)
{
    // One frame in whole milliseconds: 40 at 25 frames a second, and 33.37 cut to 33 at 29.97.
    return IsPal(spu) ? 40 : 33;
}

int SetColour(SpuRecord &spu, int clutIndex, int type)
{
    if (type < 0 || type > 3)
        return 0;
    // The list is made once before the loop, so selecting sequences inside it does not change
    // which ones are edited.
    for (int i : EditedSequences(spu)) {
        spu.SelectSequence(uint32_t(i));
        SpuCommand *c = FindParsed(spu, i, kSetColor);
        if (!c)
            continue;
        const uint16_t value = uint16_t(clutIndex & 0x0F);
        // Only a differing value marks the unit modified; setting the colour it already has leaves
        // the flag alone.
        if (c->values[type] != value)
            spu.modified = true;
        c->values[type] = value;
        WriteNibbleCommand(spu, *c);
    }
    return 0;
}

int SetContrast(SpuRecord &spu, PixelMap &map, int value, int selector)
{
    if (selector == 4 && EnsureAnalysed(spu, map) != 0)
        return -1;
    for (int i : EditedSequences(spu)) {
        spu.SelectSequence(uint32_t(i));
        SetContrastIn(spu, i, value, selector);
    }
    spu.modified = true;
    return 0;
}

int AverageContrast(const SpuRecord &spu)
{
    int n = 0, s = 0;
    for (int t = 0; t < 4; ++t) {
        // Types that do not occur in the bitmap are left out, so an unused type's contrast cannot
        // pull the average down.
        if (t == spu.backgroundType || spu.pixelCount[t] == 0)
            continue;
        ++n;
        s += spu.contrasts ? spu.contrasts[t] : 0;
    }
    // The result is cut to a whole number: contrasts 15 and 4 give 19.5 / 2 = 9.75, returned as 9.
    // A bitmap with nothing but background gives 0 and avoids the division.
    return n ? int((s + 0.5) / n) : 0;
}

int SetVerticalMove(SpuRecord &spu, PixelMap &map, int v, const EditSettings &settings)
{
    // A move lives in the first sequence's SET_DAREA and SET_DSPXA; without them the
    // record would move and the bytes would not.
    if (spu.FindCommand(kSetDarea, 0) < 0 || spu.FindCommand(kSetDspxa, 0) < 0)
        return -1;
    if (EnsureAnalysed(spu, map) != 0)
        return -1;
    const int frameHeight = PictureHeight(spu);
    const int sy = spu.homeArea[1], ey = spu.homeArea[3];
    const int homeHeight = ey - sy + 1;
    // Lines whose offsets the analysis recorded: those decoded at home, within the
    // table of line offsets. Lines are hidden only among them.
    const int homeWidth = int(spu.homeArea[2]) - int(spu.homeArea[0]) + 1;
    const int recorded = std::min({std::min(ey, frameHeight - 1) - sy + 1,
                                   PixelMap::RowsFor(homeWidth, homeHeight),
                                   kLineOffsets - 2});
    auto lineOffset = [&](int line) {
        line = std::clamp(line, 0, kLineOffsets - 1);
        return spu.lineOffsets[size_t(line)];
    };

    uint16_t top = lineOffset(0), bottom = lineOffset(1);
    int areaSy = sy, areaEy = ey;

    const int b = spu.borderLines;
    v = std::min(v, sy + spu.contentTop - b);
    v = std::max(v, spu.baseline - frameHeight + sy + b);
    // The frame's last line is frameHeight - 1.
    v = std::max(v, spu.contentBottom - (frameHeight - 1) + sy);
    if (settings.forceEvenMoves)
        v = v / 2 * 2;
    // An odd move down hides the first line; a bitmap too short for that moves one
    // line less.
    if (v < 0 && v % 2 != 0 && recorded < 3)
        v += 1;
    spu.verticalMove = v;

    int height;
    if (v > 0) {
        // Up to line 2 by moving the area, beyond that by hiding the first lines.
        const int a = std::min(std::max(sy - 2, 0), v / 2 * 2);
        const int c = std::max(0, std::min({v - a, homeHeight - 3, recorded - 2}));
        top = lineOffset(c);
        bottom = lineOffset(c + 1);
        areaSy = sy - a;
        areaEy = ey - a - c;
        height = areaEy - areaSy + 1;
    } else {
        // Down by even lines; an odd move hides one line to come back up by one.
        const int e = v % 2 == 0 ? v : v - 1;
        areaSy = sy - e;
        areaEy = ey - e;
        if (v % 2 != 0) {
            areaEy -= 1;
            top = lineOffset(1);
            bottom = lineOffset(2);
        }
        height = std::min(areaEy, frameHeight - 1) - areaSy + 1;
        // The lines pushed past the frame's bottom are background (the limits keep the
        // text inside): the area ends with the frame, as players and checks require.
        if (v < 0)
            areaEy = std::min(areaEy, std::max(frameHeight - 1, areaSy));
    }
    spu.topFieldOffset = top;
    spu.bottomFieldOffset = bottom;
    spu.area[1] = uint16_t(areaSy);
    spu.area[3] = uint16_t(areaEy);
    spu.height = height;
    WriteFieldOffsets(spu, top, bottom);
    WriteArea(spu, spu.area[0], spu.area[1], spu.area[2], spu.area[3]);
    if (v != 0)
        spu.modified = true;
    spu.hiddenTopLines = areaSy + v - sy;
    return 0;
}

int SetHorizontalMove(SpuRecord &spu, int v)
{
    if (spu.FindCommand(kSetDarea, 0) < 0)
        return -1;
    const int sx = spu.homeArea[0], ex = spu.homeArea[2];
    // An area that reaches past the frame's right edge cannot be moved into it from
    // the right; it stays where it is rather than jump left.
    v = std::min(std::max(v, -sx), std::max(kFrameWidth - ex - 1, 0));
    spu.area[0] = uint16_t(sx + v);
    spu.area[2] = uint16_t(ex + v);
    spu.horizontalMove = v;
    WriteArea(spu, spu.area[0], spu.area[1], spu.area[2], spu.area[3]);
    if (v != 0)
        spu.modified = true;
    return 0;
}

void ReapplyMoves(SpuRecord &spu, PixelMap &map)
{
    // The stored moves were made even when they were set; they are put back as they are.
    SetVerticalMove(spu, map, spu.verticalMove);
    SetHorizontalMove(spu, spu.horizontalMove);
}

bool CanMoveHorizontally(const SpuRecord &spu)
{
    return spu.width < kFrameWidth - 10;
}

BorderMove FitBorder(SpuRecord &spu, PixelMap &map, int b, bool snap, const EditSettings &settings)
{
    if (spu.buttonCount > 0)
        return {BorderFit::MenuUnit, 0};
    if (EnsureAnalysed(spu, map) != 0)
        return {BorderFit::NotDecoded, 0};
    // Has to be stored before the move, because SetVerticalMove takes its limits from borderLines.
    spu.borderLines = b;
    const int frameHeight = PictureHeight(spu);
    // The bitmap's first line on screen as if nothing were hidden; adding contentTop and baseline
    // gives the screen lines that the borders are compared with.
    const int top = spu.homeArea[1] - spu.verticalMove;
    const int t = top + spu.contentTop;
    const int l = top + spu.baseline;
    int d = 0;
    auto tooHigh = [&] {
        AlertF(0, "Can't apply border to subpic %u because it is too high!", spu.spuNumber);
        return BorderMove{BorderFit::TooHigh, 0};
    };
    // With b 40 and the first useful line at 30, d is -10 and moves down ten lines. If that pushes
    // the baseline past the lower border, the unit is too high and stays where it is.
    if (t < b) {
        d = t - b;
        if (l - d > frameHeight - b)
            return tooHigh();
    } else if (l > frameHeight - b) {
        d = l - (frameHeight - b);
        if (t - d < b)
            return tooHigh();
    } else if (snap) {
        // As far as the nearer border allows; the move's limits do the rest.
        d = t - b < (frameHeight - b) - l ? 800 : -800;
    }
    // The returned value is the move asked for, before SetVerticalMove limits it; after a snap it
    // can be far larger than spu.verticalMove.
    const int requested = spu.verticalMove + d;
    SetVerticalMove(spu, map, requested, settings);
    return {BorderFit::Fits, requested};
}

int ApplyBorder(SpuRecord &spu, PixelMap &map, int b, bool snap, const EditSettings &settings)
{
    const BorderMove move = FitBorder(spu, map, b, snap, settings);
    // MenuUnit and TooHigh carry a request of 0, so they come back as 0 and only a failed analysis
    // becomes -1 here.
    return move.fit == BorderFit::NotDecoded ? -1 : move.requested;
}

int HideBitmap(SpuRecord &spu, PixelMap &map, const EditSettings &settings)
{
    const SpuEditState before(spu);
    if (RestoreHomeArea(spu, map) != 0) {
        before.Restore(spu);
        return -1;
    }
    const int rows = PixelMap::RowsFor(spu.width, spu.height);
    const uint8_t background = spu.backgroundType < 4 ? spu.backgroundType : 0;
    std::memset(map.data(), background, size_t(std::max(rows, 0)) * size_t(std::max(spu.width, 0)));
    if (EncodeUnit(spu, map, false, settings.Encode()) == 0)
        return 0;
    before.Restore(spu);
    return -1;
}

int SetStartCommand(SpuRecord &spu, bool forced)
{
    return forced ? ReplaceCommandCode(spu, kStaDsp, kFstaDsp, 0)
                  : ReplaceCommandCode(spu, kFstaDsp, kStaDsp, 0);
}

int CommandBytes(const uint32_t *codes, int count)
{
    // A sequence ends with its one CMD_END; any other code would not read back.
    if (count <= 0 || codes[count - 1] != kCmdEnd)
        return 0;
    int cost = 4 + count;
    for (int i = 0; i < count - 1; ++i) {
        switch (codes[i]) {
        case kStpDsp:
            break;
        case kSetColor:
        case kSetContr:
            cost += 2;
            break;
        default:
            return 0;
        }
    }
    return cost;
}

int AddSequence(
    SpuRecord &spu, int after, int ms, const uint32_t *codes, const uint16_t *values, int count)
{
    const int cost = CommandBytes(codes, count);
    const int n = spu.SequenceCount();
    const int size = spu.size;
    const bool roomy = cost > 0 && spu.freeSpace > 0 && spu.freeSpace / cost >= 1;
    const bool fitsBuffer = size + cost <= int(spu.bytes.size()) && size + cost <= kMaxUnitSize;
    if (!roomy || !fitsBuffer || n == 0 || after < 0 || after >= n) {
        AlertMessage("Not enough space in the subpic pack to add another DCSQT!");
        return -1;
    }
    const SpuEditState before(spu);
    uint8_t *u = spu.bytes.data();
    int pos;
    if (after + 1 < n) {
        pos = spu.sequences[size_t(after) + 1].offset;
        if (pos > size) // a table whose sequences are not in the unit's order
            return -1;
        std::memmove(u + pos + cost, u + pos, size_t(size - pos));
        for (int i = after + 1; i < n; ++i)
            spu.sequences[size_t(i)].offset = uint16_t(spu.sequences[size_t(i)].offset + cost);
    } else {
        pos = size;
    }
    spu.size = uint16_t(size + cost);

    ControlSequence added;
    added.offset = uint16_t(pos);
    added.delay = DelayUnits(ms, FormatOf(spu));
    spu.sequences.insert(spu.sequences.begin() + after + 1, added);
    PutBE16(u, size_t(pos), added.delay);
    int p = pos + 4;
    for (int i = 0; i < count; ++i) {
        u[p] = uint8_t(codes[i]);
        if (codes[i] == kSetColor || codes[i] == kSetContr) {
            PackNibbles(values + 4 * i, u[p + 1], u[p + 2]);
            p += 3;
        } else {
            p += 1;
        }
    }
    WriteNextOffsets(spu);
    PutBE16(u, 0, spu.size);
    if (!KeepIfParses(spu, before, n + 1))
        return -1;
    spu.freeSpace = int16_t(spu.freeSpace - cost);
    spu.modified = true;

    uint32_t current = spu.currentSequence;
    if (int(current) > after)
        ++current;
    Reparse(spu, current);
    return 0;
}

int RemoveSequence(SpuRecord &spu, int index)
{
    const int n = spu.SequenceCount();
    if (n < 2) {
        AlertMessage("I can't remove the last remaining DCSQT!");
        return -1;
    }
    if (index == 0) {
        AlertMessage("I can't remove the first DCSQT!");
        return -1;
    }
    if (index == -1)
        index = n - 1;
    if (index < 0 || index >= n)
        return -1;

    const SpuEditState before(spu);
    uint8_t *u = spu.bytes.data();
    const int size = spu.size;
    const int at = spu.sequences[size_t(index)].offset;
    int r;
    if (index == n - 1) {
        r = size - at;
    } else {
        const int next = spu.sequences[size_t(index) + 1].offset;
        r = next - at;
        // Only a table laid out in its own order can lose a sequence by moving bytes.
        if (r <= 0 || next > size)
            return -1;
        std::memmove(u + at, u + next, size_t(size - next));
    }
    if (r <= 0)
        return -1;
    for (int i = index + 1; i < n; ++i)
        spu.sequences[size_t(i)].offset = uint16_t(spu.sequences[size_t(i)].offset - r);
    spu.sequences.erase(spu.sequences.begin() + index);
    spu.size = uint16_t(size - r);
    WriteNextOffsets(spu);
    PutBE16(u, 0, spu.size);
    if (!KeepIfParses(spu, before, n - 1))
        return -1;
    spu.freeSpace = int16_t(spu.freeSpace + r);
    spu.modified = true;
    ParseSequences(spu, 0, 0);

    const int remaining = spu.SequenceCount();
    int current = int(spu.currentSequence);
    if (current > index || current == remaining - 1)
        --current;
    if (current >= remaining - 1 || current < 0)
        current = 0;
    spu.SelectSequence(uint32_t(current));
    return 0;
}

int AddStop(SpuRecord &spu, PixelMap &map)
{
    if (spu.SequenceCount() == 0 || LastSequenceStops(spu))
        return -1;
    const SpuEditState before(spu);
    MakeRoom(spu, map, 6);
    const uint32_t codes[] = {kStpDsp, kCmdEnd};
    const uint16_t values[8] = {};
    // Reported by AddSequence when there is no room.
    if (AddSequence(spu,
                    spu.SequenceCount() - 1,
                    DelayMs(spu, -1) + FrameMsForLimits(spu),
                    codes,
                    values,
                    2)
        == 0)
        return 0;
    before.Restore(spu);
    return -1;
}

DurationRange DurationLimits(const SpuRecord &spu, int sequence)
{
    DurationRange range;
    const int n = spu.SequenceCount();
    if (sequence == -1)
        sequence = n - 1;
    const int p = sequence - 1;
    if (p < 0 || p >= n)
        return range;
    const int frame = FrameMsForLimits(spu);
    // Delays count units of 1024 ticks of the 90 kHz clock: 88 gives 88 * 1024 / 90 = 1001 ms. The
    // first sequence counts as time 0.
    const int base = p == 0 ? 0 : int(spu.sequences[size_t(p)].delay) * 1024 / 90;
    range.minimumMs = base + frame;
    int64_t maximum = kMaxDurationMs;
    const SpuRecord *next = spu.nextInStream;
    // A next unit that starts 5 seconds later allows 4960 ms at 40 ms a frame. Without a later
    // unit only kMaxDurationMs limits the time.
    if (next && next->contPts > spu.contPts)
        maximum = int64_t(next->contPts / 90) - int64_t(spu.contPts / 90) - frame;
    // When the next unit starts too soon, the minimum wins, which keeps the sequence behind its
    // predecessor.
    maximum = std::max<int64_t>(maximum, range.minimumMs);
    range.maximumMs = int(std::min<int64_t>(maximum, kMaxDurationMs));
    return range;
}

int SetDuration(SpuRecord &spu, int ms, int sequence)
{
    const int n = spu.SequenceCount();
    if (sequence == -1)
        sequence = n - 1;
    if (sequence < 0 || sequence >= n)
        return -1;
    const DurationRange range = DurationLimits(spu, sequence);
    ms = std::max(ms, range.minimumMs);
    ms = std::min(ms, range.maximumMs);
    ControlSequence &s = spu.sequences[size_t(sequence)];
    s.delay = DelayUnits(ms, FormatOf(spu));
    if (int(s.offset) + 2 <= int(spu.size))
        PutBE16(spu.bytes.data(), s.offset, s.delay);
    spu.modified = true;
    return 0;
}

int RemoveStop(SpuRecord &spu)
{
    return RemoveSequence(spu, -1);
}

int AddFadeIn(SpuRecord &spu, PixelMap &map, bool quiet)
{
    const SpuEditState before(spu);
    auto report = [&](const char *text) {
        before.Restore(spu);
        if (!quiet)
            AlertMessage(text);
        return -1;
    };
    if (spu.SequenceCount() != 2)
        return -1;
    if (EnsureAnalysed(spu, map) != 0)
        return -1;
    const int duration = DelayMs(spu, -1);
    const int k = duration / 8 / FrameMsForLimits(spu);
    int steps = std::min(16, k);
    if (k <= 0)
        return report("Duration too short to add fade-in");
    MakeRoom(spu, map, 8 * steps);
    const int m = spu.freeSpace > 0 ? spu.freeSpace / 8 : 0;
    if (m < 4)
        return report("Not enough room to add fade-in");
    steps = std::min(steps, m);
    if (int(spu.sequences.back().delay) * 1024 / 90 < 1000)
        return report("Subtitle too short to add fade-in (minimum 1s)");

    const int step = duration / steps / 8;
    const int average = AverageContrast(spu);
    const uint32_t codes[] = {kSetContr, kCmdEnd};
    const uint16_t values[8] = {};
    for (int s = 1; s <= steps; ++s) {
        // Each step lands just before the stop sequence, so the times increase.
        if (AddSequence(spu, spu.SequenceCount() - 2, s * step, codes, values, 2) != 0) {
            before.Restore(spu);
            return -1;
        }
    }
    for (int i = 0; i <= steps; ++i) {
        spu.SelectSequence(uint32_t(i));
        SetContrastIn(spu, i, i * average / steps, 4);
    }
    spu.modified = true;
    return 0;
}

int RemoveFade(SpuRecord &spu, PixelMap &map)
{
    const int n = spu.SequenceCount();
    if (n < 3)
        return -1;
    if (EnsureAnalysed(spu, map) != 0)
        return -1;
    int largest = 0;
    for (int i = 1; i < n - 1; ++i) {
        const auto &commands = spu.sequences[size_t(i)].commands;
        if (commands.size() != 2 || commands[0].code != kSetContr)
            return -1;
        for (int t = 0; t < 4; ++t)
            largest = std::max<int>(largest, commands[0].values[t]);
    }
    const SpuEditState before(spu);
    while (spu.SequenceCount() >= 3)
        if (RemoveSequence(spu, 1) != 0) {
            before.Restore(spu);
            return -1;
        }
    return SetContrast(spu, map, largest, 4);
}

int64_t EndPts(const SpuRecord &spu)
{
    // The sum wraps at 32 bits like the time stamps themselves; 4000 ms adds 360000 ticks. With a
    // single sequence the unit lasts until the next one starts, and -1 means the end is unknown.
    if (spu.SequenceCount() > 1)
        return int64_t(uint32_t(spu.rawPts + uint32_t(DelayMs(spu, -1)) * 90u));
    if (spu.nextInStream)
        return spu.nextInStream->rawPts;
    return -1;
}

int PixelDataStart(const SpuRecord &spu)
{
    int lo = std::min(spu.topFieldOffset, spu.bottomFieldOffset);
    if (spu.analysed && spu.lineOffsets.size() >= 2)
        lo = std::min({lo, int(spu.lineOffsets[0]), int(spu.lineOffsets[1])});
    return lo;
}

void MovePixelDataToFront(SpuRecord &spu)
{
    const int lo = PixelDataStart(spu);
    const int t = spu.SequenceCount() ? spu.sequences[0].offset : spu.tableOffset;
    const int k = lo - 4;
    if (k <= 0 || lo > t || t > int(spu.size))
        return;
    uint8_t *u = spu.bytes.data();
    std::memmove(u + 4, u + lo, size_t(t - lo));
    std::memset(u + t - k, 0, size_t(k));
    spu.topFieldOffset = uint16_t(spu.topFieldOffset - k);
    spu.bottomFieldOffset = uint16_t(spu.bottomFieldOffset - k);
    for (auto &offset : spu.lineOffsets)
        if (offset >= lo && offset <= t)
            offset = uint16_t(offset - k);
    WriteFieldOffsets(spu, spu.topFieldOffset, spu.bottomFieldOffset);
    if (spu.slack >= 0)
        spu.slack = int16_t(std::min(spu.slack + k, 32767));
}

bool ShiftTable(SpuRecord &spu, int d)
{
    d = d / 2 * 2;
    if (d == 0)
        return true;
    const int size = spu.size;
    const int table = spu.tableOffset;
    if (table > size || size + d > int(spu.bytes.size()) || size + d > kMaxUnitSize || table + d < 4)
        return false;
    // The table may only come as close to the pixel data as the slack allows.
    if (d < 0 && (spu.slack < 0 || -d > spu.slack))
        return false;
    const SpuEditState before(spu);
    uint8_t *u = spu.bytes.data();
    std::memmove(u + table + d, u + table, size_t(size - table));
    for (auto &s : spu.sequences) {
        s.offset = uint16_t(s.offset + d);
        s.next = uint16_t(s.next + d);
        if (int(s.offset) + 4 <= size + d)
            PutBE16(u, size_t(s.offset) + 2, s.next);
    }
    spu.size = uint16_t(size + d);
    spu.tableOffset = uint16_t(table + d);
    PutBE16(u, 0, spu.size);
    PutBE16(u, 2, spu.tableOffset);
    // Sequences that do not all lie inside the table do not move with it.
    if (CountSequences(spu) != spu.SequenceCount()) {
        before.Restore(spu);
        return false;
    }
    spu.freeSpace = int16_t(spu.freeSpace - d);
    if (spu.slack >= 0)
        spu.slack = int16_t(std::min(spu.slack + d, 32767));
    Reparse(spu, spu.currentSequence);
    return true;
}

int MakeRoom(SpuRecord &spu, PixelMap &map, int n)
{
    if (EnsureAnalysed(spu, map) != 0)
        return -1;
    const SpuEditState before(spu);
    if (n > spu.slack && PixelDataStart(spu) != 4)
        MovePixelDataToFront(spu);
    if (n <= spu.slack && ShiftTable(spu, -n))
        return n;
    // No room made: the pixel data stays where it was.
    before.Restore(spu);
    return 0;
}

} // namespace qm
