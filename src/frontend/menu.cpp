// The menu.
#include "frontend.h"

void showmenu() {}
