// The launcher in a real terminal: tmux runs build/bin/pebblejoiner in a pane
// of its own, the test types with send-keys and reads the screen with
// capture-pane, as a person at that terminal would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "tmuxpane.h"
#include "launcher/parttable.h"

#ifndef PEBBLEJOINER_PATH
#error "PEBBLEJOINER_PATH must name the launcher"
#endif

namespace {

using namespace harness;
using namespace tmuxpane;
using namespace std::chrono_literals;

// The shipped table with group programs that record, for each group, the
// files they found, the terminal's modes, whether both standard streams are
// a terminal and whether the pane showed its alternate screen while they ran.
// The program of the group named in signal_group sends signal_name to the
// launcher, then ends, or with then given goes on with that instead.
std::vector<entry> recordingtable(int signal_group = 0, const std::string& signal_name = "",
                                  const std::string& then = "exit 0\n") {
    std::vector<entry> t = shippedtable();
    int group = 0;
    bool start = true;
    for (auto& e : t) {
        if (e.name == "---" || e.name.empty()) {
            start = true;
            continue;
        }
        if (e.name == "thisfile") continue;
        if (!start) continue;
        start = false;
        ++group;
        std::string tag = "g" + std::to_string(group);
        std::string s = "d=\"$PEBBLE_REC/" + tag + "\"\n"
                        "ls > \"$d.ls\"\n"
                        "stty -g > \"$d.stty\"\n"
                        "if [ -t 0 ] && [ -t 1 ]; then echo yes > \"$d.tty\"; fi\n"
                        "$PEBBLE_TMUX display -p '#{alternate_on}' > \"$d.alt\"\n";
        if (group == signal_group)
            s += "echo $$ > \"$d.pid\"\nkill -" + signal_name + " \"$(cat \"$PEBBLE_PID\")\"\n" + then;
        else
            s += "exit 0\n";
        e.bytes = sizedscript(s, e.size);
    }
    return t;
}

// The marks of the menu stand on row r and on no other menu row.
bool marksat(const screen& s, int r) {
    for (int row = 13; row <= 16; ++row) {
        bool here = s.at(row, 20, 5) == "QXL \u25BA" && s.at(row, 57, 5) == "\u25C4 QXL";
        if (here != (row == r)) return false;
    }
    return true;
}

bool titleshown(const screen& s) {
    return s.at(10, 34, 13) == "EMBERS RONDO!" && s.at(13, 30, 21) == "1) Start Embers Rondo";
}

bool nomarks(const screen& s) {
    for (int row = 13; row <= 16; ++row)
        if (s.at(row, 20, 5) != "     " || s.at(row, 57, 5) != "     ") return false;
    return true;
}

// What every way out that can tidy leaves: the terminal in the shell's own
// modes on the normal screen, and in the folder nothing but what was there
// before the run: the distribution and the files named in also.
void expecttidy(const pane& p, const fs::path& dir, const std::string& what = {},
                std::vector<std::string> also = {}) {
    EXPECT_EQ(p.before(), p.after()) << what;
    EXPECT_FALSE(p.alternate()) << what;
    also.push_back(DIST_NAME);
    std::sort(also.begin(), also.end());
    EXPECT_EQ(listing(dir), also) << what;
}

TEST(Terminal, WithoutATerminalItSaysSoAndEndsWithOne) {
    tempdir dir;
    for (const char* term : {"xterm", "dumb"}) {
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.path.c_str()) != 0) ::_exit(120);
            int null = ::open("/dev/null", O_RDWR);
            int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(null, 0);
            if (std::string(term) == "dumb") {
                // A terminal that cannot move its cursor counts as none.
                ::setenv("TERM", term, 1);
                ::execl("/usr/bin/script", "script", "-qec", PEBBLEJOINER_PATH " 2>err", "/dev/null",
                        static_cast<char*>(nullptr));
                ::_exit(121);
            }
            ::dup2(null, 1);
            ::dup2(err, 2);
            ::execl(PEBBLEJOINER_PATH, PEBBLEJOINER_PATH, static_cast<char*>(nullptr));
            ::_exit(121);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << term;
        EXPECT_EQ(WEXITSTATUS(status), 1) << term;
        // A dumb terminal is a terminal still: the message says what it lacks.
        const std::string err = slurp(dir / "err");
        const bool dumb = std::string(term) == "dumb";
        EXPECT_EQ(err.find("standard input and output are not a terminal") != std::string::npos, !dumb)
            << term << ": " << err;
        EXPECT_EQ(err.find("(TERM=dumb) cannot show the screen") != std::string::npos, dumb) << term << ": " << err;
        EXPECT_EQ(listing(dir.path), std::vector<std::string>{"err"}) << term;
    }
}

// Needs the menu: the title screen, its marks and the cursor keys.
TEST(Terminal, TitleScreenAndMarksInTheirPlaces) {
    tempdir dir;
    writeproduction(dir.path, shippedtable());
    pane p(dir.path);
    ASSERT_TRUE(p.waitfor([](const screen& s) { return titleshown(s) && marksat(s, 13); })) << p.capture().dump();
    screen s = p.capture();
    EXPECT_EQ(s.at(8, 29, 23), "... Proudly Present ...");
    EXPECT_EQ(s.at(14, 29, 24), "2) Notes about this demo");
    EXPECT_EQ(s.at(15, 31, 20), "3) View the VKT ANSI");
    EXPECT_EQ(s.at(16, 34, 14), "4) Exit to DOS");
    EXPECT_EQ(s.at(19, 15, 51), "Select an option with numeric keypad or cursor keys");
    EXPECT_EQ(s.at(24, 33, 16), "Pebblejoiner 2.0");
    // The logo: double-line box drawing within columns 26 to 55 of rows 1 to 6.
    int glyphs = 0;
    for (int r = 1; r <= 6; ++r) {
        EXPECT_EQ(s.at(r, 1, 25), std::string(25, ' ')) << r;
        EXPECT_EQ(s.at(r, 56, 25), std::string(25, ' ')) << r;
        for (int c = 26; c <= 55; ++c) {
            std::string g = s.at(r, c, 1);
            if (g == " ") continue;
            ++glyphs;
            EXPECT_NE(std::string("\u2554\u2557\u255A\u255D\u2550\u2551").find(g), std::string::npos) << r << "," << c;
        }
    }
    EXPECT_GT(glyphs, 30);
    EXPECT_EQ(p.format("#{cursor_x},#{cursor_y}"), "62,12");

    struct step {
        const char* keys;
        int row;
    } steps[] = {{"Down", 14}, {"Down", 15}, {"Up", 14}, {"Up Up", 16}, {"Down", 13}, {"Up", 16}, {"Escape", 16},
                 {"H", 15},    {"P", 16}};
    for (const auto& st : steps) {
        p.keys(st.keys);
        // A key right behind an Escape would read as Alt with that key.
        if (std::string(st.keys) == "Escape") std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(p.waitfor([&](const screen& sc) { return marksat(sc, st.row); }))
            << st.keys << "\n" << p.capture().dump();
    }
    EXPECT_FALSE(p.ended());
    p.keys("4");
    EXPECT_EQ(p.code(), 0);
}

