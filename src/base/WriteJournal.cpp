// The write journal: protections held in memory and appended in batches, each batch
// synced before the writes it protects; the reader that tolerates a torn or damaged
// journal; rollback and undo.
#include "base/WriteJournal.h"

#include "base/Bytes.h"
#include "base/OsFile.h"
#include "base/ReportHooks.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

// Keeps enough of the original files on disk to put them back after an interrupted or unwanted
// operation. A WriteJournal collects records in memory through Protect, makes them durable with
// Sync, and lets Write or Truncate change a file only afterwards; End adds the new sizes and
// checksums that mark the operation complete. On the reading side, Parse turns the journal's bytes
// into files, ranges and spans, and Apply writes the ranges back. RollBackJournal applies them
// directly, while UndoJournal first verifies that the files are still as the operation left them.
constexpr char kSignature[8] = {'Q', 'M', 'J', 'R', 'N', 'L', '0', '1'};
constexpr char kRecordMagic[4] = {'Q', 'M', 'R', '1'};
constexpr size_t kRecordHeader = 16; // magic, type, payload length
// The extra 4 bytes are the checksum after the payload, so a record with an empty payload takes 20
// bytes.
constexpr size_t kRecordOverhead = kRecordHeader + 4;
// Larger ranges are recorded in pieces, so that no record needs a huge buffer.
constexpr int64_t kMaxRangeRecord = 1 << 20;
// Stands for an open end: ranges reaching this far are clipped to the bytes that actually exist
// when they are recorded or checksummed.
constexpr int64_t kWholeFile = INT64_MAX;

enum RecordType : uint32_t {
    kBegin = 1,
    kFile = 2,
    kRange = 3,
    kComplete = 4,
    kRollback = 5,
};

