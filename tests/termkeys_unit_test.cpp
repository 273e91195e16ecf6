// The terminal's key sequences against the codes the PC's keyboard gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/display/terminal/termkeys.h"

namespace {

using dos::KEY_BREAK;

// Feeds every byte, then lets a held Escape run out, as a pause would.
std::vector<int> decode(const std::string& bytes, bool utf8 = true) {
    // A fresh decoder for each call, so bytes held at the end of one case cannot leak into the
    // next.
    dos::keydecoder d(utf8);
    std::vector<int> out;
    // The bytes go in as unsigned char so that 0xC3 arrives as 195 and not as a negative number.
    // The range loop also feeds a NUL, which the Ctrl-@ case needs.
    for (unsigned char b : bytes) d.feed(b, out);
    // Without this a case that ends in the middle of a sequence would lose its held bytes: "\x1b"
    // gives its 27 only here, and "\x1b[" its 27 and '['.
    d.expire(out);
    return out;
}

// An extended key is two codes, 0 and then the scan code, so Up is {0, 72}. An empty list of codes
// means that the bytes must give nothing at all.
struct keycase {
    const char* what;
    std::string bytes;
    std::vector<int> codes;
};

TEST(TermKeys, SequencesGiveTheCodesOfThePcKeyboard) {
    // Some literals are split, as in "\x1b" "a", because a hex escape takes in every hex digit
    // after it: "\x1ba" would be one oversized character and not Escape and 'a'. The number after
    // the semicolon is the modifier: 2 for Shift, 3 for Alt, 5 for Ctrl. So ESC [ 1 ; 5 A is
    // Ctrl-Up and gives {0, 141}, while the 2 of Shift-Up leaves plain Up's {0, 72}.
    const keycase cases[] = {
        {"digit", "1", {'1'}},
        {"letters", "hP", {'h', 'P'}},
        {"Enter", "\r", {13}},
        {"Ctrl-J", "\n", {10}},
        {"Tab", "\t", {9}},
        {"Backspace as DEL", "\x7f", {8}},
        {"Backspace as BS", "\b", {8}},
        {"Ctrl-C is the break, not a key", "\x03", {KEY_BREAK}},
        {"Ctrl-@", std::string(1, '\0'), {0, 3}},
        {"lone Escape after the wait", "\x1b", {27}},
        {"two Escapes", "\x1b\x1b", {27, 27}},
        {"Up", "\x1b[A", {0, 72}},
        {"Down", "\x1b[B", {0, 80}},
        {"Right", "\x1b[C", {0, 77}},
        {"Left", "\x1b[D", {0, 75}},
        {"Up, cursor-key mode", "\x1bOA", {0, 72}},
        {"Down, cursor-key mode", "\x1bOB", {0, 80}},
        {"Shift-Up is Up", "\x1b[1;2A", {0, 72}},
        {"Ctrl-Up", "\x1b[1;5A", {0, 141}},
        {"Ctrl-Left", "\x1b[1;5D", {0, 115}},
        {"Alt-Down", "\x1b[1;3B", {0, 160}},
        {"Home", "\x1b[H", {0, 71}},
        {"Home, cursor-key mode", "\x1bOH", {0, 71}},
        {"Home, vt220", "\x1b[1~", {0, 71}},
        {"Home, rxvt", "\x1b[7~", {0, 71}},
        {"End", "\x1b[F", {0, 79}},
        {"End, vt220", "\x1b[4~", {0, 79}},
        {"End, rxvt", "\x1b[8~", {0, 79}},
        {"Ctrl-End", "\x1b[1;5F", {0, 117}},
        {"Insert", "\x1b[2~", {0, 82}},
        {"Delete", "\x1b[3~", {0, 83}},
        {"PgUp", "\x1b[5~", {0, 73}},
        {"PgDn", "\x1b[6~", {0, 81}},
        {"Ctrl-PgUp", "\x1b[5;5~", {0, 132}},
        {"Ctrl-PgDn, rxvt", "\x1b[6^", {0, 118}},
        {"F1", "\x1bOP", {0, 59}},
        {"F2", "\x1bOQ", {0, 60}},
        {"F3", "\x1bOR", {0, 61}},
        {"F4", "\x1bOS", {0, 62}},
        {"F1, vt220", "\x1b[11~", {0, 59}},
        {"F4, vt220", "\x1b[14~", {0, 62}},
        {"F5", "\x1b[15~", {0, 63}},
        {"F6", "\x1b[17~", {0, 64}},
        {"F7", "\x1b[18~", {0, 65}},
        {"F8", "\x1b[19~", {0, 66}},
        {"F9", "\x1b[20~", {0, 67}},
        {"F10", "\x1b[21~", {0, 68}},
        {"F11", "\x1b[23~", {0, 133}},
        {"F12", "\x1b[24~", {0, 134}},
        {"Shift-F1", "\x1b[1;2P", {0, 84}},
        {"Ctrl-F5", "\x1b[15;5~", {0, 98}},
        {"Alt-F10", "\x1b[21;3~", {0, 113}},
        {"Shift-F12", "\x1b[24;2~", {0, 136}},
        {"F1, Linux console", "\x1b[[A", {0, 59}},
        {"F5, Linux console", "\x1b[[E", {0, 63}},
        {"Shift-Tab", "\x1b[Z", {0, 15}},
        {"keypad 8, application mode", "\x1bOx", {'8'}},
        {"keypad 2, application mode", "\x1bOr", {'2'}},
        {"keypad 0, application mode", "\x1bOp", {'0'}},
        {"keypad Enter, application mode", "\x1bOM", {13}},
        {"keypad operators, application mode", "\x1bOj\x1bOk\x1bOm\x1bOn\x1bOo", {'*', '+', '-', '.', '/'}},
        {"keypad 5 without Num Lock gives nothing", "\x1b[E", {}},
        {"Alt-N", "\x1bn", {0, 49}},
        {"Alt-M", "\x1bM", {0, 50}},
        {"Alt-Q", "\x1bq", {0, 16}},
        {"Alt-A", "\x1b" "a", {0, 30}},
        {"Alt-Z", "\x1bz", {0, 44}},
        {"Alt-1", "\x1b" "1", {0, 120}},
        {"Alt-0", "\x1b" "0", {0, 129}},
        {"Alt-Enter", "\x1b\r", {0, 28}},
        {"Alt-Backspace", "\x1b\x7f", {0, 14}},
        {"Escape then a control key", "\x1b\x01", {27, 1}},
        {"an unfinished CSI runs out as typed", "\x1b[", {27, '['}},
        {"unknown sequences are dropped", "\x1b[99~\x1b[5n\x1b[?1;2c\x1b[<0;1;1M", {}},
        {"a sequence cut by a control byte", "\x1b[1\r", {13}},
        {"keys in a row", "\x1b[B\x1b[B\r", {0, 80, 0, 80, 13}},
        {"UTF-8 that code page 437 has", "\xc3\xa9\xe2\x96\x88", {0x82, 0xDB}},
        {"UTF-8 it does not have", "\xe2\x82\xac" "x", {'x'}},
        {"a broken UTF-8 character", "\xc3" "x", {'x'}},
    };
    // The whole list is compared, so a stray code before or after the right one fails too.
    for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.codes) << c.what;
}