// Needs the menu: a break redraws the title without its marks, and the
// marks come back with the next key.
TEST(Terminal, CtrlCAndSigintRedrawTheTitleWithoutEnding) {
    tempdir dir;
    writeproduction(dir.path, shippedtable());
    pane p(dir.path);
    ASSERT_TRUE(p.waitfor([](const screen& s) { return marksat(s, 13); })) << p.capture().dump();
    p.keys("Down");
    ASSERT_TRUE(p.waitfor([](const screen& s) { return marksat(s, 14); }));
    for (int round = 0; round < 2; ++round) {
        if (round == 0) p.keys("C-c");
        else ::kill(p.pid(), SIGINT);
        EXPECT_TRUE(p.waitfor([](const screen& s) { return titleshown(s) && nomarks(s); }))
            << round << "\n" << p.capture().dump();
        EXPECT_FALSE(p.ended());
        p.keys("x");
        EXPECT_TRUE(p.waitfor([](const screen& s) { return marksat(s, 14); })) << round << "\n" << p.capture().dump();
    }
    p.keys("4");
    EXPECT_EQ(p.code(), 0);
    expecttidy(p, dir.path);
}

// Needs the menu's exit choice.
TEST(Terminal, ExitChoiceLeavesItsWordsOnTheNormalScreen) {
    tempdir dir;
    writeproduction(dir.path, shippedtable());
    pane p(dir.path);
    ASSERT_TRUE(p.waitfor([](const screen& s) { return marksat(s, 13); })) << p.capture().dump();
    p.keys("4");
    ASSERT_EQ(p.code(), 0);
    expecttidy(p, dir.path);
    screen s = p.capture();
    // What the shell wrote before stays; the last words follow it.
    EXPECT_EQ(s.at(1, 1, 19), "before the launcher") << s.dump();
    EXPECT_EQ(s.at(2, 1, 14), "See you later ") << s.dump();
    EXPECT_EQ(p.format("#{cursor_x},#{cursor_y}"), "0,2");
}

// Needs the menu: the folder is claimed when the run starts. The one who
// holds it here is the shell before the launcher.
TEST(Terminal, AnotherCopyRunningLeavesItsWordsBelowWhatWasThere) {
    tempdir dir;
    writeproduction(dir.path, shippedtable());
    paneoptions o;
    o.prelude = "exec 9<. && flock -n 9 || exit 1\n";
    pane p(dir.path, o);
    p.start();
    ASSERT_EQ(p.code(), 1) << p.capture().dump();
    expecttidy(p, dir.path);
    screen s = p.capture();
    EXPECT_EQ(s.at(1, 1, 19), "before the launcher") << s.dump();
    EXPECT_EQ(s.at(2, 1, 42), "Another copy of ER-Rondo is running here. ") << s.dump();
    EXPECT_EQ(s.dump().find("EMBERS RONDO"), std::string::npos) << s.dump();
}

// What a whole run of recordingtable's production leaves: each group's
// program had its own files and the terminal in its own modes on the normal
// screen, and nothing of the production is left.
void expectgroupsran(const pane& p, const fs::path& dir) {
    ASSERT_EQ(p.code(), 0) << p.capture().dump();
    expecttidy(p, dir);
    const char* expected_files[] = {
        "er-rondo.exe part1.exe part1a part1b part1c part1d thisfile vga256.bgi",
        "er-rondo.exe part2.exe part2a thisfile vga256.bgi",
        "er-rondo.exe part3.exe part3a thisfile vga256.bgi",
        "er-rondo.exe part4.exe part4a thisfile vga256.bgi",
        "er-rondo.exe part5.exe part5a thisfile vga256.bgi",
    };
    for (int g = 1; g <= 5; ++g) {
        fs::path base = p.rec() / ("g" + std::to_string(g));
        std::string ls = slurp(base.string() + ".ls");
        for (auto& c : ls)
            if (c == '\n') c = ' ';
        EXPECT_EQ(ls, std::string(expected_files[g - 1]) + " ") << g;
        EXPECT_EQ(slurp(base.string() + ".stty"), p.before()) << g;
        EXPECT_EQ(slurp(base.string() + ".tty"), "yes\n") << g;
        EXPECT_EQ(slurp(base.string() + ".alt"), "0\n") << g;
    }
}

TEST(Terminal, WholeRunHandsTheTerminalToEachGroupInItsOwnModes) {
    tempdir dir;
    writeproduction(dir.path, recordingtable());
    pane p(dir.path);
    p.start();
    expectgroupsran(p, dir.path);
}

