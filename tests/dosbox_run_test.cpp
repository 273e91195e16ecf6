// Group programs that are DOS programs, run as a user runs them: the
// harness in a fresh directory, the groups' programs DOS executables of the
// tests' own that list drive C: into a log as DOSBox shows it to them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <csignal>
#include <sstream>
#include <thread>

#include "harness.h"

#ifndef DOS_FIXTURES
#error "DOS_FIXTURES must name the folder of the assembled DOS programs"
#endif

using namespace harness;

namespace {

const fs::path FIXTURES = DOS_FIXTURES;

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// What a lister wrote: the drive, every file it found with its size, and
// the size of its data file as it opened it.
struct dosview {
    std::string drive;
    std::map<std::string, uint64_t> files;
    std::string opened;
    uint64_t opened_size = 0;
};

dosview readlog(const fs::path& p) {
    dosview v;
    std::istringstream in(slurp(p));
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::string a, b;
        uint64_t n = 0;
        w >> a;
        if (a == "DRIVE") w >> v.drive;
        else if (a == "OPENED") w >> v.opened >> v.opened_size;
        else if (!a.empty() && w >> n) v.files[a] = n;
    }
    return v;
}

// A batch file of exactly size bytes that lists drive C: into BAT.LOG.
std::string batch(size_t size) {
    std::string bat = "@echo off\r\ndir /b > BAT.LOG\r\n";
    while (bat.size() + 64 < size) bat += "rem " + std::string(58, '#') + "\r\n";
    return padded(bat, size);
}

// The shipped table's layout with DOS programs for groups: an MZ .EXE for
// group 1, a .COM for group 2 and a .BAT for group 3; groups 4 and 5 keep
// their recorders, run through the shell.
std::vector<entry> dostable() {
    std::vector<entry> t = shippedtable();
    t[1].bytes = padded(slurp(FIXTURES / "lister.exe"), t[1].size);
    t[8].name = "part2.com";
    t[8].bytes = padded(slurp(FIXTURES / "lister.com"), t[8].size);
    t[11].name = "part3.bat";
    t[11].bytes = batch(t[11].size);
    return t;
}

// The files of the group that starts at entry first, as DOS names with
// their sizes, with the placeholder, the shared driver and the distribution.
std::map<std::string, uint64_t> groupfiles(const std::vector<entry>& t, size_t first, uint64_t distribution) {
    std::map<std::string, uint64_t> want = {
        {"ER-RONDO.EXE", distribution}, {"THISFILE", 0}, {"VGA256.BGI", t[3].size}};
    for (size_t k = first; k < t.size() && t[k].name != "---"; ++k) want[upper(t[k].name)] = t[k].size;
    return want;
}

std::vector<std::string> systems(const run& r) {
    std::vector<std::string> s;
    for (const auto& line : r.trace)
        if (line.rfind("system ", 0) == 0) s.push_back(line.substr(7));
    return s;
}

bool told(const run& r, const std::string& message) {
    return std::find(r.trace.begin(), r.trace.end(), "tell " + message) != r.trace.end();
}

// One group whose program is the DOS program prog (a lister for .COM and
// .EXE, a batch file for .BAT), then a group run through the shell.
std::vector<entry> onedosgroup(const std::string& prog) {
    auto t = table({{500, "thisfile"}, {2000, prog}, {300, "part1a"}, {100, "vga256.bgi"}, {123, "---"},
                    {600, "part2.exe"}, {123, "---"}, {1, ""}});
    std::string ext = upper(prog.substr(prog.find('.')));
    t[1].bytes = ext == ".BAT" ? batch(2000) : padded(slurp(FIXTURES / (ext == ".EXE" ? "lister.exe" : "lister.com")), 2000);
    return t;
}

