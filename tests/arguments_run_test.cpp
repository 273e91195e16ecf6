// The programs' arguments as a user tries them: --help and --version answer
// on standard output and end with 0; anything else is a usage error, named
// on standard error, with exit code 2, and nothing is started or written.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

#ifndef PEBBLEJOINER_PATH
#error "PEBBLEJOINER_PATH must name the launcher"
#endif
#ifndef PEBBLEJOINER_DEMO_PATH
#error "PEBBLEJOINER_DEMO_PATH must name the sample's player"
#endif
#ifndef PEBBLEPACK_PATH
#error "PEBBLEPACK_PATH must name the distribution builder"
#endif

namespace {

using namespace harness;

// A distribution whose launcher is pebblejoiner itself, as it is shipped.
fs::path packdistribution(const fs::path& dir) {
    // The one manifest line names all three files, and the tests expect it to come out as "3 files
    // in 1 group". Adding a file or a line here changes the listings, EXTRACTED and the summary
    // that pebblepack prints when it builds.
    spit(dir / "part1.exe", "exit 0\n");
    spit(dir / "part1a", "data");
    spit(dir / "vga256.bgi", "driver");
    spit(dir / "manifest", "part1.exe part1a vga256.bgi\n");
    // The file's name is part of the expected text: the launcher cases look for messages beginning
    // "er-rondo.exe: " although the program is started by its full path.
    fs::path dist = dir / "er-rondo.exe";
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return nothing and cannot stand in
    // a function that returns a value. A failed build is recorded and the path still returned, so
    // the cases that use it will fail after it.
    EXPECT_EQ(spawn({PEBBLEPACK_PATH, (dir / "manifest").string(), "-o", dist.string(), "--launcher",
                     PEBBLEJOINER_PATH}),
              0);
    return dist;
}

// Every file under dir, by its path from dir, sorted.
std::vector<std::string> tree(const fs::path& dir) {
    // Folders are listed as well as files, so an extraction into "out" gives "out" before
    // "out/part1.exe". An empty folder left behind would show up too.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
    // The iterator gives entries in no specified order, while the result is compared element by
    // element with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// One run of a program and all that it may show for it. The tables fill the members by position,
// so their order matters, and only the last may be left out.
struct argcase {
    std::string program;
    std::vector<std::string> args;
    int code;
    // Three strengths of check: an empty string demands no output at all, "pebblepack 1\n" would
    // have to be the whole output, and "out: 3 files" only has to start it.
    std::string out;                // what standard output begins with, all of it when it ends a line
    // Only a prefix, but one ending in a newline pins the first line exactly: "-o needs a value\n"
    // does not match "-o needs a value, not '-q'\n".
    std::string err;                // what standard error begins with (empty: nothing)
    // Sorted as tree() sorts, folders included. Left out, it means that the run must leave
    // nothing, which is how the usage errors are held to writing no file.
    std::vector<std::string> made = {};  // what the run leaves in its fresh folder
};

// Runs each case by itself and checks exit code, both outputs and the files left. The checks are
// all EXPECT, so a failing row is reported and the rows after it still run.
void runcases(const std::vector<argcase>& cases) {
    for (const auto& c : cases) {
        // Two folders, because the captured outputs would otherwise be found by tree() among the
        // files the program made.
        tempdir cwd, io;
        // The arguments go as separate strings, so an empty one stays an argument of its own, as
        // the rows with "" need.
        std::vector<std::string> argv = {c.program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The label that tells a failing row from the others. Each argument is quoted, so that an
        // empty one can be seen.
        std::string what = fs::path(c.program).filename().string();
        for (const auto& a : c.args) what += " '" + a + "'";
        // No desktop: an argument that slipped through would start the
        // terminal display, or fail for want of one, not end with 0 or 2.
        int code = spawn(argv, cwd.path, io / "out", io / "err", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
        EXPECT_EQ(code, c.code) << what;
        std::string out = slurp(io / "out"), err = slurp(io / "err");
        // The order of these tests matters: back() must not be called on an empty string. In the
        // last branch rfind from position 0 can match only at the very start, which makes it a
        // prefix test.
        if (c.out.empty()) EXPECT_EQ(out, "") << what;
        else if (c.out.back() == '\n') EXPECT_EQ(out, c.out) << what;
        else EXPECT_EQ(out.rfind(c.out, 0), 0u) << what << ": " << out;
        // A usage error says what was wrong on its first line; the usage
        // follows it.
        if (c.err.empty()) EXPECT_EQ(err, "") << what;
        else EXPECT_EQ(err.substr(0, c.err.size()), c.err) << what << ": " << err;
        // Checked after failures as well as successes: a command that ended with 2 but had already
        // created its output would be caught here.
        EXPECT_EQ(tree(cwd.path), c.made) << what;
    }
}

// Kept in byte order, since it is compared with tree()'s sorted result: '.' comes before 'a', so
// "part1.exe" precedes "part1a".
const std::vector<std::string> EXTRACTED = {"part1.exe", "part1a", "vga256.bgi"};
// What tree() finds after an extraction into a new folder dir: the folder itself, then its files.
// under("x", {"part1a"}) gives "x" and "x/part1a". The names must come sorted, as they are not
// sorted here.
std::vector<std::string> under(const std::string& dir, const std::vector<std::string>& names = EXTRACTED) {
    std::vector<std::string> paths = {dir};
    for (const auto& n : names) paths.push_back(dir + "/" + n);
    return paths;
}

// The launcher, bare and inside a distribution, reads its options as GNU
// tools do: --opt=value, abbreviations, -- and any order, with one action.
TEST(Arguments, LauncherFormsAndUsageErrors) {
    // The distribution lies inside this folder, so it is held until the test returns.
    tempdir production;
    const std::string dist = packdistribution(production.path).string();
    const std::string bare = PEBBLEJOINER_PATH;
    // Has no newline at its end, so runcases() takes it as a beginning and leaves the rest of the
    // index unchecked.
    const std::string listed = "er-rondo.exe: 3 files in 1 group, with CRC-32 checksums\nindex";
    // Some rows work as pairs. "--" alone counts as no argument, so the launcher goes on and ends
    // with 1 for want of a display. "-d" after --extract is read as an option, but is a folder's
    // name when attached with "=" or placed after "--". An escape byte in an unknown option must
    // come back as the text \x1B, never raw: a short option names that one byte, a long one the
    // whole word.
    runcases({
        {bare, {"--help"}, 0, "usage: pebblejoiner [--list | --check | --extract DIR | --help | --version]", ""},
        {bare, {"-h"}, 0, "usage: pebblejoiner [--list", ""},
        {bare, {"--he"}, 0, "usage: pebblejoiner [--list", ""},
        {bare, {"--version"}, 0, "pebblejoiner " PEBBLE_VERSION "\n", ""},
        {bare, {"--"}, 1, "", "pebblejoiner: no display"},
        {bare, {"1"}, 2, "", "pebblejoiner: unexpected argument '1', see --help\n"},
        {bare, {"-x"}, 2, "", "pebblejoiner: unknown option '-x', see --help\n"},
        {bare, {"-hx"}, 2, "", "pebblejoiner: unknown option '-x', see --help\n"},
        {bare, {"--kyes=1"}, 2, "", "pebblejoiner: unknown option '--kyes', see --help\n"},
        {bare, {"--list=x"}, 2, "", "pebblejoiner: --list takes no value, see --help\n"},
        {bare, {"--help", "--version"}, 2, "", "pebblejoiner: --version does not go with --help, see --help\n"},
        {bare, {"--help", "x"}, 2, "", "pebblejoiner: unexpected argument 'x' after --help, see --help\n"},
        {bare, {"-h", "-h"}, 2, "", "pebblejoiner: -h given twice, see --help\n"},
        {bare, {""}, 2, "", "pebblejoiner: unexpected argument '', see --help\n"},
        {bare, {"-\x1b[2J"}, 2, "", "pebblejoiner: unknown option '-\\x1B', see --help\n"},
        {bare, {"--\x1b[2J"}, 2, "", "pebblejoiner: unknown option '--\\x1B[2J', see --help\n"},
        // The distribution names itself in its messages, and the launcher
        // it carries by the launcher's own name.
        {dist, {"--help"}, 0, "usage: er-rondo.exe [--list | --check | --extract DIR | --help | --version]", ""},
        {dist, {"--version"}, 0, "pebblejoiner " PEBBLE_VERSION "\n", ""},
        {dist, {"--lis"}, 0, listed, ""},
        {dist, {"--list", "--", }, 0, listed, ""},
        {dist, {"--extract=out"}, 0, "part1.exe\npart1a\nvga256.bgi", "", under("out")},
        {dist, {"--ex", "out"}, 0, "part1.exe\npart1a\nvga256.bgi", "", under("out")},
        {dist, {"out", "--extract"}, 0, "part1.exe\npart1a\nvga256.bgi", "", under("out")},
        {dist, {"--extract", "--", "-d"}, 0, "part1.exe\npart1a\nvga256.bgi", "", under("-d")},
        {dist, {"--extract=-d"}, 0, "part1.exe\npart1a\nvga256.bgi", "", under("-d")},
        {dist, {"--extract", "-d"}, 2, "", "er-rondo.exe: unknown option '-d', see --help\n"},
        {dist, {"--extract"}, 2, "", "er-rondo.exe: --extract needs a DIR, see --help\n"},
        {dist, {"--extract="}, 2, "", "er-rondo.exe: --extract needs a DIR, see --help\n"},
        {dist, {"--extract", ""}, 2, "", "er-rondo.exe: --extract needs a DIR, see --help\n"},
        {dist, {"--extract", "a", "b"}, 2, "", "er-rondo.exe: unexpected argument 'b' after --extract DIR, see --help\n"},
        {dist, {"--extract=a", "b"}, 2, "", "er-rondo.exe: unexpected argument 'b' after --extract DIR, see --help\n"},
        {dist, {"--check", "x"}, 2, "", "er-rondo.exe: unexpected argument 'x' after --check, see --help\n"},
        {dist, {"--check", "--list"}, 2, "", "er-rondo.exe: --list does not go with --check, see --help\n"},
        {dist, {"--extract", "a", "--check"}, 2, "", "er-rondo.exe: --check does not go with --extract, see --help\n"},
        {dist, {"-x"}, 2, "", "er-rondo.exe: unknown option '-x', see --help\n"},
    });
}

// pebblepack's options around an action's FILE in any order, and a value
// never taken from the option after it.
TEST(Arguments, PebblepackFormsAndUsageErrors) {
    tempdir production;
    const std::string dist = packdistribution(production.path).string();
    const std::string manifest = (production.path / "manifest").string();
    const std::string pack = PEBBLEPACK_PATH;
    // Unlike the launcher, which names itself by its file name, pebblepack names the distribution
    // by the path it was given, so the full path is expected here.
    const std::string listed = dist + ": 3 files in 1 group, with CRC-32 checksums\nindex";
    // The rows with a plain "manifest" name a file that is not in the fresh folder, so the usage
    // error has to be found before any attempt to open it. Short options may be joined: "-oout"
    // carries its value, "-qq" is -q twice, and "-q=1" is -q followed by the unknown letter "=".
    // After "--" even "-o" is an operand. Extraction without -d writes straight into the current
    // folder, hence EXTRACTED with no folder before it.
    runcases({
        {pack, {"--help"}, 0, "usage: pebblepack [-q | -v] MANIFEST -o OUT [--launcher PATH]", ""},
        {pack, {"--version"}, 0, "pebblepack " PEBBLE_VERSION "\n", ""},
        {pack, {"--vers"}, 0, "pebblepack " PEBBLE_VERSION "\n", ""},
        {pack, {}, 2, "", "usage: pebblepack [-q | -v] MANIFEST -o OUT"},
        {pack, {"--help", "manifest"}, 2, "", "pebblepack: unexpected argument 'manifest' after --help\n"},
        {pack, {"-q", "--help"}, 2, "", "pebblepack: -q does not go with --help\n"},
        {pack, {"--version", "--help"}, 2, "", "pebblepack: --help does not go with --version\n"},
        {pack, {"--kyes", "manifest"}, 2, "", "pebblepack: unknown option '--kyes'\n"},
        {pack, {"--kyes=1", "manifest"}, 2, "", "pebblepack: unknown option '--kyes'\n"},
        {pack, {"-\x1b"}, 2, "", "pebblepack: unknown option '-\\x1B'\n"},
        {pack, {"--l", dist}, 2, "", "pebblepack: ambiguous option '--l': --list or --launcher\n"},
        {pack, {"--list=x", "--check=y"}, 2, "", "pebblepack: --check does not go with --list\n"},
        {pack, {"-q=1", dist}, 2, "", "pebblepack: unknown option '-='\n"},
        // Building.
        {pack, {manifest, "-o", "out"}, 0, "out: 3 files in 1 group", "", {"out"}},
        {pack, {"-oout", "-q", manifest}, 0, "", "", {"out"}},
        {pack, {"--launcher=" PEBBLEJOINER_PATH, manifest, "-o", "out"}, 0, "out: 3 files", "", {"out"}},
        {pack, {"--", manifest, "-o"}, 2, "", "pebblepack: unexpected argument '-o'\n"},
        {pack, {"manifest"}, 2, "", "pebblepack: missing -o OUT, where to write the distribution\n"},
        {pack, {"manifest", "-o"}, 2, "", "pebblepack: -o needs a value\n"},
        {pack, {"manifest", "-o", "-q"}, 2, "", "pebblepack: -o needs a value, not '-q'\n"},
        {pack, {"manifest", "-o", "--", "out"}, 2, "", "pebblepack: -o needs a value, not '--'\n"},
        {pack, {"manifest", "-o", ""}, 2, "", "pebblepack: -o needs a value\n"},
        {pack, {"manifest", "--la"}, 2, "", "pebblepack: --launcher needs a value\n"},
        {pack, {"-o", "out"}, 2, "", "pebblepack: missing MANIFEST\n"},
        {pack, {"a", "b", "-o", "out"}, 2, "", "pebblepack: unexpected argument 'b'\n"},
        {pack, {"manifest", "-o", "a", "-o", "b"}, 2, "", "pebblepack: -o given twice\n"},
        {pack, {"-q", "-v", "manifest"}, 2, "", "pebblepack: -v does not go with -q\n"},
        {pack, {"-qq", "manifest"}, 2, "", "pebblepack: -q given twice\n"},
        // Listing and checking: FILE attached, or the operand wherever it is.
        {pack, {"--list", dist}, 0, listed, ""},
        {pack, {"--lis=" + dist}, 0, listed, ""},
        {pack, {dist, "--list"}, 0, listed, ""},
        {pack, {"--list", "--", dist}, 0, listed, ""},
        {pack, {"--check", "-q", dist}, 0, "", ""},
        {pack, {"-q", "--check", dist}, 0, "", ""},
        {pack, {"--list", "-q", dist}, 2, "", "pebblepack: -q does not go with --list\n"},
        {pack, {"--list", dist, "-q"}, 2, "", "pebblepack: -q does not go with --list\n"},
        {pack, {"--list"}, 2, "", "pebblepack: --list needs a FILE\n"},
        {pack, {"--check="}, 2, "", "pebblepack: --check needs a FILE\n"},
        {pack, {"--check", dist, "--list", dist}, 2, "", "pebblepack: --list does not go with --check\n"},
        {pack, {"--check", dist, "part1a"}, 2, "", "pebblepack: unexpected argument 'part1a'\n"},
        {pack, {"--list", dist, "-d", "out"}, 2, "", "pebblepack: -d goes only with --extract\n"},
        // Extracting: FILE, then the NAMEs, -d anywhere.
        {pack, {"--extract", dist}, 0, "part1.exe\npart1a\nvga256.bgi", "", EXTRACTED},
        {pack, {"--extract", "-d", "x", dist, "part1a"}, 0, "part1a\n/", "", under("x", {"part1a"})},
        {pack, {"--extract=" + dist, "-dx"}, 0, "part1.exe\npart1a\nvga256.bgi", "", under("x")},
        {pack, {"-q", "--extract", dist, "-d", "x", "--", "part1a"}, 0, "", "", under("x", {"part1a"})},
        {pack, {"--extract"}, 2, "", "pebblepack: --extract needs a FILE\n"},
        {pack, {"--extract", dist, "-d"}, 2, "", "pebblepack: -d needs a value\n"},
        {pack, {"--extract", dist, "-d", "-q"}, 2, "", "pebblepack: -d needs a value, not '-q'\n"},
        {pack, {"--extract", dist, "-o", "out"}, 2, "", "pebblepack: -o does not go with --extract\n"},
        {pack, {"-v", "--extract", dist}, 2, "", "pebblepack: -v does not go with --extract\n"},
    });
}

// pebblesim, the harness's launcher, keeps a parser of its own.
TEST(Arguments, PebblesimUsageErrors) {
    // These messages end without the "see --help" that the launcher's carry. In the last row '7'
    // alone would be a hex digit, so the value must be refused for what follows it.
    runcases({
        {PEBBLESIM_PATH, {"--help"}, 0, "usage: pebblesim [--keys SCRIPT]", ""},
        {PEBBLESIM_PATH, {"--version"}, 0, "pebblesim " PEBBLE_VERSION "\n", ""},
        {PEBBLESIM_PATH, {"--kyes", "1"}, 2, "", "pebblesim: unknown option '--kyes'\n"},
        {PEBBLESIM_PATH, {"--keys"}, 2, "", "pebblesim: --keys needs a value\n"},
        {PEBBLESIM_PATH, {"--colour", "7G"}, 2, "", "pebblesim: --colour takes a hex attribute, not '7G'\n"},
    });
}

// The package's player of the sample takes --help and --version alone.
TEST(Arguments, DemoTakesHelpAndVersionAlone) {
    const std::string demo = PEBBLEJOINER_DEMO_PATH;
    // The second of two options is reported here as an unexpected argument, where the launcher
    // says that it "does not go with" the first. The help rows stop at "Plays", which checks the
    // usage line whole and the start of the next.
    runcases({
        {demo, {"--help"}, 0, "usage: pebblejoiner-demo [--help | --version]\nPlays", ""},
        {demo, {"-h"}, 0, "usage: pebblejoiner-demo [--help | --version]\nPlays", ""},
        {demo, {"--version"}, 0, "pebblejoiner-demo " PEBBLE_VERSION "\n", ""},
        {demo, {"--help", "x"}, 2, "", "pebblejoiner-demo: unexpected argument 'x' after --help, see --help\n"},
        {demo, {"--version", "--help"}, 2, "",
         "pebblejoiner-demo: unexpected argument '--help' after --version, see --help\n"},
        {demo, {"-x"}, 2, "", "pebblejoiner-demo: unknown option '-x', see --help\n"},
        {demo, {"show"}, 2, "", "pebblejoiner-demo: unexpected argument 'show', see --help\n"},
    });
}

// What is written to a full standard output is lost, and said to be: the
// command ends with 1, however little or much it had to say.
TEST(Arguments, FullStandardOutputIsAnError) {
    tempdir production;
    const std::string dist = packdistribution(production.path).string();
    // A table longer than standard output's buffer, which fills up and
    // fails before the end.
    tempdir many;
    // All names stay on one line, separated by spaces: the three files and then data0 to data199,
    // 203 in all. The closing newline is added only when the manifest is written.
    std::string manifest = "part1.exe part1a vga256.bgi";
    spit(many / "part1.exe", "exit 0\n");
    spit(many / "part1a", "aa");
    spit(many / "vga256.bgi", "bb");
    for (int i = 0; i < 200; ++i) {
        std::string name = "data" + std::to_string(i);
        spit(many / name, name);
        manifest += " " + name;
    }
    spit(many / "manifest", manifest + "\n");
    const std::string longdist = (many / "long.exe").string();
    // ASSERT, since the rows on the long table mean nothing without this file. No launcher is
    // named because the distribution is only read by pebblepack and never started. Its summary
    // goes to a file, out of the test's own output.
    ASSERT_EQ(spawn({PEBBLEPACK_PATH, (many / "manifest").string(), "-o", longdist}, {}, many / "packed"), 0);
    // The reason is the system's text for ENOSPC, the error that /dev/full gives to every write.
    const std::string full = "cannot write the standard output: No space left on device\n";
    // Short and long outputs fail at different moments: a few lines may sit in the buffer until it
    // is flushed at the end, while the table of 203 files overflows it on the way. Both must give
    // the same message. The demo's row expects no reason after it.
    struct {
        std::vector<std::string> argv;
        std::string err;
    } cases[] = {
        {{PEBBLEJOINER_PATH, "--help"}, "pebblejoiner: " + full},
        {{PEBBLEJOINER_PATH, "--version"}, "pebblejoiner: " + full},
        {{dist, "--list"}, "er-rondo.exe: " + full},
        {{dist, "--check"}, "er-rondo.exe: " + full},
        {{dist, "--extract", "out"}, "er-rondo.exe: " + full},
        {{PEBBLEPACK_PATH, "--help"}, "pebblepack: " + full},
        {{PEBBLEPACK_PATH, "--version"}, "pebblepack: " + full},
        {{PEBBLEPACK_PATH, "--list", dist}, "pebblepack: " + full},
        {{PEBBLEPACK_PATH, "--check", dist}, "pebblepack: " + full},
        {{PEBBLEPACK_PATH, "--list", longdist}, "pebblepack: " + full},
        {{PEBBLEPACK_PATH, "-v", "--check", longdist}, "pebblepack: " + full},
        {{PEBBLEJOINER_DEMO_PATH, "--version"}, "pebblejoiner-demo: cannot write the standard output\n"},
    };
    for (const auto& c : cases) {
        // A fresh folder for each row, as the one with --extract may write its files there before
        // its output fails.
        tempdir cwd, io;
        // Reads argv[1] unchecked, so a row needs at least one argument after the program.
        std::string what = c.argv[0] + " " + c.argv[1];
        // The code is 1, not the 2 of a usage error: the command was understood but its answer
        // could not be delivered.
        EXPECT_EQ(spawn(c.argv, cwd.path, "/dev/full", io / "err", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}), 1)
            << what;
        // Compared whole, so the failure must be reported once and nothing else said, however many
        // writes were refused.
        EXPECT_EQ(slurp(io / "err"), c.err) << what;
    }
}

// The launcher's help says where it unpacks and which keys it takes.
TEST(Arguments, LauncherHelpNamesTheFolderAndTheKeys) {
    tempdir io;
    // With a failed run there would be no help to look through, so the test stops here.
    ASSERT_EQ(spawn({PEBBLEJOINER_PATH, "--help"}, {}, io / "out"), 0);
    std::string help = slurp(io / "out");
    // Each phrase is searched for as it stands, so wrapping the help in the middle of one, such as
    // "into the current folder", fails the test though no word is missing.
    for (const char* words : {"er-rondo.exe", "into the current folder", "Up, Down, Enter", "Ctrl-C", "Alt+Enter",
                              "q, Esc", "Exit codes"})
        EXPECT_NE(help.find(words), std::string::npos) << words << "\n" << help;
    std::istringstream lines(help);
    // getline drops the newline, so 79 counts the text alone and leaves a column free on a
    // terminal 80 wide. The size is in bytes, so a character outside ASCII would count more than
    // once.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 79u) << line;
}

}  // namespace
