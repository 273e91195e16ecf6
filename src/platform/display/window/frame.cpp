/*
 * Composes a picture of 32-bit opaque pixels from the machine's text or graphics, or from a grid
 * of RGB cells, and fits such a picture to an output. Both text paths draw their cells through
 * drawcell and lay the cursor over them last. placeframe only works out a rectangle, while
 * scaleframe fills one by picking the nearest source pixel. Nothing is kept between calls.
 */
#include "platform/display/window/frame.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/cp437.h"
#include "platform/display/window/font8x16.h"

namespace dos {

namespace {

uint32_t argb(int colour) { return 0xFF000000u | vga_palette[colour & 15]; }

bool linedrawing(unsigned char ch) { return ch >= 0xC0 && ch <= 0xDF; }

// Checks no bounds itself: both callers test onscreen first, since a cursor off the grid would
// write outside px.
void drawcursor(uint32_t* px, int curx, int cury, uint32_t fg) {
    for (int y = CURSOR_TOP; y <= CURSOR_BOTTOM; ++y) {
        uint32_t* at = px + static_cast<size_t>(cury * CELL_H + y) * TEXT_W + static_cast<size_t>(curx) * CELL_W;
        for (int x = 0; x < CELL_W; ++x) at[x] = fg;
    }
}

bool onscreen(int x, int y) { return x >= 0 && x < TEXT_COLS && y >= 0 && y < TEXT_ROWS; }

// The cell at row r, column c: its glyph in fg on bg, nine dots wide, the
// ninth the eighth again for the line-drawing characters; an underline
// takes the cell's last row, all nine dots.
void drawcell(uint32_t* px, int r, int c, unsigned char ch, uint32_t fg, uint32_t bg, bool underline) {
    const uint8_t* glyph = font8x16[ch];
    const bool join = linedrawing(ch);
    uint32_t* at = px + static_cast<size_t>(r) * CELL_H * TEXT_W + static_cast<size_t>(c) * CELL_W;
    for (int y = 0; y < CELL_H; ++y, at += TEXT_W) {
        const bool under = underline && y == CELL_H - 1;
        // On the underlined row 0xFF replaces the glyph's own dots, and its low bit sets the ninth
        // dot too.
        const unsigned bits = under ? 0xFFu : glyph[y];
        for (int x = 0; x < GLYPH_W; ++x) at[x] = bits & (0x80u >> x) ? fg : bg;
        at[GLYPH_W] = (join || under) && (bits & 1) ? fg : bg;
    }
}

void drawtext(const machine& m, uint32_t* px, bool cursor_on, bool blink_on) {
    for (int r = 0; r < TEXT_ROWS; ++r)
        for (int c = 0; c < TEXT_COLS; ++c) {
            const cell& k = m.text[r][c];
            // Bit 7 blinks the character, so only eight backgrounds remain.
            uint32_t bg = argb((k.attr >> 4) & 7);
            // In the dark phase the character takes its background's colour: attribute 0x9F leaves
            // a plain cell of colour 1.
            uint32_t fg = (k.attr & 0x80) && !blink_on ? bg : argb(k.attr & 15);
            drawcell(px, r, c, k.ch, fg, bg, false);
        }
    if (cursor_on && onscreen(m.curx, m.cury)) drawcursor(px, m.curx, m.cury, argb(m.text[m.cury][m.curx].attr & 15));
}

}  // namespace

void drawcells(const rgbcell* cells, int curx, int cury, bool cursor_on, uint32_t* px) {
    for (int r = 0; r < TEXT_ROWS; ++r)
        for (int c = 0; c < TEXT_COLS; ++c) {
            const rgbcell& k = cells[r * TEXT_COLS + c];
            drawcell(px, r, c, k.ch, 0xFF000000u | k.fg, 0xFF000000u | k.bg, k.underline);
        }
    if (cursor_on && onscreen(curx, cury)) drawcursor(px, curx, cury, 0xFF000000u | cells[cury * TEXT_COLS + curx].fg);
}

bool celldot(unsigned char ch, int x, int y) {
    // The ninth dot must agree with drawcell; -1 fails the range test below and so reads as blank.
    if (x == GLYPH_W) x = linedrawing(ch) ? GLYPH_W - 1 : -1;
    return x >= 0 && x < GLYPH_W && y >= 0 && y < CELL_H && (font8x16[ch][y] & (0x80 >> x));
}

void drawframe(const machine& m, uint32_t* px, bool cursor_on, bool blink_on) {
    if (!m.graphics) {
        drawtext(m, px, cursor_on, blink_on);
        return;
    }
    uint32_t colours[16];
    for (int i = 0; i < 16; ++i) colours[i] = argb(i);
    for (int y = 0; y < GFX_H; ++y)
        for (int x = 0; x < GFX_W; ++x) px[static_cast<size_t>(y) * GFX_W + x] = colours[m.fb[y][x] & 15];
}

placement placeframe(int out_w, int out_h) {
    // For 1920x1080 the quotients are 3 and 2, so the scale is 2 and 1280x960 lands at (320, 60).
    // An output under 640x480 keeps scale 1 and gets a negative x or y.
    int scale = std::max(1, std::min(out_w / GFX_W, out_h / GFX_H));
    placement p{0, 0, GFX_W * scale, GFX_H * scale, scale};
    p.x = (out_w - p.w) / 2;
    p.y = (out_h - p.h) / 2;
    return p;
}

void scaleframe(const uint32_t* px, int w, int h, uint32_t* out, int out_w, int out_h, int out_pitch) {
    if (w <= 0 || h <= 0 || out_w <= 0 || out_h <= 0) return;
    std::vector<int> from(static_cast<size_t>(out_w));
    // The column map is the same for every row, so it is worked out once. From 720 to 1280,
    // columns 0 and 1 show pixel 0 and column 2 shows pixel 1. The product is taken in 64 bits so
    // that it cannot overflow int.
    for (int x = 0; x < out_w; ++x) from[static_cast<size_t>(x)] = static_cast<int>(static_cast<int64_t>(x) * w / out_w);
    int last = -1;
    for (int y = 0; y < out_h; ++y) {
        uint32_t* row = out + static_cast<size_t>(y) * static_cast<size_t>(out_pitch);
        int sy = static_cast<int>(static_cast<int64_t>(y) * h / out_h);
        // A picture row shown on several output rows is scaled once.
        if (sy == last) {
            // The first row never comes here, as last starts at -1, so there is always a row above
            // to copy.
            std::memcpy(row, row - out_pitch, static_cast<size_t>(out_w) * sizeof *row);
            continue;
        }
        const uint32_t* src = px + static_cast<size_t>(sy) * static_cast<size_t>(w);
        for (int x = 0; x < out_w; ++x) row[x] = src[from[static_cast<size_t>(x)]];
        last = sy;
    }
}

}  // namespace dos
