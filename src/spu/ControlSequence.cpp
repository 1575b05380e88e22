// Parsing the display control sequence table, delay conversions, single-command
// rewrites and the command listing. Every read is checked against the unit size.
#include "spu/ControlSequence.h"

#include "base/Bytes.h"
#include "base/ReportHooks.h"
#include "spu/Picture.h"
#include "spu/SpuRecord.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace qm {

namespace {

// Errors counted in the whole process, from every thread, until ResetParseErrorReports. It goes on
// rising after the messages stop, so ParseErrorReports also includes the errors that were not
// shown.
std::atomic<int> gParseErrorReports{0};
// Set while CountSequences parses: its errors are neither shown nor counted.
thread_local bool gQuietParse = false;

// Counts one parse error; true while its message may still be shown.
bool CountReport(bool &fourth)
{
    fourth = false;
    if (gQuietParse)
        return false;
    // fetch_add gives the count before this error: 0 to 3 let the message through, 3 being the
    // fourth and last one, which carries the closing note. From 4 on the error is only counted.
    int n = gParseErrorReports.fetch_add(1);
    fourth = n == 3;
    return n < 4;
}

// The sector named in an offset error: that of the unit's last pack, or 0 when supOffset is set or
// there are no packs to name.
uint32_t LastPackSector(const SpuRecord &spu)
{
    if (spu.supOffset != -1 || spu.packCount == 0)
        return 0;
    return spu.packs[spu.packCount - 1].sectorInFile;
}

// Used before a sequence is added for the bad offset, so the record keeps the sequences parsed so
// far and the last of them still has the link that led here. The result is -1 whether or not a
// message is shown.
int OffsetError(SpuRecord &spu, int offset)
{
    bool fourth = false;
    if (CountReport(fourth)) {
        uint32_t sector = LastPackSector(spu);
        LogF(0, "Error in Parse Command at LBA %u: Offset to DCSQT %d", sector, offset);
        std::string text = Format(
            "Serious error while parsing commands at LBA %u\nSomething is wrong with this SPU\n",
            sector);
        if (fourth)
            text += "\nI won't report this error again";
        AlertMessage(text);
    }
    return -1;
}

// A code of 0 or more means an unknown command and what is ignored (it may be null); a negative
// code means that what holds the reason.
int CommandError(SpuRecord &spu, ControlSequence &seq, const char *what, int code)
{
    bool fourth = false;
    if (CountReport(fourth)) {
        std::string text;
        if (code >= 0)
            text = Format("Inconsistent data in subpic %u at LBA %u. Unknown command %d\nIgnoring "
                          "this subpic.",
                          spu.spuNumber,
                          spu.FirstSectorInFile(),
                          code);
        else
            text = Format("Inconsistent data in subpic %u at LBA %u. %s\nIgnoring this subpic.",
                          spu.spuNumber,
                          spu.FirstSectorInFile(),
                          what);
        if (fourth)
            text += "\nI won't report this error again";
        AlertMessage(text);
    }
    // A sequence that links to itself ends the chain, so the record now treats the broken sequence
    // as the last one. Only the record changes; the link in the unit's bytes stays.
    seq.next = seq.offset;
    return -1;
}

// Reads the CHG_COLCON parameters at p (just after the opcode). False when they run
// past the end of the unit.
bool ReadColourChange(const uint8_t *u, int size, int &p, ColourChange &change)
{
    if (p + 2 > size)
        return false;
    p += 2; // parameter size, not used
    int bands = 0;
    for (; bands < kMaxBands; ++bands) {
        if (p + 4 > size)
            return false;
        // The terminator has to be looked for before the four bytes are taken as a band, since
        // they would also read as one.
        if (GetBE32(u, size_t(p)) == 0x0FFFFFFF)
            break;
        ColourBand band;
        band.topLine = GetBE16(u, size_t(p));
        band.pointCount = uint8_t(u[p + 2] >> 4);
        band.bottomLine = GetBE16(u, size_t(p + 2)) & 0x0FFF;
        p += 4;
        for (int k = 0; k < band.pointCount; ++k) {
            if (p + 6 > size)
                return false;
            // A band may declare up to 15 points; the first eight are kept, the others
            // are stepped over.
            if (k < kMaxBandPoints) {
                ColourBandPoint point;
                point.column = GetBE16(u, size_t(p));
                UnpackNibbles(u[p + 2], u[p + 3], point.colours);
                UnpackNibbles(u[p + 4], u[p + 5], point.contrasts);
                band.points.push_back(point);
            }
            p += 6;
        }
        change.bands.push_back(std::move(band));
    }
    p += 4; // past the terminator (or the 4 bytes after the 64th band)
    change.bandCount = uint32_t(change.bands.size());
    // After a full set of bands the last four bytes were stepped over without a check, so the
    // position is tested here. After a terminator this always holds.
    return p <= size;
}

} // namespace

