// The window display: the PC's screen in one SDL window as a VGA monitor
// shows it, graphics scaled by whole numbers with square pixels and the text
// screen filling the same picture, and the keyboard turned into DOS key codes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/display/displays.h"
#include "platform/display/window/frame.h"
#include "platform/display/window/notice.h"
#include "platform/display/window/ptyscreen.h"
#include "platform/display/window/sdlapi.h"
#include "platform/display/window/windowicon.h"
#include "platform/display/window/windowkeys.h"
#include "platform/display/window/xlost.h"
#include "platform/host/hostsignals.h"
#include "platform/host/job.h"
#include "platform/internal.h"
#include "platform/keycodes.h"

namespace dos {

namespace {

// The window's own pace, apart from the PC's offers (FRAME_HZ): a frame at
// most every 1/70 s, the VGA's own rate; the cursor changes phase every 8
// frames and blinking characters every 16, as on the card.
constexpr uint64_t WINDOW_FRAME_MS = 1000 / 70;
// While the program is busy, frames take at most about one part in this
// many of its time, and the rest are dropped.
constexpr uint64_t BUSY_SHARE = 10;
constexpr uint64_t CURSOR_MS = 8 * 1000 / 70;
constexpr uint64_t BLINK_MS = 16 * 1000 / 70;
// While the program only polls for keys, let the host sleep this long.
constexpr int IDLE_WAIT_MS = 10;
constexpr uint32_t POLL_MS = 3;
// As long as a part is given to end before it is killed.
constexpr int PART_GRACE_MS = 3000;
// DOSBox scales its pictures by three at most, in a window of its own.
constexpr int DOSBOX_SCALE = 3;
// The window is the production's, whatever its file is called.
constexpr const char* WINDOW_TITLE = "Embers Rondo";
constexpr const char* WINDOW_CLASS = "pebblejoiner";

// SDL numbers a key's place by its USB HID usage, as windowkeys.h does.
struct sameplace {
    SDL_Scancode sdl;
    int hid;
};
constexpr sameplace PLACES[] = {
    {SDL_SCANCODE_A, HID_A}, {SDL_SCANCODE_Z, HID_Z}, {SDL_SCANCODE_1, HID_1}, {SDL_SCANCODE_0, HID_0},
    {SDL_SCANCODE_RETURN, HID_RETURN}, {SDL_SCANCODE_ESCAPE, HID_ESCAPE}, {SDL_SCANCODE_BACKSPACE, HID_BACKSPACE},
    {SDL_SCANCODE_TAB, HID_TAB}, {SDL_SCANCODE_F1, HID_F1}, {SDL_SCANCODE_F10, HID_F10}, {SDL_SCANCODE_F11, HID_F11},
    {SDL_SCANCODE_F12, HID_F12}, {SDL_SCANCODE_SCROLLLOCK, HID_SCROLLLOCK}, {SDL_SCANCODE_PAUSE, HID_PAUSE},
    {SDL_SCANCODE_INSERT, HID_INSERT}, {SDL_SCANCODE_HOME, HID_HOME}, {SDL_SCANCODE_PAGEUP, HID_PAGEUP},
    {SDL_SCANCODE_DELETE, HID_DELETE}, {SDL_SCANCODE_END, HID_END}, {SDL_SCANCODE_PAGEDOWN, HID_PAGEDOWN},
    {SDL_SCANCODE_RIGHT, HID_RIGHT}, {SDL_SCANCODE_LEFT, HID_LEFT}, {SDL_SCANCODE_DOWN, HID_DOWN},
    {SDL_SCANCODE_UP, HID_UP}, {SDL_SCANCODE_KP_DIVIDE, HID_KP_DIVIDE}, {SDL_SCANCODE_KP_MULTIPLY, HID_KP_MULTIPLY},
    {SDL_SCANCODE_KP_MINUS, HID_KP_MINUS}, {SDL_SCANCODE_KP_PLUS, HID_KP_PLUS},
    {SDL_SCANCODE_KP_ENTER, HID_KP_ENTER}, {SDL_SCANCODE_KP_1, HID_KP_1}, {SDL_SCANCODE_KP_2, HID_KP_2},
    {SDL_SCANCODE_KP_3, HID_KP_3}, {SDL_SCANCODE_KP_4, HID_KP_4}, {SDL_SCANCODE_KP_5, HID_KP_5},
    {SDL_SCANCODE_KP_6, HID_KP_6}, {SDL_SCANCODE_KP_7, HID_KP_7}, {SDL_SCANCODE_KP_8, HID_KP_8},
    {SDL_SCANCODE_KP_9, HID_KP_9}, {SDL_SCANCODE_KP_0, HID_KP_0}, {SDL_SCANCODE_KP_PERIOD, HID_KP_PERIOD},
};
constexpr bool placesagree() {
    for (const sameplace& p : PLACES)
        if (static_cast<int>(p.sdl) != p.hid) return false;
    return true;
}
static_assert(placesagree() && SDLK_a == 'a' && SDLK_z == 'z' && SDLK_c == 'c');

windowkey windowkeyof(const SDL_Keysym& k) {
    windowkey w;
    w.place = k.scancode;
    w.sym = k.sym;
    w.shift = (k.mod & KMOD_SHIFT) != 0;
    w.ctrl = (k.mod & KMOD_CTRL) != 0;
    w.lalt = (k.mod & KMOD_LALT) != 0;
    w.ralt = (k.mod & KMOD_RALT) != 0;
    w.numlock = (k.mod & KMOD_NUM) != 0;
    return w;
}

class window final : public display {
public:
    bool open() {
        SDL_Rect usable{0, 0, GFX_W, GFX_H};
        SDL_GetDisplayUsableBounds(0, &usable);
        // As large as fits comfortably on the desktop, in whole steps.
        int scale = std::max(1, std::min(usable.w * 9 / 10 / GFX_W, usable.h * 9 / 10 / GFX_H));
        win_ = SDL_CreateWindow(WINDOW_TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, GFX_W * scale,
                                GFX_H * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
        if (!win_) return false;
        SDL_SetWindowMinimumSize(win_, GFX_W, GFX_H);
        if (SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(window_icon), WINDOW_ICON_SIZE,
                                                                   WINDOW_ICON_SIZE, 32, WINDOW_ICON_SIZE * 4,
                                                                   SDL_PIXELFORMAT_ARGB8888)) {
            SDL_SetWindowIcon(win_, icon);
            SDL_FreeSurface(icon);
        }
        // No vsync: presenting must never hold up the unpacking.
        ren_ = SDL_CreateRenderer(win_, -1, 0);
        if (!ren_) ren_ = SDL_CreateRenderer(win_, -1, SDL_RENDERER_SOFTWARE);
        if (!ren_) return false;
        // Wide enough for the text screen too, for when no texture of the
        // picture's size can be had.
        tex_ = SDL_CreateTexture(ren_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, TEXT_W, GFX_H);
        if (!tex_) return false;
        pixels_.assign(FRAME_PIXELS, 0xFF000000u);
        // Shown only now: a renderer may have to make the window anew, and
        // the desktop should see one window, not two in turn.
        SDL_ShowWindow(win_);
        SDL_StartTextInput();
        the_window = this;
        watchx11(win_, lostdisplay);
        present(SDL_GetTicks64(), true);
        return true;
    }

