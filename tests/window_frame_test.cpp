// The window's picture of the PC, composed without a window: glyphs in nine
// dot cells, colours, the cursor and blinking, the graphics, and how either
// fills the monitor's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/cp437.h"
#include "platform/display/window/font8x16.h"
#include "platform/display/window/frame.h"

namespace {

using dos::CELL_H;
using dos::CELL_W;

uint32_t colour(int i) { return 0xFF000000u | dos::vga_palette[i]; }

struct picture {
    std::unique_ptr<dos::machine> m = std::make_unique<dos::machine>();
    std::vector<uint32_t> px = std::vector<uint32_t>(dos::FRAME_PIXELS, 0);
    picture() {
        for (auto& row : m->text)
            for (auto& c : row) c = {' ', 0x07};
    }
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * dos::framewidth(*m) + x]; }
    void draw(bool cursor_on, bool blink_on) { dos::drawframe(*m, px.data(), cursor_on, blink_on); }
    // True when cell (row, col), from 0, shows ch in fg on bg.
    ::testing::AssertionResult shows(int row, int col, unsigned char ch, int fg, int bg) const {
        for (int y = 0; y < CELL_H; ++y)
            for (int x = 0; x < CELL_W; ++x) {
                bool set = dos::celldot(ch, x, y);
                uint32_t want = colour(set ? fg : bg);
                uint32_t got = at(col * CELL_W + x, row * CELL_H + y);
                if (got != want)
                    return ::testing::AssertionFailure()
                           << "pixel " << x << "," << y << " of cell " << row << "," << col << " is " << std::hex
                           << got << ", not " << want;
            }
        return ::testing::AssertionSuccess();
    }
};

TEST(WindowFrame, CellsShowTheirGlyphInForegroundOnBackground) {
    picture p;
    p.m->text[0][0] = {0xC9, 0x0C};   // light red on black, a logo corner
    p.m->text[12][19] = {0x10, 0x0F}; // white triangle of the menu mark
    p.m->text[24][79] = {'A', 0x1E};  // yellow on blue, the last cell
    p.m->curx = 40;
    p.m->cury = 5;
    p.draw(false, true);
    EXPECT_TRUE(p.shows(0, 0, 0xC9, 12, 0));
    EXPECT_TRUE(p.shows(12, 19, 0x10, 15, 0));
    EXPECT_TRUE(p.shows(24, 79, 'A', 14, 1));
    EXPECT_TRUE(p.shows(5, 40, ' ', 7, 0));
}

TEST(WindowFrame, CursorIsAnUnderlineInTheCellsColourThatBlinks) {
    picture p;
    p.m->text[12][62] = {' ', 0x4E};  // yellow on red
    p.m->curx = 62;
    p.m->cury = 12;
    p.draw(true, true);
    for (int y = 0; y < CELL_H; ++y)
        for (int x = 0; x < CELL_W; ++x) {
            bool line = y == dos::CURSOR_TOP || y == dos::CURSOR_BOTTOM;
            ASSERT_EQ(p.at(62 * CELL_W + x, 12 * CELL_H + y), colour(line ? 14 : 4)) << x << "," << y;
        }
    p.draw(false, true);
    EXPECT_TRUE(p.shows(12, 62, ' ', 14, 4));
}

TEST(WindowFrame, BlinkBitHidesTheCharacterInTheOffPhaseAndLimitsTheBackground) {
    picture p;
    p.m->text[3][3] = {'X', 0xCA};  // blinking, light green on red: 0xC0 is blink and background 4
    p.draw(false, true);
    EXPECT_TRUE(p.shows(3, 3, 'X', 10, 4));
    p.draw(false, false);
    EXPECT_TRUE(p.shows(3, 3, ' ', 10, 4));
}

