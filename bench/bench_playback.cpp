// Playback speed on a generated disc:
//  - the CPU time of playing 30 s at real time with sound (AC-3 through SDL's dummy audio
//    driver unless SDL_AUDIODRIVER names another), presenting into a window that copies
//    every bitmap as the desktop window does, on one core; target at most 25 % of it;
//  - the decoding and RGB conversion of the title's video against FFmpeg decoding the same
//    title on one thread (ffmpeg -threads 1 -i TITLE -map 0:v -f null -), in the same run;
//    target: at least FFmpeg's speed.
//   bench_playback [DISCS_DIR] [DISC]      (default: the build tree's discs, "pal")
#include "BenchSupport.h"
#include "preview/FrameConverter.h"
#include "preview/PreviewEngine.h"
#include "preview/StreamReader.h"
#include "preview/VideoDecoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

using namespace qm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using qm::bench::CopyingWindow;

namespace {

double Seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

void PinToOneCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Runs a program (no shell) and returns its CPU seconds, or a negative value.
double RunForCpu(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    rusage u{};
    if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// Reading, decoding and converting every picture of the set, as a PlayRun does without
// its presentation; the CPU seconds and the frames converted.
double DecodeAndConvert(const std::string &first, int *frames)
{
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
    auto onFrame = [&](const DecodedFrame &f) {
        bgr.resize(size_t(f.width) * size_t(f.height) * 3);
        YuvPlanes p{f.y, f.cb, f.cr, f.width, f.height};
        converter.WriteFrame(p, f.progressiveFrame, bgr.data());
        ++converted;
    };
    const double cpu0 = CpuSeconds(RUSAGE_THREAD);
    PictureRecord record;
    while (reader.NextPictureHeader(&record) == ReadResult::Ok) {
        const uint8_t *data = nullptr;
        size_t size = 0;
        ReadResult r = reader.TakePictureBytes(&data, &size);
        decoder.Feed(data, size, onFrame);
        if (r != ReadResult::Ok)
            break;
    }
    *frames = converted;
    return CpuSeconds(RUSAGE_THREAD) - cpu0;
}

} // namespace

int main(int argc, char **argv)
{
    fs::path discs = argc > 1 ? argv[1] : QM_TESTDISCS_DEFAULT;
    std::string disc = argc > 2 ? argv[2] : "pal";
    fs::path truthPath = discs / disc / "truth.json";
    if (!fs::exists(truthPath)) {
        std::fprintf(stderr,
                     "bench_playback: no %s (generate the discs first)\n",
                     truthPath.c_str());
        return 1;
    }
    nlohmann::json truth = nlohmann::json::parse(std::ifstream(truthPath));
    const fs::path videoTs = discs / disc / "VIDEO_TS";
    const std::string first = (videoTs / "VTS_01_1.VOB").string();
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // Threads inherit the affinity: the DecodeThread and the audio thread share the core.
    PinToOneCore();
    bool ok = true;

    // 1. Playing 30 s at real time.
    const int32_t from
        = truth["subtitleStreams"][0]["subtitles"][0]["unit"]["navLba"].get<int32_t>();
    CopyingWindow window;
    PreviewEngine engine;
    engine.Create(&window, &window, 1.0f, 1.0f, 0, 0);
    engine.SetFrameHook([](uint8_t *p, int, int, void *, int) { p[0] ^= 1; }, nullptr);
    if (engine.OpenFiles(first, true, 1) != 0) {
        std::fprintf(stderr, "bench_playback: cannot open %s\n", first.c_str());
        return 1;
    }
    while (!engine.WaitIdle()) {
    }
    engine.ShowFrameAt(from, 1);
    while (!engine.WaitIdle()) {
    }
    engine.SelectAudio(0x80);
    const int showsBefore = window.shows;
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    engine.Play();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const bool withSound = engine.AudioOutputOpen();
    engine.Stop(false);
    while (!engine.WaitIdle()) {
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
    const int shown = window.shows - showsBefore;
    std::printf("playing %.1f s at real time (%s): %d frames shown, CPU %.2f s: %.1f %% of one "
                "core  (target: at most 25 %%)\n",
                wall,
                withSound ? "AC-3, dummy audio device" : "no audio output",
                shown,
                cpu,
                100.0 * cpu / wall);
    ok = ok && 100.0 * cpu / wall <= 25.0;

    // 2. Decoding and converting the title against FFmpeg decoding it, best of three each.
    std::string input = "concat:";
    for (size_t i = 0; i < truth["titleVobs"].size(); ++i)
        input += (i ? "|" : "") + (videoTs / truth["titleVobs"][i].get<std::string>()).string();
    double ffmpeg = 1e9, ours = 1e9;
    int frames = 0;
    for (int i = 0; i < 3; ++i) {
        const double f = RunForCpu({"ffmpeg",
                                    "-v",
                                    "error",
                                    "-nostdin",
                                    "-threads",
                                    "1",
                                    "-i",
                                    input,
                                    "-map",
                                    "0:v",
                                    "-f",
                                    "null",
                                    "-"});
        if (f < 0) {
            std::fprintf(stderr, "bench_playback: ffmpeg failed\n");
            return 1;
        }
        ffmpeg = std::min(ffmpeg, f);
        ours = std::min(ours, DecodeAndConvert(first, &frames));
    }
    const double seconds = frames / engine.Sequence().FrameRate();
    std::printf("decode + convert: %d frames (%.1f s of video) in %.3f s of CPU: %.1fx real time; "
                "FFmpeg decoding alone %.3f s: ours at %.2fx FFmpeg's speed  (target: at least "
                "1.0x)\n",
                frames,
                seconds,
                ours,
                seconds / ours,
                ffmpeg,
                ffmpeg / ours);
    ok = ok && ffmpeg / ours >= 1.0;
    std::printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
    return ok ? 0 : 1;
}