// The names the DOS program saw on drive C:, from its log.
std::vector<std::string> seenonc(const fs::path& dir) {
    std::vector<std::string> names;
    if (fs::exists(dir / "BAT.LOG")) {
        std::istringstream in(slurp(dir / "BAT.LOG"));
        for (std::string n; in >> n;) names.push_back(n);
    }
    for (const char* log : {"COM.LOG", "EXE.LOG"})
        if (fs::exists(dir / log))
            for (const auto& [name, size] : readlog(dir / log).files) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// One whole run through DOSBox: each DOS program sees drive C: as the
// current folder holding its own files, the placeholder and the shared
// driver at their sizes; the scrub leaves only the logs; nothing lands in
// HOME or stays in the temporary folder.
TEST(Dosbox, DosGroupProgramsSeeTheirFilesOnDriveC) {
    tempdir d, home, tmp;
    auto t = dostable();
    auto tab = writeproduction(d.path, t);
    const uint64_t dist = fs::file_size(d / "er-rondo.exe");
    run r = runsim(d.path, {"--keys", "1"}, tab, {{"HOME", home.path.string()}, {"TMPDIR", tmp.path.string()}});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(systems(r), (std::vector<std::string>{"part1.exe", "part2.com", "part3.bat", "part4.exe", "part5.exe"}));

    dosview exe = readlog(d / "EXE.LOG");
    EXPECT_EQ(exe.drive, "C");
    auto want = groupfiles(t, 1, dist);
    want["EXE.LOG"] = 0;  // its own log, being written
    EXPECT_EQ(exe.files, want);
    EXPECT_EQ(exe.opened, "PART1A");
    EXPECT_EQ(exe.opened_size, t[2].size);

    dosview com = readlog(d / "COM.LOG");
    EXPECT_EQ(com.drive, "C");
    want = groupfiles(t, 8, dist);
    want["EXE.LOG"] = fs::file_size(d / "EXE.LOG");
    want["COM.LOG"] = 0;
    EXPECT_EQ(com.files, want);
    EXPECT_EQ(com.opened, "PART2A");
    EXPECT_EQ(com.opened_size, t[9].size);

    std::istringstream dir(slurp(d / "BAT.LOG"));
    std::vector<std::string> names;
    for (std::string n; dir >> n;) names.push_back(n);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"BAT.LOG", "COM.LOG", "ER-RONDO.EXE", "EXE.LOG", "PART3.BAT",
                                               "PART3A", "THISFILE", "VGA256.BGI"}));

    // The shell still runs the programs that are not DOS programs.
    EXPECT_TRUE(fs::exists(r.rec / "g4.ls"));
    EXPECT_TRUE(fs::exists(r.rec / "g5.ls"));

    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"BAT.LOG", "COM.LOG", "EXE.LOG", "er-rondo.exe"}));
    EXPECT_EQ(listing(home.path), std::vector<std::string>{});
    EXPECT_EQ(listing(tmp.path), std::vector<std::string>{});
}

