// apply: several changes to the selected units in one pass, the way the window's "Apply
// to all selected" repeats the last modification: the same engine operation, the same
// order (vertical position, borders, crop, horizontal position, fade, transparency, hide,
// colour, duration, start command) and the same DCSQT rule.
#include "Cli.h"
#include "app/LastModification.h"
#include "base/ReportHooks.h"
#include "spu/SpuEdit.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::cli {

namespace {

// Applies several changes to a selection of units in a single engine call. The option parser fills
// an ApplyCommand, and its callback passes that to RunApply. BuildChoice then turns the options
// into two parallel records: the values of the changes and the boxes that say which of them to
// repeat. The workspace gets both together with the selected units, and its outcomes are printed
// line by line. Options that need a partner are tested before the workspace is opened, so a wrong
// command line ends without touching the files.
struct ApplyCommand
{
    SourceOptions source;
    UnitFilter filter;
    bool save = false;
    // Optional, because 0 is a real value here: --vertical 0 asks for the home position, while an
    // absent option must leave that change out altogether.
    std::optional<int> vertical, horizontal, border, duration;
    bool flush = false, crop = false, hide = false;
    bool atLeast = false, atMost = false;
    std::string fade, start, dcsqt;
    // Raw TYPE=VALUE texts in the order given. They are parsed in BuildChoice, not by the option
    // parser.
    std::vector<std::string> contrasts, colours;
};

// "TYPE=VALUE" with TYPE one of names (their index, "all" as kAllPixelsChoice) and VALUE
// 0-15.
std::pair<int, int> TypeValue(const std::string &text, bool allowAll, const char *option)
{
    // For "e1=12" the name is "e1" and the number "12", which gives {2, 12}. Without an equals
    // sign the whole block is skipped and the text reaches the throw below.
    const size_t eq = text.find('=');
    if (eq != std::string::npos) {
        const std::string name = text.substr(0, eq);
        // -1 means that no name matched. kAllPixelsChoice has to be non-negative, or the test
        // below would refuse "all".
        int type = -1;
        for (int t = 0; t < 4; ++t)
            if (name == PixelTypeName(t))
                type = t;
        if (allowAll && name == "all")
            type = kAllPixelsChoice;
        char *end = nullptr;
        const std::string number = text.substr(eq + 1);
        const long value = std::strtol(number.c_str(), &end, 10);
        // The empty test is needed for "p=": strtol would give 0 with end at the terminator, which
        // looks like a valid value. "p=1=2" stops at the second equals sign and "p=16" is out of
        // range, so both are refused.
        if (type >= 0 && !number.empty() && *end == '\0' && value >= 0 && value <= 15)
            return {type, int(value)};
    }
    throw CommandError{Format("%s %s: give TYPE=VALUE with TYPE %s and VALUE 0-15",
                              option,
                              text.c_str(),
                              allowAll ? "b, p, e1, e2 or all" : "b, p, e1 or e2"),
                       kExitUsage};
}

// The options as the record of a modification and the boxes that repeat it.
void BuildChoice(const ApplyCommand &c, LastModification &m, ApplyAllChoice &choice)
{
    // A change takes two steps, here and in the blocks below: the value goes into m and the
    // matching box into choice. Add both when adding an option.
    if (c.vertical) {
        m.vertical = *c.vertical;
        choice.vertical = true;
    }
    if (c.horizontal) {
        m.horizontal = *c.horizontal;
        choice.horizontal = true;
    }
    if (c.border) {
        m.border = *c.border;
        choice.borders = true;
        // Copied only along with a border, because flush has no meaning of its own; RunApply
        // refuses --flush without --border.
        choice.flush = c.flush;
    }
    if (c.crop) {
        m.crop = 1;
        choice.crop = true;
    }
    if (!c.fade.empty()) {
        // The option's check lets only "add" and "remove" through, so whatever is not "add" means
        // remove.
        m.fade = c.fade == "add" ? 1 : -1;
        choice.fade = true;
    }
    // Each entry sets one value and one mask bit: p=15 and e1=8 fill contrasts[1] and contrasts[2]
    // and give mask 2 | 4 = 6. If a type is repeated, the later value wins.
    for (const std::string &t : c.contrasts) {
        const auto [type, value] = TypeValue(t, true, "--contrast");
        m.contrasts[size_t(type)] = uint8_t(value);
        m.contrastMask |= uint8_t(1 << type);
        choice.transparency = true;
    }
    for (const std::string &t : c.colours) {
        // "all" is not allowed for colours, so the type is 0-3 and fits the mask and the array.
        const auto [type, value] = TypeValue(t, false, "--colour");
        m.colours[size_t(type)] = uint8_t(value);
        m.colourMask |= uint8_t(1 << type);
        choice.colour = true;
    }
    // Without --dcsqt neither branch runs and m keeps its default sequence.
    if (c.dcsqt == "all") {
        m.allSequences = true;
    } else if (!c.dcsqt.empty()) {
        char *end = nullptr;
        const long k = std::strtol(c.dcsqt.c_str(), &end, 10);
        // Text after the digits is refused, as in "2x", and so is text without digits, where end
        // stays at the start.
        if (*end != '\0' || k < 0 || k > 255)
            throw CommandError{"--dcsqt: give a DCSQT number (0 the first) or all", kExitUsage};
        m.sequence = int(k);
    }
    if (c.hide) {
        m.hide = 1;
        choice.hide = true;
    }
    if (c.duration) {
        m.duration = *c.duration;
        choice.durations = true;
        // At most one of the two flags can be set, as the options exclude each other; with
        // neither, the duration is set as given.
        choice.durationMode = c.atLeast  ? DurationMode::AtLeast
                              : c.atMost ? DurationMode::AtMost
                                         : DurationMode::Set;
    }
    if (!c.start.empty()) {
        m.startCommand = c.start == "forced" ? 1 : 0;
        choice.startCommand = true;
    }
}

void RunApply(const ApplyCommand &c)
{
    LastModification m;
    ApplyAllChoice choice;
    BuildChoice(c, m, choice);
    // Tested after BuildChoice, since only then does the record show whether some option asked for
    // a change.
    if (m.IsEmpty())
        throw CommandError{"Give at least one change (--vertical, --border, --contrast, ...)",
                           kExitUsage};
    if ((c.atLeast || c.atMost) && !c.duration)
        throw CommandError{"--at-least and --at-most go with --duration MS", kExitUsage};
    if (c.flush && !c.border)
        throw CommandError{"--flush goes with --border B", kExitUsage};
    // Keeps the store alive: units holds plain pointers to records selected from it, and they are
    // used until the last line is printed.
    auto workspace = OpenWorkspace(c.source);
    std::vector<SpuRecord *> units;
    if (!SelectUnits(workspace->store(), c.filter, units))
        throw CommandError{"", kExitUsage};
    const std::vector<EditOutcome> outcomes = workspace->ApplyToAll(units, m, choice);
    int changed = 0, refused = 0;
    // Outcome i belongs to units[i], so ApplyToAll has to answer in the order of the selection,
    // with no more outcomes than units.
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const EditOutcome &o = outcomes[i];
        changed += o.result == EditResult::Changed;
        refused += o.result == EditResult::Refused;
        std::printf("subpic %u: %s%s\n",
                    units[i]->spuNumber,
                    o.text.c_str(),
                    o.result == EditResult::Unchanged ? " (unchanged)"
                    : o.result == EditResult::Refused ? " (refused)"
                                                      : "");
    }
    std::printf("%d of %zu subpic%s changed\n", changed, units.size(), units.size() == 1 ? "" : "s");
    // Saving comes before the failure test and does not depend on it, so refused units do not keep
    // the changed ones from being written.
    if (c.save)
        SaveModified(*workspace);
    // Fails only when nothing changed and something was refused. One changed and two refused is a
    // success; so is a selection where all were unchanged.
    if (changed == 0 && refused > 0)
        throw CommandError{"Nothing was changed"};
}

