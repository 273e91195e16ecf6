// The 8x8 bit-mapped font of outtextxy: one byte a row, bit 7 the left pixel.
#pragma once

#include <cstdint>

namespace dos {
extern const uint8_t font8x8[256][8];
}
