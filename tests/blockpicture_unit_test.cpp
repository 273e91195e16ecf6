// The loading screen in the terminal's own block symbols, for hosts without
// libchafa: where the picture goes, which symbol and colours each cell
// gets, and that a frame sends only the rows that changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/display/terminal/blockpicture.h"
#include "platform/machine.h"
#include "termgrid.h"

namespace {

using harness::termgrid;

std::unique_ptr<dos::machine> black() { return std::make_unique<dos::machine>(); }

struct move {
    int row, col;  // from 1
};

std::vector<move> moves(const std::string& out) {
    std::vector<move> all;
    static const std::regex cup("\x1b\\[(\\d+);(\\d+)H");
    for (std::sregex_iterator i(out.begin(), out.end(), cup), end; i != end; ++i)
        all.push_back({std::stoi((*i)[1]), std::stoi((*i)[2])});
    return all;
}

termgrid show(const std::string& out, int cols = 80, int rows = 25) {
    termgrid g(cols, rows);
    g.feed(out);
    return g;
}

// The picture fills the terminal at 4:3 as far as the cells' shape allows,
// in the middle; cells of unknown size count as 10x20 pixels.
TEST(BlockPicture, ThePictureIsFourByThreeInTheMiddle) {
    struct fitcase {
        int cols, rows, xpix, ypix;
        int left, top, w, h;  // from 1
    } cases[] = {
        {80, 25, 0, 0, 7, 1, 67, 25},         // wider than it is tall: as tall as the terminal
        {80, 60, 0, 0, 1, 16, 80, 30},        // taller: as wide
        {200, 50, 1600, 800, 34, 1, 133, 50},  // 8x16 cells
        {80, 25, 800, 500, 7, 1, 67, 25},     // 10x20 cells, as the guess
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        dos::blockpicture p({false, true});
        p.fit(c.cols, c.rows, c.xpix, c.ypix);
        auto m = black();
        std::string out;
        p.frame(*m, out);
        auto mv = moves(out);
        ASSERT_EQ(static_cast<int>(mv.size()), c.h);
        for (int r = 0; r < c.h; ++r) {
            EXPECT_EQ(mv[static_cast<size_t>(r)].row, c.top + r);
            EXPECT_EQ(mv[static_cast<size_t>(r)].col, c.left);
        }
        termgrid g = show(out, c.cols, c.rows);
        EXPECT_EQ(g.x, std::min(c.cols - 1, c.left - 1 + c.w)) << "the last row ends at the picture's right edge";
    }
}

// On 80x25 the picture is 67x25 cells of 2x2 points; one pixel in the
// middle of each point of the cell at (10, 12) gives that cell its colours.
TEST(BlockPicture, EachCellIsAQuadrantSymbolInTwoOfTheSixteenColours) {
    constexpr int COLS = 67, ROWS = 25, CX = 10, CY = 12;
    struct quadcase {
        int tl, tr, bl, br;  // PC colours of the four points
        const char* glyph;
        int fg, bg;  // ANSI colours shown; fg unchecked for a blank
    } cases[] = {
        {0, 0, 0, 0, " ", -1, 0},
        {12, 0, 0, 0, "\u2598", 9, 0},
        {0, 12, 0, 0, "\u259D", 9, 0},
        {0, 0, 12, 0, "\u2596", 9, 0},
        {0, 0, 0, 12, "\u2597", 9, 0},
        {10, 10, 0, 0, "\u2580", 10, 0},
        {2, 0, 0, 2, "\u259A", 2, 0},
        {14, 14, 14, 0, "\u259B", 11, 0},
        {1, 1, 1, 1, " ", -1, 4},        // one colour: a blank on it
        {4, 4, 1, 1, "\u2580", 1, 4},    // a tie: the first colour met is drawn
        {15, 7, 0, 0, "\u2580", 15, 0},  // light grey is nearer white than black
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("glyph ") + c.glyph + " " + std::to_string(c.tl) + std::to_string(c.tr) +
                     std::to_string(c.bl) + std::to_string(c.br));
        auto m = black();
        const int colours[4] = {c.tl, c.tr, c.bl, c.br};
        for (int q = 0; q < 4; ++q) {
            const int px = CX * 2 + (q & 1), py = CY * 2 + (q >> 1);
            const int x = (2 * px + 1) * dos::GFX_W / (2 * COLS * 2);
            const int y = (2 * py + 1) * dos::GFX_H / (2 * ROWS * 2);
            m->fb[y][x] = static_cast<uint8_t>(colours[q]);
        }
        dos::blockpicture p({false, true});
        p.fit(80, 25, 0, 0);
        std::string out;
        p.frame(*m, out);
        termgrid g = show(out);
        const harness::termcell& cell = g.at(6 + CX, CY);
        EXPECT_EQ(cell.glyph, c.glyph);
        if (c.fg >= 0) {
            EXPECT_EQ(cell.fg, c.fg);
        }
        EXPECT_EQ(cell.bg, c.bg);
        EXPECT_EQ(g.at(6 + CX + 1, CY).glyph, " ");
        EXPECT_EQ(g.at(6 + CX + 1, CY).bg, 0);
    }
}

