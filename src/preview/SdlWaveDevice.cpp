// The wave output's device: SDL's default audio device, fed by its callback.
#include "base/ReportHooks.h"
#include "preview/WaveOutput.h"

#include <SDL.h>
#include <atomic>
#include <mutex>

namespace qm {

namespace {

// SDL's audio subsystem is started once for the process and kept: starting it again for
// every playback would reconnect to the sound server each time.
std::atomic<bool> started{false};

bool AudioSubsystem()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        started = true;
        // Audio alone installs no signal handlers; SDL's hints are left alone (setting one
        // keeps an allocation until SDL_Quit, which nothing here calls).
        ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (!ok)
            DebugF("preview: no audio: %s", SDL_GetError());
        else
            DebugF("preview: audio driver %s", SDL_GetCurrentAudioDriver());
    });
    return ok;
}

class SdlWaveDevice : public WaveDevice
{
public:
    ~SdlWaveDevice() override { Close(); }

    bool Open(FillFunction fill) override
    {
        Close();
        if (!AudioSubsystem())
            return false;
        fill_ = std::move(fill);
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        // 20 ms a callback: a whole number of milliseconds, so that drivers that pace
        // themselves by the buffer's length (dummy, disk) keep real time.
        want.samples = 960;
        want.callback = &SdlWaveDevice::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the device plays.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            DebugF("preview: cannot open the audio device: %s", SDL_GetError());
            return false;
        }
        return true;
    }

    void Resume() override
    {
        if (device_ != 0)
            SDL_PauseAudioDevice(device_, 0);
    }

    void Close() override
    {
        if (device_ != 0)
            SDL_CloseAudioDevice(device_); // waits for a callback in progress
        device_ = 0;
    }

private:
    static void SDLCALL Callback(void *userdata, Uint8 *stream, int len)
    {
        auto *self = static_cast<SdlWaveDevice *>(userdata);
        if (len > 0)
            self->fill_(stream, size_t(len));
    }

    SDL_AudioDeviceID device_ = 0;
    FillFunction fill_;
};

} // namespace

std::unique_ptr<WaveDevice> MakeSdlWaveDevice()
{
    return std::make_unique<SdlWaveDevice>();
}

void ReleaseWaveThreadState()
{
    if (started)
        SDL_TLSCleanup();
}

} // namespace qm