void PutLE64(std::vector<uint8_t> &out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutLE32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutText(std::vector<uint8_t> &out, const std::string &text)
{
    PutLE32(out, uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

uint64_t GetLE64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Reads a payload field by field; any read past its end makes it bad.
struct PayloadReader
{
    const uint8_t *p;
    size_t n;
    size_t at = 0;
    bool bad = false;

    // Once bad is set it stays set, so a caller can read several fields in a row and test bad once
    // at the end. Failed reads give 0 or an empty text and do not advance.
    bool Need(size_t k)
    {
        if (n - at < k || at > n)
            bad = true;
        return !bad;
    }
    uint32_t U32()
    {
        if (!Need(4))
            return 0;
        at += 4;
        return GetLE32(p, at - 4);
    }
    int64_t I64()
    {
        if (!Need(8))
            return 0;
        at += 8;
        return int64_t(GetLE64(p + at - 8));
    }
    std::string Text()
    {
        const uint32_t k = U32();
        if (!Need(k))
            return {};
        at += k;
        return std::string(reinterpret_cast<const char *>(p + at - k), k);
    }
};

fs::path Absolute(const std::string &path)
{
    std::error_code ec;
    // Resolving links and relative parts gives different spellings of one file the same name, so
    // it gets a single entry. If that fails, the path is only tidied as text.
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec)
        p = fs::absolute(path, ec).lexically_normal();
    return p;
}

bool WriteAll(int fd, const uint8_t *data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

void SyncDirectoryOf(const fs::path &path)
{
    // A rename or a removal is durable only once its directory has been synced. This is a best
    // effort: errors are not reported.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The size of the file at path, -1 when it does not exist, -2 on another error.
int64_t SizeOrMissing(const std::string &path)
{
    struct stat st
    {};
    if (::stat(path.c_str(), &st) == 0)
        return int64_t(st.st_size);
    return errno == ENOENT ? -1 : -2;
}

// The CRC-32 and length of [start, end) of the open file as it is now (clipped to its
// size); buffer is scratch space, kept by the caller across ranges.
bool ChecksumOfRange(
    int fd, int64_t start, int64_t end, std::vector<uint8_t> &buffer, uint32_t &crc, int64_t &length)
{
    crc = 0;
    length = 0;
    // A span may end at kWholeFile, so the buffer is bounded by the 1 MiB piece size rather than
    // by the span.
    const size_t size = size_t(std::min<int64_t>(kMaxRangeRecord, end - start));
    if (buffer.size() < size)
        buffer.resize(size);
    for (int64_t at = start; at < end;) {
        const size_t want = size_t(std::min<int64_t>(int64_t(size), end - at));
        const int64_t got = ReadFdAt(fd, at, buffer.data(), want);
        if (got < 0)
            return false;
        crc = Crc32(buffer.data(), size_t(got), crc);
        length += got;
        // A short read means the end of the file. length then tells how much of the range exists,
        // so a span that lies partly past the end is still described exactly.
        if (size_t(got) < want)
            break;
        at += got;
    }
    return true;
}

// The same for the file at path (a missing file has nothing in the range).
bool ChecksumOf(const std::string &path, int64_t start, int64_t end, uint32_t &crc, int64_t &length)
{
    crc = 0;
    length = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file succeeds with length 0 and checksum 0, the same values End stores for it.
    if (fd < 0)
        return errno == ENOENT;
    std::vector<uint8_t> buffer;
    const bool ok = ChecksumOfRange(fd, start, end, buffer, crc, length);
    ::close(fd);
    return ok;
}

// A journal read into memory, record by record.
struct Parsed
{
    bool exists = false;
    std::vector<uint8_t> bytes;
    std::string what;
    int64_t startedAt = 0;
    struct File
    {
        std::string path;
        int64_t size = -1;
    };
    std::map<uint32_t, File> files;
    struct Range
    {
        uint32_t fileId;
        int64_t offset;
        // Indexes into bytes: the saved data is not copied out, so Apply needs the Parsed object
        // with its bytes intact.
        size_t dataAt, dataLength;
    };
    std::vector<Range> ranges;
    bool complete = false;
    bool rollback = false;
    struct Span
    {
        uint32_t fileId;
        int64_t start, end, length;
        uint32_t crc;
    };
    std::map<uint32_t, int64_t> newSizes;
    std::vector<Span> spans;
    std::vector<std::string> problems;
    // damaged means that something the journal held is unusable; torn means only that its tail was
    // cut short. A rollback accepts a torn journal as whole, whereas an undo refuses both.
    bool damaged = false;
    bool torn = false;
};

// Layout: 4 bytes of magic, 4 of type, 8 of payload length, the payload, then a 4-byte checksum.
// type and length are set only when the record is intact.
bool RecordAt(const std::vector<uint8_t> &b, size_t at, uint32_t &type, size_t &length)
{
    if (at > b.size() || b.size() - at < kRecordOverhead
        || std::memcmp(b.data() + at, kRecordMagic, 4) != 0)
        return false;
    const uint64_t n = GetLE64(b.data() + at + 8);
    // The length comes from the file, so it is compared with the bytes left before it is used. The
    // size test above keeps this subtraction from wrapping around.
    if (n > b.size() - at - kRecordOverhead)
        return false;
    // The checksum covers type, length and payload but not the magic: it starts at byte 4 and runs
    // over 12 + n bytes.
    const uint32_t crc = Crc32(b.data() + at + 4, size_t(kRecordHeader - 4 + n));
    if (crc != GetLE32(b.data(), at + kRecordHeader + size_t(n)))
        return false;
    type = GetLE32(b.data(), at + 4);
    length = size_t(n);
    return true;
}

// The next place after at where a whole, intact record starts, or the end.
size_t NextRecord(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t type = 0;
    size_t length = 0;
    // Saved file data may itself contain the magic, so a match counts only if a complete record
    // with a valid checksum starts there.
    for (size_t q = at + 1; q + kRecordOverhead <= b.size(); ++q)
        if (b[q] == uint8_t(kRecordMagic[0]) && RecordAt(b, q, type, length))
            return q;
    return b.size();
}

std::string Resolve(const fs::path &journal, const std::string &stored)
{
    // A name without a slash was stored for a file beside the journal. Looking it up in the
    // journal's present folder keeps the journal usable after the whole folder has been moved.
    if (stored.find('/') != std::string::npos)
        return stored;
    return (journal.parent_path() / stored).string();
}

// Damage does not stop the reading: a bad record is noted, skipped by searching for the next
// intact one, and the rest is still used. The caller has to look at exists, damaged and torn to
// know how far the result can be relied on.
Parsed Parse(const fs::path &path)
{
    Parsed p;
    p.bytes = [&] {
        std::vector<uint8_t> bytes;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return bytes;
        p.exists = true;
        struct stat st
        {};
        if (::fstat(fd, &st) == 0 && st.st_size > 0) {
            bytes.resize(size_t(st.st_size));
            const int64_t got = ReadFdAt(fd, 0, bytes.data(), bytes.size());
            // If the read ends early, the buffer shrinks to what arrived, so the zero filling is
            // not parsed as journal contents.
            bytes.resize(got < 0 ? 0 : size_t(got));
        }
        ::close(fd);
        return bytes;
    }();
    if (!p.exists)
        return p;
    const std::vector<uint8_t> &b = p.bytes;
    if (b.size() < sizeof kSignature || std::memcmp(b.data(), kSignature, sizeof kSignature) != 0) {
        p.damaged = true;
        p.problems.push_back("The journal does not begin as a journal does: nothing in it is used");
        return p;
    }
    size_t at = sizeof kSignature;
    while (at < b.size()) {
        uint32_t type = 0;
        size_t length = 0;
        if (!RecordAt(b, at, type, length)) {
            const size_t next = NextRecord(b, at);
            if (next == b.size()) {
                // The last record was cut short: it was being written when the operation
                // stopped, before anything it protects was changed.
                p.torn = true;
                p.problems.push_back(Format("The journal's last record (at byte %zu) was cut "
                                            "short; it is not used (the bytes it was to "
                                            "protect had not been changed yet)",
                                            at));
            } else {
                p.damaged = true;
                p.problems.push_back(Format("The journal's record at byte %zu is damaged (bad "
                                            "checksum): it is not used, and whatever it held "
                                            "is not restored",
                                            at));
            }
            at = next;
            continue;
        }
        PayloadReader r{b.data() + at + kRecordHeader, length};
        const size_t payloadAt = at + kRecordHeader;
        switch (type) {
        case kBegin:
            p.startedAt = r.I64();
            p.what = r.Text();
            break;
        case kFile: {
            const uint32_t id = r.U32();
            Parsed::File f;
            f.size = r.I64();
            f.path = Resolve(path, r.Text());
            // A file record that does not decode is left out; ranges naming its id are then
            // reported below instead of being written to a wrong path.
            if (!r.bad)
                p.files[id] = f;
            break;
        }
        case kRange: {
            Parsed::Range range{};
            range.fileId = r.U32();
            range.offset = r.I64();
            r.I64(); // the length asked for; the size restore covers what did not exist
            // File id, offset and length take 20 bytes, so the data starts 20 bytes into the
            // payload and fills the rest of it.
            range.dataAt = payloadAt + r.at;
            range.dataLength = r.bad ? 0 : length - r.at;
            if (r.bad)
                break;
            // The writer appends a file's record before its first range, so an unknown id here
            // means that the file record was lost.
            if (!p.files.count(range.fileId)) {
                p.damaged = true;
                p.problems.push_back(Format("The journal's record at byte %zu belongs to a file "
                                            "whose record is damaged: its %zu bytes at offset "
                                            "%lld are not restored",
                                            at,
                                            range.dataLength,
                                            (long long) range.offset));
                break;
            }
            p.ranges.push_back(range);
            break;
        }
        case kComplete: {
            const uint32_t fileCount = r.U32();
            for (uint32_t i = 0; i < fileCount && !r.bad; ++i) {
                const uint32_t id = r.U32();
                p.newSizes[id] = r.I64();
            }
            const uint32_t spanCount = r.U32();
            for (uint32_t i = 0; i < spanCount && !r.bad; ++i) {
                Parsed::Span s{};
                s.fileId = r.U32();
                s.start = r.I64();
                s.end = r.I64();
                s.length = r.I64();
                s.crc = r.U32();
                p.spans.push_back(s);
            }
            // A completion record that runs out of data does not count, so the operation stays
            // incomplete.
            p.complete = !r.bad;
            break;
        }
        case kRollback:
            p.rollback = true;
            break;
        // An intact record of an unknown type is passed over without being called damage.
        default:
            break;
        }
        if (r.bad) {
            p.damaged = true;
            p.problems.push_back(
                Format("The journal's record at byte %zu does not hold what its kind does: it is "
                       "not used",
                       at));
        }
        at += kRecordOverhead + length;
    }
    return p;
}

JournalStatus StatusOf(const Parsed &p)
{
    if (!p.exists)
        return JournalStatus::None;
    // A rollback record cancels completion: an undo has begun, and the files may be partly
    // restored.
    return p.complete && !p.rollback ? JournalStatus::Complete : JournalStatus::Incomplete;
}

// Restores in a fixed order: open the files, write the saved ranges, remove created files, then
// cut and sync the others. The journal goes last and only if all of that succeeded. After a
// failure it stays in place, and the rollback can be repeated because writing the same original
// bytes again does no harm.
RollbackReport Apply(const fs::path &path, const Parsed &p)
{
    RollbackReport report;
    report.problems = p.problems;
    std::map<uint32_t, int> fds;
    auto fail = [&](const std::string &text) {
        report.result = RollbackResult::Failed;
        report.problems.push_back(text);
    };
    for (const auto &[id, f] : p.files) {
        report.files.push_back(f.path);
        // A negative size means that the file did not exist before the operation. It is removed
        // further down instead of being opened.
        if (f.size < 0)
            continue;
        // O_CREAT brings back a file that has disappeared since, so its saved ranges have
        // somewhere to go.
        const int fd = ::open(f.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            fail(Format("Couldn't open %s to restore it: %s", f.path.c_str(), std::strerror(errno)));
            continue;
        }
        fds[id] = fd;
    }
    // Latest first: were a range recorded twice, the earlier record holds the original.
    for (auto it = p.ranges.rbegin(); it != p.ranges.rend(); ++it) {
        auto fd = fds.find(it->fileId);
        // The file could not be opened, which has already been reported, or it is one to be
        // removed.
        if (fd == fds.end())
            continue;
        if (!WriteFdAt(fd->second, it->offset, p.bytes.data() + it->dataAt, it->dataLength))
            fail(Format("Couldn't restore %zu bytes at offset %lld of %s: %s",
                        it->dataLength,
                        (long long) it->offset,
                        p.files.at(it->fileId).path.c_str(),
                        std::strerror(errno)));
    }
    bool removed = false;
    for (const auto &[id, f] : p.files) {
        if (f.size < 0) {
            if (::unlink(f.path.c_str()) != 0 && errno != ENOENT)
                fail(Format("Couldn't remove %s, which the operation created: %s",
                            f.path.c_str(),
                            std::strerror(errno)));
            removed = true;
            continue;
        }
        auto fd = fds.find(id);
        if (fd == fds.end())
            continue;
        // Cutting drops what the operation added. If a 1000-byte file was written from 900 to
        // 1100, the range record restores bytes 900 to 999 and this call removes the last 100.
        if (::ftruncate(fd->second, off_t(f.size)) != 0 || ::fsync(fd->second) != 0)
            fail(Format("Couldn't restore the size of %s or sync it: %s",
                        f.path.c_str(),
                        std::strerror(errno)));
    }
    for (const auto &[id, fd] : fds)
        ::close(fd);
    if (removed && !p.files.empty())
        SyncDirectoryOf(p.files.begin()->second.path);
    if (report.result == RollbackResult::Failed)
        return report;
    std::error_code ec;
    if (p.damaged) {
        // A damaged journal is renamed rather than deleted, so what it still holds is kept while
        // the original name becomes free.
        fs::rename(path, fs::path(path.string() + ".damaged"), ec);
        report.result = RollbackResult::Partial;
    } else {
        fs::remove(path, ec);
        report.result = RollbackResult::Done;
    }
    if (ec) {
        fail(Format("Couldn't remove the journal %s: %s", path.c_str(), ec.message().c_str()));
        return report;
    }
    SyncDirectoryOf(path);
    return report;
}

} // namespace

// Passing an earlier result as crc continues that checksum, so data can be fed in pieces: the
// inversion at the end is taken back at the start of the next call. Begin with 0. The nine
// characters "123456789" give 0xCBF43926, eight of them through the wide loop and one through the
// tail loop.
uint32_t Crc32(const void *data, size_t n, uint32_t crc)
{
    // Eight bytes a step through eight tables: the journal checksums every byte it keeps
    // and every byte a save wrote, tens of megabytes for a save of a whole film.
    static const std::array<std::array<uint32_t, 256>, 8> tables = [] {
        std::array<std::array<uint32_t, 256>, 8> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (size_t k = 1; k < 8; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        return t;
    }();
    const auto *p = static_cast<const uint8_t *>(data);
    crc = ~crc;
    for (; n >= 8; n -= 8, p += 8) {
        const uint32_t lo = crc
                            ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                               | uint32_t(p[3]) << 24);
        crc = tables[7][lo & 0xFF] ^ tables[6][(lo >> 8) & 0xFF] ^ tables[5][(lo >> 16) & 0xFF]
              ^ tables[4][lo >> 24] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]]
              ^ tables[0][p[7]];
    }
    for (; n > 0; --n, ++p)
        crc = tables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::string JournalTimeText(int64_t seconds)
{
    const time_t t = time_t(seconds);
    struct tm local
    {};
    localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

JournalContents ReadJournal(const fs::path &path)
{
    const Parsed p = Parse(path);
    JournalContents c;
    c.status = StatusOf(p);
    c.what = p.what;
    c.startedAt = p.startedAt;
    for (const auto &[id, f] : p.files)
        c.files.push_back(f.path);
    c.ranges = int(p.ranges.size());
    c.problems = p.problems;
    c.damaged = p.damaged;
    return c;
}

JournalStatus JournalStatusOf(const fs::path &path)
{
    // Walks the record headers and checks only the records that decide the status; a
    // journal whose structure does not hold is read whole.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return JournalStatus::None;
    struct stat st
    {};
    uint8_t head[kRecordHeader];
    bool clean = ::fstat(fd, &st) == 0
                 && ReadFdAt(fd, 0, head, sizeof kSignature) == int64_t(sizeof kSignature)
                 && std::memcmp(head, kSignature, sizeof kSignature) == 0;
    bool complete = false, rollback = false;
    const int64_t size = int64_t(st.st_size);
    // Payloads are skipped by their length without being read, so the cost depends on the number
    // of records and not on the amount of saved data.
    for (int64_t at = int64_t(sizeof kSignature); clean && at < size;) {
        if (ReadFdAt(fd, at, head, kRecordHeader) != int64_t(kRecordHeader)
            || std::memcmp(head, kRecordMagic, 4) != 0) {
            clean = false;
            break;
        }
        const uint32_t type = GetLE32(head, 4);
        const uint64_t n = GetLE64(head + 8);
        // The first test guarantees at least 20 remaining bytes, which keeps the unsigned
        // subtraction in the second from wrapping.
        if (size - at < int64_t(kRecordOverhead) || n > uint64_t(size - at) - kRecordOverhead) {
            clean = false;
            break;
        }
        if (type == kComplete || type == kRollback) {
            std::vector<uint8_t> record(size_t(kRecordOverhead + n));
            clean = ReadFdAt(fd, at, record.data(), record.size()) == int64_t(record.size())
                    && Crc32(record.data() + 4, size_t(kRecordHeader - 4 + n))
                           == GetLE32(record.data(), kRecordHeader + size_t(n));
            complete = complete || (clean && type == kComplete);
            rollback = rollback || (clean && type == kRollback);
        }
        at += int64_t(kRecordOverhead + n);
    }
    ::close(fd);
    // The full parse can search past a bad record for later intact ones, which this walk cannot
    // do.
    if (!clean)
        return StatusOf(Parse(path));
    return complete && !rollback ? JournalStatus::Complete : JournalStatus::Incomplete;
}

// Neither the status nor the present contents of the files are examined: a complete journal is
// rolled back as well, and later changes inside the saved ranges are overwritten. UndoJournal is
// the variant that checks first.
RollbackReport RollBackJournal(const fs::path &path)
{
    const Parsed p = Parse(path);
    if (!p.exists)
        return {};
    return Apply(path, p);
}

RollbackReport UndoJournal(const fs::path &path)
{
    const Parsed p = Parse(path);
    RollbackReport report;
    if (!p.exists)
        return report;
    report.problems = p.problems;
    // An unfinished operation has no final sizes and checksums to compare with, so it is a case
    // for rollback, not undo.
    if (StatusOf(p) != JournalStatus::Complete) {
        report.result = RollbackResult::Incomplete;
        return report;
    }
    if (p.damaged || p.torn) {
        report.result = RollbackResult::Damaged;
        return report;
    }
    const std::string when = JournalTimeText(p.startedAt);
    for (const auto &[id, size] : p.newSizes) {
        auto f = p.files.find(id);
        if (f == p.files.end())
            continue;
        // Sizes are compared before checksums because a stat is cheap and already reveals many
        // later changes. A file missing at the end of the operation was stored as -1 and must
        // still be missing.
        if (SizeOrMissing(f->second.path) != size) {
            report.result = RollbackResult::Changed;
            report.problems.push_back(Format("%s changed after the %s of %s",
                                             f->second.path.c_str(),
                                             p.what.c_str(),
                                             when.c_str()));
            return report;
        }
    }
    for (const Parsed::Span &s : p.spans) {
        auto f = p.files.find(s.fileId);
        if (f == p.files.end())
            continue;
        uint32_t crc = 0;
        int64_t length = 0;
        // The length is compared too, since it tells how many bytes of the span existed when the
        // operation ended.
        if (!ChecksumOf(f->second.path, s.start, s.end, crc, length) || crc != s.crc
            || length != s.length) {
            report.result = RollbackResult::Changed;
            report.problems.push_back(Format("%s changed after the %s of %s",
                                             f->second.path.c_str(),
                                             p.what.c_str(),
                                             when.c_str()));
            return report;
        }
    }
    // Every file to put back must take the writes: one that cannot would leave the others
    // undone beside it, neither as before the operation nor as after it.
    for (const auto &[id, f] : p.files) {
        if (f.size < 0)
            continue;
        // Unlike the open in Apply, this one does not create the file, so a missing one stops the
        // undo here, before anything has been changed.
        const int probe = ::open(f.path.c_str(), O_RDWR | O_CLOEXEC);
        if (probe >= 0) {
            ::close(probe);
            continue;
        }
        // Saved at once, because later calls may overwrite errno before the message is built.
        const int error = errno;
        report.result = RollbackResult::Changed;
        report.problems.push_back(error == EACCES || error == EPERM || error == EROFS
                                      ? Format("%s is read-only", f.path.c_str())
                                      : Format("%s can't be opened for writing: %s",
                                               f.path.c_str(),
                                               std::strerror(error)));
        return report;
    }
    // From here on the journal counts as incomplete: an interrupted undo is finished by
    // the rollback the next open offers.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // Built by hand in the layout RecordAt expects: magic, type, a zero length and the checksum of
    // those 12 bytes, 20 bytes in all.
    std::vector<uint8_t> record(kRecordMagic, kRecordMagic + 4);
    PutLE32(record, kRollback);
    PutLE64(record, 0);
    PutLE32(record, Crc32(record.data() + 4, kRecordHeader - 4));
    const bool marked = fd >= 0 && WriteAll(fd, record.data(), record.size()) && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    // Without a durable mark no file is touched. Otherwise an interruption would leave
    // half-restored files beside a journal that still claims to be complete.
    if (!marked) {
        report.result = RollbackResult::Failed;
        report.problems.push_back(Format("Couldn't write the journal %s", path.c_str()));
        return report;
    }
    // Uses the contents parsed before the mark was appended; Apply does not consult the status.
    return Apply(path, p);
}

WriteJournal::WriteJournal(fs::path path)
    : path_(std::move(path))
{}

// Closes descriptors but does not finish the journal. If End was not called, a journal already on
// disk stays incomplete and can be rolled back.
WriteJournal::~WriteJournal()
{
    CloseFile();
}

void WriteJournal::CloseFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    CloseReadFiles();
}

void WriteJournal::CloseReadFiles()
{
    for (FileEntry &f : files_) {
        if (f.readFd >= 0)
            ::close(f.readFd);
        f.readFd = -1;
    }
}

// Only memory is reset here. The previous journal on disk survives until the first Sync that has
// records to write, so an operation that changes nothing leaves it available.
void WriteJournal::Begin(const std::string &what)
{
    CloseFile();
    active_ = true;
    failed_ = false;
    begun_ = false;
    what_ = what;
    startedAt_ = int64_t(std::time(nullptr));
    files_.clear();
    pending_.clear();
}

// Returns null when the file is unknown and create is false, or when its size cannot be
// determined. Creating an entry also queues the file record, which therefore precedes the ranges
// of that file.
WriteJournal::FileEntry *WriteJournal::EntryFor(const std::string &path, bool create)
{
    // Callers name the same file the same way, a pack at a time: the name as given finds
    // its entry without resolving it again.
    for (FileEntry &f : files_)
        if (f.given == path)
            return &f;
    const std::string absolute = Absolute(path).string();
    for (FileEntry &f : files_)
        if (f.path == absolute)
            return &f;
    if (!create)
        return nullptr;
    const int64_t size = SizeOrMissing(absolute);
    if (size == -2)
        return nullptr;
    FileEntry f;
    f.path = absolute;
    f.given = path;
    f.id = uint32_t(files_.size());
    // Taken at first contact, so it must happen before the operation changes the file. A missing
    // file has size -1, which survives the trip through uint64_t and later tells Apply to remove
    // it.
    f.originalSize = size;
    std::vector<uint8_t> payload;
    PutLE32(payload, f.id);
    PutLE64(payload, uint64_t(size));
    const fs::path p(absolute);
    PutText(payload,
            p.parent_path() == Absolute(path_.string()).parent_path() ? p.filename().string()
                                                                      : absolute);
    AppendRecord(kFile, payload);
    files_.push_back(std::move(f));
    return &files_.back();
}

void WriteJournal::AppendRecord(uint32_t type, const std::vector<uint8_t> &payload)
{
    const size_t at = pending_.size();
    pending_.insert(pending_.end(), kRecordMagic, kRecordMagic + 4);
    PutLE32(pending_, type);
    PutLE64(pending_, payload.size());
    pending_.insert(pending_.end(), payload.begin(), payload.end());
    // pending_ may already hold earlier records, so the checksum starts 4 bytes after this
    // record's own start, not at the front of the buffer.
    PutLE32(pending_, Crc32(pending_.data() + at + 4, kRecordHeader - 4 + payload.size()));
}

bool WriteJournal::Protect(const std::string &path, int64_t offset, int64_t length)
{
    return ProtectRange(path, offset, length, nullptr);
}

// For callers that already hold the original bytes, which saves reading them again. bytes must
// point to length bytes as they stand in the file from offset on; they are not compared with it.
bool WriteJournal::ProtectKnown(const std::string &path,
                                int64_t offset,
                                const uint8_t *bytes,
                                int64_t length)
{
    return bytes && ProtectRange(path, offset, length, bytes);
}

// Queues the current contents of those parts of the range that are not yet covered. It must run
// before the range is written, and the records protect nothing on disk until Sync succeeds.
// Covered parts are skipped because the file may already hold new bytes there, while the first
// record has the originals.
bool WriteJournal::ProtectRange(const std::string &path,
                                int64_t offset,
                                int64_t length,
                                const uint8_t *known)
{
    if (!active_ || offset < 0 || length < 0)
        return false;
    FileEntry *f = EntryFor(path, true);
    if (!f)
        return false;
    // The comparison avoids overflow in offset + length: an end that would pass INT64_MAX becomes
    // kWholeFile.
    const int64_t end = length > kWholeFile - offset ? kWholeFile : offset + length;
    // The pieces of [offset, end) not covered yet.
    std::vector<std::pair<int64_t, int64_t>> missing;
    int64_t at = offset;
    // covered maps the start of each range to its end. With [0,100) and [200,300) covered, a
    // request for [50,250) moves at to 100 through the preceding range, adds [100,200) as missing,
    // then moves at to 300, past the end.
    auto it = f->covered.upper_bound(offset);
    if (it != f->covered.begin() && std::prev(it)->second > offset)
        at = std::prev(it)->second;
    for (; at < end && it != f->covered.end() && it->first < end; ++it) {
        if (it->first > at)
            missing.emplace_back(at, it->first);
        at = std::max(at, it->second);
    }
    if (at < end)
        missing.emplace_back(at, end);
    if (missing.empty())
        return true;

    int fd = -1;
    if (f->originalSize > 0 && !known) {
        // The descriptor stays open for later calls on the same file, so protecting many small
        // ranges does not reopen it each time.
        if (f->readFd < 0)
            f->readFd = ::open(f->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (f->readFd < 0)
            return false;
        fd = f->readFd;
    }
    std::vector<uint8_t> payload;
    bool ok = true;
    for (const auto &[a, b] : missing) {
        // Bytes past the original end did not exist: the size restore covers them.
        const int64_t existingEnd = std::min(b, std::max<int64_t>(f->originalSize, 0));
        // A range of 2.5 MiB becomes three records: two of 1 MiB and one of half a MiB.
        for (int64_t piece = a; ok && piece < existingEnd; piece += kMaxRangeRecord) {
            const int64_t n = std::min(existingEnd, piece + kMaxRangeRecord) - piece;
            payload.clear();
            PutLE32(payload, f->id);
            PutLE64(payload, uint64_t(piece));
            PutLE64(payload, uint64_t(n));
            const size_t dataAt = payload.size();
            payload.resize(dataAt + size_t(n));
            if (known)
                std::memcpy(payload.data() + dataAt, known + (piece - offset), size_t(n));
            else
                ok = ReadFdAt(fd, piece, payload.data() + dataAt, size_t(n)) == n;
            if (ok)
                AppendRecord(kRange, payload);
        }
        if (!ok)
            break;
        // Set only after all pieces of this gap are queued. If a read fails part way, a later
        // attempt records the gap again, and Apply copes with the duplicates by going backwards.
        f->covered[a] = b;
    }
    if (!ok)
        return false;
    // Merge neighbours: only ranges touching [offset, end) can have become adjacent.
    auto c = f->covered.lower_bound(offset);
    if (c != f->covered.begin())
        c = std::prev(c);
    // Continuing the example, adding [100,200) lets the loop join [0,100), [100,200) and [200,300)
    // into [0,300). This keeps the map small when a file is written pack after pack.
    while (c != f->covered.end() && c->first <= end) {
        auto next = std::next(c);
        if (next != f->covered.end() && next->first <= c->second) {
            c->second = std::max(c->second, next->second);
            f->covered.erase(next);
        } else {
            c = next;
        }
    }
    return true;
}

bool WriteJournal::ProtectWhole(const std::string &path)
{
    return Protect(path, 0, kWholeFile);
}

// Must succeed before any protected byte is changed. The first call with records creates the
// journal file and later ones append to it; with nothing queued it succeeds without touching the
// disk.
bool WriteJournal::Sync()
{
    if (!active_)
        return false;
    if (pending_.empty())
        return true;
    if (!begun_) {
        std::error_code ec;
        fs::create_directories(path_.parent_path(), ec);
        const fs::path temp = path_.string() + ".new";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        std::vector<uint8_t> head(kSignature, kSignature + sizeof kSignature);
        std::vector<uint8_t> begin;
        PutLE64(begin, uint64_t(startedAt_));
        PutText(begin, what_);
        std::vector<uint8_t> records;
        // Records were queued before the journal had a start. They are set aside so that the begin
        // record can be built in pending_ and placed ahead of them.
        records.swap(pending_);
        AppendRecord(kBegin, begin);
        head.insert(head.end(), pending_.begin(), pending_.end());
        head.insert(head.end(), records.begin(), records.end());
        pending_.clear();
        // The previous journal is replaced only by a whole, synced new one.
        if (!WriteAll(fd, head.data(), head.size()) || ::fsync(fd) != 0
            || ::rename(temp.c_str(), path_.c_str()) != 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            active_ = false; // no write may follow
            return false;
        }
        SyncDirectoryOf(path_);
        // The descriptor still refers to the file after its rename and stands at its end, so later
        // batches follow directly.
        fd_ = fd;
        begun_ = true;
        return true;
    }
    if (fd_ < 0 || !WriteAll(fd_, pending_.data(), pending_.size()) || ::fsync(fd_) != 0) {
        // A record may be half written: the reader takes it as cut short or damaged.
        active_ = false;
        failed_ = true;
        return false;
    }
    pending_.clear();
    return true;
}

bool WriteJournal::Prepare(const std::string &path, int64_t offset, int64_t length)
{
    return Protect(path, offset, length) && Sync();
}

bool WriteJournal::Write(OsFile &file, int64_t offset, const void *data, size_t n)
{
    if (!Prepare(file.path(), offset, int64_t(n)))
        return false;
    if (file.WriteAt(offset, data, n))
        return true;
    // The file may be partly changed. The flag makes End report Incomplete, so the operation is
    // not recorded as finished.
    failed_ = true;
    return false;
}

bool WriteJournal::Truncate(OsFile &file, int64_t size)
{
    const int64_t now = file.Size();
    // Cutting a file from 1000 to 600 bytes first protects [600,1000). Growing it to 1500 protects
    // no bytes, but the file record with the original size is still queued and synced, and that is
    // enough to reverse it.
    if (now < 0 || !Prepare(file.path(), size, std::max<int64_t>(0, now - size)))
        return false;
    if (file.Truncate(size))
        return true;
    failed_ = true;
    return false;
}

// Completes the journal only if no write failed and the journal stayed active; otherwise the file
// on disk remains without a completion record. The object is inactive afterwards in either case,
// and Begin starts the next operation.
JournalEnd WriteJournal::End()
{
    const bool wasActive = active_;
    active_ = false;
    pending_.clear();
    // No journal was put on disk, so no write made through this object can have gone ahead and
    // there is nothing to roll back.
    if (!begun_) {
        CloseFile();
        return JournalEnd::Nothing;
    }
    begun_ = false;
    if (!wasActive || failed_) {
        CloseFile();
        return JournalEnd::Incomplete;
    }
    // What was written must be on disk before the journal says it is complete. Each
    // file is opened once, for its sync and then its checksums (-1: it is missing, and
    // has nothing in its spans).
    bool ok = true;
    std::vector<int> fds;
    for (const FileEntry &f : files_) {
        const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            ok = ok && errno == ENOENT;
        else
            ok = ::fsync(fd) == 0 && ok;
        fds.push_back(fd);
    }
    if (const char *stop = std::getenv("QUILLMARCH_TEST_STOP_BEFORE_COMPLETE"); stop && *stop == '1')
        ::_exit(75); // a crash between the writes and the end, for the tests
    std::vector<uint8_t> payload;
    PutLE32(payload, uint32_t(files_.size()));
    for (const FileEntry &f : files_) {
        PutLE32(payload, f.id);
        // The size after the operation, or -1 for a file that is gone; UndoJournal compares it
        // with the size it finds.
        PutLE64(payload, uint64_t(SizeOrMissing(f.path)));
    }
    std::vector<uint8_t> spans, buffer;
    uint32_t spanCount = 0;
    for (size_t i = 0; i < files_.size(); ++i) {
        const FileEntry &f = files_[i];
        const int fd = fds[i];
        // The spans come from the merged map, so overlapping or adjoining writes are checksummed
        // once, as the file stands now.
        for (const auto &[start, end] : f.covered) {
            uint32_t crc = 0;
            int64_t length = 0;
            if (fd >= 0)
                ok = ChecksumOfRange(fd, start, end, buffer, crc, length) && ok;
            PutLE32(spans, f.id);
            PutLE64(spans, uint64_t(start));
            PutLE64(spans, uint64_t(end));
            PutLE64(spans, uint64_t(length));
            PutLE32(spans, crc);
            ++spanCount;
        }
        if (fd >= 0)
            ::close(fd);
    }
    PutLE32(payload, spanCount);
    payload.insert(payload.end(), spans.begin(), spans.end());
    // Without dependable checksums or synced files, no completion record is written, and the
    // journal can still be rolled back.
    if (!ok) {
        CloseFile();
        return JournalEnd::Incomplete;
    }
    AppendRecord(kComplete, payload);
    ok = fd_ >= 0 && WriteAll(fd_, pending_.data(), pending_.size()) && ::fsync(fd_) == 0;
    pending_.clear();
    CloseFile();
    return ok ? JournalEnd::Completed : JournalEnd::Incomplete;
}

} // namespace qm
