// Reading an IFO file: its tables, program chains, cells, palettes and stream
// attributes. Every read of the image goes through the bounded view.
#include "dvdnav/IfoInfo.h"

#include "base/ReportHooks.h"
#include "dvdnav/DvdName.h"
#include "dvdnav/VcidInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm {

namespace {

// Entries of entrySize bytes from table + first that the image holds, at most claimed.
int FittingEntries(const BoundedView &view, int64_t table, int first, int entrySize, int claimed)
{
    // With an image of 2048 bytes, a table at 2000 and first = 8, 40 bytes remain, which is 5
    // entries of 8 bytes. A claim of 10 then yields 5, a claim of 3 stays 3.
    const int64_t room = (int64_t(view.size()) - table - first) / entrySize;
    // A table that starts past the end makes the room negative, and the clamp turns that into 0
    // entries.
    return int(std::clamp<int64_t>(room, 0, claimed));
}

// The conversion to a byte cuts off the fraction, so callers add 0.5 beforehand to get rounding.
uint8_t Clamp255(double v)
{
    if (v >= 255.0)
        return 255;
    if (v < 0.0)
        return 0;
    return uint8_t(v);
}

} // namespace

// Video range in, full range out: Y 16 with Cr and Cb at 128 gives 0,0,0, and Y 235 gives 1.164 *
// 219 + 0.5 = 255.4, thus 255,255,255. Combinations outside the RGB cube are clamped, so they
// don't come back unchanged through RgbToYCrCb.
void YCrCbToRgb(uint8_t y, uint8_t cr, uint8_t cb, uint8_t rgb[3])
{
    double yy = 1.164 * (double(y) - 16.0);
    rgb[0] = Clamp255(yy + 1.596 * (double(cr) - 128.0) + 0.5);
    rgb[1] = Clamp255(yy - 0.392 * (double(cb) - 128.0) - 0.813 * (double(cr) - 128.0) + 0.5);
    rgb[2] = Clamp255(yy + 2.017 * (double(cb) - 128.0) + 0.5);
}

// The constants 16.5 and 128.5 are the offsets 16 and 128 plus the 0.5 for rounding. White gives
// 219.045 + 16.5 = 235.5, thus Y 235, with Cr and Cb at 128 because their factors add up to 0.
void RgbToYCrCb(const uint8_t rgb[3], uint8_t &y, uint8_t &cr, uint8_t &cb)
{
    double r = rgb[0], g = rgb[1], b = rgb[2];
    y = Clamp255(0.257 * r + 0.504 * g + 0.098 * b + 16.5);
    cr = Clamp255(0.439 * r - 0.368 * g - 0.071 * b + 128.5);
    cb = Clamp255(-0.148 * r - 0.291 * g + 0.439 * b + 128.5);
}

