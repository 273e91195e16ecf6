// The loading screen, its clock and the progress bar.
#include "loading.h"

int16_t clock_state = 0;

void loadstep() {}

void drawbar(uint32_t progress, uint32_t total) {
    (void)progress;
    (void)total;
}
