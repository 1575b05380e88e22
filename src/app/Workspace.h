// The workspace both front ends drive: the store with its opened source, the settings the
// engine's operations take from the preferences, the recent-files list, the save sequence
// and the edits of one unit. The window and quillmarch-cli reach the engine through it,
// so they apply the same limits and learn the same named results.
//
// Threads: SaveAll and FastOpenEntry may run on a job thread while the interface waits;
// everything else runs on the interface thread (the CLI's only thread). Messages go
// through the report hooks, as everywhere in the engine.
#pragma once

#include "app/LastModification.h"
#include "app/WorkspaceSettings.h"
#include "vob/FastOpenCache.h"
#include "vob/SpuStore.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class PixelMap;
struct DisplayState;
struct Preferences;

// What an edit did to one unit.
enum class EditResult {
    Changed,   // the unit's bytes changed (it is now modified)
    Unchanged, // it already was as asked, or the edit does not apply to it
    Refused,   // the edit could not be made (the unit is as it was)
};

struct EditOutcome
{
    EditResult result = EditResult::Unchanged;
    // What the edit made of the unit, or why it left it ("lasts 2000 ms", "refused: it
    // cannot be decoded"); empty when the engine reported the reason itself.
    std::string text;
};

enum class SaveResult {
    Saved,         // every modification is in the files
    NothingToSave, // no unit and no CLUT was modified
    ReadOnly,      // the source is open read-only: nothing was written
    Refused,       // an interrupted save waits to be rolled back: nothing was written
    Failed,        // some unit or the CLUTs could not be written (reported; still marked)
};

struct SaveReport
{
    SaveResult result = SaveResult::NothingToSave;
    int unitsSaved = 0;
    int unitsFailed = 0;
    bool clutsFailed = false;
};

enum class UndoResult {
    Undone,        // the files are as they were before the last save or re-timing
    NothingToUndo, // the set has no journal of a finished save
    Refused,       // a file changed since, the journal is damaged, or an interrupted save
                   // waits to be rolled back: nothing was written
    Failed,        // a file could not be written; the next open offers to finish it
};

struct UndoReport
{
    UndoResult result = UndoResult::NothingToUndo;
    std::string message; // what happened, for the user
};

// The language of a unit's subpicture stream as the store's IFO gives it for the unit's
// VOB/cell (ISO 639-1, "en"), empty when unknown. The recognition settings ask it.
std::string StreamLanguage(const SpuStore &store, const SpuRecord &unit);

class Workspace
{
public:
    // The recent-files list lives in configDir (empty: a list that never writes).
    explicit Workspace(const std::filesystem::path &configDir);
    Workspace(const Workspace &) = delete;
    Workspace &operator=(const Workspace &) = delete;

    SpuStore &store() { return store_; }
    const SpuStore &store() const { return store_; }
    FastOpenCache &mru() { return mru_; }
    const FastOpenCache &mru() const { return mru_; }

    // A lock that every edit of a unit holds while it changes the unit's bytes; whoever
    // reads units on another thread meanwhile (the preview's painting while it plays)
    // takes it too. Null: no lock (the CLI has one thread).
    void SetUnitLock(std::recursive_mutex *lock) { unitLock_ = lock; }
    std::recursive_mutex *UnitLock() const { return unitLock_; }

    // Derives the settings of the edits, the recognition and the hearing-impaired
    // removal from the preferences (at start-up and after the preferences dialog).
    void ApplyPreferences(const Preferences &prefs);
    const WorkspaceSettings &settings() const { return settings_; }

    // Sources. OpenSup resets the store and reads the .sup file; 0 or -1.
    int OpenSup(const std::string &path);
    // Resets the store and makes the VobSub named by path (its .idx or its .sub) the
    // source: the .sub is the set's one file, timed, coloured and named by the .idx. The
    // front end then scans it as it scans VOB files. 0, or -1 (reported).
    int PrepareVobSub(const std::string &path);
    // True when the source is a VobSub with its index.
    bool IsVobSubSource() const { return store_.sourceIndex() != nullptr; }
    // Loads entry k of the recent files (it becomes entry 0 first), reading only the
    // cached sectors. 0, or -1 when the entry does not exist or its files cannot be read.
    int FastOpenEntry(int k);
    // After a scan of VOB files or a save: the set's fast-open cache is written and moved
    // to the front of the recent files. Nothing for a .sup source.
    void RememberSet();

