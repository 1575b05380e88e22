// The workspace: the save sequence and the edits of one unit with their named results.
#include "app/Workspace.h"

#include "app/Preferences.h"
#include "base/ReportHooks.h"
#include "base/WriteJournal.h"
#include "spu/BitmapFile.h"
#include "spu/ControlSequence.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "subfiles/SupFile.h"
#include "subfiles/VobSubFile.h"
#include "vob/JournalPlaces.h"

#include <algorithm>

namespace qm {

namespace {

// A unit with a single sequence counts as having no stop here, even if that sequence holds the
// command. SetDuration, RemoveStop and AddStop all branch on this answer.
bool LastSequenceStops(const SpuRecord &r)
{
    return r.SequenceCount() > 1 && r.FindCommand(kStpDsp, r.SequenceCount() - 1) >= 0;
}

// The first sequence has the commands a move is written into.
bool HoldsMoves(const SpuRecord &r)
{
    return r.FindCommand(kSetDarea, 0) >= 0 && r.FindCommand(kSetDspxa, 0) >= 0;
}

// The sign picks the direction word and the magnitude is printed without it: -4 with "up", "down"
// and "lines" gives "4 lines down".
std::string MoveText(int v, const char *up, const char *down, const char *unit)
{
    if (v == 0)
        return "at its home position";
    return Format("%d %s %s", v > 0 ? v : -v, unit, v > 0 ? up : down);
}

// The text may stay empty where the failing operation has reported the problem itself; Steps::Add
// then puts a plain "refused" into a joined text.
EditOutcome Refused(std::string text = {})
{
    return EditOutcome{EditResult::Refused, std::move(text)};
}

// The edits below return this after a success too. Inside Changing the result is provisional: it
// is replaced by Changed when the comparison finds a difference, so an edit has to tell apart just
// refusal and the rest.
EditOutcome Unchanged(std::string text)
{
    return EditOutcome{EditResult::Unchanged, std::move(text)};
}

// Runs one edit and names what it did: unless it refused, the unit changed when its
// bytes differ afterwards or the edit marked it modified. The units' lock, when there is
// one, is held meanwhile.
template<class F>
EditOutcome Changing(std::recursive_mutex *unitLock, SpuRecord &spu, F &&edit)
{
    // Declared outside the if so that the lock lasts until the function returns, covering the
    // first copy, the edit and the comparison. Without a mutex the guard stays empty.
    std::unique_lock<std::recursive_mutex> guard;
    if (unitLock)
        guard = std::unique_lock<std::recursive_mutex>(*unitLock);
    // The buffer may be longer or shorter than the unit's size, so the copy takes the smaller of
    // the two and never reads past the end.
    const std::vector<uint8_t> before(spu.bytes.begin(),
                                      spu.bytes.begin()
                                          + std::min<size_t>(spu.size, spu.bytes.size()));
    const bool wasModified = spu.modified;
    EditOutcome outcome = edit();
    // A refusal is passed on with its text, without looking at the bytes.
    if (outcome.result == EditResult::Refused)
        return outcome;
    // The sizes are compared first because this form of std::equal takes the length of the second
    // range from the first: a unit that grew but kept its old beginning would otherwise pass as
    // equal.
    const bool sameBytes
        = spu.size == before.size() && std::equal(before.begin(), before.end(), spu.bytes.begin());
    // The flag tells something just when it goes from clear to set. A unit that was modified
    // before and is moved to where it already stands has equal bytes and an old flag, so it comes
    // out as Unchanged.
    const bool changed = !sameBytes || (spu.modified && !wasModified);
    outcome.result = changed ? EditResult::Changed : EditResult::Unchanged;
    return outcome;
}

// Several edits of one unit as one outcome: their texts joined; Changed when the unit's
// bytes changed, else Refused when one of them was refused.
class Steps
{
public:
    void Add(const EditOutcome &o)
    {
        // Once set, the flag stays set: later steps that succeed do not clear an earlier refusal.
        refused_ |= o.result == EditResult::Refused;
        Note(o.text.empty() && o.result == EditResult::Refused ? std::string("refused") : o.text);
    }
    void Note(const std::string &text)
    {
        // Empty texts are dropped before the separator is added, so the joined text has no stray
        // "; ".
        if (text.empty())
            return;
        if (!text_.empty())
            text_ += "; ";
        text_ += text;
    }
    // Never says Changed, since the steps' own results are not added up; Combined finds that out
    // by comparing the unit before and after.
    EditOutcome Outcome() const
    {
        return EditOutcome{refused_ ? EditResult::Refused : EditResult::Unchanged, text_};
    }

private:
    bool refused_ = false;
    std::string text_;
};

// The comparison spans all steps together, so the steps' separate results matter here just for
// refusals. The callback gets the log and may return early, which leaves out the remaining steps
// but keeps what was noted so far.
template<class F>
EditOutcome Combined(SpuRecord &spu, F &&steps)
{
    const std::vector<uint8_t> before(spu.bytes.begin(),
                                      spu.bytes.begin()
                                          + std::min<size_t>(spu.size, spu.bytes.size()));
    const bool wasModified = spu.modified;
    Steps log;
    steps(log);
    EditOutcome outcome = log.Outcome();
    const bool sameBytes
        = spu.size == before.size() && std::equal(before.begin(), before.end(), spu.bytes.begin());
    // A change outranks a refusal: when a move succeeds and the crop after it is refused, the
    // outcome is Changed and the joined text still tells of the refused crop.
    if (!sameBytes || (spu.modified && !wasModified))
        outcome.result = EditResult::Changed;
    // Reached when no step ran or none had anything to say, for example with nothing recorded or
    // no box checked.
    if (outcome.text.empty())
        outcome.text = "nothing to repeat";
    return outcome;
}

// The recorded DCSQT choice on the unit: "All DCSQTs", or the one DCSQT, which the unit
// must have; false when it has not.
bool TakeSequenceChoice(SpuRecord &spu, const LastModification &m, Steps &log)
{
    spu.allSequences = m.allSequences;
    if (m.allSequences)
        return true;
    // Valid numbers run from 0 to SequenceCount() - 1, so a unit with two DCSQTs is turned down
    // for number 2. The test has to precede the cast below, which would turn -1 into a huge index.
    if (m.sequence < 0 || m.sequence >= spu.SequenceCount()) {
        // A note, not a refusal: the outcome is still Unchanged or Changed depending on the steps
        // before it.
        log.Note(Format("it has no DCSQT %d: the rest is left out", m.sequence));
        return false;
    }
    spu.SelectSequence(uint32_t(m.sequence));
    return true;
}

// The recorded contrasts, and the recorded colours, in the recorded DCSQT choice; false
// when the unit has not that DCSQT (the rest of the changes are then left out).
bool RepeatContrasts(
    Workspace &w, SpuRecord &spu, PixelMap &map, const LastModification &m, Steps &log)
{
    if (!TakeSequenceChoice(spu, m, log))
        return false;
    // Bit k of the mask says that contrasts[k] was recorded: mask 5 repeats b (0) and e1 (2). The
    // all-pixels choice has its own bit, comes last, and is passed on as type -1, which
    // SetContrast understands as all.
    for (int k = 0; k <= kAllPixelsChoice; ++k)
        if (m.contrastMask & (1 << k))
            log.Add(w.SetContrast(spu,
                                  map,
                                  k == kAllPixelsChoice ? -1 : k,
                                  m.contrasts[size_t(k)],
                                  m.allSequences));
    return true;
}

// Takes the sequence choice again because the contrasts may not have been repeated before it.
// Colours have no all-pixels choice, so just bits 0 to 3 count: mask 9 repeats b and e2.
bool RepeatColours(Workspace &w, SpuRecord &spu, const LastModification &m, Steps &log)
{
    if (!TakeSequenceChoice(spu, m, log))
        return false;
    for (int k = 0; k < 4; ++k)
        if (m.colourMask & (1 << k))
            log.Add(w.SetColour(spu, k, m.colours[size_t(k)], m.allSequences));
    return true;
}

} // namespace

// Any number outside 0 to 3 reads as "all", which covers the -1 that callers of SetContrast pass
// for all pixels.
const char *PixelTypeName(int type)
{
    static const char *names[] = {"b", "p", "e1", "e2"};
    return type >= 0 && type < 4 ? names[type] : "all";
}

Workspace::Workspace(const std::filesystem::path &configDir)
    : mru_(configDir)
{
    // The default settings need the language lookup too, since a workspace may be used before
    // ApplyPreferences is called.
    HookLanguages();
}

void Workspace::ApplyPreferences(const Preferences &prefs)
{
    // The assignment replaces the whole settings, including both language functions, so they have
    // to be hooked in again right after it.
    settings_ = WorkspaceSettingsFrom(prefs);
    HookLanguages();
}

// The function captures this workspace and looks into the store at each call, so it follows
// whatever set is open then. A copy of the settings must not be used for a lookup after the
// workspace is gone.
void Workspace::HookLanguages()
{
    auto language = [this](const SpuRecord &unit) { return StreamLanguage(store_, unit); };
    settings_.ocr.languageOf = language;
    settings_.hearingImpaired.ocr.languageOf = language;
}

std::string StreamLanguage(const SpuStore &store, const SpuRecord &unit)
{
    const VcidInfo *info = store.FindVcidInfo(unit.vobId, unit.cellId);
    // No information for the unit's VOB and cell, or a stream number beyond the language table,
    // gives an empty text.
    if (!info || unit.streamNumber >= info->spLanguage.size())
        return {};
    const auto &code = info->spLanguage[unit.streamNumber];
    std::string text;
    // Bytes other than ASCII letters are skipped and the case is kept. Exactly two letters must
    // remain: 'e', 'n' gives "en", while 'e' and a zero byte give an empty text.
    for (char c : code)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            text += c;
    return text.size() == 2 ? text : std::string();
}

int Workspace::OpenSup(const std::string &path)
{
    return LoadSup(store_, path);
}

int Workspace::PrepareVobSub(const std::string &path)
{
    // The qualification is needed: inside the class the plain name finds the member, which would
    // call itself with the wrong arguments. The same goes for the other qm:: calls below.
    return qm::PrepareVobSub(store_, path);
}

int Workspace::FastOpenEntry(int k)
{
    if (k < 0 || k >= mru_.Count())
        return -1;
    // The chosen entry goes to the front first, and the open below then takes entry 0. The new
    // order stays even when the open fails.
    if (k > 0)
        mru_.MoveToFront(k);
    return FastOpen(store_, mru_.EntryPath(0));
}

// Does nothing for a SUP source or for a set that was not scanned from VOBs, so callers need not
// check the kind of source.
void Workspace::RememberSet()
{
    if (store_.scannedFromVobs && !store_.supSource)
        mru_.SaveCacheForSet(store_);
}

// SaveAll counts before and after writing: units still marked modified afterwards are the ones
// that failed.
int Workspace::ModifiedUnits() const
{
    int n = 0;
    for (const SpuRecord *r : store_.MasterSnapshot())
        n += r->modified;
    return n;
}

bool Workspace::HasModifications() const
{
    return store_.HasModifications();
}

// Writes by one of three routes, depending on the source: SUP file, VobSub pair, or VOB set. A
// failure of the CLUTs does not keep the units from being written. With 5 modified units of which
// 2 are still marked afterwards, the report says 2 failed and 3 saved.
SaveReport Workspace::SaveAll()
{
    SaveReport report;
    const int modified = ModifiedUnits();
    // Asked of the store rather than taken from the count, because changed CLUTs need saving even
    // when no unit is modified. A read-only set without changes thus returns the untouched report,
    // not ReadOnly.
    if (!store_.HasModifications())
        return report;
    if (!store_.writable) {
        report.result = SaveResult::ReadOnly;
        return report;
    }
    store_.progress = 0;
    // SaveSup gives one result for the whole file, so its failure counts every modified unit as
    // failed. With just CLUT changes the file is not written at all.
    if (store_.supSource) {
        // The file first, then the CLUTs into the IFO read for it (none: nothing to do).
        if (modified > 0 && SaveSup(store_, std::string()) != 0)
            report.unitsFailed = modified;
        if (store_.SaveCluts() != 0) {
            report.clutsFailed = true;
            AlertMessage("Couldn't write the changed CLUTs into the IFO file: " + store_.ifoProblem);
        }
    } else if (store_.sourceIndex()) {
        // The palette lives in the .idx; the units in their packs of the .sub.
        if (SaveVobSubPalette(store_) != 0)
            report.clutsFailed = true;
        store_.SaveAll();
        report.unitsFailed = ModifiedUnits();
    } else {
        // The CLUTs and the units are one operation of the set's journal: one undo.
        if (!store_.BeginWrites("save")) {
            report.result = SaveResult::Refused;
            return report;
        }
        if (store_.SaveCluts() != 0) {
            report.clutsFailed = true;
            AlertMessage("Couldn't write the changed CLUTs into the IFO file: " + store_.ifoProblem);
        }
        store_.SaveAll(); // reopens the files
        store_.EndWrites();
        report.unitsFailed = ModifiedUnits();
        // Comes after the writing so that the remembered entry describes the files as they are
        // now.
        RememberSet();
    }
    store_.progress = 100;
    // Held at 0 in case more units are marked modified afterwards than before.
    report.unitsSaved = std::max(0, modified - report.unitsFailed);
    report.result
        = report.unitsFailed || report.clutsFailed ? SaveResult::Failed : SaveResult::Saved;
    return report;
}

// Stricter than UndoLastSave, which also takes up a journal that is not complete and answers with
// the reason for refusing it.
bool Workspace::CanUndo() const
{
    const std::string anchor = store_.JournalAnchor();
    if (anchor.empty())
        return false;
    const std::filesystem::path path = JournalPlacesFor(anchor).Existing();
    return !path.empty() && JournalStatusOf(path) == JournalStatus::Complete;
}

// Works on the files through their journal and does not reload the store's units or reopen its
// files here.
UndoReport Workspace::UndoLastSave()
{
    UndoReport report;
    const std::string anchor = store_.JournalAnchor();
    // Having no anchor and having no journal both end as an empty path, and so share one message.
    const std::filesystem::path path
        = anchor.empty() ? std::filesystem::path() : JournalPlacesFor(anchor).Existing();
    if (path.empty()) {
        report.message = "There is no save of these files to undo";
        return report;
    }
    // Read before the undo, because the messages below name the operation whatever the undo does
    // with the journal.
    const JournalContents journal = ReadJournal(path);
    // Each problem starts with its own line break, so the list can be put straight behind a
    // message and an empty list adds nothing.
    auto lines = [](const std::vector<std::string> &problems) {
        std::string text;
        for (const auto &p : problems)
            text += "\n" + p;
        return text;
    };
    const RollbackReport undo = UndoJournal(path);
    switch (undo.result) {
    case RollbackResult::Done:
    case RollbackResult::Partial: {
        std::string names;
        for (const auto &f : undo.files)
            names += (names.empty() ? "" : ", ") + std::filesystem::path(f).filename().string();
        report.result = UndoResult::Undone;
        report.message = Format("Undid the %s: %s are as they were before it",
                                journal.what.c_str(),
                                names.c_str());
        // The set's fast-open entry lists the sectors as they were after the save.
        if (const int entry = mru_.FindCache(store_, true); entry >= 0)
            mru_.Remove(entry);
        break;
    }
    case RollbackResult::NoJournal:
        report.message = "There is no save of these files to undo";
        break;
    case RollbackResult::Incomplete:
        report.result = UndoResult::Refused;
        report.message = store_.JournalRefusal();
        break;
    case RollbackResult::Changed:
        report.result = UndoResult::Refused;
        report.message = Format("The %s can't be undone:%s",
                                journal.what.c_str(),
                                lines(undo.problems).c_str());
        break;
    case RollbackResult::Damaged:
        report.result = UndoResult::Refused;
        report.message = Format("The journal %s is damaged: the %s can't be undone%s",
                                path.c_str(),
                                journal.what.c_str(),
                                lines(undo.problems).c_str());
        break;
    case RollbackResult::Failed:
        report.result = UndoResult::Failed;
        report.message = Format("Undoing the %s failed:%s\nOpen the files again to finish "
                                "putting them back.",
                                journal.what.c_str(),
                                lines(undo.problems).c_str());
        break;
    }
    return report;
}

EditOutcome Workspace::SetStart(SpuRecord &spu, bool forced)
{
    return Changing(unitLock_, spu, [&] {
        // Checked first, so a unit that already starts as wanted is left untouched.
        if (spu.HasForcedStart() == forced)
            return Unchanged(forced ? "starts forced already" : "starts normally already");
        if (SetStartCommand(spu, forced) != 0)
            return Refused("refused: its first DCSQT has no start command");
        return Unchanged(forced ? "forced start" : "normal start");
    });
}

// Both values are positions counted from home, not steps, so repeating a move leaves the unit
// where it is. A failed vertical move ends the edit before the horizontal one is tried; a failed
// horizontal move is just noted, so that a vertical move made before it still counts.
EditOutcome Workspace::Move(SpuRecord &spu,
                            PixelMap &map,
                            std::optional<int> vertical,
                            std::optional<int> horizontal)
{
    return Changing(unitLock_, spu, [&] {
        std::string text;
        if (vertical) {
            if (SetVerticalMove(spu, map, *vertical, settings_.edit) != 0)
                return Refused(HoldsMoves(spu) ? "refused: it cannot be decoded"
                                               : "refused: it has no display area to move");
            // The text gives the position reached, which may fall short of the one asked for: 60
            // asked and 40 reached reads "40 lines up (limited from 60)".
            text = MoveText(spu.verticalMove, "up", "down", "lines");
            if (spu.verticalMove != *vertical)
                text += Format(" (limited from %d)", *vertical);
        }
        if (horizontal) {
            if (!text.empty())
                text += ", ";
            if (!CanMoveHorizontally(spu)) {
                text += "not moved sideways: its bitmap spans the full width, crop it first";
            } else if (SetHorizontalMove(spu, *horizontal) != 0) {
                text += "not moved sideways: it has no display area to move";
            } else {
                text += MoveText(spu.horizontalMove, "right", "left", "pixels");
                if (spu.horizontalMove != *horizontal)
                    text += Format(" (limited from %d)", *horizontal);
            }
        }
        return Unchanged(text);
    });
}

EditOutcome Workspace::Border(SpuRecord &spu, PixelMap &map, int lines, bool flush)
{
    return Changing(unitLock_, spu, [&] {
        const BorderMove move = FitBorder(spu, map, lines, flush, settings_.edit);
        // A menu unit is no failure and comes out as Unchanged. For a fit, the text tells the
        // resulting vertical move, not the border's height.
        switch (move.fit) {
        case BorderFit::MenuUnit:
            return Unchanged("a menu subpic: borders do not apply");
        case BorderFit::NotDecoded:
            return Refused("refused: it cannot be decoded");
        case BorderFit::TooHigh:
            return Refused(); // reported
        case BorderFit::Fits:
            break;
        }
        return Unchanged(MoveText(spu.verticalMove, "up", "down", "lines"));
    });
}

EditOutcome Workspace::SetDuration(SpuRecord &spu, int ms, DurationMode mode)
{
    return Changing(unitLock_, spu, [&] {
        if (!LastSequenceStops(spu))
            return Unchanged("shown until the next subpic: add-stop first");
        const int now = DelayMs(spu, -1);
        // AtLeast 2000 leaves a unit of 2500 ms alone, and AtMost 2000 one of 1500 ms.
        // DurationMode::Set passes both tests and goes on to the change.
        if ((mode == DurationMode::AtLeast && now >= ms)
            || (mode == DurationMode::AtMost && now <= ms))
            return Unchanged(Format("lasts %d ms", now));
        qm::SetDuration(spu, ms, -1);
        // Read back from the unit, because the stored delay need not match the requested
        // milliseconds exactly.
        return Unchanged(Format("lasts %d ms", DelayMs(spu, -1)));
    });
}

EditOutcome Workspace::RemoveStop(SpuRecord &spu)
{
    return Changing(unitLock_, spu, [&] {
        if (!LastSequenceStops(spu))
            return Unchanged("shown until the next subpic already");
        if (qm::RemoveStop(spu) != 0)
            return Refused();
        return Unchanged("stop removed");
    });
}

EditOutcome Workspace::AddStop(SpuRecord &spu, PixelMap &map)
{
    return Changing(unitLock_, spu, [&] {
        if (LastSequenceStops(spu))
            return Unchanged(Format("stops at %d ms already", DelayMs(spu, -1)));
        if (qm::AddStop(spu, map) != 0)
            return Refused(); // reported
        return Unchanged(Format("stop added at %d ms", DelayMs(spu, -1)));
    });
}

EditOutcome Workspace::AddFade(SpuRecord &spu, PixelMap &map, bool quiet)
{
    return Changing(unitLock_, spu, [&] {
        if (spu.SequenceCount() != 2)
            return Unchanged("no fade-in: it has not exactly two DCSQTs");
        if (AddFadeIn(spu, map, quiet) != 0)
            return Refused(); // reported
        // The unit had exactly two DCSQTs before, so whatever exceeds two is the fade: nine
        // afterwards means 7 steps.
        return Unchanged(Format("fade-in added (%d steps)", spu.SequenceCount() - 2));
    });
}

EditOutcome Workspace::RemoveFade(SpuRecord &spu, PixelMap &map)
{
    return Changing(unitLock_, spu, [&] {
        // A failure is taken as there being no fade, so a batch does not count it as a refusal.
        if (qm::RemoveFade(spu, map) != 0)
            return Unchanged("no fade to remove");
        return Unchanged("fade removed");
    });
}

EditOutcome Workspace::Hide(SpuRecord &spu, PixelMap &map)
{
    return Changing(unitLock_, spu, [&] {
        if (HideBitmap(spu, map, settings_.edit) != 0)
            return Refused("not hidden: it could not be encoded again");
        return Unchanged("hidden");
    });
}

EditOutcome Workspace::Crop(SpuRecord &spu, PixelMap &map)
{
    return Changing(unitLock_, spu, [&] {
        if (EncodeUnit(spu, map, true, settings_.edit.Encode()) != 0)
            return Refused("not cropped: it could not be encoded again");
        // Size and place are read after the encoding, so the text shows the cropped values.
        return Unchanged(
            Format("cropped to %dx%d at %d,%d", spu.width, spu.height, spu.area[0], spu.area[1]));
    });
}

EditOutcome Workspace::SetContrast(
    SpuRecord &spu, PixelMap &map, int type, int value, bool allSequences)
{
    return Changing(unitLock_, spu, [&] {
        // The choice is stored in the unit before the edit and stays there afterwards, also when
        // the edit is refused.
        spu.allSequences = allSequences;
        if (qm::SetContrast(spu, map, value, type < 0 ? 4 : type) != 0)
            return Refused("refused: it cannot be decoded");
        return Unchanged(Format("contrast of %s set to %d", PixelTypeName(type), value));
    });
}

EditOutcome Workspace::SetColour(SpuRecord &spu, int type, int clutIndex, bool allSequences)
{
    return Changing(unitLock_, spu, [&] {
        spu.allSequences = allSequences;
        qm::SetColour(spu, clutIndex, type);
        return Unchanged(Format("colour of %s set to %d", PixelTypeName(type), clutIndex));
    });
}

EditOutcome Workspace::ImportBitmap(SpuRecord &spu,
                                    PixelMap &map,
                                    const std::string &path,
                                    const Clut *clut,
                                    const DisplayState &state)
{
    return Changing(unitLock_, spu, [&] {
        if (LoadBmp(spu, map, path, clut, nullptr, state, settings_.edit) != 0)
            return Refused(); // reported
        return Unchanged(Format("bitmap imported, %dx%d at %d,%d",
                                spu.width,
                                spu.height,
                                spu.area[0],
                                spu.area[1]));
    });
}

// Does not go through Changing: a successful reload counts as Changed even if the bytes come out
// the same.
EditOutcome Workspace::Revert(SpuRecord &spu)
{
    if (spu.Reload() != 0)
        return Refused("could not be reloaded");
    return EditOutcome{EditResult::Changed, "reloaded"};
}

EditOutcome Workspace::ApplyLastModification(SpuRecord &spu,
                                             PixelMap &map,
                                             const LastModification &m,
                                             bool flush)
{
    using M = LastModification;
    return Combined(spu, [&](Steps &log) {
        if (M::IsSet(m.vertical))
            log.Add(Move(spu, map, m.vertical, std::nullopt));
        if (M::IsSet(m.horizontal))
            log.Add(Move(spu, map, std::nullopt, m.horizontal));
        // A border has no separate unset mark here: 0 lines means there is nothing to repeat.
        if (m.border != 0)
            log.Add(Border(spu, map, m.border, flush));
        if (m.contrastMask != 0 && !RepeatContrasts(*this, spu, map, m, log))
            return;
        if (m.colourMask != 0 && !RepeatColours(*this, spu, m, log))
            return;
        if (M::IsSet(m.crop))
            log.Add(Crop(spu, map));
        if (M::IsSet(m.startCommand))
            log.Add(SetStart(spu, m.startCommand == 1));
        // Comes before the stop is removed, since SetDuration leaves a unit without a stop alone.
        if (M::IsSet(m.duration))
            log.Add(SetDuration(spu, m.duration, DurationMode::Set));
        if (M::IsSet(m.infinite))
            log.Add(RemoveStop(spu));
        if (M::IsSet(m.fade))
            log.Add(m.fade == 1 ? AddFade(spu, map) : RemoveFade(spu, map));
        if (M::IsSet(m.hide))
            log.Add(Hide(spu, map));
    });
}

EditOutcome Workspace::ApplyChosen(SpuRecord &spu,
                                   PixelMap &map,
                                   const LastModification &m,
                                   const ApplyAllChoice &choice)
{
    // A box checked for a change that was never recorded repeats nothing: an unset value
    // is no position, start or duration.
    using M = LastModification;
    return Combined(spu, [&](Steps &log) {
        if (choice.vertical && M::IsSet(m.vertical))
            log.Add(Move(spu, map, m.vertical, std::nullopt));
        // Unlike in ApplyLastModification, a checked box passes 0 lines on to Border as well.
        if (choice.borders)
            log.Add(Border(spu, map, m.border, choice.flush));
        // Cropping precedes the sideways move because a bitmap spanning the full width cannot be
        // moved until it is cropped.
        if (choice.crop && M::IsSet(m.crop))
            log.Add(Crop(spu, map));
        if (choice.horizontal && M::IsSet(m.horizontal))
            log.Add(Move(spu, map, std::nullopt, m.horizontal));
        if (choice.fade && M::IsSet(m.fade))
            log.Add(m.fade == 1 ? AddFade(spu, map, true) : RemoveFade(spu, map));
        if (choice.transparency && m.contrastMask != 0 && !RepeatContrasts(*this, spu, map, m, log))
            return;
        if (choice.hide && M::IsSet(m.hide))
            log.Add(Hide(spu, map));
        if (choice.colour && m.colourMask != 0 && !RepeatColours(*this, spu, m, log))
            return;
        // The mode comes from the choice, so a batch can lengthen or shorten just the units that
        // miss the limit.
        if (choice.durations && M::IsSet(m.duration))
            log.Add(SetDuration(spu, m.duration, choice.durationMode));
        if (choice.startCommand && M::IsSet(m.startCommand))
            log.Add(SetStart(spu, m.startCommand == 1));
    });
}

// The result at index i belongs to units[i]. An abort is noticed between units, so the list may be
// shorter than the selection, and the units already done keep their edits. The pointers must not
// be null.
std::vector<EditOutcome> Workspace::ApplyToAll(const std::vector<SpuRecord *> &units,
                                               const LastModification &m,
                                               const ApplyAllChoice &choice)
{
    std::vector<EditOutcome> outcomes;
    PixelMap &map = ThreadPixelMap();
    const size_t count = units.size();
    for (size_t i = 0; i < count && !store_.abortRequested; ++i) {
        outcomes.push_back(ApplyChosen(*units[i], map, m, choice));
        // Dividing by count + 1 keeps the progress below 100 while the loop runs: four units give
        // 20, 40, 60 and 80.
        store_.progress = int((i + 1) * 100 / (count + 1));
    }
    return outcomes;
}

std::string Workspace::RetimeRefusal(bool single) const
{
    return store_.RetimeRefusal(single);
}

// The store takes a shift, so an absolute start is converted first: a start at 12.0 s for a unit
// now at 10.0 s becomes a shift of +2.0 s.
RetimeReport Workspace::RetimeUnit(SpuRecord &spu, double seconds, bool absolute)
{
    // An absolute start counts from the unit's own PES time, as the VOBUs' times do.
    const double shift = absolute ? seconds - store_.PtsToSeconds(spu.rawPts) : seconds;
    const RetimeReport report = store_.RetimeSpu(spu.spuNumber, shift);
    FinishRetime(report);
    return report;
}

RetimeReport Workspace::RetimeSelection(double seconds)
{
    const RetimeReport report = store_.RetimeSelected(seconds);
    FinishRetime(report);
    return report;
}

// Both retime calls must end here. A refusal leaves the open files as they are; otherwise they are
// reopened, even when no unit moved.
void Workspace::FinishRetime(const RetimeReport &report)
{
    if (report.refused)
        return;
    store_.files.ReopenFiles();
    // The fast-open entry is saved again when units moved or just their times changed, as the
    // remembered data would no longer match the files.
    if (report.moved + report.ptsOnly > 0)
        RememberSet();
}

} // namespace qm
