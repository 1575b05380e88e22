// play: the window's playback without the window. The preview engine plays from a unit's
// VOBU at real time with one audio stream; what the wave output received goes to a .wav
// file and, per presented frame, its PTS and the audio clock then to a text file.
#include "Cli.h"
#include "base/ReportHooks.h"
#include "preview/AudioPlayback.h"
#include "preview/PreviewEngine.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace qm::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Play drives the preview engine through one timed run and gathers what it emits. Three collectors
// are fed by engine callbacks: PlayCodes takes the notification codes, WavWriter the audio bytes,
// and FrameLog a pair of clock values per presented frame. Play first settles the start sector and
// audio stream, opens the engine and positions it, and only then starts recording and playing. A
// polling loop handles the audio switch and the time limit. The collected results are written out
// once the engine is idle again.
class PlayCodes : public EngineParent
{
public:
    void PostEngineMessage(int code) override
    {
        // The lock allows a code to be posted on one thread while another reads or clears the
        // list.
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.push_back(code);
    }
    std::vector<int> Codes() const
    {
        // A copy is returned, so the caller can walk it without holding the lock. The mutex is
        // mutable because this method is const.
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> codes_;
};

// A 16-bit stereo 48 kHz .wav, its sizes written when it is closed.
class WavWriter
{
public:
    bool Open(const std::string &path)
    {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_)
            return false;
        // This header with size 0 reserves the first 44 bytes, so samples can be appended straight
        // after it; Close overwrites it once the size is known.
        WriteHeader(0);
        return true;
    }
    void Append(const uint8_t *bytes, size_t n, uint32_t pts)
    {
        // A zero count means nothing has been stored yet, so the PTS is taken from the first block
        // that is successfully written.
        if (bytes_ == 0)
            firstPts_ = pts;
        // A short write leaves the count unchanged and sets failed_, which later makes Close
        // report failure. The caller gets no error at this point.
        if (file_ && std::fwrite(bytes, 1, n, file_) == n)
            bytes_ += n;
        else
            failed_ = true;
    }
    bool Close()
    {
        if (!file_)
            return false;
        // The header has the same length both times, so writing it again at offset 0 replaces the
        // placeholder and leaves the samples alone.
        std::fseek(file_, 0, SEEK_SET);
        WriteHeader(uint32_t(bytes_));
        // The stream's error flag has to be read before fclose, after which the handle can't be
        // used.
        bool ok = !failed_ && std::ferror(file_) == 0;
        // fclose stands on the left of && so that it runs even when an earlier write failed;
        // otherwise the handle would leak.
        ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        return ok;
    }
    size_t bytes() const { return bytes_; }
    // The PTS of the first sample.
    uint32_t firstPts() const { return firstPts_; }

private:
    void Put32(uint8_t *p, uint32_t v)
    {
        // Writes the lowest byte first, as .wav fields require, whatever the byte order of the
        // machine: 48000 (0xBB80) becomes 80 BB 00 00.
        for (int i = 0; i < 4; ++i)
            p[i] = uint8_t(v >> (8 * i));
    }
    void WriteHeader(uint32_t dataBytes)
    {
        uint8_t h[44] = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A', 'V', 'E', 'f', 'm', 't',
                         ' ', 16,  0,   0,   0,  1, 0,   2,   0,   0,   0,   0,   0,   0,   0,
                         0,   0,   4,   0,   16, 0, 'd', 'a', 't', 'a', 0,   0,   0,   0};
        // The RIFF size counts everything after its own field, which is 36 header bytes plus the
        // data. One second of sound is 48000 * 4 = 192000 bytes, giving 192036 here and 192000 at
        // offset 40.
        Put32(h + 4, 36 + dataBytes);
        Put32(h + 24, 48000);
        Put32(h + 28, 48000 * 4);
        Put32(h + 40, dataBytes);
        std::fwrite(h, 1, sizeof h, file_);
    }

    FILE *file_ = nullptr;
    size_t bytes_ = 0;
    uint32_t firstPts_ = 0;
    bool failed_ = false;
};

// One line per presented frame: its PTS and the audio clock when it was shown.
struct FrameLog
{
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uint32_t>> lines;
    // Has to be set before the hook is installed, because Hook calls through it without a null
    // check.
    PreviewEngine *engine = nullptr;
    // Stays false while the engine opens and positions itself, so frames presented then don't
    // enter the log.
    bool recording = false;

    // A static function because the engine takes a plain callback with a context pointer; the
    // context is the FrameLog itself. Calls with final at zero are dropped, which keeps the log to
    // one line per presented frame.
    static void Hook(uint8_t *, int, int, void *context, int final)
    {
        auto *self = static_cast<FrameLog *>(context);
        if (!final)
            return;
        std::lock_guard<std::mutex> lock(self->mutex);
        if (self->recording)
            self->lines.emplace_back(self->engine->GetClock(), self->engine->AudioClock());
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines.size();
    }
    // Returns 0 for an empty log, which can't be told from a real PTS of 0.
    uint32_t First()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines.empty() ? 0 : lines.front().first;
    }
};

