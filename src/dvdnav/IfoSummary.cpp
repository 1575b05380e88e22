// Reading an IFO file's summary. The file is read whole; every field is read through
// checks of the file's length and of the table it belongs to, and what fails a check is
// written down as a problem instead of being read.
#include "dvdnav/IfoSummary.h"

#include "base/Bytes.h"
#include "base/ReportHooks.h"
#include "dvdnav/DvdName.h"
#include "dvdnav/IfoInfo.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qm {

namespace {

// Header fields.
constexpr int kIfoLastSector = 0x1C; // the IFO file's last sector
constexpr int kVmgTitleSets = 0x3E;
constexpr int kHeaderLastByte = 0x80;
// A byte offset from the start of the file, unlike the table pointers below, which count sectors
// of 2048 bytes.
constexpr int kFirstPlayPgc = 0x84;
constexpr int kVmgTtSrpt = 0xC4;
constexpr int kVmgMenuPgciUt = 0xC8;
constexpr int kVtsPgcit = 0xCC;
constexpr int kVtsMenuPgciUt = 0xD0;
// The title attributes repeat the menu layout 0x100 bytes further on, which lets Video, Audio and
// Subpictures serve both.
constexpr int kMenuVideo = 0x100;
constexpr int kMenuAudioCount = 0x102;
constexpr int kMenuAudio = 0x104;
constexpr int kMenuSpCount = 0x154;
constexpr int kMenuSp = 0x156;
constexpr int kTitleVideo = 0x200;
constexpr int kTitleAudioCount = 0x202;
constexpr int kTitleAudio = 0x204;
constexpr int kTitleSpCount = 0x254;
constexpr int kTitleSp = 0x256;
constexpr int kAudioSize = 8;
constexpr int kSpSize = 6;

// PGC fields.
constexpr int kPgcPrograms = 2;
constexpr int kPgcCells = 3;
constexpr int kPgcTime = 4;
constexpr int kPgcAudioControl = 0x0C;
constexpr int kPgcSpControl = 0x1C;
constexpr int kPgcPalette = 0xA4;
// This field and the two after it hold 16-bit offsets from the start of the PGC; 0 means the part
// is absent.
constexpr int kPgcProgramMap = 0xE6;
constexpr int kPgcCellPlayback = 0xE8;
constexpr int kPgcCellPosition = 0xEA;
// The fixed part ends right behind the 16-bit cell position offset: 0xEA + 2.
constexpr int kPgcMinSize = 0xEC;
constexpr int kCellPlaybackSize = 24;
constexpr int kCellPositionSize = 4;

// Search-pointer tables (PGCIT, PGCI_UT, TT_SRPT): a 16-bit count, a 32-bit last byte,
// then the entries from offset 8.
constexpr int kTableEntries = 8;

// Owns the file's bytes and adds problems to the summary it refers to, which must outlive it. The
// number accessors give 0 outside the file, so a loop over fields needs no check per read; code
// that has to tell a missing field from a stored 0 checks the range first.
class Reader
{
public:
    Reader(std::vector<uint8_t> bytes, IfoSummary &out)
        : bytes_(std::move(bytes))
        , out_(out)
    {}

    bool Has(int64_t at, int64_t n) const
    {
        // Positions are 64-bit, so even the largest 32-bit sector number times 2048 is compared
        // without wrapping.
        return at >= 0 && n >= 0 && at + n <= int64_t(bytes_.size());
    }
    uint8_t U8(int64_t at) const { return Has(at, 1) ? bytes_[size_t(at)] : 0; }
    uint16_t U16(int64_t at) const { return Has(at, 2) ? GetBE16(bytes_.data(), size_t(at)) : 0; }
    uint32_t U32(int64_t at) const { return Has(at, 4) ? GetBE32(bytes_.data(), size_t(at)) : 0; }
    int64_t size() const { return int64_t(bytes_.size()); }
    // Does no range check; the caller asks Has first.
    const uint8_t *At(int64_t at) const { return bytes_.data() + at; }

    void Problem(std::string text) { out_.problems.push_back(std::move(text)); }

