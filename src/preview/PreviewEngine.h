// The preview engine: shows the video frame behind the current subpicture and plays the
// video. It reads its own handles on the VOB files (same sector numbers as the VobFileSet),
// decodes on one DecodeThread per run, and presents finished bitmaps to an EngineWindow.
//
// Threads: every operation is called on the UI thread. A run's work (reading, decoding,
// converting, presenting, the hooks) happens on the DecodeThread; Repaint, Refresh and
// SaveFrame run on the UI thread. Settings are single atomics written by the operations
// and read by the DecodeThread at its next use; the end of the DecodeThread and the stop
// request are the only other synchronisation. The current RGB frame and the presentation
// buffers are guarded by one mutex, so a repaint never sees a half-converted frame.
// While playing, the DecodeThread also feeds the audio output, whose device calls back on
// a thread of its own (WaveOutput), and paces the frames against it (PlaybackLoop).
#pragma once

#include "preview/AudioPlayback.h"
#include "preview/EngineFiles.h"
#include "preview/EngineParent.h"
#include "preview/EngineWindow.h"
#include "preview/FrameConverter.h"
#include "preview/PictureRecord.h"
#include "preview/PlaybackLoop.h"
#include "preview/StreamReader.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qm {

class VideoDecoder;
struct DecodedFrame;

enum class RunMode : int { Idle = 0, InitRun = 1, SeekRun = 2, PlayRun = 3 };

class PreviewEngine : private PlaybackHost
{
public:
    PreviewEngine();
    ~PreviewEngine() override; // Destroy
    PreviewEngine(const PreviewEngine &) = delete;
    PreviewEngine &operator=(const PreviewEngine &) = delete;

    // Start-up, in the order the main window calls them.
    void SetDownSampling(int n);                  // 0 automatic, 1-4 every n-th frame
    void SetButtonOutline(bool on, uint32_t rgb); // 0xRRGGBB
    void SetMaxScale(float maxScale);             // 1.0 until set
    // The parent receives the notifications, the window the presented bitmaps; both
    // outlive the engine (or Destroy). Returns 0.
    int Create(EngineParent *parent,
               EngineWindow *window,
               float horizontalScale,
               float verticalScale,
               int left,
               int top);
    void SetFrameHook(FrameHook hook, void *context);
    void SetPaintHook(PaintHook hook, void *context);

    // Opens the set (the first path, with followNumbering its successors) and starts the
    // InitRun. 0 on success, non-zero when no file could be opened.
    int OpenFiles(const std::string &firstPath, bool followNumbering, int present);
    void CloseFiles();

    // Each scale is kept within 0.01 ... maxScale. With relayout the window is resized to
    // the new presented size and the frame converted and presented again.
    void SetScale(float horizontal, float vertical, bool relayout);
    void SetDisplayMode(int mode); // 0 normal, 1 letterboxed, 2 pan and scan
    void SetPosition(int left, int top, bool redraw);

    // Starts a SeekRun at the sector (clamped to the set) unless a run is in progress, in
    // which case the request is dropped. Returns the sector used.
    int32_t ShowFrameAt(int32_t sector, int present);
    // Plays from the I-picture the last run located. Ignored until the first run ended
    // and while playing; whether a PlayRun started.
    bool Play();
    // keepQueue: present the frames still queued first (stop request 1), else at once (2).
    void Stop(bool keepQueue);
    // Waits for the DecodeThread to end, at most 1000 ms; true when it has ended.
    bool WaitIdle();
    bool IsBusy() const;
    bool IsPlaying() const;

