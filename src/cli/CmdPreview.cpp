// frame: the video frame the preview engine shows at a sector, as a file; and the video
// part of render: a unit over the frame the window shows behind it.
#include "Cli.h"
#include "PreviewRender.h"
#include "app/CommandLine.h"
#include "app/PreviewOverlay.h"
#include "base/ReportHooks.h"
#include "preview/FrameFile.h"
#include "preview/FrameScaler.h"
#include "preview/PreviewEngine.h"
#include "vob/VobFileSet.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

namespace qm::cli {

namespace {

// Collects the engine's notifications; the CLI waits for each run itself.
class RunCodes : public EngineParent
{
public:
    void PostEngineMessage(int code) override
    {
        // Guards the list against a code arriving while Last reads it.
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.push_back(code);
    }
    // Returns 0 when nothing was posted. Callers wait for the run first and then compare with
    // ID_RUN_ENDED, so a different code posted last counts as failure.
    int Last() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_.empty() ? 0 : codes_.back();
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> codes_;
};

// Keeps the last presented bitmap, as the desktop window would paint it.
class CapturedWindow : public EngineWindow
{
public:
    void Place(int, int, int, int) override {}
    void Show(const uint8_t *pixels, int width, int height) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copies the bitmap so that nothing here relies on the engine's buffer after the call.
        // Rows are taken as packed at three bytes a pixel: 720x576 is 1244160 bytes. A newer
        // bitmap replaces an older one that wasn't taken.
        pixels_.assign(pixels, pixels + size_t(width) * size_t(height) * 3);
        width_ = width;
        height_ = height;
    }
    // Hands the bitmap over once. Until Show is called again a further Take returns false and
    // leaves the outputs untouched.
    bool Take(std::vector<uint8_t> *pixels, int *width, int *height)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pixels_.empty())
            return false;
        *pixels = std::move(pixels_);
        *width = width_;
        *height = height_;
        // A moved-from vector isn't guaranteed to be empty, and emptiness is the sign for "nothing
        // to take", so it is cleared explicitly.
        pixels_.clear();
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<uint8_t> pixels_;
    int width_ = 0, height_ = 0;
};

// The first file of the set the sources name, as the window opens it.
std::string FirstFileOfSet(const SourceOptions &options)
{
    if (options.files.empty())
        throw CommandError{"No file given", kExitUsage};
    const std::string &first = options.files[0];
    if (!FileExists(first))
        throw CommandError{Format("Error opening %s: no such file", first.c_str())};
    // An IFO, or the request for the largest title set, leaves the choice of VOB to VobFileSet;
    // the other files named are then ignored.
    if (LowerExtension(first) == ".ifo" || options.largestTitleSet)
        return VobFileSet::LargestTitleSetVob(first);
    if (LowerExtension(first) != ".vob")
        throw CommandError{"The preview needs VOB files"};
    // The list is cut to kMaxVobFiles before it is sorted, so the result is the lowest name among
    // the first files given, not among all of them. VTS_01_2.VOB followed by VTS_01_1.VOB yields
    // VTS_01_1.VOB.
    std::vector<std::string> paths(options.files.begin(),
                                   options.files.begin()
                                       + std::min<size_t>(options.files.size(), kMaxVobFiles));
    std::sort(paths.begin(), paths.end());
    return paths[0];
}

void WaitForRun(PreviewEngine &engine)
{
    // WaitIdle may return false while the run is still going on, hence the repeat.
    while (!engine.WaitIdle()) {
    }
}

// Opens the engine on the sources as the main window sets it up, and waits for its first
// run.
void OpenEngine(PreviewEngine &engine,
                RunCodes &codes,
                const std::string &first,
                EngineWindow *window = nullptr)
{
    engine.SetButtonOutline(true, 0x00FF00);
    engine.SetMaxScale(1.5f);
    engine.Create(&codes, window, 1.0f, 1.0f, 0, 0);
    if (engine.OpenFiles(first, true, 1) != 0)
        throw CommandError{Format("Error opening %s", first.c_str())};
    WaitForRun(engine);
    // A successful OpenFiles doesn't yet prove there is video. Whether a sequence was found is
    // known only after the first run has ended, so the check must follow the wait.
    if (!engine.IsInitialised())
        throw CommandError{
            Format("No MPEG-2 video sequence found in %s", engine.FilePath(0).c_str())};
}

struct FrameCommand
{
    SourceOptions source;
    long sector = 0;
    std::string out;
};

