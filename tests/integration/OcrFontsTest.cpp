// Recognition on the fonts and languages of real discs, per engine and per set of the
// generated discs (the pal and ntsc discs, each stream of the fonts disc): the character
// accuracy against the truth stays above a floor, and the hearing-impaired removal finds
// the bracketed remarks, parenthesised remarks and speaker labels in every font.
#include "OcrAccuracy.h"
#include "TestSupport.h"
#include "app/Preferences.h"
#include "app/WorkspaceSettings.h"
#include "ocr/HearingImpaired.h"
#include "spu/PixelMap.h"

#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace qm {
namespace {

std::vector<OcrEngineKind> Engines()
{
    std::vector<OcrEngineKind> engines{OcrEngineKind::Gocr};
    if (OcrEngineAvailable(OcrEngineKind::Tesseract))
        engines.push_back(OcrEngineKind::Tesseract);
    return engines;
}

const test::OcrSet *FindSet(const test::OcrDisc &disc, const std::string &name)
{
    for (const auto &set : disc.sets)
        if (set.name == name)
            return &set;
    return nullptr;
}

TEST(OcrFonts, CharacterAccuracyStaysAboveEachSetsFloor)
{
    QM_REQUIRE_DISC("fonts");
    // The accuracy asked of each engine (Tesseract 99.5 % everywhere; GOCR 99.5 % on
    // the pal, ntsc and serif sets, 98 % in italics and small text), and elsewhere a
    // floor a little under what GOCR reads today (one character of a set of about 350 is
    // 0.3 %): a rule or a setting that costs more fails here.
    struct Floor
    {
        const char *disc, *set;
        double gocr, tesseract;
    } floors[] = {
        {"pal", "pal", 99.5, 99.5},
        {"ntsc", "ntsc", 99.5, 99.5},
        {"fonts", "bold36", 98.5, 99.5},
        {"fonts", "bold24", 98.5, 99.5},
        {"fonts", "serif", 99.5, 99.5},
        {"fonts", "italic", 98.0, 99.5},
        {"fonts", "small20", 98.0, 99.5},
        {"fonts", "outline", 99.4, 99.5},
        {"fonts", "fr", 99.3, 99.5},
        {"fonts", "de", 99.1, 99.5},
    };
    const auto root = test::DiscDir("fonts").parent_path();
    std::map<std::string, std::unique_ptr<test::OcrDisc>> discs;
    for (const Floor &f : floors)
        if (!discs.count(f.disc))
            discs[f.disc] = test::LoadOcrDisc(root, f.disc);
    for (OcrEngineKind engine : Engines()) {
        for (const Floor &f : floors) {
            SCOPED_TRACE(std::string(OcrEngineName(engine)) + " " + f.set);
            const auto &disc = discs[f.disc];
            ASSERT_TRUE(disc);
            const test::OcrSet *set = FindSet(*disc, f.set);
            ASSERT_NE(set, nullptr);
            OcrDriver driver;
            ASSERT_EQ(RecogniseUnits(set->units, driver, test::OcrSettingsFor(*disc->store, engine)),
                      set->units.size());
            const test::OcrTally tally = test::Measure(*set);
            std::printf("%-9s %-8s %6.2f%% (%zu errors in %zu)\n",
                        OcrEngineName(engine),
                        f.set,
                        tally.Percent(),
                        tally.errors,
                        tally.chars);
            EXPECT_GE(tally.Percent(), engine == OcrEngineKind::Gocr ? f.gocr : f.tesseract);
        }
    }
}

TEST(OcrFonts, GocrReadsOnTheCallingThreadAndTesseractOnSeveral)
{
    QM_REQUIRE_DISC("pal");
    // GOCR reads behind one lock: spread over threads it only queues on it, and is slower
    // than on one. Tesseract has an engine per thread and uses them.
    const auto disc = test::LoadOcrDisc(test::DiscDir("pal").parent_path(), "pal");
    ASSERT_TRUE(disc);
    const test::OcrSet *set = FindSet(*disc, "pal");
    ASSERT_NE(set, nullptr);
    ASSERT_GE(set->units.size(), 8u);
    for (OcrEngineKind engine : Engines()) {
        SCOPED_TRACE(OcrEngineName(engine));
        std::mutex lock;
        std::set<std::thread::id> threads;
        const OcrProgress progress = [&](size_t) {
            std::lock_guard guard(lock);
            threads.insert(std::this_thread::get_id());
        };
        OcrDriver driver;
        const OcrSettings settings = test::OcrSettingsFor(*disc->store, engine);
        ASSERT_EQ(RecogniseUnits(set->units, driver, settings, 4, nullptr, progress),
                  set->units.size());
        if (engine == OcrEngineKind::Gocr)
            EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
        else
            EXPECT_GT(threads.size(), 1u);
        // Read the same either way.
        EXPECT_GE(test::Measure(*set).Percent(), 99.5);
    }
}

TEST(OcrFonts, CliOcrJsonIsOneCleanObjectPerUnitWithEitherEngine)
{
    QM_REQUIRE_DISC("fonts");
    // The fonts disc has the ellipses, quotes and accented letters that make an engine
    // talk: nothing of that may reach the output, which scripts read line by line.
    for (OcrEngineKind engine : Engines()) {
        SCOPED_TRACE(OcrEngineName(engine));
        std::vector<std::string> args{test::CliPath(), "ocr", "--json", "--ocr-engine"};
        args.push_back(OcrEngineName(engine));
        for (const auto &file : test::TitleFiles(test::DiscDir("fonts") / "VIDEO_TS"))
            args.push_back(file);
        const auto r = test::RunProcess(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::set<int> numbers;
        std::istringstream out(r.out);
        for (std::string line; std::getline(out, line);) {
            nlohmann::json j;
            ASSERT_NO_THROW(j = nlohmann::json::parse(line)) << line;
            ASSERT_TRUE(j.is_object()) << line;
            EXPECT_TRUE(numbers.insert(j["number"].get<int>()).second) << line;
            ASSERT_TRUE(j["lines"].is_array()) << line;
            EXPECT_FALSE(j["lines"].empty()) << line;
        }
        EXPECT_EQ(numbers.size(), 96u);
    }
}

// The truth of a subtitle without its remarks, as the removal should leave it: groups in
// brackets or parentheses and speaker labels in capitals before a colon go, and a line
// left with no more than a dialogue dash goes with them.
std::string WithoutRemarks(const std::string &truth)
{
    static const std::regex groups(R"(\s*[\[(][^\])]*[\])]\s*)");
    static const std::regex label(R"(^(- )?[A-Z\xC0-\xDE]+ ?: )");
    std::string out, line;
    std::istringstream in(truth);
    while (std::getline(in, line)) {
        line = std::regex_replace(line, label, "$1");
        line = std::regex_replace(line, groups, " ");
        line.erase(0, line.find_first_not_of(' '));
        line.erase(line.find_last_not_of(' ') + 1);
        if (line.empty() || line == "-")
            continue;
        out += (out.empty() ? "" : "\n") + line;
    }
    return out;
}

TEST(OcrFonts, RemoveHiFindsEveryRemarkInEveryFont)
{
    QM_REQUIRE_DISC("fonts");
    const auto disc = test::LoadOcrDisc(test::DiscDir("fonts").parent_path(), "fonts");
    ASSERT_TRUE(disc);
    ASSERT_EQ(disc->sets.size(), 8u);
    Preferences prefs;
    prefs.ocrBracketSquare = prefs.ocrBracketParen = 1;
    prefs.ocrRemoveColumns = 1;
    PixelMap map;
    for (OcrEngineKind engine : Engines()) {
        for (const auto &set : disc->sets) {
            SCOPED_TRACE(std::string(OcrEngineName(engine)) + " " + set.name);
            HearingImpairedSettings settings = HearingImpairedSettingsFrom(prefs);
            settings.ocr = test::OcrSettingsFor(*disc->store, engine);
            OcrDriver driver;
            test::OcrTally rest;
            for (size_t i = 0; i < set.units.size(); ++i) {
                SpuRecord &r = *set.units[i];
                ASSERT_EQ(r.Reload(), 0);
                r.ocrBoxCount = 0;
                r.ocrText[0][0] = r.savedOcrText[0][0] = '\0';
                HideHearingImpaired(r, map, driver, settings);
                const std::string want = WithoutRemarks(set.truth[i]);
                const std::string got = test::OcrTextOf(r);
                SCOPED_TRACE(set.truth[i]);
                // Every remark found: a unit with one changed, one without untouched, and
                // no bracket, parenthesis or label left in what the engine reads now.
                EXPECT_EQ(r.modified, want != set.truth[i]) << got;
                EXPECT_EQ(got.find_first_of("[]()"), std::string::npos) << got;
                EXPECT_FALSE(std::regex_search(got, std::regex("^(- )?[A-Z]{3,} ?:"))) << got;
                EXPECT_EQ(got.empty(), want.empty()) << got;
                test::Tally(want, got, rest);
            }
            // What is left is the text without its remarks, closed up: read as well as
            // the set's text is read.
            EXPECT_GE(rest.Percent(), 90.0);
        }
    }
}

} // namespace
} // namespace qm