    // The byte position of a table whose sector pointer is at field; -1 when it is
    // absent (reported when required) or lies outside the file (reported).
    int64_t Table(int field, const char *name, bool required)
    {
        const uint32_t sector = U32(field);
        if (sector == 0) {
            if (required)
                Problem(Format("there is no %s (its pointer is 0)", name));
            return -1;
        }
        const int64_t at = int64_t(sector) * 2048;
        // The 8 header bytes must be there, because TableEnd and Entries read the end address and
        // the count from them. The sector count in the message is rounded up: 5000 bytes are
        // reported as 3 sectors.
        if (!Has(at, kTableEntries)) {
            Problem(Format("the %s points to sector %u, past the end of the file (%lld "
                           "sectors)",
                           name,
                           sector,
                           static_cast<long long>((size() + 2047) / 2048)));
            return -1;
        }
        return at;
    }

    // The end (exclusive) of a table at t: its own last byte, held within the file.
    int64_t TableEnd(int64_t t, const char *name)
    {
        // The stored value is the offset of the last byte from the table's start, with only 24
        // bits used, as in OpenIfo. A table at 2048 with the value 31 ends at 2079, so the
        // exclusive end is 2080.
        const int64_t last = t + int64_t(U32(t + 4) & 0x00FFFFFF);
        if (last + 1 > size()) {
            Problem(Format("the %s ends at byte %lld, past the end of the file (%lld bytes)",
                           name,
                           static_cast<long long>(last),
                           static_cast<long long>(size())));
            return size();
        }
        return last + 1;
    }

    // The entries of a search-pointer table that lie within it.
    int Entries(int64_t t, int64_t end, int entrySize, const char *name, const char *what)
    {
        const int claimed = U16(t);
        // Room is what remains behind the 8-byte header: a 40-byte table holds 4 entries of 8
        // bytes, so a claimed count of 6 is reported and cut to 4. The lower limit of 0 covers a
        // table shorter than its header.
        const int64_t room = std::max<int64_t>(0, (end - t - kTableEntries) / entrySize);
        if (claimed > room) {
            Problem(Format("the %s lists %d %s, but only %lld fit into it",
                           name,
                           claimed,
                           what,
                           static_cast<long long>(room)));
            return int(room);
        }
        return claimed;
    }