    void waitinput(bool blocking, unsigned) override {
        uint64_t now = SDL_GetTicks64();
        // Sleep no longer than until the cursor next changes phase.
        int wait = static_cast<int>(CURSOR_MS - now % CURSOR_MS);
        if (!blocking) wait = std::min(wait, IDLE_WAIT_MS);
        sleepforevents(wait);
        present(SDL_GetTicks64(), false);
    }

    // A key poll: the program is about to go on, or between two files;
    // what it has drawn so far is shown, at the VGA's rate at most.
    void refresh() override {
        uint64_t now = SDL_GetTicks64();
        if (now - last_look_ < WINDOW_FRAME_MS) return;
        last_look_ = now;
        pump();
        presentbusy(now);
    }

    // The PC's frame clock keeps the pace; here the window only keeps its
    // cost down. With no vsync a present does not wait for the monitor, but
    // it takes the program's time all the same, much of it where the desktop
    // renders in software.
    void frame() override {
        uint64_t now = SDL_GetTicks64();
        pump();
        if (now >= next_frame_) presentbusy(now);
    }

    // The window stays shown while a program runs, the stage of the whole
    // show: a text program plays inside it on its own terminal; a program
    // with a window of its own has that in front of it.
    void suspend() override {
        pump();
        child_ = true;
    }

