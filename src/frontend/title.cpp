// The title screen: the mark's logo, the presents and title lines, the four
// menu lines, the help line and the version, on a cleared screen.
#include <array>

#include "platform/console.h"
#include "frontend/frontend.h"

namespace {

constexpr int LOGO_ROWS = 6;
constexpr int LOGO_LEFT = 26;   // the block's first column
constexpr int LOGO_WIDTH = 30;  // three letter cells of ten columns
constexpr int LOGO_ROOM = 64;   // bytes of one row's string

// The mark as it shows, from column 26: Q, X and L in their cells.
constexpr const char* LOGO_ART[LOGO_ROWS] = {
    "╔══════╗  ╔═╗   ╔═╗ ╔═╗",
    "║ ╔══╗ ║  ╚╗╚╗ ╔╝╔╝ ║ ║",
    "║ ║  ║ ║   ╚╗╚═╝╔╝  ║ ║",
    "║ ║  ║ ║   ╔╝╔═╗╚╗  ║ ║",
    "║ ╚══╝ ╚╗ ╔╝╔╝ ╚╗╚╗ ║ ╚════╗",
    "╚═══════╝ ╚═╝   ╚═╝ ╚══════╝",
};

// The code page 437 byte of a logo glyph. Anything but the six double-line
// pieces and a space stops the build.
consteval char logobyte(char32_t u) {
    switch (u) {
    case U' ': return ' ';
    case U'╔': return static_cast<char>(0xC9);
    case U'╗': return static_cast<char>(0xBB);
    case U'╚': return static_cast<char>(0xC8);
    case U'╝': return static_cast<char>(0xBC);
    case U'═': return static_cast<char>(0xCD);
    case U'║': return static_cast<char>(0xBA);
    default: throw "the logo draws with the double-line pieces and spaces only";
    }
}

using logorow = std::array<char, LOGO_ROOM>;

// Each row's string: leading spaces up to its first glyph, the glyphs, LF CR;
// the first begins with a CR.
consteval std::array<logorow, LOGO_ROWS> makelogo() {
    std::array<logorow, LOGO_ROWS> out{};
    for (int r = 0; r < LOGO_ROWS; ++r) {
        char cells[LOGO_WIDTH] = {};
        int n = 0;
        for (const char* p = LOGO_ART[r]; *p;) {
            auto b = static_cast<unsigned char>(*p);
            char32_t u;
            if (b < 0x80) {
                u = b;
                p += 1;
            } else {  // the pieces are all three bytes long in UTF-8
                u = (char32_t(b & 0x0F) << 12) | (char32_t(static_cast<unsigned char>(p[1]) & 0x3F) << 6) |
                    char32_t(static_cast<unsigned char>(p[2]) & 0x3F);
                p += 3;
            }
            if (n == LOGO_WIDTH) throw "a logo row is wider than its three cells";
            cells[n++] = logobyte(u);
        }
        while (n > 0 && cells[n - 1] == ' ') --n;
        int k = 0;
        if (r == 0) out[r][k++] = '\r';
        for (int c = 1; c < LOGO_LEFT; ++c) out[r][k++] = ' ';
        for (int c = 0; c < n; ++c) out[r][k++] = cells[c];
        out[r][k++] = '\n';
        out[r][k++] = '\r';
    }
    return out;
}

constexpr std::array<logorow, LOGO_ROWS> LOGO = makelogo();

}  // namespace

void drawtitle() {
    dos::clrscr();
    dos::textcolor(60);
    for (const logorow& row : LOGO) dos::cprintf("%s", row.data());
    dos::textcolor(1);
    dos::cprintf("\n                            ... Proudly Present ...\n\r\n");
    dos::textcolor(57);
    dos::cprintf("                                 EMBERS RONDO!\n\r");
    dos::textcolor(3);
    dos::cprintf("\n\n                             1) Start Embers Rondo\n\r");
    dos::cprintf("                            2) Notes about this demo\n\r");
    dos::cprintf("                              3) View the VKT ANSI\n\r");
    dos::cprintf("                                 4) Exit to DOS\n\r");
    dos::textcolor(63);
    dos::cprintf("\n\n\r              Select an option with numeric keypad or cursor keys");
    dos::cprintf("\r\n\n\n\n\n                                Pebblejoiner 2.0");
}