// The loading screen's lines are one pixel wide, far thinner than a point:
// a point shows the colour of any pixel in it that is not black.
TEST(BlockPicture, OnePixelLinesStayVisible) {
    auto m = black();
    for (int x = 0; x < dos::GFX_W; ++x) m->fb[300][x] = 4;  // a red line across
    for (int y = 0; y < dos::GFX_H; ++y) m->fb[y][321] = 9;  // a light blue one down
    dos::blockpicture p({false, true});
    p.fit(80, 25, 0, 0);
    std::string out;
    p.frame(*m, out);
    termgrid g = show(out);
    const int across = 300 * 25 / dos::GFX_H, down = 6 + 321 * 67 / dos::GFX_W;
    for (int col = 6; col < 6 + 67; ++col) {
        if (col == down) continue;
        const harness::termcell& c = g.at(col, across);
        EXPECT_TRUE((c.glyph != " " && c.fg == 1) || c.bg == 1) << "column " << col << " " << c.glyph;
    }
    for (int row = 0; row < 25; ++row) {
        if (row == across) continue;
        const harness::termcell& c = g.at(down, row);
        EXPECT_TRUE((c.glyph != " " && c.fg == 12) || c.bg == 12) << "row " << row << " " << c.glyph;
    }
}

TEST(BlockPicture, AFrameSendsOnlyTheRowsThatChanged) {
    auto m = black();
    dos::blockpicture p({false, true});
    p.fit(80, 25, 0, 0);
    std::string out;
    p.frame(*m, out);
    EXPECT_EQ(moves(out).size(), 25u);

    out.clear();
    p.frame(*m, out);
    EXPECT_EQ(out, "") << "nothing changed";

    m->fb[470][10] = 14;
    m->fb[10][630] = 14;
    out.clear();
    p.frame(*m, out);
    auto mv = moves(out);
    ASSERT_EQ(mv.size(), 2u);
    EXPECT_EQ(mv[0].row, 1);
    EXPECT_EQ(mv[1].row, 25);

    p.forget();
    out.clear();
    p.frame(*m, out);
    EXPECT_EQ(moves(out).size(), 25u) << "the terminal showed something else meanwhile";

    p.fit(100, 40, 0, 0);
    out.clear();
    p.frame(*m, out);
    EXPECT_EQ(moves(out).size(), 38u) << "a new size draws the whole picture again";
}

// Without UTF-8 a cell is one point: a blank in its colour.
TEST(BlockPicture, PlainAsciiCellsAreBlanksInTheirColour) {
    auto m = black();
    m->fb[5][5] = 12;
    dos::blockpicture p({false, false});
    p.fit(80, 25, 0, 0);
    std::string out;
    p.frame(*m, out);
    for (char ch : out) EXPECT_LT(static_cast<unsigned char>(ch), 0x80u);
    termgrid g = show(out);
    EXPECT_EQ(g.at(6, 0).bg, 9);
    EXPECT_EQ(g.at(7, 0).bg, 0);
    EXPECT_EQ(g.text(0).substr(6, 67), std::string(67, ' '));
}

// With 24-bit colour the cells take the VGA palette itself.
TEST(BlockPicture, TrueColourUsesTheVgaPalette) {
    auto m = black();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 10; ++x) m->fb[y][x] = 6;  // brown, which the 16 ANSI colours show as yellow
    dos::blockpicture p({true, true});
    p.fit(80, 25, 0, 0);
    std::string out;
    p.frame(*m, out);
    EXPECT_NE(out.find("48;2;170;85;0m "), std::string::npos) << out.substr(0, 80);
}

}  // namespace