// A program's own terminal: cells of any RGB colour, underlined or not,
// and its cursor, in the text screen's nine-dot cells.
TEST(WindowFrame, TerminalCellsShowTheirGlyphInTheirOwnColours) {
    std::vector<dos::rgbcell> cells(static_cast<size_t>(dos::TEXT_ROWS) * dos::TEXT_COLS,
                                    dos::rgbcell{' ', false, 0xAAAAAA, 0x000000});
    auto cell = [&](int r, int c) -> dos::rgbcell& { return cells[static_cast<size_t>(r) * dos::TEXT_COLS + c]; };
    cell(0, 0) = {'A', false, 0xFF6600, 0x123456};
    cell(3, 7) = {0xC4, true, 0x00FF00, 0x000080};  // a line piece, underlined
    cell(24, 79) = {'_', false, 0xFFFFFF, 0x0000AA};
    std::vector<uint32_t> px(dos::FRAME_PIXELS, 0);
    dos::drawcells(cells.data(), 79, 24, true, px.data());
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * dos::TEXT_W + x] & 0xFFFFFF; };
    struct row {
        const char* name;
        int r, c;
        bool underline_row, cursor_rows;
    } rows[] = {
        {"Glyph", 0, 0, false, false},
        {"UnderlinedLinePiece", 3, 7, true, false},
        {"UnderTheCursor", 24, 79, false, true},
    };
    for (const row& w : rows) {
        const dos::rgbcell& k = cell(w.r, w.c);
        for (int y = 0; y < CELL_H; ++y)
            for (int x = 0; x < CELL_W; ++x) {
                bool set = dos::celldot(k.ch, x, y) || (w.underline_row && y == CELL_H - 1) ||
                           (w.cursor_rows && y >= dos::CURSOR_TOP && y <= dos::CURSOR_BOTTOM);
                ASSERT_EQ(at(w.c * CELL_W + x, w.r * CELL_H + y), set ? k.fg : k.bg) << w.name << " " << x << "," << y;
            }
    }
    std::fill(px.begin(), px.end(), 0);
    dos::drawcells(cells.data(), 80, 0, true, px.data());
    EXPECT_EQ(at(0, dos::CURSOR_TOP), 0x123456u) << "a cursor off the screen shows nowhere";
}

TEST(WindowFrame, GraphicsShowEachPixelInItsPaletteColour) {
    picture p;
    p.m->graphics = true;
    for (int i = 0; i < 16; ++i) p.m->fb[100 + i][200 + i * 3] = static_cast<uint8_t>(i);
    p.m->fb[479][639] = 12;
    p.m->fb[376][0] = 12;
    p.draw(true, true);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p.at(200 + i * 3, 100 + i), colour(i)) << i;
    EXPECT_EQ(p.at(639, 479), colour(12));
    EXPECT_EQ(p.at(0, 376), colour(12));
    EXPECT_EQ(p.at(1, 376), colour(0));
    EXPECT_EQ(dos::framewidth(*p.m), 640);
    EXPECT_EQ(dos::frameheight(*p.m), 480);
    p.m->graphics = false;
    EXPECT_EQ(dos::framewidth(*p.m), 720);
    EXPECT_EQ(dos::frameheight(*p.m), 400);
}

TEST(WindowFrame, PictureIsTheGraphicsScaledByWholeNumbersAndCentred) {
    struct row {
        int out_w, out_h;
        dos::placement want;
    };
    const row rows[] = {
        {640, 480, {0, 0, 640, 480, 1}},
        {1280, 960, {0, 0, 1280, 960, 2}},
        {1300, 1000, {10, 20, 1280, 960, 2}},
        {1919, 1440, {319, 240, 1280, 960, 2}},  // 2.99 wide rounds down
        {1920, 1080, {320, 60, 1280, 960, 2}},
        {1920, 1200, {320, 120, 1280, 960, 2}},  // a 16:10 desktop keeps the 4:3 picture
        {3840, 2160, {640, 120, 2560, 1920, 4}},
        {600, 400, {-20, -40, 640, 480, 1}},  // never below one
    };
    for (const row& r : rows) {
        dos::placement p = dos::placeframe(r.out_w, r.out_h);
        EXPECT_EQ(p.scale, r.want.scale) << r.out_w << "x" << r.out_h;
        EXPECT_EQ(p.x, r.want.x) << r.out_w << "x" << r.out_h;
        EXPECT_EQ(p.y, r.want.y) << r.out_w << "x" << r.out_h;
        EXPECT_EQ(p.w, r.want.w) << r.out_w << "x" << r.out_h;
        EXPECT_EQ(p.h, r.want.h) << r.out_w << "x" << r.out_h;
    }
}

