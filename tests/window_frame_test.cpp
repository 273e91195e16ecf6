// The window's picture of the PC, composed without a window: glyphs, colours,
// the cursor and blinking, the graphics, and where the picture goes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/cp437.h"
#include "platform/display/font8x16.h"
#include "platform/display/frame.h"

namespace {

using dos::CELL_H;
using dos::CELL_W;

uint32_t colour(int i) { return 0xFF000000u | dos::vga_palette[i]; }

struct picture {
    std::unique_ptr<dos::machine> m = std::make_unique<dos::machine>();
    std::vector<uint32_t> px = std::vector<uint32_t>(640 * 480, 0);
    picture() {
        for (auto& row : m->text)
            for (auto& c : row) c = {' ', 0x07};
    }
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * 640 + x]; }
    void draw(bool cursor_on, bool blink_on) { dos::drawframe(*m, px.data(), cursor_on, blink_on); }
    // True when cell (row, col), from 0, shows ch in fg on bg.
    ::testing::AssertionResult shows(int row, int col, unsigned char ch, int fg, int bg) const {
        for (int y = 0; y < CELL_H; ++y)
            for (int x = 0; x < CELL_W; ++x) {
                bool set = dos::font8x16[ch][y] & (0x80 >> x);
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
    EXPECT_EQ(dos::frameheight(*p.m), 480);
    p.m->graphics = false;
    EXPECT_EQ(dos::frameheight(*p.m), 400);
}

TEST(WindowFrame, PictureIsScaledByWholeNumbersAndCentred) {
    struct row {
        int w, h, out_w, out_h;
        dos::placement want;
    };
    const row rows[] = {
        {640, 480, 640, 480, {0, 0, 640, 480, 1}},
        {640, 480, 1280, 960, {0, 0, 1280, 960, 2}},
        {640, 480, 1300, 1000, {10, 20, 1280, 960, 2}},
        {640, 480, 1919, 1440, {319, 240, 1280, 960, 2}},  // 2.99 wide rounds down
        {640, 480, 1920, 1080, {320, 60, 1280, 960, 2}},
        {640, 400, 640, 480, {0, 40, 640, 400, 1}},     // text mode in the smallest window
        {640, 400, 1920, 1200, {0, 0, 1920, 1200, 3}},
        {640, 480, 3840, 2160, {640, 120, 2560, 1920, 4}},
        {640, 480, 600, 400, {-20, -40, 640, 480, 1}},  // never below one
    };
    for (const row& r : rows) {
        dos::placement p = dos::placeframe(r.w, r.h, r.out_w, r.out_h);
        EXPECT_EQ(p.scale, r.want.scale) << r.out_w << "x" << r.out_h;
        EXPECT_EQ(p.x, r.want.x) << r.out_w << "x" << r.out_h;
        EXPECT_EQ(p.y, r.want.y) << r.out_w << "x" << r.out_h;
        EXPECT_EQ(p.w, r.want.w) << r.out_w << "x" << r.out_h;
        EXPECT_EQ(p.h, r.want.h) << r.out_w << "x" << r.out_h;
    }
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