// Without dosbox on PATH the user is told which package to install, and the
// run goes on with the next group; with COMSPEC set, COMSPEC runs every
// program, DOS programs too, as the command processor always did.
TEST(Dosbox, WithoutDosboxOrWithComspecNoDosboxRuns) {
    auto t = table({{500, "thisfile"}, {300, "part1.com"}, {200, "part1a"}, {100, "vga256.bgi"}, {123, "---"},
                    {300, "part2.exe"}, {123, "---"}, {1, ""}});
    t[1].bytes = padded(slurp(FIXTURES / "lister.com"), t[1].size);
    // Only shell built-ins: the test's PATH finds no programs at all.
    std::string ran = "echo ran > \"$PEBBLE_REC/g2\"\nexit 0\n";
    t[5].bytes = ran + std::string(t[5].size - ran.size(), '#');

    tempdir d, nopath;
    auto tab = writeproduction(d.path, t);
    run r = runsim(d.path, {"--keys", "1"}, tab, {{"PATH", nopath.path.string()}});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string told =
        "tell part1.com is a DOS program and needs DOSBox: install the Debian package dosbox to see it.";
    EXPECT_NE(std::find(r.trace.begin(), r.trace.end(), told), r.trace.end()) << r.err;
    EXPECT_NE(r.err.find("install the Debian package dosbox"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(r.rec / "g2"), "ran\n");
    EXPECT_EQ(listing(d.path), std::vector<std::string>{"er-rondo.exe"});

    tempdir e;
    tab = writeproduction(e.path, t);
    fs::path comspec = e.path.string() + ".comspec";
    spit(comspec, "#!/bin/sh\necho \"$@\" >> \"$PEBBLE_REC/comspec\"\n");
    fs::permissions(comspec, fs::perms::owner_all);
    r = runsim(e.path, {"--keys", "1"}, tab, {{"COMSPEC", comspec.string()}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(r.rec / "comspec"), "/c part1.com\n/c part2.exe\n");
    EXPECT_EQ(std::count_if(r.trace.begin(), r.trace.end(), [](const std::string& l) { return l.rfind("tell", 0) == 0; }),
              0);
    EXPECT_EQ(listing(e.path), std::vector<std::string>{"er-rondo.exe"});
    fs::remove(comspec);
}

// A DOS program named like one of the DOS shell's own commands is run, not
// the command: DEL.EXE deletes no .EXE, EXIT.COM ends no shell, PAUSE.BAT
// waits for no key. Every command DOSBox's shell knows, each kind of DOS
// program among them.
class DosboxCommandName : public ::testing::TestWithParam<const char*> {};

TEST_P(DosboxCommandName, AProgramNamedLikeAShellCommandIsRunAsItself) {
    const std::string prog = GetParam();
    tempdir d, tmp;
    auto t = onedosgroup(prog);
    auto tab = writeproduction(d.path, t);
    const std::string dist = slurp(d / "er-rondo.exe");
    const std::string users = "MZ the user's own program";
    spit(d / "user.exe", users);
    spit(d / "user.bat", users);
    run r = runsim(d.path, {"--keys", "1"}, tab, {{"TMPDIR", tmp.path.string()}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(systems(r), (std::vector<std::string>{prog, "part2.exe"}));
    const std::string log = upper(prog.substr(prog.find('.') + 1)) + ".LOG";
    std::vector<std::string> want = {"ER-RONDO.EXE", log, "PART1A", upper(prog), "THISFILE", "USER.BAT", "USER.EXE",
                                     "VGA256.BGI"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(seenonc(d.path), want);
    EXPECT_TRUE(fs::exists(r.rec / "g2.ls"));
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{log, "er-rondo.exe", "user.bat", "user.exe"}));
    EXPECT_TRUE(slurp(d / "er-rondo.exe") == dist);
    EXPECT_EQ(slurp(d / "user.exe"), users);
    EXPECT_EQ(slurp(d / "user.bat"), users);
    EXPECT_EQ(listing(tmp.path), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Dosbox, DosboxCommandName,
    ::testing::Values("del.exe", "del.com", "del.bat", "delete.exe", "erase.com", "copy.exe", "ren.com",
                      "rename.bat", "md.exe", "mkdir.com", "rd.bat", "rmdir.exe", "cd.com", "chdir.bat", "dir.exe",
                      "type.com", "exit.exe", "exit.bat", "call.com", "choice.exe", "pause.com", "cls.bat",
                      "echo.exe", "goto.com", "help.bat", "if.exe", "loadhigh.com", "lh.bat", "path.exe", "rem.com",
                      "set.bat", "shift.exe", "subst.com", "ver.bat", "attrib.exe", "mount.com", "config.exe"),
    [](const ::testing::TestParamInfo<const char*>& tested) {
        std::string n = tested.param;
        n[n.find('.')] = '_';
        return n;
    });

// TMPDIR holding a newline would add lines of its own to DOSBox's
// configuration (here a drive of another folder written to, and DOSBox
// ended before the program): such a TMPDIR is no place for the private
// folder, which goes to /tmp, and the configuration keeps its shape.
TEST(Dosbox, ATmpdirWithANewlineAddsNothingToTheConfiguration) {
    tempdir d, tmp, elsewhere;
    const fs::path evil = tmp.path / ("x\n[autoexec]\nmount e " + elsewhere.path.string() +
                                      "\ne:\necho injected > INJECTED.TXT\nexit\n#");
    fs::create_directories(evil);
    auto t = onedosgroup("part1.com");
    auto tab = writeproduction(d.path, t);
    run r = runsim(d.path, {"--keys", "1"}, tab, {{"TMPDIR", evil.string()}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(listing(elsewhere.path), std::vector<std::string>{});
    EXPECT_EQ(listing(evil), std::vector<std::string>{});
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"COM.LOG", "er-rondo.exe"}));
    EXPECT_NE(slurp(d / "COM.LOG").find("PART1.COM"), std::string::npos);
    EXPECT_TRUE(fs::exists(r.rec / "g2.ls"));
}

// A configuration that cannot be written whole (TMPDIR on a full disk, a
// small file system of its own) is said, and the run goes on as without
// DOSBox: DOSBox given no configuration would wait at its prompt for ever.
TEST(Dosbox, AConfigurationThatCannotBeWrittenIsSaidAndTheRunGoesOn) {
    tempdir d, tmp, bin;
    // A file system of its own needs a mount namespace, which a user may
    // make without privileges where the kernel allows it.
    if (spawn({"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=16k tmpfs \"$0\"", tmp.path.string()}, {},
              bin / "out", bin / "err") != 0)
        GTEST_SKIP() << "no mount namespace here: " << slurp(bin / "err");
    const fs::path full = bin / "onfulldisk";
    spit(full,
         "#!/bin/sh\n"
         "exec unshare -rm sh -c 'mount -t tmpfs -o size=16k tmpfs \"$TMPDIR\" || exit 125\n"
         "cat /dev/zero > \"$TMPDIR/filler\" 2>/dev/null\n"
         "exec \"$0\" \"$@\"' " +
             quote(PEBBLESIM_PATH) + " \"$@\"\n");
    fs::permissions(full, fs::perms::owner_all);
    auto t = onedosgroup("part1.com");
    auto tab = writeproduction(d.path, t);
    run r = runprogram(full, d.path, {"--keys", "1"}, tab, {{"TMPDIR", tmp.path.string()}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(told(r, "DOSBox cannot run part1.com: its configuration could not be written (No space left on device)."))
        << r.err;
    EXPECT_EQ(systems(r), (std::vector<std::string>{"part1.com", "part2.exe"}));
    EXPECT_TRUE(fs::exists(r.rec / "g2.ls"));
    EXPECT_EQ(listing(d.path), std::vector<std::string>{"er-rondo.exe"});
}

// DOSBox would take DOSBOX_SECTION_PROPERTY=VALUE from its environment over
// its configuration (here no extended memory, and 2 MB in all): the PC the
// program sees is the configuration's, 16 MB with extended memory.
TEST(Dosbox, TheEnvironmentChangesNothingOfThePcTheProgramSees) {
    tempdir d, tmp;
    auto t = onedosgroup("part1.bat");
    t[1].bytes = padded("@echo off\r\nmem > MEM.LOG\r\n", t[1].size);
    auto tab = writeproduction(d.path, t);
    run r = runsim(d.path, {"--keys", "1"}, tab,
                   {{"TMPDIR", tmp.path.string()}, {"DOSBOX_DOS_XMS", "false"}, {"dosbox_dosbox_memsize", "2"}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(slurp(d / "MEM.LOG").find("15168 Kb free extended memory"), std::string::npos) << slurp(d / "MEM.LOG");
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"MEM.LOG", "er-rondo.exe"}));
}

// DOSBox is a group's program like any other: killed with the launcher, a
// kill -9 included, rather than playing on with nobody to end it.
TEST(Dosbox, DosboxEndsWhenTheLauncherIsKilled) {
    tempdir d, tmp;
    auto t = dostable();
    t[1].name = "part1.bat";
    t[1].bytes = padded("@echo off\r\n:again\r\ngoto again\r\n", t[1].size);
    auto tab = writeproduction(d.path, t);
    run r;
    std::thread sim([&] { r = runsim(d.path, {"--keys", "1"}, tab, {{"TMPDIR", tmp.path.string()}}); });
    // DOSBox at work in the folder; the launcher is its parent.
    int launcher = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !launcher && std::chrono::steady_clock::now() < until;) {
        for (int pid : runningin(d.path)) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() != "dosbox") continue;
            std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
            std::istringstream rest(stat.substr(stat.rfind(')') + 2));
            char state;
            rest >> state >> launcher;
        }
        if (!launcher) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(launcher, 0) << "DOSBox never ran";
    ::kill(launcher, SIGKILL);
    sim.join();
    EXPECT_EQ(r.code, 128 + SIGKILL) << r.err;
    EXPECT_EQ(leftrunning(d.path), std::vector<int>{});
}

namespace {

// One group whose program is the filler: it fills the screen with green,
// notes the key it reads in KEY.LOG and ends.
std::vector<entry> fillergroup() {
    auto t = onedosgroup("part1.exe");
    t[1].bytes = padded(slurp(FIXTURES / "filler.exe"), t[1].size);
    return t;
}

// A picture file of the headless display: its size and its pixels as
// 0xRRGGBB.
struct ppm {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
};

ppm readppm(const fs::path& p) {
    std::istringstream in(slurp(p));
    std::string magic;
    ppm pic;
    int most = 0;
    in >> magic >> pic.w >> pic.h >> most;
    in.get();
    for (int i = 0; i < pic.w * pic.h; ++i) {
        uint32_t rgb = 0;
        for (int c = 0; c < 3; ++c) rgb = rgb << 8 | static_cast<unsigned char>(in.get());
        pic.px.push_back(rgb);
    }
    return pic;
}

// The pictures the headless display recorded in run r.
std::vector<fs::path> picturesof(const run& r) {
    std::vector<fs::path> found;
    for (const auto& s : r.screens)
        if (s.extension() == ".ppm") found.push_back(s);
    return found;
}

// The DISPLAY in process pid's environment; empty if it has none.
std::string displayof(int pid) {
    const std::string vars = slurp("/proc/" + std::to_string(pid) + "/environ");
    const size_t at = vars.find(std::string("\0DISPLAY=", 9));
    return at == std::string::npos ? "" : vars.substr(at + 9, vars.find('\0', at + 1) - at - 9);
}

bool xvfbinstalled() { return std::system("command -v Xvfb > /dev/null 2>&1") == 0; }

// The X servers whose command line holds text.
std::vector<int> serversholding(const std::string& text) {
    std::vector<int> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmd = slurp(e.path() / "cmdline");
        std::string program = cmd.substr(0, cmd.find('\0'));
        if (fs::path(program).filename() == "Xvfb" && cmd.find(text) != std::string::npos) found.push_back(std::stoi(pid));
    }
    return found;
}

// The unix sockets of the machine, by their inodes, with their names
// ('@' first for an abstract one); listening only, where asked.
std::map<uint64_t, std::string> unixsockets(bool listening) {
    std::map<uint64_t, std::string> found;
    std::istringstream in(slurp("/proc/net/unix"));
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string slot, refs, protocol, flags, type, state, path;
        uint64_t inode = 0;
        if (!(w >> slot >> refs >> protocol >> flags >> type >> state >> inode)) continue;
        w >> path;
        // __SO_ACCEPTCON: the socket listens.
        if (!listening || (std::stoul(flags, nullptr, 16) & 0x10000)) found[inode] = path;
    }
    return found;
}

// The listening unix sockets process pid holds, by their inodes.
std::map<uint64_t, std::string> listeningof(int pid) {
    const auto all = unixsockets(true);
    std::map<uint64_t, std::string> held;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(f.path(), ec).string();
        if (target.rfind("socket:[", 0) != 0) continue;
        auto it = all.find(std::stoull(target.substr(8)));
        if (it != all.end()) held.insert(*it);
    }
    return held;
}

