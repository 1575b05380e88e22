// info: what the IFO files say on their own (no VOB file is needed): titles, PGCs with
// their chapters, cells and CLUTs, the audio and subpicture streams, the menus.
#include "Cli.h"
#include "base/OsFile.h"
#include "base/ReportHooks.h"
#include "dvdnav/IfoSummary.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace qm::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds the parsed arguments of info. CLI11 writes into these fields while it parses, and the
// callback reads them afterwards, so the object has to outlive the function that registers the
// options.
struct InfoCommand
{
    std::string path;
    // Inside this struct the name json means the flag; elsewhere in the file it is the nlohmann
    // type, so info->json and json can stand side by side in the callback.
    bool json = false;
};

// The IFO files a folder holds: the video manager's first, then the title sets'.
std::vector<std::string> FolderIfos(fs::path dir)
{
    // The given folder wins if it holds VIDEO_TS.IFO itself; otherwise a VIDEO_TS folder inside it
    // is taken, so the root of a disc works as well. With neither, dir stays as given and can
    // still yield title sets that have no video manager beside them.
    if (!FileExists(ResolveCaseInsensitive((dir / "VIDEO_TS.IFO").string())))
        if (fs::is_directory(ResolveCaseInsensitive((dir / "VIDEO_TS").string())))
            dir = ResolveCaseInsensitive((dir / "VIDEO_TS").string());
    std::vector<std::string> out;
    const std::string vmg = ResolveCaseInsensitive((dir / "VIDEO_TS.IFO").string());
    if (FileExists(vmg))
        out.push_back(vmg);
    // Goes through all 99 numbers instead of stopping at the first gap: with VTS_01_0.IFO and
    // VTS_03_0.IFO present and number 2 absent, both are returned in that order. If nothing is
    // found the list stays empty, which the callback turns into an error.
    for (int n = 1; n <= 99; ++n) {
        const std::string vts
            = ResolveCaseInsensitive((dir / Format("VTS_%02d_0.IFO", n)).string());
        if (FileExists(vts))
            out.push_back(vts);
    }
    return out;
}

// Drops the top byte and pads to six digits, so 0x00108080 gives "#108080" and 0 gives "#000000".
// The JSON and the text output share this form.
std::string Hex(uint32_t rgb)
{
    return Format("#%06x", rgb & 0xFFFFFF);
}

// A negative id means there is no such stream and becomes null in JSON, which keeps it apart from
// the valid id 0. Id does the same for the text output with a dash.
json StreamId(int id)
{
    return id < 0 ? json(nullptr) : json(id);
}

// Builds the part of a PGC that title, menu and first-play PGCs have in common; SummaryJson adds
// the menu fields afterwards. In the braces, a list made up of pairs that start with a string
// becomes a JSON object, so adding an element that is not such a pair would turn the whole result
// into an array.
json PgcJson(const IfoPgc &p)
{
    // Starts as an explicit array because a default json value is null: a PGC without cells must
    // give [] and not null. The other lists in this file start the same way for the same reason.
    json cells = json::array();
    for (const IfoCell &c : p.cells)
        cells.push_back({{"vobId", c.vobId},
                         {"cellId", c.cellId},
                         {"firstSector", c.firstSector},
                         {"lastVobuStart", c.lastVobuStart},
                         {"lastSector", c.lastSector},
                         {"durationMs", c.durationMs}});
    json clut = json::array();
    for (uint32_t c : p.clut)
        clut.push_back(Hex(c));
    return {{"number", p.number},
            {"durationMs", p.durationMs},
            {"chapters", p.chapters},
            {"chapterCells", p.chapterCells},
            {"cells", cells},
            {"clut", clut}};
}

// Keeps the order of the vector, so the index in the array is the stream's position in the IFO
// summary; the text output numbers the same list from 1.
json AudioJson(const std::vector<IfoAudio> &audio)
{
    json out = json::array();
    for (const IfoAudio &a : audio)
        out.push_back({{"format", a.format},
                       {"channels", a.channels},
                       {"language", a.language},
                       {"sampleRate", a.sampleRate},
                       {"streamId", StreamId(a.streamId)}});
    return out;
}

