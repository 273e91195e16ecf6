// What a screen of the emulated PC looks like, pixel for pixel: the text
// mode in the 8x16 font, nine dots a cell as a VGA draws it, with the
// blinking cursor, or the 640x480 graphics, in the VGA's 16 colours; and how
// either fills the same 4:3 picture of a monitor. No host library is needed
// to compose it.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace dos {

constexpr int GLYPH_W = 8;  // the font's dots a row
constexpr int CELL_W = 9;   // a cell's dots a row: the glyph's and one more
constexpr int CELL_H = 16;
constexpr int TEXT_W = TEXT_COLS * CELL_W;  // 720
constexpr int TEXT_H = TEXT_ROWS * CELL_H;  // 400
// Room for a picture of either mode.
constexpr int FRAME_PIXELS = GFX_W * GFX_H;
// The cursor is the underline a PC's text mode shows: rows 13 and 14 of
// the cell, in the foreground colour of the character beneath it.
constexpr int CURSOR_TOP = 13;
constexpr int CURSOR_BOTTOM = 14;

// Whether dot (x, y) of a cell showing ch is set, x from 0 to 8: the
// glyph's eight dots, then a ninth that repeats the eighth for the line
// drawing characters C0 to DF, so that their lines join the next cell's,
// and is blank for every other character.
bool celldot(unsigned char ch, int x, int y);

// The size of the picture the machine shows now.
inline int framewidth(const machine& m) { return m.graphics ? GFX_W : TEXT_W; }
inline int frameheight(const machine& m) { return m.graphics ? GFX_H : TEXT_H; }

// Composes the machine's screen into px (FRAME_PIXELS room), framewidth
// pixels a row and frameheight rows, as 0xAARRGGBB. cursor_on and blink_on
// are the phases of the cursor's blink and of characters whose attribute
// has bit 7 set.
void drawframe(const machine& m, uint32_t* px, bool cursor_on, bool blink_on);

// A cell of a text terminal the window shows in place of the PC's screen (a
// program's own, on a pseudo-terminal): a code page 437 glyph in colours of
// any RGB, 0xRRGGBB, underlined or not.
struct rgbcell {
    uint8_t ch;
    bool underline;
    uint32_t fg, bg;
};

// Composes TEXT_ROWS by TEXT_COLS cells, row by row, into px as drawframe
// composes the text mode (TEXT_W pixels a row, TEXT_H rows), with the
// cursor's underline at (curx, cury) when cursor_on; a cursor off the
// screen shows nowhere. An underline takes the cell's last row.
void drawcells(const rgbcell* cells, int curx, int cury, bool cursor_on, uint32_t* px);

// Where the picture goes in an output of out_w by out_h: the 640x480 of the
// graphics scaled by the largest whole number that fits (1 at least),
// centred. The text screen fills the same rectangle, as on a VGA monitor.
struct placement {
    int x, y, w, h, scale;
};
placement placeframe(int out_w, int out_h);

// Scales a picture of w by h pixels to out_w by out_h, each output pixel
// (x, y) showing picture pixel (x * w / out_w, y * h / out_h), rounded
// down; out has out_pitch pixels a row.
void scaleframe(const uint32_t* px, int w, int h, uint32_t* out, int out_w, int out_h, int out_pitch);

// The first output pixel of a row that shows picture pixel x of w when
// scaled to out_w by scaleframe; pixel x ends where x + 1 starts.
inline int scaledstart(int x, int w, int out_w) {
    return static_cast<int>((static_cast<int64_t>(x) * out_w + w - 1) / w);
}

}  // namespace dos
