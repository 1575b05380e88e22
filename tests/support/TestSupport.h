// Helpers shared by the tests: where the generated discs are, their ground truth,
// running an external tool without a shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qm {
class SpuStore;
}

namespace qm::test {

// The folder of the generated discs ($QM_TESTDISCS, else the build tree's).
std::filesystem::path DiscsDir();
// quillmarch-cli ($QM_CLI, else the build tree's).
std::string CliPath();
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();
// <discs>/<name>; the test is skipped by the caller when it is missing.
std::filesystem::path DiscDir(const std::string &name);
// <discs>/<name>/VIDEO_TS/<file>
std::string DiscFile(const std::string &name, const std::string &file);
// The disc's truth.json.
nlohmann::json Truth(const std::string &name);

struct ProcessResult
{
    int status = -1; // exit status, or -1 when it could not run
    std::string out;
    std::string err;
};
// Runs a program with arguments (no shell) and collects its output.
ProcessResult RunProcess(const std::vector<std::string> &argv);
bool HaveProgram(const std::string &name);

// Runs quillmarch-cli with the arguments.
ProcessResult RunCli(std::vector<std::string> args);
// The same, bound by the files' permissions even when the tests run as root (through
// setpriv, without the capabilities that override them), so that a chmod makes a file
// read-only or unreadable for it.
ProcessResult RunCliBoundByPermissions(std::vector<std::string> args);

// While it lives, the calling thread (and the threads it starts) is bound by the files'
// permissions even as root: the capabilities that override them leave its effective
// set, and come back with the destructor.
class PermissionsBind
{
public:
    PermissionsBind();
    ~PermissionsBind();
    PermissionsBind(const PermissionsBind &) = delete;
    PermissionsBind &operator=(const PermissionsBind &) = delete;

private:
    uint32_t saved_[2] = {0, 0};
    bool dropped_ = false;
};
// One JSON value per line of the output (list --json, ocr --json).
std::vector<nlohmann::json> JsonLines(const std::string &out);
// The whole file, or nothing when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path &path);
// "concat:" input for FFmpeg over the title VOBs of a disc's truth, in a VIDEO_TS folder.
std::string ConcatInput(const std::filesystem::path &videoTs, const nlohmann::json &truth);
// ffprobe's PTS of the packets of every dvd_subtitle stream, by stream id.
std::map<int, std::vector<uint64_t>> ProbeSubtitlePts(const std::string &input);

// A fresh private directory under the build tree's temporary area, removed when the
// test program ends.
std::filesystem::path TempDir(const std::string &tag);
// Copies a disc's VIDEO_TS folder so that a test can write to it.
std::filesystem::path CopyDisc(const std::string &name, const std::string &tag);

// The title set's VOB parts in a VIDEO_TS folder that exist, in order.
std::vector<std::string> TitleFiles(const std::filesystem::path &videoTs);
// A store with the files added in order, checked and scanned to the end.
std::unique_ptr<SpuStore> OpenAndScan(const std::vector<std::string> &files);

// A TempDir removed as soon as the object goes.
struct ScratchDir
{
    explicit ScratchDir(const std::string &tag)
        : dir(TempDir(tag))
    {}
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::filesystem::path dir;
};

// A CopyDisc removed with the object. Tests write to (or lock) their own copy, never
// to the shared discs that other tests read.
struct DiscCopy
{
    DiscCopy(const std::string &name, const std::string &tag)
        : videoTs(CopyDisc(name, tag))
    {}
    ~DiscCopy();
    DiscCopy(const DiscCopy &) = delete;
    DiscCopy &operator=(const DiscCopy &) = delete;
    std::vector<std::string> TitleFiles() const { return test::TitleFiles(videoTs); }
    std::filesystem::path videoTs;
};

} // namespace qm::test

// Skips the test when the generated discs are not there.
#define QM_REQUIRE_DISC(name) \
    do { \
        if (!std::filesystem::exists(::qm::test::DiscDir(name) / "truth.json")) \
            GTEST_SKIP() << "test disc " << (name) << " not generated"; \
    } while (0)