int IfoInfo::OpenIfo(const std::string &path, bool readOnly)
{
    Close();
    bool opened = readOnly ? file_.OpenReadOnly(path) : file_.OpenBest(path);
    // Set before any table is looked up, since PointerField chooses its offsets by it. The kind
    // comes from the file name alone; FormatProblem compares it with the signature.
    isVmg_ = IsVideoManagerName(path);
    path_ = path;
    int64_t bytes = FileSizeByPath(path);
    // Whole kilobytes only: a rest below 1024 bytes is not loaded, and a file smaller than that
    // counts as size 0 and fails.
    sizeKb_ = bytes < 0 ? 0 : bytes / 1024;
    if (sizeKb_ == 0)
        return -1;
    // The buffer is larger than the file by kGrowthRoom zero bytes. The view set below covers only
    // the bytes read, so reads through it don't reach that room.
    image_.assign(size_t(sizeKb_ * 1024 + kGrowthRoom), 0);
    if (!opened)
        return -1;
    int64_t want = sizeKb_ * 1024;
    if (file_.ReadAt(0, image_.data(), size_t(want)) != want)
        return -1;
    view_ = BoundedView(image_.data(), size_t(want));

    // Only the low 24 bits of each table's end address are meaningful; the cleared
    // top byte reaches the disk whenever the image is written back.
    struct EndField
    {
        IfoTable table;
        int offset;
    };
    static const EndField vmg[] = {{IfoTable::TtSrpt, 4},
                                   {IfoTable::VmgmPgciUt, 4},
                                   {IfoTable::VmgPtlMait, 4},
                                   {IfoTable::VmgVtsAtrt, 4},
                                   {IfoTable::VmgTxtdtMg, 16},
                                   {IfoTable::VmgmCAdt, 4},
                                   {IfoTable::VmgmVobuAdmap, 0}};
    static const EndField vts[] = {{IfoTable::VtsPttSrpt, 4},
                                   {IfoTable::VtsPgcit, 4},
                                   {IfoTable::VtsmPgciUt, 4},
                                   {IfoTable::VtsTmapti, 4},
                                   {IfoTable::VtsmCAdt, 4},
                                   {IfoTable::VtsmVobuAdmap, 0},
                                   {IfoTable::VtsCAdt, 4},
                                   {IfoTable::VtsVobuAdmap, 0}};
    // Tables the file lacks give -1 and are passed over. An end field of 0x01000FFF becomes
    // 0x00000FFF in the image. GetTable needs isVmg_, sizeKb_ and view_, which is why this runs
    // after all three are set.
    auto clear = [&](const EndField *fields, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            int64_t t = GetTable(fields[i].table);
            if (t >= 0 && view_.Contains(t + fields[i].offset, 4))
                view_.PutInt(t, fields[i].offset, view_.GetInt(t, fields[i].offset) & 0x00FFFFFF);
        }
    };
    if (isVmg_)
        clear(vmg, std::size(vmg));
    else
        clear(vts, std::size(vts));
    ReportCounts();
    // Set last, so that an early return above leaves it false as Close() put it.
    ok_ = true;
    return 0;
}

void IfoInfo::ReportCounts() const
{
    // A count larger than the file can hold is read as far as it goes; it is said once
    // here rather than at every read past the end.
    auto report = [&](const char *what, int64_t table, int claimed, int read) {
        if (read < claimed)
            LogF(0,
                 "%s: %s: the table at %lld claims %d entries, the file holds %d of them; "
                 "only those are read",
                 path_.c_str(),
                 what,
                 (long long) table,
                 claimed,
                 read);
    };
    // MenuPgciUt resolves in both kinds of IFO, so the menu check needs no case of its own; the
    // title PGC table exists only in a title set.
    const int64_t units = GetTable(IfoTable::MenuPgciUt);
    if (units >= 0)
        report("menu language units", units, view_.GetShort(units, 0), LuCount());
    if (!isVmg_) {
        const int64_t t = GetTable(IfoTable::VtsPgcit);
        if (t >= 0)
            report("title PGCs", t, view_.GetShort(t, 0), PgcCount(0));
    }
    // LuCount() is already cut to what the file holds, so a wild count in the header can't
    // lengthen this loop.
    for (int lu = 1; lu <= LuCount(); ++lu) {
        const int64_t t = LanguageUnit(lu);
        if (t >= 0)
            report("menu PGCs", t, view_.GetShort(t, 0), PgcCount(lu));
    }
}

void IfoInfo::Close()
{
    // Releases the IFO and the lock on its backup. The image and the path stay in place.
    file_.Close();
    backupLock_.Close();
    ok_ = false;
}

