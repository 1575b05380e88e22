// OCR throughput on the generated titles (decode, pre-pass, image, italics pass, GOCR,
// storing the results) on one thread, with the character accuracy of the text against
// the discs' ground truth and the characters GOCR confused.
//   bench_ocr [DISCS_DIR] [benchmark options]   (default: the build tree's discs)
#include "BenchSupport.h"
#include "ocr/OcrDriver.h"
#include "spu/PixelMap.h"
#include "vob/SpuStore.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using namespace qm;
namespace fs = std::filesystem;

namespace {

fs::path gDiscs = QM_TESTDISCS_DEFAULT;
const char *const kDiscs[] = {"pal", "ntsc", "sample"};

struct Title
{
    std::unique_ptr<SpuStore> store;
    nlohmann::json truth;
};

// The title of every disc that has been generated, scanned once.
std::vector<Title> &Titles()
{
    static std::vector<Title> titles = [] {
        std::vector<Title> out;
        for (const char *name : kDiscs) {
            const fs::path dir = gDiscs / name;
            if (!fs::exists(dir / "truth.json"))
                continue;
            Title t;
            t.store = std::make_unique<SpuStore>();
            for (const auto &vob : bench::TitleVobs(dir / "VIDEO_TS"))
                t.store->files.AddFile(vob);
            t.store->files.SortAndCheck();
            t.store->Scan({});
            std::ifstream in(dir / "truth.json");
            t.truth = nlohmann::json::parse(in);
            out.push_back(std::move(t));
        }
        return out;
    }();
    return titles;
}

std::string Text(const SpuRecord &r)
{
    std::string s;
    for (const auto &line : r.ocrText) {
        if (line[0] == '\0')
            break;
        if (!s.empty())
            s += '\n';
        s += line.data();
    }
    return s;
}

// Edit distance between the truth and the OCR text, with the substitutions, losses and
// extra characters of one cheapest alignment counted in confusions.
int Distance(const std::string &want, const std::string &got, std::map<std::string, int> &confusions)
{
    const size_t n = want.size(), m = got.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    for (size_t i = 0; i <= n; ++i)
        d[i][0] = int(i);
    for (size_t j = 0; j <= m; ++j)
        d[0][j] = int(j);
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j)
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (want[i - 1] != got[j - 1])});
    auto show = [](char c) { return c == '\n' ? std::string("\\n") : std::string(1, c); };
    for (size_t i = n, j = m; i > 0 || j > 0;) {
        if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + (want[i - 1] != got[j - 1])) {
            if (want[i - 1] != got[j - 1])
                ++confusions["'" + show(want[i - 1]) + "' read as '" + show(got[j - 1]) + "'"];
            --i, --j;
        } else if (i > 0 && d[i][j] == d[i - 1][j] + 1) {
            ++confusions["'" + show(want[i - 1]) + "' lost"];
            --i;
        } else {
            ++confusions["extra '" + show(got[j - 1]) + "'"];
            --j;
        }
    }
    return d[n][m];
}

void BM_RunOcrTitles(benchmark::State &state)
{
    auto &titles = Titles();
    if (titles.empty()) {
        state.SkipWithError("no generated discs (cmake --build build --target testdiscs)");
        return;
    }
    OcrDriver ocr;
    PixelMap map;
    const OcrSettings settings; // italics pass on, automatic word gap: the defaults
    int64_t units = 0;
    for (auto _ : state) {
        for (auto &t : titles)
            for (SpuRecord *r : t.store->MasterSnapshot()) {
                ocr.RunOcr(*r, map, settings);
                ++units;
            }
    }
    state.counters["subtitles_per_s"]
        = benchmark::Counter(double(units), benchmark::Counter::kIsRate);

    // Accuracy of the last pass, against the lines each subtitle was rendered from.
    int64_t chars = 0, errors = 0;
    std::map<std::string, int> confusions;
    for (auto &t : titles) {
        for (const auto &stream : t.truth["subtitleStreams"]) {
            const int index = stream["id"].get<int>() - 0x20;
            const auto &units = t.store->streams[size_t(index)];
            const auto &subs = stream["subtitles"];
            for (size_t i = 0; i < subs.size() && i < units.size(); ++i) {
                std::string want;
                for (const auto &l : subs[i]["lines"])
                    want += (want.empty() ? "" : "\n") + l.get<std::string>();
                chars += int64_t(want.size());
                errors += Distance(want, Text(*units[i]), confusions);
            }
        }
    }
    const double accuracy = chars ? 100.0 * double(chars - errors) / double(chars) : 0.0;
    state.counters["char_accuracy_pct"] = accuracy;
    state.counters["chars"] = double(chars);
    state.counters["char_errors"] = double(errors);
    static bool printed = false;
    if (!printed) {
        printed = true;
        std::printf("Character accuracy: %.2f%% (%lld errors in %lld characters)\n",
                    accuracy,
                    (long long) errors,
                    (long long) chars);
        for (const auto &[what, count] : confusions)
            std::printf("  %dx %s\n", count, what.c_str());
    }
}
BENCHMARK(BM_RunOcrTitles)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    bench::TakeDiscsArgument(argc, argv, gDiscs);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
