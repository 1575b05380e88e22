// Hearing-impaired text removal and text erasure, placed by the OCR's character records.
#include "ocr/HearingImpaired.h"

#include "spu/PixelMap.h"
#include "spu/SpuRecord.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace qm {

namespace {

// Removes speaker labels and bracketed passages by cutting pixel columns out of a unit's bitmap,
// using the OCR records only to locate them. HideHearingImpaired drives the automatic pass, and
// EraseRecords cuts a given range of records; both end up in EraseShiftedRun, which closes up the
// rows of one text line. The cuts leave the records untouched, so several cuts on one line need
// the running shift kept by ErasePass. After the last cut FinishErasure re-encodes the unit and
// negates ocrBoxCount, and OCR must run again before the records can place another erasure.
constexpr char kLineEnd = '\n';
constexpr char kBlank = ' ';
constexpr char kDash = '-';
constexpr char kColon = ':';
constexpr char kNote = '#';

// Only the low byte is kept, so that a record compares directly with the one-byte bracket
// characters.
char CharOf(const OcrCharBox &b)
{
    return char(b.character & 0xFF);
}

// The opening position 0-2 of c, or -1.
int OpeningPosition(const BracketPairs &brackets, char c)
{
    for (int k = 0; k < 3; ++k)
        if (brackets[size_t(k)] == c)
            return k;
    return -1;
}

// The six characters are mirrored: openings at 0 to 2, closings at 3 to 5, so position 0 pairs
// with 5, 1 with 4 and 2 with 3.
bool ClosesPosition(const BracketPairs &brackets, int opening, char c)
{
    return brackets[size_t(5 - opening)] == c;
}

bool IsAnyClosing(const BracketPairs &brackets, char c)
{
    return brackets[3] == c || brackets[4] == c || brackets[5] == c;
}

// Where the lowest text line stands in the frame.
int BottomLine(const SpuRecord &spu)
{
    return spu.area[1] + spu.baseline;
}

// After an erasure: re-encode, mark the records out of date and, when the lowest line
// now stands higher, move the unit down by the difference.
void FinishErasure(SpuRecord &spu,
                   PixelMap &map,
                   int bottomBefore,
                   const TextEraseSettings &settings)
{
    EncodeUnit(spu, map, false, settings.edit.Encode());
    // The sign is the out-of-date flag: CurrentRecords then gives 0, and HideHearingImpaired takes
    // a negative count as the cue to run OCR again. The count must be positive here, or negating
    // it would make old records look current.
    spu.ocrBoxCount = -spu.ocrBoxCount;
    if (!settings.alignBottom || spu.empty)
        return;
    const int bottomAfter = BottomLine(spu);
    // Rows count downwards. With the lowest line at 440 before and 410 after, verticalMove is
    // reduced by 30.
    if (bottomAfter < bottomBefore)
        SetVerticalMove(spu, map, spu.verticalMove - (bottomBefore - bottomAfter), settings.edit);
}

// The record count while the records describe the bitmap, else 0.
int CurrentRecords(const SpuRecord &spu)
{
    return spu.ocrBoxCount > 0 ? std::min(spu.ocrBoxCount, int32_t(spu.ocrBoxes.size())) : 0;
}

} // namespace

// Each bracket must open its line, after blanks and dashes at most, but may close on a later one.
// With round brackets as a pair, "- (door" followed by "slams)" passes, while "(sigh) Hello" fails
// at the H. An empty text, a line of blanks alone or a bracket left open gives false.
bool IsWhollyBracketed(const SpuRecord &spu, const BracketPairs &brackets)
{
    const OcrText &text = spu.ocrText;
    auto lineAt = [&](int i) { return i < kOcrLines ? text[size_t(i)].data() : nullptr; };
    auto length = [&](int i) { return int(strnlen(text[size_t(i)].data(), kOcrLineSize)); };
    if (text[0][0] == '\0')
        return false;
    int line = 0;
    while (line < kOcrLines && text[size_t(line)][0] != '\0') {
        const char *s = lineAt(line);
        int n = length(line);
        int i = 0;
        while (i < n && (s[i] == kBlank || s[i] == kDash))
            ++i;
        const int opening = i < n ? OpeningPosition(brackets, s[i]) : -1;
        if (opening < 0)
            return false;
        // The paired closing character, on this line or a following one.
        ++i;
        for (;;) {
            if (i >= n) {
                ++line;
                if (line >= kOcrLines || text[size_t(line)][0] == '\0')
                    return false;
                s = lineAt(line);
                n = length(line);
                i = 0;
                continue;
            }
            if (ClosesPosition(brackets, opening, s[i]))
                break;
            ++i;
        }
        // Further closing characters are accepted because the search above stops at the first
        // match: in "((sigh))" the second closing bracket is still to come.
        for (++i; i < n; ++i)
            if (s[i] != kBlank && !IsAnyClosing(brackets, s[i]))
                return false;
        ++line;
    }
    return true;
}

