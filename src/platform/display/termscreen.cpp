// The text screen's frames for a terminal.
#include "platform/display/termscreen.h"

#include "platform/cp437.h"

namespace dos {

namespace {

// The PC's colour order (blue first) against the terminal's (red first).
constexpr int ANSI_OF_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void appendnum(std::string& out, unsigned v) { out += std::to_string(v); }

void appendrgb(std::string& out, uint32_t rgb) {
    appendnum(out, (rgb >> 16) & 0xFF);
    out += ';';
    appendnum(out, (rgb >> 8) & 0xFF);
    out += ';';
    appendnum(out, rgb & 0xFF);
}

// The parameters that set foreground fg and background bg, both 0-15.
void appendcolourparams(std::string& out, unsigned fg, unsigned bg, const termstyle& style) {
    if (style.truecolor) {
        out += "38;2;";
        appendrgb(out, vga_palette[fg]);
        out += ";48;2;";
        appendrgb(out, vga_palette[bg]);
    } else {
        appendnum(out, static_cast<unsigned>((fg < 8 ? 30 : 90) + ANSI_OF_PC[fg & 7]));
        out += ';';
        appendnum(out, static_cast<unsigned>((bg < 8 ? 40 : 100) + ANSI_OF_PC[bg & 7]));
    }
}

// Cursor to a cell, from 0.
void appendmove(std::string& out, int x, int y) {
    out += "\x1b[";
    appendnum(out, static_cast<unsigned>(y + 1));
    out += ';';
    appendnum(out, static_cast<unsigned>(x + 1));
    out += 'H';
}

// ASCII stand-ins for the upper half of code page 437 and its control-code
// glyphs: box drawing as + - | (double lines as + = "), shades as : % #,
// letters without their accents.
constexpr char ASCII_LOW[33] = " @@v****ooomfdd*><|!PS_|^v><L-^v";
constexpr char ASCII_HIGH[129] =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--%%!<>"
    ":%#|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGpSsutFOOd8fen"
    "=+><()/~o..vn2# ";

}  // namespace

char asciiglyph(unsigned char ch) {
    if (ch < 0x20) return ASCII_LOW[ch];
    if (ch < 0x7F) return static_cast<char>(ch);
    if (ch == 0x7F) return '^';
    return ASCII_HIGH[ch - 0x80];
}

void appendsgr(std::string& out, uint8_t attr, const termstyle& style) {
    out += "\x1b[0;";
    appendcolourparams(out, attr & 15, (attr >> 4) & 7, style);
    if (attr & 0x80) out += ";5";
    out += 'm';
}

void appendcolours(std::string& out, unsigned fg, unsigned bg, const termstyle& style) {
    out += "\x1b[0;";
    appendcolourparams(out, fg & 15, bg & 15, style);
    out += 'm';
}

void appendglyph(std::string& out, unsigned char ch, const termstyle& style) {
    if (style.utf8)
        appendutf8(out, ch);
    else
        out += asciiglyph(ch);
}

void textpainter::paint(const machine& m, std::string& out) {
    const size_t start = out.size();
    if (!valid_) out += "\x1b[0m\x1b[2J";
    int at_x = -1, at_y = -1;  // where the terminal's cursor stands, if known
    int sgr = -1;
    for (int y = 0; y < TEXT_ROWS; ++y) {
        for (int x = 0; x < TEXT_COLS; ++x) {
            const cell c = m.text[y][x];
            if (valid_ && c.ch == shown_[y][x].ch && c.attr == shown_[y][x].attr) continue;
            if (out.size() == start) out += "\x1b[?25l";  // no cursor flicker while drawing
            if (at_x != x || at_y != y) appendmove(out, x, y);
            if (sgr != c.attr) {
                appendsgr(out, c.attr, style_);
                sgr = c.attr;
            }
            appendglyph(out, c.ch, style_);
            shown_[y][x] = c;
            at_x = x + 1;
            at_y = y;
            if (at_x == TEXT_COLS) at_x = -1;  // the last column leaves the cursor in doubt
        }
    }
    valid_ = true;
    const bool drew = out.size() != start;
    if (!drew && m.curx == cursor_x_ && m.cury == cursor_y_) return;
    if (drew) out += "\x1b[0m";
    appendmove(out, m.curx, m.cury);
    out += "\x1b[?25h";
    cursor_x_ = m.curx;
    cursor_y_ = m.cury;
}

}  // namespace dos
