// The direct console and the keyboard of the emulated PC.
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/internal.h"

namespace dos {

namespace {

machine the_pc = [] {
    machine m{};
    for (auto& row : m.text)
        for (auto& c : row) c = {' ', 0x07};
    return m;
}();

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
display* current = &no_display;

// The key queue: a DOS keyboard buffer holds 15 keys; an extended key takes
// two of our slots, so keep room for more than that.
constexpr unsigned KEY_ROOM = 64;
uint8_t keys[KEY_ROOM];
unsigned key_head = 0, key_count = 0;

// Set from a signal handler, so of the one type that may be.
volatile std::sig_atomic_t break_pending = 0;
breakhandler break_handler = nullptr;
bool in_handler = false;
bool start_seen = false;
uint8_t start_attr = 0x07;  // under the cursor when the program began
// A close may be asked for from a signal handler as well as from a display.
volatile std::sig_atomic_t close_pending = 0;
volatile std::sig_atomic_t close_code = 0;
closehandler close_handler = nullptr;
bool in_close = false;

}  // namespace

int popkey() {
    int k = keys[key_head];
    key_head = (key_head + 1) % KEY_ROOM;
    --key_count;
    return k;
}

machine& pc() { return the_pc; }

void setdisplay(display* d) { current = d ? d : &no_display; }

void pushkey(int code) {
    if (key_count == KEY_ROOM) return;  // a full buffer drops the key, as the BIOS does
    keys[(key_head + key_count) % KEY_ROOM] = static_cast<uint8_t>(code);
    ++key_count;
}

void pushbreak() { break_pending = 1; }

void pushclose(int code) {
    if (!close_pending) close_code = code;
    close_pending = 1;
}

bool breakorclosepending() { return break_pending || close_pending; }

int closecode() { return close_code; }

bool keywaiting() { return key_count > 0; }

namespace detail {

unsigned idle_polls = 0;

display& disp() { return *current; }

bool closepending() { return close_pending; }

void noticeclose() {
    if (!close_pending || in_close) return;
    in_close = true;
    if (close_handler) close_handler();
    dos::exit(close_code);
}

void noticebreak() {
    noticeclose();
    // A break noticed while the handler runs waits for it to return, so
    // that breaks in quick succession cannot nest the handler without end.
    if (!break_pending || in_handler) return;
    break_pending = 0;
    if (!break_handler) dos::exit(0);
    in_handler = true;
    int resume = break_handler();
    in_handler = false;
    if (resume == 0) dos::exit(0);
}

void scrollup(int top, int bottom, uint8_t attr) {
    auto& t = the_pc.text;
    std::memmove(&t[top][0], &t[top + 1][0], sizeof(t[0]) * static_cast<size_t>(bottom - top));
    for (auto& c : t[bottom]) c = {' ', attr};
    ++the_pc.text_serial;
}

void linefeed() {
    if (the_pc.cury == TEXT_ROWS - 1)
        scrollup(0, TEXT_ROWS - 1, the_pc.attr);
    else
        ++the_pc.cury;
}

void putcell(unsigned char ch, uint8_t attr) {
    the_pc.text[the_pc.cury][the_pc.curx] = {ch, attr};
    ++the_pc.text_serial;
    if (++the_pc.curx == TEXT_COLS) {
        the_pc.curx = 0;
        linefeed();
    }
}

void filltext(uint8_t attr) {
    for (auto& row : the_pc.text)
        for (auto& c : row) c = {' ', attr};
    the_pc.curx = the_pc.cury = 0;
    ++the_pc.text_serial;
}

}  // namespace detail

using namespace detail;

void textmode(int mode) {
    touch();
    disp().notify(event::textmode, mode, {});
    // The machine starts in 80x25 colour text, so the mode is already in
    // force and the screen stays. The launcher's first console call is this
    // one, so the screen it finds is the one the program started on.
    if (!start_seen) {
        start_attr = the_pc.text[the_pc.cury][the_pc.curx].attr & 0x7F;
        start_seen = true;
    }
    the_pc.attr = start_attr;
    if (the_pc.graphics) {
        the_pc.graphics = false;
        filltext(0x07);
    }
}

void textcolor(int color) {
    touch();
    the_pc.attr = static_cast<uint8_t>((the_pc.attr & 0x70) | (color & 0x8F));
}

void clrscr() {
    touch();
    filltext(the_pc.attr);
}

void gotoxy(int x, int y) {
    touch();
    if (x < 1 || x > TEXT_COLS || y < 1 || y > TEXT_ROWS) return;
    the_pc.curx = x - 1;
    the_pc.cury = y - 1;
    ++the_pc.text_serial;
}

int detail::vformat(char (&buf)[FORMAT_ROOM], const char* format, va_list ap) {
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    if (n < 0) return 0;
    return n < FORMAT_ROOM ? n : FORMAT_ROOM - 1;
}

int cprintf(const char* format, ...) {
    touch();
    char buf[FORMAT_ROOM];
    va_list ap;
    va_start(ap, format);
    int n = vformat(buf, format, ap);
    va_end(ap);
    for (int i = 0; i < n; ++i) {
        unsigned char ch = static_cast<unsigned char>(buf[i]);
        switch (ch) {
        case '\n': linefeed(); break;
        case '\r': the_pc.curx = 0; break;
        case '\a': break;
        case '\b': if (the_pc.curx > 0) --the_pc.curx; break;
        default: putcell(ch, the_pc.attr); break;
        }
    }
    ++the_pc.text_serial;
    return n;
}

int kbhit() {
    noticebreak();
    if (key_count > 0) return 1;
    ++idle_polls;
    if (idle_polls >= 100) {
        disp().waitinput(false, idle_polls);
        noticebreak();
    } else {
        disp().refresh();
    }
    return key_count > 0;
}

int getch() {
    touch();
    for (;;) {
        noticebreak();
        if (key_count > 0) return popkey();
        disp().waitinput(true, 0);
    }
}

void ctrlbrk(breakhandler h) {
    touch();
    break_handler = h;
}

void ctrlclose(closehandler h) { close_handler = h; }

}  // namespace dos
