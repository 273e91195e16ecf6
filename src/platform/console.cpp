// The direct console and the keyboard of the emulated PC.
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/console.h"
#include "platform/internal.h"
#include "platform/presets.h"

namespace dos {

namespace detail {

constinit pcstate the_pc;

}  // namespace detail

namespace {

using detail::the_pc;
constexpr machine& screen = the_pc.screen;
constexpr detail::consolestate& con = the_pc.console;

// Stands in until a display is set: input never comes, so a wait would last
// for ever; say so instead of hanging.
class nodisplay final : public display {
public:
    void waitinput(bool blocking, unsigned) override {
        if (blocking) {
            std::fputs("pebblejoiner: waiting for a key with no keyboard\n", stderr);
            dos::exit(1);
        }
    }
};
nodisplay no_display;

}  // namespace

int popkey() {
    using detail::KEY_ROOM;
    int k = con.keys[con.key_head];
    con.key_head = (con.key_head + 1) % KEY_ROOM;
    --con.key_count;
    return k;
}

const machine& pc() { return screen; }

void startscreen(uint8_t attr) {
    for (auto& row : screen.text)
        for (auto& c : row) c = {' ', attr};
}

void fillpixels(uint8_t colour) {
    std::memset(screen.fb, colour, sizeof screen.fb);
    ++screen.gfx_serial;
}

void loadpixels(const uint8_t (&pixels)[GFX_H][GFX_W]) {
    std::memcpy(screen.fb, pixels, sizeof screen.fb);
    ++screen.gfx_serial;
}

void setdisplay(display* d) { con.shown = d; }

void pushkey(int code) {
    using detail::KEY_ROOM;
    if (con.key_count == KEY_ROOM) return;  // a full buffer drops the key, as the BIOS does
    con.keys[(con.key_head + con.key_count) % KEY_ROOM] = static_cast<uint8_t>(code);
    ++con.key_count;
}

void pushbreak() { con.break_pending = 1; }

void pushclose(int code) {
    if (!con.close_pending) con.close_code = code;
    con.close_pending = 1;
}

bool closepending() { return con.close_pending; }

bool breakorclosepending() { return con.break_pending || con.close_pending; }

int closecode() { return con.close_code; }

bool keywaiting() { return con.key_count > 0; }

namespace detail {

void poweron() {
    closeall();
    unlockfolder();
    forgetlisting();
    std::construct_at(&the_pc);
}

display& disp() { return con.shown ? *con.shown : no_display; }

void frameclock() {
    clockstate& c = the_pc.clock;
    c.calls = 0;
    if (the_pc.process.exiting) return;  // the display is being put away
    // CLOCK_MONOTONIC_COARSE is read through the vDSO, without a system
    // call; its grain of a few milliseconds is finer than a frame.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    constexpr int64_t OFFER_NS = 1'000'000'000 / FRAME_HZ;
    const int64_t now = static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    if (now < c.due_ns) return;
    // Frames keep their pace on average; one long late (the program was in
    // a child, say) is not made up with a burst.
    c.due_ns = now - c.due_ns < OFFER_NS ? c.due_ns + OFFER_NS : now + OFFER_NS;
    disp().frame();
}

void noticeclose() {
    if (!con.close_pending || con.in_close) return;
    con.in_close = true;
    if (con.close_handler) con.close_handler();
    dos::exit(con.close_code);
}

void noticebreak() {
    noticeclose();
    // A break noticed while the handler runs waits for it to return, so
    // that breaks in quick succession cannot nest the handler without end.
    if (!con.break_pending || con.in_break) return;
    con.break_pending = 0;
    if (!con.break_handler) dos::exit(0);
    con.in_break = true;
    int resume = con.break_handler();
    con.in_break = false;
    if (resume == 0) dos::exit(0);
}

void scrollup(int top, int bottom, uint8_t attr) {
    auto& t = screen.text;
    std::memmove(&t[top][0], &t[top + 1][0], sizeof(t[0]) * static_cast<size_t>(bottom - top));
    for (auto& c : t[bottom]) c = {' ', attr};
    ++screen.text_serial;
}

void linefeed() {
    if (screen.cury == TEXT_ROWS - 1)
        scrollup(0, TEXT_ROWS - 1, screen.attr);
    else
        ++screen.cury;
}

void putcell(unsigned char ch, uint8_t attr) {
    screen.text[screen.cury][screen.curx] = {ch, attr};
    ++screen.text_serial;
    if (++screen.curx == TEXT_COLS) {
        screen.curx = 0;
        linefeed();
    }
}

void filltext(uint8_t attr) {
    for (auto& row : screen.text)
        for (auto& c : row) c = {' ', attr};
    screen.curx = screen.cury = 0;
    ++screen.text_serial;
}

}  // namespace detail

using namespace detail;

void textmode(int mode) {
    touch();
    disp().notify(event::textmode, mode, {});
    // The machine starts in 80x25 colour text, so the mode is already in
    // force and the screen stays. The launcher's first console call is this
    // one, so the screen it finds is the one the program started on.
    if (!con.start_seen) {
        con.start_attr = screen.text[screen.cury][screen.curx].attr & 0x7F;
        con.start_seen = true;
    }
    screen.attr = con.start_attr;
    if (screen.graphics) {
        screen.graphics = false;
        filltext(0x07);
    }
}

void textcolor(int color) {
    touch();
    screen.attr = static_cast<uint8_t>((screen.attr & 0x70) | (color & 0x8F));
}

void clrscr() {
    touch();
    filltext(screen.attr);
}

void gotoxy(int x, int y) {
    touch();
    if (x < 1 || x > TEXT_COLS || y < 1 || y > TEXT_ROWS) return;
    screen.curx = x - 1;
    screen.cury = y - 1;
    ++screen.text_serial;
}

int detail::vformat(char (&buf)[FORMAT_ROOM], const char* format, va_list ap) {
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    if (n < 0) return 0;
    return n < FORMAT_ROOM ? n : FORMAT_ROOM - 1;
}

int cprintf(const char* format, ...) {
    touch();
    tick();
    char buf[FORMAT_ROOM];
    va_list ap;
    va_start(ap, format);
    int n = vformat(buf, format, ap);
    va_end(ap);
    for (int i = 0; i < n; ++i) {
        unsigned char ch = static_cast<unsigned char>(buf[i]);
        switch (ch) {
        case '\n': linefeed(); break;
        case '\r': screen.curx = 0; break;
        case '\a': break;
        case '\b': if (screen.curx > 0) --screen.curx; break;
        default: putcell(ch, screen.attr); break;
        }
    }
    ++screen.text_serial;
    return n;
}

int printf(const char* format, ...) {
    char buf[FORMAT_ROOM];
    va_list ap;
    va_start(ap, format);
    int n = vformat(buf, format, ap);
    va_end(ap);
    for (int i = 0; i < n; ++i) fputc(static_cast<unsigned char>(buf[i]), std_out);
    return n;
}

int kbhit() {
    noticebreak();
    if (con.key_count > 0) return 1;
    ++con.idle_polls;
    if (con.idle_polls >= IDLE_POLLS) {
        disp().waitinput(false, con.idle_polls);
        noticebreak();
    } else {
        disp().refresh();
    }
    return con.key_count > 0;
}

int getch() {
    touch();
    for (;;) {
        noticebreak();
        if (con.key_count > 0) return popkey();
        disp().waitinput(true, 0);
    }
}

void ctrlbrk(breakhandler h) {
    touch();
    con.break_handler = h;
}

void ctrlclose(closehandler h) { con.close_handler = h; }

}  // namespace dos