std::string IfoInfo::FormatProblem(bool titleTables) const
{
    // The wanted signature follows from the file name, so a title set file renamed to VIDEO_TS.IFO
    // is refused here.
    const char *want = isVmg_ ? "DVDVIDEO-VMG" : "DVDVIDEO-VTS";
    if (!view_.Contains(0, 12) || std::memcmp(view_.data(), want, 12) != 0)
        return path_ + " is no IFO file: it does not begin with " + want;
    // A file shorter than its header says (a copy cut short) would be written back at
    // that length, into its .BUP too: every table past the cut would be lost from both.
    const int64_t expected = std::max<int64_t>(int64_t(view_.GetInt(0, 0x80)) + 1,
                                               (int64_t(view_.GetInt(0, 0x1C)) + 1) * 2048);
    // The size is asked from the disk because sizeKb_ has lost the bytes after the last whole
    // kilobyte. Both header fields hold a last position, hence the + 1: a last sector of 5 means 6
    // * 2048 = 12288 bytes.
    const int64_t held = FileSizeByPath(path_);
    if (held < expected)
        return Format("%s is cut short: it holds %lld bytes, its header says %lld",
                      path_.c_str(),
                      static_cast<long long>(held),
                      static_cast<long long>(expected));
    // The tables below belong to a title set; a video manager passes without them even when
    // titleTables is set.
    if (!titleTables || isVmg_)
        return {};
    const struct
    {
        IfoTable table;
        const char *name;
    } tables[] = {{IfoTable::VtsPgcit, "PGC table"},
                  {IfoTable::VtsCAdt, "cell address table"},
                  {IfoTable::VtsVobuAdmap, "VOBU address map"}};
    // GetTable gives -1 for a missing table and GetTableEnd gives 0 for an end that doesn't fit,
    // so both cases end in the same message.
    for (const auto &t : tables)
        if (GetTable(t.table) < 0 || GetTableEnd(t.table) <= 0)
            return path_ + " is damaged: its " + t.name + " lies outside the file";
    return {};
}

std::string IfoInfo::OpenForWriting(const std::string &path, bool titleTables, bool needBackup)
{
    // An empty result means the IFO is loaded and still held open for writing, along with its
    // backup if there is one. Every failure returns a text for the user and leaves both files
    // closed.
    Close();
    if (!FileExists(path))
        return FileExists(BackupPathFor(path)) || !needBackup
                   ? path + " is missing"
                   : path + " and " + BackupPathFor(path) + " are missing";
    if (OpenIfo(path) != 0) {
        Close();
        // OpenIfo fails for a file below 1024 bytes whatever it contains, so the same limit picks
        // the wording here.
        return path + (FileSizeByPath(path) < 1024 ? " is empty" : " can't be read");
    }
    // Opening can succeed without write access, so that is tested separately. The text is made
    // before Close() because it is drawn from file_.
    if (!file_.IsWritable()) {
        std::string problem = WriteFailureText(path, file_);
        Close();
        return problem;
    }
    if (std::string problem = FormatProblem(titleTables); !problem.empty()) {
        Close();
        return problem;
    }
    const std::string backup = BackupPathFor(path);
    // With no backup and none required, only the possibility of creating one is tested; no lock is
    // taken in that case.
    if (!FileExists(backup) && !needBackup) {
        // The write makes the backup anew: a folder that takes no new file would see
        // the IFO written and its backup fail.
        if (std::string problem = CreateProblem(backup); !problem.empty()) {
            Close();
            return problem;
        }
    }
    if (FileExists(backup) || needBackup) {
        if (!FileExists(backup)) {
            Close();
            return backup + " is missing";
        }
        // The handle stays open until Close(), so a backup that can't be written is noticed before
        // the IFO has been changed.
        if (!backupLock_.OpenReadWrite(backup)) {
            std::string problem = WriteFailureText(backup, backupLock_);
            Close();
            return problem;
        }
    }
    return {};
}

