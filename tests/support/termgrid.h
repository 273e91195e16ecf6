// What a terminal would show after a stream of bytes: enough of a terminal
// for the sequences the launcher's terminal display writes (cursor moves,
// colours, clears, the alternate screen), to check its pictures cell by cell.
#pragma once

#include <string>
#include <vector>

namespace harness {

struct termcell {
    std::string glyph = " ";  // one UTF-8 character
    int fg = 7, bg = 0;       // ANSI colour numbers 0-15 (8-15 the bright ones); -1 for 24-bit
};

struct termgrid {
    int cols = 80, rows = 25;
    std::vector<termcell> cells;
    int x = 0, y = 0;
    termcell pen;
    bool alternate = false;
    // The grid as it stood each time the stream left the alternate screen.
    std::vector<std::vector<termcell>> left_alternate;

    termgrid(int c, int r) : cols(c), rows(r), cells(static_cast<size_t>(c) * static_cast<size_t>(r)) {}
    const termcell& at(int col, int row) const {  // from 0
        return cells[static_cast<size_t>(row) * static_cast<size_t>(cols) + static_cast<size_t>(col)];
    }
    // Feeds the bytes through.
    void feed(const std::string& bytes);
    // The glyphs of a row, from 0.
    std::string text(int row) const;
};

// A row of cells as its glyphs.
std::string glyphs(const std::vector<termcell>& cells, int cols, int row);

}  // namespace harness
