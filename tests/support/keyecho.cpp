// keyecho: the window display with a small program of its own, for the tests
// under Xvfb. It shows a known text screen, writes every key code it reads to
// standard output (one a line; "break" for a break), switches to a known
// graphics screen on 'g' and back on 't', and ends on a window close with
// "close" and code 0.
#include <cstdio>

#include "platform/console.h"
#include "platform/display/displays.h"
#include "platform/graphics.h"

namespace {

void say(const char* s) {
    std::fputs(s, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int onbreak() {
    say("break");
    return 1;
}

void onclose() {
    say("close");
    dos::exit(0);
}

// Text the tests read back glyph by glyph: colours on black, a colour on a
// background, a blinking cell, white blocks in the top right and bottom left
// corners that mark the screen's extent, and the cursor left on row 13,
// column 63.
void drawtext() {
    dos::textcolor(12);
    dos::clrscr();
    dos::gotoxy(26, 1);
    dos::cprintf("\xC9\xCD\xCD\xBB \xBA");
    dos::textcolor(57);
    dos::gotoxy(34, 10);
    dos::cprintf("EMBERS RONDO!");
    dos::textcolor(63);
    dos::gotoxy(20, 13);
    dos::cprintf("QXL \x10");
    dos::gotoxy(57, 13);
    dos::cprintf("\x11 QXL");
    dos::textcolor(15);
    dos::gotoxy(80, 1);
    dos::cprintf("\xDB");
    dos::gotoxy(1, 25);
    dos::cprintf("\xDB");
    dos::gotoxy(63, 13);
}

void drawgraphics() {
    int driver = dos::VGA, mode = dos::VGAHI;
    dos::registerbgidriver(dos::egavga_driver);
    dos::initgraph(&driver, &mode, "EGAVGA");
    dos::putpixel(319, 175, 1);
    dos::putpixel(0, 0, 15);
    dos::putpixel(639, 479, 10);
    dos::setcolor(60);
    dos::line(0, 376, 100, 376);
}

}  // namespace

int main() {
    dos::display* d = dos::makewindow();
    if (!d) {
        say("no window");
        return 2;
    }
    dos::setdisplay(d);
    dos::ctrlbrk(onbreak);
    dos::ctrlclose(onclose);
    dos::textmode(3);
    drawtext();
    say("ready");
    for (int prev = -1;; ) {
        while (!dos::kbhit()) {
        }
        int c = dos::getch();
        std::printf("%d\n", c);
        std::fflush(stdout);
        bool plain = prev != 0;
        prev = c;
        if (!plain) continue;
        if (c == 'g') {
            drawgraphics();
            say("graphics");
        } else if (c == 't') {
            dos::closegraph();
            drawtext();
            say("text");
        }
    }
}
