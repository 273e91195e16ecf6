#include "platform/display/window/x11embed.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/host/dynload.h"

namespace dos {

namespace {

// Every function used here, of libX11 and the one of SDL2 that names the
// host's X window; nothing links either.
#define PEBBLE_X11_FUNCTIONS(F)   \
    F(XClearWindow)               \
    F(XCloseDisplay)              \
    F(XDisplayString)             \
    F(XFetchName)                 \
    F(XFree)                      \
    F(XGetGeometry)               \
    F(XGetWMNormalHints)          \
    F(XGetWindowAttributes)       \
    F(XGetWindowProperty)         \
    F(XGrabKey)                   \
    F(XInternAtom)                \
    F(XKeysymToKeycode)           \
    F(XMapRaised)                 \
    F(XMoveWindow)                \
    F(XNextEvent)                 \
    F(XOpenDisplay)               \
    F(XPending)                   \
    F(XQueryTree)                 \
    F(XReparentWindow)            \
    F(XResizeWindow)              \
    F(XSendEvent)                 \
    F(XSetErrorHandler)           \
    F(XSetInputFocus)             \
    F(XSetWMNormalHints)          \
    F(XSetWindowBackground)       \
    F(XSetWindowBackgroundPixmap) \
    F(XSync)                      \
    F(XUngrabKey)
#define PEBBLE_X11_SDL_FUNCTIONS(F) F(SDL_GetWindowWMInfo)

#define PEBBLE_X11_POINTER(name) decltype(&::name) x_##name = nullptr;
PEBBLE_X11_FUNCTIONS(PEBBLE_X11_POINTER)
PEBBLE_X11_SDL_FUNCTIONS(PEBBLE_X11_POINTER)
#undef PEBBLE_X11_POINTER

#define PEBBLE_X11_SYMBOL(name) {#name, &x_##name},
const host::dynsymbol X11_SYMBOLS[] = {PEBBLE_X11_FUNCTIONS(PEBBLE_X11_SYMBOL)};
const host::dynsymbol X11_SDL_SYMBOLS[] = {PEBBLE_X11_SDL_FUNCTIONS(PEBBLE_X11_SYMBOL)};
#undef PEBBLE_X11_SYMBOL

bool loadx11() {
    static const bool loaded = host::dynload("x11", "libX11.so.6", X11_SYMBOLS, std::size(X11_SYMBOLS)) &&
                               host::dynload("sdl", "libSDL2-2.0.so.0", X11_SDL_SYMBOLS, std::size(X11_SDL_SYMBOLS));
    return loaded;
}

// The program's window can go at any moment, its program being its own:
// a request about it that fails is no fault of ours, and the X library's
// own handler would end the process over it.
int ignored(Display*, XErrorEvent*) { return 0; }

class quieterrors {
public:
    explicit quieterrors(Display* d) : d_(d) { old_ = x_XSetErrorHandler(ignored); }
    ~quieterrors() {
        x_XSync(d_, False);
        x_XSetErrorHandler(old_);
    }
    quieterrors(const quieterrors&) = delete;
    quieterrors& operator=(const quieterrors&) = delete;

private:
    Display* d_;
    XErrorHandler old_;
};

// Alt with Return or the keypad's Enter, whatever Caps Lock and Num Lock
// are: a grab names every state of the modifiers it is for.
const unsigned ALT_STATES[] = {Mod1Mask, Mod1Mask | LockMask, Mod1Mask | Mod2Mask, Mod1Mask | LockMask | Mod2Mask};
const KeySym ENTER_KEYS[] = {XK_Return, XK_KP_Enter};

}  // namespace

struct x11embed::impl {
    Display* d = nullptr;
    Window host = 0;
    pid_t pid = 0;
    Atom wm_pid = 0;
    Window inside = 0;  // the program's window, once taken in
    int x = -1, y = -1;
    // A connection of our own for Alt+Enter: the program inside has the
    // keyboard, and a passive grab on the host takes the key from it before
    // it sees it. Its events come here, apart from SDL's, which would not
    // know Alt was held (the Alt went to the program).
    Display* keys = nullptr;
    int fullscreen_keys = 0;
    // The host's size hints before the program came, and the least size
    // asked for since.
    XSizeHints hints_before{};
    long hints_supplied = 0;
    bool hints_saved = false;
    unsigned least_w = 0, least_h = 0;

