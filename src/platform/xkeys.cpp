#include "platform/xkeys.h"

#include <X11/keysym.h>

#include <iterator>

#include "platform/keycodes.h"

namespace dos {

namespace {

constexpr unsigned long NAV_SYMS[] = {XK_Up,   XK_Down,  XK_Left,    XK_Right,     XK_Home,
                                      XK_End,  XK_Prior, XK_Next,    XK_Insert,    XK_Delete};
constexpr keymod MODS[] = {MOD_PLAIN, MOD_SHIFT, MOD_CTRL, MOD_ALT};

xkey with(unsigned long sym, keymod mod) {
    xkey k;
    k.keysym = sym;
    k.shift = mod == MOD_SHIFT;
    k.ctrl = mod == MOD_CTRL;
    k.alt = mod == MOD_ALT;
    return k;
}

// The extended keys, found by asking keycodes.h's tables which key and
// modifier give scan: one table of the PC's codes, read both ways.
bool extendedkey(int scan, xkey& out) {
    // The tables give 0 for a key they have no code for.
    if (scan <= 0) return false;
    for (keymod mod : MODS) {
        for (int n = 1; n <= 12; ++n)
            if (fkeyscan(n, mod) == scan) return out = with(XK_F1 + static_cast<unsigned long>(n - 1), mod), true;
        // Shift gives the plain codes of the cursor keys: those are plain.
        if (mod != MOD_SHIFT)
            for (int k = 0; k < static_cast<int>(std::size(NAV_SYMS)); ++k)
                if (navscan(static_cast<navkey>(k), mod) == scan) return out = with(NAV_SYMS[k], mod), true;
    }
    for (unsigned char c = '!'; c < 0x7F; ++c)
        if ((c < 'A' || c > 'Z') && altscan(c) == scan) return out = with(c, MOD_ALT), true;
    switch (scan) {
    case SCAN_CTRL_AT: out = with('2', MOD_CTRL); return true;
    case SCAN_ALT_BACKSPACE: out = with(XK_BackSpace, MOD_ALT); return true;
    case SCAN_SHIFT_TAB: out = with(XK_Tab, MOD_SHIFT); return true;
    case SCAN_ALT_ENTER: out = with(XK_Return, MOD_ALT); return true;
    case SCAN_KEYPAD_5: out = with(XK_KP_Begin, MOD_PLAIN); return true;
    case SCAN_ALT_TAB: out = with(XK_Tab, MOD_ALT); return true;
    default: return false;
    }
}

}  // namespace

bool xkeyfor(int code, int scan, xkey& out) {
    out = {};
    if (code == 0) return extendedkey(scan, out);
    switch (code) {
    case 8: out = with(XK_BackSpace, MOD_PLAIN); return true;
    case 9: out = with(XK_Tab, MOD_PLAIN); return true;
    case 10: out = with(XK_Return, MOD_CTRL); return true;
    case 13: out = with(XK_Return, MOD_PLAIN); return true;
    case 27: out = with(XK_Escape, MOD_PLAIN); return true;
    case 127: out = with(XK_BackSpace, MOD_CTRL); return true;
    default: break;
    }
    if (code >= 1 && code <= 26) return out = with('a' + static_cast<unsigned long>(code - 1), MOD_CTRL), true;
    // A capital is its letter's key shifted; every other character's symbol
    // is its ASCII code, wherever the keyboard has it.
    if (code >= 'A' && code <= 'Z') return out = with(static_cast<unsigned long>(code + 32), MOD_SHIFT), true;
    if (code >= 0x20 && code < 0x7F) return out = with(static_cast<unsigned long>(code), MOD_PLAIN), true;
    return false;
}

}  // namespace dos