int ParseErrorReports()
{
    return gParseErrorReports.load();
}

void ResetParseErrorReports()
{
    gParseErrorReports = 0;
}

// The values come out in reverse order of the nibbles: bytes 0x12 0x34 give values[3] = 1,
// values[2] = 2, values[1] = 3, values[0] = 4. PackNibbles and the listing rely on the same order.
void UnpackNibbles(uint8_t byte1, uint8_t byte2, uint16_t values[4])
{
    values[3] = byte1 >> 4;
    values[2] = byte1 & 0x0F;
    values[1] = byte2 >> 4;
    values[0] = byte2 & 0x0F;
}

void PackNibbles(const uint16_t values[4], uint8_t &byte1, uint8_t &byte2)
{
    // The inverse of UnpackNibbles. The high nibbles need no mask because the cast to a byte drops
    // whatever is shifted beyond bit 7.
    byte1 = uint8_t((values[3] << 4) | (values[2] & 0x0F));
    byte2 = uint8_t((values[1] << 4) | (values[0] & 0x0F));
}

// Follows the chain of sequences and refills the record from the unit's bytes. An index of 0 or
// less parses the whole table from tableOffset and ignores the offset given; a higher index keeps
// the earlier sequences and goes on at offset. Besides the sequences it sets the area, size, field
// offsets and colour changes, and these keep what was read before an error. 0 when the chain ends
// properly, otherwise -1.
int ParseSequences(SpuRecord &spu, int index, int offset)
{
    if (!spu.loaded)
        return -1;
    const int size = spu.size;
    const uint8_t *u = spu.bytes.data();
    if (index <= 0) {
        index = 0;
        offset = spu.tableOffset;
    }
    // Sequence index and every later one are parsed afresh.
    if (size_t(index) < spu.sequences.size())
        spu.sequences.resize(size_t(index));
    // Colour changes are tied to their sequence by index only. Those of the sequences about to be
    // parsed again must go, or they would be in the list twice.
    std::erase_if(spu.colourChanges,
                  [&](const ColourChange &c) { return c.sequenceIndex >= uint32_t(index); });
    // A chain that comes back to the offset of a sequence parsed before would loop. A
    // unit has a few sequences: they are looked through, and only a long table gets a
    // map of the offsets seen.
    constexpr size_t kLookThrough = 32;
    std::vector<bool> seen;
    auto seenBefore = [&](int at) {
        if (spu.sequences.size() <= kLookThrough)
            return std::any_of(spu.sequences.begin(),
                               spu.sequences.end(),
                               [&](const ControlSequence &s) { return s.offset == at; });
        // Built once, when the 33rd sequence has been parsed and its link is checked. The size of
        // at least 1 keeps the map from looking unbuilt.
        if (seen.empty()) {
            seen.assign(size_t(std::max(size, 1)), false);
            for (const auto &s : spu.sequences)
                if (s.offset < size)
                    seen[s.offset] = true;
        }
        return bool(seen[size_t(at)]);
    };
    // The commands of a sequence are collected here first, so that each sequence gets
    // its list in one allocation.
    thread_local std::vector<SpuCommand> commands;
    struct KeepSmall // a freak table's commands are not kept for the thread's life
    {
        std::vector<SpuCommand> &list;
        ~KeepSmall()
        {
            if (list.capacity() > 256) {
                list.clear();
                list.shrink_to_fit();
            }
        }
    } keepSmall{commands};
    if (index == 0 && spu.sequences.capacity() < 2)
        spu.sequences.reserve(2);

    while (true) {
        // The four bytes of delay and link must fit: in a unit of 100 bytes offset 96 is the last
        // one accepted.
        if (offset < 0 || offset >= size || offset + 4 > size)
            return OffsetError(spu, offset);
        const int i = int(spu.sequences.size());
        spu.sequences.emplace_back();
        ControlSequence &seq = spu.sequences.back();
        seq.offset = uint16_t(offset);
        seq.delay = GetBE16(u, size_t(offset));
        seq.next = GetBE16(u, size_t(offset + 2));
        // Once the map exists it replaces the search through the list, so each new sequence has to
        // enter itself.
        if (!seen.empty())
            seen[size_t(offset)] = true;
        // The list belongs to the thread and still holds the commands of the previous sequence or
        // call.
        commands.clear();
        // Stores the commands read so far before reporting, so that a broken sequence still shows
        // what came before the error.
        auto fail = [&](const char *what, int code) {
            seq.commands.assign(commands.begin(), commands.end());
            return CommandError(spu, seq, what, code);
        };

        int p = offset + 4;
        bool ended = false;
        while (!ended) {
            if (p >= size)
                return fail("The command list runs past the end of the SPU", -1);
            SpuCommand cmd;
            cmd.code = u[p];
            cmd.offset = uint16_t(p);
            // n counts the opcode as well as its parameters, so 7 for SET_DAREA is one opcode and
            // six bytes.
            auto need = [&](int n) { return p + n <= size; };
            switch (cmd.code) {
            case kFstaDsp:
            case kStaDsp:
            case kStpDsp:
                p += 1;
                break;
            case kSetColor:
            case kSetContr:
                if (!need(3))
                    return fail("The command list runs past the end of the SPU", -1);
                cmd.valueCount = 4;
                UnpackNibbles(u[p + 1], u[p + 2], cmd.values);
                p += 3;
                break;
            case kSetDarea: {
                if (!need(7))
                    return fail("The command list runs past the end of the SPU", -1);
                cmd.valueCount = 4;
                const uint8_t *b = u + p;
                // Two 12-bit numbers share three bytes, the middle one split between them: 00 02
                // CF gives sx = 0 and ex = 0x2CF = 719.
                uint16_t sx = uint16_t((b[1] << 4) | (b[2] >> 4));
                uint16_t ex = uint16_t(((b[2] & 0x0F) << 8) | b[3]);
                uint16_t sy = uint16_t((b[4] << 4) | (b[5] >> 4));
                uint16_t ey = uint16_t(((b[5] & 0x0F) << 8) | b[6]);
                cmd.values[0] = ey;
                cmd.values[1] = sy;
                cmd.values[2] = ex;
                cmd.values[3] = sx;
                // Only the first sequence defines the unit's area. A SET_DAREA in a later one is
                // kept in its command list and nowhere else.
                if (i == 0) {
                    spu.area[0] = sx;
                    spu.area[1] = sy;
                    spu.area[2] = ex;
                    spu.area[3] = ey;
                    // Once the unit is analysed, the home area is no longer taken from the bytes,
                    // so a new parse leaves it alone.
                    if (!spu.analysed)
                        std::memcpy(spu.homeArea, spu.area, sizeof spu.area);
                    spu.width = int(ex) - int(sx) + 1;
                    // Both ends are inclusive, hence the 1. The bottom is held to the picture for
                    // the height only; area[3] keeps the value read. With a picture of 576 lines,
                    // sy = 500 and ey = 600 give 575 - 500 + 1 = 76.
                    spu.height = std::min<int>(ey, PictureHeight(spu) - 1) - int(sy) + 1;
                }
                p += 7;
                break;
            }
            case kSetDspxa:
                if (!need(5))
                    return fail("The command list runs past the end of the SPU", -1);
                cmd.valueCount = 2;
                // Unlike the area, the field offsets are taken from every sequence, so after the
                // parse the record holds those of the last SET_DSPXA in the chain.
                cmd.values[0] = spu.topFieldOffset = GetBE16(u, size_t(p + 1));
                cmd.values[1] = spu.bottomFieldOffset = GetBE16(u, size_t(p + 3));
                p += 5;
                break;
            case kChgColcon: {
                // ReadColourChange expects the position after the opcode and moves it past the
                // parameters itself.
                p += 1;
                ColourChange change;
                change.sequenceIndex = uint32_t(i);
                if (!ReadColourChange(u, size, p, change))
                    return fail("The command list runs past the end of the SPU", -1);
                if (!gQuietParse)
                    LogF(0, "Found CHG_COLCON, %u bands defined", change.bandCount);
                spu.colourChanges.push_back(std::move(change));
                break;
            }
            case kCmdEnd:
                ended = true;
                break;
            default:
                // The length of an unknown command is not known, so the parse cannot step over it.
                // It is stored first, which makes it the last command in the broken sequence's
                // list.
                commands.push_back(cmd);
                return fail(nullptr, int(cmd.code));
            }
            commands.push_back(cmd);
        }
        seq.commands.assign(commands.begin(), commands.end());
        if (seq.next == seq.offset)
            return 0;
        offset = seq.next;
        // A link beyond the unit must not be looked up in the map, which has one entry per byte;
        // the check at the top of the loop reports it instead. A link backwards is accepted unless
        // it hits a sequence already parsed, as in 200 to 240 and back to 200.
        if (offset < size && seenBefore(offset))
            return CommandError(spu, seq, "Its control sequences form a loop", -1);
    }
}