// Gives the offset in the header of the pointer to a table, or -1 when this kind of IFO has no
// such table. The same offset means different tables in the two kinds: 0xC8 is the menu PGC table
// of a video manager but the PTT table of a title set. The Menu... names resolve in both, so
// callers can read menus without asking for the kind.
int IfoInfo::PointerField(IfoTable table) const
{
    if (isVmg_) {
        switch (table) {
        case IfoTable::FirstPlayPgc:
            return 0x84;
        case IfoTable::TtSrpt:
            return 0xC4;
        case IfoTable::VmgmPgciUt:
        case IfoTable::MenuPgciUt:
            return 0xC8;
        case IfoTable::VmgPtlMait:
            return 0xCC;
        case IfoTable::VmgVtsAtrt:
            return 0xD0;
        case IfoTable::VmgTxtdtMg:
            return 0xD4;
        case IfoTable::VmgmCAdt:
        case IfoTable::MenuCAdt:
            return 0xD8;
        case IfoTable::VmgmVobuAdmap:
        case IfoTable::MenuVobuAdmap:
            return 0xDC;
        default:
            return -1;
        }
    }
    switch (table) {
    case IfoTable::VtsPttSrpt:
        return 0xC8;
    case IfoTable::VtsPgcit:
        return 0xCC;
    case IfoTable::VtsmPgciUt:
    case IfoTable::MenuPgciUt:
        return 0xD0;
    case IfoTable::VtsTmapti:
        return 0xD4;
    case IfoTable::VtsmCAdt:
    case IfoTable::MenuCAdt:
        return 0xD8;
    case IfoTable::VtsmVobuAdmap:
    case IfoTable::MenuVobuAdmap:
        return 0xDC;
    case IfoTable::VtsCAdt:
        return 0xE0;
    case IfoTable::VtsVobuAdmap:
        return 0xE4;
    default:
        return -1;
    }
}

// Gives the byte address of a table in the image, or -1 when the field is absent, zero or points
// past the file.
int64_t IfoInfo::GetTable(IfoTable table) const
{
    int field = PointerField(table);
    if (field < 0 || !view_.Contains(field, 4))
        return -1;
    uint32_t pointer = GetBE32(view_.data(), size_t(field));
    if (pointer == 0)
        return -1;
    // The first-play PGC is the one pointer held in bytes; the others count sectors of 2048 bytes.
    if (table == IfoTable::FirstPlayPgc)
        return int64_t(pointer) <= sizeKb_ * 1024 ? int64_t(pointer) : -1;
    // A sector is 2 KB, so twice the pointer compares with the size in KB: in a 12 KB file pointer
    // 7 gives 14 and is refused, while pointer 5 gives address 10240.
    if (2 * int64_t(pointer) > sizeKb_)
        return -1;
    return int64_t(pointer) * 2048;
}

// The result is relative to the start of the table, not to the file. 0 stands for both a missing
// table and an end that doesn't fit, so callers test for a value above 0.
int64_t IfoInfo::GetTableEnd(IfoTable table) const
{
    int64_t t = GetTable(table);
    if (t < 0)
        return 0;
    int64_t end;
    if (table == IfoTable::FirstPlayPgc) {
        int64_t commands = view_.GetShort(t, 0xE4);
        // Without a command table the PGC ends with its fixed part of 236 bytes, whose last byte
        // is 235.
        if (commands == 0)
            end = 235;
        else
            end = commands + view_.GetShort(t + commands, 6);
    } else {
        // Most tables keep their end address at offset 4, the VOBU address maps at 0 and the text
        // data at 16, the same places OpenIfo uses when it clears the top bytes.
        int offset = 4;
        if (table == IfoTable::VmgmVobuAdmap || table == IfoTable::VtsmVobuAdmap
            || table == IfoTable::VtsVobuAdmap || table == IfoTable::MenuVobuAdmap)
            offset = 0;
        else if (table == IfoTable::VmgTxtdtMg)
            offset = 16;
        end = view_.GetInt(t, offset) & 0x00FFFFFF;
    }
    if (t + end >= int64_t(image_.size()))
        return 0;
    return end;
}

