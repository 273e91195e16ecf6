// The graphics loading screen: start-up, clock and progress bar.
#pragma once

#include <cstdint>

// 0: the next loadstep draws the whole screen; 1: face drawn; 2: hands run.
extern int16_t clock_state;

// Enters 640x480 16-colour graphics. Returns 0 with graphics on, or writes
// "Error initializing graphics" and returns nonzero with graphics off.
int startgraph();

// One step of the loading screen, after every block copied.
void loadstep();

// Redraws the progress bar for progress bytes of total.
void drawbar(uint32_t progress, uint32_t total);
