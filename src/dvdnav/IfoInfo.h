// An IFO file held in memory, with the navigation over its tables: PGCs, cells,
// palettes, subpicture and audio stream attributes.
#pragma once

#include "base/Bytes.h"
#include "base/OsFile.h"
#include "dvdnav/Clut.h"

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class WriteJournal;

enum class IfoTable {
    FirstPlayPgc, // VMG only: a byte offset
    TtSrpt,
    VmgmPgciUt,
    VmgPtlMait,
    VmgVtsAtrt,
    VmgTxtdtMg,
    VmgmCAdt,
    VmgmVobuAdmap,
    VtsPttSrpt,
    VtsPgcit,
    VtsmPgciUt,
    VtsTmapti,
    VtsmCAdt,
    VtsmVobuAdmap,
    VtsCAdt,
    VtsVobuAdmap,
    // The menu PGCI unit table of either kind of file.
    MenuPgciUt,
    MenuCAdt,
    MenuVobuAdmap,
};

struct SubpictureStreamInfo
{
    char language[2] = {' ', ' '};
    uint8_t modes = 0;
    bool found = false;
};

struct AudioStreamInfo
{
    std::string language;
    std::string format;
    int channels = 0;
    int streamId = 0;
};

// Image positions are byte offsets into the image; -1 means "none".
class IfoInfo
{
public:
    static constexpr int kGrowthRoom = 200 * 1024;

    // readOnly: without the write lock (a reader that never writes, such as a check).
    int OpenIfo(const std::string &path, bool readOnly = false);
    // Opens the IFO to be written: read-write with its write lock, read whole, an IFO of
    // its kind (with titleTables, of a title set whose PGC table, cell address table and
    // VOBU map lie inside it), and its .BUP read-write and locked too (held until
    // Close), so that neither is written unless both can be. needBackup: a missing .BUP
    // refuses it too. Empty, or why not, naming the file ("PATH is in use by another
    // program", "PATH is read-only", "PATH is missing", "PATH is no IFO file ...").
    std::string OpenForWriting(const std::string &path, bool titleTables, bool needBackup);
    void Close();

    int64_t GetTable(IfoTable table) const;
    int64_t GetTableEnd(IfoTable table) const;
    // The counts as stored, but never more entries than the image holds.
    int LuCount() const;
    int PgcCount(int domain) const;
    int64_t GetPgc(int domain, int pgc) const;
    int CellCount(int domain, int pgc) const;
    int64_t CellPlayback(int domain, int pgc, int cell) const;
    int64_t CellPosition(int domain, int pgc, int cell) const;
    void ReadClut(Clut &clut, int domain, int pgc, bool convert) const;
    void WriteClut(const Clut &clut, int domain, int pgc, bool convert);
    SubpictureStreamInfo SubpictureStream(int domain, int pgc, int physicalId) const;
    // 0, or -1 when the stream is not available.
    int AudioStream(int domain, int pgc, int index, AudioStreamInfo &info) const;

    // Writing (IfoWriter.cpp). Every change goes into the image; WriteIfo puts it on disk.

    // Writes the image (sizeKb x 1024 bytes) over the open file (empty path: in place) or
    // over the file at path (created when missing), the file taking the image's length,
    // syncs it, and only then writes the same bytes over the .BUP beside it. No file is
    // emptied before it is written. With a journal, both files' original contents are
    // durably in it first. 0, or -1 as soon as a file cannot be opened, written or
    // synced (the backup is then not written), or when the image was not read whole;
    // -2 when the journal cannot take the originals (nothing is written then).
    // An IFO opened read-only cannot be written in place.
    int WriteIfo(const std::string &path = {}, WriteJournal *journal = nullptr);
    // Moves the cell playback addresses of every PGC of the domain (the title domain, or
    // every menu language unit) from the old VOBU starts to the new ones and rewrites the
    // VOBU address map. Both lists hold the VOBU starts followed by the sector count.
    void FixCellAddresses(const std::vector<int32_t> &oldStarts,
                          const std::vector<int32_t> &newStarts,
                          bool titleDomain);
    // VTS_C_ADT: cell starts that were VOBU starts follow them, and so do cell ends that
    // ended right before one.
    void UpdateCellAddressTable(const std::vector<int32_t> &oldStarts,
                                const std::vector<int32_t> &newStarts);
    // VTS_TMAPTI: time map entries that were VOBU starts follow them.
    void UpdateTimeMap(const std::vector<int32_t> &oldStarts, const std::vector<int32_t> &newStarts);
    // Replaces the entries of the title (or menu) VOBU address map.
    void RewriteVobuMap(const std::vector<int32_t> &starts, bool titleDomain);
    // The table's end moves by change bytes; when that crosses a sector boundary the
    // following sectors of the image move with it and the header follows.
    void GrowTable(IfoTable table, int64_t change);

    const std::string &path() const { return path_; }
    bool isVmg() const { return isVmg_; }
    int64_t sizeKb() const { return sizeKb_; }
    // Empty when the image is an IFO of its kind, whole (and, with titleTables, has its
    // title tables inside), else what is wrong with it.
    std::string FormatProblem(bool titleTables) const;
    bool ok() const { return ok_; }
    std::vector<uint8_t> &image() { return image_; }
    const std::vector<uint8_t> &image() const { return image_; }
    BoundedView &view() { return view_; }
    const BoundedView &view() const { return view_; }
    OsFile &file() { return file_; }

private:
    // The header field holding the table's pointer, or -1 when this kind of file has none.
    int PointerField(IfoTable table) const;
    int64_t LanguageUnit(int lu) const;
    // Logs each count of language units and PGCs that claims more entries than the
    // image holds (the counts read only those).
    void ReportCounts() const;
    int64_t PgcTable(int domain) const;

    std::string path_;
    OsFile file_;
    OsFile backupLock_; // the .BUP's write lock while opened for writing
    bool isVmg_ = false;
    int64_t sizeKb_ = 0;
    std::vector<uint8_t> image_;
    BoundedView view_;
    bool ok_ = false;
};

// The .BUP beside an IFO: an existing backup of any case, else the name with ".BUP".
std::string BackupPathFor(const std::string &ifoPath);

// A sector address mapped from the old VOBU starts to the new ones; fixed when the old
// address was not a VOBU start and the start of the next VOBU was taken instead.
struct MappedLba
{
    int32_t value = 0;
    bool fixed = false;
};
constexpr int32_t kNoLowerBound = INT32_MIN;
// The first k < count with old[k] >= value and new[k] > lower (signed) gives new[k];
// with none, new[count - 1]. An empty list leaves the value as it is.
MappedLba MapLba(
    int32_t value, const int32_t *oldStarts, const int32_t *newStarts, int count, int32_t lower);

// Y, Cr, Cb to red, green, blue and back, with the rounding and clamping of the IFO.
void YCrCbToRgb(uint8_t y, uint8_t cr, uint8_t cb, uint8_t rgb[3]);
void RgbToYCrCb(const uint8_t rgb[3], uint8_t &y, uint8_t &cr, uint8_t &cb);

} // namespace qm