    void resume() override {
        child_ = false;
        if (!win_ || closed_) return;
        SDL_RaiseWindow(win_);
        present(SDL_GetTicks64(), true);
    }

    desktop_view desktopview() override { return desktop_view::shown; }

    // A program's own window (where the launcher's own screen cannot be
    // had) fills the picture's place over this window, at the picture's
    // scale as far as DOSBox scales, on the full screen when this window is.
    desktop_place desktopplace() override {
        desktop_place place;
        if (!win_ || closed_) return place;
        int wx = 0, wy = 0, ww = GFX_W, wh = GFX_H;
        SDL_GetWindowPosition(win_, &wx, &wy);
        SDL_GetWindowSize(win_, &ww, &wh);
        place.scale = std::min(placeframe(ww, wh).scale, DOSBOX_SCALE);
        place.x = wx + (ww - GFX_W * place.scale) / 2;
        place.y = wy + (wh - GFX_H * place.scale) / 2;
        place.fullscreen = fullscreen_;
        return place;
    }

    // A DOS program plays inside the window: its picture in the PC's, its
    // keys the PC's, which the command processor passes on to it.
    void showpicture(picturesource* source) override {
        picture_ = source;
        picture_serial_ = 0;
        picture_shown_ = false;
        if (!source) resume();
    }

    const char* terminaltype() override { return !closed_ && ptyscreen::available() ? PTY_TERM : nullptr; }

    void showterminal(int master) override {
        master_ = master;
        if (master >= 0) {
            term_ = std::make_unique<ptyscreen>(master);
            cells_.assign(static_cast<size_t>(TEXT_ROWS) * TEXT_COLS, rgbcell{});
            term_changed_ = true;
        } else if (term_) {
            term_changed_ = term_->take() || term_changed_;
            present(SDL_GetTicks64(), false);
            term_.reset();
        }
        stale_ = true;
    }

    // The program's keys and the window's own events are taken, and its
    // terminal drawn, as often as the idle wait for a key looks.
    int whilechild() override {
        pump();
        if (picture_) return presentpicture();
        if (term_) term_changed_ = term_->take() || term_changed_;
        // A part that writes without pause wakes the wait at every write;
        // its screen is shown at the VGA's rate at most.
        uint64_t now = SDL_GetTicks64();
        if (now - last_child_frame_ < WINDOW_FRAME_MS)
            return static_cast<int>(WINDOW_FRAME_MS - (now - last_child_frame_));
        last_child_frame_ = now;
        present(now, false);
        return IDLE_WAIT_MS;
    }

    // Said in the window, where the user looks, not on a terminal there may
    // not be; the wait is the window's, which a request to end still ends.
    void tell(const std::string& message) override {
        if (lost_) return;
        std::vector<rgbcell> cells(static_cast<size_t>(TEXT_ROWS) * TEXT_COLS);
        noticecells(message, "Press a key to go on.", cells.data());
        hold(cells);
    }

    void notify(event e, int value, const std::string&) override {
        if (e == event::exit) exit_code_ = value;
    }

    void shutdown() override {
        // A lost display's GL driver cannot be taken down: with the
        // connection dead it blocks, and left to exit's destructors its
        // threads run on in memory pulled from under them (SIGSEGV). The
        // folder is tidy by now; the process ends here, its output flushed.
        if (lost_) {
            std::fflush(nullptr);
            ::_exit(exit_code_);
        }
        // A run that fails leaves why on the text screen: said on the
        // terminal it was started from, or with none, in the window until read.
        if (exit_code_ > 0 && exit_code_ < 128 && !pc().graphics && !closepending()) {
            if (::isatty(STDIN_FILENO) || ::isatty(STDOUT_FILENO)) {
                const std::string said = screenlines(pc());
                std::fwrite(said.data(), 1, said.size(), stdout);
                std::fflush(stdout);
            } else {
                std::vector<rgbcell> cells(static_cast<size_t>(TEXT_ROWS) * TEXT_COLS);
                screencells(pc(), "Press a key to close the window.", cells.data());
                hold(cells);
            }
        }
        exit_code_ = 0;
        if (tex_) SDL_DestroyTexture(tex_);
        if (text_tex_) SDL_DestroyTexture(text_tex_);
        if (ren_) SDL_DestroyRenderer(ren_);
        if (win_) SDL_DestroyWindow(win_);
        tex_ = nullptr;
        text_tex_ = nullptr;
        ren_ = nullptr;
        win_ = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    }

private:
    // Presents while the program is busy, and holds the frame clock's next
    // frame back by as much as the program's share allows.
    void presentbusy(uint64_t now) {
        const auto start = std::chrono::steady_clock::now();
        present(now, false);
        const auto cost = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        next_frame_ = now + std::max(WINDOW_FRAME_MS, static_cast<uint64_t>(cost.count()) * BUSY_SHARE / 1000);
    }

