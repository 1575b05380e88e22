// The bitmap codec, the renderer and the bitmap export on the generated discs, checked
// against FFmpeg's dvd_subtitle decoder (as an independent reader of the same units)
// and against the palette the discs were authored with.
#include "FfmpegSubtitles.h"
#include "TestSupport.h"
#include "base/ReportHooks.h"
#include "dvdnav/IfoInfo.h"
#include "spu/BitmapFile.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/Render.h"
#include "spu/RleCodec.h"
#include "vob/SpuStore.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>

namespace qm {
namespace {

namespace fs = std::filesystem;

// The folder name of each disc. The two tests that loop over this list run on all four, while the
// others name the discs they need.
const char *const kDiscs[] = {"pal", "ntsc", "menu", "sample"};

// Tests open private copies of the discs: opening the shared ones would take their
// write locks from tests running beside this one.

// The title VOBs of a disc's VIDEO_TS folder, or its menu VOB.
std::vector<std::string> DomainFiles(const fs::path &dir, bool menu)
{
    std::vector<std::string> files;
    if (menu) {
        // A disc without this VOB gives an empty list, and the loops over both domains then skip
        // the menu.
        if (fs::exists(dir / "VTS_01_0.VOB"))
            files.push_back((dir / "VTS_01_0.VOB").string());
        return files;
    }
    return test::TitleFiles(dir);
}

// The units are plain pointers obtained from the store, so both are kept in one object. Keep the
// whole OpenedDomain alive while using a unit.
struct OpenedDomain
{
    std::unique_ptr<SpuStore> store;
    std::vector<SpuRecord *> units;
};

OpenedDomain Open(const std::vector<std::string> &files)
{
    OpenedDomain d{test::OpenAndScan(files), {}};
    // Taken only after the scan has filled the store. Returning d moves the unique_ptr but not the
    // store itself, so the pointers stay good.
    d.units = d.store->MasterSnapshot();
    return d;
}

// The pixel types of a decoded unit, line by line.
std::vector<uint8_t> Pixels(const SpuRecord &r, const PixelMap &map)
{
    std::vector<uint8_t> out;
    // Row by row, so pixel (x, y) is at index y * width + x. The re-encoding test relies on this
    // order when it rebuilds a unit.
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            out.push_back(PixelAt(r, map, x, y));
    return out;
}

const Clut *ClutOf(const SpuStore &store, const SpuRecord &r)
{
    // The table found for the unit's VOB and cell wins, and the one the record carries is the
    // fallback. That one may be null too, so the result can be null.
    const Clut *c = store.GetClut(r.vobId, r.cellId);
    return c ? c : r.clut;
}

// The picture in a file as FFmpeg reads it: width x height red, green, blue, top row first.
std::vector<uint8_t> FfmpegRgb(const fs::path &image)
{
    // Raw rgb24 on standard output has no header and no row padding, so the byte count is exactly
    // width * height * 3. Callers compare that size first, which both proves the picture's
    // dimensions and keeps their indexing within the buffer.
    auto r = test::RunProcess(
        {"ffmpeg", "-v", "error", "-i", image.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    return {r.out.begin(), r.out.end()};
}

// One subpicture as FFmpeg demultiplexes and decodes it.
struct FfmpegSub : test::FfmpegSubpicture
{
    // The stream number with 0x20 added, so stream 0 is 0x20. Together with pts it is the key for
    // finding the matching record.
    int streamId = 0;
    uint32_t pts = 0;
};

// Every subpicture of the files (read as one stream, as the parts of a title set are).
std::vector<FfmpegSub> FfmpegSubtitles(const std::vector<std::string> &files)
{
    std::vector<FfmpegSub> subs;
    for (const test::FfmpegUnit &u : test::FfmpegUnits(files)) {
        auto picture = test::FfmpegDecode(u.bytes);
        if (!picture) {
            // The failure is recorded and the loop goes on. The refused unit is missing from the
            // result, so counts compared later differ as well.
            ADD_FAILURE() << "FFmpeg refuses the unit at PTS " << u.pts;
            continue;
        }
        // The inner braces initialise the base class part, which takes over the decoded picture.
        // The two fields declared here follow.
        subs.push_back(FfmpegSub{{std::move(*picture)}, u.streamId, u.pts});
    }
    return subs;
}

// FFmpeg's decoding of a unit's bytes on their own.
std::optional<test::FfmpegSubpicture> FfmpegDecodeUnit(const SpuRecord &r)
{
    // The length comes from the record's size field, not from the length of its buffer.
    return test::FfmpegDecode(r.bytes.data(), size_t(r.size));
}

class BitmapDisc : public ::testing::Test
{
protected:
    // Refilled by each Analyse call, so it describes only the unit analysed last. Analyse a unit
    // before reading its pixels through PixelAt or Pixels.
    PixelMap map;
};

TEST_F(BitmapDisc, EveryUnitDecodesAsFfmpegDecodesIt)
{
    int compared = 0;
    for (const char *disc : kDiscs) {
        QM_REQUIRE_DISC(disc);
        const test::DiscCopy copy(disc, "bitmapdisc");
        for (bool menu : {false, true}) {
            const auto files = DomainFiles(copy.videoTs, menu);
            if (files.empty())
                continue;
            OpenedDomain d = Open(files);
            const auto subs = FfmpegSubtitles(files);
            // The loop below only looks for FFmpeg's counterpart of each of our units. Equal
            // counts are what reveal a unit that FFmpeg finds and our scan misses.
            ASSERT_EQ(subs.size(), d.units.size()) << disc << (menu ? " menu" : " title");
            for (SpuRecord *r : d.units) {
                const std::string what = std::string(disc) + (menu ? " menu" : "") + " unit "
                                         + std::to_string(r->spuNumber);
                // Matched by stream and time rather than by position, as units of different
                // streams can share a PTS and the two lists need not be in the same order.
                auto it = std::find_if(subs.begin(), subs.end(), [&](const FfmpegSub &s) {
                    return s.streamId == 0x20 + r->streamNumber && s.pts == r->rawPts;
                });
                ASSERT_NE(it, subs.end()) << what << ": FFmpeg has no unit at its PTS";
                ASSERT_EQ(Analyse(*r, map), 0) << what;
                test::ExpectSamePixels(*r, map, *it, what);
                ++compared;
            }
        }
    }
    // Guards against a run that passes because hardly any units were found.
    EXPECT_GT(compared, 50);
}

// Encodes each decoded unit again, then checks the new bytes twice: through our own decoding, laid
// back over the old picture, and through FFmpeg.
TEST_F(BitmapDisc, ReencodedUnitsDecodeToTheSamePixels)
{
    int units = 0;
    for (const char *disc : kDiscs) {
        QM_REQUIRE_DISC(disc);
        const test::DiscCopy copy(disc, "bitmapdisc");
        for (bool menu : {false, true}) {
            const auto files = DomainFiles(copy.videoTs, menu);
            if (files.empty())
                continue;
            OpenedDomain d = Open(files);
            for (SpuRecord *r : d.units) {
                const std::string what = std::string(disc) + (menu ? " menu" : "") + " unit "
                                         + std::to_string(r->spuNumber);
                SCOPED_TRACE(what);
                ASSERT_EQ(Analyse(*r, map), 0);
                const std::vector<uint8_t> before = Pixels(*r, map);
                // Saved now because EncodeUnit may crop the unit and change its area, width and
                // height. The comparison needs the old geometry and the old background type.
                const int width = r->width, sx = r->area[0], sy = r->area[1];
                const uint8_t background = r->backgroundType;

                ASSERT_EQ(EncodeUnit(*r, map, false), 0);
                // Decoded afresh from the new bytes: the crop of the same pixels, with
                // nothing but background cut away.
                const int x0 = r->area[0] - sx, y0 = r->area[1] - sy;
                // Starts as a picture of the old size holding only background, onto which the
                // cropped pixels are laid using the old width as the row length. Had the crop
                // removed any other pixel type, background would stand in its place and the
                // comparison with before would fail.
                std::vector<uint8_t> expected(before.size(), background);
                for (int y = 0; y < r->height; ++y)
                    for (int x = 0; x < r->width; ++x)
                        expected[size_t(y + y0) * size_t(width) + size_t(x + x0)]
                            = PixelAt(*r, map, x, y);
                ASSERT_EQ(expected, before);
                // FFmpeg reads the re-encoded bytes the same way.
                auto sub = FfmpegDecodeUnit(*r);
                ASSERT_TRUE(sub.has_value());
                test::ExpectSamePixels(*r, map, *sub, what + " re-encoded");
                ++units;
            }
        }
    }
    EXPECT_GT(units, 50);
}

TEST_F(BitmapDisc, BmpExportIsWhereAPlayerShowsTheSubtitle)
{
    QM_REQUIRE_DISC("pal");
    const test::DiscCopy copy("pal", "bitmapdisc");
    OpenedDomain d = Open(DomainFiles(copy.videoTs, false));
    ASSERT_FALSE(d.units.empty());
    SpuRecord &r = *d.units[0];
    ASSERT_EQ(Analyse(r, map), 0);
    const Clut *clut = ClutOf(*d.store, r);
    ASSERT_NE(clut, nullptr);
    const test::ScratchDir scratch("bitmapdisc");
    const fs::path &dir = scratch.dir;

    // 24-bit: FFmpeg opens it and sees the unit's colours at the unit's place.
    const fs::path bmp = dir / "unit.bmp";
    // The 24-bit export takes its colours from the CLUT and gets no type colours. The 4-bit export
    // further down is called the other way round.
    ASSERT_EQ(SaveBmp(r, map, bmp.string(), 24, clut, nullptr, DisplayState{}), 0);
    // 54 bytes of headers plus 720 * 576 * 3 = 1244160 bytes of pixels. A row of 2160 bytes is
    // already a multiple of 4 and needs no padding.
    EXPECT_EQ(fs::file_size(bmp), 1244214u);
    const auto rgb = FfmpegRgb(bmp);
    ASSERT_EQ(rgb.size(), 720u * 576u * 3u);
    const auto colours = EffectiveColours(r);
    for (int y = 0; y < 576; ++y)
        for (int x = 0; x < 720; ++x) {
            // The loop covers the whole frame, so the area's origin is subtracted to get
            // coordinates within the unit. Left of and above the unit they are negative, and the
            // frame must show the colour of whatever type PixelAt gives there.
            const int t = PixelAt(r, map, x - r.area[0], y - r.area[1]);
            // Two steps lead from type to colour: colours gives the CLUT index for the type, and
            // the CLUT gives the RGB value. The mask keeps the index within 0 to 15.
            const Rgb &c = clut->rgb[colours[size_t(t)] & 15];
            const uint8_t *p = &rgb[(size_t(y) * 720 + size_t(x)) * 3];
            ASSERT_EQ(Rgb({p[0], p[1], p[2]}), c) << x << "," << y;
        }
    // The visible pixels stand where FFmpeg's decoder places them.
    const auto subs = FfmpegSubtitles(DomainFiles(copy.videoTs, false));
    ASSERT_FALSE(subs.empty());
    const FfmpegSub &sub = subs[0];
    // The first unit of each list is taken to be the same one, and the equal PTS confirms it
    // before any pixels are compared.
    ASSERT_EQ(sub.pts, r.rawPts);
    for (int y = 0; y < sub.h; ++y)
        for (int x = 0; x < sub.w; ++x) {
            const int t = sub.types[size_t(y) * size_t(sub.w) + size_t(x)];
            // Here both the position and the types come from FFmpeg's decoder, so an error shared
            // by our area and our pixel map would still show.
            const uint8_t *p = &rgb[(size_t(sub.y + y) * 720 + size_t(sub.x + x)) * 3];
            ASSERT_EQ(Rgb({p[0], p[1], p[2]}), clut->rgb[colours[size_t(t)] & 15]);
        }

    // 4-bit in distinct colours: our reader and FFmpeg both give back the pixel types.
    const TypeColours distinct{Rgb{0, 0, 0}, Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}};
    const fs::path bmp4 = dir / "unit4.bmp";
    ASSERT_EQ(SaveBmp(r, map, bmp4.string(), 4, nullptr, &distinct, DisplayState{}), 0);
    const std::vector<uint8_t> original = Pixels(r, map);
    // A separate map, so that the import does not overwrite the decoded unit it is compared with.
    PixelMap back;
    BmpImport box;
    ASSERT_EQ(LoadBmpPixels(bmp4.string(), 576, distinct, back, box), 0);
    const auto rgb4 = FfmpegRgb(bmp4);
    ASSERT_EQ(rgb4.size(), 720u * 576u * 3u);
    for (int y = 0; y < 576; ++y)
        for (int x = 0; x < 720; ++x) {
            const int t = PixelAt(r, map, x - r.area[0], y - r.area[1]);
            ASSERT_EQ(back.data()[y * 720 + x], t) << x << "," << y;
            const uint8_t *p = &rgb4[(size_t(y) * 720 + size_t(x)) * 3];
            // FFmpeg's bytes are red, green, blue, while NearestType is given blue first, hence
            // the reversed order.
            ASSERT_EQ(NearestType(p[2], p[1], p[0], distinct), t) << x << "," << y;
        }
    // The box is in frame coordinates and the content edges are relative to the unit. With an area
    // starting at 100 and content starting at 4, the box must start at 104.
    EXPECT_EQ(box.left, r.area[0] + r.contentLeft);
    EXPECT_EQ(box.right, r.area[0] + r.contentRight);
    EXPECT_EQ(box.backgroundType, r.backgroundType);
}

TEST_F(BitmapDisc, IfoClutRendersTheAuthoredPalette)
{
    for (const char *disc : {"pal", "ntsc"}) {
        QM_REQUIRE_DISC(disc);
        SCOPED_TRACE(disc);
        const auto truth = test::Truth(disc);
        const test::DiscCopy copy(disc, "bitmapdisc");
        OpenedDomain d = Open(DomainFiles(copy.videoTs, false));
        const DisplayState state;
        const Rgb back = RgbFromColourRef(state.autoColours.displayBackground);
        for (const auto &stream : truth["subtitleStreams"]) {
            for (const auto &subtitle : stream["subtitles"]) {
                const auto &u = subtitle["unit"];
                auto it = std::find_if(d.units.begin(), d.units.end(), [&](SpuRecord *r) {
                    return 0x20 + r->streamNumber == stream["id"] && r->rawPts == u["pts"];
                });
                ASSERT_NE(it, d.units.end());
                SpuRecord &r = **it;
                ASSERT_EQ(Analyse(r, map), 0);
                // Leaves room for four more columns than the unit has, since the rendered rows may
                // be wider than the unit. The reading loop therefore steps rows by the returned
                // columns, not by r.width.
                std::vector<uint8_t> image(size_t(r.width + 4) * size_t(r.height) * 3);
                int columns = 0, rows = 0;
                PaintTables tables;
                RenderAlone(r,
                            map,
                            image.data(),
                            image.size(),
                            columns,
                            rows,
                            1.0,
                            1.0,
                            ClutOf(*d.store, r),
                            nullptr,
                            false,
                            kVideoNormal,
                            state,
                            tables);
                ASSERT_EQ(rows, r.height);
                for (int n = 0; n < rows; ++n)
                    for (int m = 0; m < r.width; ++m) {
                        // The image is stored bottom row first, so row 0 is compared with the
                        // unit's last line.
                        const int t = PixelAt(r, map, m, r.height - 1 - n);
                        Rgb expected = back;
                        // Contrast 15 is opaque and must show the authored palette colour, while 0
                        // must leave the display background. Any other value fails the test,
                        // because no blended colour is worked out here.
                        if (u["contrast"][size_t(t)] == 15) {
                            const auto &p = truth["palette"][u["colour"][size_t(t)].get<size_t>()];
                            expected
                                = {p[0].get<uint8_t>(), p[1].get<uint8_t>(), p[2].get<uint8_t>()};
                        } else {
                            ASSERT_EQ(u["contrast"][size_t(t)], 0);
                        }
                        const uint8_t *px = &image[(size_t(n) * size_t(columns) + size_t(m)) * 3];
                        // The rendered pixel is in blue, green, red order, so k = 0, the red of
                        // the expected colour, is found at px[2].
                        for (int k = 0; k < 3; ++k)
                            // The IFO holds Y, Cr, Cb: a unit of rounding either way.
                            ASSERT_NEAR(px[2 - k], expected[size_t(k)], 2)
                                << "pixel " << m << "," << n << " type " << t;
                    }
            }
        }
    }
}

TEST_F(BitmapDisc, MenuButtonsShowTheAuthoredHighlights)
{
    QM_REQUIRE_DISC("menu");
    const auto truth = test::Truth("menu");
    const test::DiscCopy copy("menu", "bitmapdisc");
    OpenedDomain d = Open(DomainFiles(copy.videoTs, true));
    ASSERT_EQ(d.units.size(), 1u);
    SpuRecord &r = *d.units[0];
    ASSERT_GT(r.buttonCount, 0u);
    ASSERT_EQ(Analyse(r, map), 0);
    const Clut *clut = ClutOf(*d.store, r);
    ASSERT_NE(clut, nullptr);
    const auto &group = truth["menu"]["nav"]["colourGroups"][0];
    const auto &stored = truth["menu"]["nav"]["buttons"][0];
    ASSERT_EQ(r.buttonColourSet[0], stored["colourGroup"]);
    ASSERT_EQ(r.buttonX[0], stored["x0"]);
    // The stored edges are both inclusive and the width is their difference. A button from 100 to
    // 199 has a width of 99 but covers 100 columns, which is why the test for inButton below uses
    // <= at both ends.
    ASSERT_EQ(r.buttonX[0] + r.buttonWidth[0], stored["x1"]);
    ASSERT_EQ(r.buttonY[0], stored["y0"]);
    ASSERT_EQ(r.buttonY[0] + r.buttonHeight[0], stored["y1"]);

    for (int kind : {kHighlightSelection, kHighlightAction}) {
        SCOPED_TRACE(kind == kHighlightSelection ? "highlighted" : "activated");
        // The authored data calls the colours of an activated button "select", which must not be
        // confused with kHighlightSelection.
        const auto &colours = group[kind == kHighlightSelection ? "highlight" : "select"];
        DisplayState state;
        state.selectedButton = 0;
        state.highlightKind = kind;
        // A new black frame for each kind, so nothing remains from the previous overlay. Over
        // black, a blended pixel is simply the palette colour scaled by its alpha.
        std::vector<uint8_t> frame(720 * 576 * 3, 0);
        PaintTables tables;
        OverlayOnFrame(
            r, map, frame.data(), 720, 576, clut, nullptr, false, kVideoNormal, state, tables);
        int opaque = 0, translucent = 0;
        for (int y = 0; y < 576; ++y)
            for (int x = 0; x < 720; ++x) {
                const uint8_t *p = &frame[(size_t(575 - y) * 720 + size_t(x)) * 3];
                const Rgb got{p[2], p[1], p[0]};
                const bool inButton = x >= stored["x0"] && x <= stored["x1"] && y >= stored["y0"]
                                      && y <= stored["y1"];
                const int t = PixelAt(r, map, x - r.area[0], y - r.area[1]);
                const bool inUnit
                    = x >= r.area[0] && x <= r.area[2] && y >= r.area[1] && y <= r.area[3];
                if (!inButton || !inUnit) {
                    // The unit's own contrasts are all 0: only the button shows.
                    ASSERT_EQ(got, Rgb({0, 0, 0})) << x << "," << y;
                    continue;
                }
                // Scales a contrast of 0 to 15 to an alpha of 0 to 255. Contrast 8 gives 136, so a
                // palette value of 200 over black is expected as 200 * 136 / 255 = 106, with a
                // tolerance of 2 for rounding.
                const int alpha = colours["contrast"][size_t(t)].get<int>() * 17;
                const auto &pal = truth["palette"][colours["colour"][size_t(t)].get<size_t>()];
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(got[size_t(k)], pal[size_t(k)].get<int>() * alpha / 255, 2)
                        << x << "," << y << " type " << t;
                opaque += alpha == 255;
                translucent += alpha > 0 && alpha < 255;
            }
        // The button's frame and its fill.
        EXPECT_GT(opaque, 100);
        EXPECT_GT(translucent, 1000);
    }
}

TEST_F(BitmapDisc, CliExportsAndDumpsAUnit)
{
    QM_REQUIRE_DISC("ntsc");
    const std::string cli = test::CliPath();
    const test::DiscCopy copy("ntsc", "bitmapdisc");
    const auto files = DomainFiles(copy.videoTs, false);
    OpenedDomain d = Open(files);
    ASSERT_GT(d.units.size(), 3u);
    // The same index is passed to the program as "3" below, so its numbering has to agree with the
    // order of the snapshot.
    SpuRecord &r = *d.units[3];
    ASSERT_EQ(Analyse(r, map), 0);
    const test::ScratchDir scratch("bitmapcli");
    const fs::path &dir = scratch.dir;
    // Builds the command line as program, command with its options, then the VOB files. A non-zero
    // exit is recorded with the error output, but the test carries on.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), cli);
        args.insert(args.end(), files.begin(), files.end());
        auto result = test::RunProcess(args);
        EXPECT_EQ(result.status, 0) << result.err;
    };

    run({"dump-pixels", "3", "--out", (dir / "u.pgm").string()});
    const auto pgm = test::ReadFileBytes(dir / "u.pgm");
    // A binary PGM with a maximum value of 3, as the samples are pixel types and not grey levels.
    // A unit of 100 x 40 has a 12-byte header followed by 4000 bytes, one per pixel.
    const std::string header
        = "P5\n" + std::to_string(r.width) + " " + std::to_string(r.height) + "\n3\n";
    ASSERT_EQ(pgm.size(), header.size() + size_t(r.width * r.height));
    EXPECT_EQ(std::string(pgm.begin(), pgm.begin() + long(header.size())), header);
    EXPECT_EQ(std::vector<uint8_t>(pgm.begin() + long(header.size()), pgm.end()), Pixels(r, map));

    run({"export-bmp", "3", "--bits", "4", "--out", (dir / "u.bmp").string()});
    // 54 bytes of headers, 16 palette entries of 4 bytes, and two pixels to a byte. The rows of
    // 360 bytes need no padding.
    EXPECT_EQ(fs::file_size(dir / "u.bmp"), 54u + 64u + 720u * 480u / 2u);
    EXPECT_EQ(FfmpegRgb(dir / "u.bmp").size(), 720u * 480u * 3u);

    // Rendered at half size: the unit at half its position over the display background.
    run({"render", "3", "--width", "360", "--height", "240", "--out", (dir / "u.ppm").string()});
    const auto ppm = FfmpegRgb(dir / "u.ppm");
    ASSERT_EQ(ppm.size(), 360u * 240u * 3u);
    const Rgb back = RgbFromColourRef(DisplayState{}.autoColours.displayBackground);
    // The top left corner is outside the subtitle and must show plain background.
    EXPECT_EQ(Rgb({ppm[0], ppm[1], ppm[2]}), back);
    int changed = 0;
    for (size_t i = 0; i < ppm.size(); i += 3) {
        if (Rgb({ppm[i], ppm[i + 1], ppm[i + 2]}) == back)
            continue;
        ++changed;
        // i / 3 is the pixel's number in the 360-wide picture. For i = 1083 that is 361, giving x
        // = 1 and y = 1.
        const int x = int(i / 3 % 360), y = int(i / 3 / 360);
        // Halving an odd edge and scaling the picture can round differently, so one pixel is
        // allowed on each side. A left edge of 101 halves to 50, and 49 is still accepted.
        EXPECT_GE(x, r.area[0] / 2 - 1);
        EXPECT_LE(x, r.area[2] / 2 + 1);
        EXPECT_GE(y, r.area[1] / 2 - 1);
        EXPECT_LE(y, r.area[3] / 2 + 1);
    }
    // A render showing only background would pass every check in the loop, so some visible pixels
    // are required.
    EXPECT_GT(changed, 100);
}

} // namespace
} // namespace qm
