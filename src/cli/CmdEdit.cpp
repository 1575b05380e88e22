// The edit commands: each one selects units with the window's filters, applies one
// edit to every selected unit in scan order and prints what it changed; --save then
// writes every modified unit back as "Save all modifications" does.
#include "Cli.h"
#include "base/ReportHooks.h"
#include "spu/DisplayState.h"
#include "spu/PixelMap.h"
#include "spu/SpuEdit.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace qm::cli {

namespace {

// Defines the commands that change units and the loop most of them share. A command binds its
// options to a shared object; its callback checks what the parser cannot, copies the values into a
// small Edit function and passes that to RunEdit. RunEdit opens the workspace, selects the units,
// calls the function on them one by one and saves if asked. Two commands go their own way: revert
// reloads units and has no --save, and import-bmp works on a single numbered unit.
struct EditOptions
{
    SourceOptions source;
    UnitFilter filter;
    bool save = false;
};

// Binds the parser to the fields of options, so the caller's object has to outlive this call; the
// commands keep it in a shared pointer held by their callback.
void AddEditOptions(CLI::App *command, EditOptions &options)
{
    AddUnitFilter(command, options.filter);
    command->add_flag("--save",
                      options.save,
                      "Write every modified unit back into the files and rewrite the fast-open "
                      "cache (nothing is written without it)");
    AddSourceOptions(command, options.source);
}

// One edit of one unit, through the workspace.
using Edit = std::function<EditOutcome(Workspace &, SpuRecord &, PixelMap &)>;

// Applies the edit to every selected unit in scan order and prints what it did; fails
// when every unit that the edit did not leave alone refused it.
void RunEdit(const EditOptions &options, const Edit &edit)
{
    // Owns the store behind the records in units, so it has to stay until the end of the function.
    auto workspace = OpenWorkspace(options.source);
    std::vector<SpuRecord *> units;
    // The exception has no text of its own here and carries just the usage exit code.
    if (!SelectUnits(workspace->store(), options.filter, units))
        throw CommandError{"", kExitUsage};
    // One map serves the whole loop. An edit must not rely on what the unit before it left there.
    PixelMap &map = ThreadPixelMap();
    int changed = 0, refused = 0;
    for (SpuRecord *r : units) {
        EditOutcome outcome = edit(*workspace, *r, map);
        // The comparison adds 1 or 0. Unchanged units enter neither count, though they are part of
        // the total printed below.
        changed += outcome.result == EditResult::Changed;
        refused += outcome.result == EditResult::Refused;
        // Gives a refusal without a reason a word to print, so that the line does not end after
        // the colon.
        if (outcome.result == EditResult::Refused && outcome.text.empty())
            outcome.text = "refused";
        std::printf("subpic %u: %s%s\n",
                    r->spuNumber,
                    outcome.text.c_str(),
                    outcome.result == EditResult::Unchanged ? " (unchanged)" : "");
    }
    std::printf("%d of %zu subpic%s changed\n", changed, units.size(), units.size() == 1 ? "" : "s");
    // Comes before the failure test: with one unit changed and two refused, the changed one is
    // still saved.
    if (options.save)
        SaveModified(*workspace);
    // Five units with four unchanged and one refused fail here; if one of them had changed, the
    // command would succeed. Unchanged units alone are no failure.
    if (changed == 0 && refused > 0)
        throw CommandError{"Nothing was changed"};
}

// Two flags instead of one, so that a command line with neither can be told from a request for a
// normal start.
struct StartCommand
{
    EditOptions edit;
    bool forced = false;
    bool normal = false;
};

struct MoveCommand
{
    EditOptions edit;
    // Empty means that the axis was not given, which differs from 0, the home position itself.
    std::optional<int> vertical;
    std::optional<int> horizontal;
};

struct BorderCommand
{
    EditOptions edit;
    int border = 0;
    bool flush = false;
};

struct DurationCommand
{
    EditOptions edit;
    int ms = 0;
    bool atLeast = false;
    bool atMost = false;
};

struct FadeCommand
{
    EditOptions edit;
    bool add = false;
    bool remove = false;
};

// Shared by contrast and colour: value is a contrast for the first and a CLUT index for the
// second, 0-15 in both.
struct TypeCommand
{
    EditOptions edit;
    std::string type;
    int value = 0;
    bool allSequences = false;
};

// Takes a unit number in place of a filter, so it does not build on EditOptions and declares its
// own --save.
struct ImportCommand
{
    SourceOptions source;
    long number = 0;
    std::string file;
    bool autoClut = false;
    bool save = false;
};

// b, p, e1, e2 (and all: -1) as pixel types 0-3.
int PixelType(const std::string &name)
{
    for (int t = 0; t < 4; ++t)
        if (name == PixelTypeName(t))
            return t;
    // Unknown names end here as well as "all", so callers have to restrict the words beforehand,
    // as the IsMember checks of both commands do.
    return -1;
}

void AddSetStart(CLI::App &app)
{
    auto start = std::make_shared<StartCommand>();
    auto *s = app.add_subcommand("set-start", "Make the selected units start forced or normal");
    auto *forced = s->add_flag("--forced", start->forced, "Forced start (FSTA_DSP)");
    auto *normal = s->add_flag("--normal", start->normal, "Normal start (STA_DSP)");
    forced->excludes(normal);
    AddEditOptions(s, start->edit);
    s->callback([start] {
        // The exclusion stops both flags from being given together, but not both from being left
        // out.
        if (!start->forced && !start->normal)
            throw CommandError{"Give --forced or --normal", kExitUsage};
        // Exactly one flag is set at this point, so forced alone decides.
        const bool want = start->forced;
        RunEdit(start->edit,
                [want](Workspace &w, SpuRecord &r, PixelMap &) { return w.SetStart(r, want); });
    });
}

void AddMove(CLI::App &app)
{
    auto move = std::make_shared<MoveCommand>();
    auto *m = app.add_subcommand("move",
                                 "Place the selected units N lines up (negative: down) and N "
                                 "pixels right (negative: left) of their home position");
    m->add_option("--vertical", move->vertical, "Lines up from the home position");
    m->add_option("--horizontal", move->horizontal, "Pixels right from the home position");
    AddEditOptions(m, move->edit);
    m->callback([move] {
        // Either axis alone is enough; without this test an empty request would run over the whole
        // selection.
        if (!move->vertical && !move->horizontal)
            throw CommandError{"Give --vertical and/or --horizontal", kExitUsage};
        // Passed on as optionals, so Move can tell a missing axis from 0. With --vertical 10
        // alone, v holds 10 and h is empty.
        auto v = move->vertical, h = move->horizontal;
        RunEdit(move->edit,
                [v, h](Workspace &w, SpuRecord &r, PixelMap &map) { return w.Move(r, map, v, h); });
    });
}

void AddBorder(CLI::App &app)
{
    auto border = std::make_shared<BorderCommand>();
    auto *b = app.add_subcommand("border",
                                 "Keep the text of the selected units B lines inside the top and "
                                 "bottom of the frame");
    // The range is enforced while parsing, so the callback can pass the number on unchecked. apply
    // uses the same limits.
    b->add_option("B", border->border, "Border in lines (0-120)")
        ->required()
        ->check(CLI::Range(0, 120));
    b->add_flag("--flush", border->flush, "Move the text against the nearer border");
    AddEditOptions(b, border->edit);
    b->callback([border] {
        const int lines = border->border;
        const bool flush = border->flush;
        RunEdit(border->edit, [lines, flush](Workspace &w, SpuRecord &r, PixelMap &map) {
            return w.Border(r, map, lines, flush);
        });
    });
}

void AddSetDuration(CLI::App &app)
{
    auto duration = std::make_shared<DurationCommand>();
    auto *d = app.add_subcommand("set-duration",
                                 "Set the duration (the time of the stop) of the selected units");
    d->add_option("MS", duration->ms, "Duration in milliseconds")
        ->required()
        ->check(CLI::Range(0, kMaxDurationMs));
    auto *least = d->add_flag("--at-least", duration->atLeast, "Only lengthen shorter units");
    auto *most = d->add_flag("--at-most", duration->atMost, "Only shorten longer units");
    // Makes the order of the two tests in the callback irrelevant, as both flags can never be set.
    least->excludes(most);
    AddEditOptions(d, duration->edit);
    d->callback([duration] {
        const int ms = duration->ms;
        // Without a flag the mode is Set. With 2000 --at-least, a unit of 1500 ms is lengthened
        // and one of 3000 ms keeps its duration; --at-most works the other way round.
        const DurationMode mode = duration->atLeast  ? DurationMode::AtLeast
                                  : duration->atMost ? DurationMode::AtMost
                                                     : DurationMode::Set;
        RunEdit(duration->edit,
                [=](Workspace &w, SpuRecord &r, PixelMap &) { return w.SetDuration(r, ms, mode); });
    });
}

void AddInfinite(CLI::App &app)
{
    // The command has no options of its own, so the common set is bound directly, without a struct
    // around it.
    auto infinite = std::make_shared<EditOptions>();
    auto *i = app.add_subcommand("infinite",
                                 "Remove the stop of the selected units: each is shown until the "
                                 "next one");
    AddEditOptions(i, *infinite);
    i->callback([infinite] {
        // The map parameter has no name because RemoveStop does not take it; it is there to fit
        // the common Edit signature.
        RunEdit(*infinite, [](Workspace &w, SpuRecord &r, PixelMap &) { return w.RemoveStop(r); });
    });
}

void AddAddStop(CLI::App &app)
{
    auto addStop = std::make_shared<EditOptions>();
    auto *a = app.add_subcommand("add-stop",
                                 "Give the selected units without a timed stop one, a frame "
                                 "after their last DCSQT");
    AddEditOptions(a, *addStop);
    a->callback([addStop] {
        // Unlike RemoveStop, AddStop is handed the pixel map, so the thread's map may hold other
        // contents after the edit.
        RunEdit(*addStop,
                [](Workspace &w, SpuRecord &r, PixelMap &map) { return w.AddStop(r, map); });
    });
}

void AddFade(CLI::App &app)
{
    auto fade = std::make_shared<FadeCommand>();
    auto *f = app.add_subcommand("fade", "Add or remove a fade-in on the selected units");
    auto *add = f->add_flag("--add", fade->add, "Fade in over the first eighth of the duration");
    auto *remove = f->add_flag("--remove", fade->remove, "Remove the fade");
    add->excludes(remove);
    AddEditOptions(f, fade->edit);
    f->callback([fade] {
        // Needed because the exclusion still lets a command line without either flag through.
        if (!fade->add && !fade->remove)
            throw CommandError{"Give --add or --remove", kExitUsage};
        const bool adding = fade->add;
        // The direction is settled once, before the loop, and is the same for the whole selection.
        // Both branches return an EditOutcome, so RunEdit counts and prints them alike.
        RunEdit(fade->edit, [adding](Workspace &w, SpuRecord &r, PixelMap &map) {
            return adding ? w.AddFade(r, map) : w.RemoveFade(r, map);
        });
    });
}

void AddHide(CLI::App &app)
{
    auto hide = std::make_shared<EditOptions>();
    auto *h = app.add_subcommand("hide", "Make the bitmap of the selected units all background");
    AddEditOptions(h, *hide);
    h->callback([hide] {
        RunEdit(*hide, [](Workspace &w, SpuRecord &r, PixelMap &map) { return w.Hide(r, map); });
    });
}

void AddCrop(CLI::App &app)
{
    auto crop = std::make_shared<EditOptions>();
    auto *c = app.add_subcommand("crop",
                                 "Crop the background around the text of the selected units "
                                 "(they go back to their home position first)");
    AddEditOptions(c, *crop);
    c->callback([crop] {
        RunEdit(*crop, [](Workspace &w, SpuRecord &r, PixelMap &map) { return w.Crop(r, map); });
    });
}

void AddContrast(CLI::App &app)
{
    auto contrast = std::make_shared<TypeCommand>();
    auto *k = app.add_subcommand("contrast",
                                 "Set the contrast (0 transparent - 15 opaque) of a pixel type of "
                                 "the selected units");
    // The list has to match the names PixelType knows, plus "all". Another word would come back as
    // -1 and be taken for "all".
    k->add_option("--type", contrast->type, "b, p, e1, e2, or all (every type but the background)")
        ->required()
        ->check(CLI::IsMember({"b", "p", "e1", "e2", "all"}));
    k->add_option("VALUE", contrast->value, "Contrast 0-15")->required()->check(CLI::Range(0, 15));
    k->add_flag("--all-sequences", contrast->allSequences, "In every DCSQT, not only the first");
    AddEditOptions(k, contrast->edit);
    k->callback([contrast] {
        // "all" arrives as -1 and is passed to SetContrast as it is. apply uses kAllPixelsChoice
        // for the same word, because there the type also serves as an array index.
        const int type = PixelType(contrast->type);
        const int value = contrast->value;
        const bool all = contrast->allSequences;
        // Captures plain copies of type, value and all, so the function does not depend on the
        // options object.
        RunEdit(contrast->edit, [=](Workspace &w, SpuRecord &r, PixelMap &map) {
            return w.SetContrast(r, map, type, value, all);
        });
    });
}

void AddColour(CLI::App &app)
{
    auto colour = std::make_shared<TypeCommand>();
    auto *o
        = app.add_subcommand("colour", "Set the CLUT index of a pixel type of the selected units");
    // "all" is missing from this list on purpose of the rule in PixelType: with these four words
    // the result is 0-3, and -1 cannot reach SetColour.
    o->add_option("--type", colour->type, "b, p, e1 or e2")
        ->required()
        ->check(CLI::IsMember({"b", "p", "e1", "e2"}));
    o->add_option("INDEX", colour->value, "CLUT index 0-15")->required()->check(CLI::Range(0, 15));
    o->add_flag("--all-sequences", colour->allSequences, "In every DCSQT, not only the first");
    AddEditOptions(o, colour->edit);
    o->callback([colour] {
        const int type = PixelType(colour->type);
        const int value = colour->value;
        const bool all = colour->allSequences;
        // The type and value are the same for the whole selection; SetColour does its work without
        // the pixel map, which is therefore unnamed.
        RunEdit(colour->edit, [=](Workspace &w, SpuRecord &r, PixelMap &) {
            return w.SetColour(r, type, value, all);
        });
    });
}

void AddRevert(CLI::App &app)
{
    auto revert = std::make_shared<EditOptions>();
    auto *v = app.add_subcommand("revert",
                                 "Reload the selected units from the files, as \"Reload all SPUs "
                                 "from file\" does");
    // Adds the filter and the source by hand instead of through AddEditOptions, which would also
    // bring in --save.
    AddUnitFilter(v, revert->filter);
    AddSourceOptions(v, revert->source);
    v->callback([revert] {
        auto workspace = OpenWorkspace(revert->source);
        std::vector<SpuRecord *> units;
        if (!SelectUnits(workspace->store(), revert->filter, units))
            throw CommandError{"", kExitUsage};
        int failed = 0;
        // Goes on after a refusal, so one unreadable unit does not keep the others from being
        // reloaded. Results other than Refused count as reloaded.
        for (SpuRecord *r : units)
            if (workspace->Revert(*r).result == EditResult::Refused) {
                ++failed;
                std::printf("subpic %u: could not be reloaded\n", r->spuNumber);
            }
        // With 10 units and 1 failure this prints "9 of 10 subpics reloaded". The cast keeps the
        // subtraction unsigned, and failed cannot exceed the number of units.
        std::printf("%zu of %zu subpic%s reloaded\n",
                    units.size() - size_t(failed),
                    units.size(),
                    units.size() == 1 ? "" : "s");
        // Stricter than RunEdit: a single failure makes the command fail, even if the other units
        // were reloaded.
        if (failed)
            throw CommandError{"Some subpics could not be reloaded"};
    });
}

void AddImportBmp(CLI::App &app)
{
    auto import = std::make_shared<ImportCommand>();
    auto *im = app.add_subcommand("import-bmp",
                                  "Replace the bitmap of unit N by a frame-sized 24-bit or 4-bit "
                                  "Windows bitmap (colours mapped as export-bmp writes them)");
    im->add_option("N", import->number, "Unit number (scan order from 0)")->required();
    // A missing file is refused while parsing, before the workspace is opened.
    im->add_option("BMP", import->file, "The bitmap file")->required()->check(CLI::ExistingFile);
    im->add_flag("--auto-clut",
                 import->autoClut,
                 "Automatic colours of the pixel roles instead of the IFO's CLUT");
    im->add_flag("--save", import->save, "Write the unit back into the files");
    AddSourceOptions(im, import->source);
    im->callback([import] {
        auto workspace = OpenWorkspace(import->source);
        SpuStore &store = workspace->store();
        SpuRecord &r = UnitByNumber(store, import->number);
        // Null stands for the automatic colours, as in export-bmp.
        const Clut *clut = nullptr;
        if (!import->autoClut)
            clut = store.GetClut(r.vobId, r.cellId) ? store.GetClut(r.vobId, r.cellId) : r.clut;
        // Selected before the import, so that the bitmap is matched against the unit's current
        // sequence, the one export-bmp draws with.
        r.SelectSequence(r.currentSequence);
        const EditOutcome outcome = workspace->ImportBitmap(r,
                                                            ThreadPixelMap(),
                                                            import->file,
                                                            clut,
                                                            CurrentDisplayState());
        // Leaves before the outcome is printed and before the save, so a refused bitmap writes
        // nothing to the files even with --save.
        if (outcome.result == EditResult::Refused)
            throw CommandError{
                Format("The bitmap was not imported into subpic %ld", import->number)};
        std::printf("subpic %u: %s\n", r.spuNumber, outcome.text.c_str());
        if (import->save)
            SaveModified(*workspace);
    });
}

// The functions called here only declare options and callbacks; no workspace is opened until the
// chosen command's callback runs. A new edit command needs its call in this list, or the parser
// will not know it.
Registration registration(20, [](CLI::App &app) {
    AddSetStart(app);
    AddMove(app);
    AddBorder(app);
    AddSetDuration(app);
    AddInfinite(app);
    AddAddStop(app);
    AddFade(app);
    AddHide(app);
    AddCrop(app);
    AddContrast(app);
    AddColour(app);
    AddRevert(app);
    AddImportBmp(app);
});

} // namespace

} // namespace qm::cli
