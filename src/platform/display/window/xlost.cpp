#include "platform/display/window/xlost.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <iterator>

#include "platform/host/dynload.h"

namespace dos {

namespace {

decltype(&::XConnectionNumber) x_XConnectionNumber = nullptr;
decltype(&::XSetErrorHandler) x_XSetErrorHandler = nullptr;
decltype(&::XSetIOErrorHandler) x_XSetIOErrorHandler = nullptr;
decltype(&::XCheckTypedWindowEvent) x_XCheckTypedWindowEvent = nullptr;
decltype(&::SDL_GetWindowWMInfo) x_SDL_GetWindowWMInfo = nullptr;

const host::dynsymbol X11_SYMBOLS[] = {{"XConnectionNumber", &x_XConnectionNumber},
                                       {"XSetErrorHandler", &x_XSetErrorHandler},
                                       {"XSetIOErrorHandler", &x_XSetIOErrorHandler},
                                       {"XCheckTypedWindowEvent", &x_XCheckTypedWindowEvent}};
const host::dynsymbol SDL_SYMBOLS[] = {{"SDL_GetWindowWMInfo", &x_SDL_GetWindowWMInfo}};

Display* watched = nullptr;
Window window = 0;
int connection = -1;
void (*lost)(bool) = nullptr;

int onerror(Display* d, XErrorEvent* e) {
    if (d == watched && (e->error_code == BadWindow || e->error_code == BadDrawable) && e->resourceid == window)
        lost(false);
    return 0;
}

// Another connection of the process's (to the DOS programs' own server)
// ends as its exit handler says. On the window's, the loss was met inside
// SDL or the GL driver, which must not go on over a dead connection: the
// X library would end the process, the GL driver may crash.
int onioerror(Display* d) {
    if (d == watched) lost(true);
    return 0;
}

}  // namespace

void watchx11(SDL_Window* win, void (*onlost)(bool)) {
    static const bool loaded = host::dynload("x11", "libX11.so.6", X11_SYMBOLS, std::size(X11_SYMBOLS)) &&
                               host::dynload("sdl", "libSDL2-2.0.so.0", SDL_SYMBOLS, std::size(SDL_SYMBOLS));
    if (!loaded) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!x_SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return;
    watched = info.info.x11.display;
    window = info.info.x11.window;
    connection = x_XConnectionNumber(watched);
    lost = onlost;
    x_XSetErrorHandler(onerror);
    x_XSetIOErrorHandler(onioerror);
}

bool x11hungup() {
    if (connection < 0) return false;
    pollfd p = {connection, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
    // A window destroyed from outside: the GL driver's next swap on it can
    // crash before the BadWindow of a later request comes back.
    XEvent e;
    return x_XCheckTypedWindowEvent(watched, window, DestroyNotify, &e);
}

}  // namespace dos
