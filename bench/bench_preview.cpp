// Preview engine speed on a generated disc:
//  - one frame: ShowFrameAt at a sector until the run has ended (seek, decode, convert,
//    present into a window that copies the bitmap as the desktop window does), at each
//    subpicture's VOBU and at sectors inside VOBUs, 720x576; target at most 20 ms;
//  - a whole title: a PlayRun without pacing, pinned to one core, against the title's
//    playing time; and the decoder plus conversion alone. Target at least 8x real time.
//   bench_preview [DISCS_DIR] [DISC]      (default: the build tree's discs, "pal")
#include "BenchSupport.h"
#include "preview/FrameConverter.h"
#include "preview/PreviewEngine.h"
#include "preview/StreamReader.h"
#include "preview/VideoDecoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <vector>

using namespace qm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using qm::bench::CopyingWindow;

namespace {

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats
{
    double median = 0, worst = 0;
};

Stats Summarise(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

void PinToOneCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    sched_setaffinity(0, sizeof set, &set);
}

} // namespace

int main(int argc, char **argv)
{
    fs::path discs = argc > 1 ? argv[1] : QM_TESTDISCS_DEFAULT;
    std::string disc = argc > 2 ? argv[2] : "pal";
    fs::path truthPath = discs / disc / "truth.json";
    if (!fs::exists(truthPath)) {
        std::fprintf(stderr, "bench_preview: no %s (generate the discs first)\n", truthPath.c_str());
        return 1;
    }
    nlohmann::json truth = nlohmann::json::parse(std::ifstream(truthPath));
    const std::string first = (discs / disc / "VIDEO_TS" / "VTS_01_1.VOB").string();
    // Threads inherit the affinity: the DecodeThread runs on the same single core.
    PinToOneCore();

    std::vector<int32_t> vobus;
    for (const auto &stream : truth["subtitleStreams"])
        for (const auto &sub : stream["subtitles"])
            vobus.push_back(sub["unit"]["navLba"].get<int32_t>());
    std::sort(vobus.begin(), vobus.end());
    vobus.erase(std::unique(vobus.begin(), vobus.end()), vobus.end());

    CopyingWindow window;
    PreviewEngine engine;
    engine.SetMaxScale(1.5f);
    engine.SetButtonOutline(true, 0x00FF00);
    engine.Create(&window, &window, 1.0f, 1.0f, 0, 0);
    // A hook that touches the bitmap, as the main window's overlay would.
    engine.SetFrameHook([](uint8_t *p, int, int, void *, int) { p[0] ^= 1; }, nullptr);
    if (engine.OpenFiles(first, true, 1) != 0) {
        std::fprintf(stderr, "bench_preview: cannot open %s\n", first.c_str());
        return 1;
    }
    while (!engine.WaitIdle()) {
    }
    SequenceInfo seq = engine.Sequence();
    std::printf("disc %s: %d files, %d sectors, %dx%d, %.3f fps, %zu VOBUs with subpictures\n",
                disc.c_str(),
                engine.FileCount(),
                engine.TotalSectors(),
                seq.horizontalSize,
                seq.verticalSize,
                seq.FrameRate(),
                vobus.size());

    auto oneFrame = [&](int32_t sector) {
        auto start = Clock::now();
        engine.ShowFrameAt(sector, 1);
        while (!engine.WaitIdle()) {
        }
        return Ms(Clock::now() - start);
    };
    bool ok = true;
    struct Seeks
    {
        const char *what;
        float xs;
        int offset; // sectors after the VOBU start
    } seeks[] = {{"at the VOBU start, scale 1.0", 1.0f, 0},
                 {"at the VOBU start, 0.8889 x 1.0", 0.8889f, 0},
                 {"40 sectors into the VOBU, 1.0", 1.0f, 40}};
    for (const Seeks &s : seeks) {
        engine.SetScale(s.xs, 1.0f, false);
        std::vector<double> times;
        for (int repeat = 0; repeat < 3; ++repeat)
            for (int32_t v : vobus)
                times.push_back(oneFrame(v + s.offset));
        Stats st = Summarise(times);
        std::printf("one frame %-32s median %6.2f ms, worst %6.2f ms  (target: at most 20 ms)\n",
                    s.what,
                    st.median,
                    st.worst);
        ok = ok && st.worst <= 20.0;
    }
    engine.SetScale(1.0f, 1.0f, false);

    // The whole title, from its first I-picture, as fast as it decodes: without sound and
    // without the timer's pacing.
    engine.SelectAudio(0);
    engine.SetTimerPacing(false);
    engine.ShowFrameAt(0, 1);
    while (!engine.WaitIdle()) {
    }
    const int showsBefore = window.shows;
    auto start = Clock::now();
    engine.Play();
    while (!engine.WaitIdle()) {
    }
    double playSeconds = Ms(Clock::now() - start) / 1000.0;
    int frames = window.shows - showsBefore;
    double titleSeconds = frames / seq.FrameRate();
    std::printf("play run: %d frames (%.1f s of video) in %.3f s on one core: %.1fx real time  "
                "(target: at least 8x)\n",
                frames,
                titleSeconds,
                playSeconds,
                titleSeconds / playSeconds);
    ok = ok && titleSeconds / playSeconds >= 8.0;

    // The decoder and the conversion alone, over the same title.
    EngineFiles files;
    files.Open(first, true);
    std::atomic<int> stop{0};
    StreamReader reader(files, stop);
    reader.StartRun();
    reader.PositionReader(0, 0);
    VideoDecoder decoder;
    FrameConverter converter;
    std::vector<uint8_t> bgr;
    int converted = 0;
    Clock::duration convertTime{};
    auto onFrame = [&](const DecodedFrame &f) {
        auto c0 = Clock::now();
        bgr.resize(size_t(f.width) * size_t(f.height) * 3);
        YuvPlanes p{f.y, f.cb, f.cr, f.width, f.height};
        converter.WriteFrame(p, f.progressiveFrame, bgr.data());
        convertTime += Clock::now() - c0;
        ++converted;
    };
    start = Clock::now();
    PictureRecord record;
    while (reader.NextPictureHeader(&record) == ReadResult::Ok) {
        const uint8_t *data = nullptr;
        size_t size = 0;
        ReadResult r = reader.TakePictureBytes(&data, &size);
        decoder.Feed(data, size, onFrame);
        if (r != ReadResult::Ok)
            break;
    }
    double all = Ms(Clock::now() - start) / 1000.0;
    double conv = Ms(convertTime) / 1000.0;
    std::printf("read + decode + convert: %d frames in %.3f s: %.1fx real time; conversion "
                "%.2f ms per frame, the rest %.2f ms per frame\n",
                converted,
                all,
                converted / seq.FrameRate() / all,
                1000.0 * conv / converted,
                1000.0 * (all - conv) / converted);
    std::printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
    return ok ? 0 : 1;
}
