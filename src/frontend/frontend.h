// The text-mode front end: title screen, menu with its break handler, and
// the viewer of the side files.
#pragma once

// Installs the break handler, draws the title and reads keys until the user
// chooses to start; the exit choice ends the program here. Leaves colour 0
// in force and the cursor behind the marks of the selected row.
void showmenu();

// The break handler: draws the title and lets the interrupted operation go
// on. Always 1.
int onbreak();

// Clears the screen and draws the title screen; leaves colour 63 in force
// and the cursor in column 49 of row 24.
void drawtitle();

// Shows the file name through standard output, held by a key, then prompts
// and waits for one key code. A file that cannot be opened shows "Not found".
void viewfile(const char* name);
