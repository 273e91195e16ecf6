/*
 * Turns one key press into either the codes a PC keyboard gives or a key for a program's own
 * terminal. pckey takes the first rule that fits, asking greyscan and keypad on the way, and
 * appends the codes to its caller's vector. terminalkey instead looks the key up in tables of its
 * own and returns a record. fullscreenkey is a separate test that neither of them makes. Nothing
 * is kept between calls.
 */
#include "platform/display/window/windowkeys.h"

namespace dos {

namespace {

// The 0 goes first: it marks the number after it as a scan code, not a character.
void extended(std::vector<int>& out, int scan) {
    out.push_back(0);
    out.push_back(scan);
}

// The grey cursor keys with mod; 0 for other keys.
int greyscan(int place, keymod mod) {
    struct grey {
        int place;
        navkey nav;
    };
    static constexpr grey keys[] = {
        {HID_UP, NAV_UP},     {HID_DOWN, NAV_DOWN},     {HID_LEFT, NAV_LEFT},     {HID_RIGHT, NAV_RIGHT},
        {HID_HOME, NAV_HOME}, {HID_END, NAV_END},       {HID_PAGEUP, NAV_PGUP},   {HID_PAGEDOWN, NAV_PGDN},
        {HID_INSERT, NAV_INS}, {HID_DELETE, NAV_DEL},
    };
    for (const grey& g : keys)
        if (g.place == place) return navscan(g.nav, mod);
    return 0;
}

// The numeric keypad: with Num Lock on (Shift turning it round, as on the
// PC) its digits and point type themselves; otherwise they are the cursor
// keys printed on them. A character code, the negated scan code of an
// extended key, or 0 for other keys.
int keypad(int place, bool numlock, bool shift) {
    struct pad {
        int place;
        char digit;
        int scan;
    };
    static const pad keys[] = {
        {HID_KP_7, '7', navscan(NAV_HOME, MOD_PLAIN)}, {HID_KP_8, '8', navscan(NAV_UP, MOD_PLAIN)},
        {HID_KP_9, '9', navscan(NAV_PGUP, MOD_PLAIN)}, {HID_KP_4, '4', navscan(NAV_LEFT, MOD_PLAIN)},
        {HID_KP_5, '5', SCAN_KEYPAD_5},                {HID_KP_6, '6', navscan(NAV_RIGHT, MOD_PLAIN)},
        {HID_KP_1, '1', navscan(NAV_END, MOD_PLAIN)},  {HID_KP_2, '2', navscan(NAV_DOWN, MOD_PLAIN)},
        {HID_KP_3, '3', navscan(NAV_PGDN, MOD_PLAIN)}, {HID_KP_0, '0', navscan(NAV_INS, MOD_PLAIN)},
        {HID_KP_PERIOD, '.', navscan(NAV_DEL, MOD_PLAIN)},
    };
    for (const pad& p : keys)
        if (p.place == place) return numlock != shift ? p.digit : -p.scan;
    switch (place) {
    case HID_KP_PLUS: return '+';
    case HID_KP_MINUS: return '-';
    case HID_KP_MULTIPLY: return '*';
    case HID_KP_DIVIDE: return '/';
    default: return 0;
    }
}

}  // namespace

// The order of the tests matters, as the first match returns. True does not promise a code: a key
// held with Ctrl or the left Alt that fits no rule is swallowed with nothing appended.
bool pckey(const windowkey& k, std::vector<int>& out) {
    const int s = k.place;
    const bool shift = k.shift, ctrl = k.ctrl, alt = k.lalt;
    // Tested before the Ctrl letters, where C would otherwise come out as 3.
    if (ctrl && (s == HID_PAUSE || s == HID_SCROLLLOCK || k.sym == 'c')) {
        out.push_back(KEY_BREAK);
        return true;
    }
    // Just one modifier counts, Alt before Ctrl before Shift. The right Alt is left out, so that
    // AltGr characters still come as text.
    const keymod mod = alt ? MOD_ALT : ctrl ? MOD_CTRL : shift ? MOD_SHIFT : MOD_PLAIN;
    if (s >= HID_F1 && s <= HID_F10) {
        extended(out, fkeyscan(1 + (s - HID_F1), mod));
        return true;
    }
    if (s == HID_F11 || s == HID_F12) {
        extended(out, fkeyscan(11 + (s - HID_F11), mod));
        return true;
    }
    if (int scan = greyscan(s, mod)) {
        extended(out, scan);
        return true;
    }
    // The keypad's Enter is not known to keypad, which gives 0 for it, so it goes on to the switch
    // below.
    if (int kp = keypad(s, k.numlock, shift)) {
        if (kp < 0) extended(out, -kp);
        else out.push_back(kp);
        return true;
    }
    switch (s) {
    case HID_RETURN:
    case HID_KP_ENTER: out.push_back(ctrl ? 10 : 13); return true;
    case HID_ESCAPE: out.push_back(27); return true;
    case HID_BACKSPACE: out.push_back(ctrl ? 127 : 8); return true;
    case HID_TAB:
        if (shift) extended(out, SCAN_SHIFT_TAB);
        else out.push_back(9);
        return true;
    default: break;
    }
    // Goes by place, not by layout: place 20 is 16 past HID_A and gives 'q', whatever character
    // the layout has there.
    if (s >= HID_A && s <= HID_Z && alt) {
        extended(out, altscan(static_cast<unsigned char>('a' + (s - HID_A))));
        return true;
    }
    // The places run 1 to 9 and then 0, so 0 needs its own case; place 34 gives '1' + 4, which is
    // '5'.
    if (s >= HID_1 && s <= HID_0 && alt) {
        extended(out, altscan(s == HID_0 ? '0' : static_cast<unsigned char>('1' + (s - HID_1))));
        return true;
    }
    // Goes by the layout's character, unlike Alt above: 'a' gives 1 and 'z' gives 26.
    if (ctrl && k.sym >= 'a' && k.sym <= 'z') {
        out.push_back(k.sym - 'a' + 1);
        return true;
    }
    // Other keys held with Ctrl or Alt give nothing on the PC either.
    return ctrl || alt;
}

bool fullscreenkey(const windowkey& k) {
    return (k.place == HID_RETURN || k.place == HID_KP_ENTER) && (k.lalt || k.ralt);
}

termpress terminalkey(const windowkey& k) {
    termpress t;
    t.mods = {k.shift, k.ctrl, k.lalt || k.ralt};
    struct named {
        int place;
        termkey term;
    };
    static constexpr named keys[] = {
        {HID_RETURN, termkey::enter}, {HID_KP_ENTER, termkey::enter},       {HID_TAB, termkey::tab},
        {HID_BACKSPACE, termkey::backspace}, {HID_ESCAPE, termkey::escape}, {HID_UP, termkey::up},
        {HID_DOWN, termkey::down},    {HID_LEFT, termkey::left},            {HID_RIGHT, termkey::right},
        {HID_INSERT, termkey::ins},   {HID_DELETE, termkey::del},           {HID_HOME, termkey::home},
        {HID_END, termkey::end},      {HID_PAGEUP, termkey::pgup},          {HID_PAGEDOWN, termkey::pgdn},
    };
    // The keypad without Num Lock: the keys printed on it.
    static constexpr named pad[] = {
        {HID_KP_8, termkey::up},   {HID_KP_2, termkey::down}, {HID_KP_4, termkey::left},
        {HID_KP_6, termkey::right}, {HID_KP_7, termkey::home}, {HID_KP_1, termkey::end},
        {HID_KP_9, termkey::pgup}, {HID_KP_3, termkey::pgdn}, {HID_KP_0, termkey::ins},
        {HID_KP_PERIOD, termkey::del},
    };
    // Fills in t on a match and leaves its kind at none otherwise; generic because the two tables
    // differ in length.
    auto found = [&](const auto& table) {
        for (const named& n : table)
            if (n.place == k.place) {
                t.kind = termpress::named;
                t.key = n.term;
                return true;
            }
        return false;
    };
    if (found(keys) || (!k.numlock && found(pad))) return t;
    if (k.place >= HID_F1 && k.place <= HID_F12) {
        t.kind = termpress::named;
        // Counts on termkey having f1 to f12 in a row: F5 is place 62, so 4 past f1.
        t.key = static_cast<termkey>(static_cast<int>(termkey::f1) + (k.place - HID_F1));
    } else if ((t.mods.ctrl || t.mods.alt) && k.sym >= 0x20 && k.sym < 0x7F) {
        t.kind = termpress::character;
        t.ch = static_cast<char32_t>(k.sym);
    }
    return t;
}

}  // namespace dos
