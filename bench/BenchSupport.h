// Small helpers shared by the benchmarks that time whole operations on the discs.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qm::bench {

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
