// Glyphs of the graphics font; rows of 8 pixels, bit 7 leftmost.
#include "font8x8.h"

namespace dos {
const uint8_t font8x8[256][8] = {};
}
