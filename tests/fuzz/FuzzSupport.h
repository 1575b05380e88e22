// What every fuzz target shares: silent report hooks, a scratch folder of the process's
// own for the readers that take a path, and the check that stops the run when a
// property of the code under test does not hold. QM_FUZZ_TRACE=1 in the environment
// prints the alerts (and, in the unit target, each edit) while an input is looked into.
#pragma once

#include "base/ReportHooks.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace qm::fuzz {

// A property of the code under test failed: libFuzzer (or the replay) reports the input.
#define QM_FUZZ_REQUIRE(cond, what) \
    do { \
        if (!(cond)) { \
            std::fprintf(stderr, "fuzz property failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort(); \
        } \
    } while (0)

// Alerts go nowhere and every question is answered No: a damaged input is reported
// thousands of times a second otherwise.
class SilentHooks : public ReportHooks
{
public:
    void ShowAlert(const std::string &text) override
    {
        if (std::getenv("QM_FUZZ_TRACE"))
            std::fprintf(stderr, "alert: %s\n", text.c_str());
    }
    bool ShowYesNo(const std::string &) override { return false; }
};

// Installs the silent hooks once.
inline void Silence()
{
    static SilentHooks hooks;
    static bool done = false;
    if (!done) {
        InstallReportHooks(&hooks);
        done = true;
    }
}

// A folder of this process's own, emptied at exit; in memory when /dev/shm is there.
inline const std::filesystem::path &ScratchDir()
{
    static const std::filesystem::path dir = [] {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        std::filesystem::path d = base / ("qm-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchDir(), ignored);
        });
        return d;
    }();
    return dir;
}

// Writes the bytes as a file of the scratch folder and returns its path.
inline std::string WriteScratch(const std::string &name, const uint8_t *data, size_t size)
{
    std::filesystem::path p = ScratchDir() / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    return p.string();
}

// Removes every file of the scratch folder (between inputs).
inline void ClearScratch()
{
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(ScratchDir(), ec))
        std::filesystem::remove_all(e.path(), ec);
}

} // namespace qm::fuzz