// pebblejoiner itself, started beside an er-rondo.exe that pebblepack made,
// walks the table the file carries, not its own: the same production packed
// behind another launcher runs as it does unpacked.
TEST(Terminal, TheBareLauncherBesideAPackedFileRunsWhatTheFileHolds) {
    tempdir src, dir;
    std::string manifest;
    for (const entry& e : recordingtable()) {
        if (e.name == PLACEHOLDER_NAME) continue;
        if (e.name.empty() || e.name == GROUP_END_NAME) {
            if (!manifest.empty() && manifest.back() != '\n') manifest += "\n";
            continue;
        }
        spit(src / e.name, e.bytes);
        manifest += (manifest.empty() || manifest.back() == '\n' ? "" : " ") + e.name;
    }
    spit(src / "manifest", manifest);
    ASSERT_EQ(spawn({PEBBLEPACK_PATH, (src / "manifest").string(), "-o", (dir / DIST_NAME).string(), "--launcher",
                     PEBBLESIM_PATH},
                    {}, src / "out", src / "err"),
              0)
        << slurp(src / "err");
    pane p(dir.path);
    p.start();
    expectgroupsran(p, dir.path);
}

// A DOS program plays in the terminal, with no desktop at all: its picture
// drawn in the terminal's cells as the loading screen is, and a key typed
// at the terminal reaches it.
TEST(Terminal, DosProgramPlaysInTheTerminalAndTakesItsKeys) {
    if (std::system("command -v dosbox > /dev/null && command -v Xvfb > /dev/null") != 0)
        GTEST_SKIP() << "DOSBox or Xvfb is not installed; scripts/install-deps installs them";
    tempdir dir;
    std::vector<entry> t = recordingtable();
    t[1].bytes = padded(slurp(fs::path(DOS_FIXTURES) / "filler.exe"), t[1].size);  // part1.exe
    writeproduction(dir.path, t);
    // The pane has no DISPLAY.
    pane p(dir.path);
    p.start();
    // The program's green over the picture's rows, as background colours.
    auto greenrows = [&] {
        std::istringstream all(p.run("capture-pane -e -p -t t"));
        int rows = 0;
        for (std::string row; std::getline(all, row);)
            if (row.find("[42m") != std::string::npos || row.find(";42m") != std::string::npos ||
                row.find("102m") != std::string::npos || row.find("48;2;0;170;0m") != std::string::npos)
                ++rows;
        return rows;
    };
    bool shown = false;
    for (auto until = std::chrono::steady_clock::now() + 20s; !shown && std::chrono::steady_clock::now() < until;) {
        shown = greenrows() >= 20;
        if (!shown) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(shown) << p.run("capture-pane -e -p -t t");
    EXPECT_TRUE(p.alternate());
    p.keys("k");
    ASSERT_EQ(p.code(), 0) << p.capture().dump();
    EXPECT_EQ(slurp(dir.path / "KEY.LOG"), "k");
    EXPECT_EQ(p.before(), p.after());
    for (int g : {2, 3, 4, 5}) EXPECT_TRUE(fs::exists(p.rec() / ("g" + std::to_string(g) + ".ls"))) << g;
}

// Without Xvfb a DOS program needs a desktop for DOSBox's window, and a
// bare terminal has none: the launcher says what to install on the normal
// screen, waits for a key there, and goes on with the next group as after
// any program.
TEST(Terminal, DosProgramWithoutXvfbOrADesktopIsToldAndTheRunGoesOn) {
    tempdir dir;
    std::vector<entry> t = recordingtable();
    t[8].bytes = padded(slurp(fs::path(DOS_FIXTURES) / "lister.exe"), t[8].size);  // part2.exe
    writeproduction(dir.path, t);
    paneoptions o;
    o.prelude = "export PEBBLEJOINER_WITHOUT=xvfb\n";
    pane p(dir.path, o);
    p.start();
    auto told = [](const screen& s) {
        return s.has("part2.exe is a DOS program and needs Xvfb to be seen here: install the Debian pa") &&
               s.has("Press a key to go on.");
    };
    ASSERT_TRUE(p.waitfor(told)) << p.capture().dump();
    EXPECT_FALSE(p.alternate());
    EXPECT_TRUE(fs::exists(p.rec() / "g1.ls"));
    EXPECT_FALSE(fs::exists(p.rec() / "g3.ls"));
    p.keys("x");
    ASSERT_EQ(p.code(), 0) << p.capture().dump();
    for (int g : {3, 4, 5}) EXPECT_TRUE(fs::exists(p.rec() / ("g" + std::to_string(g) + ".ls"))) << g;
    // DOSBox never ran: no log, and the scrub took the group's files.
    expecttidy(p, dir.path);
}

// A group's program sends the launcher a signal. TERM, HUP and QUIT end it
// once the program has returned, tidying what was unpacked; INT is the PC's
// break, which belongs to the program while it runs, and the run goes on.
TEST(Terminal, SignalsWhileAGroupRuns) {
    struct sig {
        const char* name;
        int code;
        bool goes_on;
    } sigs[] = {{"TERM", 128 + SIGTERM, false},
                {"HUP", 128 + SIGHUP, false},
                {"INT", 0, true},
                {"QUIT", 128 + SIGQUIT, false}};
    for (const auto& sg : sigs) {
        tempdir dir;
        writeproduction(dir.path, recordingtable(2, sg.name));
        pane p(dir.path);
        p.start();
        EXPECT_EQ(p.code(), sg.code) << sg.name << "\n" << p.capture().dump();
        expecttidy(p, dir.path, sg.name);
        EXPECT_TRUE(fs::exists(p.rec() / "g2.ls")) << sg.name;
        EXPECT_EQ(fs::exists(p.rec() / "g3.ls"), sg.goes_on) << sg.name;
        screen s = p.capture();
        EXPECT_EQ(s.at(1, 1, 19), "before the launcher") << sg.name << "\n" << s.dump();
        EXPECT_EQ(s.at(2, 1, 1), " ") << sg.name << "\n" << s.dump();
    }
}

// Needs the menu: the launcher waits there when the signal comes.
TEST(Terminal, SignalsAtTheMenuRestoreTheTerminal) {
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        tempdir dir;
        writeproduction(dir.path, shippedtable());
        pane p(dir.path);
        ASSERT_TRUE(p.waitfor([](const screen& s) { return marksat(s, 13); })) << p.capture().dump();
        ::kill(p.pid(), sig);
        EXPECT_EQ(p.code(), 128 + sig) << sig;
        expecttidy(p, dir.path, std::to_string(sig));
        EXPECT_EQ(p.capture().at(1, 1, 19), "before the launcher") << sig;
    }
}

