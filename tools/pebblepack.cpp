// pebblepack: builds a distribution file from a manifest, the launcher
// followed by the stored files with the launcher's part table filled in to
// match; lists the table of a distribution; checks a distribution against its
// table and its checksums.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/pack.h"

namespace {

constexpr const char* USAGE =
    "usage: pebblepack MANIFEST -o OUT [--launcher PATH]\n"
    "       pebblepack --list FILE\n"
    "       pebblepack --check FILE\n";

int usage() {
    std::fputs(USAGE, stderr);
    return 2;
}

std::filesystem::path defaultlauncher() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::path(".") : self.parent_path()) / "pebblejoiner";
}

int command(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::printf(
            "%s"
            "MANIFEST: one group a line, its program first, blank-separated paths\n"
            "relative to the manifest's folder; '#' starts a comment.\n",
            USAGE);
        return 0;
    }
    if (args.size() == 2 && args[0] == "--list") return pack::listdistribution(args[1]);
    if (args.size() == 2 && args[0] == "--check") return pack::checkdistribution(args[1]);
    std::string manifest, out, launcher;
    for (size_t a = 0; a < args.size(); ++a) {
        if (args[a] == "-o" && a + 1 < args.size() && out.empty())
            out = args[++a];
        else if (args[a] == "--launcher" && a + 1 < args.size() && launcher.empty())
            launcher = args[++a];
        else if (!args[a].empty() && args[a][0] != '-' && manifest.empty())
            manifest = args[a];
        else
            return usage();
    }
    if (manifest.empty() || out.empty()) return usage();
    if (launcher.empty()) launcher = defaultlauncher().string();
    pack::packdistribution(manifest, out, launcher);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return command(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // Caught here, not left to end the program, so that a half-written
        // output is removed on the way.
        std::fprintf(stderr, "pebblepack: %s\n", e.what());
        return 1;
    }
}