    // The PGC at p (within [p, end)). False when not even its fixed part is there.
    bool ReadPgc(int64_t p, int64_t end, const std::string &name, IfoPgc &pgc)
    {
        if (p + kPgcMinSize > end) {
            Problem(Format("%s lies at byte %lld, past the end of its table",
                           name.c_str(),
                           static_cast<long long>(p)));
            return false;
        }
        uint8_t time[4];
        for (int i = 0; i < 4; ++i)
            time[i] = U8(p + kPgcTime + i);
        pgc.durationMs = PlaybackTimeMs(time);
        for (int i = 0; i < 8; ++i)
            pgc.audioControl[size_t(i)] = U16(p + kPgcAudioControl + 2 * i);
        for (int i = 0; i < 32; ++i)
            pgc.subpictureControl[size_t(i)] = U32(p + kPgcSpControl + 4 * i);
        for (int n = 0; n < 16; ++n) {
            // The top byte of the entry is dropped and the other three are Y, Cr, Cb. They are
            // kept raw in ycrcb and converted in clut, packed as 0xRRGGBB.
            const uint32_t e = U32(p + kPgcPalette + 4 * n);
            pgc.ycrcb[size_t(n)] = e & 0xFFFFFF;
            uint8_t rgb[3];
            YCrCbToRgb(uint8_t(e >> 16), uint8_t(e >> 8), uint8_t(e), rgb);
            pgc.clut[size_t(n)] = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
        }
        const int programs = U8(p + kPgcPrograms);
        const int cells = U8(p + kPgcCells);
        if (programs > 0) {
            // The map has one byte per program, so the program count is also its length in bytes.
            const int64_t map = p + U16(p + kPgcProgramMap);
            if (U16(p + kPgcProgramMap) == 0 || map + programs > end)
                Problem(Format("%s: its program map lies outside its table", name.c_str()));
            else
                for (int i = 0; i < programs; ++i)
                    pgc.chapterCells.push_back(U8(map + i));
        }
        // Taken from the PGC's count even when the map could not be read, so it can be larger than
        // the size of chapterCells.
        pgc.chapters = programs;
        if (cells > 0) {
            const int64_t play = p + U16(p + kPgcCellPlayback);
            const int64_t pos = p + U16(p + kPgcCellPosition);
            if (U16(p + kPgcCellPlayback) == 0 || U16(p + kPgcCellPosition) == 0) {
                Problem(Format("%s: it has %d cells but no cell table", name.c_str(), cells));
                // The times, palette and control words are already read, so the PGC is kept with
                // an empty cell list.
                return true;
            }
            // Lowers the count until both tables fit, since each cell needs an entry in both. Five
            // cells with space for all positions but only 72 bytes of playback entries leave 3.
            int fit = cells;
            while (fit > 0
                   && (play + int64_t(fit) * kCellPlaybackSize > end
                       || pos + int64_t(fit) * kCellPositionSize > end))
                --fit;
            if (fit < cells)
                Problem(Format("%s: its cell tables hold %d of its %d cells within the table",
                               name.c_str(),
                               fit,
                               cells));
            for (int c = 0; c < fit; ++c) {
                const int64_t e = play + int64_t(c) * kCellPlaybackSize;
                IfoCell cell;
                uint8_t t[4];
                for (int i = 0; i < 4; ++i)
                    t[i] = U8(e + 4 + i);
                cell.durationMs = PlaybackTimeMs(t);
                cell.firstSector = U32(e + 8);
                cell.lastVobuStart = U32(e + 16);
                cell.lastSector = U32(e + 20);
                const int64_t q = pos + int64_t(c) * kCellPositionSize;
                // The position entry holds the VOB id in its first two bytes and the cell id in
                // the fourth; the third is skipped.
                cell.vobId = U16(q);
                cell.cellId = U8(q + 3);
                pgc.cells.push_back(cell);
            }
        }
        return true;
    }

    // A PGC table (VTS_PGCIT or one language unit of a PGCI_UT) at t.
    std::vector<IfoPgc> ReadPgcTable(int64_t t, int64_t limit, const std::string &name)
    {
        std::vector<IfoPgc> out;
        // The limit matters for a language unit, whose own end address must not carry it past the
        // table that contains it.
        const int64_t end = std::min(limit, TableEnd(t, name.c_str()));
        const int count = Entries(t, end, 8, name.c_str(), "PGCs");
        for (int i = 0; i < count; ++i) {
            const int64_t srp = t + kTableEntries + 8 * int64_t(i);
            IfoPgc pgc;
            // The number comes from the place in the list, so a PGC that is skipped leaves a gap
            // instead of renumbering the later ones. An index into the returned vector is
            // therefore not a PGC number.
            pgc.number = i + 1;
            // The top bit marks an entry PGC and the low four bits give the menu type: 0x83 is an
            // entry of type 3.
            pgc.entry = (U8(srp) & 0x80) != 0;
            pgc.menuType = U8(srp) & 0x0F;
            const uint32_t offset = U32(srp + 4);
            const std::string pgcName = Format("PGC %d of the %s", i + 1, name.c_str());
            // With 3 PGCs the header and list fill the first 32 bytes, so an offset of 24 would
            // read list entries as a PGC.
            if (offset < uint32_t(kTableEntries + 8 * count)) {
                Problem(Format("%s lies at offset %u, inside the table's own list",
                               pgcName.c_str(),
                               offset));
                continue;
            }
            if (ReadPgc(t + offset, end, pgcName, pgc))
                out.push_back(std::move(pgc));
        }
        return out;
    }

