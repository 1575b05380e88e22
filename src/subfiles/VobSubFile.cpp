// Opening a VobSub into a store, saving its palette into the .idx, and writing units as a
// new VobSub.
#include "subfiles/VobSubFile.h"

#include "base/Bytes.h"
#include "base/OsFile.h"
#include "base/ReportHooks.h"
#include "dvdnav/VcidInfo.h"
#include "spu/Picture.h"
#include "spu/SpuRecord.h"
#include "subfiles/VobSubIndex.h"
#include "vob/SpuStore.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

namespace qm {

namespace {

// Pack layout as written.
constexpr int kPackHeaderSize = 14;
// The PES packet follows the 14-byte pack header at once: its start code takes bytes 14 to 17, its
// length 18 and 19, its flags 20 and 21, then come the header data length and the header data,
// which holds the PTS and any stuffing.
constexpr int kPesLength = 18;
constexpr int kPesFlags = 20;
constexpr int kHeaderLength = 22;
constexpr int kHeaderData = 23;
constexpr int kPtsSize = 5;
// The smallest padding stream: start code and length.
constexpr int kPaddingHeader = 6;

// The result keeps its dot. A name that is nothing but ".idx" has no extension for std::filesystem
// and gives an empty string.
std::string LowerExtension(const std::string &path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
        return char(std::tolower(c));
    });
    return ext;
}

