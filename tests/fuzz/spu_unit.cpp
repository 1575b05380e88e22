// One subpicture unit: its bytes are laid into packs and loaded as the scan loads them,
// decoded, painted, edited and re-encoded. After every edit the unit's bytes, parsed by a
// fresh record, must describe the unit: an edit that succeeds leaves a unit that parses
// and whose pixels it did not touch decode as before; an edit that fails leaves the bytes
// as they were.
//
// Input: byte 0 the video format (even PAL, odd NTSC), bytes 1-15 five edits of three
// bytes (operation, two arguments), then the unit.
#include "FuzzSupport.h"
#include "PackBuilder.h"
#include "base/Bytes.h"
#include "spu/ControlSequence.h"
#include "spu/PixelMap.h"
#include "spu/Render.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "spu/SpuRecord.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace qm::fuzz {
namespace {

// Loads one unit from packs, then alternates painting and editing it. Edit takes a Snapshot
// through Decode before and after each operation and compares the two, while moves go through
// CheckMove, which compares against a snapshot taken at the home position. Decode works on a
// record rebuilt from the bytes and on a pixel map of its own, so checking leaves the caller's
// record and map alone. Paint looks for no particular picture; it exercises the renderers and
// analyses the unit into the shared map for the next edit.
constexpr size_t kHeader = 16;
constexpr int kEdits = 5;

// The unit as its bytes alone describe it.
struct Snapshot
{
    // Stays false when the size or table offset does not fit or the sequences do not parse; pixels
    // can still be empty when this is true, if the analysis fails.
    bool parses = false;
    int size = 0;
    int sx = 0, sy = 0, width = 0, height = 0; // height: within the frame
    int areaLines = 0;                         // the area's own height
    // The offsets must also lie past the first four bytes, which hold the size and the table
    // offset. Pixel comparisons are made when this holds on both sides.
    bool pixelsFromData = false;               // both fields end before the table
    std::vector<uint8_t> pixels;
};

Snapshot Decode(const SpuRecord &spu)
{
    static PixelMap map;
    Snapshot s;
    SpuRecord fresh;
    fresh.videoFormat = FormatOf(spu);
    fresh.size = GetBE16(spu.bytes.data(), 0);
    fresh.tableOffset = GetBE16(spu.bytes.data(), 2);
    s.size = fresh.size;
    // Both tests must come before the copy: the length is read from the bytes themselves and could
    // otherwise run past the buffer.
    if (fresh.size != spu.size || fresh.size > spu.bytes.size())
        return s;
    fresh.bytes.assign(spu.bytes.begin(), spu.bytes.begin() + fresh.size);
    fresh.bytesLoaded = fresh.size;
    fresh.loaded = true;
    if (fresh.tableOffset >= fresh.size || ParseSequences(fresh, 0, 0) != 0)
        return s;
    fresh.SelectSequence(0);
    s.parses = true;
    s.sx = fresh.area[0];
    s.sy = fresh.area[1];
    s.width = fresh.width;
    s.height = fresh.height;
    s.areaLines = int(fresh.area[3]) - int(fresh.area[1]) + 1;
    if (Analyse(fresh, map) != 0)
        return s;
    const int end0 = DecodeField(fresh, map, 0);
    const int end1 = DecodeField(fresh, map, 1);
    // A field that runs on into the table takes pixels from table bytes, so a change to the table
    // alone would change the picture.
    s.pixelsFromData = end0 <= fresh.tableOffset && end1 <= fresh.tableOffset
                       && fresh.topFieldOffset >= 4 && fresh.bottomFieldOffset >= 4;
    const int rows = PixelMap::RowsFor(s.width, s.height);
    // A negative row count or width would become a huge size_t, so both are held at 0 or above.
    s.pixels.reserve(size_t(std::max(0, rows)) * size_t(std::max(0, s.width)));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < s.width; ++x)
            s.pixels.push_back(PixelAt(fresh, map, x, y));
    return s;
}

uint8_t Pixel(const Snapshot &s, int x, int y)
{
    // Rows lie one after another: with a width of 320, column 5 of row 2 is entry 645. The caller
    // keeps x and y within the decoded rows.
    return s.pixels[size_t(y) * size_t(s.width) + size_t(x)];
}