// The ninth dot of a cell: the eighth again for the line drawing pieces C0
// to DF, blank for everything else, the pieces just outside included.
TEST(WindowFrame, NinthDotRepeatsTheEighthForLineDrawingOnly) {
    struct row {
        unsigned char ch;
        bool joins;
    };
    const row rows[] = {
        {0xBF, false},  // ┐ ends its line in the cell
        {0xC0, true},   // └
        {0xC4, true},   // ─
        {0xC9, true},   // ╔
        {0xCD, true},   // ═
        {0xDB, true},   // █
        {0xDF, true},   // ▀
        {0xE0, false},  // α
        {0xBA, false},  // ║
        {0xBB, false},  // ╗
        {'H', false},
        {0xB1, false},  // ▒
    };
    for (const row& r : rows) {
        int inked = 0;
        for (int y = 0; y < CELL_H; ++y) {
            bool eighth = dos::font8x16[r.ch][y] & 1;
            inked += eighth;
            for (int x = 0; x < dos::GLYPH_W; ++x) {
                EXPECT_EQ(dos::celldot(r.ch, x, y), (dos::font8x16[r.ch][y] & (0x80 >> x)) != 0);
            }
            EXPECT_EQ(dos::celldot(r.ch, 8, y), r.joins && eighth) << std::hex << int(r.ch) << " row " << y;
        }
        if (r.joins) {
            EXPECT_GT(inked, 0) << std::hex << int(r.ch) << " has nothing to join";
        }
    }
}

// The title's logo, drawn as the title screen draws it: each cell shows its
// piece at nine dots, and the double lines run on without a break through
// the ninth dot of every cell from one corner to the other.
TEST(WindowFrame, LogoCellsAreNineDotsWideWithTheirDoubleLinesJoined) {
    const char* logo[] = {
        "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xBB  \xC9\xCD\xBB   \xC9\xCD\xBB \xC9\xCD\xBB",
        "\xBA \xC9\xCD\xCD\xBB \xBA  \xC8\xBB\xC8\xBB \xC9\xBC\xC9\xBC \xBA \xBA",
    };
    picture p;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; logo[r][c]; ++c) p.m->text[r][25 + c] = {static_cast<unsigned char>(logo[r][c]), 0x0C};
    p.m->curx = p.m->cury = 20;
    p.draw(false, true);
    EXPECT_EQ(dos::framewidth(*p.m), 80 * 9);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; logo[r][c]; ++c)
            EXPECT_TRUE(p.shows(r, 25 + c, static_cast<unsigned char>(logo[r][c]), 12, 0));
    // The rows of the two lines of ═: from the inside of ╔ (its eighth dot)
    // to the inside of ╗ (its first) every dot is lit, cell edges included.
    std::vector<int> lines;
    for (int y = 0; y < CELL_H; ++y)
        if (dos::font8x16[0xCD][y] == 0xFF) lines.push_back(y);
    ASSERT_EQ(lines.size(), 2u);
    for (int y : lines)
        for (int x = 25 * CELL_W + 7; x <= 32 * CELL_W; ++x) ASSERT_EQ(p.at(x, y), colour(12)) << "dot " << x << ", " << y;
    // ║ stays in its cell: its ninth dot is dark on every row.
    for (int y = 0; y < CELL_H; ++y) EXPECT_EQ(p.at(25 * CELL_W + 8, CELL_H + y), colour(0)) << y;
}

