// What the window says itself where no terminal is seen: a message in its
// own text screen, wrapped at words, the PC's last screen with a line that
// says which key goes on, and that screen as lines for a terminal.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/display/window/notice.h"

namespace {

struct screen {
    std::vector<dos::rgbcell> cells = std::vector<dos::rgbcell>(dos::TEXT_ROWS * dos::TEXT_COLS);
    // Row r (from 0) as text, its blanks at the end cut.
    std::string row(int r) const {
        std::string s;
        for (int c = 0; c < dos::TEXT_COLS; ++c) s += static_cast<char>(cells[r * dos::TEXT_COLS + c].ch);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    const dos::rgbcell& at(int r, int c) const { return cells[r * dos::TEXT_COLS + c]; }
};

std::unique_ptr<dos::machine> blankpc() {
    auto m = std::make_unique<dos::machine>();
    for (auto& row : m->text)
        for (auto& c : row) c = {' ', 0x07};
    return m;
}

void put(dos::machine& m, int row, int col, const std::string& s, uint8_t attr) {
    for (size_t k = 0; k < s.size(); ++k) m.text[row][col + static_cast<int>(k)] = {static_cast<uint8_t>(s[k]), attr};
}

TEST(WindowNotice, AMessageWrapsAtWordsWithinTheScreenAndThePromptFollowsIt) {
    screen s;
    const std::string message =
        "part6.com is a DOS program and needs DOSBox: install the Debian package dosbox to see it.";
    dos::noticecells(message, "Press a key to go on.", s.cells.data());
    EXPECT_EQ(s.row(9), "    part6.com is a DOS program and needs DOSBox: install the Debian package");
    EXPECT_EQ(s.row(10), "    dosbox to see it.");
    EXPECT_EQ(s.row(11), "");
    EXPECT_EQ(s.row(12), "    Press a key to go on.");
    EXPECT_EQ(s.at(9, 4).fg, dos::vga_palette[7]);
    EXPECT_EQ(s.at(12, 4).fg, dos::vga_palette[15]);
    for (int r : {0, 8, 13, 24}) EXPECT_EQ(s.row(r), "") << r;
    EXPECT_EQ(s.at(0, 0).bg, dos::vga_palette[0]);
}

// A message longer than the screen keeps its prompt on the screen; a word
// wider than a line is cut; UTF-8 shows as code page 437.
TEST(WindowNotice, ALongMessageKeepsItsPromptOnTheScreen) {
    screen s;
    std::string message;
    for (int k = 0; k < 200; ++k) message += "word" + std::to_string(k) + " ";
    message += std::string(100, 'x') + " caf\xC3\xA9";
    dos::noticecells(message, "Press a key to go on.", s.cells.data());
    EXPECT_EQ(s.row(24), "    Press a key to go on.");
    for (int r = 9; r < 23; ++r) EXPECT_LE(s.row(r).size(), 76u) << r;

    screen t;
    dos::noticecells(std::string(100, 'x') + " caf\xC3\xA9", "", t.cells.data());
    EXPECT_EQ(t.row(9), "    " + std::string(72, 'x'));
    EXPECT_EQ(t.row(10), "    caf\x82");
}

TEST(WindowNotice, TheLastScreenKeepsItsColoursAndThePromptComesTwoRowsBelowIt) {
    auto m = blankpc();
    put(*m, 1, 0, "These files are in the way: part1a.", 0x1E);
    put(*m, 3, 70, "\xC9\xCD", 0x8C);  // blinking, shown
    screen s;
    dos::screencells(*m, "Press a key to close the window.", s.cells.data());
    EXPECT_EQ(s.row(1), "These files are in the way: part1a.");
    EXPECT_EQ(s.at(1, 0).fg, dos::vga_palette[14]);
    EXPECT_EQ(s.at(1, 0).bg, dos::vga_palette[1]);
    EXPECT_EQ(s.at(3, 70).ch, 0xC9);
    EXPECT_EQ(s.at(3, 70).fg, dos::vga_palette[12]);
    EXPECT_EQ(s.at(3, 70).bg, dos::vga_palette[0]);
    EXPECT_EQ(s.row(5), "Press a key to close the window.");
    EXPECT_EQ(s.at(5, 0).fg, dos::vga_palette[15]);

    put(*m, 24, 0, "the last row", 0x07);
    dos::screencells(*m, "Press a key to close the window.", s.cells.data());
    EXPECT_EQ(s.row(24), "Press a key to close the window.");
}

TEST(WindowNotice, TheScreenAsLinesForATerminal) {
    auto m = blankpc();
    EXPECT_EQ(dos::screenlines(*m), "");
    put(*m, 1, 0, "ER-Rondo.EXE is damaged (part1a).", 0x07);
    put(*m, 3, 2, "\xC9\xCD\xBB", 0x0C);
    EXPECT_EQ(dos::screenlines(*m), "ER-Rondo.EXE is damaged (part1a).\n\n  \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\n");
}

}  // namespace
