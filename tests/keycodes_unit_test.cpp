// The shared key table and the code page lookup, where the displays' own
// tests do not reach: the ends of each range and the way back from Unicode.
#include <gtest/gtest.h>

#include "platform/cp437.h"
#include "platform/keycodes.h"

namespace {

struct scancase {
    const char* what;
    int got;
    int want;
};

TEST(KeyCodes, TablesGiveThePcScanCodesAndNothingOutsideThem) {
    const scancase cases[] = {
        {"Shift leaves a cursor key plain", dos::navscan(dos::NAV_DEL, dos::MOD_SHIFT), 83},
        {"Alt-PgDn", dos::navscan(dos::NAV_PGDN, dos::MOD_ALT), 161},
        {"Ctrl-Home", dos::navscan(dos::NAV_HOME, dos::MOD_CTRL), 119},
        {"F1", dos::fkeyscan(1, dos::MOD_PLAIN), 59},
        {"Alt-F10", dos::fkeyscan(10, dos::MOD_ALT), 113},
        {"Shift-F11", dos::fkeyscan(11, dos::MOD_SHIFT), 135},
        {"Alt-F12", dos::fkeyscan(12, dos::MOD_ALT), 140},
        {"no F0", dos::fkeyscan(0, dos::MOD_PLAIN), 0},
        {"no F13", dos::fkeyscan(13, dos::MOD_CTRL), 0},
        {"Alt-Q", dos::altscan('q'), 16},
        {"Alt-Shift-Q is Alt-Q", dos::altscan('Q'), 16},
        {"Alt-M, the last letter of its row", dos::altscan('m'), 50},
        {"Alt-9", dos::altscan('9'), 128},
        {"Alt-0 after the digits", dos::altscan('0'), 129},
        {"Alt-/", dos::altscan('/'), 53},
        {"no code for Alt-!", dos::altscan('!'), 0},
        {"no code for Alt with NUL", dos::altscan('\0'), 0},
    };
    for (const scancase& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(KeyCodes, EveryCodePageByteComesBackFromItsUnicode) {
    for (int c = 1; c < 256; ++c) EXPECT_EQ(dos::cp437fromunicode(dos::cp437_unicode[c]), c) << c;
    EXPECT_EQ(dos::cp437fromunicode(U'\u20AC'), -1);  // not in the code page
    EXPECT_EQ(dos::cp437fromunicode(0), -1);
}

// A row of text as a screen file holds it, in UTF-8, back to the bytes the
// PC shows: every byte's own character, blanks, and one the page lacks.
TEST(KeyCodes, AUtf8RowComesBackAsTheBytesItShows) {
    std::string row, bytes;
    for (int c = 1; c < 256; ++c) {
        dos::appendutf8(row, static_cast<unsigned char>(c));
        bytes.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(dos::cp437fromutf8(row + " \u20AC"), bytes + " ?");
    // A stray continuation byte and a sequence cut short are no character
    // and take nothing that follows with them.
    EXPECT_EQ(dos::cp437fromutf8("\x80" "a"), "?a");
    EXPECT_EQ(dos::cp437fromutf8("\xE2\x82" "a"), "?a");
}

}  // namespace
