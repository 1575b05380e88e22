// Small helpers shared by the benchmarks that time whole operations on the discs.
#pragma once

#include "preview/EngineParent.h"
#include "preview/EngineWindow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qm::bench {

// Copies each presented bitmap, as the desktop window hands it to its UI thread.
class CopyingWindow : public EngineWindow, public EngineParent
{
public:
    void Place(int, int, int, int) override {}
    void Show(const uint8_t *pixels, int width, int height) override
    {
        copy_.assign(pixels, pixels + size_t(width) * size_t(height) * 3);
        ++shows;
    }
    void PostEngineMessage(int) override {}
    std::atomic<int> shows{0};

private:
    std::vector<uint8_t> copy_;
};

// The figures of a benchmark beside their targets, one line each:
//   <figure>  <value>  (target: at most <limit>)  met | MISSED
// Finish prints the program's last line, which names the missed targets, and gives its
// exit status (scripts/run-benchmarks collects the MISSED lines of every program).
class Targets
{
public:
    explicit Targets(std::string program)
        : program_(std::move(program))
    {}

    void AtMost(const std::string &figure, double value, double limit, const char *unit = "")
    {
        Line(figure, value, "at most", limit, unit, value <= limit);
    }
    void AtLeast(const std::string &figure, double value, double limit, const char *unit = "")
    {
        Line(figure, value, "at least", limit, unit, value >= limit);
    }
    // A figure that could not be measured counts as missed.
    void Unmeasured(const std::string &figure, const std::string &why)
    {
        std::printf("%-58s  not measured: %s  MISSED\n", figure.c_str(), why.c_str());
        missed_.push_back(figure);
        ++count_;
    }
    int Finish() const
    {
        if (missed_.empty()) {
            std::printf("%s: all %d targets met\n", program_.c_str(), count_);
            return 0;
        }
        std::string names;
        for (const auto &m : missed_)
            names += (names.empty() ? "" : "; ") + m;
        std::printf("%s: %zu of %d targets missed: %s\n",
                    program_.c_str(),
                    missed_.size(),
                    count_,
                    names.c_str());
        return 1;
    }

private:
    void Line(const std::string &figure,
              double value,
              const char *how,
              double limit,
              const char *unit,
              bool met)
    {
        std::printf("%-58s %10.3f%s  (target: %s %g%s)  %s\n",
                    figure.c_str(),
                    value,
                    unit,
                    how,
                    limit,
                    unit,
                    met ? "met" : "MISSED");
        std::fflush(stdout);
        ++count_;
        if (!met)
            missed_.push_back(figure);
    }

    std::string program_;
    std::vector<std::string> missed_;
    int count_ = 0;
};

// Runs a program with its output thrown away; its wall time in seconds (negative when
// it could not run or failed) and its peak resident memory in KB.
struct ProgramRun
{
    double seconds = -1;
    long peakKb = 0;
    int status = -1;
};
inline ProgramRun RunProgram(const std::vector<std::string> &argv)
{
    ProgramRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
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
    if (pid < 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.seconds = run.status == 0 ? d.count() : -1;
    run.peakKb = usage.ru_maxrss;
    return run;
}

// The best wall time of a few runs of a program (negative when a run failed).
inline double BestRun(const std::vector<std::string> &argv, int repeats)
{
    double best = 1e9;
    for (int i = 0; i < repeats; ++i) {
        const ProgramRun r = RunProgram(argv);
        if (r.seconds < 0)
            return -1;
        best = std::min(best, r.seconds);
    }
    return best;
}

// The best of `repeats` runs of work, in seconds.
inline double Seconds(const std::function<void()> &work, int repeats)
{
    double best = 1e9;
    for (int i = 0; i < repeats; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
        best = std::min(best, d.count());
    }
    return best;
}

// The film-sized sets tools/make-test-dvd builds for the benchmarks (make bench).
inline std::filesystem::path FilmSet(const std::filesystem::path &discs, int subtitles)
{
    return discs / ("film-" + std::to_string(subtitles)) / "VIDEO_TS";
}

// The title VOBs of title set 1 in a VIDEO_TS folder, in part order.
inline std::vector<std::string> TitleVobs(const std::filesystem::path &videoTs)
{
    std::vector<std::string> out;
    for (int part = 1; part <= 9; ++part) {
        std::filesystem::path p = videoTs / ("VTS_01_" + std::to_string(part) + ".VOB");
        if (std::filesystem::exists(p))
            out.push_back(p.string());
    }
    return out;
}

// Takes a leading argument that is not an option as the discs folder, so that the
// rest goes to Google Benchmark's own parser.
inline void TakeDiscsArgument(int &argc, char **argv, std::filesystem::path &discs)
{
    if (argc > 1 && argv[1][0] != '-') {
        discs = argv[1];
        for (int i = 1; i + 1 < argc; ++i)
            argv[i] = argv[i + 1];
        --argc;
    }
}

} // namespace qm::bench
