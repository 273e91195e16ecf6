/*
 * Fills a caller's grid of cells with a wrapped message or a copy of the machine's text screen,
 * and turns that screen into UTF-8 lines. Both fillers write the whole grid first and lay the
 * prompt over it last. The search for the last row with text places the prompt and also ends the
 * lines, so the two agree.
 */
#include "platform/display/window/notice.h"

#include <vector>

#include "platform/cp437.h"

namespace dos {

namespace {

constexpr int MESSAGE_ROW = 9;  // from 0
constexpr int MESSAGE_COL = 4;
constexpr int MESSAGE_WIDTH = TEXT_COLS - 2 * MESSAGE_COL;
constexpr int GREY = 7, WHITE = 15;

rgbcell blank() { return {' ', false, vga_palette[GREY], vga_palette[0]}; }

// Only the right edge is checked, so the caller must keep row on the screen; each byte of s fills
// one cell.
void put(rgbcell* out, int row, int col, const std::string& s, int colour) {
    for (size_t k = 0; k < s.size() && col + static_cast<int>(k) < TEXT_COLS; ++k)
        out[row * TEXT_COLS + col + static_cast<int>(k)] = {static_cast<uint8_t>(s[k]), false, vga_palette[colour],
                                                           vga_palette[0]};
}

// The words of text in lines of width at most; a longer word is cut.
std::vector<std::string> wrap(const std::string& text, int width) {
    // One empty line to begin with keeps back() valid, and an empty text still yields a line.
    std::vector<std::string> lines(1);
    size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        size_t end = text.find(' ', at);
        std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // After the last word this is npos, from which the next search finds nothing and the loop
        // ends.
        at = end;
        word.resize(std::min(word.size(), static_cast<size_t>(width)));
        std::string& line = lines.back();
        if (!line.empty() && line.size() + 1 + word.size() > static_cast<size_t>(width)) lines.push_back(word);
        else line += (line.empty() ? "" : " ") + word;
    }
    return lines;
}

// With no text the -1 puts the prompt of screencells on row 1 and gives screenlines no rows.
int lastrow(const machine& m) {
    for (int r = TEXT_ROWS - 1; r >= 0; --r)
        for (const cell& c : m.text[r])
            if (c.ch != ' ' && c.ch != 0 && c.ch != 0xFF) return r;
    return -1;
}

}  // namespace

void noticecells(const std::string& message, const std::string& prompt, rgbcell* out) {
    for (int k = 0; k < TEXT_ROWS * TEXT_COLS; ++k) out[k] = blank();
    const auto lines = wrap(cp437fromutf8(message), MESSAGE_WIDTH);
    int row = MESSAGE_ROW;
    for (const auto& line : lines)
        if (row < TEXT_ROWS - 2) put(out, row++, MESSAGE_COL, line, GREY);
    // row is already one past the last line: a single line on row 9 puts the prompt on row 11.
    put(out, row + 1, MESSAGE_COL, prompt, WHITE);
}

void screencells(const machine& m, const std::string& prompt, rgbcell* out) {
    for (int r = 0; r < TEXT_ROWS; ++r)
        for (int c = 0; c < TEXT_COLS; ++c) {
            const cell k = m.text[r][c];
            out[r * TEXT_COLS + c] = {k.ch, false, vga_palette[k.attr & 15], vga_palette[(k.attr >> 4) & 7]};
        }
    put(out, std::min(lastrow(m) + 2, TEXT_ROWS - 1), 0, prompt, WHITE);
}

std::string screenlines(const machine& m) {
    const int last = lastrow(m);
    std::string out;
    bool any = false;
    for (int r = 0; r <= last; ++r) {
        int end = TEXT_COLS;
        while (end > 0 && (m.text[r][end - 1].ch == ' ' || m.text[r][end - 1].ch == 0 || m.text[r][end - 1].ch == 0xFF))
            --end;
        // Blank rows above the first text are skipped; those between texts stay as empty lines.
        if (end == 0 && !any) continue;
        any = true;
        for (int c = 0; c < end; ++c) appendutf8(out, m.text[r][c].ch);
        out += '\n';
    }
    return out;
}

}  // namespace dos
