// The edit commands: each one selects units with the window's filters, applies one
// edit to every selected unit in scan order and prints what it changed; --save then
// writes every modified unit back as "Save all modifications" does.
#include "Cli.h"
#include "app/Preferences.h"
#include "app/PreferencesFile.h"
#include "app/ReportHooks.h"
#include "spu/BitmapFile.h"
#include "spu/ControlSequence.h"
#include "spu/PixelMap.h"
#include "spu/Render.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace qm::cli {

namespace {

struct EditOptions
{
    SourceOptions source;
    UnitFilter filter;
    bool save = false;
};

void AddEditOptions(CLI::App *command, EditOptions &options)
{
    AddUnitFilter(command, options.filter);
    command->add_flag("--save",
                      options.save,
                      "Write every modified unit back into the files and rewrite the fast-open "
                      "cache (nothing is written without it)");
    AddSourceOptions(command, options.source);
}

// The preferences the edits follow, from the settings file the desktop editor uses.
EditSettings LoadEditSettings()
{
    PreferencesFile file;
    Preferences prefs;
    BindAllPreferences(file, prefs);
    EditSettings settings;
    settings.forceEvenMoves = prefs.forceEvenMoves != 0;
    settings.cropBorderX = std::clamp(prefs.cropBackgroundBorderX, 0, 100);
    settings.cropBorderY = std::clamp(prefs.cropBackgroundBorderY, 0, 100);
    return settings;
}

bool LastSequenceStops(const SpuRecord &r)
{
    return r.SequenceCount() > 1 && r.FindCommand(kStpDsp, r.SequenceCount() - 1) >= 0;
}

// What one edit said about one unit; whether it changed the unit is read from the
// unit's modified flag (every unit is unmodified after the open).
using Edit = std::function<std::string(SpuStore &, SpuRecord &, PixelMap &, const EditSettings &)>;

void RunEdit(const EditOptions &options, const Edit &edit)
{
    SpuStore store;
    OpenSource(store, options.source);
    std::vector<SpuRecord *> units;
    if (!SelectUnits(store, options.filter, units))
        throw CommandError{"", kExitUsage};
    const EditSettings settings = LoadEditSettings();
    PixelMap &map = ThreadPixelMap();
    int changed = 0, refused = 0;
    for (SpuRecord *r : units) {
        const int alerts = AlertsShown();
        const bool was = r->modified;
        std::string text = edit(store, *r, map, settings);
        const bool didChange = r->modified && !was;
        const bool didRefuse = !didChange && AlertsShown() != alerts;
        changed += didChange;
        refused += didRefuse;
        if (didRefuse && text.empty())
            text = "refused";
        std::printf("subpic %u: %s%s\n",
                    r->spuNumber,
                    text.c_str(),
                    didChange || didRefuse ? "" : " (unchanged)");
    }
    std::printf("%d of %zu subpic%s changed\n", changed, units.size(), units.size() == 1 ? "" : "s");
    if (options.save)
        SaveModified(store);
    if (changed == 0 && refused > 0)
        throw CommandError{"Nothing was changed"};
}

struct StartCommand
{
    EditOptions edit;
    bool forced = false;
    bool normal = false;
};

struct MoveCommand
{
    EditOptions edit;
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

struct TypeCommand
{
    EditOptions edit;
    std::string type;
    int value = 0;
    bool allSequences = false;
};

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
    static const char *names[] = {"b", "p", "e1", "e2"};
    for (int t = 0; t < 4; ++t)
        if (name == names[t])
            return t;
    return -1;
}

std::string MoveText(int v, const char *up, const char *down, const char *unit)
{
    if (v == 0)
        return "at its home position";
    return Format("%d %s %s", v > 0 ? v : -v, unit, v > 0 ? up : down);
}

Registration registration(20, [](CLI::App &app) {
    auto start = std::make_shared<StartCommand>();
    auto *s = app.add_subcommand("set-start", "Make the selected units start forced or normal");
    auto *forced = s->add_flag("--forced", start->forced, "Forced start (FSTA_DSP)");
    auto *normal = s->add_flag("--normal", start->normal, "Normal start (STA_DSP)");
    forced->excludes(normal);
    AddEditOptions(s, start->edit);
    s->callback([start] {
        if (!start->forced && !start->normal)
            throw CommandError{"Give --forced or --normal", kExitUsage};
        const bool want = start->forced;
        RunEdit(start->edit, [want](SpuStore &, SpuRecord &r, PixelMap &, const EditSettings &) {
            if (r.HasForcedStart() == want)
                return std::string(want ? "starts forced already" : "starts normally already");
            if (qm::SetStartCommand(r, want) != 0)
                return std::string("refused: its first DCSQT has no start command");
            return std::string(want ? "forced start" : "normal start");
        });
    });

    auto move = std::make_shared<MoveCommand>();
    auto *m = app.add_subcommand("move",
                                 "Place the selected units N lines up (negative: down) and N "
                                 "pixels right (negative: left) of their home position");
    m->add_option("--vertical", move->vertical, "Lines up from the home position");
    m->add_option("--horizontal", move->horizontal, "Pixels right from the home position");
    AddEditOptions(m, move->edit);
    m->callback([move] {
        if (!move->vertical && !move->horizontal)
            throw CommandError{"Give --vertical and/or --horizontal", kExitUsage};
        auto v = move->vertical, h = move->horizontal;
        RunEdit(move->edit,
                [v, h](SpuStore &, SpuRecord &r, PixelMap &map, const EditSettings &settings) {
                    std::string text;
                    if (v) {
                        if (SetVerticalMove(r, map, *v, settings) != 0)
                            return std::string("refused: it cannot be decoded");
                        text = MoveText(r.verticalMove, "up", "down", "lines");
                        if (r.verticalMove != *v)
                            text += Format(" (limited from %d)", *v);
                    }
                    if (h) {
                        if (!text.empty())
                            text += ", ";
                        if (!CanMoveHorizontally(r)) {
                            text += "not moved sideways: its bitmap spans the full width, crop "
                                    "it first";
                        } else {
                            SetHorizontalMove(r, *h);
                            text += MoveText(r.horizontalMove, "right", "left", "pixels");
                            if (r.horizontalMove != *h)
                                text += Format(" (limited from %d)", *h);
                        }
                    }
                    return text;
                });
    });

    auto border = std::make_shared<BorderCommand>();
    auto *b = app.add_subcommand("border",
                                 "Keep the text of the selected units B lines inside the top and "
                                 "bottom of the frame");
    b->add_option("B", border->border, "Border in lines (0-120)")
        ->required()
        ->check(CLI::Range(0, 120));
    b->add_flag("--flush", border->flush, "Move the text against the nearer border");
    AddEditOptions(b, border->edit);
    b->callback([border] {
        const int lines = border->border;
        const bool flush = border->flush;
        RunEdit(border->edit,
                [lines, flush](SpuStore &, SpuRecord &r, PixelMap &map, const EditSettings &st) {
                    if (r.buttonCount > 0)
                        return std::string("a menu subpic: borders do not apply");
                    // ApplyBorder's -1 could also be a move one line down.
                    if (!r.analysed && Analyse(r, map) != 0)
                        return std::string("refused: it cannot be decoded");
                    ApplyBorder(r, map, lines, flush, st);
                    return MoveText(r.verticalMove, "up", "down", "lines");
                });
    });

    auto duration = std::make_shared<DurationCommand>();
    auto *d = app.add_subcommand("set-duration",
                                 "Set the duration (the time of the stop) of the selected units");
    d->add_option("MS", duration->ms, "Duration in milliseconds")
        ->required()
        ->check(CLI::Range(0, kMaxDurationMs));
    auto *least = d->add_flag("--at-least", duration->atLeast, "Only lengthen shorter units");
    auto *most = d->add_flag("--at-most", duration->atMost, "Only shorten longer units");
    least->excludes(most);
    AddEditOptions(d, duration->edit);
    d->callback([duration] {
        const int ms = duration->ms;
        const bool atLeast = duration->atLeast, atMost = duration->atMost;
        RunEdit(duration->edit, [=](SpuStore &, SpuRecord &r, PixelMap &, const EditSettings &) {
            if (!LastSequenceStops(r))
                return std::string("shown until the next subpic: add-stop first");
            const int now = DelayMs(r, -1);
            if ((atLeast && now >= ms) || (atMost && now <= ms))
                return Format("lasts %d ms", now);
            qm::SetDuration(r, ms, -1);
            return Format("lasts %d ms", DelayMs(r, -1));
        });
    });

    auto infinite = std::make_shared<EditOptions>();
    auto *i = app.add_subcommand("infinite",
                                 "Remove the stop of the selected units: each is shown until the "
                                 "next one");
    AddEditOptions(i, *infinite);
    i->callback([infinite] {
        RunEdit(*infinite, [](SpuStore &, SpuRecord &r, PixelMap &, const EditSettings &) {
            if (!LastSequenceStops(r))
                return std::string("shown until the next subpic already");
            RemoveStop(r);
            return std::string("stop removed");
        });
    });

    auto addStop = std::make_shared<EditOptions>();
    auto *a = app.add_subcommand("add-stop",
                                 "Give the selected units without a timed stop one, a frame "
                                 "after their last DCSQT");
    AddEditOptions(a, *addStop);
    a->callback([addStop] {
        RunEdit(*addStop, [](SpuStore &, SpuRecord &r, PixelMap &map, const EditSettings &) {
            if (LastSequenceStops(r))
                return Format("stops at %d ms already", DelayMs(r, -1));
            if (AddStop(r, map) != 0)
                return std::string();
            return Format("stop added at %d ms", DelayMs(r, -1));
        });
    });

    auto fade = std::make_shared<FadeCommand>();
    auto *f = app.add_subcommand("fade", "Add or remove a fade-in on the selected units");
    auto *add = f->add_flag("--add", fade->add, "Fade in over the first eighth of the duration");
    auto *remove = f->add_flag("--remove", fade->remove, "Remove the fade");
    add->excludes(remove);
    AddEditOptions(f, fade->edit);
    f->callback([fade] {
        if (!fade->add && !fade->remove)
            throw CommandError{"Give --add or --remove", kExitUsage};
        const bool adding = fade->add;
        RunEdit(fade->edit, [adding](SpuStore &, SpuRecord &r, PixelMap &map, const EditSettings &) {
            if (adding) {
                if (AddFadeIn(r, map, false) == 0)
                    return Format("fade-in added (%d steps)", r.SequenceCount() - 2);
                return std::string(
                    r.SequenceCount() == 2 ? "" : "no fade-in: it has not exactly two DCSQTs");
            }
            if (RemoveFade(r, map) == 0)
                return std::string("fade removed");
            return std::string("no fade to remove");
        });
    });

    auto hide = std::make_shared<EditOptions>();
    auto *h = app.add_subcommand("hide", "Make the bitmap of the selected units all background");
    AddEditOptions(h, *hide);
    h->callback([hide] {
        RunEdit(*hide, [](SpuStore &, SpuRecord &r, PixelMap &map, const EditSettings &st) {
            if (HideBitmap(r, map, st) != 0)
                return std::string("not hidden: it could not be encoded again");
            return std::string("hidden");
        });
    });

    auto crop = std::make_shared<EditOptions>();
    auto *c = app.add_subcommand("crop",
                                 "Crop the background around the text of the selected units "
                                 "(they go back to their home position first)");
    AddEditOptions(c, *crop);
    c->callback([crop] {
        RunEdit(*crop, [](SpuStore &, SpuRecord &r, PixelMap &map, const EditSettings &st) {
            if (EncodeUnit(r, map, true, st.Encode()) != 0)
                return std::string("not cropped: it could not be encoded again");
            return Format("cropped to %dx%d at %d,%d", r.width, r.height, r.area[0], r.area[1]);
        });
    });

    auto contrast = std::make_shared<TypeCommand>();
    auto *k = app.add_subcommand("contrast",
                                 "Set the contrast (0 transparent - 15 opaque) of a pixel type of "
                                 "the selected units");
    k->add_option("--type", contrast->type, "b, p, e1, e2, or all (every type but the background)")
        ->required()
        ->check(CLI::IsMember({"b", "p", "e1", "e2", "all"}));
    k->add_option("VALUE", contrast->value, "Contrast 0-15")->required()->check(CLI::Range(0, 15));
    k->add_flag("--all-sequences", contrast->allSequences, "In every DCSQT, not only the first");
    AddEditOptions(k, contrast->edit);
    k->callback([contrast] {
        const int type = PixelType(contrast->type);
        const int value = contrast->value;
        const bool all = contrast->allSequences;
        const std::string name = contrast->type;
        RunEdit(contrast->edit, [=](SpuStore &, SpuRecord &r, PixelMap &map, const EditSettings &) {
            r.allSequences = all;
            if (SetContrast(r, map, value, type < 0 ? 4 : type) != 0)
                return std::string("refused: it cannot be decoded");
            return Format("contrast of %s set to %d", name.c_str(), value);
        });
    });

    auto colour = std::make_shared<TypeCommand>();
    auto *o
        = app.add_subcommand("colour", "Set the CLUT index of a pixel type of the selected units");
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
        const std::string name = colour->type;
        RunEdit(colour->edit, [=](SpuStore &, SpuRecord &r, PixelMap &, const EditSettings &) {
            r.allSequences = all;
            SetColour(r, value, type);
            return Format("colour of %s set to %d", name.c_str(), value);
        });
    });

