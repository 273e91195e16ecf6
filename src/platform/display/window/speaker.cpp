// The PC speaker on the host's sound device, beside whichever display runs:
// a display that passes everything on and plays the speaker's events.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/display/displays.h"
#include "platform/display/window/sdlapi.h"
#include "platform/display/window/speakerwave.h"

namespace dos {

namespace {

constexpr int RATE = 48000;
constexpr int BUFFER_SAMPLES = 512;
// Clicks still owed when the speaker stops get this long to sound.
constexpr uint32_t DRAIN_MS = 1200;

// The sound libraries report a missing device on stderr, and the terminal
// display may be drawing there; keep them quiet while the device is sought.
class quietstderr {
public:
    quietstderr() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
        if (null >= 0) ::close(null);
    }
    ~quietstderr() {
        if (saved_ < 0) return;
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    quietstderr(const quietstderr&) = delete;
    quietstderr& operator=(const quietstderr&) = delete;

private:
    int saved_;
};

void feed(void* wave, Uint8* stream, int len) {
    static_cast<speakerwave*>(wave)->fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(len) / 2);
}

class speaker final : public display {
public:
    explicit speaker(display* inner) : inner_(inner) {}

    bool open() {
        quietstderr quiet;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        started_ = true;
        SDL_AudioSpec want{}, have{};
        want.freq = RATE;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = BUFFER_SAMPLES;
        want.callback = feed;
        // The wave needs its rate before the device calls for samples.
        wave_ = std::make_unique<speakerwave>(RATE);
        want.userdata = wave_.get();
        dev_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (dev_ == 0) return false;
        SDL_PauseAudioDevice(dev_, 0);
        return true;
    }

    void waitinput(bool blocking, unsigned idle_polls) override { inner_->waitinput(blocking, idle_polls); }
    void refresh() override { inner_->refresh(); }
    void frame() override { inner_->frame(); }
    bool graphicsfault() override { return inner_->graphicsfault(); }
    desktop_view desktopview() override { return inner_->desktopview(); }
    desktop_place desktopplace() override { return inner_->desktopplace(); }
    void tell(const std::string& message) override { inner_->tell(message); }
    const char* terminaltype() override { return inner_->terminaltype(); }
    void showterminal(int master) override { inner_->showterminal(master); }
    int whilechild() override { return inner_->whilechild(); }

    void notify(event e, int value, const std::string& text) override {
        if (wave_) {
            if (e == event::sound && pc().speaker) wave_->on(pc().divisor);
            else if (e == event::nosound || e == event::exit) wave_->off();
        }
        inner_->notify(e, value, text);
    }

    // The clicks still owed stand for copying that is over, and would
    // sound over the program or hold its start back: they are dropped, and
    // the device keeps still until the program, which may want it, is done.
    void suspend() override {
        hush();
        inner_->suspend();
    }

    void showpicture(picturesource* source) override {
        if (source) hush();
        else if (dev_) SDL_PauseAudioDevice(dev_, 0);
        inner_->showpicture(source);
    }

    void resume() override {
        inner_->resume();
        if (dev_) SDL_PauseAudioDevice(dev_, 0);
    }

    void shutdown() override {
        close();
        inner_->shutdown();
    }

    void close() {
        if (wave_) wave_->off();
        drain();
        if (dev_) SDL_CloseAudioDevice(dev_);
        dev_ = 0;
        if (started_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        started_ = false;
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
        wave_.reset();
    }

private:
    void hush() {
        if (!dev_ || !wave_) return;
        SDL_LockAudioDevice(dev_);
        wave_->drop();
        SDL_UnlockAudioDevice(dev_);
        SDL_PauseAudioDevice(dev_, 1);
    }

    void drain() {
        if (!dev_ || !wave_) return;
        uint64_t until = SDL_GetTicks64() + DRAIN_MS;
        while (wave_->busy() && SDL_GetTicks64() < until) SDL_Delay(2);
    }

    display* inner_;
    std::unique_ptr<speakerwave> wave_;
    SDL_AudioDeviceID dev_ = 0;
    bool started_ = false;
};

}  // namespace

display* withspeaker(display* inner) {
    if (!loadsdl()) return inner;
    auto* s = new speaker(inner);
    if (!s->open()) {
        s->close();
        delete s;
        return inner;
    }
    return s;
}

}  // namespace dos
