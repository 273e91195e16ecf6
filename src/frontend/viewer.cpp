// The viewer of the side files: the bytes go out through standard output,
// so that the console's ANSI driver, not the viewer, interprets them.
#include "platform/console.h"
#include "frontend/frontend.h"

void viewfile(const char* name) {
    dos::clrscr();
    dos::FILE* f = dos::fopen(name, "rt");
    if (!f) {
        dos::printf("Not found");
    } else {
        for (;;) {
            int c = dos::fgetc(f);
            // A key holds the output until the next one; an extended key
            // brings both its codes at once and so holds nothing.
            if (dos::kbhit()) {
                dos::getch();
                dos::getch();
            }
            if (c == dos::EOF_) break;
            dos::fputc(c, dos::std_out);
        }
    }
    dos::printf("\n\rPress a key...");
    dos::getch();
    if (f) dos::fclose(f);
}