// When process pid started, in clock ticks since boot; 0 if it is gone.
uint64_t startedat(int pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    if (stat.rfind(')') == std::string::npos) return 0;
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 22 && rest >> field;) ++i;  // state is field 3, the start field 22
    uint64_t at = 0;
    rest >> at;
    return at;
}

// Process pid, started at born, runs still (a zombie's files are closed).
bool living(int pid, uint64_t born) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    if (stat.rfind(')') == std::string::npos || startedat(pid) != born) return false;
    const char state = stat[stat.rfind(')') + 2];
    return state != 'Z' && state != 'X';
}

// The X servers' lock files in /tmp that name process pid.
std::vector<std::string> locksof(int pid) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/tmp", ec)) {
        const std::string n = e.path().filename();
        if (n.rfind(".X", 0) != 0 || n.size() < 8 || n.compare(n.size() - 5, 5, "-lock") != 0) continue;
        std::istringstream in(slurp(e.path()));
        int named = 0;
        if (in >> named && named == pid) found.push_back(e.path());
    }
    return found;
}

}  // namespace

// The DOS part plays on the launcher's own screen: the headless display
// records its pictures, which hold the program's green whole and nothing of
// DOSBox's own start, and the script's next key reaches the program.
TEST(Dosbox, ThePrivateScreensPicturesAreRecordedAndTheScriptsKeyReachesTheProgram) {
    if (!xvfbinstalled()) GTEST_SKIP() << "Xvfb is not installed; scripts/install-deps installs it";
    tempdir d, tmp;
    auto tab = writeproduction(d.path, fillergroup());
    run r = runsim(d.path, {"--keys", "1 k"}, tab, {{"TMPDIR", tmp.path.string()}});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<fs::path> pictures = picturesof(r);
    ASSERT_FALSE(pictures.empty()) << "no picture recorded";
    // The first is the program's green, whole; after the key the program
    // may show its text mode's black before it ends.
    ppm first = readppm(pictures[0]);
    EXPECT_EQ(first.w, 640);
    EXPECT_EQ(first.h, 480);
    EXPECT_EQ(std::count(first.px.begin(), first.px.end(), 0x00A800u), 640 * 480) << pictures[0];
    EXPECT_NE(std::find(r.trace.begin(), r.trace.end(), "picture 640x480"), r.trace.end());
    EXPECT_EQ(slurp(d / "KEY.LOG"), "k");
    EXPECT_EQ(listing(tmp.path), std::vector<std::string>{});
}

