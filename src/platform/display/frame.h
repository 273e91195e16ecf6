// What a screen of the emulated PC looks like, pixel for pixel: the text
// mode in the 8x16 font with the blinking cursor, or the 640x480 graphics,
// in the VGA's 16 colours. No host library is needed to compose it.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace dos {

constexpr int CELL_W = 8;
constexpr int CELL_H = 16;
constexpr int TEXT_W = TEXT_COLS * CELL_W;  // 640
constexpr int TEXT_H = TEXT_ROWS * CELL_H;  // 400
// The cursor is the underline a PC's text mode shows: rows 13 and 14 of
// the cell, in the foreground colour of the character beneath it.
constexpr int CURSOR_TOP = 13;
constexpr int CURSOR_BOTTOM = 14;

// The height of the picture the machine shows now; it is always GFX_W wide.
inline int frameheight(const machine& m) { return m.graphics ? GFX_H : TEXT_H; }

// Composes the machine's screen into px, GFX_W pixels a row as 0xAARRGGBB
// (frameheight rows are written). cursor_on and blink_on are the phases of
// the cursor's blink and of characters whose attribute has bit 7 set.
void drawframe(const machine& m, uint32_t* px, bool cursor_on, bool blink_on);

// Where a picture of w by h goes in an output of out_w by out_h: scaled by
// the largest whole number that fits (1 at least), centred.
struct placement {
    int x, y, w, h, scale;
};
placement placeframe(int w, int h, int out_w, int out_h);

}  // namespace dos
