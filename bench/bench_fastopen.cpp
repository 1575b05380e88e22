// The fast open from a cache file against the full scan of the same set, and the time
// to save 1000 modified units (a synthetic title VOB built with the tests' pack
// builder), flush included.
//   bench_fastopen [DISCS_DIR] [DISC]      (default: the build tree's discs, "pal")
// Both run on private copies in a temporary folder; the figures are for files in the
// page cache.
#include "BenchSupport.h"
#include "PackBuilder.h"
#include "base/ReportHooks.h"
#include "spu/PixelMap.h"
#include "spu/SpuEdit.h"
#include "vob/FastOpenCache.h"
#include "vob/SpuStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qm;
namespace fs = std::filesystem;
using qm::bench::Seconds;
using qm::bench::TitleVobs;

namespace {

// Quiet report hooks: the figures are the output.
class SilentHooks : public ReportHooks
{
public:
    void ShowAlert(const std::string &text) override
    {
        std::fprintf(stderr, "bench_fastopen: %s\n", text.c_str());
    }
    bool ShowYesNo(const std::string &) override { return false; }
};

// A PAL title VOB of `units` subpicture units, each after its own navigation pack and
// a video pack, of one or two packs each.
void WriteSyntheticVob(const fs::path &path, int units)
{
    std::vector<test::Pack> packs = {test::VideoPack(720, 576, 3, true)};
    uint32_t time = 0;
    for (int i = 0; i < units; ++i) {
        test::NavInfo nav;
        nav.startPtm = time;
        nav.endPtm = time + 45000;
        packs.push_back(test::NavPack(nav));
        packs.push_back(test::VideoPack(720, 576, 3, true, 2));
        test::SpuSpec spec;
        spec.padTo = i % 3 == 0 ? 2600 : 900;
        for (const auto &p : test::SubpicturePacks(test::MakeSpu(spec), i % 2, time + 9000))
            packs.push_back(p);
        time += 45000;
    }
    test::WritePacks(path.string(), packs);
}

// A title VOB at the density of a film DVD: `units` subtitles spread over `megabytes`
// of a sparse file (the holes read as empty packs), so that the full scan reads as many
// sectors as on a real disc without taking the disk space.
void WriteSparseVob(const fs::path &path, int units, int64_t megabytes)
{
    const int64_t total = megabytes * 1024 * 1024;
    const int64_t step = total / units / 2048 * 2048;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    uint32_t time = 0;
    for (int i = 0; i < units; ++i) {
        std::vector<test::Pack> packs;
        if (i == 0)
            packs.push_back(test::VideoPack(720, 576, 3, true));
        test::NavInfo nav;
        nav.startPtm = time;
        nav.endPtm = time + 45000;
        packs.push_back(test::NavPack(nav));
        packs.push_back(test::VideoPack(720, 576, 3, true, 2));
        test::SpuSpec spec;
        spec.padTo = i % 3 == 0 ? 2600 : 900;
        for (const auto &p : test::SubpicturePacks(test::MakeSpu(spec), 0, time + 9000))
            packs.push_back(p);
        fseeko(f, off_t(step) * i, SEEK_SET);
        for (const auto &p : packs)
            std::fwrite(p.data(), 1, p.size(), f);
        time += 90000;
    }
    std::fclose(f);
    fs::resize_file(path, uintmax_t(total));
}

// Best of a few full scans and fast opens of the files; false when the fast open does
// not find the scan's units.
bool CompareOpens(const std::vector<std::string> &vobs, const fs::path &config, const char *label)
{
    int units = 0;
    const double scan = Seconds(
        [&] {
            SpuStore store;
            for (const auto &v : vobs)
                store.files.AddFile(v);
            store.Scan({});
            units = store.Total();
        },
        3);
    FastOpenCache mru(config);
    {
        SpuStore store;
        for (const auto &v : vobs)
            store.files.AddFile(v);
        store.Scan({});
        mru.SaveCacheForSet(store);
    }
    int fastUnits = 0;
    const double fast = Seconds(
        [&] {
            SpuStore store;
            FastOpen(store, mru.EntryPath(0));
            fastUnits = store.Total();
        },
        5);
    int64_t bytes = 0;
    for (const auto &v : vobs)
        bytes += int64_t(fs::file_size(v));
    std::printf("%s: %zu files, %.0f MB, %d subpics (fast open: %d)\n",
                label,
                vobs.size(),
                double(bytes) / 1048576.0,
                units,
                fastUnits);
    std::printf("  full scan %8.4f s, fast open %8.4f s, fast open / full scan = %.3f   "
                "(target: at most 0.05)\n",
                scan,
                fast,
                fast / scan);
    return fastUnits == units;
}

} // namespace

int main(int argc, char **argv)
{
    SilentHooks hooks;
    InstallReportHooks(&hooks);
    const fs::path discs = argc > 1 ? argv[1] : QM_TESTDISCS_DEFAULT;
    const std::string disc = argc > 2 ? argv[2] : "pal";
    const fs::path source = discs / disc / "VIDEO_TS";
    if (TitleVobs(source).empty()) {
        std::fprintf(stderr,
                     "bench_fastopen: no title VOBs in %s (generate the discs first)\n",
                     source.c_str());
        return 1;
    }
    const fs::path work
        = fs::temp_directory_path() / ("bench_fastopen-" + std::to_string(::getpid()));
    fs::create_directories(work / "config");
    fs::copy(source, work / "VIDEO_TS", fs::copy_options::recursive);
    const auto vobs = TitleVobs(work / "VIDEO_TS");

    // The generated disc, then a set of a film DVD's size and density.
    bool same = CompareOpens(vobs, work / "config", ("disc " + disc).c_str());
    const fs::path film = work / "film";
    fs::create_directories(film / "config");
    WriteSparseVob(film / "VTS_01_1.VOB", 1000, 4000);
    same = CompareOpens({(film / "VTS_01_1.VOB").string()},
                        film / "config",
                        "film-sized set (sparse file, 1000 subtitles in 4000 MB)")
           && same;

    // Saving 1000 modified units.
    const int count = 1000;
    const fs::path synthetic = work / "VTS_02_1.VOB";
    WriteSyntheticVob(synthetic, count);
    double save = 1e9;
    int saved = 0;
    for (int round = 0; round < 3; ++round) {
        SpuStore store;
        store.files.AddFile(synthetic.string());
        store.Scan({});
        PixelMap map;
        for (SpuRecord *r : store.MasterSnapshot())
            SetContrast(*r, map, (round + 5) & 15, 5);
        auto start = std::chrono::steady_clock::now();
        const int result = store.SaveAll();
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
        save = std::min(save, d.count());
        saved = result == 0 ? store.Total() : -1;
    }

    std::printf("save of %d modified units (%s): %.4f s, flush and reopen included   "
                "(target: well under 1 s)\n",
                saved,
                saved == count ? "all written" : "FAILED",
                save);

    std::error_code ignored;
    fs::remove_all(work, ignored);
    return saved == count && same ? 0 : 1;
}
