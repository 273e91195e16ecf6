// The graphics screen in a terminal's character cells in block symbols of
// the program's own, which need nothing from the host: what the terminal's
// picture draws with where the host has no libchafa.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/terminal/termcaptions.h"
#include "platform/display/terminal/termscreen.h"
#include "platform/machine.h"

namespace dos {

// The framebuffer at 4:3 in the middle of the terminal: with UTF-8 each
// cell shows 2x2 points as a quadrant symbol in two of the 16 colours, the
// nearer of the two standing in for any other; in plain ASCII each cell is
// one point, a blank in its colour. A point takes the colour most of its
// pixels have other than black, so that one-pixel lines and dots stay.
class blockpicture {
public:
    explicit blockpicture(termstyle style) : style_(style) {}

    // The terminal is cols x rows cells of (if known) xpix x ypix pixels.
    void fit(int cols, int rows, int xpix, int ypix);
    // The terminal shows something else now: the next frame draws everything.
    void forget() { shown_.clear(); }
    // Appends the frame for the framebuffer: only the rows that changed
    // since the last frame.
    void frame(const machine& m, std::string& out);
    // Where the picture lies in the terminal's cells.
    cellarea area() const { return {left_, top_, w_, h_}; }

private:
    uint8_t point(const machine& m, int px, int py) const;

    termstyle style_;
    int w_ = 1, h_ = 1, left_ = 0, top_ = 0;
    std::vector<std::string> shown_;
};

}  // namespace dos
