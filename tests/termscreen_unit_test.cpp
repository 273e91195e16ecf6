// The text screen's frames for a terminal: first everything, then only what
// changed; colours and glyphs as the terminal is told to show them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/machine.h"
#include "platform/display/terminal/termscreen.h"

namespace {

// Every cell is a space in light grey on black, so a test knows exactly which cells differ and how
// many blanks a full frame holds.
std::unique_ptr<dos::machine> blank() {
    auto m = std::make_unique<dos::machine>();
    for (auto& row : m->text)
        for (auto& c : row) c = {' ', 0x07};
    return m;
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// One painter serves all the steps, because each frame depends on what the painter sent before it.
TEST(TermScreen, FirstFrameDrawsAllThenOnlyChangesFollow) {
    auto m = blank();
    m->text[0][0] = {'A', 0x0C};
    dos::textpainter p({});
    std::string first;
    p.paint(*m, first);
    // rfind from position 0 matches at the start only. The frame must open by resetting the
    // colours and clearing the terminal.
    EXPECT_EQ(first.rfind("\x1b[0m\x1b[2J", 0), 0u);
    // Counting characters counts cells only while no escape sequence contains them. Sequences hold
    // no spaces, but a cursor-up ends in 'A' and would upset this count.
    EXPECT_EQ(count(first, "A"), 1u);
    EXPECT_EQ(count(first, " "), 80u * 25u - 1u);  // every other cell drawn as a blank
    EXPECT_NE(first.find("\x1b[0;91;40mA"), std::string::npos);

    std::string none;
    p.paint(*m, none);
    // An unchanged screen sends nothing, not even a cursor move.
    EXPECT_EQ(none, "");

    m->text[12][19] = {'Q', 0x0F};
    m->text[12][20] = {'X', 0x0F};
    m->curx = 62;
    m->cury = 12;
    std::string change;
    p.paint(*m, change);
    // Two neighbours with the same attribute share one move and one colour. Positions count from 1
    // on the terminal, so row 12, column 19 becomes 13;20 and the cursor at column 62 becomes
    // 13;63. The cursor is hidden while cells are drawn and shown again once it is in place.
    EXPECT_EQ(change, "\x1b[?25l\x1b[13;20H\x1b[0;97;40mQX\x1b[0m\x1b[13;63H\x1b[?25h");

    // With no cell changed, the hiding and the colour reset drop out and only the cursor's move is
    // sent.
    m->curx = 0;
    std::string cursor;
    p.paint(*m, cursor);
    EXPECT_EQ(cursor, "\x1b[13;1H\x1b[?25h");

    p.invalidate();
    std::string again;
    p.paint(*m, again);
    EXPECT_EQ(again.rfind("\x1b[0m\x1b[2J", 0), 0u);
    // The three cells that are not blank are the A, Q and X set above: 2000 - 3 = 1997.
    EXPECT_EQ(count(again, " "), 80u * 25u - 3u);
}

// The low four bits of an attribute are the foreground, the next three the background and the top
// bit is blinking. The PC and ANSI number red and blue the other way round: 0x1E is foreground 14,
// yellow, sent as 93, on background 1, blue, sent as 44. In 0xCF the 0xC0 is blinking plus
// background 4, red, so 41 and a final 5.
TEST(TermScreen, ColoursInSixteenAndInTheVgaPalette) {
    struct colourcase {
        uint8_t attr;
        const char* ansi;
        const char* truecolor;
    } cases[] = {
        {0x07, "\x1b[0;37;40m", "\x1b[0;38;2;170;170;170;48;2;0;0;0m"},
        {0x0C, "\x1b[0;91;40m", "\x1b[0;38;2;255;85;85;48;2;0;0;0m"},
        {0x09, "\x1b[0;94;40m", "\x1b[0;38;2;85;85;255;48;2;0;0;0m"},
        {0x03, "\x1b[0;36;40m", "\x1b[0;38;2;0;170;170;48;2;0;0;0m"},
        {0x1E, "\x1b[0;93;44m", "\x1b[0;38;2;255;255;85;48;2;0;0;170m"},
        {0x60, "\x1b[0;30;43m", "\x1b[0;38;2;0;0;0;48;2;170;85;0m"},
        {0xCF, "\x1b[0;97;41;5m", "\x1b[0;38;2;255;255;255;48;2;170;0;0;5m"},
    };
    for (const auto& c : cases) {
        std::string a, t;
        dos::appendsgr(a, c.attr, {.truecolor = false});
        dos::appendsgr(t, c.attr, {.truecolor = true});
        // The cast prints the attribute as a number; a uint8_t would be written as a character.
        EXPECT_EQ(a, c.ansi) << int(c.attr);
        EXPECT_EQ(t, c.truecolor) << int(c.attr);
    }
}

// Plain ASCII folds box corners to '+' and drops accents, so 0x82 turns from é into 'e'. Code 0
// shows as a blank in both forms, while 0xFF is a no-break space in UTF-8 only.
TEST(TermScreen, GlyphsInUnicodeOrPlainAscii) {
    struct glyphcase {
        unsigned char ch;
        const char* utf8;
        char ascii;
    } cases[] = {
        {'A', "A", 'A'},           {0xC9, "\u2554", '+'}, {0xBB, "\u2557", '+'}, {0xC8, "\u255A", '+'},
        {0xBC, "\u255D", '+'},     {0xCD, "\u2550", '='}, {0xBA, "\u2551", '|'}, {0xC4, "\u2500", '-'},
        {0xB3, "\u2502", '|'},     {0xDA, "\u250C", '+'}, {0x10, "\u25BA", '>'}, {0x11, "\u25C4", '<'},
        {0xDB, "\u2588", '#'},     {0xB0, "\u2591", ':'}, {0x82, "\u00E9", 'e'}, {0x9A, "\u00DC", 'U'},
        {0x00, " ", ' '},          {0xFF, "\u00A0", ' '},
    };
    for (const auto& c : cases) {
        std::string u, a;
        dos::appendglyph(u, c.ch, {.utf8 = true});
        dos::appendglyph(a, c.ch, {.utf8 = false});
        EXPECT_EQ(u, c.utf8) << int(c.ch);
        EXPECT_EQ(a, std::string(1, c.ascii)) << int(c.ch);
    }
    // Every code must give a printable character, since a terminal would obey a control byte
    // instead of showing it. The counter is an int because an unsigned char would wrap at 255 and
    // never end the loop.
    for (int ch = 0; ch < 256; ++ch) {
        unsigned char g = static_cast<unsigned char>(dos::asciiglyph(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(g >= 0x20 && g < 0x7F) << ch;
    }
}

// A terminal of 24 rows shows 24 of the screen's 25: the top ones unless the
// cursor is on the last, and a move of the view redraws it whole.
TEST(TermScreen, ShortTerminalShowsAViewThatFollowsTheCursor) {
    auto m = blank();
    m->text[0][0] = {'T', 0x07};   // the first row
    m->text[24][0] = {'B', 0x07};  // the last row
    dos::textpainter p({});
    p.setrows(24);
    // The order of the steps matters, as each starts from the view the last one left: row 24
    // redraws when reached from row 23 or 12, but sends nothing when repeated. The cursor's row on
    // the terminal is cursor_row - top + 1, so row 23 with top 0 and row 24 with top 1 both land
    // on 24.
    struct step {
        int cursor_row;  // from 0
        int top;         // the first row shown, from 0
        bool redrawn;
        const char* cursor_move;  // where the terminal's cursor goes, from 1; "": nothing is sent
    } steps[] = {
        {0, 0, true, "\x1b[1;1H"},   {23, 0, false, "\x1b[24;1H"}, {24, 1, true, "\x1b[24;1H"},
        {24, 1, false, ""},           {1, 0, true, "\x1b[2;1H"},    {12, 0, false, "\x1b[13;1H"},
        {24, 1, true, "\x1b[24;1H"},
    };
    for (const auto& st : steps) {
        m->cury = st.cursor_row;
        std::string out;
        p.paint(*m, out);
        EXPECT_EQ(p.top(), st.top) << st.cursor_row;
        EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J", 0) == 0, st.redrawn) << st.cursor_row;
        if (!*st.cursor_move) EXPECT_EQ(out, "") << st.cursor_row;
        else EXPECT_NE(out.find(st.cursor_move), std::string::npos) << st.cursor_row;
        // A frame that is not redrawn carries no full set of cells to count.
        if (!st.redrawn) continue;
        EXPECT_EQ(count(out, "T"), st.top == 0 ? 1u : 0u) << st.cursor_row;
        EXPECT_EQ(count(out, "B"), st.top == 1 ? 1u : 0u) << st.cursor_row;
        // Just one of the two marks is in view at a time, which leaves 1920 - 1 blanks.
        EXPECT_EQ(count(out, " "), 80u * 24u - 1u) << st.cursor_row;
        EXPECT_EQ(out.find("\x1b[25;"), std::string::npos) << "nothing below the terminal's last row";
    }

    // Back to a terminal of the screen's height or more: the whole screen.
    p.setrows(40);
    std::string tall;
    p.paint(*m, tall);
    // The last step left the view at top 1, so growing the terminal must bring it back to 0.
    EXPECT_EQ(p.top(), 0);
    EXPECT_EQ(count(tall, "T") + count(tall, "B"), 2u);
    // The cursor is still on row 24, which now has its own place on the terminal as row 25.
    EXPECT_NE(tall.find("\x1b[25;1H"), std::string::npos);
}

}  // namespace
