// The menu: the selection marks beside the title's menu lines, the keys that
// move and choose, and the break handler that stays in force to the end.
#include <cstdint>

#include "platform/console.h"
#include "frontend/frontend.h"

namespace {

constexpr int16_t FIRST_ROW = 13;  // choice 1
constexpr int16_t LAST_ROW = 16;   // choice 4
constexpr int16_t MARK_COL = 20;
constexpr int16_t MARK_GAP = 37;   // from the left mark to the right one
constexpr int KEY_UP = 72;
constexpr int KEY_DOWN = 80;
constexpr int KEY_ENTER = 13;

int16_t menu_row = FIRST_ROW;

// The black "s" behind the right mark is part of the mark; it is what
// leaves colour 0 in force for the erasing and the next clear.
void drawmarks() {
    dos::textcolor(63);
    dos::gotoxy(MARK_COL, menu_row);
    dos::cprintf("QXL \x10");
    dos::gotoxy(MARK_COL + MARK_GAP, menu_row);
    dos::cprintf("\x11 QXL");
    dos::textcolor(0);
    dos::cprintf("s");
}

void erasemarks() {
    dos::gotoxy(MARK_COL, menu_row);
    dos::cprintf("     ");
    dos::gotoxy(MARK_COL + MARK_GAP, menu_row);
    dos::cprintf("     ");
}

// Every poll is also where a break is noticed, so the wait stays a poll.
int waitkey() {
    while (!dos::kbhit()) {
    }
    return dos::getch();
}

}  // namespace

int onbreak() {
    drawtitle();
    return 1;
}

void showmenu() {
    dos::ctrlbrk(onbreak);
    menu_row = FIRST_ROW;
    for (;;) {
        drawtitle();
        bool viewed = false;
        while (!viewed) {
            drawmarks();
            int key = waitkey();
            // An extended key comes as 0 and then its scan code, each acted
            // on alone: the arrows' scan codes are H and P.
            if (key == KEY_ENTER) key = menu_row + 36;
            switch (key) {
            case KEY_UP:
                erasemarks();
                menu_row = menu_row == FIRST_ROW ? LAST_ROW : menu_row - 1;
                break;
            case KEY_DOWN:
                erasemarks();
                menu_row = menu_row == LAST_ROW ? FIRST_ROW : menu_row + 1;
                break;
            case '1':
                return;
            case '2':
                viewfile("notes");
                viewed = true;
                break;
            case '3':
                viewfile("demo.ans");
                viewed = true;
                break;
            case '4':
                dos::textcolor(63);
                dos::clrscr();
                dos::printf("\nSee you later");
                dos::exit(0);
            default:
                break;
            }
        }
    }
}