int IfoInfo::LuCount() const
{
    int64_t t = GetTable(IfoTable::MenuPgciUt);
    if (t < 0 || !view_.Contains(t, 2))
        return 0;
    // The search pointers, 8 bytes each after an 8-byte header.
    return FittingEntries(view_, t, 8, 8, view_.GetShort(t, 0));
}

int64_t IfoInfo::LanguageUnit(int lu) const
{
    // Language units count from 1. Pointers are 8 bytes each after an 8-byte header with the
    // address in their second half, so unit 1 is read at 12 and unit 2 at 20. The address is
    // relative to the table.
    int64_t t = GetTable(IfoTable::MenuPgciUt);
    if (t < 0 || lu < 1 || lu > LuCount())
        return -1;
    int64_t unit = t + view_.GetInt(t, int64_t(lu) * 8 + 4);
    return unit < int64_t(view_.size()) ? unit : -1;
}

int64_t IfoInfo::PgcTable(int domain) const
{
    // Domain 0 is the title PGC table, which a video manager lacks; domains from 1 up are menu
    // language units. Both tables have the same layout, so the callers can treat them alike.
    if (domain == 0)
        return isVmg_ ? -1 : GetTable(IfoTable::VtsPgcit);
    return LanguageUnit(domain);
}

int IfoInfo::PgcCount(int domain) const
{
    // In a video manager domain 0 holds nothing but the first-play PGC, so the count is 1 or 0
    // depending on its pointer.
    if (domain == 0 && isVmg_)
        return (view_.Contains(0x84, 4) && view_.GetInt(0, 0x84) != 0) ? 1 : 0;
    int64_t t = PgcTable(domain);
    if (t < 0 || !view_.Contains(t, 2))
        return 0;
    return FittingEntries(view_, t, 8, 8, view_.GetShort(t, 0));
}

int64_t IfoInfo::GetPgc(int domain, int pgc) const
{
    int64_t address;
    // PGC 0 of the title domain asks for the first-play PGC. In a video manager any number in
    // domain 0 leads there; in a title set the lookup has no field for it and ends in -1.
    if (domain == 0 && (pgc == 0 || isVmg_)) {
        address = GetTable(IfoTable::FirstPlayPgc);
    } else {
        int64_t t = PgcTable(domain);
        if (t < 0 || pgc < 1)
            return -1;
        // The same entry layout as for language units: PGC 1 has its address at 12, relative to
        // the table it is listed in.
        address = t + view_.GetInt(t, int64_t(pgc) * 8 + 4);
    }
    if (address < 0 || address >= int64_t(view_.size()))
        return -1;
    return address;
}

int IfoInfo::CellCount(int domain, int pgc) const
{
    int64_t p = GetPgc(domain, pgc);
    // The offset of the playback table is read only once it is known to lie in the image. A
    // missing PGC counts as one without cells.
    if (p < 0 || !view_.Contains(p + 0xE8, 2))
        return 0;
    // The cell playback entries, 24 bytes each, where the PGC says.
    return FittingEntries(view_, p + view_.GetShort(p, 0xE8), 0, 24, view_.GetByte(p, 3));
}

int64_t IfoInfo::CellPlayback(int domain, int pgc, int cell) const
{
    // Cells count from 1, and CellCount is 0 for a missing PGC, so this test also makes sure that
    // p below is valid.
    if (cell < 1 || cell > CellCount(domain, pgc))
        return -1;
    const int64_t p = GetPgc(domain, pgc);
    int64_t address = p + view_.GetShort(p, 0xE8) + int64_t(cell - 1) * 24;
    return address < int64_t(view_.size()) ? address : -1;
}

int64_t IfoInfo::CellPosition(int domain, int pgc, int cell) const
{
    if (cell < 1 || cell > CellCount(domain, pgc))
        return -1;
    const int64_t p = GetPgc(domain, pgc);
    int64_t address = p + view_.GetShort(p, 0xEA) + int64_t(cell - 1) * 4;
    // CellCount has only measured the playback table. The position table lies elsewhere, with 4
    // bytes per cell, so its entry is checked on its own.
    return view_.Contains(address, 4) ? address : -1;
}

