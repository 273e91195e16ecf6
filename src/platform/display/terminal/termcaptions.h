// The graphics screen's captions as text in a terminal's cells, for pictures
// drawn in symbols: a cell of symbols has too few points for a glyph of 8x8
// pixels, but the terminal's own letters read at any size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/terminal/termscreen.h"
#include "platform/machine.h"

namespace dos {

// Where a picture lies in the terminal: its top-left cell (from 0) and its
// size in cells.
struct cellarea {
    int left = 0, top = 0, cols = 1, rows = 1;
};

// A caption laid out in cells.
struct placedcaption {
    int source;               // its index in the machine's captions
    int col, row;             // its first cell, from 0
    std::string text;         // code page 437: as many as fit the picture
    std::vector<bool> shown;  // the glyphs still on the screen
};

// True when the glyph of caption c's character k still shows whole on the
// screen: each of its pixels in the caption's colour (a blank, its cell
// black), none of them off the screen.
bool glyphshown(const machine& m, const caption& c, int k);

// The machine's captions laid out in the picture's cells: each on the row
// of its middle, centred on its middle and kept inside the picture, one cell
// a character. Captions off the screen are left out.
std::vector<placedcaption> placecaptions(const machine& m, const cellarea& area);

// Clears the pixels of the captions' shown glyphs in fb, so that the symbols
// around a caption do not draw it a second time.
void maskcaptions(const machine& m, const std::vector<placedcaption>& placed, uint8_t (&fb)[GFX_H][GFX_W]);

// Appends the captions' shown characters in their colours on black.
void appendcaptions(std::string& out, const machine& m, const std::vector<placedcaption>& placed,
                    const termstyle& style);

}  // namespace dos
