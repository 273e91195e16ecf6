// The text screen for a terminal: the style the terminal takes, frames of
// the cells that changed, and the words left on the normal screen.
#include "platform/display/terminal/termscreen.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

bool isutf8(const char* codeset) {
    return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
}

// The user's locale says what the terminal speaks. A locale that is named
// but not installed still names its character set.
bool utf8locale() {
    if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
        bool u = isutf8(nl_langinfo_l(CODESET, loc));
        freelocale(loc);
        return u;
    }
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        const char* dot = std::strchr(v, '.');
        if (!dot) return false;
        std::string cs(dot + 1, std::strcspn(dot + 1, "@"));
        return isutf8(cs.c_str());
    }
    return false;
}

bool truecolorterm() {
    const char* c = std::getenv("COLORTERM");
    return c && (std::strcmp(c, "truecolor") == 0 || std::strcmp(c, "24bit") == 0);
}

}  // namespace

termstyle hoststyle() {
    termstyle style;
    style.truecolor = truecolorterm();
    style.utf8 = utf8locale();
    return style;
}

void appendmove(std::string& out, int x, int y) {
    out += "\x1b[";
    appendnum(out, static_cast<unsigned>(y + 1));
    out += ';';
    appendnum(out, static_cast<unsigned>(x + 1));
    out += 'H';
}

void appendchangedrows(std::string& out, std::vector<std::string>& rows, std::vector<std::string>& shown, int left,
                       int top) {
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r < shown.size() && shown[r] == rows[r]) continue;
        appendmove(out, left, top + static_cast<int>(r));
        out += rows[r];
        out += "\x1b[0m";
    }
    shown = std::move(rows);
    rows.clear();
}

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

void textpainter::setrows(int rows) {
    rows_ = std::clamp(rows, 1, static_cast<int>(TEXT_ROWS));
    valid_ = false;
}

void textpainter::paint(const machine& m, std::string& out) {
    const int cursor_row = std::clamp(static_cast<int>(m.cury), 0, TEXT_ROWS - 1);
    // The top of the screen whenever the cursor's row is there: the title,
    // which leaves the cursor above the last row, then shows whole.
    const int top = std::max(0, cursor_row - rows_ + 1);
    if (top != top_) {
        top_ = top;
        valid_ = false;
    }
    const size_t start = out.size();
    if (!valid_) out += "\x1b[0m\x1b[2J";
    int at_x = -1, at_y = -1;  // where the terminal's cursor stands, if known
    int sgr = -1;
    for (int y = top_; y < top_ + rows_; ++y) {
        for (int x = 0; x < TEXT_COLS; ++x) {
            const cell c = m.text[y][x];
            if (valid_ && c.ch == shown_[y][x].ch && c.attr == shown_[y][x].attr) continue;
            if (out.size() == start) out += "\x1b[?25l";  // no cursor flicker while drawing
            if (at_x != x || at_y != y) appendmove(out, x, y - top_);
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
    appendmove(out, m.curx, m.cury - top_);
    out += "\x1b[?25h";
    cursor_x_ = m.curx;
    cursor_y_ = m.cury;
}

std::vector<std::string> wraptext(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line, word;
    auto flushword = [&] {
        if (word.empty()) return;
        if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word.substr(0, static_cast<size_t>(width));
        word.clear();
    };
    for (char c : text) {
        if (c == ' ') flushword();
        else if (c == '\n') {
            flushword();
            lines.push_back(line);
            line.clear();
        } else word += c;
    }
    flushword();
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string lastwords(const machine& m, const termstyle& style) {
    std::vector<std::string> rows;
    for (int y = 0; y < TEXT_ROWS; ++y) {
        int end = TEXT_COLS;
        while (end > 0 && (m.text[y][end - 1].ch == ' ' || m.text[y][end - 1].ch == 0 ||
                           m.text[y][end - 1].ch == 0xFF))
            --end;
        std::string row;
        for (int x = 0; x < end; ++x) appendglyph(row, m.text[y][x].ch, style);
        rows.push_back(row);
    }
    size_t first = 0, last = rows.size();
    while (first < last && rows[first].empty()) ++first;
    while (last > first && rows[last - 1].empty()) --last;
    std::string out;
    for (size_t r = first; r < last; ++r) out += rows[r] + "\r\n";
    return out;
}

}  // namespace dos