// Binary mode hands CR LF line ends over untouched, which the palette rewrite needs to give the
// other lines back byte for byte.
bool ReadText(const std::string &path, std::string &text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

// The index text of path read and parsed; false (reported) when it cannot be.
bool ReadIndex(const std::string &path, VobSubIndex &index)
{
    std::string text, error;
    if (!ReadText(path, text)) {
        AlertF(0, "Error opening %s", path.c_str());
        return false;
    }
    if (!ParseVobSubIndex(text, index, error)) {
        AlertF(0, "Error reading %s, %s", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

std::array<char, 2> LanguageChars(const std::string &language)
{
    // Only the two-letter codes of a disc's stream attributes are carried.
    if (language.size() == 2 && std::isalpha(static_cast<unsigned char>(language[0]))
        && std::isalpha(static_cast<unsigned char>(language[1])))
        return {language[0], language[1]};
    // Two spaces stand for no language; ExportVobSub likewise takes a leading space as none and
    // writes "--".
    return {' ', ' '};
}

// An MPEG-2 pack header with the SCR base scr (no extension) at 10.08 Mbit/s.
void PutPackHeader(uint8_t *p, uint64_t scr)
{
    PutBE32(p, 0, 0x000001BA);
    // The 33 SCR bits are spread over bytes 4 to 8 around marker bits that must stay 1 (0x04 in
    // bytes 4, 6 and 8). For scr 90000 the five bytes are 44 00 16 FC 84 in hex.
    p[4] = uint8_t(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03));
    p[5] = uint8_t(scr >> 20);
    p[6] = uint8_t(0x04 | ((scr >> 12) & 0xF8) | ((scr >> 13) & 0x03));
    p[7] = uint8_t(scr >> 5);
    p[8] = uint8_t(0x04 | ((scr << 3) & 0xF8));
    p[9] = 0x01;
    // Bytes 10 to 12 hold the rate in units of 50 bytes a second above two marker bits: 0x0189C3
    // >> 2 is 25200, and 25200 * 50 * 8 is 10,080,000 bit/s.
    p[10] = 0x01;
    p[11] = 0x89;
    p[12] = 0xC3;
    p[13] = 0xF8;
}

// The unit's bytes in packs of its own: the first carries the PTS, each is filled before
// the next is begun, the last ends in a padding stream (or, with 1-5 bytes left, in PES
// stuffing bytes, as a padding stream needs six).
void AppendUnitPacks(std::vector<uint8_t> &out, const SpuRecord &r, uint32_t pts)
{
    const uint8_t substream = uint8_t(0x20 + r.streamNumber);
    // The size the record states and the bytes it holds may differ; the smaller one keeps the copy
    // below inside the buffer.
    const int size = std::min<int>(r.size, int(r.bytes.size()));
    int done = 0;
    // Testing first gives even an empty unit one pack, so the file position ExportVobSub notes for
    // it is the start of a pack of its own.
    for (bool first = true; first || done < size; first = false) {
        const size_t at = out.size();
        out.resize(at + kSectorSize, 0);
        // Taken anew for each pack, because the resize may have moved the buffer.
        uint8_t *p = out.data() + at;
        PutPackHeader(p, pts);
        PutBE32(p, kPackHeaderSize, 0x000001BD);
        int h = first ? kPtsSize : 0;
        // Header data and unit bytes share the payload, so the PTS costs the first pack five bytes
        // of the unit. Room is left over only once the unit has run out, which is in the last
        // pack.
        const int n = std::min(kPackPayload - h, size - done);
        const int room = kPackPayload - h - n;
        // With 3 bytes left the header grows by 3 and the unit ends flush with the sector; with
        // exactly 6 left a padding stream of length 0 fills them.
        const int stuffing = room > 0 && room < kPaddingHeader ? room : 0;
        // The top bits 10 mark an MPEG-2 PES header; 0x80 in the next byte announces a PTS and no
        // DTS.
        p[kPesFlags] = 0x81;
        p[kPesFlags + 1] = first ? 0x80 : 0x00;
        if (first)
            WritePts(p, pts);
        std::fill(p + kHeaderData + h, p + kHeaderData + h + stuffing, uint8_t(0xFF));
        // Stuffing counts as header data, so h must include it before the header length, the
        // substream byte and the unit bytes are placed by it.
        h += stuffing;
        p[kHeaderLength] = uint8_t(h);
        p[kHeaderData + h] = substream;
        std::copy(r.bytes.begin() + done, r.bytes.begin() + done + n, p + kHeaderData + h + 1);
        // The PES length counts what follows its own field: two flag bytes and the header length
        // byte (3), the header data, the substream byte and the unit bytes. A first pack with 100
        // unit bytes has 3 + 5 + 1 + 100 = 109, and ends at 20 + 109 = 129, the value of end.
        PutBE16(p, kPesLength, uint16_t(3 + h + 1 + n));
        const int end = kHeaderData + h + 1 + n;
        if (end < kSectorSize) {
            PutBE32(p, size_t(end), 0x000001BE);
            PutBE16(p, size_t(end) + 4, uint16_t(kSectorSize - end - kPaddingHeader));
            std::fill(p + end + kPaddingHeader, p + kSectorSize, uint8_t(0xFF));
        }
        done += n;
    }
}

bool WriteWhole(const std::string &path, const std::string &bytes)
{
    if (ReplaceWholeFile(path, bytes.data(), bytes.size(), 0666))
        return true;
    AlertF(0, "Failed to write %s\nThe file was left as it was.", path.c_str());
    return false;
}

} // namespace

bool IsVobSubPath(const std::string &path)
{
    const std::string ext = LowerExtension(path);
    return ext == ".idx" || ext == ".sub";
}

std::string VobSubPartner(const std::string &path)
{
    const std::string ext = LowerExtension(path);
    if (ext != ".idx" && ext != ".sub")
        return {};
    const std::string other = ext == ".idx" ? "sub" : "idx";
    std::string upper = other;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) {
        return char(std::toupper(c));
    });
    // Cuts the three letters and keeps the dot; the extension test above guarantees they are
    // there.
    const std::string stem = path.substr(0, path.size() - 3);
    // The last letter alone decides the case: "FILM.IDX" asks for "FILM.SUB", but "film.Idx" for
    // "film.sub".
    const bool capitals = std::isupper(static_cast<unsigned char>(path.back()));
    return ResolveCaseInsensitive(stem + (capitals ? upper : other));
}