uint32_t ParseStreamId(const std::string &text, const char *option)
{
    if (text == "none")
        return 0;
    try {
        size_t used = 0;
        // Base 0 accepts both notations, so "0x80" and "128" name the same stream. Comparing used
        // with the length refuses trailing text such as "0x80z".
        unsigned long v = std::stoul(text, &used, 0);
        if (used == text.size() && (v == 0 || IsPlayableAudioId(uint32_t(v))))
            return uint32_t(v);
    } catch (...) {
    }
    throw CommandError{Format("%s takes an AC-3 (0x80-0x87) or LPCM (0xa0-0xa7) stream id, "
                              "or none",
                              option),
                       kExitUsage};
}

const char *CodeName(int code)
{
    switch (code) {
    case ID_RUN_ENDED:
        return "ID_RUN_ENDED";
    case ID_SECTOR_HIT:
        return "ID_SECTOR_HIT";
    case ID_PLAYBACK_STOPPED:
        return "ID_PLAYBACK_STOPPED";
    default:
        return "?";
    }
}

struct PlayCommand
{
    SourceOptions source;
    long from = 0;
    // Zero means no limit: playback then runs until the engine ends it.
    double seconds = 0;
    std::string audio;
    std::string wav;
    std::string frames;
    std::string switchAudio;
    // A negative value stands for an option that wasn't given, which Play checks when
    // --switch-audio is present.
    double switchAt = -1;
};