Registration registration(25, [](CLI::App &app) {
    // The parser writes into this object after the lambda has returned. The callback holds a copy
    // of the shared pointer, which keeps the bound fields alive until then.
    auto c = std::make_shared<ApplyCommand>();
    auto *a = app.add_subcommand("apply",
                                 "Apply several changes to the selected units in one pass, in the "
                                 "order of the window's \"Apply to all selected\"");
    a->add_option("--vertical", c->vertical, "Lines up from the home position (negative: down)");
    a->add_option("--horizontal",
                  c->horizontal,
                  "Pixels right from the home position (negative: left)");
    a->add_option("--border", c->border, "Keep the text B lines (0-120) inside the frame")
        ->check(CLI::Range(0, 120));
    a->add_flag("--flush", c->flush, "With --border: move the text against the nearer border");
    a->add_flag("--crop", c->crop, "Crop the background around the text");
    a->add_option("--fade", c->fade, "add or remove a fade-in")
        ->check(CLI::IsMember({"add", "remove"}));
    // One value per use, so that the option does not take the arguments after it; the policy keeps
    // the values of repeated uses instead of refusing them.
    a->add_option("--contrast",
                  c->contrasts,
                  "TYPE=VALUE: contrast 0-15 of b, p, e1, e2 or all (every type but the "
                  "background); may be repeated")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    a->add_option("--colour",
                  c->colours,
                  "TYPE=INDEX: CLUT index 0-15 of b, p, e1 or e2; may be repeated")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    a->add_option("--dcsqt",
                  c->dcsqt,
                  "The DCSQT whose contrast and colour change: K (0 the first, the default) or "
                  "all; a unit without DCSQT K keeps the changes from the transparency on");
    a->add_flag("--hide", c->hide, "Make the bitmap all background");
    a->add_option("--duration", c->duration, "Set the duration to MS milliseconds")
        ->check(CLI::Range(0, kMaxDurationMs));
    auto *least = a->add_flag("--at-least", c->atLeast, "With --duration: only lengthen");
    auto *most = a->add_flag("--at-most", c->atMost, "With --duration: only shorten");
    // Excluding works in both directions, so this one call is enough.
    least->excludes(most);
    a->add_option("--start", c->start, "forced or normal start")
        ->check(CLI::IsMember({"forced", "normal"}));
    AddUnitFilter(a, c->filter);
    a->add_flag("--save",
                c->save,
                "Write every modified unit back into the files and rewrite the fast-open "
                "cache (nothing is written without it)");
    AddSourceOptions(a, c->source);
    a->callback([c] { RunApply(*c); });
});

} // namespace

} // namespace qm::cli