std::string VobSubFrameRefusal(const VobSubIndex &index, const std::string &idxPath)
{
    // An index without a "size:" line has 0x0 and passes.
    if (index.width <= kFrameWidth && index.height <= PictureHeight(kFormatPal))
        return {};
    return Format("%s is a VobSub for a %dx%d frame, larger than a DVD frame (720x576 or "
                  "720x480): it cannot be opened",
                  idxPath.c_str(),
                  index.width,
                  index.height);
}

int PrepareVobSub(SpuStore &store, const std::string &path)
{
    const bool isIdx = LowerExtension(path) == ".idx";
    const std::string idx = isIdx ? path : VobSubPartner(path);
    const std::string sub = isIdx ? VobSubPartner(path) : path;
    if (!FileExists(sub)) {
        AlertF(0, "Error opening %s: there is no %s beside it", path.c_str(), sub.c_str());
        return -1;
    }

    // Stays empty for a .sub without an .idx, and then the store gets no source index.
    std::optional<SourceIndex> source;
    if (FileExists(idx)) {
        VobSubIndex index;
        if (!ReadIndex(idx, index))
            return -1;
        const std::string refusal = VobSubFrameRefusal(index, idx);
        if (!refusal.empty()) {
            AlertMessage(refusal);
            return -1;
        }
        source.emplace();
        source->path = idx;
        // As a sequence header says it: 480 and 240 lines are NTSC, other heights PAL.
        if (index.height > 0)
            source->format = index.height == 480 || index.height == 240 ? kFormatNtsc : kFormatPal;
        // The times are keyed by byte position in the .sub, whichever stream they belong to. The
        // limit below is 47,721,858 ms, a little over 13 hours 15 minutes; the comparison comes
        // before the multiplication so that the 32-bit result cannot wrap.
        for (const VobSubStream &s : index.streams) {
            // The parser admits only stream numbers 0 to 31. When two "id:" lines share a number,
            // the later one's language stays.
            source->languages[size_t(s.index)] = LanguageChars(s.language);
            // A time past the 90 kHz clock's range (a day of hours, say) stops at its end.
            for (const VobSubEntry &e : s.entries)
                source->times.emplace(e.filepos,
                                      e.timeMs >= int64_t(UINT32_MAX / 90)
                                          ? UINT32_MAX
                                          : uint32_t(std::max<int64_t>(e.timeMs, 0) * 90));
        }
        source->hasPalette = index.hasPalette;
        for (size_t i = 0; i < index.palette.size(); ++i) {
            const uint32_t c = index.palette[i];
            // 0x102030 becomes {16, 32, 48}; SaveVobSubPalette packs the bytes back in the same
            // order.
            source->palette.rgb[i] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
        }
    } else if (isIdx) {
        AlertF(0, "Error opening %s", idx.c_str());
        return -1;
    } else {
        LogF(0, "%s has no .idx beside it: its units are timed by their packs", sub.c_str());
    }

    // The store is reset only after the .idx has been read and accepted, so a refusal up to here
    // leaves what was loaded before in place.
    store.Reset();
    if (store.files.AddFile(sub) != 0) {
        AlertF(0, "Error opening %s\nIs the file readable?", sub.c_str());
        return -1;
    }
    if (source)
        store.SetSourceIndex(std::move(*source));
    return 0;
}

int SaveVobSubPalette(SpuStore &store)
{
    const SourceIndex *source = store.sourceIndex();
    VcidInfo *info = store.FindVcidInfo(0, 0);
    if (!source || !info || !info->clutModified || !info->clut)
        return 0;
    // The file as it is now, so that nothing written to it since the open is lost.
    VobSubIndex index;
    if (!ReadIndex(source->path, index))
        return -1;
    // Only the lines and the palette line number of the index just read are used; the colours come
    // from the store.
    std::array<uint32_t, 16> palette{};
    for (size_t i = 0; i < palette.size(); ++i) {
        const auto &e = info->clut->rgb[i];
        palette[i] = uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
    }
    if (!WriteWhole(source->path, IndexTextWithPalette(index, palette)))
        return -1;
    info->clutModified = false;
    return 0;
}

