// What the window says itself, in the cells of its text screen, where no
// terminal would be seen: a message of the program's, or the PC's screen as
// the program left it, each with a line that says which key goes on. And
// the PC's screen as lines for a terminal. No window library is needed.
#pragma once

#include <string>

#include "platform/display/window/frame.h"

namespace dos {

// Fills TEXT_ROWS * TEXT_COLS cells, row by row: message (UTF-8, shown in
// code page 437) in light grey on black, its words wrapped within the screen from row 10,
// and prompt in white two rows below its last line.
void noticecells(const std::string& message, const std::string& prompt, rgbcell* out);

// The same cells of the PC's text screen in its own colours, blinking
// characters shown, with prompt in white two rows below its last row that
// holds text (on the last row at most).
void screencells(const machine& m, const std::string& prompt, rgbcell* out);

// The PC's text screen as UTF-8 lines, each ended with LF, from its first
// row that holds text to its last, the blanks at their ends cut; empty when
// no row holds any.
std::string screenlines(const machine& m);

}  // namespace dos
