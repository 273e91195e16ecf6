// The launcher a person starts: pick the display the host offers, then run.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/display/displays.h"
#include "launcher/launcher.h"
#include "platform/machine.h"

#ifndef PEBBLE_VERSION
#error "PEBBLE_VERSION must give the project's version"
#endif

namespace {

// The name the program was started by, as a tool names itself in its
// messages: a distribution file says er-rondo.exe.
std::string programname(const char* argv0) {
    if (!argv0 || !*argv0) return "pebblejoiner";
    const char* slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

void usage(const std::string& name) {
    std::printf(
        "usage: %s [--help | --version]\n"
        "Shows the title screen of \"Embers Rondo\" and, when started, unpacks the\n"
        "production stored in er-rondo.exe into the current folder one part at a\n"
        "time, runs each part and removes its files after it. The distribution file\n"
        "reads itself, wherever it lies; the bare launcher reads er-rondo.exe in the\n"
        "current folder. It opens a window on a desktop, else it takes over the\n"
        "terminal (80x24 or larger).\n"
        "\n"
        "Keys at the menu:\n"
        "  1 to 4, Up, Down, Enter  choose: 1 starts, 2 and 3 show the notes and\n"
        "                           the picture, 4 leaves\n"
        "  Ctrl-C                   draws the title screen again\n"
        "  Alt+Enter                the window's full screen on and off\n"
        "  q, Esc                   leave while a terminal is too small\n"
        "Exit codes: 0 when left, 1 on an error, 2 for wrong arguments.\n",
        name.c_str());
}

// The window when a desktop is reachable and SDL's video starts, else the
// terminal; null when the host offers neither.
dos::display* pickdisplay() {
    if (dos::display* d = dos::makewindow()) return d;
    if (dos::display* d = dos::maketerminal()) return d;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = programname(argc > 0 ? argv[0] : nullptr);
    if (argc > 1) {
        const std::string word = argv[1];
        if (argc == 2 && word == "--help") {
            usage(name);
            return 0;
        }
        if (argc == 2 && word == "--version") {
            std::printf("%s %s\n", name.c_str(), PEBBLE_VERSION);
            return 0;
        }
        std::fprintf(stderr, "%s: takes no arguments, see --help\n", name.c_str());
        return 2;
    }
    dos::display* d = pickdisplay();
    if (!d) {
        std::fprintf(stderr, "%s: no display: %s; run it on a desktop or in a terminal\n", name.c_str(),
                     dos::noterminalreason());
        return 1;
    }
    dos::setdisplay(dos::withspeaker(d));
    dos::exit(runlauncher());
}