bool SamePixels(const Snapshot &a, const Snapshot &b)
{
    // Two snapshots without pixels are equal when their sizes match, so callers test
    // pixelsFromData first.
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// The record agrees with its bytes: size, table and area.
void RequireConsistent(const SpuRecord &spu, const Snapshot &s, const char *what)
{
    QM_FUZZ_REQUIRE(s.parses, what);
    QM_FUZZ_REQUIRE(s.size == spu.size, what);
    // The unit and the free space behind it must fit in the buffer; a negative freeSpace counts as
    // none.
    QM_FUZZ_REQUIRE(int(spu.size) + std::max<int>(0, spu.freeSpace) <= int(spu.bytes.size()), what);
    if (std::getenv("QM_FUZZ_TRACE"))
        std::fprintf(stderr,
                     "record area %d,%d-%d,%d, bytes %d,%d %dx%d\n",
                     spu.area[0],
                     spu.area[1],
                     spu.area[2],
                     spu.area[3],
                     s.sx,
                     s.sy,
                     s.width,
                     s.height);
    // This compares the top left corner; the trace above prints first, so the values are seen even
    // when the check fails.
    QM_FUZZ_REQUIRE(s.sx == spu.area[0] && s.sy == spu.area[1], what);
}

void Paint(SpuRecord &spu, PixelMap &map)
{
    // Room for a full PAL frame; an NTSC picture uses fewer rows of it. Static, so the two buffers
    // are allocated once and not on every call.
    static std::vector<uint8_t> frame(size_t(720) * 576 * 3);
    static std::vector<uint8_t> alone(size_t(800) * 600 * 3);
    if (Analyse(spu, map) != 0)
        return;
    PaintTables tables;
    DisplayState state;
    Clut clut;
    for (int i = 0; i < 16; ++i)
        clut.rgb[size_t(i)] = {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 7)};
    OverlayOnFrame(
        spu, map, frame.data(), 720, PictureHeight(spu), &clut, nullptr, false, 0, state, tables);
    // The second pass takes the other branches: half-size frame, no palette, and the flag and mode
    // arguments changed. The second RenderAlone below varies its scales the same way.
    OverlayOnFrame(spu, map, frame.data(), 360, 288, nullptr, nullptr, true, 1, state, tables);
    int columns = 0, rows = 0;
    RenderAlone(spu,
                map,
                alone.data(),
                alone.size(),
                columns,
                rows,
                1.0,
                1.0,
                &clut,
                nullptr,
                false,
                0,
                state,
                tables);
    RenderAlone(spu,
                map,
                alone.data(),
                alone.size(),
                columns,
                rows,
                0.5,
                2.0,
                nullptr,
                nullptr,
                true,
                2,
                state,
                tables);
    VisibilityLevel(spu);
}

// Moves the unit by move() and back home: each step parses, a move keeps the pixels
// (less the lines it hides at the top), and home again is the unit as it was.
template<typename Move>
void CheckMove(SpuRecord &spu, const Snapshot &home, Move move, const char *what)
{
    // Just the unit's own bytes are kept; what lies in the free space behind them may change on a
    // refusal.
    const std::vector<uint8_t> before(spu.bytes.begin(), spu.bytes.begin() + spu.size);
    const int r = move();
    const Snapshot moved = Decode(spu);
    if (r < 0) {
        QM_FUZZ_REQUIRE(std::equal(before.begin(), before.end(), spu.bytes.begin()),
                        "a refused move left the bytes as they were");
        return;
    }
    RequireConsistent(spu, moved, what);
    // The lines a move hides are at the top; the frame may cut lines off at the bottom.
    const int hidden = home.areaLines - moved.areaLines;
    // Row y of the moved unit is row y + hidden at home. If 60 lines become 50, hidden is 10, and
    // row 0 is compared with row 10. A negative hidden, an area that grew, is not compared.
    if (home.pixelsFromData && moved.pixelsFromData && moved.width == home.width && hidden >= 0) {
        const int rows = std::min(PixelMap::RowsFor(moved.width, moved.height),
                                  PixelMap::RowsFor(home.width, home.height) - hidden);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < moved.width; ++x)
                QM_FUZZ_REQUIRE(Pixel(moved, x, y) == Pixel(home, x, y + hidden),
                                "a move kept the pixels it did not hide");
    }
}