    ~impl() {
        if (keys) x_XCloseDisplay(keys);
    }

    void grabenter(bool on) {
        if (!keys) return;
        quieterrors quiet(keys);
        for (KeySym k : ENTER_KEYS)
            if (KeyCode code = x_XKeysymToKeycode(keys, k))
                for (unsigned state : ALT_STATES) {
                    if (on) x_XGrabKey(keys, code, state, host, False, GrabModeAsync, GrabModeAsync);
                    else x_XUngrabKey(keys, code, state, host);
                }
    }

    // The host draws nothing while the program's window is inside (its
    // drawing went over the program's), so the X server paints what lies
    // around it, where it was before a move and what a resize uncovers,
    // black. Without one, as SDL makes it, those places kept whatever was
    // there last. Given back without when the program goes.
    void blackaround(bool on) {
        if (on) {
            x_XSetWindowBackground(d, host, BlackPixel(d, DefaultScreen(d)));
            x_XClearWindow(d, host);
        } else {
            x_XSetWindowBackgroundPixmap(d, host, None);
        }
    }

    // DOSBox takes its scaler once, as it starts: a window made smaller
    // than its picture would cut it. The window manager is asked to keep
    // the host at least that large; where none does, the host is grown
    // back. (Done here on X: SDL 2.26 leaks the list of the host's children
    // each time it sizes a window that has any.)
    void holdaround(unsigned w, unsigned h, unsigned hw, unsigned hh) {
        if (w != least_w || h != least_h) {
            if (!hints_saved) hints_saved = x_XGetWMNormalHints(d, host, &hints_before, &hints_supplied) != 0;
            XSizeHints hints{};
            if (hints_saved) hints = hints_before;
            // Never less than the host's own least size.
            if (!(hints.flags & PMinSize)) hints.min_width = hints.min_height = 0;
            hints.flags |= PMinSize;
            hints.min_width = std::max(hints.min_width, static_cast<int>(w));
            hints.min_height = std::max(hints.min_height, static_cast<int>(h));
            x_XSetWMNormalHints(d, host, &hints);
            least_w = w;
            least_h = h;
        }
        if (hw < w || hh < h) x_XResizeWindow(d, host, std::max(hw, w), std::max(hh, h));
    }

    void leave() {
        quieterrors quiet(d);
        blackaround(false);
        grabenter(false);
        if (hints_saved) x_XSetWMNormalHints(d, host, &hints_before);
        hints_saved = false;
        least_w = least_h = 0;
    }

    bool isenter(unsigned code) {
        for (KeySym k : ENTER_KEYS)
            if (x_XKeysymToKeycode(keys, k) == code) return true;
        return false;
    }

    void takekeys() {
        while (keys && x_XPending(keys) > 0) {
            XEvent e;
            x_XNextEvent(keys, &e);
            // Counted as the Enter goes up, when the grab has ended: the full
            // screen changed while it still held the keyboard left DOSBox
            // taking the next key as held with Alt (measured under Xvfb).
            if (e.type == KeyRelease && isenter(e.xkey.keycode)) ++fullscreen_keys;
            // The grab lasts until the Enter goes up, and a key let go
            // meanwhile (the Alt, most often first) comes here, not to the
            // program, which saw it go down and would hold it for ever: it
            // is passed on.
            if (e.type == KeyRelease && inside && !isenter(e.xkey.keycode)) {
                e.xkey.window = inside;
                e.xkey.subwindow = None;
                x_XSendEvent(d, inside, False, KeyReleaseMask, &e);
            }
        }
    }

