// One open file of the user's disc. Reads and writes are positioned (pread/pwrite), so
// the scanner, the unit loader and the preview engine never disturb each other's file
// position. A read-write open holds an exclusive advisory lock (flock), so a second
// instance cannot write the same VOB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

namespace qm {

// A buffer for reads out of the page cache, page-aligned. The kernel's copy into a buffer
// 16 bytes past a cache line (where malloc puts large blocks) ran four to five times
// slower on this project's machines than into an aligned one.
class ReadBuffer
{
public:
    ReadBuffer() = default;
    explicit ReadBuffer(size_t bytes)
        : data_(static_cast<uint8_t *>(
            std::aligned_alloc(kAlign, (bytes + kAlign - 1) / kAlign * kAlign)))
        , size_(bytes)
    {
        if (!data_)
            throw std::bad_alloc();
    }
    uint8_t *data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    static constexpr size_t kAlign = 4096;
    struct Free
    {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], Free> data_;
    size_t size_ = 0;
};

// Why the last failed open of an OsFile failed.
enum class OpenFailure {
    None,
    Missing, // no such file
    Denied,  // the permissions (or a read-only file system) refuse it
    InUse,   // another open file holds the write lock
    Other,
};

class OsFile
{
public:
    OsFile() = default;
    ~OsFile();
    OsFile(const OsFile &) = delete;
    OsFile &operator=(const OsFile &) = delete;

    // Read-write with the exclusive lock; false when the open or the lock fails.
    bool OpenReadWrite(const std::string &path);
    bool OpenReadOnly(const std::string &path);
    // Read-write if possible, else read-only; false when neither works. After a
    // read-only fallback, failure() says why the read-write open failed.
    bool OpenBest(const std::string &path);
    // Opens for writing, creating or truncating the file.
    bool Create(const std::string &path);
    // Opens for reading and writing, creating the file when it is missing; its contents
    // stay as they are (no lock is taken).
    bool OpenOrCreate(const std::string &path);
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    bool IsWritable() const { return fd_ >= 0 && writable_; }
    const std::string &path() const { return path_; }
    int fd() const { return fd_; }
    // Why the last failed open failed: None after a successful read-write open, left as
    // it was by a successful read-only open and by Close, so that after OpenBest's
    // fallback it tells why the file is read-only. failureErrno() is its errno.
    OpenFailure failure() const { return failure_; }
    int failureErrno() const { return failureErrno_; }

    // Reads up to n bytes at offset; returns the bytes read (short at the end of the
    // file), or -1 on an error.
    int64_t ReadAt(int64_t offset, void *buffer, size_t n) const;
    // Writes all n bytes at offset; false on any error (then some bytes may be written).
    bool WriteAt(int64_t offset, const void *buffer, size_t n);
    // Size from the open handle; -1 on error.
    int64_t Size() const;
    bool Truncate(int64_t size);
    bool Sync();
    // A hint that the file will be read from start to end.
    void AdviseSequential() const;

private:
    int fd_ = -1;
    bool writable_ = false;
    std::string path_;
    OpenFailure failure_ = OpenFailure::None;
    int failureErrno_ = 0;

    void Fail(int error, bool lock);
    bool OpenWritable(const std::string &path, int flags);
};

// The positioned reads and writes of OsFile on a bare descriptor, for code that holds
// one of its own (the write journal): up to n bytes read at offset (short at the end of
// the file) or -1; all n bytes written, or false.
int64_t ReadFdAt(int fd, int64_t offset, void *buffer, size_t n);
bool WriteFdAt(int fd, int64_t offset, const void *buffer, size_t n);

// Why path cannot be written, from the failure of a read-write open of it: "PATH is in
// use by another program", "PATH is read-only", "PATH is missing" or the system's reason.
std::string WriteFailureText(const std::string &path, const OsFile &file);
// The first reason why path cannot be opened for writing (and locked), or empty when it
// can; the probe is closed again at once.
std::string WriteProblem(const std::string &path);
// Why no file can be created at path (its folder takes no new file), or empty when one
// can; nothing is created.
std::string CreateProblem(const std::string &path);

// Replaces the whole file at path with n bytes so that a crash leaves either the old or
// the new contents: a temporary file beside it, flushed, then renamed over it. A
// symbolic link is followed, so the link stays a link; an existing file keeps its
// permissions, a new one gets newFileMode (less the umask). False on any failure, and
// the old file is left as it was.
bool ReplaceWholeFile(const std::string &path, const void *data, size_t n, unsigned newFileMode);

// Saves a file the user named (an export): 0; -1 when it cannot be made or opened for
// writing; -2 when it can, but not all of it was written (a full disk). A file is replaced
// whole (ReplaceWholeFile), so that after -2 an older one is as it was and a new one is
// not left behind; a pipe or a device, or a file in a folder that takes no new file, is
// written into as it is.
int SaveWholeFile(const std::string &path, const void *data, size_t n);
// What the user is told of a SaveWholeFile result other than 0.
std::string SaveFailureText(int result, const std::string &path);

// File size by path from the file system; -1 when it cannot be queried.
int64_t FileSizeByPath(const std::string &path);
bool FileExists(const std::string &path);

// The path itself when it exists, else the entry of its directory whose name equals
// the file name without regard to case (DVD copies come with either case), else the
// path unchanged.
std::string ResolveCaseInsensitive(const std::string &path);

} // namespace qm