// One entry stands for one logical subpicture stream, with a separate id for each of the four
// display modes. Modes without a stream show as null through StreamId.
json SubpicturesJson(const std::vector<IfoSubpicture> &streams)
{
    json out = json::array();
    for (const IfoSubpicture &s : streams)
        out.push_back({{"language", s.language},
                       {"streams",
                        {{"normal", StreamId(s.normal)},
                         {"wide", StreamId(s.wide)},
                         {"letterbox", StreamId(s.letterbox)},
                         {"panscan", StreamId(s.panscan)}}}});
    return out;
}

json VideoJson(const IfoVideo &v)
{
    return {{"standard", v.standard},
            {"aspect", v.aspect},
            {"width", v.width},
            {"height", v.height}};
}

// Puts the menu data, which both kinds of file have, into the object first and then branches on
// isVmg. A video manager gets its title list and first-play PGC and returns early; a title set
// gets its PGCs and streams. A reader of the JSON should look at "kind" before expecting the other
// keys.
json SummaryJson(const IfoSummary &s)
{
    json menus = json::array();
    for (const IfoMenuLanguage &m : s.menus) {
        json pgcs = json::array();
        for (const IfoPgc &p : m.pgcs) {
            // Menu PGCs are the common object plus two keys. They are added here and not in
            // PgcJson so that title PGCs do not carry menu fields that mean nothing for them.
            json j = PgcJson(p);
            j["entry"] = p.entry;
            j["menuType"] = p.menuType;
            pgcs.push_back(j);
        }
        menus.push_back({{"language", m.language}, {"pgcs", pgcs}});
    }
    json j = {{"file", s.path}, {"kind", s.isVmg ? "vmg" : "vts"}, {"problems", s.problems}};
    j["menus"] = menus;
    j["menuVideo"] = VideoJson(s.menuVideo);
    j["menuAudio"] = AudioJson(s.menuAudio);
    j["menuSubpictures"] = SubpicturesJson(s.menuSubpictures);
    if (s.isVmg) {
        json titles = json::array();
        for (const IfoTitle &t : s.titles)
            titles.push_back({{"number", t.number},
                              {"titleSet", t.titleSet},
                              {"vtsTitle", t.vtsTitle},
                              {"chapters", t.chapters},
                              {"angles", t.angles},
                              {"startSector", t.startSector}});
        j["titleSetCount"] = s.titleSetCount;
        j["titles"] = titles;
        // The key is there even without a first-play PGC, with null as its value; firstPlay may be
        // read through only after this test.
        j["firstPlay"] = s.firstPlay ? PgcJson(*s.firstPlay) : json(nullptr);
        return j;
    }
    json pgcs = json::array();
    for (const IfoPgc &p : s.pgcs)
        pgcs.push_back(PgcJson(p));
    j["titleSet"] = s.titleSet;
    j["video"] = VideoJson(s.video);
    j["pgcs"] = pgcs;
    j["audio"] = AudioJson(s.audio);
    j["subpictures"] = SubpicturesJson(s.subpictures);
    return j;
}

