// What a store tells whoever shows its units (the window): each new stream, VCID and unit
// while a scan or a load runs, the video format once it is known, the files to open in
// the preview, and its resets.
#pragma once

#include <cstdint>
#include <functional>

namespace qm {

class VobFileSet;

class StoreObserver
{
public:
    virtual ~StoreObserver() = default;

    // Called on the thread that runs the scan or the load (a job's, or the caller's),
    // never with the store's lock held, in the order the source yields them.
    virtual void OnSpuFound(int /*stream*/, int /*indexInStream*/) {}
    virtual void OnStreamFound(int /*stream*/) {}
    virtual void OnVcidFound(uint32_t /*vcid*/) {}
    virtual void OnVideoFormat() {}
    virtual void OnFilesOpened(const VobFileSet & /*files*/) {}

    // The store is about to drop every record: resetStore does it. An observer that
    // holds records runs it where it suits it (the window: on its own thread, between
    // letting go of the records and clearing its lists) and must run it before it
    // returns. Called on the resetting thread.
    virtual void RunReset(const std::function<void()> &resetStore) { resetStore(); }
};

} // namespace qm
