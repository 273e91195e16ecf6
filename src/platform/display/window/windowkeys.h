// The window's keys turned into the codes the PC's keyboard gives, and into
// the keys of a program's own terminal. A key comes in as plain data, named
// by its place on the keyboard, so that no window library is needed here.
#pragma once

#include <vector>

#include "platform/display/window/ptyscreen.h"
#include "platform/keycodes.h"

namespace dos {

// A key's place on the keyboard: its USB HID usage (page 7), which is the
// number SDL gives it as its scan code.
enum hidkey : int {
    HID_A = 4,
    HID_Z = 29,
    HID_1 = 30,
    HID_0 = 39,
    HID_RETURN = 40,
    HID_ESCAPE = 41,
    HID_BACKSPACE = 42,
    HID_TAB = 43,
    HID_F1 = 58,
    HID_F10 = 67,
    HID_F11 = 68,
    HID_F12 = 69,
    HID_SCROLLLOCK = 71,
    HID_PAUSE = 72,
    HID_INSERT = 73,
    HID_HOME = 74,
    HID_PAGEUP = 75,
    HID_DELETE = 76,
    HID_END = 77,
    HID_PAGEDOWN = 78,
    HID_RIGHT = 79,
    HID_LEFT = 80,
    HID_DOWN = 81,
    HID_UP = 82,
    HID_KP_DIVIDE = 84,
    HID_KP_MULTIPLY = 85,
    HID_KP_MINUS = 86,
    HID_KP_PLUS = 87,
    HID_KP_ENTER = 88,
    HID_KP_1 = 89,
    HID_KP_2 = 90,
    HID_KP_3 = 91,
    HID_KP_4 = 92,
    HID_KP_5 = 93,
    HID_KP_6 = 94,
    HID_KP_7 = 95,
    HID_KP_8 = 96,
    HID_KP_9 = 97,
    HID_KP_0 = 98,
    HID_KP_PERIOD = 99,
};

// A key pressed in the window, with the modifiers held.
struct windowkey {
    int place = 0;  // a hidkey
    int sym = 0;    // what the layout makes of it: its character where it has one
    bool shift = false, ctrl = false;
    bool lalt = false;  // the left Alt
    bool ralt = false;  // the right Alt, AltGr, which types characters of the layout
    bool numlock = false;
};

// The codes the PC's keyboard gives for k, appended to out: a character
// code, or 0 and the scan code of an extended key; KEY_BREAK for the break
// (Ctrl with Pause, Scroll Lock or C). True when the key is the PC's, so its
// text is not typed again; false when it comes as the layout's text.
bool pckey(const windowkey& k, std::vector<int>& out);

// Alt+Enter, the window's own key for the full screen, whatever runs.
bool fullscreenkey(const windowkey& k);

// What k gives a program's own terminal: a key that types no character, or
// one held with Ctrl or Alt, which a terminal sends as a sequence of its own;
// none where the key comes as text.
struct termpress {
    enum kind_t { none, named, character } kind = none;
    termkey key = termkey::enter;  // when named
    char32_t ch = 0;               // when a character
    termmods mods;
};
termpress terminalkey(const windowkey& k);

}  // namespace dos