// A batch file's program shows too: DOSBox names the program the batch
// runs, not the batch, and its picture is the one recorded.
TEST(Dosbox, ABatchFilesProgramIsShown) {
    if (!xvfbinstalled()) GTEST_SKIP() << "Xvfb is not installed; scripts/install-deps installs it";
    tempdir d, tmp;
    auto t = onedosgroup("part1.bat");
    t[1].bytes = padded("@echo off\r\nFILL.EXE\r\n", t[1].size);
    t[2].name = "fill.exe";
    t[2].bytes = padded(slurp(FIXTURES / "filler.exe"), t[2].size);
    auto tab = writeproduction(d.path, t);
    run r = runsim(d.path, {"--keys", "1 k"}, tab, {{"TMPDIR", tmp.path.string()}});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<fs::path> pictures = picturesof(r);
    ASSERT_FALSE(pictures.empty()) << "no picture recorded";
    ppm first = readppm(pictures[0]);
    EXPECT_EQ(std::count(first.px.begin(), first.px.end(), 0x00A800u), 640 * 480) << pictures[0];
    EXPECT_EQ(slurp(d / "KEY.LOG"), "k");
}

// The script's keys reach the program as the PC's keys: a capital with its
// Shift, Enter, and a break as the program's own Ctrl-C, not the launcher's.
struct doskey {
    const char* name;
    const char* key;    // the script's word
    const char* noted;  // what the program notes
};

