// The launcher a person starts: pick the display the host offers, then run.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "cmdline/cmdline.h"
#include "platform/console.h"
#include "platform/display/displays.h"
#include "launcher/launcher.h"
#include "launcher/parttable.h"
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
        "usage: %s [--list | --check | --extract DIR | --help | --version]\n"
        "Shows the title screen of \"Embers Rondo\" and, when started, unpacks the\n"
        "production stored in er-rondo.exe into the current folder one part at a\n"
        "time, runs each part and removes its files after it. The distribution file\n"
        "reads itself, wherever it lies; the bare launcher reads er-rondo.exe in the\n"
        "current folder. It opens a window on a desktop, else it takes over the\n"
        "terminal (80x24 or larger).\n"
        "\n"
        "Without running anything:\n"
        "  --list         the stored files with their sizes and groups\n"
        "  --check        checks every stored file against its checksum\n"
        "  --extract DIR  writes the stored files into DIR, made when missing\n"
        "\n"
        "Keys at the menu:\n"
        "  1 to 4, Up, Down, Enter  choose: 1 starts, 2 and 3 show the notes and\n"
        "                           the picture, 4 leaves\n"
        "  Ctrl-C                   draws the title screen again\n"
        "  Alt+Enter                the window's full screen on and off\n"
        "  q, Esc                   leave while a terminal is too small\n"
        "Exit codes: 0 when left, 1 on an error or a damaged file, 2 for wrong\n"
        "arguments, 128 + N when ended by signal N.\n",
        name.c_str());
}

// A usage error, named: exit code 2.
int refuse(const std::string& name, const std::string& problem) {
    std::fprintf(stderr, "%s: %s, see --help\n", name.c_str(), escaped(problem).c_str());
    return 2;
}

// The options, indexed as cmdline::parse gives them: each is an action,
// and one is taken at a time.
enum { LIST, CHECK, EXTRACT, HELP, VERSION };
const std::vector<cmdline::option> OPTIONS = {
    {"list", 0, cmdline::NOTHING},  {"check", 0, cmdline::NOTHING},  {"extract", 0, cmdline::ATTACHED, "a DIR"},
    {"help", 'h', cmdline::NOTHING}, {"version", 0, cmdline::NOTHING},
};

// --list, --check and --extract DIR answer as pebblepack's do, about the
// file the launcher would unpack, read by the table it would walk.
int answer(const std::string& name, int action, const std::string& dir) {
    bool own = false;
    const std::string path = distributionfile(&own);
    const std::string called = own ? name : DIST_NAME;
    const part_table* builtin = own ? nullptr : &parts;
    archive::command_name = name;
    try {
        if (action == LIST) return archive::listdistribution(path, called, builtin);
        if (action == CHECK) return archive::checkdistribution(path, called, builtin);
        return archive::extractdistribution(path, dir, called, {}, builtin);
    } catch (const std::exception& e) {
        // A fault about the program's own file begins with its name, which
        // the message's prefix gives already.
        std::string what = e.what();
        const char after = what.size() > name.size() ? what[name.size()] : '\0';
        if (own && what.rfind(name, 0) == 0 && (after == ':' || after == ' '))
            what.erase(0, name.size() + (after == ':' ? 2 : 1));
        std::fprintf(stderr, "%s: %s\n", name.c_str(), escaped(what).c_str());
        return 1;
    }
}

// What the command line asks for: -1 to run the launcher, else the exit
// code of having answered it.
int command(const std::string& name, int argc, char** argv) {
    cmdline::parsed p = cmdline::parse(argc, argv, OPTIONS);
    if (!p.problem.empty()) return refuse(name, p.problem);
    const cmdline::word* action = nullptr;
    std::vector<std::string> operands;
    for (const cmdline::word& w : p.words) {
        if (w.option < 0) {
            operands.push_back(w.value);
        } else if (action) {
            return refuse(name, w.option == action->option ? w.spelled + " given twice"
                                                           : w.spelled + " does not go with " + action->spelled);
        } else {
            action = &w;
        }
    }
    if (!action) return operands.empty() ? -1 : refuse(name, "unexpected argument '" + operands[0] + "'");
    std::string dir = action->value;
    if (action->option == EXTRACT && !action->valued && !operands.empty()) {
        dir = operands[0];
        operands.erase(operands.begin());
    }
    if (!operands.empty())
        return refuse(name, "unexpected argument '" + operands[0] + "' after " + action->spelled +
                                (action->option == EXTRACT ? " DIR" : ""));
    switch (action->option) {
    case VERSION:
        // The launcher's own name, whatever the file that carries it is called.
        std::printf("pebblejoiner %s\n", PEBBLE_VERSION);
        return cmdline::finish(name, 0);
    case HELP:
        usage(name);
        return cmdline::finish(name, 0);
    case EXTRACT:
        if (dir.empty()) return refuse(name, "--extract needs a DIR");
        return cmdline::finish(name, answer(name, EXTRACT, dir));
    default:
        return cmdline::finish(name, answer(name, action->option, ""));
    }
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
    if (int rc = command(name, argc, argv); rc >= 0) return rc;
    dos::display* d = pickdisplay();
    if (!d) {
        std::fprintf(stderr, "%s: no display: %s; run it on a desktop or in a terminal\n", name.c_str(),
                     dos::noterminalreason());
        return 1;
    }
    dos::setdisplay(dos::withspeaker(d));
    dos::exit(runlauncher());
}
