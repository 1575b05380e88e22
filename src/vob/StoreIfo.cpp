// The store's writes into the IFO file: saved CLUTs, and the addresses that follow the
// VOBUs moved by a retiming run.
#include "base/ReportHooks.h"
#include "base/WriteJournal.h"
#include "dvdnav/IfoInfo.h"
#include "vob/SpuStore.h"

namespace qm {

bool SpuStore::IsTitleDomainSet() const
{
    if (files.count() < 1)
        return false;
    const std::string &vob = files.file(0).path;
    char part = vob.size() >= 5 ? vob[vob.size() - 5] : '0';
    return part >= '1' && part <= '9' && !IsVideoManagerName(vob);
}

int SpuStore::SaveCluts(const std::string &path)
{
    bool marked = false;
    for (const auto &v : vcidInfos)
        marked = marked || v.clutModified;
    if (!marked)
        return 0;
    std::string ifoPath = path;
    if (ifoPath.empty()) {
        if (supSource)
            ifoPath = supIfoPath; // empty when no IFO was opened for the .sup file
        else if (files.count() > 0)
            ifoPath = VobFileSet::IfoPathFor(files.file(0).path);
    }
    if (ifoPath.empty())
        return 0;
    // The program that holds the VOB files may be re-timing or saving this very title.
    if (!supSource && !files.inUseElsewhere().empty()) {
        ifoProblem = files.inUseElsewhere();
        LogF(0, "Couldn't write the CLUTs: %s", ifoProblem.c_str());
        return -1;
    }
    IfoInfo ifo;
    ifoProblem = ifo.OpenForWriting(ifoPath, false, false);
    if (!ifoProblem.empty()) {
        LogF(0, "Couldn't write the CLUTs: %s", ifoProblem.c_str());
        return -1;
    }
    for (const auto &v : vcidInfos)
        if (v.clutModified && v.clut)
            ifo.WriteClut(*v.clut, v.domain, v.pgc, true);
    if (!BeginWrites("CLUT save", ifoPath))
        return -1;
    // A failed write keeps the marks, so the change is still pending for the next save.
    const int written = ifo.WriteIfo({}, journal());
    const std::string journalPath = journal() ? journal()->path().string() : std::string();
    EndWrites();
    if (written == -2) {
        ifoProblem
            = Format("couldn't write the journal %s, so nothing was written", journalPath.c_str());
        LogF(0, "Couldn't write the CLUTs: %s", ifoProblem.c_str());
        return -1;
    }
    if (written != 0) {
        ifoProblem = Format("%s or its .BUP could not be written", ifoPath.c_str());
        LogF(0, "Couldn't write the CLUTs into %s", ifoPath.c_str());
        return -1;
    }
    for (auto &v : vcidInfos)
        v.clutModified = false;
    return 0;
}

bool SpuStore::HoldRetimeIfo()
{
    ReleaseRetimeIfo();
    const std::string path = VobFileSet::IfoPathFor(files.file(0).path);
    ifoProblem = retimeIfo_.OpenForWriting(path, true, true);
    if (ifoProblem.empty())
        return true;
    AlertMessage(Format("Subpics can't be re-timed: %s", ifoProblem.c_str()));
    return false;
}

void SpuStore::ReleaseRetimeIfo()
{
    retimeIfo_.Close();
}

int SpuStore::UpdateIfo()
{
    LogMessage("Updating IFO");
    if (vobus.empty() || vobuStarts.size() != vobus.size() + 1)
        return 0;
    vobuStartsCurrent.resize(vobuStarts.size());
    for (size_t i = 0; i < vobus.size(); ++i)
        vobuStartsCurrent[i] = vobus[i].startLba;
    vobuStartsCurrent.back() = vobuStarts.back();
    if (vobuStartsCurrent == vobuStarts)
        return 0;
    if (files.count() < 1 || !IsTitleDomainSet())
        return 0;
    // A set without its IFO has no addresses to keep in step.
    const std::string path = VobFileSet::IfoPathFor(files.file(0).path);
    // A run holds the IFO open with its lock from before its first move; opening it again
    // here would find that very lock taken.
    IfoInfo opened;
    IfoInfo &ifo = retimeIfo_.ok() && retimeIfo_.path() == path ? retimeIfo_ : opened;
    if (&ifo == &opened) {
        if (!FileExists(path))
            return 0;
        if (ifo.OpenIfo(path) != 0)
            return -1;
    }
    ifo.FixCellAddresses(vobuStarts, vobuStartsCurrent, true);
    ifo.UpdateCellAddressTable(vobuStarts, vobuStartsCurrent);
    ifo.UpdateTimeMap(vobuStarts, vobuStartsCurrent);
    if (ifo.WriteIfo({}, journal()) != 0)
        return -1;
    // The next run compares with the places now on disk.
    vobuStarts = vobuStartsCurrent;
    return 0;
}

} // namespace qm