    void ReadMenus(int field, const char *name)
    {
        // Not required: a disc may do without menus, so a zero pointer is no problem here.
        const int64_t t = Table(field, name, false);
        if (t < 0)
            return;
        const int64_t end = TableEnd(t, name);
        const int units = Entries(t, end, 8, name, "language units");
        for (int i = 0; i < units; ++i) {
            const int64_t lu = t + kTableEntries + 8 * int64_t(i);
            IfoMenuLanguage menu;
            menu.language = Language(lu);
            const uint32_t offset = U32(lu + 4);
            const std::string luName = Format("language unit %d of the %s", i + 1, name);
            // The unit also needs 8 bytes of its own before the table's end, as ReadPgcTable reads
            // the count and end address there.
            if (offset < uint32_t(kTableEntries + 8 * units) || t + offset + kTableEntries > end) {
                Problem(Format("%s lies at offset %u, outside the table", luName.c_str(), offset));
                continue;
            }
            // A language unit has the same layout as a PGC table and its offsets count from the
            // unit's start, so the same method reads it.
            menu.pgcs = ReadPgcTable(t + offset, end, luName);
            out_.menus.push_back(std::move(menu));
        }
    }

    std::string Language(int64_t at) const
    {
        const char a = char(U8(at)), b = char(U8(at + 1));
        // Two zero bytes mean no language and give an empty string. A single zero byte becomes a
        // blank, which keeps the code two characters long.
        if (a == 0 && b == 0)
            return {};
        return std::string{a ? a : ' ', b ? b : ' '};
    }

    IfoVideo Video(int at) const
    {
        IfoVideo v;
        const uint8_t b0 = U8(at), b1 = U8(at + 1);
        // Only the value 1 is taken as PAL; any other value is reported as NTSC.
        const bool pal = ((b0 >> 4) & 3) == 1;
        v.standard = pal ? "PAL" : "NTSC";
        const int aspect = (b0 >> 2) & 3;
        v.aspect = aspect == 0 ? "4:3" : aspect == 3 ? "16:9" : "?";
        static const int widths[] = {720, 704, 352, 352};
        // The index comes from bits 3 and 4 of the second byte. Sizes 2 and 3 share the width 352,
        // and only size 3 halves the height: in PAL they are 352x576 and 352x288.
        const int size = (b1 >> 3) & 3;
        v.width = widths[size];
        v.height = (pal ? 576 : 480) / (size == 3 ? 2 : 1);
        return v;
    }

    std::vector<IfoAudio> Audio(int countField, int first, int most, const char *name)
    {
        std::vector<IfoAudio> out;
        int count = U16(countField);
        // The cap keeps a wrong count from running into the next fields: 8 audio entries from
        // 0x204 end at 0x244, before the subpicture count at 0x254.
        if (count > most) {
            Problem(Format("the %s count is %d, more than the %d a DVD has", name, count, most));
            count = most;
        }
        for (int n = 0; n < count; ++n) {
            const int at = first + kAudioSize * n;
            IfoAudio a;
            static const char *formats[] = {"AC3", "?", "Mpeg1", "Mpeg2", "LPCM", "?", "DTS", "?"};
            // The top three bits choose one of the eight names, so the index cannot leave the
            // array; 0xC0 gives 6, DTS.
            a.format = formats[U8(at) >> 5];
            a.channels = (U8(at + 1) & 7) + 1;
            a.sampleRate = ((U8(at + 1) >> 4) & 3) == 1 ? 96000 : 48000;
            a.language = Language(at + 2);
            out.push_back(a);
        }
        return out;
    }