Registration registration(40, [](CLI::App &app) {
    auto frame = std::make_shared<FrameCommand>();
    auto *f = app.add_subcommand("frame",
                                 "Save the video frame the preview shows at a sector "
                                 "(the I-picture found there) as .bmp or .ppm");
    f->add_option("--sector", frame->sector, "Sector (LBA) of the set")->required();
    f->add_option("--out", frame->out, "Output file, .bmp or .ppm")->required();
    AddSourceOptions(f, frame->source);
    f->callback([frame] {
        // Checked before the engine is opened, so a wrong extension fails at once. The lowered
        // form lets .BMP pass as well.
        const std::string ext = LowerExtension(frame->out);
        if (ext != ".bmp" && ext != ".ppm")
            throw CommandError{"--out must name a .bmp or .ppm file", kExitUsage};
        PreviewEngine engine;
        RunCodes codes;
        OpenEngine(engine, codes, FirstFileOfSet(frame->source));
        // Clamping before the cast keeps an oversized number from wrapping to some other sector:
        // where long has 64 bits, 5000000000 becomes 2147483647.
        int32_t sector = int32_t(std::clamp<long>(frame->sector, INT32_MIN, INT32_MAX));
        // The returned sector is the one reported below, in the messages for success and failure
        // alike.
        int32_t used = engine.ShowFrameAt(sector, 1);
        WaitForRun(engine);
        // Both conditions are needed: the run must have ended normally, and the last picture shown
        // must be an I-picture.
        if (engine.LastShownPicture().type != kPictureI || codes.Last() != ID_RUN_ENDED)
            throw CommandError{Format("No picture found at sector %d", used)};
        if (engine.SaveFrame(frame->out, 1.0f, 1.0f, ext == ".ppm") != 0)
            throw CommandError{Format("Cannot write %s", frame->out.c_str())};
        PictureRecord p = engine.LastShownPicture();
        SequenceInfo s = engine.Sequence();
        // SetSector turns a file number and a sector within that file into the LBA within the
        // whole set.
        std::printf("Sector %d: I-picture of file %d sector %d (LBA %lld), PTS %u, VOB/cell "
                    "%u/%u, %dx%d -> %s\n",
                    used,
                    p.file,
                    p.sector,
                    (long long) engine.SetSector(p.file, p.sector),
                    p.pts,
                    p.navVobId,
                    p.navCellId,
                    s.horizontalSize,
                    s.verticalSize,
                    frame->out.c_str());
    });
});

} // namespace

// Draws one unit over its video frame by running the engine with a window that only captures. The
// options are checked first, then the unit is decoded into the overlay, and the engine is opened
// last. The bitmap presented for the unit's sector is what gets written to the file.
void RenderOverVideo(SpuStore &store,
                     SpuRecord &unit,
                     const Clut *clut,
                     const VideoRenderOptions &options,
                     const std::string &out)
{
    const std::string ext = LowerExtension(out);
    if (ext != ".bmp" && ext != ".ppm")
        throw CommandError{"With --video, --out must name a .bmp or .ppm file", kExitUsage};
    // The mode names are compared exactly, so a different spelling or upper case ends in the usage
    // error.
    int mode = kDisplayNormal;
    if (options.mode == "letterbox")
        mode = kDisplayLetterbox;
    else if (options.mode == "panscan")
        mode = kDisplayPanScan;
    else if (options.mode != "normal")
        throw CommandError{"--mode is normal, letterbox or panscan", kExitUsage};
    // An empty --scale leaves both factors at 1. Otherwise exactly two numbers must convert:
    // "0.5,1.5" passes, "0.5" and "0.5,1x" don't. The upper bound equals the maximum scale
    // OpenEngine sets.
    float xs = 1.0f, ys = 1.0f;
    if (!options.scale.empty()) {
        char tail = 0;
        if (std::sscanf(options.scale.c_str(), "%f,%f%c", &xs, &ys, &tail) != 2 || xs < 0.01f
            || ys < 0.01f || xs > 1.5f || ys > 1.5f)
            throw CommandError{"--scale is X,Y with each from 0.01 to 1.5", kExitUsage};
    }
    if (!store.hasMpeg2Video)
        throw CommandError{"The video is not MPEG-2: there is no frame to show"};

    // The window's set-up: the hooks draw the unit and its border lines.
    PreviewEngine engine;
    RunCodes codes;
    CapturedWindow window;
    PreviewOverlay overlay;
    // A unit that can't be decoded is reported here, before any time goes into opening the video.
    if (overlay.SetSubpic(&unit, clut, mode, ys) != 0)
        throw CommandError{Format("Subpic %u could not be decoded", unit.spuNumber)};
    // Installed ahead of OpenEngine, so the drawing hooks are in place before the first run.
    overlay.Install(engine);
    OpenEngine(engine, codes, store.files.file(0).path, &window);
    engine.SetScale(xs, ys, false);
    engine.SetDisplayMode(mode);
    // The frame slider starts at the unit's VOBU.
    const int32_t sector = unit.navLba >= 0 ? unit.navLba : int32_t(unit.packs[0].lba);
    std::vector<uint8_t> discard;
    int w = 0, h = 0;
    // Throws away whatever bitmap the opening presented. Otherwise the Take after ShowFrameAt
    // could succeed with that old picture although no frame was found at the sector. The result is
    // ignored because having nothing to discard is fine.
    window.Take(&discard, &w, &h);
    engine.ShowFrameAt(sector, 1);
    WaitForRun(engine);
    std::vector<uint8_t> pixels;
    // Since the window was emptied above, a successful Take shows that this run presented a
    // bitmap.
    if (codes.Last() != ID_RUN_ENDED || !window.Take(&pixels, &w, &h))
        throw CommandError{Format("No video frame found at sector %d", sector)};
    if (!WriteFrameFile(out, pixels.data(), w, h, h, 1.0f, 1.0f, ext == ".ppm"))
        throw CommandError{Format("Error writing %s", out.c_str())};
    PictureRecord p = engine.LastShownPicture();
    std::printf("Subpic %u over the I-picture at LBA %lld (PTS %u), %dx%d, %s -> %s\n",
                unit.spuNumber,
                (long long) engine.SetSector(p.file, p.sector),
                p.pts,
                w,
                h,
                options.mode.c_str(),
                out.c_str());
}

} // namespace qm::cli
