// TEMP and APPDATA as this platform provides them.
#include "base/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

// Derives the program's directories from environment variables, where an empty variable counts as
// unset. The temporary directory must pass EnsurePrivateDir, while the configuration directory
// only has to exist. An empty path signals failure throughout, and LogFilePath passes it on.
std::string Env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

} // namespace

bool EnsurePrivateDir(const std::filesystem::path &dir)
{
    if (dir.empty())
        return false;
    struct stat st
    {};
    // lstat examines a symbolic link itself, so the link test below can see it.
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return false;
        std::error_code ec;
        std::filesystem::create_directories(dir.parent_path(), ec);
        // Missing parents get default permissions and only the last directory gets 0700. If
        // another process creates it first, the second lstat lets the checks below judge that one.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (lstat(dir.c_str(), &st) != 0)
            return false;
    }
    // A link or a directory of someone else could let another user read or replace
    // our files.
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    if ((st.st_mode & 077) != 0)
        chmod(dir.c_str(), 0700);
    return true;
}

std::filesystem::path TempDir()
{
    std::filesystem::path dir;
    if (std::string v = Env("QUILLMARCH_TEMP_DIR"); !v.empty())
        dir = v;
    else if (std::string r = Env("XDG_RUNTIME_DIR"); !r.empty())
        dir = std::filesystem::path(r) / "quillmarch";
    else {
        std::string t = Env("TMPDIR");
        if (t.empty())
            t = "/tmp";
        // The user id keeps accounts apart in a shared directory such as /tmp.
        dir = std::filesystem::path(t) / ("quillmarch-" + std::to_string(getuid()));
    }
    return EnsurePrivateDir(dir) ? dir : std::filesystem::path();
}

std::filesystem::path ConfigDirPath()
{
    std::filesystem::path dir;
    if (std::string v = Env("QUILLMARCH_CONFIG_DIR"); !v.empty())
        dir = v;
    else if (std::string x = Env("XDG_CONFIG_HOME"); !x.empty())
        dir = std::filesystem::path(x) / "quillmarch";
    else if (std::string h = Env("HOME"); !h.empty())
        dir = std::filesystem::path(h) / ".config" / "quillmarch";
    return dir;
}

std::filesystem::path ConfigDir()
{
    const std::filesystem::path dir = ConfigDirPath();
    if (dir.empty())
        return {};
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // This overwrites the error from creating the directory: what counts is whether a directory is
    // there now.
    return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path();
}

std::filesystem::path LogFilePath()
{
    std::filesystem::path dir = TempDir();
    return dir.empty() ? dir : dir / "Quillmarch.log";
}

} // namespace qm
