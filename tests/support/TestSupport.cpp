/*
 * Finds the generated discs and the program under test, runs programs with their output captured,
 * and hands out temporary folders and scanned stores. The CLI and ffprobe helpers go through
 * RunProcess, which blocks until the child has ended. Folders come from TempDir, which lists them
 * in one process-wide object that deletes them at exit; ScratchDir and DiscCopy delete theirs
 * earlier. PermissionsBind makes file modes count for the calling thread even when the tests run
 * as root.
 */
#include "TestSupport.h"

#include "vob/SpuStore.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <linux/capability.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace qm::test {

// An empty variable counts as unset, here and in CliPath.
std::filesystem::path DiscsDir()
{
    const char *d = std::getenv("QM_TESTDISCS");
    return d && *d ? std::filesystem::path(d) : std::filesystem::path(QM_TESTDISCS_DEFAULT);
}

std::string CliPath()
{
    const char *c = std::getenv("QM_CLI");
    return c && *c ? std::string(c) : std::string(QM_CLI_DEFAULT);
}

std::filesystem::path SourceDir()
{
    return QM_SOURCE_DIR_DEFAULT;
}

std::filesystem::path BinaryDir()
{
    return QM_BINARY_DIR_DEFAULT;
}

std::filesystem::path DiscDir(const std::string &name)
{
    return DiscsDir() / name;
}

std::string DiscFile(const std::string &name, const std::string &file)
{
    return (DiscDir(name) / "VIDEO_TS" / file).string();
}

// A missing truth.json makes the parser throw, so the calling test fails there.
nlohmann::json Truth(const std::string &name)
{
    std::ifstream in(DiscDir(name) / "truth.json");
    return nlohmann::json::parse(in);
}

// Needs at least the program's name in argv, which is looked up in PATH. When it cannot be
// started, err holds the reason and status keeps its initial value; the same goes for status when
// a signal ends the child.
ProcessResult RunProcess(const std::vector<std::string> &argv)
{
    ProcessResult result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the reads below would never see the end of the
    // output.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        result.err = std::string("cannot run ") + argv[0] + ": " + std::strerror(rc);
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    // Both pipes are drained together: a child blocked on a full stderr pipe would never finish
    // the stdout a parent was waiting for.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can arrive with data still in the pipe, so reading goes on until read
            // returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other pipe is served alone from here on.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, size_t(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.err += "\nkilled by signal " + std::to_string(WTERMSIG(status));
    return result;
}

bool HaveProgram(const std::string &name)
{
    // The name travels as the shell's $0, not inside the script text, so spaces or quotes in it
    // are not interpreted.
    return RunProcess({"sh", "-c", "command -v \"$0\" >/dev/null", name}).status == 0;
}

ProcessResult RunCli(std::vector<std::string> args)
{
    args.insert(args.begin(), CliPath());
    return RunProcess(args);
}

