// The PC's key codes as keys of an X keyboard: what a DOS program on the
// launcher's own X screen is sent (XTest) for a key the display queued.
// Host-free: X's key symbols are numbers of the protocol.
#pragma once

namespace dos {

// An X key: its symbol, and the modifiers held around it. Where the symbol
// lies on the keyboard's shifted level, Shift is added when it is typed.
struct xkey {
    unsigned long keysym = 0;
    bool shift = false, ctrl = false, alt = false;
};

// The X key that gives the PC's key code: a character code (scan 0 unused)
// or, for an extended key, code 0 and its scan code. False where the PC's
// code has no key here (a character of code page 437 beyond ASCII).
bool xkeyfor(int code, int scan, xkey& out);

}  // namespace dos
