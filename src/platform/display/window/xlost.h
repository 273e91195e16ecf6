// Losing the window's X display: the server ends the connection (the
// desktop session ends, a window is killed with xkill or xdotool) or the
// window is destroyed from outside. The X library's own handlers print and
// end the process at once with 1, leaving every unpacked file in place;
// these take the loss as a hang-up instead. libX11 is opened at run time.
// Private to window.cpp.
#pragma once

struct SDL_Window;

namespace dos {

// From here on, win's connection breaking, or a request that finds win
// destroyed, calls onlost (once or more, on the thread that met it), and
// the X library prints nothing; other failed requests pass in silence.
// onlost(true), for a connection found broken inside a call of SDL's, must
// not return. Nothing where win is no X11 window (a Wayland desktop) or
// the host has no libX11.
void watchx11(SDL_Window* win, void (*onlost)(bool must_not_return));

// True once the server has closed win's connection or win was destroyed,
// found without a call of SDL's: looked at before each draw and event read,
// it keeps most losses out of them.
bool x11hungup();

}  // namespace dos
