// The fast open from a cache file against the full scan of the same set (the pal disc
// and the film-sized sets, in process), and saving: a forced start on all 15,000
// subtitles of the largest film-sized set, the CPU that a save of such a change takes
// per unit against a save that decodes every unit first (as saves did before), and 1000
// modified units of a synthetic title built with the tests' pack builder.
//   bench_fastopen [DISCS_DIR]      (default: the build tree's discs; make bench builds
//                                    the film-sized sets)
// The saves run on private copies in a temporary folder; the figures are for files in
// the page cache, flush included.
#include "BenchSupport.h"
#include "PackBuilder.h"
#include "app/Workspace.h"
#include "base/ReportHooks.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "vob/FastOpenCache.h"
#include "vob/SpuStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qm;
namespace fs = std::filesystem;
using qm::bench::FilmSet;
using qm::bench::Seconds;
using qm::bench::Targets;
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

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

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

void ScanInto(SpuStore &store, const std::vector<std::string> &vobs)
{
    for (const auto &v : vobs)
        store.files.AddFile(v);
    store.Scan({});
}

// Best of a few full scans and fast opens of the files; the ratio against its target
// (none for a disc too small for it to mean much).
void CompareOpens(Targets &targets,
                  const std::vector<std::string> &vobs,
                  const fs::path &config,
                  const std::string &name,
                  double limit)
{
    // The opens alone: each store is dropped after its time is taken.
    auto best = [](int repeats, const std::function<void(SpuStore &)> &open, int &units) {
        double seconds = 1e9;
        for (int i = 0; i < repeats; ++i) {
            auto store = std::make_unique<SpuStore>();
            const auto start = std::chrono::steady_clock::now();
            open(*store);
            const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
            seconds = std::min(seconds, d.count());
            units = store->Total();
        }
        return seconds;
    };
    int units = 0;
    const double scan = best(
        3, [&](SpuStore &store) { ScanInto(store, vobs); }, units);
    FastOpenCache mru(config);
    {
        SpuStore store;
        ScanInto(store, vobs);
        mru.SaveCacheForSet(store);
    }
    int fastUnits = 0;
    const double fast = best(
        5, [&](SpuStore &store) { FastOpen(store, mru.EntryPath(0)); }, fastUnits);
    std::printf("%s: %d subpics (fast open: %d), full scan %.4f s, fast open %.4f s\n",
                name.c_str(),
                units,
                fastUnits,
                scan,
                fast);
    if (fastUnits != units) {
        targets.Unmeasured(name + ": fast open / full scan", "the fast open found other units");
        return;
    }
    if (limit > 0)
        targets.AtMost(name + ": fast open / full scan", fast / scan, limit);
    else
        std::printf("%s: fast open / full scan = %.3f (no target: the scan takes %.1f ms)\n",
                    name.c_str(),
                    fast / scan,
                    scan * 1000);
}

// Saving a forced start on every unit of the largest film-sized set, and the CPU per
// unit of such a save against one that decodes every unit first.
void FilmSaves(Targets &targets, const fs::path &discs, const fs::path &work)
{
    const auto source = TitleVobs(FilmSet(discs, 15000));
    if (source.empty()) {
        targets.Unmeasured("film-15000: save of a forced start on every unit",
                           "film-15000 not generated (make bench builds it)");
        return;
    }
    const fs::path copy = work / "film-15000";
    fs::create_directories(copy / "config");
    for (const auto &v : source)
        fs::copy_file(v, copy / fs::path(v).filename());
    fs::copy_file(fs::path(source[0]).parent_path() / "VTS_01_0.IFO", copy / "VTS_01_0.IFO");
    fs::copy_file(fs::path(source[0]).parent_path() / "VTS_01_0.BUP", copy / "VTS_01_0.BUP");

    Workspace workspace(copy / "config");
    SpuStore &store = workspace.store();
    ScanInto(store, TitleVobs(copy));
    const std::vector<SpuRecord *> units = store.MasterSnapshot();
    PixelMap map;
    bool forced = false;
    auto toggleAll = [&] {
        forced = !forced;
        for (SpuRecord *r : units)
            workspace.SetStart(*r, forced);
    };
    // The first save also takes each unit's spare room into it; the timed ones below
    // change one command byte per unit.
    toggleAll();
    workspace.SaveAll();
    double wall = 1e9, cpuNow = 1e9, cpuDecoding = 1e9;
    int saved = 0;
    bool failed = false;
    for (int round = 0; round < 3; ++round) {
        toggleAll();
        double c0 = CpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        SaveReport report = workspace.SaveAll();
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        wall = std::min(wall, d.count());
        cpuNow = std::min(cpuNow, CpuSeconds() - c0);
        saved = report.unitsSaved;
        failed = failed || report.result != SaveResult::Saved;

        // The same save with every unit decoded first, as a save's field reordering did.
        toggleAll();
        c0 = CpuSeconds();
        for (SpuRecord *r : units)
            Analyse(*r, map);
        report = workspace.SaveAll();
        cpuDecoding = std::min(cpuDecoding, CpuSeconds() - c0);
        failed = failed || report.result != SaveResult::Saved;
        for (SpuRecord *r : units) // the next round starts undecoded again
            r->Reload();
    }
    std::printf("film-15000: save of %d units: %.3f s wall; CPU per unit %.1f us, with every "
                "unit decoded first %.1f us\n",
                saved,
                wall,
                1e6 * cpuNow / double(units.size()),
                1e6 * cpuDecoding / double(units.size()));
    if (failed || saved != int(units.size())) {
        targets.Unmeasured("film-15000: save of a forced start on every unit", "a save failed");
        return;
    }
    targets.AtMost("film-15000: save of a forced start on every unit", wall, 0.5, " s");
    targets.AtMost("film-15000: CPU per saved unit against decoding it first",
                   cpuNow / cpuDecoding,
                   1.0 / 3);
}

} // namespace

int main(int argc, char **argv)
{
    SilentHooks hooks;
    InstallReportHooks(&hooks);
    const fs::path discs = argc > 1 ? argv[1] : QM_TESTDISCS_DEFAULT;
    Targets targets("bench_fastopen");
    const fs::path work
        = fs::temp_directory_path() / ("bench_fastopen-" + std::to_string(::getpid()));
    fs::create_directories(work);

    const auto pal = TitleVobs(discs / "pal" / "VIDEO_TS");
    if (!pal.empty()) {
        fs::create_directories(work / "pal-config");
        CompareOpens(targets, pal, work / "pal-config", "pal disc", 0);
    }
    for (int subtitles : {1500, 15000}) {
        const std::string name = "film-" + std::to_string(subtitles);
        const auto vobs = TitleVobs(FilmSet(discs, subtitles));
        if (vobs.empty()) {
            targets.Unmeasured(name + ": fast open / full scan",
                               "not generated (make bench builds it)");
            continue;
        }
        fs::create_directories(work / (name + "-config"));
        CompareOpens(targets, vobs, work / (name + "-config"), name, 0.05);
    }

    FilmSaves(targets, discs, work);

    // Saving 1000 modified units of a synthetic title.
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
    if (saved == count)
        targets.AtMost("synthetic title: save of 1000 modified units", save, 1.0, " s");
    else
        targets.Unmeasured("synthetic title: save of 1000 modified units", "a save failed");

    std::error_code ignored;
    fs::remove_all(work, ignored);
    return targets.Finish();
}
