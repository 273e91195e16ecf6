// A DOS program's picture and keys on the launcher's own X screen: which X
// key types each of the PC's key codes, and the picture as the terminal's
// 16 colours at 640x480.
#include <gtest/gtest.h>
#include <X11/keysym.h>

#include <memory>
#include <vector>

#include "platform/display/terminal/termpicture.h"
#include "platform/keycodes.h"
#include "platform/machine.h"
#include "platform/xkeys.h"

namespace {

struct keycase {
    const char* name;
    int code, scan;
    unsigned long keysym;
    bool shift, ctrl, alt;
};

void PrintTo(const keycase& k, std::ostream* os) { *os << k.name; }

class XKeys : public ::testing::TestWithParam<keycase> {};

TEST_P(XKeys, ThePcsCodeIsTypedByItsKey) {
    const keycase& k = GetParam();
    dos::xkey got;
    ASSERT_TRUE(dos::xkeyfor(k.code, k.scan, got));
    EXPECT_EQ(got.keysym, k.keysym);
    EXPECT_EQ(got.shift, k.shift);
    EXPECT_EQ(got.ctrl, k.ctrl);
    EXPECT_EQ(got.alt, k.alt);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, XKeys,
    ::testing::Values(keycase{"Letter", 'k', 0, XK_k, false, false, false},
                      keycase{"Capital", 'K', 0, XK_k, true, false, false},
                      // Shifted by the keyboard's own level when typed.
                      keycase{"Punctuation", '!', 0, XK_exclam, false, false, false},
                      keycase{"Blank", ' ', 0, XK_space, false, false, false},
                      keycase{"Enter", 13, 0, XK_Return, false, false, false},
                      keycase{"CtrlEnter", 10, 0, XK_Return, false, true, false},
                      keycase{"Escape", 27, 0, XK_Escape, false, false, false},
                      keycase{"Backspace", 8, 0, XK_BackSpace, false, false, false},
                      keycase{"Tab", 9, 0, XK_Tab, false, false, false},
                      keycase{"CtrlC", 3, 0, XK_c, false, true, false},
                      keycase{"CtrlZ", 26, 0, XK_z, false, true, false},
                      keycase{"F1", 0, 59, XK_F1, false, false, false},
                      keycase{"ShiftF10", 0, 93, XK_F10, true, false, false},
                      keycase{"AltF4", 0, 107, XK_F4, false, false, true},
                      keycase{"F12", 0, 134, XK_F12, false, false, false},
                      keycase{"Up", 0, 72, XK_Up, false, false, false},
                      keycase{"CtrlLeft", 0, 115, XK_Left, false, true, false},
                      keycase{"AltPgDn", 0, 161, XK_Next, false, false, true},
                      keycase{"Delete", 0, 83, XK_Delete, false, false, false},
                      keycase{"AltX", 0, 45, XK_x, false, false, true},
                      keycase{"Alt1", 0, 120, XK_1, false, false, true},
                      keycase{"ShiftTab", 0, dos::SCAN_SHIFT_TAB, XK_Tab, true, false, false},
                      keycase{"Keypad5", 0, dos::SCAN_KEYPAD_5, XK_KP_Begin, false, false, false}),
    [](const ::testing::TestParamInfo<keycase>& tested) { return std::string(tested.param.name); });

// Every extended key the PC's tables give comes back as the key that gives
// it: the two directions agree for each function and cursor key.
TEST(XKeysTables, EveryExtendedKeyOfTheTablesHasItsKey) {
    for (dos::keymod mod : {dos::MOD_PLAIN, dos::MOD_SHIFT, dos::MOD_CTRL, dos::MOD_ALT}) {
        for (int n = 1; n <= 12; ++n) {
            dos::xkey k;
            ASSERT_TRUE(dos::xkeyfor(0, dos::fkeyscan(n, mod), k)) << n;
            EXPECT_EQ(k.keysym, XK_F1 + static_cast<unsigned long>(n - 1)) << n;
        }
        for (int nav = dos::NAV_UP; nav <= dos::NAV_DEL; ++nav) {
            dos::xkey k;
            EXPECT_TRUE(dos::xkeyfor(0, dos::navscan(static_cast<dos::navkey>(nav), mod), k)) << nav;
        }
    }
}

TEST(XKeysTables, ACharacterBeyondAsciiHasNoKey) {
    dos::xkey k;
    EXPECT_FALSE(dos::xkeyfor(0x82, 0, k));  // é in code page 437
    EXPECT_FALSE(dos::xkeyfor(0, 0, k));     // no scan code at all
}

// The picture is stretched to 640x480 as the monitor stretches any mode,
// each colour the nearest of the 16: a 320x200 picture's left half in
// DOSBox's green, its right half in a near-white.
TEST(IndexPicture, APictureIsStretchedToTheScreenInItsNearestColours) {
    std::vector<uint32_t> px(320 * 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) px[static_cast<size_t>(y * 320 + x)] = x < 160 ? 0xFF00A800u : 0xFFF0F0F0u;
    dos::picture p{320, 200, px.data(), 7};
    auto m = std::make_unique<dos::machine>();
    m->caption_count = 3;
    dos::indexpicture(p, *m);
    EXPECT_TRUE(m->graphics);
    EXPECT_EQ(m->caption_count, 0);
    EXPECT_EQ(m->gfx_serial, 7u);
    for (int y : {0, 239, 479}) {
        EXPECT_EQ(m->fb[y][0], 2);
        EXPECT_EQ(m->fb[y][319], 2);
        EXPECT_EQ(m->fb[y][320], 15);
        EXPECT_EQ(m->fb[y][639], 15);
    }
}

}  // namespace