    // Shows cells in place of the PC's screen until a key is typed, the
    // window is closed or the program is asked to end.
    void hold(const std::vector<rgbcell>& cells) {
        for (bool keyed = false, drawn = false; !keyed && !closed_ && ren_ && !closepending();) {
            if (x11hungup()) lostdisplay(false);
            if (lost_) break;
            if (!drawn || stale_) {
                drawcells(cells.data(), -1, -1, false, pixels_.data());
                showpixels(true, TEXT_W, TEXT_H);
                drawn = true;
                stale_ = false;
            }
            SDL_Event e;
            if (!SDL_PollEvent(&e)) SDL_Delay(POLL_MS);
            else if (e.type == SDL_KEYDOWN && !fullscreenkey(e.key.keysym)) keyed = swallow_text_ = true;
            else if (e.type == SDL_TEXTINPUT && swallow_text_) swallow_text_ = false;
            else if (e.type != SDL_KEYDOWN && e.type != SDL_TEXTINPUT) handle(e);
        }
        stale_ = true;
    }

    void pump() {
        SDL_Event e;
        if (!lost_ && x11hungup()) lostdisplay(false);
        while (!lost_ && SDL_PollEvent(&e)) handle(e);
    }

    // The display was lost (see watchx11): the run ends as on a hang-up,
    // and SDL's video is not called again. Where the X library would end
    // the process on return, the ending is finished here.
    static void lostdisplay(bool must_not_return) {
        window& w = *the_window;
        if (!w.lost_) {
            w.lost_ = w.closed_ = true;
            const char* name = std::getenv("DISPLAY");
            std::fprintf(stderr, "pebblejoiner: the display %s was lost\n", name ? name : "");
            pushclose(128 + SIGHUP);
            host::wakeup();
        }
        if (!must_not_return) return;
        w.endterminalpart();
        detail::noticeclose();
        dos::exit(closecode());
    }

    // The run ends from inside the X library, never back in the wait for
    // a text part, so the part is ended here as that wait ends it: a
    // hang-up to its terminal's group, a grace, then SIGKILL; and reaped.
    void endterminalpart() {
        const pid_t group = term_ && master_ >= 0 ? ::tcgetpgrp(master_) : -1;
        if (group <= 0) return;
        ::killpg(group, SIGHUP);
        ::killpg(group, SIGCONT);
        for (int waited = 0; waited < PART_GRACE_MS; waited += POLL_MS) {
            if (::waitpid(group, nullptr, WNOHANG) != 0) return;
            ::usleep(POLL_MS * 1000);
        }
        ::killpg(group, SIGKILL);
        host::reap(group);
    }

    // Takes the events that come within ms, looking a few times a
    // millisecond apart. SDL's own timed wait is not used: it wakes itself
    // through a second connection that can still be sending to the window
    // while the window is being destroyed, and the X library ends the
    // process over that.
    void sleepforevents(int ms) {
        uint64_t until = SDL_GetTicks64() + static_cast<uint64_t>(ms);
        for (;;) {
            SDL_Event e;
            if (!lost_ && x11hungup()) lostdisplay(false);
            if (lost_) return;
            if (SDL_PollEvent(&e)) {
                handle(e);
                pump();
                return;
            }
            if (SDL_GetTicks64() >= until) return;
            SDL_Delay(POLL_MS);
        }
    }

