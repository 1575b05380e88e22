// The write journal of the files one operation changes (a save, a CLUT save, a re-timing
// run): before the first byte of a file changes, the original bytes of every range about
// to be written, and the file's original size, are durably in the journal file; after
// the writes the journal is marked complete, with checksums of the new contents. A
// journal left incomplete (a crash, a failed write) is rolled back: every range and size
// is put back. A complete one undoes its operation while the files still hold what it
// wrote.
//
// The journal file: an 8-byte signature, then records, each "QMR1", its type and payload
// length, the payload, and a CRC-32 of type, length and payload (little-endian). The
// types: Begin (time, what), File (id, original size or -1, path: a bare name when the
// file lies beside the journal), Range (file id, offset, length asked for, the original
// bytes that existed there), Complete (each file's new size, each range's new length and
// CRC-32 in Range order), Rollback (an undo has begun: from then on the journal counts as
// incomplete, so an interrupted undo is finished by a rollback).
//
// One thread uses a WriteJournal; the journal file is the operation's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qm {

class OsFile;

// CRC-32 (the polynomial of zlib and PNG) of n bytes, continuing from crc.
uint32_t Crc32(const void *data, size_t n, uint32_t crc = 0);

enum class JournalStatus {
    None,       // no journal there
    Complete,   // the last operation ended: it can be undone
    Incomplete, // an operation (or an undo) stopped between its journal and its end
};

// What a journal file holds, as read.
struct JournalContents
{
    JournalStatus status = JournalStatus::None;
    std::string what;               // the operation: "save", "CLUT save", "re-timing"
    int64_t startedAt = 0;          // seconds since the epoch
    std::vector<std::string> files; // the files it covers, as paths to open
    int ranges = 0;
    // One line per record that could not be used (a bad checksum, a record cut short):
    // what it was and what that means for the files.
    std::vector<std::string> problems;
    // A record with a bad checksum or of an unknown file was met (a record merely cut
    // short at the end, written while the operation stopped, is not damage).
    bool damaged = false;
};

// Reads the journal at path; status None when there is no such file.
JournalContents ReadJournal(const std::filesystem::path &path);
// The status alone.
JournalStatus JournalStatusOf(const std::filesystem::path &path);

enum class RollbackResult {
    Done,       // every range and size is back, the journal is gone
    Partial,    // as Done, except the damaged records named in problems (their bytes were
                // not restored); the journal is kept beside as "<name>.damaged"
    Changed,    // undo refused: a file no longer holds what the operation wrote, or
                // cannot be written (named); nothing was written
    Damaged,    // undo refused: the journal is damaged; nothing was written
    Incomplete, // undo refused: the journal is not complete (roll it back instead)
    NoJournal,  // nothing to roll back or undo
    Failed,     // a file could not be written or synced; the journal stays (run again)
};

struct RollbackReport
{
    RollbackResult result = RollbackResult::NoJournal;
    std::vector<std::string> files;    // the files put back
    std::vector<std::string> problems; // one line each
};

// Puts back every range and size an incomplete (or complete) journal holds, syncs the
// files and removes the journal. Safe to interrupt: running it again does it again.
RollbackReport RollBackJournal(const std::filesystem::path &path);
// When an operation started (JournalContents::startedAt), in local time as messages give
// it: "YYYY-MM-DD HH:MM:SS".
std::string JournalTimeText(int64_t seconds);
// Undoes the operation of a complete journal: refused (nothing written) unless every
// file still holds exactly what the operation wrote. Marks the journal first, so that an
// interrupted undo is finished as a rollback.
RollbackReport UndoJournal(const std::filesystem::path &path);

// What an operation's end came to.
enum class JournalEnd {
    Nothing,    // nothing was protected: the files and an earlier journal are as they were
    Completed,  // the journal is marked complete
    Incomplete, // a write failed or the journal could not be completed: it stays
                // incomplete, for a rollback
};

class WriteJournal
{
public:
    // The journal file of the operations (it need not exist; its folder is created when
    // the first protection is made durable).
    explicit WriteJournal(std::filesystem::path path);
    ~WriteJournal();
    WriteJournal(const WriteJournal &) = delete;
    WriteJournal &operator=(const WriteJournal &) = delete;

    const std::filesystem::path &path() const { return path_; }

    // Starts an operation. Nothing touches the journal file until the first protection
    // is made durable; that replaces the previous operation's journal.
    void Begin(const std::string &what);
    bool Active() const { return active_; }

    // The range [offset, offset + length) of the file at path is about to change: its
    // present bytes (those that exist) are read now and held until Sync. Bytes recorded
    // already in this operation are not recorded again. False when the file cannot be
    // read.
    bool Protect(const std::string &path, int64_t offset, int64_t length);
    // As Protect, with the range's present bytes given by a caller that has just read
    // them (bytes past the file's original end are ignored as Protect ignores them).
    bool ProtectKnown(const std::string &path, int64_t offset, const uint8_t *bytes, int64_t length);
    // The file is about to be rewritten whole (it may shrink, grow, or not exist yet).
    bool ProtectWhole(const std::string &path);
    // Appends what Protect holds to the journal and syncs it. False when the journal
    // cannot be written: then no write may follow.
    bool Sync();
    // True when every byte of the range is durably in the journal, protecting and syncing
    // what is missing first.
    bool Prepare(const std::string &path, int64_t offset, int64_t length);
    // Prepare, then the write (or the truncation). A failed write marks the operation
    // failed; a failed Prepare writes nothing.
    bool Write(OsFile &file, int64_t offset, const void *data, size_t n);
    bool Truncate(OsFile &file, int64_t size);
    // The files are left inconsistent (a write failed and could not be undone): End
    // leaves the journal incomplete.
    void Fail() { failed_ = true; }
    bool failed() const { return failed_; }

    // Ends the operation: when something was protected and nothing failed, every
    // protected file is synced, the new contents' checksums are appended and the journal
    // is synced (Completed). With QUILLMARCH_TEST_STOP_BEFORE_COMPLETE=1 in the
    // environment the process exits (status 75) after syncing the files and before the
    // complete mark: the state a crash at that moment leaves, for the tests.
    JournalEnd End();

private:
    struct FileEntry
    {
        std::string path;  // absolute
        std::string given; // as the first caller named it
        int readFd = -1;   // open for reading the bytes to protect, until the end
        uint32_t id = 0;
        int64_t originalSize = -1;
        std::map<int64_t, int64_t> covered; // start -> end, disjoint
    };
    FileEntry *EntryFor(const std::string &path, bool create);
    bool ProtectRange(const std::string &path, int64_t offset, int64_t length, const uint8_t *known);
    void AppendRecord(uint32_t type, const std::vector<uint8_t> &payload);
    void CloseFile();
    void CloseReadFiles();

    std::filesystem::path path_;
    bool active_ = false;
    bool failed_ = false;
    bool begun_ = false; // the journal file of this operation exists
    std::string what_;
    int64_t startedAt_ = 0;
    int fd_ = -1;
    std::vector<FileEntry> files_;
    std::vector<uint8_t> pending_; // records not yet in the file
};

} // namespace qm
