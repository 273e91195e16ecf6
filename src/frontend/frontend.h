// The text-mode front end: title screen, menu with its break handler, and
// the viewer of the side files.
#pragma once

// Installs the break handler, draws the title and reads keys until the user
// chooses to start; the exit choice ends the program here.
void showmenu();
