// Where the preview engine posts its notifications: the main window.
#pragma once

namespace qm {

// Codes of the notifications, posted once per run (a PlayRun posts 7 before 4 or 5).
constexpr int ID_RUN_ENDED = 4;        // a run ended normally
constexpr int ID_SECTOR_HIT = 5;       // a run ended at a loop end or at the end of the data
constexpr int ID_PLAYBACK_STOPPED = 7; // a PlayRun ended

class EngineParent
{
public:
    virtual ~EngineParent() = default;

    // Called on the DecodeThread as the last thing a run does. It must only queue the
    // code for the UI thread (the engine is already idle when it is called, so the
    // handler may start the next run at once).
    virtual void PostEngineMessage(int code) = 0;
};

} // namespace qm
