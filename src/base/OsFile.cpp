// Positioned file access with 64-bit offsets.
#include "base/OsFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

// Wraps one file descriptor and adds whole-file saves, write and create probes, and a name lookup
// that ignores case. The open methods begin with Close, so an object holds at most one file, and a
// failed open leaves it closed. ReadAt and WriteAt pass the descriptor to ReadFdAt and WriteFdAt,
// which loop until the request is met, the file ends or an error stops them. SaveWholeFile chooses
// between ReplaceWholeFile, which renames a finished temporary over the target, and WriteInPlace,
// which overwrites the target directly. The text functions turn recorded errors into messages for
// the user.
OsFile::~OsFile()
{
    Close();
}

// The lock is requested without waiting, so a file locked elsewhere fails at once instead of
// blocking the caller. Closing first also gives up the lock on whatever this object had open
// before.
bool OsFile::OpenReadWrite(const std::string &path)
{
    Close();
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        Fail(errno, false);
        return false;
    }
    // The lock belongs to this open file description: closing another descriptor of
    // the same file (the preview engine's) does not release it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The error is recorded before close, which may change errno.
        Fail(errno, true);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    writable_ = true;
    path_ = path;
    failure_ = OpenFailure::None;
    failureErrno_ = 0;
    return true;
}

void OsFile::Fail(int error, bool lock)
{
    failureErrno_ = error;
    // The same error number can mean different things for open and flock, so a refusal counts as
    // InUse only when it came from the lock call.
    if (lock && (error == EWOULDBLOCK || error == EAGAIN))
        failure_ = OpenFailure::InUse;
    else if (error == ENOENT || error == ENOTDIR)
        failure_ = OpenFailure::Missing;
    else if (error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY)
        failure_ = OpenFailure::Denied;
    else
        failure_ = OpenFailure::Other;
}

bool OsFile::OpenReadOnly(const std::string &path)
{
    Close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail(errno, false);
        return false;
    }
    fd_ = fd;
    writable_ = false;
    path_ = path;
    return true;
}

bool OsFile::OpenBest(const std::string &path)
{
    if (OpenReadWrite(path))
        return true;
    const OpenFailure why = failure_;
    const int error = failureErrno_;
    // If this open fails too, its own reason replaces the first one and is what the caller sees.
    if (!OpenReadOnly(path))
        return false;
    failure_ = why;
    failureErrno_ = error;
    return true;
}

bool OsFile::OpenWritable(const std::string &path, int flags)
{
    Close();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0)
        return false;
    fd_ = fd;
    writable_ = true;
    path_ = path;
    return true;
}

bool OsFile::Create(const std::string &path)
{
    return OpenWritable(path, O_TRUNC);
}

bool OsFile::OpenOrCreate(const std::string &path)
{
    return OpenWritable(path, 0);
}

// May be called repeatedly. The path stays set, so it still names the last file after closing;
// releasing the descriptor also releases its lock.
void OsFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    writable_ = false;
}

int64_t ReadFdAt(int fd, int64_t offset, void *buffer, size_t n)
{
    if (fd < 0 || offset < 0)
        return -1;
    size_t done = 0;
    auto *out = static_cast<char *>(buffer);
    // One pread may return less than asked, so the loop continues until n bytes or the end of the
    // file. For a 100-byte file, offset 90 and n 50, the first pass reads 10 bytes, the second
    // reads 0, and the result is 10.
    while (done < n) {
        ssize_t r = ::pread(fd, out + done, n - done, off_t(offset + int64_t(done)));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        done += size_t(r);
    }
    return int64_t(done);
}

bool WriteFdAt(int fd, int64_t offset, const void *buffer, size_t n)
{
    if (fd < 0 || offset < 0)
        return false;
    size_t done = 0;
    const auto *in = static_cast<const char *>(buffer);
    while (done < n) {
        ssize_t w = ::pwrite(fd, in + done, n - done, off_t(offset + int64_t(done)));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Zero progress is treated as a failure, otherwise the loop would repeat the same call
        // forever.
        if (w == 0)
            return false;
        done += size_t(w);
    }
    return true;
}

int64_t OsFile::ReadAt(int64_t offset, void *buffer, size_t n) const
{
    return ReadFdAt(fd_, offset, buffer, n);
}

bool OsFile::WriteAt(int64_t offset, const void *buffer, size_t n)
{
    return writable_ && WriteFdAt(fd_, offset, buffer, n);
}