std::string VobSubBase(const std::string &out)
{
    // Both extensions are four characters with the dot. Any other ending belongs to the name:
    // "film.en" gives "film.en.sub" and "film.en.idx".
    return IsVobSubPath(out) ? out.substr(0, out.size() - 4) : out;
}

int ExportVobSub(const SpuStore &store,
                 const std::vector<SpuRecord *> &units,
                 const std::string &out)
{
    if (units.empty()) {
        AlertMessage("No subpics to write: the selection is empty");
        return -1;
    }
    const std::string base = VobSubBase(out);
    std::string sub;
    // Ordered by stream number, so the .idx lists the streams ascending and "langidx:" gets the
    // lowest one. The check for empty units above ensures there is a first entry.
    std::map<int, std::vector<VobSubEntry>> entries;
    std::map<int, std::string> languages;
    const Clut *clut = nullptr;
    for (const SpuRecord *r : units) {
        std::vector<uint8_t> packs;
        const uint32_t pts = r->contPts;
        AppendUnitPacks(packs, *r, pts);
        // Adding 45 rounds to the nearest millisecond: 3050 ticks (33.9 ms) give 34, not 33. The
        // position is the size of sub before this unit's packs are appended, so this line must
        // stay ahead of the append.
        entries[r->streamNumber].push_back({(int64_t(pts) + 45) / 90, int64_t(sub.size())});
        sub.append(packs.begin(), packs.end());
        // The first unit of a stream settles its language; later units are not asked.
        if (!languages.count(r->streamNumber)) {
            std::string lang = "--";
            if (const VcidInfo *info = store.FindVcidInfo(r->vobId, r->cellId)) {
                const auto &l = info->spLanguage[r->streamNumber];
                if (l[0] != ' ' && l[0] != '\0')
                    lang = std::string{l[0], l[1]};
            }
            languages[r->streamNumber] = lang;
        }
        // The store's CLUT for the unit's VOB and cell goes before the one the record carries.
        if (!clut)
            clut
                = store.GetClut(r->vobId, r->cellId) ? store.GetClut(r->vobId, r->cellId) : r->clut;
    }

    std::string idx = "# VobSub index file, v7 (do not modify this line!)\n"
                      "# Written by Quillmarch\n";
    // The first unit's format sets the frame height for the whole file. PrepareVobSub tells NTSC
    // from PAL by this number when the file is opened again.
    idx += Format("size: %dx%d\n", kFrameWidth, PictureHeight(FormatOf(*units.front())));
    idx += "org: 0, 0\nscale: 100%, 100%\nalpha: 100%\nsmooth: OFF\nfadein/out: 50, 50\n"
           "align: OFF at LEFT TOP\ntime offset: 0\nforced subs: OFF\n";
    // Without a CLUT no palette line is written; a later palette change then has
    // IndexTextWithPalette add one.
    if (clut) {
        idx += "palette: ";
        for (size_t i = 0; i < clut->rgb.size(); ++i)
            idx += Format("%s%02x%02x%02x",
                          i ? ", " : "",
                          clut->rgb[i][0],
                          clut->rgb[i][1],
                          clut->rgb[i][2]);
        idx += "\n";
    }
    idx += "custom colors: OFF, tridx: 0000, colors: 000000, 000000, 000000, 000000\n";
    idx += Format("langidx: %d\n", entries.begin()->first);
    for (const auto &[stream, list] : entries) {
        idx += Format("\nid: %s, index: %d\n", languages[stream].c_str(), stream);
        // The entries keep the order of units; nothing sorts them by time.
        for (const VobSubEntry &e : list)
            idx += Format("timestamp: %s, filepos: %09llx\n",
                          VobSubTime(e.timeMs).c_str(),
                          static_cast<unsigned long long>(e.filepos));
    }
    // Each file is replaced whole; the .sub first, so that a new .idx never names packs
    // that its .sub does not hold.
    if (!WriteWhole(base + ".sub", sub) || !WriteWhole(base + ".idx", idx))
        return -1;
    return 0;
}

} // namespace qm
