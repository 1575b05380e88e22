// export-bmp, export-ppm, render and dump-pixels: one unit as a picture file.
#include "Cli.h"
#include "PreviewRender.h"
#include "base/ReportHooks.h"
#include "spu/BitmapFile.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/Render.h"
#include "spu/RleCodec.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace qm::cli {

namespace {

// Writes one unit to a picture file in four ways: as a bitmap of the frame, as its bare area, over
// a background or video frame, or as raw pixel types. The callbacks share one path: open the
// workspace, let DecodedUnit fill the thread's pixel map, then hand the record and that map to a
// writer. The map is shared state, so no other unit may be decoded between these two steps.
// Failures leave as a CommandError, and a unit that cannot be decoded is reported before the
// output file is opened.
struct UnitCommand
{
    SourceOptions source;
    long number = 0;
    std::string out;
    bool autoClut = false;
};

// The references bind the parser to the caller's object, which must therefore live until the
// command line has been parsed. dump-pixels passes false for withClut because it writes types and
// not colours.
void AddUnitOptions(CLI::App *command, UnitCommand &options, bool withClut)
{
    command->add_option("N", options.number, "Unit number (scan order from 0)")->required();
    command->add_option("--out", options.out, "The file to write")->required();
    if (withClut)
        command->add_flag("--auto-clut",
                          options.autoClut,
                          "Automatic colours of the pixel roles instead of the IFO's CLUT");
    AddSourceOptions(command, options.source);
}

// The unit, decoded into the thread's map with its current sequence chosen.
SpuRecord &DecodedUnit(SpuStore &store, long number)
{
    SpuRecord &r = UnitByNumber(store, number);
    r.SelectSequence(r.currentSequence);
    // A result other than 0 is a failure, and then the map must not be drawn from. The sequence is
    // selected before this call so that the decoding sees that choice.
    if (Analyse(r, ThreadPixelMap()) != 0)
        throw CommandError{Format("Subpic %ld could not be decoded", number)};
    return r;
}

// The CLUT the window would draw with: the one of the unit's VOB/cell, else the unit's
// own; none (the automatic colours) when asked or when there is neither.
const Clut *ChosenClut(const SpuStore &store, const SpuRecord &r, bool autoClut)
{
    if (autoClut)
        return nullptr;
    if (const Clut *c = store.GetClut(r.vobId, r.cellId))
        return c;
    return r.clut;
}

// Returns false if the file cannot be opened, written in full or closed; the caller turns that
// into a message. An existing file is replaced.
bool WriteBytes(const std::string &path, const std::string &header, const std::vector<uint8_t> &data)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // An empty vector may hold no buffer at all: fwrite must not be handed its null.
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size()
              && (data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size());
    // fclose comes first in the expression so that the file is closed even after a failed write.
    // Its result counts too, since buffered bytes may reach the disk only here.
    return std::fclose(f) == 0 && ok;
}

// The area images need pixels: a unit whose display area leaves none would give an
// empty picture that looks like a written one.
void RequirePixels(const SpuRecord &r, long number)
{
    // Both sides must be positive: an area of 0 by 20 has no pixels either.
    if (r.width > 0 && r.height > 0)
        return;
    const int frame = PictureHeight(r);
    AreaFault fault = CheckArea(r, frame);
    // The sizes already show that there is nothing to write, so when CheckArea finds no fault the
    // message still needs a reason.
    if (fault == AreaFault::None)
        fault = AreaFault::Outside;
    throw CommandError{Format("Subpic %ld has no pixels to write: %s; nothing was written",
                              number,
                              AreaFaultText(r, fault, frame).c_str())};
}

// Returns the error instead of throwing it, so that the throw stays visible where the command
// ends.
CommandError WriteError(const std::string &path)
{
    return CommandError{Format("Error writing %s", path.c_str())};
}