    pid_t pidof(Window w) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        pid_t found = 0;
        if (x_XGetWindowProperty(d, w, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                Success &&
            data && type == XA_CARDINAL && format == 32 && count == 1)
            found = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        if (data) x_XFree(data);
        return found;
    }

    // Shown, and named: SDL 1.2 names its window once the window is made
    // and mapped. Taken in before, while SDL waits for it to be mapped,
    // DOSBox was seen to stop there for good.
    bool settled(Window w) {
        XWindowAttributes a;
        if (!x_XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
        char* name = nullptr;
        bool named = x_XFetchName(d, w, &name) && name && *name;
        if (name) x_XFree(name);
        return named;
    }

    // The program's top-level window: a child of the root, or of a frame a
    // window manager put around it.
    Window find(Window under, int depth) {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!x_XQueryTree(d, under, &root, &parent, &kids, &n)) return 0;
        std::vector<Window> children(kids, kids + n);
        if (kids) x_XFree(kids);
        for (Window k : children)
            if (k != host && pidof(k) == pid && settled(k)) return k;
        if (depth > 0)
            for (Window k : children)
                if (k != host)
                    if (Window w = find(k, depth - 1)) return w;
        return 0;
    }
};

std::unique_ptr<x11embed> x11embed::make(SDL_Window* host) {
    if (!host || !loadx11()) return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!x_SDL_GetWindowWMInfo(host, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    auto p = std::make_unique<impl>();
    p->d = info.info.x11.display;
    p->host = info.info.x11.window;
    p->wm_pid = x_XInternAtom(p->d, "_NET_WM_PID", False);
    p->keys = x_XOpenDisplay(x_XDisplayString(p->d));
    return std::unique_ptr<x11embed>(new x11embed(std::move(p)));
}

x11embed::x11embed(std::unique_ptr<impl> p) : p_(std::move(p)) {}

x11embed::~x11embed() {
    if (p_->inside) p_->leave();
}

void x11embed::watch(pid_t pid) {
    if (p_->inside) p_->leave();
    p_->pid = pid;
    p_->inside = 0;
    p_->fullscreen_keys = 0;
}

bool x11embed::follow() {
    impl& p = *p_;
    if (p.pid <= 0) return false;
    quieterrors quiet(p.d);
    if (!p.inside) {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!x_XQueryTree(p.d, p.host, &root, &parent, &kids, &n)) return false;
        if (kids) x_XFree(kids);
        Window found = p.find(root, 1);
        if (!found) return false;
        x_XReparentWindow(p.d, found, p.host, 0, 0);
        x_XMapRaised(p.d, found);
        p.inside = found;
        p.x = p.y = -1;
        p.grabenter(true);
        p.blackaround(true);
        focus();
    }
    p.takekeys();
    Window root;
    int gx, gy, hx, hy;
    unsigned gw, gh, hw, hh, border, depth;
    if (!x_XGetGeometry(p.d, p.inside, &root, &gx, &gy, &gw, &gh, &border, &depth) ||
        !x_XGetGeometry(p.d, p.host, &root, &hx, &hy, &hw, &hh, &border, &depth))
        return true;
    p.holdaround(gw, gh, hw, hh);
    // At the middle, as the PC's picture is; a mode larger than the window
    // shows its middle.
    int x = (static_cast<int>(hw) - static_cast<int>(gw)) / 2, y = (static_cast<int>(hh) - static_cast<int>(gh)) / 2;
    if (x != p.x || y != p.y || gx != x || gy != y) {
        x_XMoveWindow(p.d, p.inside, x, y);
        p.x = x;
        p.y = y;
    }
    return true;
}

int x11embed::fullscreenkeys() {
    return std::exchange(p_->fullscreen_keys, 0);
}

void x11embed::focus() {
    if (!p_->inside) return;
    quieterrors quiet(p_->d);
    x_XSetInputFocus(p_->d, p_->inside, RevertToParent, CurrentTime);
}

}  // namespace dos
