// A program's own text terminal of 80x25 cells as the window shows it: what
// the program writes on its pseudo-terminal is run through a terminal
// emulator (libvterm, opened at run time), its screen comes out as cells of
// the window's font in any RGB colour, and the keys typed in the window go
// back to the program as that terminal's sequences. No window library is
// needed here.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/display/window/frame.h"

namespace dos {

// The keys that type no character.
enum class termkey {
    enter, tab, backspace, escape,
    up, down, left, right,
    ins, del, home, end, pgup, pgdn,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
};

struct termmods {
    bool shift = false, ctrl = false, alt = false;
};

// The value TERM takes for a program on this terminal: a terminal whose
// sequences the emulator takes, in 256 colours.
constexpr const char* PTY_TERM = "xterm-256color";

class ptyscreen {
public:
    // True when the host has libvterm (and PEBBLEJOINER_WITHOUT hides it
    // not): only then may one be made.
    static bool available();

    // Reads and answers on fd, the master of the program's pseudo-terminal
    // (or any socket, for tests); the screen starts blank, light grey on
    // black, the 16 colours the VGA's own. fd stays the caller's.
    explicit ptyscreen(int fd);
    ~ptyscreen();
    ptyscreen(const ptyscreen&) = delete;
    ptyscreen& operator=(const ptyscreen&) = delete;

    // Takes what the program has written and waits on fd, without waiting
    // for more. True when the screen or the cursor changed.
    bool take();
    // What the emulator makes of bytes, as if read from fd.
    bool feed(const char* bytes, size_t n);

    // A character typed (Unicode), or a key that types none, with the
    // modifiers held: sent to the program as the terminal would send it.
    void type(char32_t ch, termmods mods = {});
    void type(termkey key, termmods mods = {});

    // The screen as TEXT_ROWS * TEXT_COLS cells, row by row (characters the
    // window's font lacks as '?'), and the cursor: its cell, and whether the
    // program shows it.
    void cells(rgbcell* out) const;
    int curx() const;
    int cury() const;
    bool cursorshown() const;

private:
    struct impl;
    std::unique_ptr<impl> p_;
};

}  // namespace dos
