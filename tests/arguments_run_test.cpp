// The programs' arguments as a user tries them: --help and --version answer
// on standard output and end with 0; anything else is a usage error, named
// on standard error, with exit code 2, and nothing is started or written.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

#ifndef PEBBLEJOINER_PATH
#error "PEBBLEJOINER_PATH must name the launcher"
#endif
#ifndef PEBBLEPACK_PATH
#error "PEBBLEPACK_PATH must name the distribution builder"
#endif

namespace {

using namespace harness;

// A distribution whose launcher is pebblejoiner itself, as it is shipped.
fs::path packdistribution(const fs::path& dir) {
    // The parts hold only a few bytes. The rows that use the distribution ask for help or the
    // version or make a usage error, so what is in the parts never matters to them.
    spit(dir / "part1.exe", "exit 0\n");
    spit(dir / "part1a", "data");
    spit(dir / "vga256.bgi", "driver");
    // The parts are named without a folder and lie beside the manifest, which itself is passed by
    // its path in dir.
    spit(dir / "manifest", "part1.exe part1a vga256.bgi\n");
    // The name counts: the launcher run under it calls itself er-rondo.exe in its messages, where
    // the same launcher run directly says pebblejoiner. A new name here needs the expected texts
    // below changed too.
    fs::path dist = dir / "er-rondo.exe";
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. If
    // packing fails, the failure is recorded and the path is returned all the same.
    EXPECT_EQ(spawn({PEBBLEPACK_PATH, (dir / "manifest").string(), "-o", dist.string(), "--launcher",
                     PEBBLEJOINER_PATH}),
              0);
    return dist;
}

TEST(Arguments, HelpVersionAndUsageErrors) {
    // Must outlive the loop, since dist lies in this folder and is used by rows all through the
    // table.
    tempdir production;
    // Packed before the table is built: rows hold dist both as the program to run and as the file
    // handed to pebblepack.
    const std::string dist = packdistribution(production.path).string();
    struct argcase {
        std::string program;
        std::vector<std::string> args;
        int code;
        // With a newline at its end the text must be the whole output, as for --version; without
        // one it is only the start, as for the long --help. Adding a newline to a help row would
        // thus demand the full text.
        std::string out;  // what standard output holds (empty: nothing)
        // Compared as a start only, newline or not. A newline at its end still pins the end of the
        // first line, so extra words after "see --help" fail.
        std::string err;  // what standard error holds (empty: nothing)
    } cases[] = {
        {PEBBLEJOINER_PATH, {"--help"}, 0, "usage: pebblejoiner [--list | --check | --extract DIR | --help | --version]",
         ""},
        {PEBBLEJOINER_PATH, {"-h"}, 0, "usage: pebblejoiner [--list", ""},
        {PEBBLEJOINER_PATH, {"--version"}, 0, "pebblejoiner " PEBBLE_VERSION "\n", ""},
        {PEBBLEJOINER_PATH, {"1"}, 2, "", "pebblejoiner: unexpected argument '1', see --help\n"},
        {PEBBLEJOINER_PATH, {"-x"}, 2, "", "pebblejoiner: unknown option '-x', see --help\n"},
        {PEBBLEJOINER_PATH, {"--help", "--version"}, 2, "",
         "pebblejoiner: unexpected argument '--version' after --help, see --help\n"},
        {PEBBLEJOINER_PATH, {""}, 2, "", "pebblejoiner: unexpected argument '', see --help\n"},
        {PEBBLEJOINER_PATH, {"-\x1b[2J"}, 2, "", "pebblejoiner: unknown option '-\\x1B[2J', see --help\n"},
        {dist, {"--help"}, 0, "usage: er-rondo.exe [--list | --check | --extract DIR | --help | --version]", ""},
        {dist, {"--version"}, 0, "er-rondo.exe " PEBBLE_VERSION "\n", ""},
        {dist, {"--extract"}, 2, "", "er-rondo.exe: --extract needs a DIR, see --help\n"},
        {dist, {"--extract", "a", "b"}, 2, "", "er-rondo.exe: unexpected argument 'b' after --extract DIR, see --help\n"},
        {dist, {"--check", "x"}, 2, "", "er-rondo.exe: unexpected argument 'x' after --check, see --help\n"},
        {dist, {"-x"}, 2, "", "er-rondo.exe: unknown option '-x', see --help\n"},
        {PEBBLESIM_PATH, {"--help"}, 0, "usage: pebblesim [--keys SCRIPT]", ""},
        {PEBBLESIM_PATH, {"--version"}, 0, "pebblesim " PEBBLE_VERSION "\n", ""},
        {PEBBLESIM_PATH, {"--kyes", "1"}, 2, "", "pebblesim: unknown option '--kyes'\n"},
        {PEBBLESIM_PATH, {"--keys"}, 2, "", "pebblesim: --keys needs a value\n"},
        {PEBBLESIM_PATH, {"--colour", "7G"}, 2, "", "pebblesim: --colour takes a hex attribute, not '7G'\n"},
        {PEBBLEPACK_PATH, {"--help"}, 0, "usage: pebblepack [-q | -v] MANIFEST -o OUT [--launcher PATH]", ""},
        {PEBBLEPACK_PATH, {"--version"}, 0, "pebblepack " PEBBLE_VERSION "\n", ""},
        {PEBBLEPACK_PATH, {}, 2, "", "usage: pebblepack [-q | -v] MANIFEST -o OUT"},
        {PEBBLEPACK_PATH, {"--kyes", "manifest"}, 2, "", "pebblepack: unknown option '--kyes'\n"},
        {PEBBLEPACK_PATH, {"manifest"}, 2, "", "pebblepack: missing -o OUT, where to write the distribution\n"},
        {PEBBLEPACK_PATH, {"manifest", "-o"}, 2, "", "pebblepack: -o needs a value\n"},
        {PEBBLEPACK_PATH, {"-o", "out"}, 2, "", "pebblepack: missing MANIFEST\n"},
        {PEBBLEPACK_PATH, {"a", "b", "-o", "out"}, 2, "", "pebblepack: unexpected argument 'b'\n"},
        {PEBBLEPACK_PATH, {"manifest", "-o", "a", "-o", "b"}, 2, "", "pebblepack: -o given twice\n"},
        {PEBBLEPACK_PATH, {"--extract"}, 2, "", "pebblepack: --extract needs a FILE\n"},
        {PEBBLEPACK_PATH, {"--extract", dist, "-o", "out"}, 2, "", "pebblepack: -o does not go with --extract\n"},
        {PEBBLEPACK_PATH, {"--list", dist, "-d", "out"}, 2, "", "pebblepack: -d goes only with --extract\n"},
        {PEBBLEPACK_PATH, {"--check", dist, "--list", dist}, 2, "", "pebblepack: --list does not go with --check\n"},
        {PEBBLEPACK_PATH, {"--check", dist, "part1a"}, 2, "", "pebblepack: unexpected argument 'part1a'\n"},
        {PEBBLEPACK_PATH, {"-q", "-v", "manifest"}, 2, "", "pebblepack: -v does not go with -q\n"},
        {PEBBLEPACK_PATH, {"-q", "-q", "manifest"}, 2, "", "pebblepack: -q given twice\n"},
        {PEBBLEPACK_PATH, {"-q", "--list", dist}, 2, "", "pebblepack: -q does not go with --list\n"},
        {PEBBLEPACK_PATH, {"-v", "--extract", dist}, 2, "", "pebblepack: -v does not go with --extract\n"},
    };
    // The checks in the loop do not stop it, so one run reports every row that fails.
    for (const auto& c : cases) {
        // New folders for each row, so nothing left by one run counts against the next. The
        // captured output goes to io, because cwd has to stay empty.
        tempdir cwd, io;
        std::vector<std::string> argv = {c.program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The count leaves out the program: --check, dist and part1a give "--check (3 words)".
        // Without arguments there is no args[0] to read, hence the test for empty.
        std::string what = c.program + " " + (c.args.empty() ? "" : c.args[0]) + " (" +
                           std::to_string(c.args.size()) + " words)";
        // No desktop: an argument that slipped through would start the
        // terminal display, or fail for want of one, not end with 0 or 2.
        int code = spawn(argv, cwd.path, io / "out", io / "err", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
        EXPECT_EQ(code, c.code) << what;
        std::string out = slurp(io / "out"), err = slurp(io / "err");
        // Empty is tested first, as back() needs at least one character. Further down, rfind from
        // position 0 can match only at the start, so it gives 0 exactly when the output begins
        // with the expected text.
        if (c.out.empty()) EXPECT_EQ(out, "") << what;
        else if (c.out.back() == '\n') EXPECT_EQ(out, c.out) << what;
        else EXPECT_EQ(out.rfind(c.out, 0), 0u) << what << ": " << out;
        // A usage error says what was wrong on its first line; the usage
        // follows it.
        if (c.err.empty()) EXPECT_EQ(err, "") << what;
        else EXPECT_EQ(err.substr(0, c.err.size()), c.err) << what << ": " << err;
        // Relative names in the rows, such as "out", would land in this folder, so a file written
        // in spite of the error shows up here.
        EXPECT_TRUE(listing(cwd.path).empty()) << what;
    }
}

// The launcher's help says where it unpacks and which keys it takes.
TEST(Arguments, LauncherHelpNamesTheFolderAndTheKeys) {
    tempdir io;
    // Stops here on failure, since the text checks below mean nothing without the help.
    ASSERT_EQ(spawn({PEBBLEJOINER_PATH, "--help"}, {}, io / "out"), 0);
    std::string help = slurp(io / "out");
    for (const char* words : {"er-rondo.exe", "into the current folder", "Up, Down, Enter", "Ctrl-C", "Alt+Enter",
                              "q, Esc", "Exit codes"})
        EXPECT_NE(help.find(words), std::string::npos) << words << "\n" << help;
    // getline drops the newline, so a line of 79 bytes passes and one of 80 fails. Bytes are
    // counted, not columns: a character outside ASCII would count more than once in UTF-8.
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 79u) << line;
}

}  // namespace