// Formats milliseconds as hours, minutes, seconds and thousandths: 3723004 gives 01:02:03.004 (62
// whole minutes leave 2 after the hour, 3723 seconds leave 3). Hours are not wrapped, so a length
// of 100 hours or more just takes more digits. The casts match %lld whatever type int64_t is on
// the platform.
std::string Time(int64_t ms)
{
    return Format("%02lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
}

// The text counterpart of StreamId: -1 gives "-", 32 gives "0x20".
std::string Id(int id)
{
    return id < 0 ? "-" : Format("0x%x", id);
}

// Prints one PGC with its cells and colours, each line starting with indent. Cells are numbered by
// position from 1, which is separate from the VOB and cell ids printed after it. The
// chapter-to-cell list and the last VOBU start appear in the JSON output but not here.
void PrintPgc(const IfoPgc &p, const char *indent)
{
    std::printf("%sPGC %d: %s, %d chapter%s, %zu cell%s\n",
                indent,
                p.number,
                Time(p.durationMs).c_str(),
                p.chapters,
                p.chapters == 1 ? "" : "s",
                p.cells.size(),
                p.cells.size() == 1 ? "" : "s");
    for (size_t i = 0; i < p.cells.size(); ++i) {
        const IfoCell &c = p.cells[i];
        std::printf("%s  cell %zu: VOB %d cell %d, sectors %u-%u, %s\n",
                    indent,
                    i + 1,
                    c.vobId,
                    c.cellId,
                    c.firstSector,
                    c.lastSector,
                    Time(c.durationMs).c_str());
    }
    std::printf("%s  CLUT:", indent);
    for (uint32_t c : p.clut)
        std::printf(" %s", Hex(c).c_str());
    std::printf("\n");
}

// Lists are numbered from 1 by position. An audio stream without a language drops the comma along
// with it, so the line ends at "Hz"; a subpicture stream says "no language" because its language
// stands in the middle of the line.
void PrintStreams(const std::vector<IfoAudio> &audio, const std::vector<IfoSubpicture> &sp)
{
    for (size_t i = 0; i < audio.size(); ++i)
        std::printf("Audio %zu: %s, %d channel%s, %d Hz%s%s\n",
                    i + 1,
                    audio[i].format.c_str(),
                    audio[i].channels,
                    audio[i].channels == 1 ? "" : "s",
                    audio[i].sampleRate,
                    audio[i].language.empty() ? "" : ", ",
                    audio[i].language.c_str());
    for (size_t i = 0; i < sp.size(); ++i)
        std::printf("Subpicture %zu: %s, streams 4:3 %s, wide %s, letterbox %s, pan&scan %s\n",
                    i + 1,
                    sp[i].language.empty() ? "no language" : sp[i].language.c_str(),
                    Id(sp[i].normal).c_str(),
                    Id(sp[i].wide).c_str(),
                    Id(sp[i].letterbox).c_str(),
                    Id(sp[i].panscan).c_str());
}

// The readable form of what SummaryJson gives. It is shorter: menu video and streams, the
// first-play PGC and the start sectors of titles are left to --json. A new field in the summary
// therefore needs a decision for both functions.
void PrintSummary(const IfoSummary &s)
{
    if (s.isVmg) {
        std::printf("%s: video manager, %d title set%s, %zu title%s\n",
                    s.path.c_str(),
                    s.titleSetCount,
                    s.titleSetCount == 1 ? "" : "s",
                    s.titles.size(),
                    s.titles.size() == 1 ? "" : "s");
        for (const IfoTitle &t : s.titles)
            std::printf("Title %d: title set %d (its title %d), %d chapter%s, %d angle%s\n",
                        t.number,
                        t.titleSet,
                        t.vtsTitle,
                        t.chapters,
                        t.chapters == 1 ? "" : "s",
                        t.angles,
                        t.angles == 1 ? "" : "s");
    } else {
        std::printf("%s: title set %d, video %s %dx%d %s\n",
                    s.path.c_str(),
                    s.titleSet,
                    s.video.standard.c_str(),
                    s.video.width,
                    s.video.height,
                    s.video.aspect.c_str());
        PrintStreams(s.audio, s.subpictures);
        std::printf("Title PGCs: %zu\n", s.pgcs.size());
        for (const IfoPgc &p : s.pgcs)
            PrintPgc(p, "  ");
    }
    // Menus can belong to a video manager as well as to a title set, so this loop stands after the
    // branch and serves both.
    for (const IfoMenuLanguage &m : s.menus) {
        std::printf("Menus (%s): %zu PGC%s\n",
                    m.language.empty() ? "no language" : m.language.c_str(),
                    m.pgcs.size(),
                    m.pgcs.size() == 1 ? "" : "s");
        for (const IfoPgc &p : m.pgcs)
            PrintPgc(p, "  ");
    }
}

// What a damaged file still gave.
std::string StillRead(const IfoSummary &s)
{
    // An unreadable file has no counts worth giving; past this test the lists hold what was read
    // before or despite the problems.
    if (!s.readable)
        return "nothing could be read";
    // Cells and menu PGCs lie one level down, in the PGCs and in the menu languages, so they are
    // summed here; the other counts are plain list sizes.
    size_t cells = 0, menuPgcs = 0;
    for (const IfoPgc &p : s.pgcs)
        cells += p.cells.size();
    for (const IfoMenuLanguage &m : s.menus)
        menuPgcs += m.pgcs.size();
    if (s.isVmg)
        return Format("still read: %zu titles, %zu menu PGCs", s.titles.size(), menuPgcs);
    return Format("still read: %zu title PGCs with %zu cells, %zu audio and %zu subpicture "
                  "streams, %zu menu PGCs",
                  s.pgcs.size(),
                  cells,
                  s.audio.size(),
                  s.subpictures.size(),
                  menuPgcs);
}

// Being a namespace-scope object, this hooks the command up through its constructor, with no call
// from elsewhere in this file. The lambda declares the options when it is given the app; the work
// itself is in the callback, which runs after parsing.
Registration registration(5, [](CLI::App &app) {
    // Shared ownership keeps the arguments alive: the options refer to fields of this object, and
    // the callback's copy of the pointer holds it after this lambda has returned.
    auto info = std::make_shared<InfoCommand>();
    auto *i = app.add_subcommand("info",
                                 "What the IFO files alone say: titles, PGCs with chapters, "
                                 "cells and CLUTs, audio and subpicture streams, menus");
    i->add_option("FILE", info->path, "An IFO file (or its .BUP), or a VIDEO_TS folder")->required();
    i->add_flag("--json", info->json, "One JSON object");
    i->callback([info] {
        std::vector<std::string> paths;
        // Remembered because it decides two things: how the paths are found here, and what shape
        // the JSON has further down.
        const bool folder = fs::is_directory(info->path);
        if (folder) {
            paths = FolderIfos(info->path);
            if (paths.empty())
                throw CommandError{Format("There is no IFO file in %s", info->path.c_str())};
        } else {
            if (!FileExists(info->path))
                throw CommandError{Format("Error opening %s: no such file", info->path.c_str())};
            paths = {info->path};
        }
        // All files are read before anything is printed. Problems found in a file travel inside
        // its summary, so one damaged file does not keep the others from being shown.
        std::vector<IfoSummary> summaries;
        for (const auto &p : paths)
            summaries.push_back(ReadIfoSummary(p));

        if (info->json) {
            json out;
            if (!folder) {
                // A single file gives its own object without a wrapper; paths holds exactly one
                // entry here, so front() exists.
                out = SummaryJson(summaries.front());
            } else {
                // The double braces make an object with one key; single braces would make an array
                // of two strings. "videoManager" is added only if such a file was found, while
                // "titleSets" is there in any case, if need be as an empty array.
                out = {{"folder", info->path}};
                json sets = json::array();
                for (const IfoSummary &s : summaries) {
                    if (s.isVmg)
                        out["videoManager"] = SummaryJson(s);
                    else
                        sets.push_back(SummaryJson(s));
                }
                out["titleSets"] = sets;
            }
            // Compact output on one line. Text from the files or the path may hold bytes that are
            // not valid UTF-8; the replace handler puts a substitute character there, where the
            // default handler would throw and lose the whole output.
            std::printf("%s\n", out.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        } else {
            for (size_t n = 0; n < summaries.size(); ++n) {
                if (n)
                    std::printf("\n");
                PrintSummary(summaries[n]);
            }
        }
        // Results go to stdout and problems to stderr. Flushing in between keeps them in this
        // order when both end up in the same terminal or log.
        std::fflush(stdout);
        // Counts files, not problems: three files of which one has two problems give two problem
        // lines, one line on what was still read, and "1 of 3 IFO files is damaged".
        int damaged = 0;
        for (const IfoSummary &s : summaries) {
            if (s.problems.empty())
                continue;
            ++damaged;
            for (const std::string &p : s.problems)
                std::fprintf(stderr, "%s: %s\n", s.path.c_str(), p.c_str());
            std::fprintf(stderr, "%s: %s\n", s.path.c_str(), StillRead(s).c_str());
        }
        // Thrown last, so a damaged file still gets its full output and yet the command ends as
        // failed.
        if (damaged)
            throw CommandError{Format("%d of %zu IFO file%s %s damaged",
                                      damaged,
                                      summaries.size(),
                                      summaries.size() == 1 ? "" : "s",
                                      damaged == 1 ? "is" : "are")};
    });
});

} // namespace

} // namespace qm::cli
