// Scan speed against a raw read of the same files and against ffprobe listing the
// subtitle packets, and the scan's peak memory.
//   bench_scan [DISCS_DIR] [DISC]      (default: the build tree's discs, "pal")
#include "BenchSupport.h"
#include "base/ReportHooks.h"
#include "vob/SpuStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace qm;
namespace fs = std::filesystem;
using qm::bench::Seconds;
using qm::bench::TitleVobs;

namespace {

long PeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int RunQuiet(const std::vector<std::string> &argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        FILE *null = std::fopen("/dev/null", "w");
        if (null) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    fs::path discs = argc > 1 ? argv[1] : QM_TESTDISCS_DEFAULT;
    std::string disc = argc > 2 ? argv[2] : "pal";
    auto vobs = TitleVobs(discs / disc / "VIDEO_TS");
    if (vobs.empty()) {
        std::fprintf(stderr,
                     "bench_scan: no title VOBs in %s (generate the discs first)\n",
                     (discs / disc / "VIDEO_TS").c_str());
        return 1;
    }
    int64_t bytes = 0;
    for (const auto &v : vobs)
        bytes += int64_t(fs::file_size(v));

    int units = 0;
    long before = PeakKb();
    double scan = Seconds(
        [&] {
            SpuStore store;
            for (const auto &v : vobs)
                store.files.AddFile(v);
            store.Scan({});
            units = store.Total();
        },
        5);
    long after = PeakKb();

    // The raw read: the same files, sequentially, with the scan's chunk size.
    std::vector<char> buffer(256 * 1024);
    volatile unsigned char sink = 0;
    double raw = Seconds(
        [&] {
            for (const auto &v : vobs) {
                int fd = open(v.c_str(), O_RDONLY);
                ssize_t n;
                while (fd >= 0 && (n = read(fd, buffer.data(), buffer.size())) > 0)
                    sink = sink + (unsigned char) buffer[size_t(n) - 1];
                if (fd >= 0)
                    close(fd);
            }
        },
        5);

    std::string concat = "concat:";
    for (size_t i = 0; i < vobs.size(); ++i)
        concat += (i ? "|" : "") + vobs[i];
    double probe = Seconds(
        [&] {
            RunQuiet({"ffprobe",
                      "-v",
                      "error",
                      "-select_streams",
                      "s",
                      "-show_entries",
                      "packet=pts,size",
                      "-of",
                      "csv",
                      concat});
        },
        3);

    std::printf("disc %s: %zu files, %.1f MB, %d subpics\n",
                disc.c_str(),
                vobs.size(),
                double(bytes) / 1048576.0,
                units);
    std::printf("scan        %8.4f s  (%.0f MB/s)\n", scan, double(bytes) / 1048576.0 / scan);
    std::printf("raw read    %8.4f s\n", raw);
    std::printf("ffprobe     %8.4f s\n", probe);
    std::printf("scan / raw read = %.2f   (target: at most 2)\n", scan / raw);
    std::printf("scan / ffprobe  = %.2f   (target: below 0.33)\n", scan / probe);
    std::printf("peak memory: %ld KB before the scans, %ld KB after (%d units)\n",
                before,
                after,
                units);

    // The same title eight times over in one file: eight times the sectors and the units.
    // The scan's memory should grow with the units only (a few KB), not with the file.
    fs::path bigDir = fs::temp_directory_path() / ("quillmarch-bench-" + std::to_string(getpid()));
    fs::create_directories(bigDir);
    fs::path big = bigDir / "VTS_01_1.VOB";
    {
        FILE *out = std::fopen(big.c_str(), "wb");
        for (int copy = 0; out && copy < 8; ++copy)
            for (const auto &v : vobs) {
                FILE *in = std::fopen(v.c_str(), "rb");
                size_t n;
                while (in && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
                    std::fwrite(buffer.data(), 1, n, out);
                if (in)
                    std::fclose(in);
            }
        if (out)
            std::fclose(out);
    }
    int bigUnits = 0;
    double bigScan = Seconds(
        [&] {
            SpuStore store;
            store.files.AddFile(big.string());
            store.Scan({});
            bigUnits = store.Total();
        },
        1);
    long afterBig = PeakKb();
    std::printf("8x file (%.1f MB, %d subpics): scan %.4f s, peak memory %ld KB (+%ld KB)\n",
                double(fs::file_size(big)) / 1048576.0,
                bigUnits,
                bigScan,
                afterBig,
                afterBig - after);
    if (bigUnits > units)
        std::printf("memory growth: %.1f KB per added subpic, for %.1f MB more file\n",
                    double(afterBig - after) / double(bigUnits - units),
                    double(fs::file_size(big) - uint64_t(bytes)) / 1048576.0);
    fs::remove_all(bigDir);
    return 0;
}