// Stricter than a parse without messages: a unit with any CHG_COLCON also gives -1, though the
// record has been filled by then. The quiet flag belongs to the thread, so errors met on other
// threads are still reported.
int ParseSequencesSilently(SpuRecord &spu)
{
    gQuietParse = true;
    const int parsed = ParseSequences(spu, 0, 0);
    gQuietParse = false;
    return parsed == 0 && spu.colourChanges.empty() ? 0 : -1;
}

int CountSequences(const SpuRecord &spu)
{
    // The size test comes first because the two header words are read next. They must agree with
    // the record's size and table offset, otherwise the count is -1.
    if (!spu.loaded || spu.size < 4 || size_t(spu.size) > spu.bytes.size()
        || GetBE16(spu.bytes.data(), 0) != spu.size
        || GetBE16(spu.bytes.data(), 2) != spu.tableOffset)
        return -1;
    // The parse writes into the record it is given, so it runs on a copy of the unit's bytes and
    // the caller's record stays as it is.
    SpuRecord fresh;
    fresh.videoFormat = FormatOf(spu);
    fresh.size = spu.size;
    fresh.tableOffset = spu.tableOffset;
    fresh.bytes.assign(spu.bytes.begin(), spu.bytes.begin() + spu.size);
    fresh.loaded = true;
    fresh.analysed = true; // keeps the home area out of it
    gQuietParse = true;
    const int parsed = ParseSequences(fresh, 0, 0);
    gQuietParse = false;
    return parsed == 0 ? fresh.SequenceCount() : -1;
}