namespace {

// EraseRun with the columns of the records moved by shift, for a later erasure on a
// line that an earlier one of the same pass has already closed up. moved gets how far
// the pixels right of this cut move: left by the cut, right again by the re-centring.
int EraseShiftedRun(SpuRecord &spu,
                    PixelMap &map,
                    int first,
                    int last,
                    bool restoreHome,
                    bool recenter,
                    int shift,
                    int *moved)
{
    if (moved)
        *moved = 0;
    if (restoreHome)
        RestoreHomeArea(spu, map);
    const int count = CurrentRecords(spu);
    if (last >= count || first < 0 || first > last)
        return -1;
    const auto &boxes = spu.ocrBoxes;
    // A line end has no pixels of its own. Once it is dropped, the right edge below is found with
    // the margin used for the last letter of a line.
    if (CharOf(boxes[size_t(last)]) == kLineEnd)
        --last;
    if (last < first)
        return 0; // only a line end: no pixels to cut

    // The band of rows of first's line.
    int minY = boxes[size_t(first)].y0, maxY = boxes[size_t(first)].y1;
    auto stops = [&](int i) {
        const char c = CharOf(boxes[size_t(i)]);
        return c == kLineEnd || c == '\0';
    };
    // The band covers the whole line, not just the run. All letters right of the cut must move
    // together, and a taller one would otherwise be torn at the edge of the band.
    for (int i = first; i < count && !stops(i); ++i) {
        minY = std::min(minY, boxes[size_t(i)].y0);
        maxY = std::max(maxY, boxes[size_t(i)].y1);
    }
    for (int i = first; i >= 0 && !stops(i); --i) {
        minY = std::min(minY, boxes[size_t(i)].y0);
        maxY = std::max(maxY, boxes[size_t(i)].y1);
    }
    const int rows = PixelMap::RowsFor(spu.width, spu.height);
    const int top = std::max(minY - 3, 0);
    const int bottom = std::min({maxY + 3, spu.height - 1, rows - 1});

    // The columns: halfway to the neighbours on the same line, else a margin.
    const OcrCharBox &f = boxes[size_t(first)];
    const OcrCharBox &l = boxes[size_t(last)];
    int left, right;
    // With the previous letter ending at 40 and the run starting at 45, the cut starts at (40 + 45
    // + 1) / 2 = 43.
    if (first > 0 && boxes[size_t(first - 1)].line == f.line)
        left = (boxes[size_t(first - 1)].x1 + f.x0 + 1) / 2;
    else
        left = std::max(f.x0 - 5, int(spu.contentLeft));
    if (last + 1 < count && CharOf(boxes[size_t(last + 1)]) != kLineEnd)
        right = (l.x1 + boxes[size_t(last + 1)].x0 + 1) / 2;
    else
        right = l.x1 + 5;
    // Beside a blank the cut takes two more columns of the gap.
    if (first > 0 && CharOf(boxes[size_t(first - 1)]) == kBlank)
        left -= 2;
    if (last + 1 < count && CharOf(boxes[size_t(last + 1)]) == kBlank)
        right += 2;
    left += shift;
    right += shift;

    const float shear = f.shear;
    const int lineTop = f.lineTop;
    const int W = spu.width;
    const uint8_t background = spu.backgroundType < 4 ? spu.backgroundType : 0;
    for (int r = top; r <= bottom; ++r) {
        uint8_t *row = map.data() + size_t(r) * size_t(W);
        // The records hold the columns of the straightened line, but the bitmap still slants. With
        // a shear of 0.2, the row 10 below lineTop is cut 2 columns further left.
        const int d = int((r - lineTop) * shear);
        const int a = std::max(std::min(left - d, W - 1), 0);
        const int b = std::min(right - d + 1, W);
        if (b > a) {
            std::memmove(row + a, row + b, size_t(W - b));
            std::memset(row + W - (b - a), background, size_t(b - a));
        }
        // The whole row, including the text left of the cut, goes back right by half the cut,
        // which keeps a centred line centred.
        if (recenter) {
            const int h = std::min((right - left) / 2, W);
            if (h >= 0) {
                std::memmove(row + h, row, size_t(W - h));
                std::memset(row, background, size_t(h));
            }
        }
    }
    if (moved)
        *moved = -(right - left + 1) + (recenter ? std::max((right - left) / 2, 0) : 0);
    return 0;
}

// The erasures of one pass, each placed where the earlier ones of its line left the text.
struct ErasePass
{
    SpuRecord &spu;
    PixelMap &map;
    bool recenter;
    bool erased = false;
    // The sum of the moves so far, by the line number of the records. It holds only for text right
    // of the earlier cuts, so the runs of a line must come from left to right.
    std::map<int, int> lineShift;

