// An IFO file held in memory, with the navigation over its tables: PGCs, cells,
// palettes, subpicture and audio stream attributes.
#pragma once

#include "dvdnav/Clut.h"
#include "vob/Bytes.h"
#include "vob/OsFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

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

    int OpenIfo(const std::string &path);
    void Close();

    int64_t GetTable(IfoTable table) const;
    int64_t GetTableEnd(IfoTable table) const;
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

    const std::string &path() const { return path_; }
    bool isVmg() const { return isVmg_; }
    int64_t sizeKb() const { return sizeKb_; }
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
    int64_t PgcTable(int domain) const;

    std::string path_;
    OsFile file_;
    bool isVmg_ = false;
    int64_t sizeKb_ = 0;
    std::vector<uint8_t> image_;
    BoundedView view_;
    bool ok_ = false;
};

// Y, Cr, Cb to red, green, blue and back, with the rounding and clamping of the IFO.
void YCrCbToRgb(uint8_t y, uint8_t cr, uint8_t cb, uint8_t rgb[3]);
void RgbToYCrCb(const uint8_t rgb[3], uint8_t &y, uint8_t &cr, uint8_t &cb);

} // namespace qm