namespace {

double FrameMs(VideoFormat format)
{
    return IsPal(format) ? 40.0 : double(33.366665f);
}

} // namespace

int DelayWordToMs(uint16_t delay, VideoFormat format)
{
    // One unit of the delay word is 1024 ticks of the 90 kHz clock, about 11.38 ms. The time is
    // rounded up to whole frames because DelayUnits rounds down: 40 ms in PAL is 3600 / 1024 = 3
    // units, which is 34.1 ms and becomes one frame of 40 ms again.
    double t = double(delay) * 11.377777777777778;
    double f = FrameMs(format);
    return int(std::ceil(t / f) * f);
}

int DelayMs(const SpuRecord &spu, int sequence)
{
    if (spu.sequences.empty())
        return 0;
    // An index outside the list, such as -1, stands for the last sequence.
    if (sequence < 0 || sequence >= int(spu.sequences.size()))
        sequence = int(spu.sequences.size()) - 1;
    return DelayWordToMs(spu.sequences[size_t(sequence)].delay, FormatOf(spu));
}

uint16_t DelayUnits(int ms, VideoFormat format)
{
    uint32_t ticks;
    if (IsPal(format)) {
        // Rounds to the nearest frame first, then counts 3600 ticks a frame: 1000 ms is 25 frames,
        // 90000 ticks and 87 units. The other branch does the same with 3003 ticks.
        auto frames = int64_t(std::floor(ms * 0.025 + 0.5));
        ticks = uint32_t(frames & 0xFFFF) * 3600u;
    } else {
        auto frames = int64_t(std::floor(ms * 0.02997003 + 0.5));
        ticks = uint32_t(frames & 0xFFFF) * 3003u;
    }
    // The word is 16 bits: a longer time is held at the longest one it can say.
    return uint16_t(std::min<uint32_t>(ticks / 1024, 0xFFFF));
}

