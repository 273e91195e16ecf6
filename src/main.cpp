// The launcher a person starts: pick the display the host offers, then run.
#include <cstdio>

#include "console.h"
#include "displays.h"
#include "launcher.h"
#include "machine.h"

namespace {

// The first display the host can show; null when there is none.
dos::display* pickdisplay() {
    if (dos::display* d = dos::maketerminal()) return d;
    return nullptr;
}

}  // namespace

int main() {
    dos::display* d = pickdisplay();
    if (!d) {
        std::fputs("pebblejoiner: no display: run it in a terminal (standard input and output "
                   "must be a terminal)\n",
                   stderr);
        return 1;
    }
    dos::setdisplay(d);
    dos::exit(runlauncher());
}
