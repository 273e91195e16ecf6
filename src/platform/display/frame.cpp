/*
 * Composes the emulated screen as ARGB pixels and works out where that picture sits in an output.
 * drawframe follows m.graphics: text is built cell by cell from font glyphs, graphics looks each
 * framebuffer byte up in a colour table. Both write rows GFX_W pixels apart into the caller's
 * buffer.
 */
#include "platform/display/frame.h"

#include <algorithm>

#include "platform/cp437.h"
#include "platform/display/font8x16.h"

namespace dos {

namespace {

uint32_t argb(int colour) { return 0xFF000000u | vga_palette[colour & 15]; }

void drawtext(const machine& m, uint32_t* px, bool cursor_on, bool blink_on) {
    for (int r = 0; r < TEXT_ROWS; ++r)
        for (int c = 0; c < TEXT_COLS; ++c) {
            const cell& k = m.text[r][c];
            // Bit 7 blinks the character, so only eight backgrounds remain.
            uint32_t bg = argb((k.attr >> 4) & 7);
            // In the off phase the glyph takes its background's colour and so vanishes.
            uint32_t fg = (k.attr & 0x80) && !blink_on ? bg : argb(k.attr & 15);
            const uint8_t* glyph = font8x16[k.ch];
            // Row 1, column 2 starts at pixel 1*16*640 + 2*8 = 10256.
            uint32_t* at = px + static_cast<size_t>(r) * CELL_H * GFX_W + static_cast<size_t>(c) * CELL_W;
            for (int y = 0; y < CELL_H; ++y, at += GFX_W) {
                uint8_t bits = glyph[y];
                for (int x = 0; x < CELL_W; ++x) at[x] = bits & (0x80 >> x) ? fg : bg;
            }
        }
    // An off-screen cursor would index outside m.text.
    if (!cursor_on || m.curx < 0 || m.curx >= TEXT_COLS || m.cury < 0 || m.cury >= TEXT_ROWS) return;
    uint32_t fg = argb(m.text[m.cury][m.curx].attr & 15);
    for (int y = CURSOR_TOP; y <= CURSOR_BOTTOM; ++y) {
        uint32_t* at = px + static_cast<size_t>(m.cury * CELL_H + y) * GFX_W + static_cast<size_t>(m.curx) * CELL_W;
        for (int x = 0; x < CELL_W; ++x) at[x] = fg;
    }
}

}  // namespace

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

placement placeframe(int w, int h, int out_w, int out_h) {
    // 640x400 in 1920x1080: min(3, 2) gives scale 2, so 1280x800 at 320, 140.
    int scale = w > 0 && h > 0 ? std::min(out_w / w, out_h / h) : 1;
    if (scale < 1) scale = 1;
    placement p{0, 0, w * scale, h * scale, scale};
    // Negative when the output is smaller: 640 in 600 gives -20, an even overhang.
    p.x = (out_w - p.w) / 2;
    p.y = (out_h - p.h) / 2;
    return p;
}

}  // namespace dos