    void handle(const SDL_Event& e) {
        switch (e.type) {
        case SDL_QUIT:
            close();
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) close();
            else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                stale_ = true;
            break;
        case SDL_KEYDOWN:
            // While a program runs without a terminal here, its keys are
            // its own window's or terminal's, not the PC's.
            if (fullscreenkey(e.key.keysym)) swallow_text_ = true;
            else if (term_) swallow_text_ = termkeydown(e.key.keysym);
            else swallow_text_ = child_ || keydown(e.key.keysym);
            break;
        case SDL_TEXTINPUT:
            if (swallow_text_) swallow_text_ = false;
            else if (term_) termtext(e.text.text);
            else if (!child_) text(e.text.text);
            break;
        default:
            break;
        }
    }

    // Leaving is the program's to do, so that it can tidy first; the window
    // goes at once so that the user sees the close take effect.
    void close() {
        if (!closed_ && win_) SDL_HideWindow(win_);
        closed_ = true;
        pushclose();
    }

    // Characters that the layout types arrive as text; this takes the keys
    // that have no character or whose code is not the character's. Returns
    // true when it took the key, so that its text is not taken again.
    static bool keydown(const SDL_Keysym& k) {
        std::vector<int> codes;
        const bool taken = pckey(windowkeyof(k), codes);
        for (int c : codes) {
            if (c == KEY_BREAK) pushbreak();
            else pushkey(c);
        }
        return taken;
    }

    bool fullscreenkey(const SDL_Keysym& k) {
        if (!dos::fullscreenkey(windowkeyof(k))) return false;
        togglefullscreen();
        return true;
    }