// Scaling to the nearest dot: output pixel x shows dot x * w / out_w, and
// scaledstart finds the first pixel of each dot again.
TEST(WindowFrame, ScalingPicksTheNearestDotAndKeepsEveryDotFromOneSizeUp) {
    struct row {
        int w, out_w;
        int fewest, most;  // output pixels a dot gets
    };
    const row rows[] = {
        {640, 640, 1, 1},   {640, 1280, 2, 2}, {640, 2560, 4, 4},  // graphics: whole numbers
        {720, 640, 0, 1},                                          // text in the smallest window
        {720, 1280, 1, 2},  {720, 2560, 3, 4},                     // text across
        {400, 480, 1, 2},   {400, 960, 2, 3},  {400, 2400, 6, 6},  // text down
    };
    for (const row& r : rows) {
        std::vector<uint32_t> line(static_cast<size_t>(r.w)), out(static_cast<size_t>(r.out_w));
        for (int x = 0; x < r.w; ++x) line[static_cast<size_t>(x)] = static_cast<uint32_t>(x);
        dos::scaleframe(line.data(), r.w, 1, out.data(), r.out_w, 1, r.out_w);
        std::vector<int> got(static_cast<size_t>(r.w), 0);
        for (int x = 0; x < r.out_w; ++x) {
            int from = static_cast<int>(out[static_cast<size_t>(x)]);
            ASSERT_EQ(from, x * r.w / r.out_w) << r.w << " to " << r.out_w;
            ASSERT_GE(x, dos::scaledstart(from, r.w, r.out_w));
            ASSERT_LT(x, dos::scaledstart(from + 1, r.w, r.out_w));
            ++got[static_cast<size_t>(from)];
        }
        EXPECT_EQ(*std::min_element(got.begin(), got.end()), r.fewest) << r.w << " to " << r.out_w;
        EXPECT_EQ(*std::max_element(got.begin(), got.end()), r.most) << r.w << " to " << r.out_w;
    }
    // At 640 wide the dots that go are the ninth of each cell, so the text
    // keeps every glyph whole.
    for (int x = 0; x < 640; ++x) EXPECT_NE(x * 720 / 640 % 9, 8) << x;
    // Rows are scaled as columns are.
    std::vector<uint32_t> col = {1, 2, 3}, out(5 * 2);
    dos::scaleframe(col.data(), 1, 3, out.data(), 2, 5, 2);
    EXPECT_EQ(out, (std::vector<uint32_t>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3}));
}

// The built-in font came through the conversion whole: every visible
// character has ink, the blanks have none, and the double lines of the
// logo run to the cell's edges so that neighbouring cells join.
TEST(WindowFrame, FontHasEveryGlyphAndTheBoxLinesJoin) {
    auto ink = [](int ch) {
        int n = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) n += (dos::font8x16[ch][y] >> x) & 1;
        return n;
    };
    for (int ch = 1; ch < 255; ++ch) {
        if (ch == ' ') continue;
        EXPECT_GT(ink(ch), 0) << "byte " << ch;
    }
    EXPECT_EQ(ink(0), 0);
    EXPECT_EQ(ink(' '), 0);
    EXPECT_EQ(ink(255), 0);
    auto set = [](int ch, int x, int y) { return (dos::font8x16[ch][y] & (0x80 >> x)) != 0; };
    auto column_reaches_both_ends = [&](int ch) {
        for (int x = 0; x < 8; ++x)
            if (set(ch, x, 0) && set(ch, x, 15)) return true;
        return false;
    };
    auto row_reaches_both_sides = [&](int ch) {
        for (int y = 0; y < 16; ++y)
            if (set(ch, 0, y) && set(ch, 7, y)) return true;
        return false;
    };
    EXPECT_TRUE(column_reaches_both_ends(0xBA));  // ║
    EXPECT_TRUE(row_reaches_both_sides(0xCD));    // ═
    // The corners reach the two edges they join: ╔ right and bottom, ╝ left and top.
    bool right = false, bottom = false, left = false, top = false;
    for (int i = 0; i < 16; ++i) right |= set(0xC9, 7, i), left |= set(0xBC, 0, i);
    for (int i = 0; i < 8; ++i) bottom |= set(0xC9, i, 15), top |= set(0xBC, i, 0);
    EXPECT_TRUE(right && bottom && left && top);
}

}  // namespace
