// The display backends. Each keeps the headers of its host library to itself;
// this is all the rest of the program sees of them.
#pragma once

#include <string>
#include <vector>

#include "platform/machine.h"

namespace dos {

struct headless_options {
    std::string keys;        // the key script: blank-separated words
    std::string screens;     // folder for numbered screen files, or empty
    std::string trace;       // file for the event trace, or empty
    unsigned fail_initgraph = 0;  // the Nth initgraph fails (0: none)
    std::string typeahead;   // keys already queued when the launcher starts
    std::string leftover;    // file for the key codes still queued at the end
    // Graphics screens also written at these nosound events, counted from 1
    // (for tests: the loading screen ends each step with one).
    std::vector<unsigned> snap_nosound;
};

// Keys from a script, screens to files, events to a trace. Null with a
// message on stderr when the script or a file cannot be used.
display* makeheadless(const headless_options& options);

// One window on the desktop, through SDL: the text mode in the code page 437
// font and the graphics both fill a 4:3 picture of 640x480 times a whole
// number, as on a VGA monitor (Alt+Enter for the full screen), the keyboard
// as DOS key codes. Closing the window asks the program to end (pushclose).
// Null when no desktop is reachable, the host has no SDL2 (it is opened at
// run time) or SDL's video does not start.
display* makewindow();

// The PC speaker through the host's sound device: wraps inner so that its
// sound and nosound events also drive the speaker, and passes everything on
// to inner. inner itself when the host has no SDL2 or no sound device opens.
display* withspeaker(display* inner);

}  // namespace dos

namespace dos {

// The terminal the program was started from, taken over: raw mode on the
// alternate screen until the host is restored. The graphics screen is drawn
// through libchafa when the host has it (opened at run time), else in block
// symbols of the terminal's own. Null when standard input or output is not
// a terminal, or the terminal cannot be driven.
display* maketerminal();

// Why maketerminal gave null, as a clause for the user's message: no
// terminal at all, or one that cannot show the screen.
const char* noterminalreason();

}  // namespace dos
