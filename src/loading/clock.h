// The loading clock's own state, kept at file scope for the whole run, and
// declared here so that whoever watches the clock, the tests, can read where
// it stands; resetclock (loading.h) starts it again.
#pragma once

#include <cstdint>

// 0: the next loadstep draws the whole screen; 1: face drawn; 2: hands run.
extern int16_t clock_state;

// A hand's tip relative to the dial centre, y pointing up.
struct clock_vector {
    float x, y;
};

extern int16_t clock_cx, clock_cy;   // the dial centre on screen
extern float clock_cos, clock_sin;   // of the turn by minus one degree
extern clock_vector minute_hand;     // also the moving dot while the face is drawn
extern clock_vector hour_hand;
extern int16_t hour_count;           // steps since the hour hand turned, 0-179
extern int16_t click_count;          // steps since the last click, 0-5
