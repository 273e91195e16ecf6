// A text program's own terminal as the window shows it: what the program
// writes, read through libvterm, comes out as cells of the window's font in
// the VGA's colours (and any other the program names), and keys typed go
// back as the terminal's sequences.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"
#include "platform/display/window/ptyscreen.h"
#include "platform/ptyrun.h"

namespace {

// The program's end is one side of a socket pair; the screen reads the other.
class PtyScreen : public ::testing::Test {
protected:
    // A skip returns before the sockets exist, which leaves both ends at -1. Both ends are
    // non-blocking, so a read with nothing waiting fails at once instead of hanging the test.
    void SetUp() override {
        if (!dos::ptyscreen::available()) GTEST_SKIP() << "libvterm is not installed (libvterm-dev)";
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
        screen = std::make_unique<dos::ptyscreen>(ends[1]);
        cells.resize(static_cast<size_t>(dos::TEXT_ROWS) * dos::TEXT_COLS);
    }
    // The screen goes before its descriptor is closed under it. The check for -1 covers a test
    // that was skipped in SetUp.
    void TearDown() override {
        screen.reset();
        for (int fd : ends)
            if (fd >= 0) ::close(fd);
    }
    // Plays the program writing, then has the screen read it, and passes on take's answer to
    // whether anything changed. The string must fit the socket's buffer whole, since a short write
    // fails the expectation.
    bool write(const std::string& s) {
        EXPECT_EQ(::write(ends[0], s.data(), s.size()), static_cast<ssize_t>(s.size()));
        return screen->take();
    }
    // What the program read since last asked.
    std::string sent() {
        // Reads until the non-blocking socket runs dry, so the next call sees only what was sent
        // after this one.
        std::string out;
        char buf[256];
        for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    // Renders the whole screen anew on each call, then indexes it by rows: with 80 columns, row 1,
    // column 79 is cell 159. The reference points into the shared vector, so a later call rewrites
    // what an earlier one returned. Row and column count from 0 and are not checked.
    const dos::rgbcell& at(int row, int col) {
        screen->cells(cells.data());
        return cells[static_cast<size_t>(row) * dos::TEXT_COLS + static_cast<size_t>(col)];
    }

    // The program's end is 0, the screen's is 1; -1 stands for not open.
    int ends[2] = {-1, -1};
    std::unique_ptr<dos::ptyscreen> screen;
    std::vector<dos::rgbcell> cells;
};

// The palette is in the VGA's order, not the terminal's: SGR 31 is red, which is 4 here, and SGR
// 44 is blue, which is 1.
uint32_t vga(int i) { return dos::vga_palette[i]; }

TEST_F(PtyScreen, StartsBlankInGreyOnBlackWithTheCursorHome) {
    const dos::rgbcell& c = at(24, 79);
    EXPECT_EQ(c.ch, ' ');
    EXPECT_EQ(c.fg, vga(7));
    EXPECT_EQ(c.bg, vga(0));
    EXPECT_EQ(screen->curx(), 0);
    EXPECT_EQ(screen->cury(), 0);
    EXPECT_TRUE(screen->cursorshown());
}

// Bold adds 8 to the foreground, so green 2 becomes 10. Reverse turns 33;41, brown 6 on red 4,
// into 4 on 6. Index 208 is 192 into the colour cube, 5*36 + 2*6 + 0, so its levels 5, 2, 0 times
// 0x33 give FF6600.
TEST_F(PtyScreen, ColoursAreTheVgasOwnAndAnyOtherAsItsRgb) {
    struct row {
        const char* name;
        std::string sgr;
        uint32_t fg, bg;
    } rows[] = {
        {"Default", "0", vga(7), vga(0)},
        {"RedOnBlue", "31;44", vga(4), vga(1)},
        {"BoldBrightens", "1;32", vga(10), vga(0)},
        {"BrightCyanOnBrown", "96;43", vga(11), vga(6)},
        {"ReverseSwaps", "7;33;41", vga(4), vga(6)},
        // libvterm's cube and ramp: steps of 0x33, greys from 8 in steps of 10 or 11.
        {"Indexed208", "38;5;208", 0xFF6600, vga(0)},
        {"GreyRamp", "48;5;244", vga(7), 0x858585},
        {"TrueColour", "38;2;1;2;3;48;2;250;128;7", 0x010203, 0xFA8007},
    };
    // Homing first puts the X in the same cell for every row of the table, and the closing reset
    // keeps one row's attributes from reaching the next.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write("\033[H\033[" + r.sgr + "mX\033[0m");
        const dos::rgbcell& c = at(0, 0);
        EXPECT_EQ(c.ch, 'X');
        EXPECT_EQ(c.fg, r.fg);
        EXPECT_EQ(c.bg, r.bg);
    }
}

TEST_F(PtyScreen, ClearingInAColourFillsTheScreenAndTextLandsAtTheCursor) {
    // Erasing paints with the current background, so blue must be set before the clear; the cell
    // at 12, 40 gets no text and shows it. The Z goes in the last column of the last row, and the
    // A still on row 0 proves that this does not scroll.
    EXPECT_TRUE(write("\033[0;44m\033[2J\033[HA line\r\n\033[25;80HZ"));
    EXPECT_EQ(at(0, 0).ch, 'A');
    EXPECT_EQ(at(0, 4).ch, 'n');
    EXPECT_EQ(at(12, 40).bg, vga(1));
    EXPECT_EQ(at(24, 79).ch, 'Z');
    EXPECT_EQ(at(24, 79).bg, vga(1));
    EXPECT_FALSE(write("")) << "nothing new, nothing changed";
}

TEST_F(PtyScreen, UnicodeShowsInCodePage437AndWhatItLacksAsAQuestionMark) {
    // The first four characters take columns 0 to 3; the wide one takes 4 and 5. A cell holds a
    // glyph number of the font, so the face is 0x01, a picture here and not a control code.
    write("\u2554\u2550\u00e9\u263a\u4e2d");
    EXPECT_EQ(at(0, 0).ch, 0xC9);
    EXPECT_EQ(at(0, 1).ch, 0xCD);
    EXPECT_EQ(at(0, 2).ch, dos::cp437fromunicode(U'\u00e9'));
    EXPECT_EQ(at(0, 3).ch, 0x01);
    EXPECT_EQ(at(0, 4).ch, '?');
    EXPECT_EQ(at(0, 5).ch, ' ') << "a wide character's second cell";
}

TEST_F(PtyScreen, CursorFollowsTheProgramAndHidesWhenItSaysSo) {
    // The sequence gives row then column, counted from 1, while curx and cury count from 0: 5;10
    // becomes x 9, y 4.
    write("\033[5;10H");
    EXPECT_EQ(screen->curx(), 9);
    EXPECT_EQ(screen->cury(), 4);
    write("\033[?25l");
    EXPECT_FALSE(screen->cursorshown());
    write("\033[?25h");
    EXPECT_TRUE(screen->cursorshown());
}

TEST_F(PtyScreen, KeysGoToTheProgramAsTheTerminalsSequences) {
    using dos::termkey;
    // The press is a function because characters, named keys and modifiers go through different
    // calls of type. Control keeps the low five bits of the letter, so c, 0x63, is sent as 0x03;
    // Alt puts an escape before it.
    struct row {
        const char* name;
        std::function<void()> press;
        std::string bytes;
    } rows[] = {
        {"Letter", [&] { screen->type(U'a'); }, "a"},
        {"Accented", [&] { screen->type(U'\u00e9'); }, "\xC3\xA9"},
        {"Enter", [&] { screen->type(termkey::enter); }, "\r"},
        {"Backspace", [&] { screen->type(termkey::backspace); }, "\x7F"},
        {"Tab", [&] { screen->type(termkey::tab); }, "\t"},
        {"Escape", [&] { screen->type(termkey::escape); }, "\033"},
        {"Up", [&] { screen->type(termkey::up); }, "\033[A"},
        {"Left", [&] { screen->type(termkey::left); }, "\033[D"},
        {"PageDown", [&] { screen->type(termkey::pgdn); }, "\033[6~"},
        {"F1", [&] { screen->type(termkey::f1); }, "\033OP"},
        {"F12", [&] { screen->type(termkey::f12); }, "\033[24~"},
        {"CtrlC", [&] { screen->type(U'c', {.ctrl = true}); }, "\x03"},
        {"AltX", [&] { screen->type(U'x', {.alt = true}); }, "\033x"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        r.press();
        EXPECT_EQ(sent(), r.bytes);
    }
}

// The request for the cursor's position is answered on the same socket that carries keys. The
// reply counts from 1 like the move before it, so the same 3;7 comes back.
TEST_F(PtyScreen, QueriesAreAnsweredToTheProgram) {
    write("\033[3;7H\033[6n");
    EXPECT_EQ(sent(), "\033[3;7R");
}

// What a hostile program writes: each case goes to a screen of its own in a
// child process, which must take it in, keep the cursor on the screen and
// show text after it; a case that spins or crashes the emulator fails by
// itself here, and does not take the whole suite with it.
std::string repeated(const std::string& unit, size_t times) {
    std::string s;
    s.reserve(unit.size() * times);
    for (size_t k = 0; k < times; ++k) s += unit;
    return s;
}

// The name only labels a failure and need not be unique: the cases made for one final byte share
// it.
struct hostile {
    const char* name;
    std::string bytes;
};

// Built once, at the first call, and kept for the life of the process, so the returned reference
// stays good. The parent makes the list before it forks, and the children find it ready.
const std::vector<hostile>& hostiles() {
    static const std::vector<hostile> rows = [] {
        // The first is the largest 32-bit signed value, where adding one to a count or position
        // would overflow; the second is too large even for 64 bits.
        const std::string huge = "2147483647", huger = "99999999999999999999";
        std::vector<hostile> r = {
            {"RepeatWithNothingPrinted", "\033[" + huge + "b"},
            {"RepeatOfOneWithNothingPrinted", "\033[b"},
            {"RepeatAfterAControl", "\001\033[5b"},
            {"RepeatAfterALoneCombiningMark", "\xCC\x81\033[5b"},
            {"RepeatAfterAnEncodedC1", "\xC2\x85\033[5b"},
            {"RepeatHugeAfterALetter", "x\033[" + huge + "b"},
            {"RepeatHugerThanALong", "x\033[" + huger + "b"},
            {"RepeatFlood", "x" + repeated("\033[80b", 20000)},
            {"SeventeenArguments", "\033[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17H"},
            {"SeventeenPrivateArguments", "\033[?1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17h"},
            {"SeventeenSubArguments", "\033[1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17m"},
            {"LongSgrList", "\033[" + repeated("1;", 5000) + "31m"},
            {"HundredThousandSeparators", "\033[" + repeated(";", 100000) + "m"},
            {"HundredThousandDigits", "\033[" + repeated("9", 100000) + "C"},
            {"ManyLeaders", "\033[" + repeated("?", 1000) + "25l"},
            {"ManyIntermediates", "\033[1" + repeated(" ", 1000) + "q"},
            {"ArgumentsAfterAControl", "\033[1;2\n;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17m"},
            {"CsiInsideOsc", "\033]0;\033[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17m"},
            {"CsiInsideDcs", "\033P\033[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17m"},
            {"UnterminatedOsc", "\033]0;" + repeated("a", 1 << 20)},
            {"UnterminatedDcs", "\033P" + repeated("q", 1 << 20)},
            {"UnterminatedApc", "\033_" + repeated("a", 1 << 20)},
            {"EncodedC1Flood", repeated("\xC2\x85", 100000) + "x"},
            {"CombiningFlood", "x" + repeated("\xCC\x81", 100000)},
            {"AlignmentFlood", repeated("\033#8", 2000)},
            {"ResetFlood", repeated("\033c", 2000)},
            {"ClearFlood", repeated("\033[2J", 2000)},
            {"AlternateScreenFlood", repeated("\033[?1049h\033[?1049l", 2000)},
            {"InsertModeFlood", "\033[4h" + repeated("x", 100000)},
            {"ReversedMargins", "\033[25;1r\033[" + huge + "L\033[" + huge + "M"},
            {"ZeroMargins", "\033[0;0r\033[" + huge + "S\033[" + huge + "T"},
            {"HugeMargins", "\033[" + huge + ";" + huge + "r\033[" + huge + "S"},
            {"ReversedSideMargins", "\033[?69h\033[80;1s\033[" + huge + "@\033[" + huge + "P"},
            {"HugeSideMargins", "\033[?69h\033[" + huge + ";" + huge + "s\033[" + huge + "@"},
            {"OneCellMargins", "\033[?69h\033[5;5s\033[5;5r\033[5;5Hx\033[" + huge + "b\033[" + huge + "L"},
            {"OriginModeWithMargins", "\033[?6h\033[20;10r\033[" + huge + ";" + huge + "H\033[" + huge + "A"},
        };
        // Each final byte is tried with one argument at the 32-bit limit, one beyond 64 bits, and
        // two at the limit.
        for (const char* op : {"@", "P", "L", "M", "X", "C", "D", "A", "B", "E", "F", "G", "d", "S", "T", "I", "Z",
                               "a", "e", "`", "J", "K", "g", "t", "x", "n", "c"}) {
            r.push_back({op, "\033[" + huge + op});
            r.push_back({op, "\033[" + huger + op});
            r.push_back({op, "\033[" + huge + ";" + huge + op});
        }
        return r;
    }();
    return rows;
}

// In the child: the case, then the screen shown anew.
[[noreturn]] void takehostile(const std::string& bytes) {
    // Never returns: the exit code tells the parent what went wrong, 10 meaning that no sockets
    // could be made. It leaves by _exit so that the test framework's exit handlers and the output
    // buffers copied by the fork do not run or print twice.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends) != 0) ::_exit(10);
    {
        dos::ptyscreen screen(ends[1]);
        // Fed directly and not through the socket, whose buffer could not hold the megabyte cases
        // in one write.
        screen.feed(bytes.data(), bytes.size());
        int x = screen.curx(), y = screen.cury();
        if (x < 0 || x >= dos::TEXT_COLS || y < 0 || y >= dos::TEXT_ROWS) ::_exit(11);
        // Whatever string or sequence the case left open is ended first.
        const std::string after = "\030\033\\\033[0m\033[r\033[?69l\033[?6l\033[4l\033[H\033[2Jok";
        screen.feed(after.data(), after.size());
        std::vector<dos::rgbcell> cells(static_cast<size_t>(dos::TEXT_ROWS) * dos::TEXT_COLS);
        screen.cells(cells.data());
        if (cells[0].ch != 'o' || cells[1].ch != 'k' || screen.curx() != 2 || screen.cury() != 0) ::_exit(12);
    }
    ::_exit(0);
}

TEST_F(PtyScreen, HostileSequencesNeitherSpinNorCrashTheEmulator) {
    for (const hostile& h : hostiles()) {
        // Cut to 40 bytes, since some cases are a megabyte long.
        SCOPED_TRACE(h.name + (" " + h.bytes.substr(0, 40)));
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) takehostile(h.bytes);
        // Far more than any case takes; a spinning emulator never ends.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        pid_t r;
        // With WNOHANG, waitpid gives 0 while the child still runs, so r is 0 after the loop only
        // if time ran out.
        while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The second wait blocks until the killed child is reaped, so none is left behind. The
        // exit check is then skipped, as it would report the same case twice.
        if (r == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the emulator spins";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                    : "exit " + std::to_string(WEXITSTATUS(status)) +
                                          " (11: cursor off the screen, 12: no text after)");
    }
}

// REP repeats the character before it, a row's worth at most, and nothing
// when no character came before; the arguments past the 16th are dropped.
TEST_F(PtyScreen, RepeatAndLongListsKeepTheirMeaningWithinBounds) {
    write("\033[2147483647b");
    EXPECT_EQ(screen->curx(), 0) << "nothing to repeat";
    // The x is at column 0 and its three copies at 1 to 3, so the y lands at 4.
    write("x\033[3by");
    EXPECT_EQ(at(0, 3).ch, 'x');
    EXPECT_EQ(at(0, 4).ch, 'y');
    // The huge count is cut to 80 copies: 79 fill the row after the original and the last wraps to
    // column 0 of the next.
    write("\033[2;1H\xE2\x95\x90\033[2147483647b");
    EXPECT_EQ(at(1, 79).ch, 0xCD);
    EXPECT_EQ(at(2, 0).ch, 0xCD) << "the copies wrap as text does";
    EXPECT_EQ(at(2, 1).ch, ' ') << "a row's worth at most";
    // Of these 22 arguments the first 16 are 34 and fifteen 1s, bold blue, which is 1 + 8 = 9. The
    // 32 comes last and is dropped; had it counted, the colour would be green, 10.
    write("\033[4;1H\033[34;" + repeated("1;", 20) + "32mB\033[0m");
    EXPECT_EQ(at(3, 0).fg, vga(9)) << "the first 16 arguments still apply";
    // A colour level far out of range must not cost the letter after it; the colour it gets is
    // left open.
    write("\033[5;1H\033[38;2;" + std::string("99999;0;0mC"));
    EXPECT_EQ(at(4, 0).ch, 'C');
    // The first two arguments still place the cursor, at row 1, column 2, which is y 0, x 1.
    write("\033[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17H");
    EXPECT_EQ(screen->cury(), 0);
    EXPECT_EQ(screen->curx(), 1);
}

// A flood is taken a few milliseconds' worth at a time: take returns while
// the program's output still waits.
TEST_F(PtyScreen, TakeReturnsWhileAnExpensiveFloodStillWaits) {
    // Three bytes fill a whole screen with a test pattern, so little input makes much work.
    const std::string unit = repeated("\033#8", 1000);
    size_t put = 0;
    // Writes until the socket refuses more. A last write may stop inside a sequence, which does
    // not matter here.
    for (ssize_t n; (n = ::write(ends[0], unit.data(), unit.size())) > 0;) put += static_cast<size_t>(n);
    ASSERT_GT(put, unit.size());
    screen->take();
    // A poll with no timeout reports unread bytes without consuming them.
    pollfd in = {ends[1], POLLIN, 0};
    EXPECT_EQ(::poll(&in, 1, 0), 1) << "take read all of " << put << " bytes in one go";
}

// A program on a pseudo-terminal of its own: 80x25, the terminal of a
// session that is the program's alone.
TEST(PtyRun, ProgramHasATerminalOfEightyByTwentyFiveInASessionOfItsOwn) {
    // Field 6 of a process's stat file on Linux is its session, which equals the shell's own
    // number only if the shell leads that session.
    std::string script = "echo \"$(stty size) $TERM $COLUMNS\"; [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo own";
    char sh[] = "/bin/sh", c[] = "-c";
    char* argv[] = {sh, c, script.data(), nullptr};
    std::string e1 = "TERM=dumb", e2 = "COLUMNS=132", e3 = "HOME=/nowhere";
    char* env[] = {e1.data(), e2.data(), e3.data(), nullptr};
    // The caller's TERM and COLUMNS must go, since they describe another terminal; HOME passes
    // through, and the new values follow it.
    std::vector<std::string> penv = dos::detail::ptyenv(env, "xterm-256color");
    EXPECT_EQ(penv, (std::vector<std::string>{"HOME=/nowhere", "TERM=xterm-256color", "COLORTERM=truecolor"}));
    // These pointers lead into penv's strings, so penv must stay unchanged until the program has
    // started.
    std::vector<char*> envp;
    for (auto& v : penv) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid;
    int master = -1, slave = -1;
    ASSERT_EQ(dos::detail::startonpty(&pid, &master, &slave, sh, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The terminal passes output on a moment after it is written.
    std::string out;
    char buf[256];
    pollfd in = {master, POLLIN, 0};
    // The inner loop ends only when a read yields nothing, so it needs a non-blocking master. The
    // slave is held open until the output is in, because a master whose last slave has closed
    // reports a hang-up.
    while (out.find("own\r\n") == std::string::npos && ::poll(&in, 1, 5000) == 1)
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(slave);
    ::close(master);
    // Rows come before columns. The blank before the first line end is where the removed COLUMNS
    // would have stood, and the terminal turns each newline into \r\n.
    EXPECT_EQ(out, "25 80 xterm-256color \r\nown\r\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