// The unit over the display background, as the picture area shows it without video:
// rendered at the inverse scales and placed at its scaled display position.
std::vector<uint8_t> RenderPicture(const SpuRecord &r, const Clut *clut, int width, int height)
{
    const DisplayState state = CurrentDisplayState();
    const Rgb back = RgbFromColourRef(state.autoColours.displayBackground);
    // The casts make the product a size_t before it is multiplied. A 720 by 480 canvas takes
    // 1,036,800 bytes.
    std::vector<uint8_t> canvas(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < canvas.size(); i += 3)
        std::copy(back.begin(), back.end(), canvas.begin() + long(i));

    // Output pixels per frame pixel. A width of 360 for a 720-pixel frame gives 0.5, and
    // RenderAlone gets the inverse, 2.0.
    const double xScale = double(width) / kFrameWidth;
    const double yScale = double(height) / PictureHeight(r);
    // The 8 extra columns and rows leave room for rounding: a unit 100 wide at scale 0.5 gets 58.
    // They also keep the buffer from being empty when the unit has no width or height.
    const size_t columnsMax = size_t(std::max(r.width, 0) * xScale) + 8;
    const size_t rowsMax = size_t(std::max(r.height, 0) * yScale) + 8;
    std::vector<uint8_t> image(columnsMax * rowsMax * 3);
    // Set by RenderAlone to the size it really drew, which may be smaller than the buffer. If they
    // stay 0, the loops below copy nothing.
    int columns = 0, rows = 0;
    PaintTables tables;
    RenderAlone(r,
                ThreadPixelMap(),
                image.data(),
                image.size(),
                columns,
                rows,
                1.0 / xScale,
                1.0 / yScale,
                clut,
                nullptr,
                false,
                kVideoNormal,
                state,
                tables);

    // The cast cuts off the fraction: an area starting at column 101 lands on column 50 at scale
    // 0.5.
    const int left = int(r.area[0] * xScale);
    const int top = int(r.area[1] * yScale);
    for (int n = 0; n < rows; ++n) {
        const int y = top + rows - 1 - n; // the image's rows run bottom-up
        // Parts outside the canvas are dropped here and in the column test below. A negative y
        // cast to size_t would otherwise index far outside the vector.
        if (y < 0 || y >= height)
            continue;
        for (int m = 0; m < columns; ++m) {
            const int x = left + m;
            if (x < 0 || x >= width)
                continue;
            // Rows lie columns * 3 bytes apart without padding, so the step is the drawn width and
            // not columnsMax.
            const uint8_t *s = &image[(size_t(n) * size_t(columns) + size_t(m)) * 3];
            uint8_t *d = &canvas[(size_t(y) * size_t(width) + size_t(x)) * 3];
            // The rendered image stores blue first, the PPM wants red first, so the outer two
            // bytes change places.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    return canvas;
}

// Derives from UnitCommand so that AddUnitOptions can fill the common part; RenderCommand does the
// same.
struct ExportBmpCommand : UnitCommand
{
    int bits = 24;
};

struct RenderCommand : UnitCommand
{
    int width = kFrameWidth;
    int height = 0; // 0: the picture height
    bool video = false;
    VideoRenderOptions videoOptions;
};

Registration registration(30, [](CLI::App &app) {
    auto bmp = std::make_shared<ExportBmpCommand>();
    auto *b = app.add_subcommand("export-bmp",
                                 "Unit N as a frame-sized Windows bitmap, the unit where a player "
                                 "shows it");
    AddUnitOptions(b, *bmp, true);
    b->add_option("--bits", bmp->bits, "24 or 4 bits per pixel")
        ->check(CLI::IsMember({24, 4}))
        ->default_val(24);
    // There is no RequirePixels here: the bitmap covers the whole frame, so a unit without pixels
    // does not make the picture empty.
    b->callback([bmp] {
        auto workspace = OpenWorkspace(bmp->source);
        SpuStore &store = workspace->store();
        SpuRecord &r = DecodedUnit(store, bmp->number);
        if (SaveBmp(r,
                    ThreadPixelMap(),
                    bmp->out,
                    bmp->bits,
                    ChosenClut(store, r, bmp->autoClut),
                    nullptr,
                    CurrentDisplayState())
            != 0)
            throw WriteError(bmp->out);
    });

    auto ppm = std::make_shared<UnitCommand>();
    auto *p = app.add_subcommand("export-ppm", "The area of unit N as a PPM image");
    AddUnitOptions(p, *ppm, true);
    p->callback([ppm] {
        auto workspace = OpenWorkspace(ppm->source);
        SpuStore &store = workspace->store();
        SpuRecord &r = DecodedUnit(store, ppm->number);
        // Must come before SavePpm, so that a unit without pixels leaves no file behind.
        RequirePixels(r, ppm->number);
        if (SavePpm(r,
                    ThreadPixelMap(),
                    ppm->out,
                    ChosenClut(store, r, ppm->autoClut),
                    1.0,
                    1.0,
                    nullptr,
                    CurrentDisplayState())
            != 0)
            throw WriteError(ppm->out);
    });

    auto render = std::make_shared<RenderCommand>();
    auto *rc = app.add_subcommand("render",
                                  "Unit N over the display background as a PPM, as the picture "
                                  "shows it without video");
    AddUnitOptions(rc, *render, true);
    rc->add_option("--width", render->width, "Picture width (720)")->check(CLI::Range(16, 4096));
    rc->add_option("--height", render->height, "Picture height (the frame's)")
        ->check(CLI::Range(16, 4096));
    rc->add_flag("--video",
                 render->video,
                 "Over the video frame the preview shows behind the unit (.bmp or .ppm)");
    rc->add_option("--mode",
                   render->videoOptions.mode,
                   "With --video: normal, letterbox or panscan");
    rc->add_option("--scale", render->videoOptions.scale, "With --video: X,Y (1.0,1.0)");
    rc->callback([render, rc] {
        // Counts uses of the options instead of comparing values, so --width 720 together with
        // --video is refused although 720 is the default.
        const bool sized = rc->count("--width") || rc->count("--height");
        const bool videoOnly = rc->count("--mode") || rc->count("--scale");
        if ((render->video && sized) || (!render->video && videoOnly))
            throw CommandError{"--width/--height go without --video, --mode/--scale with it",
                               kExitUsage};
        auto workspace = OpenWorkspace(render->source);
        SpuStore &store = workspace->store();
        SpuRecord &r = DecodedUnit(store, render->number);
        // RenderOverVideo is given the output path and ends the command, so the canvas and
        // WriteBytes below serve the plain background only.
        if (render->video) {
            RenderOverVideo(store,
                            r,
                            ChosenClut(store, r, render->autoClut),
                            render->videoOptions,
                            render->out);
            return;
        }
        // 0 can stand for "not given" because the option's range starts at 16. The default needs
        // the record, so it cannot be set when the options are declared.
        const int height = render->height ? render->height : PictureHeight(r);
        auto canvas
            = RenderPicture(r, ChosenClut(store, r, render->autoClut), render->width, height);
        if (!WriteBytes(render->out, Format("P6\n%d %d\n255\n", render->width, height), canvas))
            throw WriteError(render->out);
    });

    auto dump = std::make_shared<UnitCommand>();
    auto *d = app.add_subcommand("dump-pixels",
                                 "The decoded pixel types (0-3) of unit N's area as a PGM");
    AddUnitOptions(d, *dump, false);
    d->callback([dump] {
        auto workspace = OpenWorkspace(dump->source);
        SpuStore &store = workspace->store();
        SpuRecord &r = DecodedUnit(store, dump->number);
        RequirePixels(r, dump->number);
        const int w = std::max(r.width, 0), h = std::max(r.height, 0);
        std::vector<uint8_t> types;
        types.reserve(size_t(w) * size_t(h));
        // A PGM stores its pixels row by row, so x must be the inner loop: a 2 by 2 area gives
        // (0,0), (1,0), (0,1), (1,1).
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                types.push_back(PixelAt(r, ThreadPixelMap(), x, y));
        // The header's 3 is the largest value, so the types are stored as they are, one byte per
        // pixel. An area of 5 by 2 has 10 bytes after the header.
        if (!WriteBytes(dump->out, Format("P5\n%d %d\n3\n", w, h), types))
            throw WriteError(dump->out);
    });
});

} // namespace

} // namespace qm::cli