int64_t OsFile::Size() const
{
    struct stat st
    {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

bool OsFile::Truncate(int64_t size)
{
    return fd_ >= 0 && writable_ && ::ftruncate(fd_, off_t(size)) == 0;
}

bool OsFile::Sync()
{
    return fd_ >= 0 && ::fsync(fd_) == 0;
}

void OsFile::AdviseSequential() const
{
    if (fd_ >= 0)
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool ReplaceWholeFile(const std::string &path, const void *data, size_t n, unsigned newFileMode)
{
    namespace fs = std::filesystem;
    // The process id separates programs and the counter separates calls within this one, so
    // parallel saves to the same target try different temporary names.
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    fs::path target(path);
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::canonical(target, ec);
        if (!ec)
            target = resolved;
    }
    // The temporary goes into the target's own folder because rename cannot move a file across
    // file systems.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp;
    int fd = -1;
    // A stale temporary of an earlier crash is never reused nor overwritten.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = (dir
                / ("." + target.filename().string() + ".tmp" + std::to_string(::getpid()) + "-"
                   + std::to_string(counter++)))
                   .string();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(newFileMode));
        // Only a name that is already taken is worth another attempt with the next counter value;
        // other errors would recur.
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    struct stat st
    {};
    // An existing regular file hands its permission bits to the temporary, since the rename would
    // otherwise replace them with newFileMode. If they cannot be set, the save fails rather than
    // change the permissions.
    bool ok = ::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
              || ::fchmod(fd, st.st_mode & 07777) == 0;
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t done = 0; ok && done < n;) {
        const ssize_t w = ::write(fd, bytes + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        ok = w > 0;
        if (ok)
            done += size_t(w);
    }
    // The contents must reach the disk before the rename; in the other order a crash could leave
    // the new name on incomplete data.
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the expression so that it runs even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The new name is durable once the directory is; losing it in a crash leaves the
    // old, complete file, so a failure here is not an error.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

namespace {

int WriteInPlace(const std::string &path, const void *data, size_t n)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    const bool ok = n == 0 || std::fwrite(data, 1, n, f) == n;
    // fclose comes first because it flushes the buffer, and a full disk may show only there. It
    // also has to run when fwrite has already failed.
    return std::fclose(f) == 0 && ok ? 0 : -2;
}

} // namespace

int SaveWholeFile(const std::string &path, const void *data, size_t n)
{
    struct stat st
    {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return WriteInPlace(path, data, n);
    // That the file can be made at all is asked first: the two failures read differently.
    bool made = false;
    if (exists) {
        // A rename needs permission on the folder, not on the file, so without this check a
        // read-only file would be replaced all the same.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            return -1;
        // A folder that takes no new file leaves only the file itself to write into.
        if (!CreateProblem(path).empty())
            return WriteInPlace(path, data, n);
    } else {
        // O_EXCL proves that this call made the file, which is what permits deleting it after a
        // failed save. The empty file also carries the umask-adjusted mode that ReplaceWholeFile
        // then copies.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return -1;
        ::close(fd);
        made = true;
    }
    if (ReplaceWholeFile(path, data, n, 0666))
        return 0;
    if (made)
        ::unlink(path.c_str());
    return -2;
}

std::string SaveFailureText(int result, const std::string &path)
{
    if (result == -2)
        return "Couldn't write all of " + path + " (is the disk full?): the file was not saved";
    return "Couldn't open file for writing!";
}

std::string WriteFailureText(const std::string &path, const OsFile &file)
{
    switch (file.failure()) {
    case OpenFailure::InUse:
        return path + " is in use by another program";
    case OpenFailure::Denied:
        return path + " is read-only";
    case OpenFailure::Missing:
        return path + " is missing";
    case OpenFailure::None:
    case OpenFailure::Other:
        break;
    }
    return path + " can't be opened for writing: " + std::strerror(file.failureErrno());
}

// The probe takes the real lock for a moment. A file held through another OsFile in this same
// process is therefore reported as in use too.
std::string WriteProblem(const std::string &path)
{
    OsFile probe;
    if (probe.OpenReadWrite(path))
        return {};
    return WriteFailureText(path, probe);
}

std::string CreateProblem(const std::string &path)
{
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (dir.empty())
        dir = ".";
    // Adding a name to a folder needs both write and search permission on it.
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
        return {};
    return path + " can't be created: " + std::strerror(errno);
}

int64_t FileSizeByPath(const std::string &path)
{
    struct stat st
    {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

bool FileExists(const std::string &path)
{
    struct stat st
    {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string ResolveCaseInsensitive(const std::string &path)
{
    if (FileExists(path))
        return path;
    std::filesystem::path p(path);
    std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : ".";
    std::string name = p.filename().string();
    std::error_code ec;
    // If the folder cannot be read, the iterator starts at its end, the loop is skipped and the
    // path comes back unchanged. With several matching names, the first in directory order wins.
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string candidate = entry.path().filename().string();
        // For example, "video_ts.ifo" finds an entry named "VIDEO_TS.IFO"; a path given without a
        // folder is returned without one.
        if (strcasecmp(candidate.c_str(), name.c_str()) == 0)
            return p.has_parent_path() ? (dir / candidate).string() : candidate;
    }
    return path;
}

} // namespace qm