    void togglefullscreen() {
        fullscreen_ = !fullscreen_;
        if (fullscreen_) SDL_GetWindowSize(win_, &windowed_w_, &windowed_h_);
        SDL_SetWindowFullscreen(win_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        // With no window manager the full screen is never granted, yet SDL
        // keeps the screen's size for the window after leaving it, and its
        // renderer draws the picture off its place for good: the window's
        // own size, given back, puts SDL and its renderer right again.
        if (!fullscreen_ && windowed_w_ > 0) SDL_SetWindowSize(win_, windowed_w_, windowed_h_);
        SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
        stale_ = true;
    }

    // A key for the program's own terminal. True when it took the key; a
    // character comes as text.
    bool termkeydown(const SDL_Keysym& k) {
        const termpress t = terminalkey(windowkeyof(k));
        if (t.kind == termpress::named) term_->type(t.key, t.mods);
        else if (t.kind == termpress::character) term_->type(t.ch, t.mods);
        return t.kind != termpress::none;
    }

    void termtext(const char* s) {
        const std::string all = s;
        for (size_t p = 0; p < all.size();)
            if (char32_t u = nextutf8(all, p)) term_->type(u);
    }

    // Typed text, UTF-8, as code page 437 bytes; what it cannot show is
    // dropped.
    static void text(const char* s) {
        const std::string all = s;
        for (size_t p = 0; p < all.size();)
            if (int b = cp437fromunicode(nextutf8(all, p)); b >= 0) pushkey(b);
    }

    // Shows the machine's screen if it changed since the last frame, or the
    // window needs it anew.
    void present(uint64_t now, bool force) {
        if (!lost_ && x11hungup()) lostdisplay(false);
        if (closed_ || !ren_) return;
        bool cursor_on = (now / CURSOR_MS) % 2 == 0;
        if (term_) {
            presentterminal(force, cursor_on && term_->cursorshown());
            return;
        }
        const machine& m = pc();
        bool blink_on = (now / BLINK_MS) % 2 == 0;
        bool changed = force || stale_ || m.graphics != shown_graphics_;
        if (m.graphics) {
            changed = changed || m.gfx_serial != shown_gfx_;
        } else {
            changed = changed || m.text_serial != shown_text_ || m.curx != shown_curx_ ||
                      m.cury != shown_cury_ || cursor_on != shown_cursor_on_ ||
                      (blink_on != shown_blink_on_ && anyblinking(m));
        }
        if (!changed) return;
        drawframe(m, pixels_.data(), cursor_on, blink_on);
        showpixels(!m.graphics, framewidth(m), frameheight(m));
        stale_ = false;
        shown_graphics_ = m.graphics;
        shown_gfx_ = m.gfx_serial;
        shown_text_ = m.text_serial;
        shown_curx_ = m.curx;
        shown_cury_ = m.cury;
        shown_cursor_on_ = cursor_on;
        shown_blink_on_ = blink_on;
    }

    // The program's picture, stretched to the picture's place as a VGA
    // monitor stretches any mode; until it has one, the last frame stays.
    // At the VGA's rate at most; the wait's longest sleep.
    int presentpicture() {
        uint64_t now = SDL_GetTicks64();
        if (now - last_child_frame_ < WINDOW_FRAME_MS)
            return static_cast<int>(WINDOW_FRAME_MS - (now - last_child_frame_));
        last_child_frame_ = now;
        if (!lost_ && x11hungup()) lostdisplay(false);
        if (closed_ || !ren_) return IDLE_WAIT_MS;
        picture p;
        if (!picture_->take(p)) {
            // Drawn again as it was, where the desktop lost it.
            if (stale_ && !picture_shown_) {
                showpixels(!shown_graphics_, shown_graphics_ ? GFX_W : TEXT_W, shown_graphics_ ? GFX_H : TEXT_H);
                stale_ = false;
            }
            return static_cast<int>(WINDOW_FRAME_MS);
        }
        if (!stale_ && picture_shown_ && p.serial == picture_serial_) return static_cast<int>(WINDOW_FRAME_MS);
        int ow = GFX_W, oh = GFX_H;
        SDL_GetRendererOutputSize(ren_, &ow, &oh);
        placement place = placeframe(ow, oh);
        SDL_SetRenderDrawColor(ren_, 0, 0, 0, 255);
        SDL_RenderClear(ren_);
        SDL_Rect src{0, 0, std::min(p.w, TEXT_W), std::min(p.h, GFX_H)}, dst{place.x, place.y, place.w, place.h};
        SDL_UpdateTexture(tex_, &src, p.px, p.w * 4);
        SDL_RenderCopy(ren_, tex_, &src, &dst);
        SDL_RenderPresent(ren_);
        stale_ = false;
        picture_shown_ = true;
        picture_serial_ = p.serial;
        return static_cast<int>(WINDOW_FRAME_MS);
    }

    // The program's own terminal, in the text screen's place and size.
    void presentterminal(bool force, bool cursor_on) {
        if (!force && !stale_ && !term_changed_ && cursor_on == shown_cursor_on_) return;
        term_->cells(cells_.data());
        drawcells(cells_.data(), term_->curx(), term_->cury(), cursor_on, pixels_.data());
        showpixels(true, TEXT_W, TEXT_H);
        stale_ = false;
        term_changed_ = false;
        shown_cursor_on_ = cursor_on;
    }

    // Puts the w x h picture composed in pixels_ in its place on black: a
    // text screen scaled here where it can be, graphics by the renderer.
    void showpixels(bool text, int w, int h) {
        int ow = GFX_W, oh = GFX_H;
        SDL_GetRendererOutputSize(ren_, &ow, &oh);
        placement p = placeframe(ow, oh);
        SDL_SetRenderDrawColor(ren_, 0, 0, 0, 255);
        SDL_RenderClear(ren_);
        if (!text || !copyscaledtext(p)) {
            SDL_Rect src{0, 0, w, h}, dst{p.x, p.y, p.w, p.h};
            SDL_UpdateTexture(tex_, &src, pixels_.data(), w * 4);
            SDL_RenderCopy(ren_, tex_, &src, &dst);
        }
        SDL_RenderPresent(ren_);
    }

    // The text screen's 720x400 reaches the picture's size by no whole
    // number, so it is scaled here, nearest dot, and copied one to one: every
    // dot lands where scaleframe puts it whichever renderer runs. False when
    // no texture of that size can be had.
    bool copyscaledtext(const placement& p) {
        if (text_w_ != p.w || text_h_ != p.h) {
            if (text_tex_) SDL_DestroyTexture(text_tex_);
            text_tex_ = SDL_CreateTexture(ren_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, p.w, p.h);
            text_w_ = p.w;
            text_h_ = p.h;
            scaled_.assign(text_tex_ ? static_cast<size_t>(p.w) * static_cast<size_t>(p.h) : 0, 0);
        }
        if (!text_tex_) return false;
        scaleframe(pixels_.data(), TEXT_W, TEXT_H, scaled_.data(), p.w, p.h, p.w);
        SDL_UpdateTexture(text_tex_, nullptr, scaled_.data(), p.w * 4);
        SDL_Rect dst{p.x, p.y, p.w, p.h};
        SDL_RenderCopy(ren_, text_tex_, nullptr, &dst);
        return true;
    }

    static bool anyblinking(const machine& m) {
        for (const auto& row : m.text)
            for (const cell& c : row)
                if (c.attr & 0x80) return true;
        return false;
    }

    SDL_Window* win_ = nullptr;
    SDL_Renderer* ren_ = nullptr;
    SDL_Texture* tex_ = nullptr;
    std::vector<uint32_t> pixels_;
    SDL_Texture* text_tex_ = nullptr;
    int text_w_ = 0, text_h_ = 0;
    std::vector<uint32_t> scaled_;
    uint64_t last_look_ = 0;
    uint64_t next_frame_ = 0;  // the frame clock's frames are dropped until then
    bool child_ = false;  // a program runs: the window's keys are not the PC's
    int master_ = -1;  // the text part's terminal, while it has one here
    std::unique_ptr<ptyscreen> term_;  // its own terminal, while it has one here
    std::vector<rgbcell> cells_;
    bool term_changed_ = false;
    uint64_t last_child_frame_ = 0;
    picturesource* picture_ = nullptr;  // a program's picture, shown in the PC's
    uint32_t picture_serial_ = 0;
    bool picture_shown_ = false;
    bool closed_ = false;
    bool lost_ = false;  // the X connection broke, or the window was destroyed from outside
    static inline window* the_window = nullptr;  // the one window, for the X library's handlers
    bool fullscreen_ = false;
    int windowed_w_ = 0, windowed_h_ = 0;  // the window's size before the full screen
    bool stale_ = true;
    bool swallow_text_ = false;
    int exit_code_ = 0;  // the program's, once it is ending
    bool shown_graphics_ = false;
    uint32_t shown_gfx_ = 0, shown_text_ = 0;
    int shown_curx_ = -1, shown_cury_ = -1;
    bool shown_cursor_on_ = false, shown_blink_on_ = false;
};

// The video drivers that put a window on a desktop; SDL falls back to others
// (offscreen, a framebuffer) that nobody would see.
bool desktopdriver(const char* name) {
    return name && (std::strcmp(name, "x11") == 0 || std::strcmp(name, "wayland") == 0);
}

}  // namespace

display* makewindow() {
    host::catchendings();
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Wayland's library finds a socket of a plain name in XDG_RUNTIME_DIR,
    // and without that there is none to find.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string drivers;
    if (x11 && *x11) drivers = "x11";
    if (wayland && *wayland && (*wayland == '/' || (runtime && *runtime)))
        drivers += drivers.empty() ? "wayland" : ",wayland";
    // Without a desktop SDL would try the console's own framebuffer; that
    // screen belongs to the terminal display.
    if (drivers.empty()) return nullptr;
    if (!loadsdl()) return nullptr;
    // Only the desktops the environment names are tried: SDL left to itself
    // tries Wayland too, whose library says on the terminal that it found no
    // XDG_RUNTIME_DIR, a line left on the user's screen by a launcher that
    // goes on in the terminal. A driver the user asks for comes first still.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    // SDL names the window's class (X11's WM_CLASS, Wayland's app id) after
    // the file the program runs from, er-rondo.exe, unless these say
    // otherwise while its video starts; not left set for the programs run
    // later. Wayland finds the window's desktop entry, and so its icon, by
    // the app id alone.
    const char* const classes[][2] = {{"SDL_VIDEO_X11_WMCLASS", WINDOW_CLASS},
                                      {"SDL_VIDEO_WAYLAND_WMCLASS", PEBBLE_APP_ID}};
    bool given[2];
    for (int k = 0; k < 2; ++k)
        if (!(given[k] = std::getenv(classes[k][0]) != nullptr)) ::setenv(classes[k][0], classes[k][1], 1);
    const int started = SDL_InitSubSystem(SDL_INIT_VIDEO);
    for (int k = 0; k < 2; ++k)
        if (!given[k]) ::unsetenv(classes[k][0]);
    if (started != 0) return nullptr;
    // A desktop that has gone (a DISPLAY left from an old session) leaves
    // SDL on a driver that shows nothing: the terminal is the screen then.
    if (!desktopdriver(SDL_GetCurrentVideoDriver())) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
        return nullptr;
    }
    auto* w = new window;
    if (!w->open()) {
        w->shutdown();
        delete w;
        return nullptr;
    }
    return w;
}

}  // namespace dos
