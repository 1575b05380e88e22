// Scan speed and memory: quillmarch-cli scan as a user runs it, against ffprobe listing
// the subtitle packets and against cat reading the files (both in the same run, files in
// the page cache), on the pal disc and on the film-sized sets; the scan's memory per
// subtitle from its peak resident memory with 15,000 subtitles against 150; and the
// in-process scan of the pal disc against a raw read of it.
//   bench_scan [DISCS_DIR]      (default: the build tree's discs; make bench builds the
//                                film-sized sets)
#include "BenchSupport.h"
#include "base/ReportHooks.h"
#include "vob/SpuStore.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qm;
namespace fs = std::filesystem;
using qm::bench::BestRun;
using qm::bench::FilmSet;
using qm::bench::RunProgram;
using qm::bench::Seconds;
using qm::bench::Targets;
using qm::bench::TitleVobs;

namespace {

constexpr int kRepeats = 5;

// quillmarch-cli beside this program.
std::string CliPath()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "quillmarch-cli").string();
}

std::string ConcatInput(const std::vector<std::string> &vobs)
{
    std::string concat = "concat:";
    for (size_t i = 0; i < vobs.size(); ++i)
        concat += (i ? "|" : "") + vobs[i];
    return concat;
}

double MegaBytes(const std::vector<std::string> &vobs)
{
    double bytes = 0;
    for (const auto &v : vobs)
        bytes += double(fs::file_size(v));
    return bytes / 1048576.0;
}

// The command-line scan of a title against ffprobe and cat, best of a few runs each.
void CompareScan(Targets &targets,
                 const std::string &name,
                 const std::vector<std::string> &vobs,
                 double ffprobeLimit,
                 double catLimit)
{
    std::vector<std::string> cat = {"cat"};
    cat.insert(cat.end(), vobs.begin(), vobs.end());
    RunProgram(cat); // into the page cache
    const double scan = BestRun({CliPath(), "scan", "-F", vobs[0]}, kRepeats);
    const double probe = BestRun(
        {"ffprobe", "-v", "error", "-show_packets", "-select_streams", "s", ConcatInput(vobs)},
        kRepeats);
    const double read = BestRun(cat, kRepeats);
    std::printf("%s: %zu files, %.0f MB: quillmarch-cli scan %.3f s, ffprobe %.3f s, cat %.3f s\n",
                name.c_str(),
                vobs.size(),
                MegaBytes(vobs),
                scan,
                probe,
                read);
    if (scan < 0 || probe < 0 || read < 0) {
        targets.Unmeasured(name + ": scan / ffprobe", "a program failed");
        return;
    }
    targets.AtMost(name + ": quillmarch-cli scan / ffprobe (wall)", scan / probe, ffprobeLimit);
    if (catLimit > 0)
        targets.AtMost(name + ": quillmarch-cli scan / cat (wall)", scan / read, catLimit);
}

} // namespace

int main(int argc, char **argv)
{
    const fs::path discs = argc > 1 ? argv[1] : QM_TESTDISCS_DEFAULT;
    Targets targets("bench_scan");
    // The command-line scans write their fast-open cache and log into folders of their own.
    const fs::path work
        = fs::temp_directory_path() / ("quillmarch-bench-scan-" + std::to_string(getpid()));
    fs::create_directories(work / "config");
    fs::create_directories(work / "temp");
    setenv("QUILLMARCH_CONFIG_DIR", (work / "config").c_str(), 1);
    setenv("QUILLMARCH_TEMP_DIR", (work / "temp").c_str(), 1);

    const auto pal = TitleVobs(discs / "pal" / "VIDEO_TS");
    if (pal.empty()) {
        targets.Unmeasured("pal disc", "not generated (cmake --build build --target testdiscs)");
    } else {
        CompareScan(targets, "pal disc", pal, 1.2, 0);

        // In process: the scan against a raw read of the same files.
        int units = 0;
        const double scan = Seconds(
            [&] {
                SpuStore store;
                for (const auto &v : pal)
                    store.files.AddFile(v);
                store.Scan({});
                units = store.Total();
            },
            kRepeats);
        std::vector<char> buffer(256 * 1024);
        volatile unsigned char sink = 0;
        const double raw = Seconds(
            [&] {
                for (const auto &v : pal) {
                    int fd = open(v.c_str(), O_RDONLY);
                    ssize_t n;
                    while (fd >= 0 && (n = read(fd, buffer.data(), buffer.size())) > 0)
                        sink = sink + (unsigned char) buffer[size_t(n) - 1];
                    if (fd >= 0)
                        close(fd);
                }
            },
            kRepeats);
        std::printf("pal disc in process: %d subpics, scan %.4f s (%.0f MB/s), raw read %.4f s\n",
                    units,
                    scan,
                    MegaBytes(pal) / scan,
                    raw);
        targets.AtMost("pal disc: scan / raw read (in process)", scan / raw, 2.0);
    }

    for (int subtitles : {1500, 15000}) {
        const auto vobs = TitleVobs(FilmSet(discs, subtitles));
        const std::string name = "film-" + std::to_string(subtitles);
        if (vobs.empty())
            targets.Unmeasured(name, "not generated (make bench builds it)");
        else
            CompareScan(targets, name, vobs, 0.5, 1.3);
    }

    // Memory: the same title with 150 and with 15,000 subtitles.
    const auto few = TitleVobs(FilmSet(discs, 150));
    const auto many = TitleVobs(FilmSet(discs, 15000));
    if (few.empty() || many.empty()) {
        targets.Unmeasured("scan memory per subtitle", "film-150 or film-15000 not generated");
    } else {
        long fewKb = 1L << 40, manyKb = 1L << 40;
        for (int i = 0; i < 3; ++i) {
            fewKb = std::min(fewKb, RunProgram({CliPath(), "scan", "-F", few[0]}).peakKb);
            manyKb = std::min(manyKb, RunProgram({CliPath(), "scan", "-F", many[0]}).peakKb);
        }
        std::printf("quillmarch-cli scan peak memory: %ld KB with 150 subtitles, %ld KB with "
                    "15000\n",
                    fewKb,
                    manyKb);
        targets.AtMost("scan memory per subtitle (15000 against 150)",
                       double(manyKb - fewKb) / (15000 - 150),
                       5.0,
                       " KB");
    }

    std::error_code ignored;
    fs::remove_all(work, ignored);
    return targets.Finish();
}
