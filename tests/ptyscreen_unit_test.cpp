// A text program's own terminal as the window shows it: what the program
// writes, read through libvterm, comes out as cells of the window's font in
// the VGA's colours (and any other the program names), and keys typed go
// back as the terminal's sequences.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/display/window/ptyscreen.h"
#include "platform/ptyrun.h"

namespace {

// The program's end is one side of a socket pair; the screen reads the other.
class PtyScreen : public ::testing::Test {
protected:
    // A skip here leaves screen null and ends at -1, and gtest still runs TearDown, so that checks
    // each descriptor before closing it. Both ends are non-blocking, which lets sent() read until
    // nothing is left without hanging.
    void SetUp() override {
        if (!dos::ptyscreen::available()) GTEST_SKIP() << "libvterm is not installed (libvterm-dev)";
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
        screen = std::make_unique<dos::ptyscreen>(ends[1]);
        cells.resize(static_cast<size_t>(dos::TEXT_ROWS) * dos::TEXT_COLS);
    }
    void TearDown() override {
        screen.reset();
        for (int fd : ends)
            if (fd >= 0) ::close(fd);
    }
    // Returns what take() reports: whether the bytes changed the screen. The string must fit the
    // socket's buffer, since nothing reads it before take().
    bool write(const std::string& s) {
        EXPECT_EQ(::write(ends[0], s.data(), s.size()), static_cast<ssize_t>(s.size()));
        return screen->take();
    }
    // What the program read since last asked.
    std::string sent() {
        std::string out;
        char buf[256];
        for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    // Row and column count from 0. Each call refreshes the whole of cells, so a reference from an
    // earlier call shows the new contents too.
    const dos::rgbcell& at(int row, int col) {
        screen->cells(cells.data());
        return cells[static_cast<size_t>(row) * dos::TEXT_COLS + static_cast<size_t>(col)];
    }

    int ends[2] = {-1, -1};
    std::unique_ptr<dos::ptyscreen> screen;
    std::vector<dos::rgbcell> cells;
};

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

// The terminal numbers red 1 and blue 4, the VGA the other way round, so 31 becomes vga(4) and 44
// becomes vga(1). Bold adds 8: green is 2 and comes out as 10. Index 208 is 192 past the cube's
// start at 16, and 192 = 5*36 + 2*6 + 0 gives FF, 66, 00.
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
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each case writes over the same cell and resets the attributes afterwards, so no colour
        // carries over into the next.
        write("\033[H\033[" + r.sgr + "mX\033[0m");
        const dos::rgbcell& c = at(0, 0);
        EXPECT_EQ(c.ch, 'X');
        EXPECT_EQ(c.fg, r.fg);
        EXPECT_EQ(c.bg, r.bg);
    }
}

TEST_F(PtyScreen, ClearingInAColourFillsTheScreenAndTextLandsAtTheCursor) {
    // The background is set before the erase, which fills with the current one; cell (12, 40) gets
    // its blue that way. Positions in the sequences count from 1, so 25;80 is at(24, 79). Z in the
    // last corner must not scroll the A away.
    EXPECT_TRUE(write("\033[0;44m\033[2J\033[HA line\r\n\033[25;80HZ"));
    EXPECT_EQ(at(0, 0).ch, 'A');
    EXPECT_EQ(at(0, 4).ch, 'n');
    EXPECT_EQ(at(12, 40).bg, vga(1));
    EXPECT_EQ(at(24, 79).ch, 'Z');
    EXPECT_EQ(at(24, 79).bg, vga(1));
    EXPECT_FALSE(write("")) << "nothing new, nothing changed";
}

TEST_F(PtyScreen, UnicodeShowsInCodePage437AndWhatItLacksAsAQuestionMark) {
    write("\u2554\u2550\u00e9\u263a\u4e2d");
    EXPECT_EQ(at(0, 0).ch, 0xC9);
    EXPECT_EQ(at(0, 1).ch, 0xCD);
    EXPECT_EQ(at(0, 2).ch, dos::cp437fromunicode(U'\u00e9'));
    EXPECT_EQ(at(0, 3).ch, 0x01);
    EXPECT_EQ(at(0, 4).ch, '?');
    EXPECT_EQ(at(0, 5).ch, ' ') << "a wide character's second cell";
}

TEST_F(PtyScreen, CursorFollowsTheProgramAndHidesWhenItSaysSo) {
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
        // sent() empties the socket, so each case sees its own key's bytes only.
        EXPECT_EQ(sent(), r.bytes);
    }
}

TEST_F(PtyScreen, QueriesAreAnsweredToTheProgram) {
    write("\033[3;7H\033[6n");
    EXPECT_EQ(sent(), "\033[3;7R");
}

// A program on a pseudo-terminal of its own: 80x25, the terminal of a
// session that is the program's alone.
TEST(PtyRun, ProgramHasATerminalOfEightyByTwentyFiveInASessionOfItsOwn) {
    // Field 6 of /proc/PID/stat is the session's id, which equals the shell's own pid, $$, only
    // when the shell leads the session. stty prints rows before columns.
    std::string script = "echo \"$(stty size) $TERM $COLUMNS\"; [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo own";
    char sh[] = "/bin/sh", c[] = "-c";
    char* argv[] = {sh, c, script.data(), nullptr};
    std::string e1 = "TERM=dumb", e2 = "COLUMNS=132", e3 = "HOME=/nowhere";
    char* env[] = {e1.data(), e2.data(), e3.data(), nullptr};
    // The caller's TERM is replaced and its COLUMNS dropped; HOME passes through.
    std::vector<std::string> penv = dos::detail::ptyenv(env, "xterm-256color");
    EXPECT_EQ(penv, (std::vector<std::string>{"HOME=/nowhere", "TERM=xterm-256color", "COLORTERM=truecolor"}));
    std::vector<char*> envp;
    for (auto& v : penv) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid;
    int master = -1, slave = -1;
    ASSERT_EQ(dos::detail::startonpty(&pid, &master, &slave, sh, argv, envp.data()), 0);
    int status = 0;
    // Waiting before reading works because the output is short: a program that filled the
    // terminal's buffer would block and never exit.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The terminal passes output on a moment after it is written.
    std::string out;
    char buf[256];
    pollfd in = {master, POLLIN, 0};
    // Each wait is limited to 5 seconds. The inner loop needs a master whose read fails at once
    // when nothing is waiting, as the slave is still open and no end of file would stop it.
    while (out.find("own\r\n") == std::string::npos && ::poll(&in, 1, 5000) == 1)
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(slave);
    ::close(master);
    // The terminal turns each \n into \r\n, and the space before the first is followed by COLUMNS,
    // which is unset and expands to nothing.
    EXPECT_EQ(out, "25 80 xterm-256color \r\nown\r\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