void WriteArea(SpuRecord &spu, int sx, int sy, int ex, int ey)
{
    // The parse takes the last SET_DAREA of the first sequence: every one of them is
    // written, so that the bytes say what the record says.
    if (spu.sequences.empty())
        return;
    // Changes the bytes and the parsed values together, so no new parse is needed. The record's
    // area, width and height are not touched here.
    for (auto &c : spu.sequences[0].commands) {
        if (c.code != kSetDarea || c.offset + 7 > int(spu.size))
            continue;
        uint8_t *b = spu.bytes.data() + c.offset;
        b[1] = uint8_t(sx >> 4);
        // The shared middle byte takes the low four bits of the start and the high four of the
        // end: sx = 40 and ex = 679 become 02 82 A7. Coordinates above 4095 lose their upper bits.
        b[2] = uint8_t(((sx & 0x0F) << 4) | ((ex >> 8) & 0x0F));
        b[3] = uint8_t(ex);
        b[4] = uint8_t(sy >> 4);
        b[5] = uint8_t(((sy & 0x0F) << 4) | ((ey >> 8) & 0x0F));
        b[6] = uint8_t(ey);
        c.values[0] = uint16_t(ey);
        c.values[1] = uint16_t(sy);
        c.values[2] = uint16_t(ex);
        c.values[3] = uint16_t(sx);
    }
}

void WriteFieldOffsets(SpuRecord &spu, int top, int bottom)
{
    if (spu.sequences.empty())
        return;
    // Covers every SET_DSPXA of the first sequence and none in later ones. Like WriteArea it keeps
    // bytes and parsed values in step and leaves the record's own fields, topFieldOffset and
    // bottomFieldOffset, to the caller.
    for (auto &c : spu.sequences[0].commands) {
        if (c.code != kSetDspxa || c.offset + 5 > int(spu.size))
            continue;
        PutBE16(spu.bytes.data(), size_t(c.offset + 1), uint16_t(top));
        PutBE16(spu.bytes.data(), size_t(c.offset + 3), uint16_t(bottom));
        c.values[0] = uint16_t(top);
        c.values[1] = uint16_t(bottom);
    }
}

int ReplaceCommandCode(SpuRecord &spu, uint32_t oldCode, uint32_t newCode, int sequence)
{
    int at = spu.FindCommand(oldCode, sequence);
    if (at < 0)
        return -1;
    // Only the opcode byte is replaced and nothing is moved, so the new command must take as many
    // parameter bytes as the old one. Otherwise the following parse would read parameters as
    // commands.
    spu.bytes[size_t(at)] = uint8_t(newCode);
    ParseSequences(spu, 0, 0);
    // The parse has rebuilt the sequence list, so the current sequence is selected again.
    spu.SelectSequence(spu.currentSequence);
    if (oldCode != newCode)
        spu.modified = true;
    return 0;
}