    void SetLoopEndPosition(int64_t bytePosition); // -1: none
    void SetLoopEndPts(int32_t pts);               // -1: none
    int32_t GetLoopEndPts() const;
    // VOB id and cell id of the navigation pack before the last decoded picture; while
    // playing, before the picture of the frame on the screen (the queue runs 29 frames
    // behind the decoder).
    std::pair<uint16_t, uint8_t> GetNavIds() const;
    // The presentation time of the frame shown last (90 kHz ticks); while a still plays,
    // the audio clock.
    uint32_t GetClock() const;
    // The audio stream to play (0x80-0x87 AC-3, 0xA0-0xA7 linear PCM; 0 none). Another
    // stream than the one playing switches at its next packet.
    void SelectAudio(uint32_t streamId);
    uint32_t GetPlayingAudio() const;
    uint32_t GetAudioSelection() const { return audioSelection_; }
    void SetPresent(int present); // 1 present, 0 decode only, -1 locate only
    // Without an audio output, frames are paced by the timer at the frame rate (on by
    // default); off, a PlayRun runs as fast as it decodes.
    void SetTimerPacing(bool on) { timerPacing_ = on; }

    // The audio output of the runs to come (call while no PlayRun runs): the device, and
    // what receives every byte written to it.
    void SetWaveDeviceFactory(WaveDeviceFactory factory);
    void SetWaveTap(WaveTap tap);
    // The audio clock now (0 without an output); whether an output serves as the clock.
    uint32_t AudioClock();
    bool AudioOutputOpen() const { return audio_.OutputOpen(); }

    // Converts the last decoded picture again and presents it (when idle), else Repaint.
    void Refresh();
    // Presents the current frame again with the current scale, mode and hooks.
    void Repaint();
    // Writes the current frame (no subpicture, no outlines) as BMP or PPM; the main window
    // passes a path, 1.0, 1.0. 0, or -1 when there is no path, no frame or the file cannot
    // be written (nothing is reported).
    int SaveFrame(const std::string &path, float scaleX, float scaleY, bool ppm);

    // Stops the run (waiting at most 1000 ms, then for the thread's end after a stop at
    // once), closes the files and releases the decoder. The destructor does it too.
    void Destroy();

    // State for the window, the CLI and tests.
    int FileCount() const { return files_.count(); }
    std::string FilePath(int i) const { return files_.path(i); }
    int32_t TotalSectors() const { return files_.totalSectors(); }
    // The set's sector number of a sector within file i.
    int64_t SetSector(int file, int64_t sector) const
    {
        return file >= 0 && file < files_.count() ? files_.base(file) / 2048 + sector : sector;
    }
    bool IsInitialised() const { return initialised_.load(); }
    // Valid once initialised.
    SequenceInfo Sequence() const;
    int LastIFile() const { return lastIFile_.load(); }
    int32_t LastISector() const { return lastISector_.load(); }
    // The picture of the frame converted last (its type, position, time, nav values).
    PictureRecord LastShownPicture() const;
    // A copy of the current RGB frame (bottom-up BGR, coded size); false without one.
    bool CopyCurrentFrame(std::vector<uint8_t> *bgr, int *width, int *height) const;
    float horizontalScale() const { return horizontalScale_.load(); }
    float verticalScale() const { return verticalScale_.load(); }

private:
    // A decoded picture kept by the engine (the decoder's own buffers are reused).
    struct Picture
    {
        bool valid = false;
        std::vector<uint8_t> y, cb, cr;
        int width = 0;
        int height = 0;
        bool topFieldFirst = false;
        bool repeatFirstField = false;
        bool progressiveFrame = false;
        PictureRecord record;
    };

    void StartRun(RunMode mode);
    void JoinThread();
    void StopAndJoin();
    void RunThread(RunMode mode);
    void RunBody(RunMode mode);
    ReadResult FindSequence();
    ReadResult LocateSeek();
    bool LocateBackward();
    bool LoopCheck();
    void NoteIPicture(const PictureRecord &record, bool first);
    void DecodePicture(PictureRecord &record);
    void OnFrame(const DecodedFrame &frame);
    void OutputPending();
    void ConvertFrame(const Picture &picture, bool inRun);
    void PresentLocked(const uint8_t *frame, const PictureRecord &picture);
    void EndPlayRun();

