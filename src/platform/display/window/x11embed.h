// A desktop program's own window inside the window display's, on X11: the
// program's window, found among the desktop's by the program's process id,
// is moved into the display's window, kept at the middle of it and given
// the keyboard, all but the display's own Alt+Enter. libX11 is opened at
// run time, as SDL2 is. Private to window.cpp.
#pragma once

#include <sys/types.h>

#include <memory>

struct SDL_Window;

namespace dos {

class x11embed {
public:
    // Into host. Null where host is no X11 window (a Wayland desktop) or
    // the host has no libX11 (or PEBBLEJOINER_WITHOUT names x11): a
    // program's window then stays a window of its own.
    static std::unique_ptr<x11embed> make(SDL_Window* host);
    ~x11embed();
    x11embed(const x11embed&) = delete;
    x11embed& operator=(const x11embed&) = delete;

    // The program whose window to take in: the process pid.
    void watch(pid_t pid);
    // Looks for its window until it is found and taken in, then keeps it
    // at the middle of the host and the host at least as large as it (the
    // program's picture keeps the scale it started with, and is never cut).
    // True once it is inside.
    bool follow();
    // Gives the program's window the keyboard (the host has just been
    // given it).
    void focus();
    // The times Alt+Enter was typed (pressed and let go) since the last
    // call while the program's window was inside: the host's key, taken
    // before the program sees it (follow takes them).
    int fullscreenkeys();

private:
    struct impl;
    explicit x11embed(std::unique_ptr<impl> p);
    std::unique_ptr<impl> p_;
};

}  // namespace dos
