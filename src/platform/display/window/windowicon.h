// The window's icon: the title screen's logo as the window draws it, made
// square, composed while building (tools/pebbleicon) from the title screen
// itself, as the desktop's icons of the package are.
#pragma once

#include <cstdint>

namespace dos {

constexpr int WINDOW_ICON_SIZE = 64;

// WINDOW_ICON_SIZE rows of WINDOW_ICON_SIZE pixels, 0xAARRGGBB.
extern const uint32_t window_icon[WINDOW_ICON_SIZE * WINDOW_ICON_SIZE];

}  // namespace dos
