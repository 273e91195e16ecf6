// The console's ANSI driver: standard output lands in the cell grid through
// here, so escape sequences move the cursor and change colours and never
// reach the host. One entry, ansiwrite, takes a byte at a time: control codes
// act at once, a CSI sequence is gathered until its final byte and then done
// in one switch. Whatever it does not know it drops, and nothing it is given
// can put the cursor or a cell off the 80x25 screen.
#include "platform/internal.h"

namespace dos::detail {

namespace {

constexpr int ARG_MAX = 9999;       // a parameter saturates here
constexpr int SEQUENCE_ROOM = 256;  // a longer sequence is nothing we know
constexpr int TAB_STOP = 8;

constexpr ansistate& ansi = the_pc.ansi;
constexpr ansisequence& seq = the_pc.ansi.seq;
constexpr rendition& pen = the_pc.ansi.pen;

void makeattr() {
    uint8_t fg = pen.reverse ? pen.bg : pen.fg;
    uint8_t bg = pen.reverse ? pen.fg : pen.bg;
    ansi.attr = static_cast<uint8_t>((pen.blink ? 0x80 : 0) | (bg << 4) | fg | (pen.bold ? 0x08 : 0));
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Parameter k, or def when it is missing or 0.
int arg(int k, int def) {
    int v = k < seq.count && k < ARG_ROOM ? seq.args[k] : 0;
    return v == 0 ? def : v;
}

// Parameter k as given, 0 when missing.
int rawarg(int k) { return k < seq.count && k < ARG_ROOM ? seq.args[k] : 0; }

void blank(int row, int from, int to) {
    machine& m = the_pc.screen;
    for (int x = from; x <= to; ++x) m.text[row][x] = {' ', ansi.attr};
    ++m.text_serial;
}

void down() {
    machine& m = the_pc.screen;
    if (m.cury == TEXT_ROWS - 1)
        scrollup(0, TEXT_ROWS - 1, ansi.attr);
    else
        ++m.cury;
}

void draw(unsigned char ch) {
    machine& m = the_pc.screen;
    m.text[m.cury][m.curx] = {ch, ansi.attr};
    ++m.text_serial;
    if (m.curx < TEXT_COLS - 1) {
        ++m.curx;
    } else if (ansi.wrap) {
        m.curx = 0;
        down();
    }
}

void sgr() {
    if (seq.count == 0) {
        pen = {};
    }
    for (int k = 0; k < seq.count && k < ARG_ROOM; ++k) {
        int p = seq.args[k];
        switch (p) {
        case 0: pen = {}; break;
        case 1: pen.bold = true; break;
        case 5: pen.blink = true; break;
        case 7: pen.reverse = true; break;
        case 22: pen.bold = false; break;
        case 25: pen.blink = false; break;
        case 27: pen.reverse = false; break;
        case 39: pen.fg = 7; break;
        case 49: pen.bg = 0; break;
        default:
            // ANSI numbers its colours red first; the PC's attribute blue first.
            static const uint8_t pc_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
            if (p >= 30 && p <= 37) pen.fg = pc_colour[p - 30];
            else if (p >= 40 && p <= 47) pen.bg = pc_colour[p - 40];
            break;
        }
    }
    makeattr();
}

void csidispatch(unsigned char final) {
    machine& m = the_pc.screen;
    if (seq.bad) return;
    if (seq.priv) {
        // Only the line wrap mode is ours to change; the video mode stays.
        if ((final == 'h' || final == 'l') && seq.count == 1 && seq.args[0] == 7) ansi.wrap = final == 'h';
        return;
    }
    switch (final) {
    case 'A':  // CUU -- cursor up
        m.cury = clampi(m.cury - arg(0, 1), 0, TEXT_ROWS - 1);
        break;
    case 'B':  // CUD -- cursor down
        m.cury = clampi(m.cury + arg(0, 1), 0, TEXT_ROWS - 1);
        break;
    case 'C':  // CUF -- cursor forward
        m.curx = clampi(m.curx + arg(0, 1), 0, TEXT_COLS - 1);
        break;
    case 'D':  // CUB -- cursor backward
        m.curx = clampi(m.curx - arg(0, 1), 0, TEXT_COLS - 1);
        break;
    case 'H':  // CUP -- move to row, column
    case 'f':  // HVP -- the same
        m.cury = clampi(arg(0, 1), 1, TEXT_ROWS) - 1;
        m.curx = clampi(arg(1, 1), 1, TEXT_COLS) - 1;
        break;
    case 'J':  // ED -- erase in display
        switch (rawarg(0)) {
        case 0:
            blank(m.cury, m.curx, TEXT_COLS - 1);
            for (int y = m.cury + 1; y < TEXT_ROWS; ++y) blank(y, 0, TEXT_COLS - 1);
            break;
        case 1:
            for (int y = 0; y < m.cury; ++y) blank(y, 0, TEXT_COLS - 1);
            blank(m.cury, 0, m.curx);
            break;
        case 2:
            // The PC's driver homes the cursor too, and pictures count on it.
            for (int y = 0; y < TEXT_ROWS; ++y) blank(y, 0, TEXT_COLS - 1);
            m.curx = m.cury = 0;
            break;
        }
        break;
    case 'K':  // EL -- erase in line
        switch (rawarg(0)) {
        case 0: blank(m.cury, m.curx, TEXT_COLS - 1); break;
        case 1: blank(m.cury, 0, m.curx); break;
        case 2: blank(m.cury, 0, TEXT_COLS - 1); break;
        }
        break;
    case 'm':  // SGR -- select graphic rendition
        sgr();
        break;
    case 's':  // SCP -- save cursor position
        ansi.saved_x = m.curx;
        ansi.saved_y = m.cury;
        break;
    case 'u':  // RCP -- restore cursor position
        m.curx = ansi.saved_x;
        m.cury = ansi.saved_y;
        break;
    default:
        // Among the dropped: DSR, whose answer would be typed into the
        // keyboard, and key reassignment, which would let a file change what
        // the keys do.
        break;
    }
    ++m.text_serial;
}

// The control codes that act even inside a sequence. False for a byte that
// is drawn.
bool control(unsigned char ch) {
    machine& m = the_pc.screen;
    switch (ch) {
    case '\a':  // BEL: the speaker is the loading screen's
        return true;
    case '\b':  // BS -- back one column, erasing nothing
        if (m.curx > 0) --m.curx;
        ++m.text_serial;
        return true;
    case '\t':  // HT -- DOS writes spaces up to the next stop
        do draw(' ');
        while (m.curx % TAB_STOP != 0 && !(m.curx == TEXT_COLS - 1 && !ansi.wrap));
        return true;
    case '\n':  // LF -- down one row, same column; CR comes before it
        down();
        ++m.text_serial;
        return true;
    case '\r':  // CR -- to column 1
        m.curx = 0;
        ++m.text_serial;
        return true;
    default:
        return false;
    }
}

void startsequence() {
    seq = {};
    ansi.parse = ansiparse::escape;
    seq.length = 1;
}

}  // namespace

void ansireset() { ansi = {}; }

void ansiwrite(unsigned char ch) {
    if (ansi.parse != ansiparse::plain) {
        if (ch == 0x1B) {  // ESC starts again
            startsequence();
            return;
        }
        if (ch < 0x20 && control(ch)) return;
        if (++seq.length > SEQUENCE_ROOM) ansi.parse = ansiparse::plain;  // and ch is drawn
    }

    switch (ansi.parse) {
    case ansiparse::plain:
        break;
    case ansiparse::escape:
        if (ch == '[') {
            ansi.parse = ansiparse::csi;
            return;
        }
        if (ch >= 0x20 && ch <= 0x2F) {
            ansi.parse = ansiparse::escape_inter;
            return;
        }
        if (ch >= 0x30 && ch <= 0x7E) {  // a two-byte sequence: none is ours
            ansi.parse = ansiparse::plain;
            return;
        }
        ansi.parse = ansiparse::plain;  // a byte that ends no sequence is drawn
        break;
    case ansiparse::escape_inter:
        if (ch >= 0x20 && ch <= 0x2F) return;
        ansi.parse = ansiparse::plain;
        if (ch >= 0x30 && ch <= 0x7E) return;
        break;
    case ansiparse::csi_quote:
        if (ch == '"') ansi.parse = ansiparse::csi;
        if (ch >= 0x20 && ch <= 0x7E) return;
        ansi.parse = ansiparse::plain;
        break;
    case ansiparse::csi:
        if (ch >= '0' && ch <= '9') {
            if (seq.count == 0) seq.count = 1;
            int& a = seq.args[seq.count <= ARG_ROOM ? seq.count - 1 : ARG_ROOM - 1];
            if (seq.count <= ARG_ROOM) a = a >= ARG_MAX / 10 ? ARG_MAX : a * 10 + (ch - '0');
            return;
        }
        if (ch == ';') {
            if (seq.count == 0) seq.count = 1;
            if (seq.count <= ARG_ROOM) ++seq.count;
            return;
        }
        if (ch == '?' || ch == '=' || ch == '<' || ch == '>') {
            if (seq.length == 3) seq.priv = static_cast<char>(ch);
            else seq.bad = true;
            return;
        }
        if (ch == '"') {  // key reassignment carries quoted strings
            seq.bad = true;
            ansi.parse = ansiparse::csi_quote;
            return;
        }
        if ((ch >= 0x20 && ch <= 0x2F) || ch == ':') {
            seq.bad = true;
            return;
        }
        ansi.parse = ansiparse::plain;
        if (ch >= 0x40 && ch <= 0x7E) {
            csidispatch(ch);
            return;
        }
        break;  // a byte that ends no sequence is drawn
    }

    if (ch == 0x1B) {
        startsequence();
        return;
    }
    if (ch < 0x20 && control(ch)) return;
    draw(ch);  // every other byte is a code page 437 glyph
}

}  // namespace dos::detail