ProcessResult RunCliBoundByPermissions(std::vector<std::string> args)
{
    // An ordinary user is bound by file modes already. For root, exec grants the capabilities in
    // the bounding set, so taking the two overrides out of it denies them to the CLI.
    if (::geteuid() != 0)
        return RunCli(std::move(args));
    args.insert(args.begin(),
                {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", CliPath()});
    return RunProcess(args);
}

namespace {

// All three capability numbers are below 32, so they lie in the first of the two data words.
constexpr uint32_t kOverrides
    = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// Version 3 of the interface passes 64 capability bits as two structs. Pid 0 means the calling
// thread, so other threads keep their rights.
bool Capabilities(__user_cap_data_struct (&data)[2], bool set)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

} // namespace

PermissionsBind::PermissionsBind()
{
    __user_cap_data_struct data[2] = {};
    if (!Capabilities(data, false))
        return;
    saved_[0] = data[0].effective;
    saved_[1] = data[1].effective;
    // Only the effective set is reduced. The permitted set keeps the bits, which is what lets the
    // destructor raise them again.
    data[0].effective &= ~kOverrides;
    dropped_ = Capabilities(data, true);
}

PermissionsBind::~PermissionsBind()
{
    __user_cap_data_struct data[2] = {};
    // Reads the sets afresh, so that only the effective words are put back; nothing is done if the
    // constructor's change did not take place.
    if (!dropped_ || !Capabilities(data, false))
        return;
    data[0].effective = saved_[0];
    data[1].effective = saved_[1];
    Capabilities(data, true);
}

// Skips empty lines and accepts a last line without a newline: "{}\n\n[1]" gives two values. A
// line that is not JSON throws.
std::vector<nlohmann::json> JsonLines(const std::string &out)
{
    std::vector<nlohmann::json> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        if (end > start)
            lines.push_back(nlohmann::json::parse(out.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Builds FFmpeg's concat protocol, which reads the parts as one stream, as in
// concat:a/VTS_01_1.VOB|a/VTS_01_2.VOB. The order is that of titleVobs.
std::string ConcatInput(const std::filesystem::path &videoTs, const nlohmann::json &truth)
{
    std::string input = "concat:";
    for (size_t i = 0; i < truth["titleVobs"].size(); ++i)
        input += (i ? "|" : "") + (videoTs / truth["titleVobs"][i].get<std::string>()).string();
    return input;
}

// Keyed by stream id, with each list in the order ffprobe reports the packets. Empty when ffprobe
// fails.
std::map<int, std::vector<uint64_t>> ProbeSubtitlePts(const std::string &input)
{
    std::map<int, std::vector<uint64_t>> out;
    auto r = RunProcess({"ffprobe",
                         "-v",
                         "error",
                         "-show_entries",
                         "stream=index,id,codec_name:packet=stream_index,pts",
                         "-of",
                         "json",
                         input});
    if (r.status != 0)
        return out;
    auto probe = nlohmann::json::parse(r.out);
    // Packets name their stream by index only, so the index is mapped to the id first; "0x20"
    // becomes 32. Packets of other codecs find no entry and are dropped.
    std::map<int, int> idOfIndex;
    for (const auto &s : probe["streams"])
        if (s["codec_name"] == "dvd_subtitle")
            idOfIndex[s["index"].get<int>()] = std::stoi(s["id"].get<std::string>(), nullptr, 16);
    for (const auto &p : probe["packets"]) {
        auto it = idOfIndex.find(p["stream_index"].get<int>());
        if (it != idOfIndex.end())
            out[it->second].push_back(p["pts"].get<uint64_t>());
    }
    return out;
}

namespace {

// Every folder TempDir made in this process, removed when the process ends: disc
// copies are tens of megabytes, and repeated runs would fill the build tree.
struct MadeDirs
{
    std::mutex mutex;
    std::vector<std::filesystem::path> dirs;
    ~MadeDirs()
    {
        for (const auto &d : dirs) {
            // The error_code overload keeps a failed removal from throwing out of the destructor;
            // a folder already gone is no error.
            std::error_code ignored;
            std::filesystem::remove_all(d, ignored);
        }
    }
};

MadeDirs &Made()
{
    // Built on first use and destroyed at normal process exit, which is when the folders go.
    static MadeDirs made;
    return made;
}

} // namespace

std::filesystem::path TempDir(const std::string &tag)
{
    // Under the build tree, so that a test run never leaves files elsewhere.
    std::filesystem::path base = BinaryDir() / "test-tmp";
    std::filesystem::create_directories(base);
    std::string pattern = (base / (tag + "-XXXXXX")).string();
    // mkdtemp replaces the six X in place and creates the folder, so pattern holds the real name
    // afterwards. On failure the caller gets an empty path.
    if (!mkdtemp(pattern.data()))
        return {};
    MadeDirs &made = Made();
    const std::lock_guard lock(made.mutex);
    made.dirs.emplace_back(pattern);
    return pattern;
}

std::filesystem::path CopyDisc(const std::string &name, const std::string &tag)
{
    std::filesystem::path dir = TempDir(tag);
    std::filesystem::copy(DiscDir(name) / "VIDEO_TS",
                          dir / "VIDEO_TS",
                          std::filesystem::copy_options::recursive);
    return dir / "VIDEO_TS";
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    if (!dir.empty())
        std::filesystem::remove_all(dir, ignored);
}

DiscCopy::~DiscCopy()
{
    std::error_code ignored;
    // CopyDisc returns the VIDEO_TS folder inside the temporary one, so the parent is what has to
    // go.
    if (!videoTs.empty())
        std::filesystem::remove_all(videoTs.parent_path(), ignored);
}

std::vector<std::string> TitleFiles(const std::filesystem::path &videoTs)
{
    std::vector<std::string> files;
    // Part 0 of a title set holds its menus and is left out. A missing part is skipped without
    // ending the search.
    for (int part = 1; part <= 9; ++part) {
        const std::filesystem::path p = videoTs / ("VTS_01_" + std::to_string(part) + ".VOB");
        if (std::filesystem::exists(p))
            files.push_back(p.string());
    }
    return files;
}

std::unique_ptr<SpuStore> OpenAndScan(const std::vector<std::string> &files)
{
    auto store = std::make_unique<SpuStore>();
    for (const auto &f : files)
        EXPECT_EQ(store->files.AddFile(f), 0) << f;
    store->files.SortAndCheck();
    store->Scan({});
    return store;
}

} // namespace qm::test
