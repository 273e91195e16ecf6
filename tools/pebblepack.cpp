// pebblepack: builds a distribution file from a manifest, the launcher
// followed by the stored files with the launcher's part table filled in to
// match; lists the table of a distribution; checks a distribution against its
// table and its checksums; extracts the stored files of a distribution.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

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
    if (!problem.empty()) std::fprintf(stderr, "pebblepack: %s\n", problem.c_str());
    std::fputs(USAGE, stderr);
    return 2;
}

std::filesystem::path defaultlauncher() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::path(".") : self.parent_path()) / "pebblejoiner";
}

// The command line, word by word: what to do with which file, and the
// options that go with it.
struct words {
    std::string action;  // "--list", "--check", "--extract", or empty to build
    std::string file;    // the action's FILE
    std::vector<std::string> plain;  // the words that are no option: MANIFEST, or the NAMEs to extract
    std::string out, launcher, dir;
    std::string talk;  // "-q" or "-v" when given
};

int command(const std::vector<std::string>& args) {
    if (args.empty()) return usage("");
    words w;
    // Every option that takes a value, and where the value goes.
    const std::pair<const char*, std::string words::*> VALUED[] = {
        {"--list", &words::file}, {"--check", &words::file}, {"--extract", &words::file},
        {"-o", &words::out},      {"--launcher", &words::launcher}, {"-d", &words::dir},
    };
    bool options = true;
    for (size_t a = 0; a < args.size(); ++a) {
        const std::string& arg = args[a];
        if (options && (arg == "--help" || arg == "-h")) {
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
        if (options && arg == "--version") {
            std::printf("pebblepack %s\n", PEBBLE_VERSION);
            return 0;
        }
        if (options && (arg == "-q" || arg == "-v")) {
            if (!w.talk.empty()) return usage(w.talk == arg ? arg + " given twice" : arg + " does not go with " + w.talk);
            w.talk = arg;
            continue;
        }
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (!options || arg.empty() || arg[0] != '-') {
            w.plain.push_back(arg);
            continue;
        }
        auto v = std::find_if(std::begin(VALUED), std::end(VALUED), [&](const auto& o) { return arg == o.first; });
        if (v == std::end(VALUED)) return usage("unknown option '" + arg + "'");
        bool action = v->second == &words::file;
        if (action && !w.action.empty())
            return usage(w.action == arg ? arg + " given twice" : arg + " does not go with " + w.action);
        if (!action && !(w.*(v->second)).empty()) return usage(arg + " given twice");
        if (a + 1 >= args.size() || args[a + 1].empty())
            return usage(arg + (action ? " needs a FILE" : " needs a value"));
        if (action) w.action = arg;
        w.*(v->second) = args[++a];
    }
    // What goes only with another word, named by the word it goes with.
    if (w.action != "--extract" && w.plain.size() > (w.action.empty() ? 1u : 0u))
        return usage("unexpected argument '" + w.plain[w.action.empty() ? 1 : 0] + "'");
    if (w.action == "--list" && !w.talk.empty()) return usage(w.talk + " does not go with --list");
    if (w.action == "--extract" && w.talk == "-v") return usage("-v does not go with --extract");
    archive::talk = w.talk == "-q" ? archive::QUIET : w.talk == "-v" ? archive::VERBOSE : archive::NORMAL;
    if (!w.action.empty()) {
        if (!w.out.empty()) return usage("-o does not go with " + w.action);
        if (!w.launcher.empty()) return usage("--launcher does not go with " + w.action);
    }
    if (!w.dir.empty() && w.action != "--extract") return usage("-d goes only with --extract");
    if (w.action == "--list") return archive::listdistribution(w.file);
    if (w.action == "--check") return archive::checkdistribution(w.file);
    if (w.action == "--extract") return archive::extractdistribution(w.file, w.dir.empty() ? "." : w.dir, "", w.plain);
    if (w.plain.empty()) return usage("missing MANIFEST");
    if (w.out.empty()) return usage("missing -o OUT, where to write the distribution");
    if (w.launcher.empty()) w.launcher = defaultlauncher().string();
    pack::packdistribution(w.plain[0], w.out, w.launcher);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return command(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // Caught here, not left to end the program, so that a half-written
        // output is removed on the way.
        std::fprintf(stderr, "pebblepack: %s\n", pack::escaped(e.what()).c_str());
        return 1;
    }
}
