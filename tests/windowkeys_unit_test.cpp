// The window's keys against the codes the PC's keyboard gives, and against
// the keys a program's own terminal is sent.
#include <gtest/gtest.h>

#include <vector>

#include "platform/display/window/windowkeys.h"

namespace {

using namespace dos;

// A key by its place on the keyboard; a letter's place from the letter.
constexpr int letter(char c) { return HID_A + (c - 'a'); }

windowkey key(int place, int sym = 0) {
    windowkey k;
    k.place = place;
    k.sym = sym;
    return k;
}
windowkey shift(windowkey k) { return k.shift = true, k; }
windowkey ctrl(windowkey k) { return k.ctrl = true, k; }
windowkey alt(windowkey k) { return k.lalt = true, k; }
windowkey altgr(windowkey k) { return k.ralt = true, k; }
windowkey numlock(windowkey k) { return k.numlock = true, k; }

struct pccase {
    const char* what;
    windowkey key;
    bool taken;  // false: the key comes as the layout's text
    std::vector<int> codes;
};

TEST(WindowKeys, KeysGiveTheCodesOfThePcKeyboard) {
    const pccase cases[] = {
        {"a letter comes as text", key(letter('a'), 'a'), false, {}},
        {"Shift with a letter comes as text", shift(key(letter('a'), 'a')), false, {}},
        {"a digit comes as text", key(HID_1, '1'), false, {}},
        {"Ctrl-C is the break", ctrl(key(letter('c'), 'c')), true, {KEY_BREAK}},
        {"Ctrl-C where the layout puts C elsewhere", ctrl(key(letter('i'), 'c')), true, {KEY_BREAK}},
        {"Ctrl-Break", ctrl(key(HID_PAUSE)), true, {KEY_BREAK}},
        {"Ctrl-Scroll Lock", ctrl(key(HID_SCROLLLOCK)), true, {KEY_BREAK}},
        {"Pause alone gives nothing here", key(HID_PAUSE), false, {}},
        {"F1", key(HID_F1), true, {0, 59}},
        {"F10", key(HID_F10), true, {0, 68}},
        {"F11", key(HID_F11), true, {0, 133}},
        {"F12", key(HID_F12), true, {0, 134}},
        {"Shift-F1", shift(key(HID_F1)), true, {0, 84}},
        {"Ctrl-F5", ctrl(key(HID_F1 + 4)), true, {0, 98}},
        {"Alt-F10", alt(key(HID_F10)), true, {0, 113}},
        {"Shift-F12", shift(key(HID_F12)), true, {0, 136}},
        {"Alt wins over Ctrl and Shift", shift(ctrl(alt(key(HID_F12)))), true, {0, 140}},
        {"Up", key(HID_UP), true, {0, 72}},
        {"Shift-Up is Up", shift(key(HID_UP)), true, {0, 72}},
        {"Ctrl-Left", ctrl(key(HID_LEFT)), true, {0, 115}},
        {"Alt-Down", alt(key(HID_DOWN)), true, {0, 160}},
        {"Home", key(HID_HOME), true, {0, 71}},
        {"Ctrl-End", ctrl(key(HID_END)), true, {0, 117}},
        {"Ctrl-PgUp", ctrl(key(HID_PAGEUP)), true, {0, 132}},
        {"PgDn", key(HID_PAGEDOWN), true, {0, 81}},
        {"Insert", key(HID_INSERT), true, {0, 82}},
        {"Ctrl-Alt-Delete", ctrl(alt(key(HID_DELETE))), true, {0, 163}},
        {"keypad 8 with Num Lock", numlock(key(HID_KP_8)), true, {'8'}},
        {"keypad 8 without Num Lock is Up", key(HID_KP_8), true, {0, 72}},
        {"Shift turns Num Lock round", shift(numlock(key(HID_KP_8))), true, {0, 72}},
        {"Shift gives the digit without Num Lock", shift(key(HID_KP_0)), true, {'0'}},
        {"keypad 5 without Num Lock", key(HID_KP_5), true, {0, 76}},
        {"keypad point without Num Lock is Delete", key(HID_KP_PERIOD), true, {0, 83}},
        {"keypad point with Num Lock", numlock(key(HID_KP_PERIOD)), true, {'.'}},
        {"keypad operators whatever Num Lock says", key(HID_KP_PLUS), true, {'+'}},
        {"keypad minus", numlock(key(HID_KP_MINUS)), true, {'-'}},
        {"keypad times", key(HID_KP_MULTIPLY), true, {'*'}},
        {"keypad divide", key(HID_KP_DIVIDE), true, {'/'}},
        {"Enter", key(HID_RETURN), true, {13}},
        {"Ctrl-Enter is a line feed", ctrl(key(HID_RETURN)), true, {10}},
        {"keypad Enter", key(HID_KP_ENTER), true, {13}},
        {"Escape", key(HID_ESCAPE), true, {27}},
        {"Backspace", key(HID_BACKSPACE), true, {8}},
        {"Ctrl-Backspace is DEL", ctrl(key(HID_BACKSPACE)), true, {127}},
        {"Tab", key(HID_TAB), true, {9}},
        {"Shift-Tab", shift(key(HID_TAB)), true, {0, 15}},
        {"Alt-A", alt(key(letter('a'), 'a')), true, {0, 30}},
        {"Alt-Q by its place, whatever the layout", alt(key(letter('q'), 'a')), true, {0, 16}},
        {"Alt-M", alt(key(letter('m'), 'm')), true, {0, 50}},
        {"Alt-Z", alt(key(letter('z'), 'z')), true, {0, 44}},
        {"Alt-1", alt(key(HID_1, '1')), true, {0, 120}},
        {"Alt-0", alt(key(HID_0, '0')), true, {0, 129}},
        {"AltGr types the layout's character", altgr(key(letter('q'), 'q')), false, {}},
        {"Ctrl-A", ctrl(key(letter('a'), 'a')), true, {1}},
        {"Ctrl-Z", ctrl(key(letter('z'), 'z')), true, {26}},
        {"Ctrl-letter by the layout's letter", ctrl(key(letter('y'), 'z')), true, {26}},
        {"Ctrl with a punctuation key gives nothing", ctrl(key(HID_0 + 8, '[')), true, {}},
        {"Alt with a punctuation key gives nothing", alt(key(HID_0 + 8, '[')), true, {}},
    };
    for (const auto& c : cases) {
        std::vector<int> codes;
        EXPECT_EQ(pckey(c.key, codes), c.taken) << c.what;
        EXPECT_EQ(codes, c.codes) << c.what;
    }
}

TEST(WindowKeys, AltEnterIsTheWindowsOwnWhicheverAlt) {
    EXPECT_TRUE(fullscreenkey(alt(key(HID_RETURN))));
    EXPECT_TRUE(fullscreenkey(altgr(key(HID_RETURN))));
    EXPECT_TRUE(fullscreenkey(alt(key(HID_KP_ENTER))));
    EXPECT_FALSE(fullscreenkey(key(HID_RETURN)));
    EXPECT_FALSE(fullscreenkey(ctrl(key(HID_RETURN))));
    EXPECT_FALSE(fullscreenkey(alt(key(letter('a'), 'a'))));
}

struct termcase {
    const char* what;
    windowkey key;
    termpress::kind_t kind;
    termkey named;   // when kind is named
    char32_t ch;     // when kind is character
    termmods mods;
};

TEST(WindowKeys, KeysGiveTheTerminalsKeys) {
    using enum termpress::kind_t;
    const termcase cases[] = {
        {"a letter comes as text", key(letter('a'), 'a'), none, {}, 0, {}},
        {"Shift with a letter comes as text", shift(key(letter('a'), 'a')), none, {}, 0, {}},
        {"AltGr with a letter is Alt at a terminal", altgr(key(letter('q'), 'q')), character, {}, 'q', {false, false, true}},
        {"Enter", key(HID_RETURN), named, termkey::enter, 0, {}},
        {"keypad Enter", key(HID_KP_ENTER), named, termkey::enter, 0, {}},
        {"Tab", key(HID_TAB), named, termkey::tab, 0, {}},
        {"Shift-Tab", shift(key(HID_TAB)), named, termkey::tab, 0, {true, false, false}},
        {"Backspace", key(HID_BACKSPACE), named, termkey::backspace, 0, {}},
        {"Escape", key(HID_ESCAPE), named, termkey::escape, 0, {}},
        {"Up", key(HID_UP), named, termkey::up, 0, {}},
        {"Ctrl-Left", ctrl(key(HID_LEFT)), named, termkey::left, 0, {false, true, false}},
        {"Alt-Right", alt(key(HID_RIGHT)), named, termkey::right, 0, {false, false, true}},
        {"Down", key(HID_DOWN), named, termkey::down, 0, {}},
        {"Insert", key(HID_INSERT), named, termkey::ins, 0, {}},
        {"Delete", key(HID_DELETE), named, termkey::del, 0, {}},
        {"Home", key(HID_HOME), named, termkey::home, 0, {}},
        {"End", key(HID_END), named, termkey::end, 0, {}},
        {"PgUp", key(HID_PAGEUP), named, termkey::pgup, 0, {}},
        {"PgDn", key(HID_PAGEDOWN), named, termkey::pgdn, 0, {}},
        {"keypad 8 without Num Lock is Up", key(HID_KP_8), named, termkey::up, 0, {}},
        {"keypad 7 without Num Lock is Home", key(HID_KP_7), named, termkey::home, 0, {}},
        {"keypad point without Num Lock is Delete", key(HID_KP_PERIOD), named, termkey::del, 0, {}},
        {"keypad 8 with Num Lock comes as text", numlock(key(HID_KP_8)), none, {}, 0, {}},
        {"keypad 5 comes as text", key(HID_KP_5), none, {}, 0, {}},
        {"F1", key(HID_F1), named, termkey::f1, 0, {}},
        {"F10", key(HID_F10), named, termkey::f10, 0, {}},
        {"F11", key(HID_F11), named, termkey::f11, 0, {}},
        {"Shift-F12", shift(key(HID_F12)), named, termkey::f12, 0, {true, false, false}},
        {"Ctrl-C goes to the program", ctrl(key(letter('c'), 'c')), character, {}, 'c', {false, true, false}},
        {"Alt-X", alt(key(letter('x'), 'x')), character, {}, 'x', {false, false, true}},
        {"Ctrl with punctuation", ctrl(key(HID_0 + 8, '[')), character, {}, '[', {false, true, false}},
        {"Ctrl with a key of no character", ctrl(key(HID_PAUSE, 0x40000048)), none, {}, 0, {}},
    };
    for (const auto& c : cases) {
        const termpress t = terminalkey(c.key);
        EXPECT_EQ(t.kind, c.kind) << c.what;
        if (c.kind == named) {
            EXPECT_EQ(t.key, c.named) << c.what;
        }
        if (c.kind == character) {
            EXPECT_EQ(t.ch, c.ch) << c.what;
        }
        if (c.kind != none) {
            EXPECT_EQ(t.mods.shift, c.mods.shift) << c.what;
            EXPECT_EQ(t.mods.ctrl, c.mods.ctrl) << c.what;
            EXPECT_EQ(t.mods.alt, c.mods.alt) << c.what;
        }
    }
}

}  // namespace