void PrintTo(const doskey& k, std::ostream* os) { *os << k.name; }

class DosboxKey : public ::testing::TestWithParam<doskey> {};

TEST_P(DosboxKey, ReachesTheProgramOnThePrivateScreen) {
    if (!xvfbinstalled()) GTEST_SKIP() << "Xvfb is not installed; scripts/install-deps installs it";
    const doskey& k = GetParam();
    tempdir d, tmp;
    auto tab = writeproduction(d.path, fillergroup());
    run r = runsim(d.path, {"--keys", std::string("1 ") + k.key}, tab, {{"TMPDIR", tmp.path.string()}});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(d / "KEY.LOG"), k.noted);
    EXPECT_TRUE(fs::exists(r.rec / "g2.ls")) << "the run did not go on";
}

INSTANTIATE_TEST_SUITE_P(Keys, DosboxKey,
                         ::testing::Values(doskey{"Capital", "K", "K"}, doskey{"Digit", "7", "7"},
                                           doskey{"Enter", "enter", "\r"}, doskey{"Escape", "esc", "\x1b"},
                                           doskey{"BreakIsCtrlC", "break", "\x03"}),
                         [](const ::testing::TestParamInfo<doskey>& tested) { return std::string(tested.param.name); });

// With Xvfb hidden the DOS part runs unseen, on SDL's dummy drivers, as it
// did before the launcher had a screen of its own: nothing is recorded,
// and the program runs all the same.
TEST(Dosbox, WithoutXvfbThePartRunsUnseen) {
    tempdir d, tmp;
    auto t = onedosgroup("part1.com");
    auto tab = writeproduction(d.path, t);
    run r = runsim(d.path, {"--keys", "1"}, tab, {{"TMPDIR", tmp.path.string()}, {"PEBBLEJOINER_WITHOUT", "xvfb"}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(slurp(d / "COM.LOG").find("PART1.COM"), std::string::npos);
    EXPECT_EQ(std::count_if(r.trace.begin(), r.trace.end(), [](const std::string& l) { return l.rfind("picture", 0) == 0; }),
              0);
}

// A server of the user's that listens only on its socket file (or in
// another network namespace) keeps its number: the private screen takes
// another, or the user's new windows would reach the private screen by the
// abstract socket libX11 tries first.
TEST(Dosbox, ThePrivateScreenTakesNoNumberOfALiveServer) {
    if (!xvfbinstalled()) GTEST_SKIP() << "Xvfb is not installed; scripts/install-deps installs it";
    tempdir d, tmp;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t users = ::fork();
    if (users == 0) {
        ::close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-nolisten", "local", "-screen", "0",
                 "64x64x24", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    std::string number;
    for (char c; ::read(ready[0], &c, 1) == 1 && c != '\n';) number += c;
    ::close(ready[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    auto tab = writeproduction(d.path, fillergroup());
    run r;
    std::thread sim([&] { r = runsim(d.path, {"--keys", "1 k"}, tab, {{"TMPDIR", tmp.path.string()}}); });
    std::string display;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         display.empty() && std::chrono::steady_clock::now() < until;) {
        for (int pid : runningin(d.path)) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() != "dosbox") continue;
            display = displayof(pid);
        }
        if (display.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sim.join();
    ::kill(users, SIGTERM);
    ::waitpid(users, nullptr, 0);
    ASSERT_EQ(display.substr(0, 1), ":") << "DOSBox is not on a screen of the launcher's";
    EXPECT_NE(display, ":" + number);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(d / "KEY.LOG"), "k");
}

// Nothing of the private screen outlives the run, however it ends: no
// server, nothing in its folder, no socket or lock under /tmp.
struct ending {
    const char* name;
    const char* keys;
    bool kill9;  // the launcher is killed once the picture shows
};

void PrintTo(const ending& e, std::ostream* os) { *os << e.name; }

class DosboxScreenEnding : public ::testing::TestWithParam<ending> {};

TEST_P(DosboxScreenEnding, LeavesNothingOfThePrivateScreen) {
    if (!xvfbinstalled()) GTEST_SKIP() << "Xvfb is not installed; scripts/install-deps installs it";
    const ending& e = GetParam();
    tempdir d, tmp;
    auto tab = writeproduction(d.path, fillergroup());
    const fs::path shots = d.path.string() + ".out/screens";
    run r;
    std::thread sim([&] { r = runsim(d.path, {"--keys", e.keys}, tab, {{"TMPDIR", tmp.path.string()}}); });
    // DOSBox at work in the folder, on the screen its environment names.
    int launcher = 0, dosbox = 0;
    std::string display;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !dosbox && std::chrono::steady_clock::now() < until;) {
        for (int pid : runningin(d.path)) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() != "dosbox") continue;
            std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
            std::istringstream rest(stat.substr(stat.rfind(')') + 2));
            char state;
            rest >> state >> launcher;
            display = displayof(pid);
            dosbox = pid;
        }
        if (!dosbox) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(dosbox, 0) << "DOSBox never ran";
    ASSERT_EQ(display.substr(0, 1), ":") << "DOSBox is not on a screen of the launcher's";
    const std::string number = display.substr(1);
    // The run's server, known by its pid and its sockets: other tests'
    // servers come and go meanwhile, and may take the same number once it
    // is free, before the run ends or after.
    const std::vector<int> servers = serversholding(tmp.path.string());
    ASSERT_EQ(servers.size(), 1u) << "no one server for the run";
    const int server = servers[0];
    const uint64_t born = startedat(server);
    const auto held = listeningof(server);
    EXPECT_NE(std::find_if(held.begin(), held.end(), [&](const auto& s) { return s.second == "@/tmp/.X11-unix/X" + number; }),
              held.end())
        << "DOSBox's screen is not the run's server's";
    std::map<std::string, uint64_t> files;  // its sockets' names in the file system, by their inodes
    for (const auto& [inode, path] : held) {
        struct stat st;
        if (path.rfind('/', 0) == 0 && ::lstat(path.c_str(), &st) == 0) files[path] = st.st_ino;
    }
    if (e.kill9) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < until;) {
            bool shown = false;
            std::error_code ec;
            for (const auto& f : fs::directory_iterator(shots, ec)) shown = shown || f.path().extension() == ".ppm";
            if (shown) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(launcher, SIGKILL);
    }
    sim.join();
    if (e.kill9) EXPECT_EQ(r.code, 128 + SIGKILL) << r.err;
    else EXPECT_EQ(r.code, std::string(e.keys).find("sig:") != std::string::npos ? 128 + SIGTERM : 0) << r.err;
    EXPECT_EQ(leftrunning(d.path), std::vector<int>{});
    // The guard's kill is not waited for by anyone but the kernel. A
    // process that is ending loses its command line before its files: it
    // has ended once it is a zombie or gone.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         living(server, born) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(living(server, born)) << "the server outlived the run";
    EXPECT_EQ(serversholding(tmp.path.string()), std::vector<int>{});
    // DOSBox's own folder, its configuration and log, is the one thing a
    // kill -9 leaves: the launcher removes it when DOSBox has ended.
    std::vector<std::string> left = listing(tmp.path);
    std::erase_if(left, [&](const std::string& n) { return e.kill9 && n.rfind("pebble-dosbox-", 0) == 0; });
    EXPECT_EQ(left, std::vector<std::string>{});
    // Nothing the server held or named outlives it: no socket of its, in
    // any process, no socket file of its, no lock file naming it.
    const auto now = unixsockets(false);
    for (const auto& [inode, path] : held) EXPECT_EQ(now.count(inode), 0u) << path << " is still open";
    for (const auto& [path, inode] : files) {
        struct stat st;
        EXPECT_FALSE(::lstat(path.c_str(), &st) == 0 && st.st_ino == inode) << path << " is left";
    }
    EXPECT_EQ(locksof(server), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Endings, DosboxScreenEnding,
                         ::testing::Values(ending{"Normal", "1 k", false}, ending{"RequestToEnd", "1 sig:TERM", false},
                                           ending{"KillNine", "1", true}),
                         [](const ::testing::TestParamInfo<ending>& tested) { return std::string(tested.param.name); });
