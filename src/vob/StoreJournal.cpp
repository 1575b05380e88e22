// The store's write sessions over the set's journal, and the rollback offered when the
// files are opened after an operation that did not finish.
#include "base/ReportHooks.h"
#include "base/WriteJournal.h"
#include "vob/JournalPlaces.h"
#include "vob/SpuStore.h"

namespace qm {

namespace {

// Each entry is put on its own line with the newline before it, so the result can follow a
// sentence directly in a message, and an empty list adds nothing at all.
std::string Lines(const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &line : lines)
        text += "\n" + line;
    return text;
}

// The refusal while the journal of the set of that file is incomplete.
std::string RefusalFor(const std::string &anchor)
{
    // An empty result means that writing may go on. That covers a store without an anchor, a set
    // with no journal on disk, and a journal with any status but Incomplete, such as the completed
    // one that is kept for undoing.
    if (anchor.empty())
        return {};
    const std::filesystem::path existing = JournalPlacesFor(anchor).Existing();
    if (existing.empty())
        return {};
    const JournalContents journal = ReadJournal(existing);
    if (journal.status != JournalStatus::Incomplete)
        return {};
    return Format("An interrupted %s of these files waits to be rolled back (journal %s): "
                  "nothing is written to them until it is.\nOpen them again and answer Yes to "
                  "roll it back.",
                  journal.what.empty() ? "write" : journal.what.c_str(),
                  existing.c_str());
}

} // namespace

// The path from which the journal's places are derived: the IFO for a .sup source, otherwise the
// first file of the set. It is empty when there is neither, and callers then work without a
// journal.
std::string SpuStore::JournalAnchor() const
{
    if (supSource)
        return supIfoPath;
    return files.count() > 0 ? files.file(0).path : std::string();
}

std::string SpuStore::JournalRefusal() const
{
    return RefusalFor(JournalAnchor());
}

// Sessions nest: only the outermost call checks for a refusal and opens a journal, and an inner
// call's name and anchor are ignored. After false the depth is still 0, so the caller must write
// nothing and has no session to end.
bool SpuStore::BeginWrites(const std::string &what, const std::string &anchor)
{
    if (writeDepth_ > 0) {
        ++writeDepth_;
        return true;
    }
    // SaveCluts passes the IFO it is about to write, which may be a path given by its caller and
    // not belong to the open set.
    const std::string file = anchor.empty() ? JournalAnchor() : anchor;
    journal_.reset();
    // Without any anchor the session still begins, with journal_ left null.
    if (!file.empty()) {
        if (const std::string refusal = RefusalFor(file); !refusal.empty()) {
            AlertMessage(refusal);
            return false;
        }
        journal_ = std::make_unique<WriteJournal>(JournalPlacesFor(file).ForWriting());
        journal_->Begin(what);
    }
    writeDepth_ = 1;
    return true;
}

void SpuStore::EndWrites()
{
    // With two nested sessions the first call takes the depth from 2 to 1 and returns; the second
    // reaches 0 and closes the journal. A call outside a session does nothing.
    if (writeDepth_ == 0 || --writeDepth_ > 0)
        return;
    if (!journal_)
        return;
    const JournalEnd end = journal_->End();
    if (end == JournalEnd::Completed) {
        // Only the newest operation can be undone: an older journal in the other place
        // goes.
        const std::string anchor = JournalAnchor();
        // The other place is looked up from the store's anchor, or from the journal's own path
        // when the store has none. Only a Complete journal is removed there, since an Incomplete
        // one is still needed for its rollback.
        const std::filesystem::path other
            = JournalPlacesFor(anchor.empty() ? journal_->path().string() : anchor)
                  .Other(journal_->path());
        std::error_code ec;
        if (!other.empty() && other != journal_->path()
            && JournalStatusOf(other) == JournalStatus::Complete)
            std::filesystem::remove(other, ec);
    } else if (end == JournalEnd::Incomplete) {
        AlertMessage(Format("A write failed: the files are as the failed write left them, and "
                            "nothing more is written to them until they are rolled back.\nOpen "
                            "them again and answer Yes to put back what they were before (the "
                            "journal %s holds it).",
                            journal_->path().c_str()));
    }
    journal_.reset();
}

// Uses the same test as RefusalFor, so what is offered here is exactly what blocks BeginWrites.
void SpuStore::OfferRollback()
{
    const std::string anchor = JournalAnchor();
    if (anchor.empty())
        return;
    const std::filesystem::path path = JournalPlacesFor(anchor).Existing();
    if (path.empty())
        return;
    const JournalContents journal = ReadJournal(path);
    if (journal.status != JournalStatus::Incomplete)
        return;
    std::string names;
    for (const auto &f : journal.files)
        names += "\n  " + f;
    const std::string question
        = Format("The %s of these files started %s did not finish: they may be half "
                 "written.\nThe journal %s holds what they were before it:%s%s\nRoll the "
                 "files back to that?",
                 journal.what.empty() ? "write" : journal.what.c_str(),
                 JournalTimeText(journal.startedAt).c_str(),
                 path.c_str(),
                 names.c_str(),
                 journal.problems.empty() ? "" : Lines(journal.problems).c_str());
    // After a No the journal stays Incomplete on disk, which is what keeps later writes refused
    // and brings the question back at the next opening.
    if (!AskYesNo(question)) {
        AlertMessage("The files are left as the interrupted write left them. Nothing is "
                     "written to them (saves, CLUT saves, re-timing) until it is rolled back: "
                     "open them again and answer Yes.");
        return;
    }
    const RollbackReport report = RollBackJournal(path);
    switch (report.result) {
    case RollbackResult::Done:
        AlertMessage(Format("Rolled back: the files are as they were before the %s.%s",
                            journal.what.c_str(),
                            Lines(report.problems).c_str()));
        break;
    case RollbackResult::Partial:
        AlertMessage(Format("Rolled back, except what the damaged records held:%s\nThe journal "
                            "is kept as %s.damaged",
                            Lines(report.problems).c_str(),
                            path.c_str()));
        break;
    default:
        AlertMessage(Format("The rollback failed:%s\nThe journal is kept: open the files again "
                            "to try once more.",
                            Lines(report.problems).c_str()));
        break;
    }
}

} // namespace qm