    void Run(int first, int last)
    {
        const int line
            = first >= 0 && first < int(spu.ocrBoxes.size()) ? spu.ocrBoxes[size_t(first)].line : 0;
        int moved = 0;
        // Only the first run of a pass asks for the home area to be restored; the later ones work
        // on the map as the earlier cuts left it.
        if (EraseShiftedRun(spu, map, first, last, !erased, recenter, lineShift[line], &moved) == 0)
            lineShift[line] += moved;
        erased = true;
    }
};

} // namespace

// No shift is applied, so this suits one cut per line for each set of records. Encoding the unit
// and marking the records are left to the caller.
int EraseRun(SpuRecord &spu, PixelMap &map, int first, int last, bool restoreHome, bool recenter)
{
    return EraseShiftedRun(spu, map, first, last, restoreHome, recenter, 0, nullptr);
}

// A colon ends a label if at most one harmless blank came before it, or if the line has had no
// small letters so far. "John:" and "JOHN SMITH:" are cut; "John Smith:" is not.
void RemoveSpeakerLabels(SpuRecord &spu, PixelMap &map, const TextEraseSettings &settings)
{
    const int count = CurrentRecords(spu);
    if (count < 1)
        return;
    const int bottomBefore = BottomLine(spu);
    const auto &boxes = spu.ocrBoxes;
    auto ch = [&](int i) { return i >= 0 && i < count ? CharOf(boxes[size_t(i)]) : '\0'; };

    ErasePass pass{spu, map, settings.recenter, false, {}};
    int lineStart = 0;
    for (;;) {
        int words = 0;
        int labelStart = lineStart; // a second label on a line starts after the first
        bool upper = true;
        int from = lineStart; // where the search for the line's end begins
        bool scanEnded = false;
        int i = lineStart;
        for (;;) {
            if (i >= count - 1) {
                scanEnded = true;
                break;
            }
            const char c = ch(i);
            // A small l does not count as lower case, since OCR easily confuses it with a capital
            // I.
            if (c >= 'a' && c <= 'z' && c != 'l')
                upper = false;
            if (c == kBlank) {
                ++words;
                // A blank after a dash or before a colon counts 1, any other 3. One ordinary word
                // gap is thus enough to pass the limit of 1 for mixed-case labels.
                if (ch(i + 1) != kColon && !(i > 0 && ch(i - 1) == kDash))
                    words += 2;
                ++i;
                continue;
            }
            if (c == kLineEnd)
                break;
            if (c == kColon && (words <= 1 || upper)) {
                const char next = ch(i + 1);
                // A digit after the colon suggests a time such as 10:30, and an O may be a misread
                // zero, so neither makes a label.
                if (!(next >= '0' && next <= '9') && next != 'O') {
                    int end = i;
                    if (next == kBlank)
                        end = i + 1;
                    int start = labelStart;
                    // The dash that marks a speaker and the blank after it stay in the picture.
                    if (ch(start) == kDash)
                        ++start;
                    if (ch(start) == kBlank)
                        ++start;
                    pass.Run(start, end);
                    labelStart = end + 1;
                    // From here on only a line still without small letters can give another label,
                    // as in "JOHN: MARY: GO".
                    words = 2;
                    from = end;
                    if (!upper)
                        break;
                    i = end + 2;
                    continue;
                }
            }
            if (c != kColon && words >= 2 && !upper)
                break;
            ++i;
        }
        if (scanEnded)
            break;
        int next = -1;
        // The scan may have left the line in the middle, so its end is looked for separately.
        for (int j = from; j < count; ++j)
            if (ch(j) == kLineEnd) {
                next = j + 1;
                break;
            }
        if (next < 0)
            break;
        lineStart = next;
    }
    if (pass.erased)
        FinishErasure(spu, map, bottomBefore, settings);
}