    // "Save All Changes": for VOB files the modified CLUTs into the IFO and its .BUP,
    // every modified unit into its packs, the files reopened and the fast-open cache
    // rewritten; for a .sup source the file rewritten in place and then the CLUTs into
    // the IFO loaded for it, if any; for a VobSub the palette into the .idx and the units
    // into their packs of the .sub. Progress goes through the store.
    SaveReport SaveAll();
    // "Undo last save": the set's files put back, from its journal, as they were before
    // its last finished save, CLUT save or re-timing run. Refused, with nothing written,
    // when one of them changed since. The store no longer describes the files afterwards:
    // the caller opens them again.
    UndoReport UndoLastSave();
    // True when the open set has a finished save or re-timing to undo.
    bool CanUndo() const;

    // The units and CLUTs waiting to be saved.
    int ModifiedUnits() const;
    bool HasModifications() const;

    // Edits of one unit. Each decodes the unit into map when it needs its pixels.
    EditOutcome SetStart(SpuRecord &spu, bool forced);
    EditOutcome Move(SpuRecord &spu,
                     PixelMap &map,
                     std::optional<int> vertical,
                     std::optional<int> horizontal);
    EditOutcome Border(SpuRecord &spu, PixelMap &map, int lines, bool flush);
    EditOutcome SetDuration(SpuRecord &spu, int ms, DurationMode mode);
    EditOutcome RemoveStop(SpuRecord &spu);
    EditOutcome AddStop(SpuRecord &spu, PixelMap &map);
    // quiet: the reasons a fade does not fit are not shown (a batch goes on without boxes).
    EditOutcome AddFade(SpuRecord &spu, PixelMap &map, bool quiet = false);
    EditOutcome RemoveFade(SpuRecord &spu, PixelMap &map);
    EditOutcome Hide(SpuRecord &spu, PixelMap &map);
    EditOutcome Crop(SpuRecord &spu, PixelMap &map);
    // type 0-3 one pixel type, -1 every type but the background.
    EditOutcome SetContrast(SpuRecord &spu, PixelMap &map, int type, int value, bool allSequences);
    EditOutcome SetColour(SpuRecord &spu, int type, int clutIndex, bool allSequences);
    // Replaces the bitmap by a frame-sized BMP in the colours of clut (null: the
    // automatic colours of state).
    EditOutcome ImportBitmap(SpuRecord &spu,
                             PixelMap &map,
                             const std::string &path,
                             const Clut *clut,
                             const DisplayState &state);
    // Reloads the unit from the files, discarding its changes.
    EditOutcome Revert(SpuRecord &spu);

    // The changes made last to one subpicture (the window records them; cleared at every
    // workspace reset).
    LastModification &lastModification() { return last_; }
    const LastModification &lastModification() const { return last_; }
    // "Apply last modifications" (Ctrl-V) on one unit: the moves and borders (with
    // flush), the contrasts and colours in the recorded DCSQT choice, then crop, start
    // command, duration, stop removal, fade and hide. A unit without the recorded DCSQT
    // gets the changes before the contrasts only.
    EditOutcome ApplyLastModification(SpuRecord &spu,
                                      PixelMap &map,
                                      const LastModification &m,
                                      bool flush);
    // The apply-to-all job's changes on one unit, the checked ones with the recorded
    // values, in this order: vertical position, borders, crop, horizontal position,
    // fade, transparency, hide, colour, duration, start command. A unit without the
    // recorded single DCSQT is left at the transparency step. Fades are added quietly.
    EditOutcome ApplyChosen(SpuRecord &spu,
                            PixelMap &map,
                            const LastModification &m,
                            const ApplyAllChoice &choice);
    // "Apply to all selected": ApplyChosen on every unit in order, until the store's
    // abort request is set; progress (index x 100) / (count + 1) after each unit. One
    // outcome per unit worked on. May run on a job thread.
    std::vector<EditOutcome> ApplyToAll(const std::vector<SpuRecord *> &units,
                                        const LastModification &m,
                                        const ApplyAllChoice &choice);

    // Retiming: the message that refuses it for this source (empty when allowed).
    std::string RetimeRefusal(bool single) const;
    // One unit by seconds, or to the start `seconds` (on its raw PTS) when absolute, on
    // the interface thread; the selection (the store's) by seconds, possibly on a job
    // thread. Both then reopen the files and, when a unit changed, rewrite the set's
    // fast-open cache. The VOB and IFO files change at once (UndoLastSave puts them back).
    RetimeReport RetimeUnit(SpuRecord &spu, double seconds, bool absolute);
    RetimeReport RetimeSelection(double seconds);

private:
    // Reopens the files after a retiming run and keeps the cache in step.
    void FinishRetime(const RetimeReport &report);
    // The recognition settings' language hook, pointing at this workspace's store.
    void HookLanguages();

    SpuStore store_;
    std::recursive_mutex *unitLock_ = nullptr;
    WorkspaceSettings settings_;
    FastOpenCache mru_;
    LastModification last_;
};

// The name of a pixel type as the CLI and the messages write it: b, p, e1, e2.
const char *PixelTypeName(int type);

} // namespace qm
