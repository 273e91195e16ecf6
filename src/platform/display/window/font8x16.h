// The text mode's font: the 8x16 glyphs of code page 437, built into the
// program from Debian's VGA-style console fonts when it is compiled.
#pragma once

#include <cstdint>

namespace dos {

// One byte a row, top row first; bit 7 is the leftmost pixel.
extern const uint8_t font8x16[256][16];

}  // namespace dos