// Gives one piece of text per call and moves the cursors on. Begin with sequence 0 and command -1,
// which stands for the heading of a sequence. The last piece comes with -1 and the cursors back at
// the beginning, so its text has to be used too; a sequence cursor out of range also gives -1 but
// leaves the text alone.
int ListCommands(const SpuRecord &spu, std::string &text, int &sequenceCursor, int &commandCursor)
{
    if (spu.sequences.empty() || sequenceCursor < 0 || sequenceCursor >= int(spu.sequences.size()))
        return -1;
    const ControlSequence &seq = spu.sequences[size_t(sequenceCursor)];
    if (commandCursor == -1) {
        if (sequenceCursor == 0)
            text = "DCSQT: 0\n";
        else
            text = Format("DCSQT: %d -- Delay %.3fs\n",
                          sequenceCursor,
                          DelayMs(spu, sequenceCursor) * 0.001);
    } else if (commandCursor < int(seq.commands.size())) {
        const SpuCommand &c = seq.commands[size_t(commandCursor)];
        const uint16_t *v = c.values;
        switch (c.code) {
        case kFstaDsp:
            text = "  Forced Start\n";
            break;
        case kStaDsp:
            text = "  Start\n";
            break;
        case kStpDsp:
            text = "  Stop\n";
            break;
        case kSetColor:
            text = Format("  Set Color: e2=%d e1=%d p=%d b=%d\n", v[3], v[2], v[1], v[0]);
            break;
        case kSetContr:
            text = Format("  Set Transparency: e2=%d e1=%d p=%d b=%d\n", v[3], v[2], v[1], v[0]);
            break;
        case kSetDarea:
            text = Format("  Set Display Area: sx=%d ex=%d sy=%d ey=%d \n", v[3], v[2], v[1], v[0]);
            break;
        case kSetDspxa:
            text = "  Set field indexes\n";
            break;
        case kChgColcon:
            // The command itself holds no values for CHG_COLCON; its parameters are found through
            // the sequence index. This text contains RTF paragraph marks, which the other
            // commands' texts do not.
            for (const auto &change : spu.colourChanges) {
                if (change.sequenceIndex != uint32_t(sequenceCursor))
                    continue;
                text = Format("  CHG_COLCON\n\\par  Number of bands %u\n\\par ", change.bandCount);
                for (size_t b = 0; b < change.bands.size(); ++b) {
                    const ColourBand &band = change.bands[b];
                    // This is the number of points the band declares, up to 15. The loop below
                    // prints the stored ones, so it may show fewer.
                    text += Format("   %zu - Number of columns %d\n\\par ", b, band.pointCount);
                    text += Format("    Top Line %d\n\\par ", band.topLine);
                    text += Format("    Bot. Line %d\n\\par ", band.bottomLine);
                    for (size_t k = 0; k < band.points.size(); ++k) {
                        const ColourBandPoint &pt = band.points[k];
                        text += Format("    %zu -- Start column %d\n\\par ", k, pt.column);
                        text += Format("     New colors: %d %d %d %d\n\\par ",
                                       pt.colours[0],
                                       pt.colours[1],
                                       pt.colours[2],
                                       pt.colours[3]);
                        text += Format("     New alphas: %d %d %d %d\n\\par ",
                                       pt.contrasts[0],
                                       pt.contrasts[1],
                                       pt.contrasts[2],
                                       pt.contrasts[3]);
                    }
                }
                break;
            }
            break;
        case kCmdEnd:
            text = "  End of commands\n";
            break;
        default:
            break;
        }
    }
    ++commandCursor;
    if (commandCursor < int(seq.commands.size()))
        return 0;
    // The sequence is finished: the next call starts with the heading of the following one, or of
    // the first one again after the last.
    commandCursor = -1;
    if (sequenceCursor + 1 >= int(spu.sequences.size())) {
        sequenceCursor = 0;
        return -1;
    }
    ++sequenceCursor;
    return 0;
}

} // namespace qm
