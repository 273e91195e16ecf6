// The graphics loading screen: start-up, clock and progress bar.
#pragma once

#include <cstdint>

// Enters 640x480 16-colour graphics. Returns 0 with graphics on, or writes
// "Error initializing graphics" and returns nonzero with graphics off.
int startgraph();

// One step of the loading screen, after every block copied.
void loadstep();

// The clock starts again, as graphics do for each group: the next loadstep
// draws the whole screen anew. The hour hand's and the click's counts run on.
void resetclock();

// Redraws the progress bar for progress bytes of total.
void drawbar(uint32_t progress, uint32_t total);
