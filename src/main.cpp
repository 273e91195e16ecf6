// The launcher a person starts: pick the display the host offers, then run.
#include <cstdio>

#include "launcher.h"
#include "machine.h"

int main() {
    std::fputs("pebblejoiner: no display available\n", stderr);
    return 1;
}
