// pebblesim: the launcher on the emulated PC with no display. Keys come from
// a script, screens and events go to files; the exit code is the launcher's.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/display/displays.h"
#include "launcher/launcher.h"
#include "platform/presets.h"

namespace {

#ifndef PEBBLE_VERSION
#error "PEBBLE_VERSION must give the project's version"
#endif

// Turns the command line into a set of headless display options, then runs the launcher on the
// display made from them. Most options only fill in that set, but --table replaces the global part
// table and --file-limit changes the process's own limits while the words are still being read, so
// those two take effect in command-line order. The display has to be made and set before the
// launcher starts, and the launcher's result is what the program exits with.
constexpr const char* USAGE =
    "usage: pebblesim [--keys SCRIPT] [--screens DIR] [--trace FILE] [--table FILE]\n"
    "                 [--fail-initgraph N] [--typeahead SCRIPT] [--leftover FILE]\n"
    "                 [--file-limit BYTES] [--colour HEX] [--snap-nosound N,N,...]\n"
    "       pebblesim --help | --version\n"
    "A key word poll:N makes the next key come at the Nth kbhit after the key\n"
    "before it, while the program is busy; a key word sig:NAME (TERM, USR1,\n"
    "RTMIN+1, or a number) sends the launcher that signal instead of a key;\n"
    "--colour is the attribute of the blank screen the launcher starts on (07\n"
    "when not given).\n";

// A usage error: what was wrong, then the usage, and exit code 2.
[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr, "pebblesim: %s\n%s", problem.c_str(), USAGE);
    std::exit(2);
}

// A table file: one entry a line, "SIZE NAME"; the end mark is a line "1".
bool loadtable(const char* path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "pebblesim: cannot read the table %s\n", path);
        return false;
    }
    // Filled in aside and copied to parts only once the whole file has been accepted, so a bad
    // table leaves the launcher's own untouched. The marker is carried over because the final
    // assignment overwrites the whole structure.
    part_table t{};
    std::memcpy(t.marker, parts.marker, sizeof t.marker);
    std::string text;
    int n = 0;
    bool ended = false;
    while (std::getline(in, text)) {
        std::istringstream line(text);
        unsigned long size;
        std::string name;
        // A line that does not start with a number, such as a blank one, is skipped.
        if (!(line >> size)) continue;
        line >> name;
        // The end mark takes a slot too, so at most PART_ROOM - 1 named entries fit. A name must
        // be shorter than NAME_ROOM to leave room for the terminating zero copied below.
        if (n == PART_ROOM || size > 0xFFFFFFFFul || name.size() >= NAME_ROOM ||
            (name.empty() && size != END_MARK)) {
            std::fprintf(stderr, "pebblesim: bad table line '%s'\n", text.c_str());
            return false;
        }
        t.sizes[n] = static_cast<uint32_t>(size);
        std::memcpy(t.names[n], name.c_str(), name.size() + 1);
        ++n;
        if (name.empty()) {
            ended = true;
            break;
        }
    }
    if (!ended) {
        std::fprintf(stderr, "pebblesim: the table %s has no end mark\n", path);
        return false;
    }
    parts = t;
    return true;
}

// A list of counts from 1, "N,N,...".
bool counts(const char* text, std::vector<unsigned>& out) {
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        // Nine digits at most keeps the number within 32 bits, so stoul cannot throw and the cast
        // loses nothing. "3,12" gives 3 and 12; "3,,12" is refused for its empty item.
        if (item.empty() || item.size() > 9 || item.find_first_not_of("0123456789") != std::string::npos)
            return false;
        unsigned n = static_cast<unsigned>(std::stoul(item));
        if (n == 0) return false;
        out.push_back(n);
    }
    return !out.empty();
}

}  // namespace

int main(int argc, char** argv) {
    dos::headless_options o;
    // -1 stands for not given, since 0 is itself a valid attribute.
    long colour = -1;
    for (int a = 1; a < argc; ++a) {
        std::string opt = argv[a];
        if (opt == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (opt == "--version") {
            std::printf("pebblesim %s\n", PEBBLE_VERSION);
            return 0;
        }
        // An option must stand both here and in the chain below: listed only here, it would
        // swallow its value and do nothing.
        static const char* const WITH_VALUE[] = {"--keys",      "--screens",   "--trace",      "--table",
                                                 "--typeahead", "--leftover",  "--file-limit", "--fail-initgraph",
                                                 "--colour",    "--snap-nosound"};
        bool known = false;
        for (const char* w : WITH_VALUE) known = known || opt == w;
        if (!known) usage("unknown option '" + opt + "'");
        if (a + 1 >= argc) usage(opt + " needs a value");
        // The next word is taken whatever it looks like, even if it starts with dashes.
        const char* val = argv[++a];
        if (opt == "--keys") o.keys = val;
        else if (opt == "--screens") o.screens = val;
        else if (opt == "--trace") o.trace = val;
        else if (opt == "--table") {
            if (!loadtable(val)) return 2;
        } else if (opt == "--typeahead") o.typeahead = val;
        else if (opt == "--leftover") o.leftover = val;
        else if (opt == "--file-limit") {
            // The limit as a user's ulimit -f sets it; what a write past it
            // does is the launcher's own affair.
            rlim_t n = std::strtoull(val, nullptr, 10);
            // Soft and hard limit alike, in bytes, and in force from here on for every file this
            // process writes.
            struct rlimit lim = {n, n};
            setrlimit(RLIMIT_FSIZE, &lim);
        } else if (opt == "--fail-initgraph") o.fail_initgraph = static_cast<unsigned>(std::atoi(val));
        else if (opt == "--colour") {
            char* end;
            colour = std::strtol(val, &end, 16);
            // Refuses an empty value and trailing characters: "1F" gives 31, "1G" stops at the G.
            if (!*val || *end || colour < 0 || colour > 0xFF)
                usage("--colour takes a hex attribute, not '" + std::string(val) + "'");
        } else if (opt == "--snap-nosound") {
            if (!counts(val, o.snap_nosound))
                usage("--snap-nosound takes counts from 1, not '" + std::string(val) + "'");
        }
    }
    dos::display* d = dos::makeheadless(o);
    if (!d) return 2;
    if (colour >= 0) dos::startscreen(static_cast<uint8_t>(colour));
    dos::setdisplay(d);
    dos::exit(runlauncher());
}