void Edit(SpuRecord &spu, PixelMap &map, const EditSettings &settings, const uint8_t *op)
{
    const int a = op[1], b = op[2];
    const Snapshot before = Decode(spu);
    RequireConsistent(spu, before, "the unit parses before the edit");
    // Kept beside the snapshot because a failed edit is judged byte by byte, not by its pixels.
    const std::vector<uint8_t> bytes(spu.bytes.begin(), spu.bytes.begin() + spu.size);
    // What the edit may change: the table only (pixels stay), the bitmap (re-encoded,
    // pixels compared in the frame), or every pixel.
    enum Kind { TableOnly, Reencoded, Hidden, Moves } kind = TableOnly;
    // Operations without a result of their own leave this at 0 and are held to the rules for
    // success.
    int r = 0;
    switch (op[0] % 18) {
    case 0:
        r = SetColour(spu, a & 15, b & 3);
        break;
    case 1:
        r = SetContrast(spu, map, a & 15, b % 6);
        break;
    case 2:
    case 3: {
        kind = Moves;
        const bool vertical = op[0] % 18 == 2;
        // From -896 to 889: a of 0xF6 is -10 as a signed byte, and with b of 3 the move is -30.
        const int v = int(int8_t(a)) * (b & 7);
        // Both axes go home before the reference is taken, since an earlier edit may have left the
        // unit moved and its lines hidden.
        SetVerticalMove(spu, map, 0, settings);
        SetHorizontalMove(spu, 0);
        const Snapshot home = Decode(spu);
        RequireConsistent(spu, home, "the unit parses at home");
        if (vertical)
            CheckMove(
                spu,
                home,
                [&] { return SetVerticalMove(spu, map, v, settings); },
                "a vertical move leaves a unit that parses");
        else
            CheckMove(
                spu,
                home,
                [&] { return SetHorizontalMove(spu, v); },
                "a horizontal move leaves a unit that parses");
        // The way back is checked when it succeeds and the pixels at home came from the data
        // alone.
        const int back
            = vertical ? SetVerticalMove(spu, map, 0, settings) : SetHorizontalMove(spu, 0);
        const Snapshot again = Decode(spu);
        if (back == 0 && home.pixelsFromData) {
            RequireConsistent(spu, again, "the unit parses back home");
            QM_FUZZ_REQUIRE(again.sx == home.sx && again.sy == home.sy && SamePixels(again, home),
                            "a move and its way back leave the unit as it was");
        }
        // Leaves before the general checks: going home may already have changed the bytes, so the
        // state taken on entry is no reference here.
        return;
    }
    case 4: {
        kind = Moves;
        BorderMove m = FitBorder(spu, map, a % 120, b & 1, settings);
        // NotDecoded counts as a failure, so the bytes must be unchanged; every other outcome must
        // leave a unit that parses.
        r = m.fit == BorderFit::NotDecoded ? -1 : 0;
        break;
    }
    case 5:
        kind = Hidden;
        r = HideBitmap(spu, map, settings);
        break;
    case 6:
        r = SetStartCommand(spu, a & 1);
        break;
    case 7:
        r = AddStop(spu, map);
        break;
    case 8:
        // The last argument runs from -1 to 2, so a negative one is tried too. With a of 5 and b
        // of 3 the call gets 6200 and 2.
        r = SetDuration(spu, a * 40 + b * 2000, int(b % 4) - 1);
        break;
    case 9:
        r = RemoveStop(spu);
        break;
    case 10:
        r = AddFadeIn(spu, map, true);
        break;
    case 11:
        r = RemoveFade(spu, map);
        break;
    case 12: {
        // Each list ends in CMD_END, as every caller's does.
        static const uint32_t kLists[4][3] = {{kSetContr, kCmdEnd},
                                              {kStpDsp, kCmdEnd},
                                              {kSetColor, kSetContr, kCmdEnd},
                                              {kSetColor, kStpDsp, kCmdEnd}};
        // The counts include kCmdEnd. Rows of two commands have a zero in their third place, which
        // the count leaves out; both tables must be indexed by the same b % 4.
        static const int kCounts[4] = {2, 2, 3, 3};
        const uint16_t values[12] = {uint16_t(a & 15),
                                     uint16_t(a >> 4),
                                     uint16_t(b & 15),
                                     uint16_t(b >> 4),
                                     15,
                                     0,
                                     7,
                                     3,
                                     0,
                                     0,
                                     0,
                                     0};
        r = AddSequence(spu, int(a % 4) - 1, b * 20, kLists[b % 4], values, kCounts[b % 4]);
        break;
    }
    case 13:
        r = RemoveSequence(spu, int(b % 4) - 1);
        break;
    case 14:
        r = MakeRoom(spu, map, a);
        break;
    case 15:
        // ShiftTable answers with a bool, turned here into the negative result for failure that
        // the checks below expect.
        r = ShiftTable(spu, int(int8_t(a))) ? 0 : -1;
        break;
    case 16: {
        kind = Reencoded;
        // A copy of the settings, so the borders of 0 to 4 set here do not carry over to later
        // edits.
        EncodeSettings encode = settings.Encode();
        encode.cropBorderX = a % 5;
        encode.cropBorderY = b % 5;
        r = EncodeUnit(spu, map, b & 0x80, encode);
        break;
    }
    default:
        if (Analyse(spu, map) != 0)
            return;
        // Analysed first, and skipped if that fails. The bytes may be rearranged, but the kind
        // stays TableOnly, so every pixel must decode as before.
        MovePixelDataToFront(spu);
        break;
    }
    const Snapshot after = Decode(spu);
    if (std::getenv("QM_FUZZ_TRACE"))
        std::fprintf(stderr,
                     "edit %d (%d, %d): %d; size %d -> %d, parses %d -> %d\n",
                     op[0] % 18,
                     a,
                     b,
                     r,
                     before.size,
                     after.size,
                     before.parses,
                     after.parses);
    // The size is compared first, so that a failed edit that changed the length is caught as well.
    if (r < 0) {
        QM_FUZZ_REQUIRE(spu.size == bytes.size()
                            && std::equal(bytes.begin(), bytes.end(), spu.bytes.begin()),
                        "an edit that fails leaves the bytes as they were");
        return;
    }
    RequireConsistent(spu, after, "an edit that succeeds leaves a unit that parses");
    if (!before.pixelsFromData || !after.pixelsFromData)
        return;
    switch (kind) {
    case TableOnly:
        QM_FUZZ_REQUIRE(SamePixels(before, after), "an edit of the table keeps the pixels");
        break;
    case Hidden:
        // With no pixels the loop does not run, so pixels[0] is not read from an empty vector.
        for (uint8_t p : after.pixels)
            QM_FUZZ_REQUIRE(p == after.pixels[0], "a hidden bitmap is one type");
        break;
    case Reencoded: {
        // Cropping drops only background: every pixel of the new area is the pixel that
        // was there in the frame, every pixel left out is of the background type.
        const uint8_t background = spu.backgroundType <= 3 ? spu.backgroundType : 0;
        const int rows = PixelMap::RowsFor(before.width, before.height);
        // When the map gives another number of rows than the area is high, the two pictures cannot
        // be matched line by line.
        if (rows != before.height)
            break;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < before.width; ++x) {
                const int fx = before.sx + x, fy = before.sy + y;
                // Positions are compared in the frame, because cropping moves the corner. If sx
                // goes from 100 to 104, old column 4 becomes column 0, and old column 3 gives -1:
                // it was dropped and must be background.
                const int nx = fx - after.sx, ny = fy - after.sy;
                const uint8_t old = Pixel(before, x, y);
                if (nx >= 0 && ny >= 0 && nx < after.width && ny < after.height)
                    QM_FUZZ_REQUIRE(Pixel(after, nx, ny) == old,
                                    "a re-encoded pixel decodes as before");
                else {
                    if (old != background && std::getenv("QM_FUZZ_TRACE"))
                        std::fprintf(stderr, "dropped type %d at row %d column %d\n", old, y, x);
                    QM_FUZZ_REQUIRE(old == background, "cropping drops only background");
                }
            }
        break;
    }
    case Moves:
        break;
    }
}

} // namespace
} // namespace qm::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qm;
    fuzz::Silence();
    // The unit needs its two leading 16-bit fields, and its size field can name no more than 65535
    // bytes.
    if (size < fuzz::kHeader + 4 || size > fuzz::kHeader + 65535)
        return 0;
    static PixelMap map;
    const std::vector<uint8_t> unit(data + fuzz::kHeader, data + size);
    auto spu = std::make_unique<SpuRecord>();
    spu->videoFormat = data[0] & 1 ? kFormatNtsc : kFormatPal;
    int loaded = 0;
    uint32_t sector = 0;
    for (const auto &pack : test::SubpicturePacks(unit, 0, 90000)) {
        loaded = spu->AddPack(pack.data(), nullptr, sector, 0, 1, 1, 0, sector, 0, 1);
        ++sector;
        // 0 asks for the next pack, 1 means the unit is complete, and anything else ends the run
        // below. Still 0 after the last pack, the unit is incomplete and is dropped too.
        if (loaded != 0)
            break;
    }
    if (loaded != 1)
        return 0;
    fuzz::Paint(*spu, map);
    EditSettings settings;
    // Byte 0 also carries settings above the format bit: 0x2D is NTSC, no forced even moves, a
    // horizontal border of 3 and a vertical one of 2.
    settings.forceEvenMoves = data[0] & 2;
    settings.cropBorderX = (data[0] >> 2) & 3;
    settings.cropBorderY = (data[0] >> 4) & 3;
    for (int i = 0; i < fuzz::kEdits; ++i) {
        // The fifth edit takes bytes 13 to 15, the last before the unit, so kEdits and kHeader
        // must change together.
        fuzz::Edit(*spu, map, settings, data + 1 + 3 * i);
        fuzz::Paint(*spu, map);
    }
    return 0;
}