// Only brackets closed on their own line are cut here; those running over several lines are left
// to the IsWhollyBracketed test. Positions come from the unchanged records, and the pass corrects
// them for earlier cuts.
void RemoveBracketed(SpuRecord &spu,
                     PixelMap &map,
                     const BracketPairs &brackets,
                     const TextEraseSettings &settings)
{
    const int count = CurrentRecords(spu);
    if (count < 1)
        return;
    const int bottomBefore = BottomLine(spu);
    const auto &boxes = spu.ocrBoxes;
    auto ch = [&](int i) { return CharOf(boxes[size_t(i)]); };

    ErasePass pass{spu, map, settings.recenter, false, {}};
    int i = 0;
    while (i < count) {
        int s = i;
        int opening = -1;
        for (; s < count; ++s)
            if ((opening = OpeningPosition(brackets, ch(s))) >= 0)
                break;
        if (opening < 0)
            break;
        int c = s + 1;
        while (c < count && ch(c) != kLineEnd && !ClosesPosition(brackets, opening, ch(c)))
            ++c;
        if (c >= count)
            break;
        if (ch(c) == kLineEnd) {
            i = c; // an unclosed bracket on this line: look again from its end
            continue;
        }
        int after = c + 1;
        while (after < count && (ch(after) == kBlank || ch(after) == kNote || ch(after) == kColon))
            ++after;
        // With nothing readable after the bracket, the marks before it go too: "- (sighs)" loses
        // its dash, while "- (sighs) Hello" keeps it.
        if (after >= count || ch(after) == kLineEnd || ch(after) == '\0') {
            while (s > 0 && (ch(s - 1) == kBlank || ch(s - 1) == kDash || ch(s - 1) == kNote))
                --s;
        }
        pass.Run(s, c);
        i = c + 1;
    }
    if (pass.erased)
        FinishErasure(spu, map, bottomBefore, settings);
}

// The range is split by line number, because EraseRun works on the rows of a single line. One cut
// per line needs no shift.
void EraseRecords(
    SpuRecord &spu, PixelMap &map, int first, int last, const TextEraseSettings &settings)
{
    const int count = CurrentRecords(spu);
    if (count < 1 || first < 0 || first > last)
        return;
    const int bottomBefore = BottomLine(spu);
    bool firstRun = true;
    for (int start = first; start <= last;) {
        int end = start;
        while (end + 1 <= last && end + 1 < count
               && spu.ocrBoxes[size_t(end + 1)].line == spu.ocrBoxes[size_t(start)].line)
            ++end;
        EraseRun(spu, map, start, end, firstRun, settings.recenter);
        firstRun = false;
        start = end + 1;
    }
    FinishErasure(spu, map, bottomBefore, settings);
}

// Turns a half-open selection into an inclusive range. An empty selection means the character
// before it: 5 to 5 gives record 5 - 1 = 4, and 0 to 0 gives false.
bool SelectedRecords(int start, int end, int boxCount, int &first, int &last)
{
    end = std::min(end, boxCount);
    if (start == end)
        start = end - 1;
    if (start < 0 || start >= end)
        return false;
    first = start;
    last = end - 1;
    return true;
}

// The wholly bracketed test comes first, since it alone handles brackets across lines. Each step
// that changes the bitmap is followed by a new OCR run, because the bracket search needs positions
// that match the text left after the labels are gone.
void HideHearingImpaired(SpuRecord &spu,
                         PixelMap &map,
                         OcrDriver &ocr,
                         const HearingImpairedSettings &settings)
{
    if (spu.ocrBoxCount <= 0)
        ocr.RunOcr(spu, map, settings.ocr);
    if (IsWhollyBracketed(spu, settings.brackets)) {
        HideBitmap(spu, map, settings.erase.edit);
        ocr.RunOcr(spu, map, settings.ocr);
        return;
    }
    if (settings.removeLabels) {
        RemoveSpeakerLabels(spu, map, settings.erase);
        if (spu.ocrBoxCount < 0)
            ocr.RunOcr(spu, map, settings.ocr);
    }
    RemoveBracketed(spu, map, settings.brackets, settings.erase);
    if (spu.ocrBoxCount < 0)
        ocr.RunOcr(spu, map, settings.ocr);
}

} // namespace qm