    std::vector<IfoSubpicture> Subpictures(int countField, int first, int most, const char *name)
    {
        std::vector<IfoSubpicture> out;
        int count = U16(countField);
        if (count > most) {
            Problem(Format("the %s count is %d, more than the %d a DVD has", name, count, most));
            count = most;
        }
        for (int n = 0; n < count; ++n) {
            IfoSubpicture s;
            // The language code lies 2 bytes into the 6-byte entry.
            s.language = Language(first + kSpSize * n + 2);
            out.push_back(s);
        }
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
    IfoSummary &out_;
};

// The stream ids of the audio streams as the first PGC maps them.
void MapAudio(std::vector<IfoAudio> &streams, const std::vector<IfoPgc> &pgcs)
{
    // Without a PGC there is no mapping, and the streams keep their default ids.
    if (pgcs.empty())
        return;
    for (size_t n = 0; n < streams.size() && n < 8; ++n) {
        const uint16_t c = pgcs.front().audioControl[n];
        if (!(c & 0x8000))
            continue;
        const int number = (c >> 8) & 7;
        const std::string &f = streams[n].format;
        // The bases match those in IfoInfo::AudioStream. The last branch covers both Mpeg formats,
        // so number 2 gives 0x82 for AC3 and 0xC2 for Mpeg1 or Mpeg2.
        streams[n].streamId = f == "AC3"    ? 0x80 + number
                              : f == "LPCM" ? 0xA0 + number
                              : f == "DTS"  ? 0x88 + number
                              : f == "?"    ? number
                                            : 0xC0 + number;
    }
}

// The physical streams of each logical subpicture stream in the first PGC.
void MapSubpictures(std::vector<IfoSubpicture> &streams, const std::vector<IfoPgc> &pgcs)
{
    if (pgcs.empty())
        return;
    const IfoPgc &pgc = pgcs.front();
    for (size_t n = 0; n < streams.size() && n < pgc.subpictureControl.size(); ++n) {
        const uint32_t c = pgc.subpictureControl[n];
        if (!(c & 0x80000000u))
            continue;
        // The control word holds stream numbers only, so 0x20 is added to get physical ids:
        // 0x80010203 gives 0x20, 0x21, 0x22 and 0x23.
        streams[n].normal = 0x20 + int((c >> 24) & 0x1F);
        streams[n].wide = 0x20 + int((c >> 16) & 0x1F);
        streams[n].letterbox = 0x20 + int((c >> 8) & 0x1F);
        streams[n].panscan = 0x20 + int(c & 0x1F);
    }
}

} // namespace

// Takes hours, minutes, seconds and frames in BCD, with the frame rate in the top two bits of the
// last byte. The bytes 01 02 03 52 (hex) are 1:02:03 and 12 frames at rate 1, which gives 3723000
// + 480 = 3723480 ms.
int64_t PlaybackTimeMs(const uint8_t time[4])
{
    auto bcd = [](uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); };
    const int rate = time[3] >> 6; // 1: 25 frames a second, 3: 30 (29.97)
    const int frames = bcd(time[3] & 0x3F);
    const int64_t ms = ((int64_t(bcd(time[0])) * 60 + bcd(time[1])) * 60 + bcd(time[2])) * 1000;
    if (rate == 1)
        return ms + frames * 40;
    // A frame lasts 1001/30 ms. Multiplying before dividing loses less than one millisecond in
    // total: 15 frames give 500.
    if (rate == 3)
        return ms + frames * 1001 / 30;
    // With any other rate the length of a frame is unknown, so the frames are left out.
    return ms;
}