void Play(const PlayCommand &c)
{
    if (c.seconds < 0)
        throw CommandError{"--seconds must not be negative", kExitUsage};
    if (!c.switchAudio.empty() && c.switchAt < 0)
        throw CommandError{"--switch-audio needs --switch-at SECONDS", kExitUsage};
    std::unique_ptr<Workspace> workspace = OpenWorkspace(c.source);
    SpuStore &store = workspace->store();
    if (store.supSource || store.files.count() == 0)
        throw CommandError{"play needs VOB files"};
    if (!store.hasMpeg2Video)
        throw CommandError{"The video is not MPEG-2: there is nothing to play"};
    SpuRecord &unit = UnitByNumber(store, c.from);
    // A negative navLba is no usable position, so the sector of the unit's first pack is taken
    // instead.
    const int32_t sector = unit.navLba >= 0 ? unit.navLba : int32_t(unit.packs[0].lba);

    // The stream the window's audio box offers first for the unit's VOB/cell.
    uint32_t audio = 0x80;
    if (!c.audio.empty()) {
        audio = ParseStreamId(c.audio, "--audio");
    } else if (const VcidInfo *info = store.FindVcidInfo(unit.vobId, unit.cellId)) {
        for (int i = 0; i < info->audioCount; ++i)
            if (IsPlayableAudioId(uint32_t(info->audioId[size_t(i)]))) {
                audio = uint32_t(info->audioId[size_t(i)]);
                break;
            }
    }
    // Zero turns the switch off in the loop below and drops the "then" part of the closing
    // message.
    const uint32_t switchTo
        = c.switchAudio.empty() ? 0 : ParseStreamId(c.switchAudio, "--switch-audio");

    // Both output files are opened before the engine is, so a path that can't be written fails
    // before playback starts.
    WavWriter wav;
    if (!c.wav.empty() && !wav.Open(c.wav))
        throw CommandError{Format("Cannot write %s", c.wav.c_str())};
    FILE *framesFile = nullptr;
    if (!c.frames.empty() && !(framesFile = std::fopen(c.frames.c_str(), "w")))
        throw CommandError{Format("Cannot write %s", c.frames.c_str())};

    // The engine keeps pointers to codes and log, and its wave tap refers to wav. All three are
    // declared ahead of it so that it is destroyed first.
    PlayCodes codes;
    FrameLog log;
    PreviewEngine engine;
    log.engine = &engine;
    // The stored preference is forced into 0-4 before the engine sees it.
    engine.SetDownSampling(std::clamp(LoadPreferences().frameDownSampling, 0, 4));
    engine.SetMaxScale(1.5f);
    engine.Create(&codes, nullptr, 1.0f, 1.0f, 0, 0);
    engine.SetFrameHook(&FrameLog::Hook, &log);
    if (!c.wav.empty())
        engine.SetWaveTap(
            [&wav](const uint8_t *bytes, size_t n, uint32_t pts) { wav.Append(bytes, n, pts); });
    if (engine.OpenFiles(store.files.file(0).path, store.files.count() > 1, 0) != 0)
        throw CommandError{Format("Error opening %s", store.files.file(0).path.c_str())};
    // WaitIdle can return before the engine is idle, so it is called again until it reports true.
    while (!engine.WaitIdle()) {
    }
    // As the window starts a loop: positioned without showing, then played.
    engine.ShowFrameAt(sector, 0);
    while (!engine.WaitIdle()) {
    }
    // Opening and positioning may have posted codes of their own. Clearing them once the engine is
    // idle leaves only those of the playback for the "Ended with" line.
    codes.Clear();
    engine.SelectAudio(audio);
    {
        // Recording starts after the positioning and before Play, so the first logged frame
        // belongs to the playback.
        std::lock_guard<std::mutex> lock(log.mutex);
        log.recording = true;
    }
    const auto start = Clock::now();
    engine.Play();
    bool switched = false;
    bool stopped = false;
    for (;;) {
        // This is the only way out of the loop. A Stop request doesn't leave it; polling goes on
        // until the engine is no longer busy.
        if (!engine.IsBusy())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        // The switch is timed by the wall clock, counted from just before Play, and the flag makes
        // it happen once.
        if (switchTo != 0 && !switched && wall >= c.switchAt) {
            engine.SelectAudio(switchTo);
            switched = true;
        }
        // S seconds of presented video (the wall clock as a safeguard).
        const uint32_t first = log.First();
        const double shown = log.Count() > 0 ? double(engine.GetClock() - first) / 90000.0 : 0;
        // With --seconds 5 the stop comes at 5 s of presented video, or at 15 s of wall time if
        // the video lags or never appears. The stopped flag keeps Stop from being called on every
        // later poll.
        if (c.seconds > 0 && !stopped && (shown >= c.seconds || wall >= c.seconds + 10)) {
            engine.Stop(false);
            stopped = true;
        }
    }
    while (!engine.WaitIdle()) {
    }
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.recording = false;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // Closing also fills in the sizes in the .wav header. A failure is only remembered here, so
    // that the frame log still gets written before the error is thrown.
    const bool wavOk = c.wav.empty() || wav.Close();
    if (framesFile) {
        std::lock_guard<std::mutex> lock(log.mutex);
        for (const auto &[pts, clock] : log.lines)
            std::fprintf(framesFile, "%u %u\n", pts, clock);
        if (std::fclose(framesFile) != 0)
            throw CommandError{Format("Cannot write %s", c.frames.c_str())};
    }
    if (!wavOk)
        throw CommandError{Format("Cannot write %s", c.wav.c_str())};

    std::string ended;
    // Joins the codes in the order they were posted, separated by commas.
    for (int code : codes.Codes())
        ended += std::string(ended.empty() ? "" : ", ") + CodeName(code);
    std::printf("Played from subpic %ld (LBA %d): %zu frames presented in %.1f s, audio 0x%x%s\n",
                c.from,
                sector,
                log.Count(),
                wall,
                audio,
                switchTo ? Format(" then 0x%x", switchTo).c_str() : "");
    // Stereo at 16 bits and 48 kHz is 48000 * 2 * 2 = 192000 bytes a second, so 480000 bytes are
    // shown as 2.50 s.
    if (!c.wav.empty())
        std::printf("Wave output: %zu bytes (%.2f s) from PTS %u -> %s\n",
                    wav.bytes(),
                    double(wav.bytes()) / 192000.0,
                    wav.firstPts(),
                    c.wav.c_str());
    // The hint needs --wav, since without the tap the byte count is 0 even when sound was played.
    // It is also left out when no audio was asked for.
    if (audio != 0 && wav.bytes() == 0 && !c.wav.empty())
        std::printf("No sound was played: no audio device opened (SDL_AUDIODRIVER=dummy plays "
                    "without a sound card), or the stream is not in the title\n");
    std::printf("Ended with %s\n", ended.c_str());
}

Registration registration(45, [](CLI::App &app) {
    // Shared with the callback, which reads the fields after parsing, when this function has long
    // returned.
    auto play = std::make_shared<PlayCommand>();
    auto *p = app.add_subcommand("play",
                                 "Play from unit N's VOBU at real time through the preview "
                                 "engine, with one audio stream");
    p->add_option("--from", play->from, "Number of the unit whose VOBU playback starts at")
        ->required();
    p->add_option("--seconds", play->seconds, "Stop after this many seconds (default: the end)");
    p->add_option("--audio", play->audio, "Audio stream id (0x80-0x87, 0xa0-0xa7) or none");
    p->add_option("--wav", play->wav, "Write what the wave output received (16-bit stereo 48 kHz)");
    p->add_option("--frames", play->frames, "Write each presented frame's PTS and audio clock");
    p->add_option("--switch-audio", play->switchAudio, "Switch to this audio stream while playing");
    p->add_option("--switch-at", play->switchAt, "Seconds after the start to switch at");
    AddSourceOptions(p, play->source);
    p->callback([play] { Play(*play); });
});

} // namespace

} // namespace qm::cli