void IfoInfo::ReadClut(Clut &clut, int domain, int pgc, bool convert) const
{
    int64_t p = GetPgc(domain, pgc);
    // The caller's clut keeps its old contents when the PGC doesn't exist.
    if (p < 0)
        return;
    for (int n = 0; n < 16; ++n) {
        // Each entry takes 4 bytes from 0xA4 on and its first byte is skipped, so entry 0 starts
        // at 0xA5 and entry 15 at 0xE1. Without convert, the rgb array carries raw Y, Cr, Cb.
        uint8_t y = view_.GetByte(p, 0xA5 + 4 * n);
        uint8_t cr = view_.GetByte(p, 0xA6 + 4 * n);
        uint8_t cb = view_.GetByte(p, 0xA7 + 4 * n);
        if (convert)
            YCrCbToRgb(y, cr, cb, clut.rgb[size_t(n)].data());
        else
            clut.rgb[size_t(n)] = {y, cr, cb};
    }
}

void IfoInfo::WriteClut(const Clut &clut, int domain, int pgc, bool convert)
{
    int64_t p = GetPgc(domain, pgc);
    // All 64 bytes are checked at once because the loop writes through a plain pointer, past the
    // view's own checks. Only the image in memory changes here.
    if (p < 0 || !view_.Contains(p + 0xA4, 64))
        return;
    uint8_t *image = view_.data();
    for (int n = 0; n < 16; ++n) {
        const auto &e = clut.rgb[size_t(n)];
        // Without convert the entry is taken as raw Y, Cr, Cb, matching what ReadClut gives with
        // the same flag. The first byte of each entry is left as it was.
        uint8_t y = e[0], cr = e[1], cb = e[2];
        if (convert)
            RgbToYCrCb(e.data(), y, cr, cb);
        image[p + 0xA5 + 4 * n] = y;
        image[p + 0xA6 + 4 * n] = cr;
        image[p + 0xA7 + 4 * n] = cb;
    }
}

