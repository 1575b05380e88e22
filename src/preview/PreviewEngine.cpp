// The operations of the preview engine and the life of its DecodeThread.
#include "preview/PreviewEngine.h"

#include "base/ReportHooks.h"
#include "preview/VideoDecoder.h"

#include <algorithm>
#include <chrono>

namespace qm {

namespace {

constexpr auto kWaitIdleLimit = std::chrono::milliseconds(1000);
constexpr float kMinScale = 0.01f;

} // namespace

PreviewEngine::PreviewEngine()
    : reader_(files_, stopRequest_)
{
    reader_.SetPacketSink(&audio_);
}

PreviewEngine::~PreviewEngine()
{
    Destroy();
}

void PreviewEngine::SetDownSampling(int n)
{
    downSampling_ = std::clamp(n, 0, 4);
}

void PreviewEngine::SetButtonOutline(bool on, uint32_t rgb)
{
    outlineButtons_ = on;
    outlineColour_ = rgb & 0xFFFFFF;
}

void PreviewEngine::SetMaxScale(float maxScale)
{
    // The positive floor keeps SaveFrame's 1 / maxScale_ finite and SetScale's upper limit no
    // lower than its lower one.
    maxScale_ = std::max(maxScale, kMinScale);
}

int PreviewEngine::Create(EngineParent *parent,
                          EngineWindow *window,
                          float horizontalScale,
                          float verticalScale,
                          int left,
                          int top)
{
    parent_ = parent;
    window_ = window;
    left_ = left;
    top_ = top;
    SetScale(horizontalScale, verticalScale, false);
    return 0;
}

void PreviewEngine::SetFrameHook(FrameHook hook, void *context)
{
    frameHookContext_ = context;
    frameHook_ = hook;
}

void PreviewEngine::SetPaintHook(PaintHook hook, void *context)
{
    paintHookContext_ = context;
    paintHook_ = hook;
}

void PreviewEngine::JoinThread()
{
    // Also true for a run that has ended but was not joined; join() on a thread that isn't
    // joinable would throw.
    if (thread_.joinable())
        thread_.join();
}

// A run must not go on reading files that are about to close.
void PreviewEngine::StopAndJoin()
{
    // 2 makes EndPlayRun skip the flush of queued frames, so the join doesn't wait for them to be
    // played.
    if (running_)
        stopRequest_ = 2;
    JoinThread();
}

int PreviewEngine::OpenFiles(const std::string &firstPath, bool followNumbering, int present)
{
    StopAndJoin();
    files_.Open(firstPath, followNumbering);
    DebugF("preview: opened %d file(s) from %s, %d sectors",
           files_.count(),
           firstPath.c_str(),
           files_.totalSectors());
    // The decoder state belongs to the previous set.
    {
        std::lock_guard<std::mutex> lock(frameMutex_);
        initialised_ = false;
        decoder_.reset();
        sequenceBytes_.clear();
        sequence_ = SequenceInfo();
        rgbFrame_.clear();
        last_.valid = false;
        pending_.valid = false;
        haveFrame_ = false;
        frameFromQueue_ = false;
        fieldMask_ = 0;
        loop_.Release();
    }
    present_ = present;
    if (files_.count() == 0)
        return 1;
    startFile_ = 0;
    startOffset_ = 0;
    StartRun(RunMode::InitRun);
    return 0;
}

void PreviewEngine::CloseFiles()
{
    StopAndJoin();
    files_.Close();
}

void PreviewEngine::SetScale(float horizontal, float vertical, bool relayout)
{
    const float maxScale = maxScale_;
    // A NaN fails the comparison and also becomes kMinScale. With a maximum of 2, 3.5 gives 2 and
    // 0 gives 0.01.
    auto keep = [maxScale](float v) { return std::min(v > kMinScale ? v : kMinScale, maxScale); };
    horizontalScale_ = keep(horizontal);
    verticalScale_ = keep(vertical);
    if (!relayout)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (initialised_ && window_) {
        // Sequence() and, below, Refresh() lock frameMutex_ themselves; a caller that already
        // holds it would deadlock.
        SequenceInfo s = Sequence();
        window_->Place(left_,
                       top_,
                       int(s.codedWidth * horizontalScale_),
                       int(s.verticalSize * verticalScale_));
    }
    Refresh();
}

void PreviewEngine::SetDisplayMode(int mode)
{
    displayMode_ = std::clamp(mode, 0, 2);
}

void PreviewEngine::SetPosition(int left, int top, bool redraw)
{
    left_ = left;
    top_ = top;
    if (redraw)
        Refresh();
}

void PreviewEngine::StartRun(RunMode mode)
{
    // Assigning to thread_ while it is still joinable would terminate the program, so even an
    // ended run is joined first. A run still going is waited for, not stopped.
    JoinThread();
    // Cleared here rather than on the new thread, so that a Stop right after the start
    // cannot be lost.
    stopRequest_ = 0;
    runMode_ = int(mode);
    // Set before the thread exists, so that IsBusy and WaitIdle count the run from the moment it
    // is started.
    running_ = true;
    thread_ = std::thread(&PreviewEngine::RunThread, this, mode);
}

int32_t PreviewEngine::ShowFrameAt(int32_t sector, int present)
{
    const int32_t total = files_.totalSectors();
    // With no sectors the upper bound would be -1, below the lower one, which std::clamp doesn't
    // allow; max makes it 0.
    sector = std::clamp(sector, 0, std::max(0, total - 1));
    present_ = present;
    // The clamped sector is returned in either case, so the result doesn't tell a dropped request
    // from a started one.
    if (running_) {
        DebugF("preview: ShowFrameAt(%d) dropped, a run is in progress", sector);
        return sector;
    }
    int file = 0;
    int64_t offset = 0;
    files_.SectorToPosition(sector, &file, &offset);
    startFile_ = file;
    startOffset_ = offset;
    StartRun(RunMode::SeekRun);
    return sector;
}

bool PreviewEngine::Play()
{
    // Stop and the end of a run of any kind raise the flag again. After a Stop the old run may
    // still be finishing, and JoinThread below blocks until it has.
    if (!playAllowed_)
        return false;
    playAllowed_ = false;
    present_ = 1;
    playingAudio_ = audioSelection_.load();
    JoinThread();
    StartRun(RunMode::PlayRun);
    return true;
}

void PreviewEngine::Stop(bool keepQueue)
{
    // 1 lets EndPlayRun show the queued frames; 2 skips them or cuts short a flush under way.
    // Neither waits for the thread to end.
    stopRequest_ = keepQueue ? 1 : 2;
    playAllowed_ = true;
}

bool PreviewEngine::WaitIdle()
{
    std::unique_lock<std::mutex> lock(threadMutex_);
    bool idle = idleCv_.wait_for(lock, kWaitIdleLimit, [this] { return !running_; });
    lock.unlock();
    // The thread still posts its messages after running_ falls, and this join waits for that
    // without a time limit. On a timeout the thread is left unjoined.
    if (idle)
        JoinThread();
    return idle;
}

bool PreviewEngine::IsBusy() const
{
    return running_;
}

bool PreviewEngine::IsPlaying() const
{
    return running_ && runMode_ == int(RunMode::PlayRun);
}

void PreviewEngine::SetLoopEndPosition(int64_t bytePosition)
{
    loopEndPosition_ = bytePosition;
}

void PreviewEngine::SetLoopEndPts(int32_t pts)
{
    loopEndPts_ = pts;
}

int32_t PreviewEngine::GetLoopEndPts() const
{
    return loopEndPts_;
}

std::pair<uint16_t, uint8_t> PreviewEngine::GetNavIds() const
{
    return {navVobId_.load(), navCellId_.load()};
}

uint32_t PreviewEngine::GetClock() const
{
    // A still doesn't advance the picture clock, so the audio clock gives the time; when it reads
    // 0 the last presented PTS serves.
    if (still_ && IsPlaying()) {
        const uint32_t audio = audio_.UiClock();
        if (audio != 0)
            return audio;
    }
    return lastPresentedPts_;
}

void PreviewEngine::SelectAudio(uint32_t streamId)
{
    audioSelection_ = streamId;
    // Play copies the selection to playingAudio_, so choosing the stream already playing requests
    // no switch.
    if (streamId == playingAudio_)
        return;
    playingAudio_ = streamId;
    DebugF("\nSwitching AUDIO %d", int(streamId));
    audio_.RequestSwitch(streamId);
}

void PreviewEngine::SetWaveDeviceFactory(WaveDeviceFactory factory)
{
    audio_.SetDeviceFactory(std::move(factory));
}

void PreviewEngine::SetWaveTap(WaveTap tap)
{
    audio_.SetTap(std::move(tap));
}

uint32_t PreviewEngine::AudioClock()
{
    return audio_.UiClock();
}

uint32_t PreviewEngine::GetPlayingAudio() const
{
    return playingAudio_;
}

void PreviewEngine::SetPresent(int present)
{
    present_ = present;
}

SequenceInfo PreviewEngine::Sequence() const
{
    std::lock_guard<std::mutex> lock(frameMutex_);
    return sequence_;
}

void PreviewEngine::Destroy()
{
    // 1 lets queued frames play out, but 30 frames at 25 per second are 1.2 s, longer than
    // WaitIdle's limit of 1 s.
    stopRequest_ = 1;
    if (!WaitIdle()) {
        // A run that outlives the grace period must still end before its buffers go.
        stopRequest_ = 2;
        JoinThread();
    }
    JoinThread();
    files_.Close();
    audio_.CloseOutput();
    // Taken only after the joins: the run's thread locks frameMutex_ too, and joining with it held
    // could deadlock.
    std::lock_guard<std::mutex> lock(frameMutex_);
    initialised_ = false;
    loop_.Release();
    decoder_.reset();
    rgbFrame_ = {};
    hookCopy_ = {};
    presentation_ = {};
    last_ = Picture();
    pending_ = Picture();
    haveFrame_ = false;
}

void PreviewEngine::RunThread(RunMode mode)
{
    mode_ = mode;
    loopHit_ = false;
    still_ = false;
    RunBody(mode);

    // End of the run: a PlayRun shows what it has queued, unless stopped at once, and
    // closes its audio output.
    if (mode == RunMode::PlayRun) {
        EndPlayRun();
        ReleaseWaveThreadState();
    }
    playAllowed_ = true;
    const bool hit = loopHit_;
    loopHit_ = false;
    runMode_ = int(RunMode::Idle);
    EngineParent *parent = parent_;
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        // Changed under the mutex so that the change can't fall between WaitIdle's test of
        // running_ and its sleep, where the notification would be lost.
        running_ = false;
    }
    idleCv_.notify_all();
    // Posted last: the handler may start the next run at once.
    if (parent) {
        // A PlayRun posts two messages, ID_PLAYBACK_STOPPED first; other runs post one.
        if (mode == RunMode::PlayRun)
            parent->PostEngineMessage(ID_PLAYBACK_STOPPED);
        parent->PostEngineMessage(hit ? ID_SECTOR_HIT : ID_RUN_ENDED);
    }
}

} // namespace qm
