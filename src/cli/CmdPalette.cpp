// palette and set-palette: the CLUT of a VOB/cell as the IFO gives it, and changing one
// entry of it, saved into the IFO and its .BUP (for a VobSub: its palette, in its .idx).
#include "Cli.h"
#include "base/ReportHooks.h"
#include "dvdnav/IfoInfo.h"
#include "subfiles/VobSubFile.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace qm::cli {

namespace {

// Registers two subcommands that show and change a 16-entry palette. Both open a workspace from
// the source options, let FindVcid turn the --vcid text into a VcidInfo that is sure to have a
// CLUT, and work on that object inside the workspace's store. The palette command only prints it,
// as text or JSON. The set-palette command overwrites one entry in memory, marks the VOB/cell as
// modified, and with --save goes on to the save function for a VobSub or for an IFO. Failures
// leave as CommandError.
struct PaletteCommand
{
    SourceOptions source;
    std::string vcid;
    bool json = false;
};

// The -1 and the empty string are never used as values: --entry and --rgb are both required, so
// parsing fails before the callback could see them.
struct SetPaletteCommand
{
    SourceOptions source;
    std::string vcid;
    int entry = -1;
    std::string rgb;
    bool save = false;
};

// "V/C" with a cell id (a CLUT belongs to one cell's first PGC). A VobSub has one
// palette and needs none.
VcidInfo &FindVcid(SpuStore &store, const std::string &text)
{
    // A source index means a VobSub. Its palette sits under VOB 0, cell 0, an id the V/C check
    // further down refuses, and whatever --vcid holds is ignored here.
    if (const SourceIndex *index = store.sourceIndex()) {
        VcidInfo *info = store.FindVcidInfo(0, 0);
        if (!info || !info->clut)
            throw CommandError{Format("%s has no palette", index->path.c_str())};
        return *info;
    }
    if (text.empty())
        throw CommandError{"Give the VOB/cell id with --vcid V/C", kExitUsage};
    unsigned vob = 0, cell = 0;
    char rest = 0;
    // The trailing %c catches leftover text: "1/2" converts two fields and passes, "1/2x" converts
    // three and is refused. The upper limits keep the casts below from cutting the numbers;
    // without them VOB 65537 would turn into VOB 1.
    if (std::sscanf(text.c_str(), "%u/%u%c", &vob, &cell, &rest) != 2 || vob == 0 || vob > 0xFFFF
        || cell == 0 || cell > 255)
        throw CommandError{Format("Bad --vcid %s: give V/C", text.c_str()), kExitUsage};
    VcidInfo *info = store.FindVcidInfo(uint16_t(vob), uint8_t(cell));
    // An entry can exist without a CLUT, so both are tested. Callers dereference info.clut without
    // a check of their own.
    if (!info || !info->clut)
        throw CommandError{Format("The IFO has no CLUT for VCID %u/%u", vob, cell)};
    return *info;
}

std::string PgcText(const SpuStore &store, const VcidInfo &info)
{
    // A VobSub has no program chain to name, so this is tested before the domain. For an IFO,
    // domain 0 is the titles and a higher domain is the number of a menu language unit.
    if (store.sourceIndex())
        return "the VobSub";
    return info.domain == 0 ? Format("PGC %d", info.pgc)
                            : Format("LU %d / PGC %d", info.domain, info.pgc);
}

Registration registration(40, [](CLI::App &app) {
    // CLI11 writes the parsed values into these fields after this function has returned. The
    // callback's copy of the shared pointer keeps them alive until then.
    auto palette = std::make_shared<PaletteCommand>();
    auto *p = app.add_subcommand("palette", "The CLUT of a VOB/cell, as the IFO holds it");
    p->add_option("--vcid", palette->vcid, "The VOB/cell id (V/C); not for a VobSub");
    p->add_flag("--json", palette->json, "One JSON object");
    AddSourceOptions(p, palette->source);
    p->callback([palette] {
        // The store and the VcidInfo below are references into this workspace, so it has to stay
        // in scope until the last print.
        auto workspace = OpenWorkspace(palette->source);
        SpuStore &store = workspace->store();
        const VcidInfo &info = FindVcid(store, palette->vcid);
        if (palette->json) {
            nlohmann::json entries = nlohmann::json::array();
            for (const auto &e : info.clut->rgb)
                entries.push_back({e[0], e[1], e[2]});
            // The vcid is given back as typed, so it is an empty string for a VobSub opened
            // without --vcid.
            nlohmann::json out = {{"vcid", palette->vcid},
                                  {"domain", info.domain},
                                  {"pgc", info.pgc},
                                  {"clut", entries}};
            std::printf("%s\n", out.dump().c_str());
            return;
        }
        if (store.sourceIndex())
            std::printf("Palette of %s\n", store.sourceIndex()->path.c_str());
        else
            std::printf("VCID %s: CLUT of %s\n",
                        palette->vcid.c_str(),
                        PgcText(store, info).c_str());
        // The printed numbers run from 0 and are the same ones that --entry of set-palette takes.
        for (size_t n = 0; n < info.clut->rgb.size(); ++n) {
            const auto &e = info.clut->rgb[n];
            std::printf("%2zu: %3d %3d %3d\n", n, e[0], e[1], e[2]);
        }
    });

    auto set = std::make_shared<SetPaletteCommand>();
    auto *s = app.add_subcommand("set-palette",
                                 "Change one entry of the CLUT of a VOB/cell; --save writes it "
                                 "into the IFO and its .BUP");
    s->add_option("--vcid", set->vcid, "The VOB/cell id (V/C); not for a VobSub");
    // The range check is the only guard on the index: the callback uses the entry on the
    // 16-element array without testing it again.
    s->add_option("--entry", set->entry, "The CLUT entry, 0-15")
        ->required()
        ->check(CLI::Range(0, 15));
    s->add_option("--rgb", set->rgb, "The new colour as R,G,B (0-255 each)")->required();
    s->add_flag("--save", set->save, "Write the change into the IFO file and its .BUP");
    AddSourceOptions(s, set->source);
    s->callback([set] {
        int r = -1, g = -1, b = -1;
        char rest = 0;
        // Parsed as signed int so that -1 or 256 is seen and refused rather than wrapped into a
        // byte. The extra %c refuses trailing text, as in "1,2,3,4". This runs before the
        // workspace is opened, so a mistyped colour touches no file.
        if (std::sscanf(set->rgb.c_str(), "%d,%d,%d%c", &r, &g, &b, &rest) != 3 || r < 0 || r > 255
            || g < 0 || g > 255 || b < 0 || b > 255)
            throw CommandError{Format("Bad --rgb %s: give R,G,B from 0 to 255", set->rgb.c_str()),
                               kExitUsage};
        auto workspace = OpenWorkspace(set->source);
        SpuStore &store = workspace->store();
        VcidInfo &info = FindVcid(store, set->vcid);
        info.clut->rgb[size_t(set->entry)] = {uint8_t(r), uint8_t(g), uint8_t(b)};
        // The key holds the VOB id above the low byte and the cell id in it: 0x0302 is VOB 3, cell
        // 2. The mark is set before either save is called.
        store.MarkClutModified(uint16_t(info.key >> 8), uint8_t(info.key & 0xFF));
        if (!set->save) {
            std::printf("Entry %d of the CLUT of %s is now %d,%d,%d; not saved (add --save)\n",
                        set->entry,
                        PgcText(store, info).c_str(),
                        r,
                        g,
                        b);
            return;
        }
        // A VobSub has no IFO, so it must leave through this branch before the IFO path is derived
        // from the first VOB file.
        if (const SourceIndex *index = store.sourceIndex()) {
            if (SaveVobSubPalette(store) != 0)
                throw CommandError{
                    Format("Couldn't write the palette into %s", index->path.c_str())};
            std::printf("Entry %d of the palette is now %d,%d,%d; written into %s\n",
                        set->entry,
                        r,
                        g,
                        b,
                        index->path.c_str());
            return;
        }
        const std::string ifo = VobFileSet::IfoPathFor(store.files.file(0).path);
        // Any result but 0 is a failure, and the reason is then read from the store's ifoProblem.
        if (store.SaveCluts() != 0)
            throw CommandError{Format("Couldn't write the CLUT into %s: %s",
                                      ifo.c_str(),
                                      store.ifoProblem.c_str())};
        std::printf("Entry %d of the CLUT of %s is now %d,%d,%d; written into %s and %s\n",
                    set->entry,
                    PgcText(store, info).c_str(),
                    r,
                    g,
                    b,
                    ifo.c_str(),
                    BackupPathFor(ifo).c_str());
    });
});

} // namespace

} // namespace qm::cli