// Needs the menu to wait while the terminal changes size.
TEST(Terminal, SmallTerminalIsAskedToGrowAndTheScreenComesBack) {
    tempdir dir;
    writeproduction(dir.path, shippedtable());
    paneoptions small;
    small.cols = 60;
    small.rows = 20;
    pane p(dir.path, small);
    ASSERT_TRUE(p.waitfor([](const screen& s) { return s.has("at least 80x24") && s.has("60x20"); }))
        << p.capture().dump();
    p.run("resize-window -t t -x 80 -y 25");
    EXPECT_TRUE(p.waitfor([](const screen& s) { return titleshown(s) && marksat(s, 13); })) << p.capture().dump();
    p.run("resize-window -t t -x 79 -y 25");
    EXPECT_TRUE(p.waitfor([](const screen& s) { return s.has("79x25"); })) << p.capture().dump();
    p.run("resize-window -t t -x 100 -y 30");
    EXPECT_TRUE(p.waitfor([](const screen& s) { return titleshown(s) && marksat(s, 13); })) << p.capture().dump();
    p.keys("4");
    EXPECT_EQ(p.code(), 0);
    expecttidy(p, dir.path);
}

// Needs the menu and the viewer. Many terminals open at 80x24: the title
// (rows 1 to 24) shows whole there, and a file's view, which ends on row 25,
// is followed down to its prompt.
TEST(Terminal, EightyByTwentyFourShowsTheRowsAroundTheCursor) {
    tempdir dir;
    writeproduction(dir.path, shippedtable());
    std::string notes;
    for (int i = 1; i <= 30; ++i) notes += "notes line " + std::to_string(i) + "\n";
    spit(dir / "notes", notes);
    paneoptions o;
    o.rows = 24;
    pane p(dir.path, o);
    ASSERT_TRUE(p.waitfor([](const screen& s) { return titleshown(s) && marksat(s, 13); })) << p.capture().dump();
    screen s = p.capture();
    EXPECT_EQ(s.at(24, 33, 16), "Pebblejoiner 2.0") << s.dump();
    EXPECT_NE(s.at(1, 26, 30), std::string(30, ' ')) << "the logo's top row\n" << s.dump();
    EXPECT_EQ(p.format("#{cursor_x},#{cursor_y}"), "62,12");
    p.keys("Down");
    EXPECT_TRUE(p.waitfor([](const screen& sc) { return marksat(sc, 14); })) << p.capture().dump();

    p.keys("2");
    // The screen's last row holds the prompt, two rows below the file's end.
    ASSERT_TRUE(p.waitfor([](const screen& sc) { return sc.at(24, 1, 14) == "Press a key..."; }))
        << p.capture().dump();
    s = p.capture();
    EXPECT_EQ(s.at(22, 1, 13), "notes line 30") << s.dump();
    EXPECT_EQ(s.at(1, 1, 13), "notes line 9 ") << s.dump();
    EXPECT_EQ(p.format("#{cursor_y}"), "23");
    p.keys("x");
    EXPECT_TRUE(p.waitfor([](const screen& sc) { return titleshown(sc) && marksat(sc, 14); })) << p.capture().dump();
    EXPECT_EQ(p.capture().at(24, 33, 16), "Pebblejoiner 2.0");
    p.keys("4");
    EXPECT_EQ(p.code(), 0);
    expecttidy(p, dir.path, {}, {"notes"});
}

// Needs the menu: it waits behind the request to grow. Keys typed there act
// on nothing but the ones that leave, and those end the launcher as the exit
// choice does.
TEST(Terminal, TooSmallTerminalCanBeLeftWithQOrEscape) {
    for (const char* leave : {"q", "Escape"}) {
        tempdir dir;
        writeproduction(dir.path, shippedtable());
        paneoptions o;
        o.cols = 79;
        o.rows = 24;
        pane p(dir.path, o);
        ASSERT_TRUE(p.waitfor([](const screen& s) { return s.has("at least 80x24") && s.has("79x24"); }))
            << leave << "\n" << p.capture().dump();
        EXPECT_TRUE(p.capture().has("press q or Esc to leave")) << p.capture().dump();
        p.keys("1 Enter");
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(p.ended()) << leave;
        EXPECT_EQ(listing(dir.path), std::vector<std::string>{"er-rondo.exe"}) << leave;
        p.keys(leave);
        EXPECT_EQ(p.code(), 0) << leave << "\n" << p.capture().dump();
        expecttidy(p, dir.path, leave);
        screen s = p.capture();
        EXPECT_EQ(s.at(1, 1, 19), "before the launcher") << leave << "\n" << s.dump();
        EXPECT_TRUE(s.has("See you later")) << leave << "\n" << s.dump();
    }
}

// Needs the menu: the title screen is there to be read.
TEST(Terminal, PlainLocaleShowsTheScreenInAscii) {
    tempdir dir;
    writeproduction(dir.path, shippedtable());
    paneoptions plain;
    plain.locale = "C";
    pane p(dir.path, plain);
    ASSERT_TRUE(p.waitfor([](const screen& s) {
        return s.at(13, 20, 5) == "QXL >" && s.at(13, 57, 5) == "< QXL" && titleshown(s);
    })) << p.capture().dump();
    screen s = p.capture();
    for (const auto& r : s.rows)
        for (unsigned char c : r) EXPECT_LT(c, 0x80) << s.dump();
    std::string logo;
    for (int r = 1; r <= 6; ++r) logo += s.at(r, 26, 30);
    EXPECT_EQ(logo.find_first_not_of(" +=|"), std::string::npos) << logo;
    EXPECT_NE(logo.find('='), std::string::npos);
    p.keys("4");
    EXPECT_EQ(p.code(), 0);
}

