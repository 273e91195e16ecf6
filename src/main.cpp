// The launcher a person starts: pick the display the host offers, then run.
#include <cstdio>

#include "platform/console.h"
#include "platform/display/displays.h"
#include "launcher/launcher.h"
#include "platform/machine.h"

namespace {

// The window when a desktop is reachable and SDL's video starts, else the
// terminal; null when the host offers neither.
dos::display* pickdisplay() {
    if (dos::display* d = dos::makewindow()) return d;
    if (dos::display* d = dos::maketerminal()) return d;
    return nullptr;
}

}  // namespace

int main() {
    dos::display* d = pickdisplay();
    if (!d) {
        std::fputs("pebblejoiner: no display: run it on a desktop or in a terminal (standard input "
                   "and output must be a terminal)\n",
                   stderr);
        return 1;
    }
    dos::setdisplay(dos::withspeaker(d));
    dos::exit(runlauncher());
}