    auto revert = std::make_shared<EditOptions>();
    auto *v = app.add_subcommand("revert",
                                 "Reload the selected units from the files, as \"Reload all SPUs "
                                 "from file\" does");
    AddUnitFilter(v, revert->filter);
    AddSourceOptions(v, revert->source);
    v->callback([revert] {
        SpuStore store;
        OpenSource(store, revert->source);
        std::vector<SpuRecord *> units;
        if (!SelectUnits(store, revert->filter, units))
            throw CommandError{"", kExitUsage};
        int failed = 0;
        for (SpuRecord *r : units)
            if (r->Reload() != 0) {
                ++failed;
                std::printf("subpic %u: could not be reloaded\n", r->spuNumber);
            }
        std::printf("%zu of %zu subpic%s reloaded\n",
                    units.size() - size_t(failed),
                    units.size(),
                    units.size() == 1 ? "" : "s");
        if (failed)
            throw CommandError{"Some subpics could not be reloaded"};
    });

    auto import = std::make_shared<ImportCommand>();
    auto *im = app.add_subcommand("import-bmp",
                                  "Replace the bitmap of unit N by a frame-sized 24-bit or 4-bit "
                                  "Windows bitmap (colours mapped as export-bmp writes them)");
    im->add_option("N", import->number, "Unit number (scan order from 0)")->required();
    im->add_option("BMP", import->file, "The bitmap file")->required()->check(CLI::ExistingFile);
    im->add_flag("--auto-clut",
                 import->autoClut,
                 "Automatic colours of the pixel roles instead of the IFO's CLUT");
    im->add_flag("--save", import->save, "Write the unit back into the files");
    AddSourceOptions(im, import->source);
    im->callback([import] {
        SpuStore store;
        OpenSource(store, import->source);
        SpuRecord &r = UnitByNumber(store, import->number);
        const Clut *clut = nullptr;
        if (!import->autoClut)
            clut = store.GetClut(r.vobId, r.cellId) ? store.GetClut(r.vobId, r.cellId) : r.clut;
        r.SelectSequence(r.currentSequence);
        if (LoadBmp(r,
                    ThreadPixelMap(),
                    import->file,
                    clut,
                    nullptr,
                    CurrentDisplayState(),
                    LoadEditSettings())
            != 0)
            throw CommandError{
                Format("The bitmap was not imported into subpic %ld", import->number)};
        std::printf("subpic %u: bitmap imported, %dx%d at %d,%d\n",
                    r.spuNumber,
                    r.width,
                    r.height,
                    r.area[0],
                    r.area[1]);
        if (import->save)
            SaveModified(store);
    });
});

} // namespace

} // namespace qm::cli