// Failures do not throw here but end up in problems. readable turns true only once the identifier
// is recognised, so a summary without it holds no more than the path and the reason.
IfoSummary ReadIfoSummary(const std::string &path)
{
    IfoSummary s;
    s.path = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        s.problems.push_back("the file cannot be opened");
        return s;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) {
        s.problems.push_back("the file cannot be read");
        return s;
    }
    Reader r(std::move(bytes), s);
    // The 13th byte stays 0 and ends the string. A file under 12 bytes leaves the string empty,
    // which matches neither identifier.
    char id[13] = {0};
    if (r.Has(0, 12))
        std::memcpy(id, r.At(0), 12);
    if (std::strcmp(id, "DVDVIDEO-VMG") == 0) {
        s.isVmg = true;
    } else if (std::strcmp(id, "DVDVIDEO-VTS") != 0) {
        r.Problem(r.size() < 12 ? Format("the file holds %lld bytes, too few for an IFO",
                                         static_cast<long long>(r.size()))
                                : "it is no IFO file: it does not begin with DVDVIDEO-VMG or "
                                  "DVDVIDEO-VTS");
        return s;
    }
    s.readable = true;
    // The title set comes from the file name, not the contents; a name that does not parse leaves
    // the default.
    if (!s.isVmg)
        if (auto name = ParseDvdName(path))
            s.titleSet = name->titleSet;

    // The header's own account of the file's length.
    const int64_t expected = std::max<int64_t>(int64_t(r.U32(kHeaderLastByte)) + 1,
                                               (int64_t(r.U32(kIfoLastSector)) + 1) * 2048);
    if (r.size() < expected)
        r.Problem(Format("the file is cut short: it holds %lld bytes, its header says %lld",
                         static_cast<long long>(r.size()),
                         static_cast<long long>(expected)));

    s.menuVideo = r.Video(kMenuVideo);
    s.menuAudio = r.Audio(kMenuAudioCount, kMenuAudio, 1, "menu audio stream");
    s.menuSubpictures = r.Subpictures(kMenuSpCount, kMenuSp, 1, "menu subpicture stream");

    if (s.isVmg) {
        s.titleSetCount = r.U16(kVmgTitleSets);
        const uint32_t fp = r.U32(kFirstPlayPgc);
        if (fp != 0) {
            IfoPgc pgc;
            // The first-play PGC belongs to no table, so the end of the file is its limit.
            if (r.ReadPgc(fp, r.size(), "the first-play PGC", pgc))
                s.firstPlay = std::move(pgc);
        }
        const int64_t t = r.Table(kVmgTtSrpt, "title table (TT_SRPT)", true);
        if (t >= 0) {
            const int64_t end = r.TableEnd(t, "title table (TT_SRPT)");
            // Title entries take 12 bytes, not the 8 of the PGC lists, so both the room and the
            // stride below use 12.
            const int count = r.Entries(t, end, 12, "title table (TT_SRPT)", "titles");
            for (int i = 0; i < count; ++i) {
                const int64_t e = t + kTableEntries + 12 * int64_t(i);
                IfoTitle title;
                title.number = i + 1;
                title.angles = r.U8(e + 1);
                title.chapters = r.U16(e + 2);
                title.titleSet = r.U8(e + 6);
                title.vtsTitle = r.U8(e + 7);
                title.startSector = r.U32(e + 8);
                s.titles.push_back(title);
            }
        }
        r.ReadMenus(kVmgMenuPgciUt, "menu PGC table (VMGM_PGCI_UT)");
        // The menu attributes carry no stream ids. These come from the first PGC of the first
        // language unit kept, so ReadMenus has to run before the mapping.
        if (!s.menus.empty()) {
            MapSubpictures(s.menuSubpictures, s.menus.front().pgcs);
            MapAudio(s.menuAudio, s.menus.front().pgcs);
        }
        return s;
    }

    s.video = r.Video(kTitleVideo);
    s.audio = r.Audio(kTitleAudioCount, kTitleAudio, 8, "audio stream");
    s.subpictures = r.Subpictures(kTitleSpCount, kTitleSp, 32, "subpicture stream");
    const char *pgcit = "title PGC table (VTS_PGCIT)";
    const int64_t t = r.Table(kVtsPgcit, pgcit, true);
    if (t >= 0) {
        s.pgcs = r.ReadPgcTable(t, r.size(), pgcit);
        // The stored count is checked too, so this message is kept for a list that is really
        // empty. When PGCs were listed but rejected, each has already been reported.
        if (s.pgcs.empty() && r.U16(t) == 0)
            r.Problem(Format("the %s lists no PGCs", pgcit));
    }
    // Both mappings read the first title PGC, so they have to follow ReadPgcTable.
    MapSubpictures(s.subpictures, s.pgcs);
    MapAudio(s.audio, s.pgcs);
    r.ReadMenus(kVtsMenuPgciUt, "menu PGC table (VTSM_PGCI_UT)");
    if (!s.menus.empty()) {
        MapSubpictures(s.menuSubpictures, s.menus.front().pgcs);
        MapAudio(s.menuAudio, s.menus.front().pgcs);
    }
    return s;
}

} // namespace qm
