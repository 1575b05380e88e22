// OCR on the generated discs, per engine and per set of subtitles (the pal and ntsc
// discs, and each font, size and language of the fonts disc): the character accuracy
// against the discs' truth and its target, the subtitles per second on one core and on
// all cores (decode, pre-pass, image, italics pass, engine, storing the results), and
// the confusions that remain; and all the sets at once.
//   bench_ocr [DISCS_DIR] [benchmark options]   (default: the build tree's discs)
#include "BenchSupport.h"
#include "OcrAccuracy.h"
#include "ocr/OcrDriver.h"
#include "spu/PixelMap.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace qm;
namespace fs = std::filesystem;

namespace {

fs::path gDiscs = QM_TESTDISCS_DEFAULT;
const char *const kDiscs[] = {"pal", "ntsc", "fonts"};

std::vector<std::unique_ptr<test::OcrDisc>> &Discs()
{
    static std::vector<std::unique_ptr<test::OcrDisc>> discs = [] {
        std::vector<std::unique_ptr<test::OcrDisc>> out;
        for (const char *name : kDiscs)
            if (auto d = test::LoadOcrDisc(gDiscs, name))
                out.push_back(std::move(d));
        return out;
    }();
    return discs;
}

// The accuracy the issue asks of each engine on each set, in percent.
double Target(OcrEngineKind engine, const std::string &set)
{
    if (engine == OcrEngineKind::Tesseract)
        return 99.5;
    if (set == "pal" || set == "ntsc" || set == "serif")
        return 99.5;
    if (set == "italic" || set == "small20")
        return 98.0;
    return 0.0; // no target: measured only
}

struct Row
{
    double accuracy = 0, oneCore = 0, allCores = 0;
    test::OcrTally tally;
};
std::map<std::pair<int, std::string>, Row> gRows;

// Every set of every disc as one, for the speed on all cores with more subtitles than
// there are cores; and the store of each unit, for its stream's language.
test::OcrSet &AllSets()
{
    static test::OcrSet all{"all", {}, {}};
    return all;
}
std::map<const SpuRecord *, const SpuStore *> gStoreOf;

void BM_Ocr(benchmark::State &state, const test::OcrSet *set, OcrEngineKind engine, int threads)
{
    // One driver, as a window or a command keeps it: the engines' data is loaded by the
    // first run, outside the timing.
    OcrDriver driver;
    OcrSettings settings;
    settings.engine = engine;
    settings.languageOf = [](const SpuRecord &r) { return StreamLanguage(*gStoreOf[&r], r); };
    RecogniseUnits(set->units, driver, settings, threads);
    int64_t units = 0;
    for (auto _ : state) {
        RecogniseUnits(set->units, driver, settings, threads);
        units += int64_t(set->units.size());
    }
    state.counters["subtitles_per_s"]
        = benchmark::Counter(double(units), benchmark::Counter::kIsRate);
    Row &row = gRows[{int(engine), set->name}];
    row.tally = test::Measure(*set);
    row.accuracy = row.tally.Percent();
    state.counters["char_accuracy_pct"] = row.accuracy;
}

// Takes each run's subtitles per second (the rate counter, known only once it is
// reported) into the summary.
class Reporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto it = run.counters.find("subtitles_per_s");
            if (it == run.counters.end())
                continue;
            const std::string name = run.benchmark_name();
            for (auto &[key, row] : gRows) {
                const std::string prefix = std::string("OCR/")
                                           + OcrEngineName(OcrEngineKind(key.first)) + "/"
                                           + key.second + "/";
                if (name.rfind(prefix, 0) == 0)
                    (name.find("/1core") != std::string::npos ? row.oneCore : row.allCores)
                        = it->second.value;
            }
        }
    }
};

int PrintSummary()
{
    std::printf("\n%-9s %-10s %9s %7s %12s %12s  %s\n",
                "engine",
                "set",
                "accuracy",
                "target",
                "subs/s 1core",
                "subs/s all",
                "confusions (most frequent)");
    for (const auto &[key, row] : gRows) {
        const auto engine = OcrEngineKind(key.first);
        const double target = Target(engine, key.second);
        std::vector<std::pair<int, std::string>> top;
        for (const auto &[what, count] : row.tally.confusions)
            top.push_back({-count, what});
        std::sort(top.begin(), top.end());
        std::string confusions;
        for (size_t i = 0; i < top.size() && i < 6; ++i)
            confusions += (i ? ", " : "") + std::to_string(-top[i].first) + "x " + top[i].second;
        char targetText[16] = "-";
        if (target > 0)
            std::snprintf(targetText,
                          sizeof targetText,
                          "%.1f%%%s",
                          target,
                          row.accuracy >= target ? "" : "!");
        std::printf("%-9s %-10s %8.2f%% %7s %12.0f %12.0f  %s\n",
                    OcrEngineName(engine),
                    key.second.c_str(),
                    row.accuracy,
                    targetText,
                    row.oneCore,
                    row.allCores,
                    confusions.c_str());
    }
    std::printf("Speed targets: gocr >= 500 subtitles/s on one core, tesseract >= 300 on all "
                "%u cores. A '!' marks an accuracy below its target. \"all\" is every set "
                "at once (%zu subtitles): a set of a dozen keeps most cores idle.\n",
                std::thread::hardware_concurrency(),
                AllSets().units.size());

    // The targets, each on a line of its own: the accuracy per set, and the speed over
    // every set at once.
    std::printf("\n");
    bench::Targets targets("bench_ocr");
    for (const auto &[key, row] : gRows) {
        const auto engine = OcrEngineKind(key.first);
        const std::string prefix = std::string(OcrEngineName(engine)) + " " + key.second;
        if (const double target = Target(engine, key.second); target > 0)
            targets.AtLeast(prefix + ": character accuracy", row.accuracy, target, " %");
        if (key.second != AllSets().name)
            continue;
        if (engine == OcrEngineKind::Gocr)
            targets.AtLeast(prefix + ": subtitles/s on one core", row.oneCore, 500);
        else
            targets.AtLeast(prefix + ": subtitles/s on all cores", row.allCores, 300);
    }
    return targets.Finish();
}

} // namespace

int main(int argc, char **argv)
{
    bench::TakeDiscsArgument(argc, argv, gDiscs);
    benchmark::Initialize(&argc, argv);
    if (Discs().empty()) {
        std::fprintf(stderr,
                     "no generated discs in %s (cmake --build build --target testdiscs)\n",
                     gDiscs.c_str());
        return 1;
    }
    std::vector<const test::OcrSet *> sets;
    for (const auto &disc : Discs())
        for (const auto &set : disc->sets) {
            sets.push_back(&set);
            for (size_t i = 0; i < set.units.size(); ++i) {
                gStoreOf[set.units[i]] = disc->store.get();
                AllSets().units.push_back(set.units[i]);
                AllSets().truth.push_back(set.truth[i]);
            }
        }
    sets.push_back(&AllSets());
    for (OcrEngineKind engine : {OcrEngineKind::Gocr, OcrEngineKind::Tesseract}) {
        if (!OcrEngineAvailable(engine))
            continue;
        for (const test::OcrSet *set : sets)
            for (int threads : {1, 0}) {
                const std::string name = std::string("OCR/") + OcrEngineName(engine) + "/"
                                         + set->name + (threads == 1 ? "/1core" : "/allcores");
                benchmark::RegisterBenchmark(name.c_str(), BM_Ocr, set, engine, threads)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(0.2);
            }
    }
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return PrintSummary();
}