TEST(TermKeys, LatinOneTerminalsSendSingleBytes) {
    // With utf8 off each byte is a character of its own: 0xE9 is é, code 0x82 on the PC, and 0xFC
    // is ü, code 0x81. In UTF-8 0xE9 would instead begin a character of three bytes.
    EXPECT_EQ(decode("\xe9\xfc", false), (std::vector<int>{0x82, 0x81}));
    EXPECT_EQ(decode("\xa4", false), std::vector<int>{});  // the currency sign is not in code page 437
}

// Feeds the decoder by hand, since decode() expires at its end and so cannot show when bytes are
// being held.
TEST(TermKeys, EscapeIsHeldUntilTheSequenceEndsOrTimeRunsOut) {
    dos::keydecoder d(true);
    std::vector<int> out;
    d.feed(0x1b, out);
    // The Escape key and the start of a sequence are the same byte, so no code may come out until
    // more bytes or the timeout decide between them.
    EXPECT_TRUE(d.holding());
    EXPECT_TRUE(out.empty());
    d.feed('[', out);
    d.feed('1', out);
    d.feed(';', out);
    // Parameters do not end a sequence: after ESC [ 1 ; the decoder still waits for a final
    // letter.
    EXPECT_TRUE(d.holding());
    d.feed('5', out);
    d.feed('B', out);
    // The 'B' completes ESC [ 1 ; 5 B, Ctrl-Down, and its codes come at once, without expire().
    EXPECT_FALSE(d.holding());
    EXPECT_EQ(out, (std::vector<int>{0, 145}));
    // The decoder adds to the list it is given, so the codes of Ctrl-Down must go before the next
    // comparison.
    out.clear();
    // The same decoder goes on, which also shows that a finished sequence leaves nothing behind to
    // spoil a later Escape.
    d.feed(0x1b, out);
    d.expire(out);
    EXPECT_FALSE(d.holding());
    EXPECT_EQ(out, std::vector<int>{27});
}

TEST(TermKeys, JunkCannotGrowASequenceWithoutEnd) {
    dos::keydecoder d(true);
    std::vector<int> out;
    d.feed(0x1b, out);
    d.feed('[', out);
    // Digits are valid parameters, so no byte here ends the sequence; only a limit on its length
    // can.
    for (int i = 0; i < 1000; ++i) d.feed('1', out);
    EXPECT_FALSE(d.holding());  // given up at its bound; what follows reads as typed
    d.feed('x', out);
    // An assertion that stops the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), 'x');
    // An overlong sequence is given up without its Escape coming out as a key, unlike a short
    // unfinished one that runs out of time.
    EXPECT_EQ(std::count(out.begin(), out.end(), 27), 0);
}

}  // namespace