// Where text stands on the screen: its row and column, from 1; 0, 0 when
// it does not.
std::pair<int, int> where(const screen& s, const std::string& text) {
    for (size_t r = 0; r < s.rows.size(); ++r)
        for (int c = 1; c <= 80; ++c)
            if (s.at(static_cast<int>(r) + 1, c, static_cast<int>(chars(text).size())) == text)
                return {static_cast<int>(r) + 1, c};
    return {0, 0};
}

// In a terminal that shows no pictures the loading screen is drawn in
// symbols, and its captions as text in the cells where they fall: a person
// reads them while one long file copies, and sees the clock and the bar move
// around them. In UTF-8 and in plain ASCII, through libchafa and through
// the launcher's own symbols.
TEST(Terminal, LoadingScreenCaptionsReadAsTextWhileTheClockAndBarMove) {
    const struct {
        const char* locale;
        const char* prelude;
    } cases[] = {
        {"C.UTF-8", ""},
        {"C", ""},
        {"C.UTF-8", "export PEBBLEJOINER_WITHOUT=chafa\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.prelude);
        tempdir dir;
        if (!roomfor(dir.path, uint64_t{7} << 29)) GTEST_SKIP() << "needs 3.5 GiB free for the copy";
        packlongfile(dir.path / "src", dir.path / "run", uint64_t{7} << 29, PEBBLEJOINER_PATH);
        paneoptions o;
        o.locale = c.locale;
        o.prelude = c.prelude;
        o.program = (dir.path / "run" / DIST_NAME).string();
        pane p(dir.path / "run", o);
        p.start();
        // Each caption on the row of its middle, the picture's 25 rows
        // standing for the screen's 480 pixels, centred on its middle.
        auto captions = [](const screen& s) {
            auto title = where(s, "Loading and Unpacking..."), name = where(s, "EMBERS RONDO");
            auto none = where(s, "0%"), half = where(s, "50%"), all = where(s, "100%");
            auto twelve = where(s, "12"), six = where(s, "6");
            return title.first == 3 && std::abs(title.second + 12 - 41) <= 1 && name.first == 15 &&
                   std::abs(name.second + 6 - 41) <= 1 && none.first == 21 && half.first == 21 &&
                   all.first == 21 && none.second < 10 && none.second < half.second && half.second < all.second &&
                   all.second > 60 && twelve.first == 10 && six.first == 14;
        };
        ASSERT_TRUE(p.waitfor(captions)) << p.capture().dump();
        screen before = p.capture();
        // The clock's rows and the bar's move on, however busy the machine
        // keeps the copy and the terminal, and the captions stay.
        auto moving = [](const screen& s) {
            std::string rows;
            for (int r = 9; r <= 20; ++r) rows += s.at(r, 1, 80);
            return rows;
        };
        EXPECT_TRUE(p.waitfor([&](const screen& s) { return moving(s) != moving(before); }, 10s))
            << before.dump() << p.capture().dump();
        screen after = p.capture();
        EXPECT_TRUE(captions(after)) << after.dump();
        // A request to end is acted on while the file copies, long before it
        // is out: tidily, with nothing of the production left.
        ::kill(p.pid(), SIGTERM);
        EXPECT_EQ(p.code(5s), 128 + SIGTERM);
        expecttidy(p, dir.path / "run");
    }
}

// Needs the menu: the title's colours as the terminal shows them.
TEST(Terminal, ColoursAreTheSixteenOrTheVgaPalette) {
    struct kind {
        const char* colorterm;
        const char* light_red;   // the logo
        const char* light_blue;  // the title line
    } kinds[] = {{"", "\x1b[91m", "\x1b[94m"},
                 {"truecolor", "\x1b[38;2;255;85;85m", "\x1b[38;2;85;85;255m"}};
    for (const auto& k : kinds) {
        tempdir dir;
        writeproduction(dir.path, shippedtable());
        paneoptions o;
        o.colorterm = k.colorterm;
        pane p(dir.path, o);
        ASSERT_TRUE(p.waitfor([](const screen& s) { return titleshown(s) && marksat(s, 13); })) << k.colorterm;
        std::string all = p.run("capture-pane -e -p -t t");
        std::vector<std::string> rows;
        for (size_t from = 0; from < all.size();) {
            size_t nl = all.find('\n', from);
            rows.push_back(all.substr(from, nl - from));
            from = nl == std::string::npos ? all.size() : nl + 1;
        }
        ASSERT_GE(rows.size(), 10u);
        EXPECT_NE(rows[0].find(k.light_red), std::string::npos) << k.colorterm << ": " << rows[0];
        EXPECT_NE(rows[9].find(k.light_blue), std::string::npos) << k.colorterm << ": " << rows[9];
        p.keys("4");
        EXPECT_EQ(p.code(), 0);
    }
}

// Needs the menu and the viewer: what a viewed file holds is drawn in the
// emulated screen and never reaches the terminal raw.
TEST(Terminal, ViewedFileCannotDriveTheTerminal) {
    tempdir dir;
    writeproduction(dir.path, shippedtable());
    spit(dir / "notes", "first line\n\x1b]2;pwned\a\x1b[?1049l\x1b" "c\nlast line\n");
    pane p(dir.path);
    ASSERT_TRUE(p.waitfor([](const screen& s) { return marksat(s, 13); })) << p.capture().dump();
    std::string title = p.format("#{pane_title}");
    p.keys("2");
    ASSERT_TRUE(p.waitfor([](const screen& s) { return s.has("Press a key..."); })) << p.capture().dump();
    EXPECT_TRUE(p.capture().has("first line"));
    EXPECT_TRUE(p.alternate());
    EXPECT_EQ(p.format("#{pane_title}"), title);
    p.keys("x");
    EXPECT_TRUE(p.waitfor([](const screen& s) { return titleshown(s) && marksat(s, 13); }));
    p.keys("4");
    EXPECT_EQ(p.code(), 0);
    expecttidy(p, dir.path, {}, {"notes"});
}

// ---- every way of ending ------------------------------------------------

// Whether process pid has ended (a zombie nobody reaps counts as ended).
bool gone(int pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0) return true;
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

bool waitgone(int pid, std::chrono::milliseconds limit = 15s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (gone(pid)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return gone(pid);
}

struct ending {
    const char* name;
    int number;  // 0: a real-time signal, found at run time
};

const ending TERMINAL_ENDINGS[] = {
    {"TERM", SIGTERM},     {"HUP", SIGHUP},   {"QUIT", SIGQUIT},     {"PIPE", SIGPIPE},   {"USR1", SIGUSR1},
    {"USR2", SIGUSR2},     {"ALRM", SIGALRM}, {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},   {"POLL", SIGPOLL},
    {"STKFLT", SIGSTKFLT}, {"PWR", SIGPWR},   {"XCPU", SIGXCPU},     {"RTMIN", 0},        {"RTMAX", 0},
};

void PrintTo(const ending& e, std::ostream* os) { *os << "SIG" << e.name; }

int number(const ending& e) {
    if (e.number) return e.number;
    return std::string(e.name) == "RTMIN" ? SIGRTMIN : SIGRTMAX;
}

enum class moment { menu, view, group };
const char* const MOMENT_NAMES[] = {"menu", "view", "group"};

void PrintTo(moment m, std::ostream* os) { *os << MOMENT_NAMES[static_cast<int>(m)]; }

class TerminalEnding : public ::testing::TestWithParam<std::tuple<ending, moment>> {};

// A signal at the menu, in a view, or from a group's program that then
// runs on: the launcher passes it on to that program, scrubs, gives the
// terminal back in its own modes on the normal screen, and ends with 128
// plus the signal.
TEST_P(TerminalEnding, LeavesTheTerminalAndTheFolderAsTheyWere) {
    auto [e, when] = GetParam();
    int sig = number(e);
    tempdir dir;
    writeproduction(dir.path, when == moment::group ? recordingtable(1, std::to_string(sig), "exec sleep 600\n")
                                                    : shippedtable());
    spit(dir / "notes", "the user's own notes\n");
    pane p(dir.path);
    ASSERT_TRUE(p.waitfor([](const screen& s) { return marksat(s, 13); })) << p.capture().dump();
    if (when == moment::view) {
        p.keys("2");
        ASSERT_TRUE(p.waitfor([](const screen& s) { return s.has("Press a key..."); })) << p.capture().dump();
    }
    if (when == moment::group) p.keys("1");
    else ::kill(p.pid(), sig);
    EXPECT_EQ(p.code(), 128 + sig) << p.capture().dump();
    expecttidy(p, dir.path, {}, {"notes"});
    screen s = p.capture();
    EXPECT_EQ(s.at(1, 1, 19), "before the launcher") << s.dump();
    EXPECT_EQ(s.at(2, 1, 1), " ") << s.dump();
    EXPECT_EQ(slurp(dir / "notes"), "the user's own notes\n");
    if (when == moment::group) {
        EXPECT_TRUE(gone(std::atoi(slurp(p.rec() / "g1.pid").c_str()))) << "the group's program runs on";
        EXPECT_FALSE(fs::exists(p.rec() / "g2.ls"));
    }
}

std::string terminalendingname(const ::testing::TestParamInfo<TerminalEnding::ParamType>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + MOMENT_NAMES[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(SignalsAndMoments, TerminalEnding,
                         ::testing::Combine(::testing::ValuesIn(TERMINAL_ENDINGS),
                                            ::testing::Values(moment::menu, moment::view, moment::group)),
                         terminalendingname);

// A fatal fault cannot tidy, but the terminal is the user's again, in its
// own modes on the normal screen, before the launcher dies by its signal.
TEST(Terminal, FatalFaultGivesTheTerminalBackAndDiesByItsSignal) {
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP}) {
        tempdir dir;
        writeproduction(dir.path, shippedtable());
        paneoptions o;
        o.prelude = "ulimit -c 0\n";  // no core file in the user's folder
        pane p(dir.path, o);
        ASSERT_TRUE(p.waitfor([](const screen& s) { return marksat(s, 13); })) << p.capture().dump();
        ::kill(p.pid(), sig);
        EXPECT_EQ(p.code(), 128 + sig) << sig;
        expecttidy(p, dir.path, std::to_string(sig));
        EXPECT_EQ(p.capture().at(1, 1, 19), "before the launcher") << sig;
    }
}

// Keys that signal, typed while a group's program has the terminal, are
// that program's: it sees them and the run goes on. Each program traps
// both and ends once it has seen them.
TEST(Terminal, CtrlCAndCtrlBackslashWhileAProgramRunsAreItsOwn) {
    tempdir dir;
    // The traps count what they saw in the shell itself: a count read by a
    // command substitution would end the loop early when the key's signal
    // kills the substitution's shell, whose traps are the default.
    std::string script = "d=\"$PEBBLE_REC/g1\"\n"
                         "seen=0\n"
                         "trap 'echo int >> \"$d.keys\"; seen=$((seen + 1))' INT\n"
                         "trap 'echo quit >> \"$d.keys\"; seen=$((seen + 1))' QUIT\n"
                         "echo ready > \"$d.ready\"\n"
                         "while [ \"$seen\" -lt 2 ]; do sleep 0.05; done\n"
                         "ls > \"$d.ls\"\n";
    std::vector<entry> t = recordingtable();
    t[1].bytes = sizedscript(script, t[1].size);
    writeproduction(dir.path, t);
    pane p(dir.path);
    p.start();
    auto until = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(p.rec() / "g1.ready") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(p.rec() / "g1.ready")) << p.capture().dump();
    p.keys("C-c");
    until = std::chrono::steady_clock::now() + 10s;
    while (slurp(p.rec() / "g1.keys").empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    // The shell can lose a signal that comes while it still runs the trap of
    // the one before: give it time to be back in its loop, and type again if
    // the first Ctrl-\ went by unseen.
    // On a loaded machine that can happen again: each Ctrl-\ has 3 s.
    std::this_thread::sleep_for(300ms);
    for (int tries = 0; tries < 3 && slurp(p.rec() / "g1.keys") == "int\n" && !p.ended(); ++tries) {
        p.keys("'C-\\'");
        until = std::chrono::steady_clock::now() + 3s;
        while (slurp(p.rec() / "g1.keys") == "int\n" && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(p.code(), 0) << p.capture().dump();
    EXPECT_EQ(slurp(p.rec() / "g1.keys"), "int\nquit\n");
    for (int g = 2; g <= 5; ++g) EXPECT_TRUE(fs::exists(p.rec() / ("g" + std::to_string(g) + ".ls"))) << g;
    expecttidy(p, dir.path);
}

// The state letter of process pid (R, S, T for stopped...); blank when gone.
char state(int pid) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : ' ';
}

bool waitstate(int pid, char want, std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (state(pid) != want && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return state(pid) == want;
}

bool waitfile(const fs::path& p, std::chrono::milliseconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(p) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return fs::exists(p);
}

bool shellsstopped(const screen& s) { return s.has("Stopped"); }

// Ctrl-Z at the menu stops the launcher as it stops less: the shell has the
// terminal back in its own modes on the normal screen, and fg brings the
// screen back whole, where the launcher goes on.
TEST(Terminal, CtrlZSuspendsAndFgRedrawsTheScreen) {
    tempdir dir;
    writeproduction(dir.path, shippedtable());
    paneoptions o;
    o.shell = true;
    pane p(dir.path, o);
    p.launch();
    ASSERT_TRUE(p.waitfor([](const screen& s) { return titleshown(s) && marksat(s, 13); })) << p.capture().dump();
    p.keys("C-z");
    ASSERT_TRUE(p.waitfor(shellsstopped)) << p.capture().dump();
    EXPECT_EQ(state(p.pid()), 'T');
    EXPECT_FALSE(p.alternate());
    EXPECT_EQ(p.modesnow(), p.before());
    p.keys("fg Enter");
    ASSERT_TRUE(p.waitfor([](const screen& s) { return titleshown(s) && marksat(s, 13); })) << p.capture().dump();
    EXPECT_TRUE(p.alternate());
    p.keys("Down");
    EXPECT_TRUE(p.waitfor([](const screen& s) { return marksat(s, 14); })) << p.capture().dump();
    p.keys("4");
    EXPECT_TRUE(waitgone(p.pid()));
    p.noteend();
    EXPECT_EQ(p.code(), 0) << p.capture().dump();
    expecttidy(p, dir.path);
}

// While a group's program has the terminal, Ctrl-Z is that program's: one
// that takes it goes on, with the launcher; one that stops stops the whole
// run, and fg goes on with both.
TEST(Terminal, CtrlZWhileAProgramRunsIsItsOwn) {
    tempdir dir;
    std::vector<entry> t = recordingtable();
    // Shell built-ins alone: a sleep in the loop would take the stop itself.
    std::string takes = "d=\"$PEBBLE_REC/g1\"\n"
                        "trap 'echo tstp > \"$d.keys\"' TSTP\n"
                        "echo ready > \"$d.ready\"\n"
                        "while [ ! -s \"$d.keys\" ]; do :; done\n"
                        "ls > \"$d.ls\"\n";
    t[1].bytes = sizedscript(takes, t[1].size);
    std::string stops = "d=\"$PEBBLE_REC/g2\"\n"
                        "echo $$ > \"$d.pid\"\n"
                        "while [ ! -e \"$d.go\" ]; do sleep 0.05; done\n"
                        "ls > \"$d.ls\"\n";
    t[8].bytes = sizedscript(stops, t[8].size);
    writeproduction(dir.path, t);
    paneoptions o;
    o.shell = true;
    pane p(dir.path, o);
    p.launch();
    p.start();
    ASSERT_TRUE(waitfile(p.rec() / "g1.ready")) << p.capture().dump();
    p.keys("C-z");
    ASSERT_TRUE(waitfile(p.rec() / "g2.pid")) << p.capture().dump();
    EXPECT_EQ(slurp(p.rec() / "g1.keys"), "tstp\n");
    const int program = std::atoi(slurp(p.rec() / "g2.pid").c_str());
    p.keys("C-z");
    ASSERT_TRUE(p.waitfor(shellsstopped)) << p.capture().dump();
    EXPECT_TRUE(waitstate(p.pid(), 'T'));
    EXPECT_EQ(state(program), 'T');
    p.keys("fg Enter");
    EXPECT_TRUE(waitstate(program, 'S')) << state(program);
    spit(p.rec() / "g2.go", "");
    ASSERT_TRUE(waitgone(p.pid())) << p.capture().dump();
    p.noteend();
    EXPECT_EQ(p.code(), 0) << p.capture().dump();
    for (int g = 1; g <= 5; ++g) EXPECT_TRUE(fs::exists(p.rec() / ("g" + std::to_string(g) + ".ls"))) << g;
    expecttidy(p, dir.path);
}

// A launcher killed outright while a program has the terminal: nothing of
// the program's job runs on, and the terminal is the shell's again, in its
// modes, for the shell to go on reading.
TEST(Terminal, KilledLauncherLeavesNothingRunningAndTheTerminalToTheShell) {
    tempdir dir;
    std::vector<entry> t = recordingtable();
    std::string script = "sleep 600 &\n"
                         "kill -KILL $PPID\n"
                         "exec sleep 601\n";
    t[1].bytes = sizedscript(script, t[1].size);
    writeproduction(dir.path, t);
    pane p(dir.path);
    p.start();
    EXPECT_EQ(p.code(), 128 + SIGKILL) << p.capture().dump();
    // The shell that started the launcher works in the folder too.
    const int shell = std::atoi(p.format("#{pane_pid}").c_str());
    EXPECT_EQ(leftrunning(dir.path, {shell}), std::vector<int>{});
    EXPECT_EQ(p.before(), p.after());
    EXPECT_FALSE(p.alternate());
    std::string stat = slurp("/proc/" + std::to_string(shell) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    char st;
    int ppid, pgrp, session, tty, foreground;
    fields >> st >> ppid >> pgrp >> session >> tty >> foreground;
    EXPECT_EQ(foreground, pgrp) << stat;
}

// A terminal that goes away (its window closed) hangs up on the launcher:
// it tidies and ends, whether it waited at the menu or a program ran.
TEST(Terminal, TerminalThatGoesAwayLeavesNothing) {
    enum class when { menu, program, program_ignoring_hangups };
    for (when w : {when::menu, when::program, when::program_ignoring_hangups}) {
        const int k = static_cast<int>(w);
        tempdir dir;
        // The hang-up reaches the program, whose job has the terminal, and
        // the shell, which here passes it on to nobody.
        const std::string then = w == when::program_ignoring_hangups ? "trap '' HUP\nexec sleep 600\n"
                                                                     : "exec sleep 600\n";
        writeproduction(dir.path, w == when::menu ? shippedtable() : recordingtable(1, "0", then));
        // The hang-up comes with SIGCONT, once from the terminal and again
        // when the pane's shell ends; under the sanitizers one that lands
        // while the leak checker at exit stops the launcher's threads undoes
        // the stop, and the checker waits for it for ever. Leaks are checked
        // by every other run of the launcher.
        paneoptions o;
        o.prelude = "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\n";
        pane p(dir.path, o);
        if (w != when::menu) {
            p.start();
            auto until = std::chrono::steady_clock::now() + 20s;
            while (slurp(p.rec() / "g1.pid").empty() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(20ms);
        } else {
            ASSERT_TRUE(p.waitfor([](const screen& s) { return marksat(s, 13); })) << p.capture().dump();
        }
        int launcher = p.pid();
        p.run("kill-pane -t t");
        EXPECT_TRUE(waitgone(launcher)) << k;
        EXPECT_EQ(leftrunning(dir.path), std::vector<int>{}) << k;
        EXPECT_EQ(listing(dir.path), std::vector<std::string>{"er-rondo.exe"}) << k;
    }
}

// A file size limit in the shell the launcher starts from: the title shows
// and stays while the sound device fails under the limit (SDL's disk
// driver, writing the sound to a file, stands in for a sound server that
// sizes a large file), and the first file past the limit is a write error.
TEST(Terminal, FileSizeLimitIsAWriteErrorNotAnEnd) {
    tempdir dir, side;
    writeproduction(dir.path, shippedtable());
    paneoptions o;
    // 512-byte blocks: part1.exe is larger, and half a second of sound.
    o.prelude = "ulimit -f 100\nexport SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + (side / "sound").string() + "\n";
    pane p(dir.path, o);
    ASSERT_TRUE(p.waitfor([](const screen& s) { return titleshown(s) && marksat(s, 13); })) << p.capture().dump();
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until &&
           (!fs::exists(side / "sound") || fs::file_size(side / "sound") < 51200))
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fs::file_size(side / "sound"), 51200u);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(p.ended());
    EXPECT_TRUE(titleshown(p.capture())) << p.capture().dump();
    p.keys("1");
    EXPECT_EQ(p.code(), 1) << p.capture().dump();
    expecttidy(p, dir.path);
    EXPECT_TRUE(p.capture().has("Cannot write part1.exe.")) << p.capture().dump();
}

// A display number no X server has while the test runs: its abstract
// socket bound here and never listened on, so that a client is refused and
// a server that would take the number cannot; and no socket file of it.
class deaddisplay {
public:
    deaddisplay() {
        for (int n = 97; fd_ < 0 && n < 1000; ++n) {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0) continue;
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::memcpy(a.sun_path + 1, path.data(), path.size());
            const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0) {
                fd_ = fd;
                name_ = ":" + std::to_string(n);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ~deaddisplay() {
        if (fd_ >= 0) ::close(fd_);
    }
    deaddisplay(const deaddisplay&) = delete;
    deaddisplay& operator=(const deaddisplay&) = delete;
    const std::string& name() const { return name_; }

private:
    int fd_ = -1;
    std::string name_;
};

// A desktop named in the environment that is not there (an old DISPLAY, a
// Wayland socket gone): the launcher is in the terminal, as without one, and
// the look for the desktop says nothing there, without XDG_RUNTIME_DIR too:
// the launcher's last words follow the shell's own.
TEST(Terminal, DeadDesktopMeansTheTerminal) {
    const deaddisplay dead;
    ASSERT_FALSE(dead.name().empty()) << "no display number free to hold";
    const std::string x = "export DISPLAY=" + dead.name();
    for (const std::string& env : {x + "\n", x + "\nunset XDG_RUNTIME_DIR\n", x + " SDL_VIDEODRIVER=offscreen\n",
                                   std::string("export WAYLAND_DISPLAY=pebble-gone-97\n"),
                                   std::string("export WAYLAND_DISPLAY=pebble-gone-97\nunset XDG_RUNTIME_DIR\n")}) {
        tempdir dir;
        writeproduction(dir.path, shippedtable());
        paneoptions o;
        o.prelude = env;
        pane p(dir.path, o);
        EXPECT_TRUE(p.waitfor([](const screen& s) { return titleshown(s) && marksat(s, 13); }))
            << env << p.capture().dump();
        EXPECT_TRUE(p.alternate()) << env;
        p.keys("4");
        EXPECT_EQ(p.code(), 0) << env;
        expecttidy(p, dir.path, env);
        screen s = p.capture();
        EXPECT_EQ(s.at(1, 1, 19), "before the launcher") << env << s.dump();
        EXPECT_EQ(s.at(2, 1, 14), "See you later ") << env << s.dump();
    }
}

}  // namespace
