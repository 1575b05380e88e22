// The program-wide display state, guarded so that the decode thread's frame hook can
// read it while the interface changes it.
#include "spu/DisplayState.h"

#include <atomic>
#include <mutex>

namespace qm {

namespace {

std::mutex gStateLock;
DisplayState gState;
std::atomic<uint32_t> gHighlightGeneration{0};

} // namespace

DisplayState CurrentDisplayState()
{
    std::lock_guard guard(gStateLock);
    return gState;
}

void SetDisplayState(const DisplayState &state)
{
    std::lock_guard guard(gStateLock);
    gState = state;
}

void ClearHighlightState()
{
    {
        std::lock_guard guard(gStateLock);
        gState.selectedButton = 0;
    }
    gHighlightGeneration.fetch_add(1, std::memory_order_relaxed);
}

uint32_t HighlightGeneration()
{
    return gHighlightGeneration.load(std::memory_order_relaxed);
}

} // namespace qm