SubpictureStreamInfo IfoInfo::SubpictureStream(int domain, int pgc, int physicalId) const
{
    SubpictureStreamInfo info;
    const bool titleDomain = domain == 0 && !isVmg_;

    // Languages of the logical streams.
    std::vector<std::array<uint8_t, 2>> languages;
    // A title set lists up to 32 streams, 6 bytes each, and the count from the file is capped at
    // that. Menus have a single stream entry, so there only logical stream 0 can get a language.
    if (titleDomain) {
        int count = view_.GetShort(0, 0x254);
        for (int k = 0; k < std::min(count, 32); ++k)
            languages.push_back({view_.GetByte(0, 0x258 + 6 * k), view_.GetByte(0, 0x259 + 6 * k)});
    } else {
        languages.push_back({view_.GetByte(0, 0x158), view_.GetByte(0, 0x159)});
    }

    int64_t p = GetPgc(domain, pgc);
    if (p < 0)
        return info;

    uint8_t video = view_.GetByte(0, titleDomain ? 0x200 : 0x100);
    // Aspect 3 is 16:9 and 0 is 4:3. For 16:9, bit 0 rules out letterbox and bit 1 pan and scan:
    // 0x0E has aspect 3 and bit 1 set, which allows wide and letterbox. Any other aspect allows no
    // mode.
    int aspect = (video >> 2) & 3;
    uint8_t allowed = 0;
    if (aspect == 3) {
        allowed = kModeWide;
        if (!(video & 1))
            allowed |= kModeLetterbox;
        if (!(video & 2))
            allowed |= kModePanScan;
    } else if (aspect == 0) {
        allowed = kMode43;
    }

    // Subpicture streams are numbered from 0x20, while the control fields hold the bare index 0 to
    // 31.
    const int index = physicalId - 0x20;
    // The fields of modes the video does not have are unused (authoring tools leave them
    // 0, which names stream 0x20): a control that maps the stream in a mode the title has
    // comes first, one that maps it only in unused fields after all of them.
    for (const uint8_t wanted : {allowed, uint8_t(0x0F)}) {
        // With an unknown aspect there is no allowed mode, and the search goes straight to the
        // pass that takes any field.
        if (!wanted)
            continue;
        for (int n = 0; n < 32; ++n) {
            uint32_t control = view_.GetInt(p, 0x1C + 4 * n);
            // The top bit marks a logical stream as present; without it the zero fields would look
            // like a mapping to stream 0x20.
            if (!(control & 0x80000000u))
                continue;
            // One 5-bit stream index per display mode, in the order of bits[] below. For index 1,
            // the control 0x80000100 matches in the letterbox field only.
            const int fields[4] = {int((control >> 24) & 0x1F),
                                   int((control >> 16) & 0x1F),
                                   int((control >> 8) & 0x1F),
                                   int(control & 0x1F)};
            const uint8_t bits[4] = {kMode43, kModeWide, kModeLetterbox, kModePanScan};
            uint8_t modes = 0;
            for (int f = 0; f < 4; ++f)
                if (fields[f] == index)
                    modes |= bits[f];
            if (!(modes & wanted))
                continue;
            // A logical stream without an attribute entry has no language.
            if (size_t(n) < languages.size()) {
                // A zero byte in the language code becomes a space, so the two characters can be
                // printed.
                info.language[0] = languages[size_t(n)][0] ? char(languages[size_t(n)][0]) : ' ';
                info.language[1] = languages[size_t(n)][1] ? char(languages[size_t(n)][1]) : ' ';
            }
            // A stream found only in the second pass maps no allowed mode, so it comes back with
            // found set and modes 0.
            info.modes = modes & allowed;
            info.found = true;
            return info;
        }
    }
    return info;
}

// Returns 0 and fills info, or returns -1 and leaves info untouched when the PGC, the index or the
// stream doesn't exist.
int IfoInfo::AudioStream(int domain, int pgc, int index, AudioStreamInfo &info) const
{
    int64_t p = GetPgc(domain, pgc);
    if (p < 0 || index < 0 || index > 7)
        return -1;
    uint16_t control = view_.GetShort(p, 0x0C + 2 * index);
    if (!(control & 0x8000))
        return -1;
    // The stream number within its format, which can differ from index: control 0x8100 with AC3
    // gives stream id 0x81.
    int n = (control >> 8) & 7;
    const bool titleDomain = domain == 0 && !isVmg_;
    // The attributes belong to the whole domain rather than to the PGC, 8 bytes for each logical
    // stream; the coding mode is in the top three bits of the first byte.
    int attr = (titleDomain ? 0x204 : 0x104) + 8 * index;
    uint8_t mode = view_.GetByte(0, attr) >> 5;
    switch (mode) {
    case 0:
        info.format = "AC3";
        info.streamId = 0x80 + n;
        break;
    case 2:
        info.format = "Mpeg1";
        info.streamId = 0xC0 + n;
        break;
    case 3:
        info.format = "Mpeg2";
        info.streamId = 0xC0 + n;
        break;
    case 4:
        info.format = "LPCM";
        info.streamId = 0xA0 + n;
        break;
    case 6:
        info.format = "DTS";
        info.streamId = 0x88 + n;
        break;
    default:
        info.format = "?";
        // For an unknown coding mode there is no base to add, so the id is only the bare stream
        // number.
        info.streamId = n;
        break;
    }
    char lang[3] = {char(view_.GetByte(0, attr + 2)), char(view_.GetByte(0, attr + 3)), 0};
    info.language = lang;
    // The field stores the number of channels less one, so 5 means 6 channels.
    info.channels = (view_.GetByte(0, attr + 1) & 7) + 1;
    return 0;
}

} // namespace qm
