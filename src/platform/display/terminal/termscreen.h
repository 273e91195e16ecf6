// The emulated PC's text screen as the bytes a terminal needs to show it:
// each frame carries only the cells that changed since the frame before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace dos {

struct termstyle {
    bool truecolor = false;  // 24-bit colour with the VGA palette, else the 16 ANSI colours
    bool utf8 = true;        // else the glyphs fall back to plain ASCII
};

// The style the user's terminal takes: UTF-8 where the locale's character
// set is (a locale named but not installed still names it), 24-bit colour
// where COLORTERM says so.
termstyle hoststyle();

// Appends the move of the cursor to cell x, y (from 0).
void appendmove(std::string& out, int x, int y);

// Appends the rows of a picture whose top left cell is left, top that differ
// from the rows shown before, each ending in the default colours; rows then
// holds nothing and shown the picture now on the screen.
void appendchangedrows(std::string& out, std::vector<std::string>& rows, std::vector<std::string>& shown, int left,
                       int top);

// Appends the select-graphic-rendition sequence for a PC attribute.
void appendsgr(std::string& out, uint8_t attr, const termstyle& style);

// Appends the select-graphic-rendition sequence for foreground fg and
// background bg, any two of the PC's 16 colours (bright backgrounds too).
void appendcolours(std::string& out, unsigned fg, unsigned bg, const termstyle& style);

// Appends the glyph of code page 437 byte ch.
void appendglyph(std::string& out, unsigned char ch, const termstyle& style);

// The ASCII character that best stands in for code page 437 byte ch.
char asciiglyph(unsigned char ch);

// Wraps text into lines of at most width characters, at blanks; a newline
// ends a line.
std::vector<std::string> wraptext(const std::string& text, int width);

// The rows of the text screen from the first to the last that is not blank,
// each ended by CR LF, blanks at their ends dropped: what the normal screen
// keeps of the launcher's last words.
std::string lastwords(const machine& m, const termstyle& style);

// Draws the text screen at the top left of the terminal and remembers what
// the terminal shows, so that the next frame sends only the differences.
// A terminal of fewer rows than the screen shows its top rows, or as far down
// as keeps the cursor's row in sight.
class textpainter {
public:
    explicit textpainter(termstyle style) : style_(style) {}

    // Appends to out what brings the terminal to the machine's text screen
    // and cursor; nothing when the terminal already shows them.
    void paint(const machine& m, std::string& out);

    // The terminal's contents are unknown: the next frame clears and draws
    // every cell.
    void invalidate() { valid_ = false; }

    // The terminal has rows rows (1 or more; more than the screen's count
    // as the screen's): the next frame draws everything afresh.
    void setrows(int rows);

    // The first screen row the view shows, from 0.
    int top() const { return top_; }

private:
    termstyle style_;
    bool valid_ = false;
    cell shown_[TEXT_ROWS][TEXT_COLS]{};
    int cursor_x_ = -1, cursor_y_ = -1;
    int rows_ = TEXT_ROWS, top_ = 0;
};

}  // namespace dos