    // The playback loop's view of the engine (DecodeThread).
    int64_t NowMs() override;
    void SleepMs(int ms) override;
    uint32_t AudioClock(bool *reset) override;
    int QueuedMs() override;
    bool AudioOpen() override;
    void StartAudio() override;
    void Present(const QueuedFrame &frame) override;
    static void CopyPicture(const DecodedFrame &frame, const PictureRecord &record, Picture *to);

    EngineFiles files_;
    EngineParent *parent_ = nullptr;
    EngineWindow *window_ = nullptr;

    // Settings.
    std::atomic<float> horizontalScale_{1.0f};
    std::atomic<float> verticalScale_{1.0f};
    std::atomic<float> maxScale_{1.0f};
    std::atomic<int> displayMode_{0};
    std::atomic<int> left_{0};
    std::atomic<int> top_{0};
    std::atomic<int> present_{1};
    std::atomic<int> downSampling_{0};
    std::atomic<bool> timerPacing_{true};
    std::atomic<uint32_t> audioSelection_{0x80};
    std::atomic<uint32_t> playingAudio_{0x80};
    std::atomic<int32_t> loopEndPts_{-1};
    std::atomic<int64_t> loopEndPosition_{-1};
    std::atomic<bool> outlineButtons_{false};
    std::atomic<uint32_t> outlineColour_{0x00FF00};
    std::atomic<FrameHook> frameHook_{nullptr};
    std::atomic<void *> frameHookContext_{nullptr};
    std::atomic<PaintHook> paintHook_{nullptr};
    std::atomic<void *> paintHookContext_{nullptr};

    // Run state.
    std::atomic<int> runMode_{int(RunMode::Idle)};
    std::atomic<int> stopRequest_{0};
    std::atomic<int> startFile_{0};
    std::atomic<int64_t> startOffset_{0};
    std::atomic<int> lastIFile_{0};
    std::atomic<int32_t> lastISector_{0};
    std::atomic<bool> still_{false};
    std::atomic<bool> playAllowed_{false};
    std::atomic<bool> initialised_{false};
    std::atomic<uint32_t> clock_{0};
    std::atomic<uint32_t> lastPresentedPts_{0};
    std::atomic<uint16_t> navVobId_{0};
    std::atomic<uint8_t> navCellId_{0};
    bool loopHit_ = false; // DecodeThread only

    // The DecodeThread.
    std::thread thread_;
    mutable std::mutex threadMutex_;
    std::condition_variable idleCv_;
    std::atomic<bool> running_{false};

    // Decoding (DecodeThread during a run; the UI thread only while idle).
    StreamReader reader_;
    std::unique_ptr<VideoDecoder> decoder_;
    SequenceInfo sequence_;
    std::vector<uint8_t> sequenceBytes_; // primes the decoder at each run start
    RunMode mode_ = RunMode::Idle;
    bool primed_ = false;
    bool frameOpen_ = false;
    PictureRecord frameRecord_; // of the first field of the frame being decoded
    int decodedFrames_ = 0;
    bool seekDone_ = false;
    bool dataEnded_ = false;
    Picture pending_; // reference picture waiting for display order (PlayRun)
    bool lastWasReference_ = false;

    // Playback: the audio side and the queue that paces the frames (DecodeThread).
    AudioPlayback audio_{stopRequest_};
    PlaybackLoop loop_{*this};

    // Frames and presentation, under frameMutex_.
    mutable std::mutex frameMutex_;
    FrameConverter converter_;
    Picture last_;              // the picture converted last
    PictureRecord shownRecord_; // the picture of the frame presented last
    std::vector<uint8_t> rgbFrame_;
    std::vector<uint8_t> hookCopy_;
    std::vector<uint8_t> presentation_;
    bool haveFrame_ = false;
    bool frameFromQueue_ = false; // the current frame is the one a PlayRun showed last
    int fieldMask_ = 0;
    int frameCounter_ = 0;
    int previousButtonCount_ = 0;
    float lastXs_ = 0;
    float lastYs_ = 0;
    bool scaleChanged_ = false;
};

} // namespace qm
