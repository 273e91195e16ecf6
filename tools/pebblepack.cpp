// pebblepack: builds a distribution file from a manifest, the launcher
// followed by the stored files with the launcher's part table filled in to
// match; lists the table of a distribution; checks a distribution against its
// table and its checksums; extracts the stored files of a distribution.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cmdline/cmdline.h"
#include "pack/pack.h"

namespace {

#ifndef PEBBLE_VERSION
#error "PEBBLE_VERSION must give the project's version"
#endif

constexpr const char* USAGE =
    "usage: pebblepack [-q | -v] MANIFEST -o OUT [--launcher PATH]\n"
    "       pebblepack --list FILE\n"
    "       pebblepack [-q | -v] --check FILE\n"
    "       pebblepack [-q] --extract FILE [-d DIR] [NAME...]\n"
    "       pebblepack --help | --version\n";

// A usage error: what was wrong, then the usage, and exit code 2.
int usage(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "pebblepack: %s\n", pack::escaped(problem).c_str());
    std::fputs(USAGE, stderr);
    return 2;
}

std::filesystem::path defaultlauncher() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::path(".") : self.parent_path()) / "pebblejoiner";
}

// The options, indexed as cmdline::parse gives them. An action's FILE is
// attached (--list=FILE) or the first operand, so that the options around
// it go in any order.
enum { LIST, CHECK, EXTRACT, HELP, VERSION, OUT, LAUNCHER, DIR, QUIETLY, VERBOSELY };
const std::vector<cmdline::option> OPTIONS = {
    {"list", 0, cmdline::ATTACHED, "a FILE"},
    {"check", 0, cmdline::ATTACHED, "a FILE"},
    {"extract", 0, cmdline::ATTACHED, "a FILE"},
    {"help", 'h', cmdline::NOTHING},
    {"version", 0, cmdline::NOTHING},
    {nullptr, 'o', cmdline::VALUE},
    {"launcher", 0, cmdline::VALUE},
    {nullptr, 'd', cmdline::VALUE},
    {nullptr, 'q', cmdline::NOTHING},
    {nullptr, 'v', cmdline::NOTHING},
};

// "-o given twice", "--check does not go with --list": the second of two
// options that exclude each other, named by the first.
std::string clash(const cmdline::word& first, const cmdline::word& second) {
    return second.option == first.option ? second.spelled + " given twice"
                                         : second.spelled + " does not go with " + first.spelled;
}

int command(int argc, char** argv) {
    if (argc < 2) return usage("");
    cmdline::parsed p = cmdline::parse(argc, argv, OPTIONS);
    if (!p.problem.empty()) return usage(p.problem);
    const cmdline::word* action = nullptr;  // --list, --check, --extract, --help or --version
    const cmdline::word* talking = nullptr;  // -q or -v
    const cmdline::word* valued[3] = {};     // -o, --launcher and -d, when given
    std::vector<std::string> operands;       // MANIFEST, or the action's FILE and the NAMEs
    for (const cmdline::word& w : p.words) {
        const cmdline::word** slot = w.option < 0           ? nullptr
                                     : w.option <= VERSION   ? &action
                                     : w.option >= QUIETLY   ? &talking
                                                             : &valued[w.option - OUT];
        if (!slot) operands.push_back(w.value);
        else if (*slot) return usage(clash(**slot, w));
        else *slot = &w;
    }
    if (action && (action->option == HELP || action->option == VERSION)) {
        for (const cmdline::word& w : p.words) {
            if (&w == action) continue;
            return usage(w.option < 0 ? "unexpected argument '" + w.value + "' after " + action->spelled
                                      : w.spelled + " does not go with " + action->spelled);
        }
        if (action->option == VERSION) {
            std::printf("pebblepack %s\n", PEBBLE_VERSION);
            return 0;
        }
        std::printf(
            "%s"
            "MANIFEST: one group a line, its program first, blank-separated paths\n"
            "relative to the manifest's folder; '#' starts a comment.\n"
            "--extract writes the stored files (only the NAMEs when given) into DIR,\n"
            "the current folder when not given, never over an existing file.\n"
            "-q says nothing but errors; -v names each file as it is stored or checked.\n",
            USAGE);
        return 0;
    }
    std::string file;
    if (action) {
        file = action->value;
        if (!action->valued && !operands.empty()) {
            file = operands.front();
            operands.erase(operands.begin());
        }
        if (file.empty()) return usage(action->spelled + " needs a FILE");
    }
    // What goes only with another word, named by the word it goes with.
    const bool building = !action, extracting = action && action->option == EXTRACT;
    if (!extracting && operands.size() > (building ? 1u : 0u))
        return usage("unexpected argument '" + operands[building ? 1 : 0] + "'");
    if (action && action->option == LIST && talking) return usage(talking->spelled + " does not go with --list");
    if (extracting && talking && talking->option == VERBOSELY) return usage("-v does not go with --extract");
    archive::talk = !talking ? archive::NORMAL : talking->option == QUIETLY ? archive::QUIET : archive::VERBOSE;
    for (const cmdline::word* v : {valued[OUT - OUT], valued[LAUNCHER - OUT]})
        if (action && v) return usage(v->spelled + " does not go with " + action->spelled);
    if (valued[DIR - OUT] && !extracting) return usage("-d goes only with --extract");
    if (action && action->option == LIST) return archive::listdistribution(file);
    if (action && action->option == CHECK) return archive::checkdistribution(file);
    if (extracting) {
        std::string dir = valued[DIR - OUT] ? valued[DIR - OUT]->value : ".";
        return archive::extractdistribution(file, dir, "", operands);
    }
    if (operands.empty()) return usage("missing MANIFEST");
    if (!valued[OUT - OUT]) return usage("missing -o OUT, where to write the distribution");
    std::string launcher = valued[LAUNCHER - OUT] ? valued[LAUNCHER - OUT]->value : defaultlauncher().string();
    pack::packdistribution(operands.front(), valued[OUT - OUT]->value, launcher);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int code = 0;
    try {
        code = command(argc, argv);
    } catch (const std::exception& e) {
        // Caught here, not left to end the program, so that a half-written
        // output is removed on the way.
        std::fprintf(stderr, "pebblepack: %s\n", pack::escaped(e.what()).c_str());
        code = 1;
    }
    return cmdline::finish("pebblepack", code);
}
