// An IFO image, of the video manager or of a title set (the file's id names which),
// through the summary reader, the navigation over its tables and the in-memory writers:
// palettes, cell and VOBU addresses moved as after a save, the VOBU map rewritten, a
// table grown. No writer may touch a byte outside the image, and a palette written back
// as it was read leaves the image as it was.
#include "FuzzSupport.h"
#include "dvdnav/IfoInfo.h"
#include "dvdnav/IfoSummary.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxPgcs = 48;
constexpr int kMaxCells = 48;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qm;
    fuzz::Silence();
    if (size < 1024 || size > 512 * 1024)
        return 0;
    const bool vmg = std::memcmp(data, "DVDVIDEO-VMG", 12) == 0;
    const std::string path = fuzz::WriteScratch(vmg ? "VIDEO_TS.IFO" : "VTS_01_0.IFO", data, size);

    const IfoSummary summary = ReadIfoSummary(path);
    QM_FUZZ_REQUIRE(!summary.readable || summary.isVmg == vmg, "the summary knows its kind");

    IfoInfo ifo;
    if (ifo.OpenIfo(path, true) != 0)
        return 0;
    const size_t imageSize = ifo.image().size();
    const int domains = std::min(ifo.LuCount(), 8) + 1;
    std::vector<int32_t> starts;
    for (int d = 0; d < domains; ++d) {
        const int pgcs = std::min(ifo.PgcCount(d), kMaxPgcs);
        for (int p = 0; p < pgcs; ++p) {
            ifo.GetPgc(d, p);
            const int cells = std::min(ifo.CellCount(d, p), kMaxCells);
            for (int c = 0; c < cells; ++c) {
                const int64_t at = ifo.CellPlayback(d, p, c);
                ifo.CellPosition(d, p, c);
                if (at >= 0 && ifo.view().Contains(at + 8, 4))
                    starts.push_back(int32_t(GetBE32(ifo.image().data(), size_t(at + 8))));
            }
            Clut raw, rgb;
            ifo.ReadClut(raw, d, p, false);
            ifo.ReadClut(rgb, d, p, true);
            const std::vector<uint8_t> before = ifo.image();
            ifo.WriteClut(raw, d, p, false);
            QM_FUZZ_REQUIRE(ifo.image() == before, "a palette written as read changes nothing");
            ifo.WriteClut(rgb, d, p, true);
            for (int s = 0; s < 34; ++s)
                ifo.SubpictureStream(d, p, s);
            AudioStreamInfo audio;
            for (int a = 0; a < 9; ++a)
                ifo.AudioStream(d, p, a, audio);
        }
    }
    for (int t = 0; t <= int(IfoTable::MenuVobuAdmap); ++t) {
        ifo.GetTable(IfoTable(t));
        ifo.GetTableEnd(IfoTable(t));
    }

    // The VOBU starts the cells name, then the sector count, as a save hands them over;
    // the second half moved one sector on.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    if (starts.size() > 256)
        starts.resize(256);
    starts.push_back(starts.empty() ? 100 : starts.back() + 100);
    std::vector<int32_t> moved = starts;
    for (size_t i = moved.size() / 2; i < moved.size(); ++i)
        ++moved[i];
    ifo.FixCellAddresses(starts, moved, true);
    ifo.FixCellAddresses(starts, moved, false);
    ifo.UpdateCellAddressTable(starts, moved);
    ifo.UpdateTimeMap(starts, moved);
    ifo.RewriteVobuMap(moved, true);
    ifo.RewriteVobuMap(moved, false);
    const IfoTable grown = vmg ? IfoTable::VmgmVobuAdmap : IfoTable::VtsVobuAdmap;
    ifo.GrowTable(grown, int64_t(data[size - 1]) * 16);
    QM_FUZZ_REQUIRE(ifo.image().size() == imageSize, "the writers keep to the image");
    return 0;
}
