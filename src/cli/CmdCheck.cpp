// check: the structural check of a disc's files before burning or after editing.
#include "Cli.h"
#include "base/ReportHooks.h"
#include "vob/DiscCheck.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace qm::cli {

namespace {

// Checks the given files in one CheckDisc call and prints its report as text or as a single JSON
// object. Progress goes to stderr and the report to stdout, so redirected output holds nothing but
// the report. In both formats the command ends with an error if the report is not ok, which lets a
// script rely on the exit code.
struct CheckCommand
{
    std::vector<std::string> paths;
    bool json = false;
};

Registration registration(6, [](CLI::App &app) {
    auto check = std::make_shared<CheckCommand>();
    auto *c = app.add_subcommand(
        "check",
        "Check the structure of a disc's files: every part there and readable, navigation packs, "
        "the IFO's cells and VOBU map against the packs, IFO = .BUP, every subpic readable and in "
        "the frame, times in order");
    c->add_option("FILES", check->paths, "VOB files, IFO files, or VIDEO_TS folders")->required();
    c->add_flag("--json", check->json, "One JSON object: ok, domains, problems");
    c->callback([check] {
        // Progress rewrites its own line, which makes sense on a terminal but would fill a log
        // file with fragments.
        const bool tty = isatty(STDERR_FILENO);
        // -1 differs from any real percentage, so 0 is shown too; it also tells later whether a
        // line was drawn at all.
        int shown = -1;
        const DiscCheckReport report = CheckDisc(check->paths, [&](int percent) {
            // Repeated calls with the same percentage draw nothing.
            if (!tty || percent == shown)
                return;
            shown = percent;
            std::fprintf(stderr, "\rChecking %3d%%", percent);
            // The text ends without a newline, so it is pushed out explicitly.
            std::fflush(stderr);
        });
        // Overwrites the progress line with 20 blanks, enough for the 13 characters of "Checking
        // 100%", and returns to its start.
        if (tty && shown >= 0)
            std::fprintf(stderr, "\r%*s\r", 20, "");

        if (check->json) {
            // Created as an array so that a report without domains gives [] and not null.
            nlohmann::json domains = nlohmann::json::array();
            for (const CheckedDomain &d : report.domains)
                domains.push_back({{"name", d.name},
                                   {"titleSet", d.titleSet},
                                   {"menu", d.menu},
                                   {"files", d.files},
                                   {"sectors", d.sectors},
                                   {"navPacks", d.navPacks},
                                   {"searchPointers", d.searchPointers},
                                   {"cells", d.cells},
                                   {"subpics", d.units}});
            const nlohmann::json out
                = {{"ok", report.ok()}, {"domains", domains}, {"problems", report.problems}};
            // -1 puts the object on one line. The replace handler matters for names that are not
            // valid UTF-8: by default dump would throw on them.
            std::printf("%s\n",
                        out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        } else {
            for (const CheckedDomain &d : report.domains)
                std::printf("%s: %zu file%s, %lld sectors, %d navigation packs, %d search "
                            "pointers, %d cell entries, %d subpics\n",
                            d.name.c_str(),
                            d.files.size(),
                            d.files.size() == 1 ? "" : "s",
                            static_cast<long long>(d.sectors),
                            d.navPacks,
                            d.searchPointers,
                            d.cells,
                            d.units);
            for (const std::string &p : report.problems)
                std::printf("%s\n", p.c_str());
            if (report.ok())
                std::printf("No problems found\n");
        }
        // Sends the buffered report out before the exception leaves, so that it comes ahead of the
        // error message.
        std::fflush(stdout);
        if (!report.ok())
            throw CommandError{Format("%zu problem%s found",
                                      report.problems.size(),
                                      report.problems.size() == 1 ? "" : "s")};
    });
});

} // namespace

} // namespace qm::cli
