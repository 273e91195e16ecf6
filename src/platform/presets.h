// What the headless harness and the tests set on the machine from outside
// the program: a display only reads it (pc() is const), so these are the
// few writes that stand in for a PC's state before the program runs, or
// for a test's blank page.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace dos {

// The screen the program finds at start: every text cell blank in attr,
// the cursor where it is.
void startscreen(uint8_t attr);

// Every pixel of the framebuffer in colour (0-15), captions left as they are.
void fillpixels(uint8_t colour);
// The framebuffer as pixels holds it, as a test put back what it saved.
void loadpixels(const uint8_t (&pixels)[GFX_H][GFX_W]);

}  // namespace dos
