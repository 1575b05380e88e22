// Character accuracy of the OCR against the generated discs' truth, shared by the
// accuracy tests and the OCR benchmark: the sets of units (a disc, or one stream of the
// fonts disc by the set its style names), the edit distance with the confusions of one
// cheapest alignment, and the text of a unit. Header-only: the benchmark links no test
// framework.
#pragma once

#include "app/Workspace.h"
#include "base/TextCodec.h"
#include "ocr/OcrDriver.h"
#include "vob/SpuStore.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qm::test {

// The recognised text of a unit, lines joined by "\n" (one byte per character).
inline std::string OcrTextOf(const SpuRecord &r)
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

struct OcrTally
{
    size_t chars = 0;
    size_t errors = 0;
    // "'l' read as 'I'", "'&' lost", "extra ' '" with their counts (UTF-8).
    std::map<std::string, int> confusions;

    double Percent() const
    {
        return chars ? 100.0 * double(chars - std::min(errors, chars)) / double(chars) : 0.0;
    }
};

// Adds the edit distance between the truth and the reading (both one byte per
// character) and the confusions of one cheapest alignment.
inline void Tally(const std::string &want, const std::string &got, OcrTally &tally)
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
    auto show
        = [](char c) { return c == '\n' ? std::string("\\n") : Cp1252ToUtf8(std::string(1, c)); };
    for (size_t i = n, j = m; i > 0 || j > 0;) {
        if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + (want[i - 1] != got[j - 1])) {
            if (want[i - 1] != got[j - 1])
                ++tally.confusions["'" + show(want[i - 1]) + "' read as '" + show(got[j - 1]) + "'"];
            --i, --j;
        } else if (i > 0 && d[i][j] == d[i - 1][j] + 1) {
            ++tally.confusions["'" + show(want[i - 1]) + "' lost"];
            --i;
        } else {
            ++tally.confusions["extra '" + show(got[j - 1]) + "'"];
            --j;
        }
    }
    tally.chars += n;
    tally.errors += size_t(d[n][m]);
}

// One set of subtitles with its truth: the units (owned by the disc's store) and, per
// unit, its lines as rendered (one byte per character, joined by "\n").
struct OcrSet
{
    std::string name;
    std::vector<SpuRecord *> units;
    std::vector<std::string> truth;
};

// A generated disc scanned, with its truth and its sets.
struct OcrDisc
{
    std::unique_ptr<SpuStore> store;
    nlohmann::json truth;
    std::vector<OcrSet> sets;
};

// The sets of a disc: the whole title as one set named after the disc, or, for a disc
// whose streams name their style's set (the fonts disc), one set per stream.
inline std::unique_ptr<OcrDisc> LoadOcrDisc(const std::filesystem::path &discs,
                                            const std::string &name)
{
    const auto dir = discs / name;
    std::ifstream in(dir / "truth.json");
    if (!in)
        return nullptr;
    auto disc = std::make_unique<OcrDisc>();
    disc->truth = nlohmann::json::parse(in);
    disc->store = std::make_unique<SpuStore>();
    for (const auto &vob : disc->truth["titleVobs"])
        disc->store->files.AddFile((dir / "VIDEO_TS" / vob.get<std::string>()).string());
    disc->store->files.SortAndCheck();
    disc->store->Scan({});
    OcrSet whole{name, {}, {}};
    for (const auto &stream : disc->truth["subtitleStreams"]) {
        const auto &units = disc->store->streams[size_t(stream["id"].get<int>() - 0x20)];
        const std::string set
            = stream.contains("style") ? stream["style"]["set"].get<std::string>() : std::string();
        OcrSet own{set, {}, {}};
        OcrSet &target = set.empty() ? whole : own;
        const auto &subs = stream["subtitles"];
        for (size_t i = 0; i < subs.size() && i < units.size(); ++i) {
            std::string text;
            for (const auto &l : subs[i]["lines"])
                text += (text.empty() ? "" : "\n") + Utf8ToCp1252(l.get<std::string>());
            target.units.push_back(units[i]);
            target.truth.push_back(text);
        }
        if (!set.empty())
            disc->sets.push_back(std::move(own));
    }
    if (!whole.units.empty())
        disc->sets.insert(disc->sets.begin(), std::move(whole));
    return disc;
}

// Recognition settings for a disc: the defaults with the engine and the languages of
// the disc's IFO, as the workspace gives them.
inline OcrSettings OcrSettingsFor(const SpuStore &store, OcrEngineKind engine)
{
    OcrSettings settings;
    settings.engine = engine;
    settings.languageOf = [&store](const SpuRecord &r) { return StreamLanguage(store, r); };
    return settings;
}

// The accuracy of the units' current text against the set's truth.
inline OcrTally Measure(const OcrSet &set)
{
    OcrTally tally;
    for (size_t i = 0; i < set.units.size(); ++i)
        Tally(set.truth[i], OcrTextOf(*set.units[i]), tally);
    return tally;
}

} // namespace qm::test
