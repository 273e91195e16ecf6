// The codes the PC's keyboard gives for keys that have no character of their
// own: a 0, then the key's scan code. Every display turns its host's keys
// into these through this one table.
#pragma once

namespace dos {

// Stands for the break (Ctrl-C, Ctrl-Break) among a display's decoded
// codes: the pending break, not a key.
constexpr int KEY_BREAK = -1;

// The modifier that picks a key's code; where several are held, the display
// decides which one counts.
enum keymod { MOD_PLAIN, MOD_SHIFT, MOD_CTRL, MOD_ALT };

// The grey cursor keys, which the numeric keypad also gives with Num Lock off.
enum navkey { NAV_UP, NAV_DOWN, NAV_LEFT, NAV_RIGHT, NAV_HOME, NAV_END, NAV_PGUP, NAV_PGDN, NAV_INS, NAV_DEL };

// Scan codes of single keys outside the tables below.
constexpr int SCAN_CTRL_AT = 3;         // Ctrl-@, the NUL character
constexpr int SCAN_ALT_BACKSPACE = 14;
constexpr int SCAN_SHIFT_TAB = 15;
constexpr int SCAN_ALT_ENTER = 28;
constexpr int SCAN_KEYPAD_5 = 76;       // the keypad's middle key with Num Lock off
constexpr int SCAN_ALT_TAB = 165;

// The scan code of cursor key k with mod; Shift gives the plain code.
int navscan(navkey k, keymod mod);

// The scan code of function key n (1 to 12) with mod; 0 for any other n.
int fkeyscan(int n, keymod mod);

// The scan code of Alt with the character key c (a letter in either case, a
// digit or punctuation of the main block); 0 where the keyboard gives none.
int altscan(unsigned char c);

}  // namespace dos
