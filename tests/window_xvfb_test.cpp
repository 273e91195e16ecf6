// The launcher in a window, as a user on a desktop meets it: Xvfb for the
// desktop, xdotool for the keyboard, screenshots of the window for the eye.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/parttable.h"
#include "platform/cp437.h"
#include "platform/display/window/font8x16.h"
#include "platform/font8x8.h"
#include "platform/display/window/frame.h"
#include "harness.h"
#include "xdesk.h"

namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::string> NO_ENV;

// The title's logo from column 26, in code page 437.
const std::string LOGO[6] = {
    "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xBB  \xC9\xCD\xBB   \xC9\xCD\xBB \xC9\xCD\xBB",
    "\xBA \xC9\xCD\xCD\xBB \xBA  \xC8\xBB\xC8\xBB \xC9\xBC\xC9\xBC \xBA \xBA",
    "\xBA \xBA  \xBA \xBA   \xC8\xBB\xC8\xCD\xBC\xC9\xBC  \xBA \xBA",
    "\xBA \xBA  \xBA \xBA   \xC9\xBC\xC9\xCD\xBB\xC8\xBB  \xBA \xBA",
    "\xBA \xC8\xCD\xCD\xBC \xC8\xBB \xC9\xBC\xC9\xBC \xC8\xBB\xC8\xBB \xBA \xC8\xCD\xCD\xCD\xCD\xBB",
    "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC \xC8\xCD\xBC   \xC8\xCD\xBC \xC8\xCD\xCD\xCD\xCD\xCD\xCD\xBC",
};

uint32_t rgb(int colour) { return dos::vga_palette[colour & 15]; }

bool eventually(const std::function<bool()>& ok, int timeout_ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (ok()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// One screenshot and where the PC's picture lies in it: the graphics'
// 640x480 pixels, or the text screen's 720x400 dots, scaled to the picture.
struct view {
    xdesk::shot s;
    dos::placement p;
    int dots_w = 640, dots_h = 480;

    // The PC pixel or dot (x, y), when every window pixel it was scaled to
    // agrees; -1 when it has none.
    int64_t pixel(int x, int y) const {
        int x0 = p.x + dos::scaledstart(x, dots_w, p.w), x1 = p.x + dos::scaledstart(x + 1, dots_w, p.w);
        int y0 = p.y + dos::scaledstart(y, dots_h, p.h), y1 = p.y + dos::scaledstart(y + 1, dots_h, p.h);
        if (x0 < 0 || y0 < 0 || x1 > s.w || y1 > s.h || x0 >= x1 || y0 >= y1) return -1;
        uint32_t first = s.at(x0, y0);
        for (int wy = y0; wy < y1; ++wy)
            for (int wx = x0; wx < x1; ++wx)
                if (s.at(wx, wy) != first) return -1;
        return first;
    }

    // Text from row, col (from 1) shows in fg on bg (black unless given),
    // glyph for glyph in cells of nine dots.
    ::testing::AssertionResult text(int row, int col, const std::string& str, int fg, int bg = 0) const {
        for (size_t i = 0; i < str.size(); ++i) {
            unsigned char ch = static_cast<unsigned char>(str[i]);
            int cx = (col - 1 + static_cast<int>(i)) * dos::CELL_W, cy = (row - 1) * dos::CELL_H;
            for (int y = 0; y < dos::CELL_H; ++y)
                for (int x = 0; x < dos::CELL_W; ++x) {
                    bool set = dos::celldot(ch, x, y);
                    int64_t want = set ? rgb(fg) : rgb(bg);
                    if (pixel(cx + x, cy + y) != want)
                        return ::testing::AssertionFailure()
                               << "row " << row << " column " << col + static_cast<int>(i) << " ('" << str[i]
                               << "') pixel " << x << "," << y;
                }
        }
        return ::testing::AssertionSuccess();
    }

    // Graphics text of the 8x8 font at (x, y): its set pixels in colour.
    ::testing::AssertionResult gtext(int x0, int y0, const std::string& str, int colour) const {
        for (size_t i = 0; i < str.size(); ++i)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    if (dos::font8x8[static_cast<unsigned char>(str[i])][y] & (0x80 >> x)) {
                        int px = x0 + static_cast<int>(i) * 8 + x, py = y0 + y;
                        if (int64_t got = pixel(px, py); got != rgb(colour))
                            return ::testing::AssertionFailure()
                                   << "'" << str << "' from " << x0 << "," << y0 << ": its pixel " << px << ","
                                   << py << " is " << std::hex << got << ", not " << rgb(colour);
                    }
        return ::testing::AssertionSuccess();
    }

    // The smallest rectangle that holds every pixel of the window that is not
    // black, as x, y, w, h.
    std::vector<int> inked() const {
        int x0 = s.w, y0 = s.h, x1 = -1, y1 = -1;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                if (s.at(x, y) != 0) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }

    // The window outside the picture is black.
    bool bordersblack() const {
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                bool inside = x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h;
                if (!inside && s.at(x, y) != 0) return false;
            }
        return true;
    }
};

view look(const xdesk::server& x, unsigned long win, bool graphics) {
    view v;
    v.s = xdesk::screenshot(x, win);
    v.p = dos::placeframe(v.s.w, v.s.h);
    v.dots_w = graphics ? dos::GFX_W : dos::TEXT_W;
    v.dots_h = graphics ? dos::GFX_H : dos::TEXT_H;
    return v;
}

// A group's program that notes what it found: the files, and whether the
// launcher's window was still on the screen while it ran.
std::string watcher(const std::string& tag, size_t size) {
    std::string s =
        "d=\"$PEBBLE_REC/" + tag + "\"\n"
        "ls -a > \"$d.ls\"\n"
        "xdotool search --onlyvisible --name '^Embers Rondo$' > \"$d.visible\" 2>/dev/null\n"
        "exit 0\n";
    return harness::sizedscript(s, size);
}

// A text part: it notes the terminal it was given, clears the screen in
// blue, writes a line and reads one, which it notes too, as it notes the
// signals that come meanwhile.
std::string textpart(size_t size) {
    std::string s =
        "trap 'echo INT >> \"$PEBBLE_REC/signal\"' INT\n"
        "trap 'echo TERM >> \"$PEBBLE_REC/signal\"; exit 1' TERM\n"
        "echo \"$TERM $(stty size)\" > \"$PEBBLE_REC/term\"\n"
        "printf '\\033[0;44m\\033[2J\\033[HA line of the part'\n"
        // A break ends a read, and the part reads on; the end of its input
        // ends it.
        "until read line && [ -n \"$line\" ]; do [ -s \"$PEBBLE_REC/signal\" ] || break; done\n"
        "echo \"$line\" > \"$PEBBLE_REC/typed\"\n"
        "exit 0\n";
    return harness::sizedscript(s, size);
}

// Every group's program a watcher, but the first group's text (a text part)
// when given.
std::vector<harness::entry> watchedtable(bool first_is_text = false) {
    auto t = harness::shippedtable();
    int group = 0;
    for (size_t k = 1; k < t.size(); ++k)
        if (k == 1 || t[k - 1].name == "---")
            if (!t[k].name.empty()) {
                t[k].bytes = watcher("g" + std::to_string(++group), t[k].size);
                if (group == 1 && first_is_text) t[k].bytes = textpart(t[k].size);
            }
    return t;
}

// What a command prints, run on the test's desktop.
std::string output(const xdesk::server& x, const std::string& cmd) {
    std::string out;
    if (FILE* f = ::popen(("DISPLAY=" + x.name() + " " + cmd + " 2>/dev/null").c_str(), "r")) {
        char buf[256];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xdesk::xvfbinstalled()) GTEST_SKIP() << "Xvfb is not installed; scripts/install-deps installs it";
        x = std::make_unique<xdesk::server>();
        ASSERT_TRUE(x->ok()) << "Xvfb did not start";
        dir = tmp.path / "run";
        rec = tmp.path / "rec";
        fs::create_directories(dir);
        fs::create_directories(rec);
        env["PEBBLE_REC"] = rec.string();
        // Quiet about the suppressions, so that a test may expect a silent stderr.
        env["LSAN_OPTIONS"] = std::string("print_suppressions=0:suppressions=") + LSAN_SUPPRESSIONS;
#if defined(__SANITIZE_ADDRESS__)
        // The GL driver SDL loads for a window and unloads at the end leaves
        // allocations the leak checker cannot even name; render in software
        // here (the plain build tests the GL path).
        env["SDL_RENDER_DRIVER"] = "software";
        env["SDL_FRAMEBUFFER_ACCELERATION"] = "0";
#endif
    }

    std::unique_ptr<xdesk::program> launch(const char* exe, const std::string& stop_at = "") {
        return std::make_unique<xdesk::program>(*x, exe, dir, env, stop_at);
    }

    unsigned long windowof(const xdesk::program& p) {
        unsigned long w = xdesk::findwindow(*x, p.pid());
        EXPECT_NE(w, 0u) << "no window came; stderr: " << p.err();
        return w;
    }

    // The launcher's window once its menu shows, 0 (noted as a failure)
    // when no window or no menu came.
    unsigned long menuof(const xdesk::program& p) {
        unsigned long w = windowof(p);
        if (w == 0) return 0;
        if (!eventually([&] { return look(*x, w, false).text(13, 20, "QXL \x10", 15); })) {
            ADD_FAILURE() << "no menu";
            return 0;
        }
        return w;
    }

    // The launcher under script, on a pseudo-terminal of its own, as run
    // from a terminal.
    std::unique_ptr<xdesk::program> launchinterminal() {
        const fs::path wrapper = tmp.path / "interminal";
        harness::spit(wrapper, "#!/bin/sh\nexec script -qfec " + harness::quote(PEBBLEJOINER_PATH) + " /dev/null\n");
        fs::permissions(wrapper, fs::perms::owner_all);
        return launch(wrapper.c_str());
    }

    // The window titled for the production once its menu shows, 0 if none
    // came: found by its title, as script's pid owns no window.
    unsigned long titledmenu() {
        unsigned long w = 0;
        const bool shown = eventually([&] {
            const std::string found = output(*x, "xdotool search --onlyvisible --name '^Embers Rondo$'");
            w = found.empty() ? 0 : std::stoul(found);
            return w != 0 && look(*x, w, false).text(13, 20, "QXL \x10", 15);
        });
        return shown ? w : 0;
    }

    // Nothing of the production is left but its distribution file.
    void expecttidy() { EXPECT_EQ(harness::listing(dir), std::vector<std::string>{"er-rondo.exe"}); }

    harness::tempdir tmp;
    fs::path dir, rec;
    std::map<std::string, std::string> env;
    std::unique_ptr<xdesk::server> x;
};

// ---- the window display itself, with a small program of its own ----------

TEST_F(Desktop, TextShowsInTheFontAndColoursWithABlinkingCursor) {
    auto p = launch(KEYECHO_PATH);
    ASSERT_TRUE(p->saw("ready")) << p->err();
    unsigned long w = windowof(*p);
    ASSERT_NE(w, 0u);
    view v;
    ASSERT_TRUE(eventually([&] {
        v = look(*x, w, false);
        return v.text(10, 34, "EMBERS RONDO!", 9);
    }));
    EXPECT_GE(v.p.scale, 1);
    EXPECT_TRUE(v.text(1, 26, "\xC9\xCD\xCD\xBB \xBA", 12));
    EXPECT_TRUE(v.text(13, 20, "QXL \x10", 15));
    EXPECT_TRUE(v.text(13, 57, "\x11 QXL", 15));
    EXPECT_TRUE(v.bordersblack());

    // The cursor: an underline in row 13, column 63, in the cell's colour
    // (light red, the colour the screen was cleared in), on and off in turn.
    int on = 0, off = 0;
    for (int k = 0; k < 40; ++k) {
        view c = look(*x, w, false);
        int64_t line = c.pixel(62 * 9 + 3, 12 * 16 + dos::CURSOR_TOP);
        int64_t above = c.pixel(62 * 9 + 3, 12 * 16 + dos::CURSOR_TOP - 1);
        EXPECT_EQ(above, rgb(0));
        if (line == rgb(12)) ++on;
        else if (line == rgb(0)) ++off;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_GT(on, 3);
    EXPECT_GT(off, 3);
    xdesk::closewindow(*x, w);
    EXPECT_EQ(p->wait(), 0) << p->err();
    EXPECT_TRUE(p->saw("close", 0));
}

TEST_F(Desktop, KeysReachTheProgramAsDosCodes) {
    struct row {
        std::vector<std::string> keys;
        std::vector<std::string> codes;
    };
    const row rows[] = {
        {{"1"}, {"49"}},
        {{"4"}, {"52"}},
        {{"Return"}, {"13"}},
        {{"KP_Enter"}, {"13"}},
        {{"Escape"}, {"27"}},
        {{"BackSpace"}, {"8"}},
        {{"Tab"}, {"9"}},
        {{"space"}, {"32"}},
        {{"a"}, {"97"}},
        {{"shift+p"}, {"80"}},  // capital P moves the selection as Down does
        {{"H"}, {"72"}},
        {{"Up"}, {"0", "72"}},
        {{"Down"}, {"0", "80"}},
        {{"Left"}, {"0", "75"}},
        {{"Right"}, {"0", "77"}},
        {{"Home"}, {"0", "71"}},
        {{"Next"}, {"0", "81"}},
        {{"Delete"}, {"0", "83"}},
        {{"F1"}, {"0", "59"}},
        {{"F10"}, {"0", "68"}},
        {{"F12"}, {"0", "134"}},
        {{"shift+F1"}, {"0", "84"}},
        {{"alt+n"}, {"0", "49"}},
        {{"alt+m"}, {"0", "50"}},
        {{"ctrl+a"}, {"1"}},
        {{"alt+Return"}, {}},  // full screen, no key (the screen itself needs a window manager)
        {{"ctrl+c"}, {"break"}},
        {{"ctrl+Pause"}, {"break"}},
        // The keypad's 8 and 2 (named by what they give with Num Lock off,
        // so that xdotool presses them alone): cursor keys, then with Num
        // Lock on digits, then cursor keys again.
        {{"KP_Up"}, {"0", "72"}},
        {{"KP_Down"}, {"0", "80"}},
        {{"Num_Lock", "KP_Up"}, {"56"}},
        {{"KP_Down"}, {"50"}},
        {{"shift+KP_Down"}, {"0", "80"}},  // Shift turns Num Lock round, as on the PC
        {{"Num_Lock", "KP_Down"}, {"0", "80"}},
    };
    auto p = launch(KEYECHO_PATH);
    ASSERT_TRUE(p->saw("ready")) << p->err();
    unsigned long w = windowof(*p);
    ASSERT_NE(w, 0u);
    size_t seen = 2;  // "ready" and the line being written
    std::vector<std::string> lines;
    auto readlines = [&] {
        lines.clear();
        std::istringstream s(p->out());
        for (std::string l; std::getline(s, l);) lines.push_back(l);
    };
    seen = 1;
    for (const row& r : rows) {
        ASSERT_EQ(xdesk::type(*x, w, r.keys), 0);
        // A sentinel key after each row, so that a key that gives nothing
        // still shows as nothing.
        ASSERT_EQ(xdesk::type(*x, w, {"z"}), 0);
        ASSERT_TRUE(eventually([&] {
            readlines();
            return !lines.empty() && lines.back() == "122" && lines.size() > seen;
        })) << r.keys.back();
        std::vector<std::string> got(lines.begin() + static_cast<long>(seen), lines.end() - 1);
        EXPECT_EQ(got, r.codes) << r.keys.back();
        seen = lines.size();
    }
    xdesk::closewindow(*x, w);
    EXPECT_EQ(p->wait(), 0) << p->err();
}

TEST_F(Desktop, GraphicsAreScaledByWholeNumbersAndCentred) {
    auto p = launch(KEYECHO_PATH);
    ASSERT_TRUE(p->saw("ready")) << p->err();
    unsigned long w = windowof(*p);
    ASSERT_NE(w, 0u);
    ASSERT_EQ(xdesk::type(*x, w, {"g"}), 0);
    ASSERT_TRUE(p->saw("graphics"));
    auto known = [](const view& v) {
        if (v.pixel(319, 175) != rgb(1) || v.pixel(0, 0) != rgb(15) || v.pixel(639, 479) != rgb(10)) return false;
        for (int px = 0; px <= 100; ++px)
            if (v.pixel(px, 376) != rgb(12)) return false;
        return v.pixel(101, 376) == rgb(0) && v.pixel(0, 375) == rgb(0) && v.pixel(0, 377) == rgb(0) &&
               v.bordersblack();
    };
    // A window 2.03 by 2.08 times the screen: twice, with the rest around it.
    ASSERT_TRUE(xdesk::resize(*x, w, 1300, 1000));
    view v;
    ASSERT_TRUE(eventually([&] {
        v = look(*x, w, true);
        return v.p.scale == 2 && known(v);
    })) << "scale " << v.p.scale;
    EXPECT_EQ(v.p.x, 10);
    EXPECT_EQ(v.p.y, 20);

    // Back to text: the same window shows it.
    ASSERT_EQ(xdesk::type(*x, w, {"t"}), 0);
    ASSERT_TRUE(p->saw("text"));
    EXPECT_TRUE(eventually([&] { return look(*x, w, false).text(10, 34, "EMBERS RONDO!", 9); }));
    xdesk::closewindow(*x, w);
    EXPECT_EQ(p->wait(), 0) << p->err();
}

// On a VGA monitor the text screen and the graphics fill the same picture:
// switching from one to the other and back, in a window that leaves room
// around it, the lit part of the window stays where it is, as large as it
// is. keyecho marks the text screen's extent with blocks in two opposite
// corners, and the graphics' with pixels in the other two.
TEST_F(Desktop, TextAndGraphicsFillTheSamePictureAcrossASwitch) {
    auto p = launch(KEYECHO_PATH);
    ASSERT_TRUE(p->saw("ready")) << p->err();
    unsigned long w = windowof(*p);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(xdesk::resize(*x, w, 1400, 1060));
    const std::vector<int> picture = {60, 50, 1280, 960};  // twice 640x480, centred
    // Whether the screen shows, at its place, filling the picture (the
    // blinking cursor may be in either phase).
    auto fills = [&](bool graphics, std::vector<int>* seen) {
        view v = look(*x, w, graphics);
        *seen = v.inked();
        bool shown = graphics ? v.pixel(0, 0) == rgb(15) && v.pixel(639, 479) == rgb(10)
                              : v.text(1, 80, "\xDB", 15) && v.text(25, 1, "\xDB", 15) && v.text(10, 34, "EMBERS RONDO!", 9);
        return shown && v.s.w == 1400 && v.s.h == 1060 && *seen == picture;
    };
    std::vector<int> seen;
    ASSERT_TRUE(eventually([&] { return fills(false, &seen); }))
        << "text lit " << seen[0] << "," << seen[1] << " " << seen[2] << "x" << seen[3];
    ASSERT_EQ(xdesk::type(*x, w, {"g"}), 0);
    ASSERT_TRUE(p->saw("graphics"));
    EXPECT_TRUE(eventually([&] { return fills(true, &seen); }))
        << "graphics lit " << seen[0] << "," << seen[1] << " " << seen[2] << "x" << seen[3];
    ASSERT_EQ(xdesk::type(*x, w, {"t"}), 0);
    ASSERT_TRUE(p->saw("text"));
    EXPECT_TRUE(eventually([&] { return fills(false, &seen); }))
        << "text lit " << seen[0] << "," << seen[1] << " " << seen[2] << "x" << seen[3];
    xdesk::closewindow(*x, w);
    EXPECT_EQ(p->wait(), 0) << p->err();
}

// ---- pebblejoiner ------------------------------------------------------------

TEST_F(Desktop, WholeRunEndsWithCodeZeroAndKeepsTheWindowShownForEachProgram) {
    harness::writeproduction(dir, watchedtable());
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = windowof(*p);
    ASSERT_NE(w, 0u);
    xdesk::type(*x, w, {"1"});
    EXPECT_EQ(p->wait(60000), 0) << p->err();
    for (int g = 1; g <= 5; ++g) {
        fs::path seen = rec / ("g" + std::to_string(g) + ".ls");
        EXPECT_TRUE(fs::exists(seen)) << "group " << g << " did not run";
        EXPECT_EQ(harness::slurp(rec / ("g" + std::to_string(g) + ".visible")), std::to_string(w) + "\n")
            << "the window went while group " << g << " ran";
    }
    expecttidy();
}

// A text part plays inside the window on a terminal of its own: what it
// writes shows in the text screen's place, in the VGA font and colours, and
// what is typed in the window reaches it.
TEST_F(Desktop, TextPartPlaysInsideTheWindowAndTakesItsKeys) {
    harness::writeproduction(dir, watchedtable(true));
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    xdesk::type(*x, w, {"1"});
    view v;
    ASSERT_TRUE(eventually([&] {
        v = look(*x, w, false);
        return v.text(1, 1, "A line of the part", 7, 1);
    })) << "the part's line did not show; stderr: " << p->err();
    EXPECT_TRUE(v.text(1, 20, " ", 7, 1)) << "past the cursor";
    EXPECT_TRUE(v.text(25, 1, "                    ", 7, 1)) << "the blue reaches the last row";
    EXPECT_TRUE(v.text(12, 61, "                    ", 7, 1)) << "and the last column";
    EXPECT_TRUE(v.bordersblack());
    EXPECT_EQ(harness::slurp(rec / "term"), "xterm-256color 25 80\n");
    ASSERT_EQ(xdesk::type(*x, w, {"a", "b", "shift+c", "Return"}), 0);
    EXPECT_EQ(p->wait(60000), 0) << p->err();
    EXPECT_EQ(harness::slurp(rec / "typed"), "abC\n");
    for (int g = 2; g <= 5; ++g)
        EXPECT_EQ(harness::slurp(rec / ("g" + std::to_string(g) + ".visible")), std::to_string(w) + "\n")
            << "the window went while group " << g << " ran";
    expecttidy();
}

// The window's own doings go on while a text part plays: resized, it shows
// the part at the new size; Alt+Enter is its own, not the part's; Ctrl-C is
// the part's break, not the launcher's.
TEST_F(Desktop, WindowKeepsItsKeysAndSizeWhileATextPartPlays) {
    harness::writeproduction(dir, watchedtable(true));
    xdesk::fullscreenasks asks(*x);
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    xdesk::type(*x, w, {"1"});
    ASSERT_TRUE(eventually([&] { return look(*x, w, false).text(1, 1, "A line of the part", 7, 1); }));
    ASSERT_TRUE(xdesk::resize(*x, w, 1400, 1060));
    view v;
    EXPECT_TRUE(eventually([&] {
        v = look(*x, w, false);
        return v.s.w == 1400 && v.p.x == 60 && v.text(1, 1, "A line of the part", 7, 1) && v.bordersblack();
    })) << "not redrawn at 1400x1060";
    ASSERT_EQ(xdesk::type(*x, w, {"alt+Return", "ctrl+c"}), 0);
    EXPECT_EQ(asks.next(w), 1) << "no full screen asked for";
    ASSERT_TRUE(eventually([&] { return harness::slurp(rec / "signal") == "INT\n"; })) << harness::slurp(rec / "signal");
    ASSERT_EQ(xdesk::type(*x, w, {"z", "Return"}), 0);
    EXPECT_EQ(p->wait(60000), 0) << p->err();
    EXPECT_EQ(harness::slurp(rec / "typed"), "z\n") << "the part read more than was typed for it";
    expecttidy();
}

// Closing the window while a text part plays asks the part to end, as a
// request to end does, and the launcher tidies and ends as a close does.
TEST_F(Desktop, ClosingTheWindowWhileATextPartPlaysEndsThePartAndTidies) {
    harness::writeproduction(dir, watchedtable(true));
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    xdesk::type(*x, w, {"1"});
    ASSERT_TRUE(eventually([&] { return look(*x, w, false).text(1, 1, "A line of the part", 7, 1); }));
    xdesk::closewindow(*x, w);
    EXPECT_EQ(p->wait(), 0) << p->err();
    EXPECT_EQ(harness::slurp(rec / "signal"), "TERM\n");
    EXPECT_FALSE(fs::exists(rec / "g2.ls")) << "the second group's program ran";
    expecttidy();
}

TEST_F(Desktop, ClosingTheWindowDuringTheUnpackingTidiesAndEndsWithCodeZero) {
    harness::writeproduction(dir, harness::shippedtable());
    // Held in the second group, as it is about to create its last file:
    // the close must keep the group's program from starting.
    auto p = launch(PEBBLEJOINER_PATH, "part2a");
    unsigned long w = windowof(*p);
    ASSERT_NE(w, 0u);
    xdesk::type(*x, w, {"1"});
    ASSERT_TRUE(p->held()) << p->err();
    ASSERT_TRUE(xdesk::viewable(*x, w)) << "the window did not come back after the first group";
    EXPECT_TRUE(fs::exists(dir / "part2.exe"));
    EXPECT_TRUE(fs::exists(dir / "vga256.bgi"));
    xdesk::closewindow(*x, w);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p->release();
    EXPECT_EQ(p->wait(), 0) << p->err();
    expecttidy();
    EXPECT_TRUE(fs::exists(rec / "g1.ls"));
    EXPECT_FALSE(fs::exists(rec / "g2.ls")) << "the second group's program ran" << p->err();
}

// Every signal that would end the process, sent while a file is half made,
// ends the launcher as a close does, with the signal's own exit code.
class DesktopSignal : public Desktop, public ::testing::WithParamInterface<int> {};

TEST_P(DesktopSignal, TidiesAsAClose) {
    int sig = GetParam();
    harness::writeproduction(dir, harness::shippedtable());
    auto p = launch(PEBBLEJOINER_PATH, "part2a");
    unsigned long w = windowof(*p);
    ASSERT_NE(w, 0u);
    xdesk::type(*x, w, {"1"});
    ASSERT_TRUE(p->held()) << p->err();
    ::kill(p->pid(), sig);
    p->release();
    EXPECT_EQ(p->wait(), 128 + sig) << p->err();
    expecttidy();
    EXPECT_FALSE(fs::exists(rec / "g2.ls")) << "the second group's program ran";
}

INSTANTIATE_TEST_SUITE_P(Signals, DesktopSignal,
                         ::testing::Values(SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE, SIGALRM, SIGRTMIN),
                         [](const ::testing::TestParamInfo<int>& tested) {
                             return tested.param >= SIGRTMIN ? std::string("RTMIN") : sigabbrev_np(tested.param);
                         });

// ---- a text part's hostile output ---------------------------------------

// A text part that notes its process id, then writes what would stall an
// emulator left to itself: a REP with nothing printed before it, once, or a
// flood of the costliest sequences without pause. Each shows its line after.
std::string hostilepart(bool flood, size_t size) {
    std::string s = "echo $$ > \"$PEBBLE_REC/pid\"\n";
    if (flood)
        s += "while :; do printf '\\033[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17m\\033c\\033[2147483647b"
             "\\033#8\\033[2147483647@\\033[H\\033[2KA line of the part'; done\n";
    else
        s += "printf '\\033[2147483647bA line of the part'\nread line\nexit 0\n";
    return harness::sizedscript(s, size);
}

struct hostilerun {
    const char* name;
    bool flood;
    int sig;  // 0: the window is closed
};

void PrintTo(const hostilerun& r, std::ostream* os) { *os << r.name; }

class DesktopHostile : public Desktop, public ::testing::WithParamInterface<hostilerun> {};

// The window goes on drawing while the part writes, and a close or a
// request to end ends the part and the run as it would any other.
TEST_P(DesktopHostile, TextPartsOutputNeitherFreezesTheWindowNorHoldsUpTheEnd) {
    const hostilerun& h = GetParam();
    auto t = watchedtable();
    t[1].bytes = hostilepart(h.flood, t[1].size);
    harness::writeproduction(dir, t);
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    xdesk::type(*x, w, {"1"});
    EXPECT_TRUE(eventually([&] { return look(*x, w, false).text(1, 1, "A line of the part", 7); }))
        << "the part's line did not show; stderr: " << p->err();
    const auto asked = std::chrono::steady_clock::now();
    if (h.sig) ::kill(p->pid(), h.sig);
    else xdesk::closewindow(*x, w);
    EXPECT_EQ(p->wait(10000), h.sig ? 128 + h.sig : 0) << p->err();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    RecordProperty("ending_ms", static_cast<int>(took.count()));
    EXPECT_EQ(p->err(), "");
    expecttidy();
    EXPECT_FALSE(fs::exists(rec / "g2.ls")) << "the second group's program ran";
    const pid_t part = static_cast<pid_t>(std::atoi(harness::slurp(rec / "pid").c_str()));
    ASSERT_GT(part, 0);
    EXPECT_NE(::kill(part, 0), 0) << "the part still runs";
}

INSTANTIATE_TEST_SUITE_P(Parts, DesktopHostile,
                         ::testing::Values(hostilerun{"RepeatThenClose", false, 0},
                                           hostilerun{"RepeatThenTerm", false, SIGTERM},
                                           hostilerun{"FloodThenClose", true, 0},
                                           hostilerun{"FloodThenTerm", true, SIGTERM}),
                         [](const ::testing::TestParamInfo<hostilerun>& tested) { return tested.param.name; });

// ---- losing the display ---------------------------------------------------

// A text part that notes its process id, shows its line and waits for one.
std::string waitingpart(size_t size) {
    return harness::sizedscript(
        "echo $$ > \"$PEBBLE_REC/pid\"\nprintf 'A line of the part'\nread line\nexit 0\n", size);
}

enum class loss { killclient, destroywindow, killserver };

struct lossrun {
    const char* name;
    loss how;
    bool at_menu = false;  // lost at the menu, before anything is unpacked
    bool flood = false;    // while the part floods its terminal, the window drawing without pause
};

void PrintTo(const lossrun& r, std::ostream* os) { *os << r.name; }

class DesktopLost : public Desktop, public ::testing::WithParamInterface<lossrun> {};

// The display goes while a part plays (or at the menu): the launcher ends
// the part, tidies and ends as on a hang-up, with one line of its own and
// none of the X library's.
TEST_P(DesktopLost, EndsTheRunAsAHangUpAndTidies) {
    auto t = watchedtable();
    t[1].bytes = GetParam().flood ? hostilepart(true, t[1].size) : waitingpart(t[1].size);
    harness::writeproduction(dir, t);
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    if (!GetParam().at_menu) {
        xdesk::type(*x, w, {"1"});
        ASSERT_TRUE(eventually([&] { return look(*x, w, false).text(1, 1, "A line of the part", 7); }))
            << "the part's line did not show; stderr: " << p->err();
    }
    const std::string name = x->name();
    switch (GetParam().how) {
    case loss::killclient: xdesk::killclient(*x, w); break;
    case loss::destroywindow: xdesk::destroywindow(*x, w); break;
    case loss::killserver: x->kill(); break;
    }
    EXPECT_EQ(p->wait(10000), 128 + SIGHUP) << p->err();
    EXPECT_EQ(p->err(), "pebblejoiner: the display " + name + " was lost\n");
    expecttidy();
    EXPECT_FALSE(fs::exists(rec / "g2.ls")) << "the second group's program ran";
    if (GetParam().at_menu) return;
    const pid_t part = static_cast<pid_t>(std::atoi(harness::slurp(rec / "pid").c_str()));
    ASSERT_GT(part, 0);
    EXPECT_NE(::kill(part, 0), 0) << "the part still runs";
}

INSTANTIATE_TEST_SUITE_P(Ways, DesktopLost,
                         ::testing::Values(lossrun{"ClientKilled", loss::killclient},
                                           lossrun{"WindowDestroyed", loss::destroywindow},
                                           lossrun{"ServerKilled", loss::killserver},
                                           lossrun{"ClientKilledAtTheMenu", loss::killclient, true},
                                           lossrun{"WindowDestroyedAtTheMenu", loss::destroywindow, true},
                                           lossrun{"ClientKilledDuringAFlood", loss::killclient, false, true},
                                           lossrun{"ServerKilledDuringAFlood", loss::killserver, false, true}),
                         [](const ::testing::TestParamInfo<lossrun>& tested) { return tested.param.name; });

// ---- a DOS part -------------------------------------------------------------

bool dosboxinstalled() { return std::system("command -v dosbox > /dev/null 2>&1") == 0; }

// The watched table with the first group's program a DOS part of the tests'
// own, which fills the screen with green and notes the key it is given; the
// second group's a text part when asked.
std::vector<harness::entry> dostable(bool then_text = false) {
    auto t = watchedtable();
    t[1].bytes = harness::padded(harness::slurp(fs::path(DOS_FIXTURES) / "filler.exe"), t[1].size);
    if (then_text)
        for (size_t k = 2; k < t.size(); ++k)
            if (t[k - 1].name == "---") {
                t[k].bytes = textpart(t[k].size);
                break;
            }
    return t;
}

// The DOS part's green fills the picture's 4:3 place, the window black
// around it. DOSBox widens the VGA's six bits a colour by shifting, so its
// green is a shade off the window's own.
bool green(const view& v) {
    auto isgreen = [](int64_t c) { return c >= 0 && (c & 0xFF00FF) == 0 && std::abs(((c >> 8) & 0xFF) - 0xAA) <= 4; };
    for (int y = 0; y < 480; y += 17)
        for (int x = 0; x < 640; x += 13)
            if (!isgreen(v.pixel(x, y))) return false;
    return isgreen(v.pixel(639, 479)) && v.bordersblack() &&
           v.inked() == (std::vector<int>{v.p.x, v.p.y, v.p.w, v.p.h});
}

// No window of DOSBox's is on the desktop: it draws on the launcher's own
// screen.
bool nodosboxwindow(const xdesk::server& x) {
    return output(x, "xdotool search --name DOSBox").empty() && output(x, "xdotool search --class dosbox").empty();
}

// A DOS part plays inside the window under each window manager: its picture
// fills the window's 4:3 picture, follows a resize, and a key typed in the
// window reaches it; DOSBox never shows a window of its own.
class DesktopDos : public Desktop, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        Desktop::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!dosboxinstalled()) GTEST_SKIP() << "DOSBox is not installed; scripts/install-deps installs it";
        const std::string wm = GetParam();
        if (wm == "none") return;
        if (std::system(("command -v " + wm + " > /dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << wm << " is not installed; scripts/install-deps installs it";
        manager = std::make_unique<xdesk::program>(*x, fs::path("/usr/bin") / wm, tmp.path);
        // A manager that has taken the desktop says so on the root window.
        ASSERT_TRUE(eventually([&] {
            return output(*x, "xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
        })) << wm << " did not start";
    }

    std::unique_ptr<xdesk::program> manager;
};

TEST_P(DesktopDos, PicturePlaysInsideTheWindowFollowsAResizeAndTakesItsKeys) {
    harness::writeproduction(dir, dostable());
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    xdesk::type(*x, w, {"1"});
    view v;
    ASSERT_TRUE(eventually([&] { return green(v = look(*x, w, true)); }, 20000))
        << "the DOS part's green did not fill the picture " << ::testing::PrintToString(v.inked()) << " of "
        << v.s.w << "x" << v.s.h << "; stderr: " << p->err();
    EXPECT_TRUE(nodosboxwindow(*x));
    ASSERT_TRUE(xdesk::resize(*x, w, 1000, 700));
    EXPECT_TRUE(eventually([&] {
        v = look(*x, w, true);
        return v.s.w == 1000 && v.s.h == 700 && green(v);
    })) << "at " << v.s.w << "x" << v.s.h << " the green is at " << ::testing::PrintToString(v.inked());
    EXPECT_TRUE(nodosboxwindow(*x));
    ASSERT_EQ(xdesk::type(*x, w, {"k"}), 0);
    EXPECT_EQ(p->wait(60000), 0) << p->err();
    EXPECT_EQ(harness::slurp(dir / "KEY.LOG"), "k");
    for (int g = 2; g <= 5; ++g)
        EXPECT_EQ(harness::slurp(rec / ("g" + std::to_string(g) + ".visible")), std::to_string(w) + "\n")
            << "the window went while group " << g << " ran";
    EXPECT_EQ(harness::listing(dir), (std::vector<std::string>{"KEY.LOG", "er-rondo.exe"}));
}

INSTANTIATE_TEST_SUITE_P(Managers, DesktopDos, ::testing::Values("none", "openbox", "icewm"),
                         [](const ::testing::TestParamInfo<const char*>& tested) { return std::string(tested.param); });

// The green pixels of a shot: how many, and the rectangle that holds them.
struct greenarea {
    int count = 0, x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    int w() const { return x1 - x0 + 1; }
    int h() const { return y1 - y0 + 1; }
};

greenarea greenin(const xdesk::shot& s) {
    greenarea g;
    g.x0 = s.w;
    g.y0 = s.h;
    for (int y = 0; y < s.h; ++y)
        for (int px = 0; px < s.w; ++px) {
            uint32_t c = s.at(px, y);
            if ((c & 0xFF00FF) != 0 || std::abs(static_cast<int>((c >> 8) & 0xFF) - 0xAA) > 4) continue;
            ++g.count;
            g.x0 = std::min(g.x0, px), g.x1 = std::max(g.x1, px);
            g.y0 = std::min(g.y0, y), g.y1 = std::max(g.y1, y);
        }
    return g;
}

// On a Wayland desktop (Weston, its X11 back end on the test's Xvfb) the
// window is a Wayland window, where no X11 window of another program could
// ever be taken in: the DOS part's picture fills its 4:3 picture all the
// same, and a key typed reaches the part.
TEST_F(Desktop, DosPartPlaysInsideAWaylandWindow) {
    if (!dosboxinstalled()) GTEST_SKIP() << "DOSBox is not installed; scripts/install-deps installs it";
    if (std::system("command -v weston > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "Weston is not installed; scripts/install-deps installs it";
    const fs::path runtime = tmp.path / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const fs::path compositor = tmp.path / "weston.sh";
    harness::spit(compositor, "#!/bin/sh\nexec weston --backend=x11-backend.so --socket=pebble-wayland --width=1400 "
                              "--height=1100 --idle-time=0\n");
    fs::permissions(compositor, fs::perms::owner_all);
    xdesk::program weston(*x, compositor, tmp.path, {{"XDG_RUNTIME_DIR", runtime.string()}});
    ASSERT_TRUE(eventually([&] { return fs::exists(runtime / "pebble-wayland"); })) << "Weston did not start";
    unsigned long screen = 0;
    ASSERT_TRUE(eventually([&] {
        std::string id = output(*x, "xdotool search --class weston");
        screen = id.empty() ? 0 : std::stoul(id);
        return screen != 0 && xdesk::viewable(*x, screen);
    })) << "Weston's output did not show";
    harness::writeproduction(dir, dostable());
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "pebble-wayland";
    env["XDG_RUNTIME_DIR"] = runtime.string();
    env["SDL_VIDEODRIVER"] = "wayland";
    // SDL's Wayland driver leaves allocations in the libraries it unloads
    // at its end, which the leak checker cannot name; the X11 tests count
    // the launcher's own.
    env["LSAN_OPTIONS"] += ":detect_leaks=0";
    auto p = launch(PEBBLEJOINER_PATH);
    // The menu's 1, typed until the copying begins: the window may not
    // have the compositor's keyboard, or its menu, yet.
    ASSERT_TRUE(eventually([&] {
        if (fs::exists(dir / "part1.exe")) return true;
        xdesk::type(*x, screen, {"1"});
        return eventually([&] { return fs::exists(dir / "part1.exe"); }, 1000);
    }, 30000)) << "the menu took no 1; stderr: " << p->err();
    greenarea g;
    ASSERT_TRUE(eventually([&] {
        g = greenin(xdesk::screenshot(*x, screen));
        // Weston's pointer may lie over a corner of it.
        return g.w() >= 640 && g.count >= g.w() * g.h() * 99 / 100 && g.w() * 3 == g.h() * 4;
    }, 20000)) << "green " << g.count << " in " << g.w() << "x" << g.h() << "; stderr: " << p->err();
    ASSERT_EQ(xdesk::type(*x, screen, {"k"}), 0);
    EXPECT_EQ(p->wait(60000), 0) << p->err();
    EXPECT_EQ(harness::slurp(dir / "KEY.LOG"), "k");
}

// Closing the window while a DOS part plays inside it ends DOSBox as a
// request to end does, and the launcher tidies and ends as a close does.
TEST_F(Desktop, ClosingTheWindowWhileADosPartPlaysEndsItAndTidies) {
    if (!dosboxinstalled()) GTEST_SKIP() << "DOSBox is not installed; scripts/install-deps installs it";
    harness::writeproduction(dir, dostable());
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    xdesk::type(*x, w, {"1"});
    ASSERT_TRUE(eventually([&] { return green(look(*x, w, true)); }, 20000)) << "no picture of the part";
    xdesk::closewindow(*x, w);
    EXPECT_EQ(p->wait(), 0) << p->err();
    EXPECT_FALSE(fs::exists(rec / "g2.ls")) << "the second group's program ran";
    expecttidy();
}

// Alt+Enter while a DOS part plays is the window's: it asks for the full
// screen and back, the picture whole at the middle each time, and no Alt
// reaches the part: the key it notes is the next one, and the text part
// after it reads plain keys.
TEST_F(Desktop, AltEnterDuringADosPartTogglesTheWindowsFullScreenAndReachesNoDosProgram) {
    if (!dosboxinstalled()) GTEST_SKIP() << "DOSBox is not installed; scripts/install-deps installs it";
    harness::writeproduction(dir, dostable(true));
    xdesk::fullscreenasks asks(*x);
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    xdesk::type(*x, w, {"1"});
    ASSERT_TRUE(eventually([&] { return green(look(*x, w, true)); }, 20000)) << "no picture of the part";
    // Released as a hand often does: the Alt first.
    ASSERT_EQ(xdesk::type(*x, w, {"alt+Return"}), 0);
    ASSERT_EQ(asks.next(w), 1) << "no full screen asked for";
    // The manager's part: the window takes the whole screen.
    output(*x, "xdotool windowmove --sync " + std::to_string(w) + " 0 0");
    ASSERT_TRUE(xdesk::resize(*x, w, 1600, 1200));
    view v;
    EXPECT_TRUE(eventually([&] { return green(v = look(*x, w, true)); })) << "not whole at the middle of the screen";
    ASSERT_EQ(xdesk::type(*x, w, {"alt+KP_Enter"}), 0);
    EXPECT_EQ(asks.next(w), 0) << "the full screen was not left";
    ASSERT_TRUE(xdesk::resize(*x, w, 1280, 960));
    output(*x, "xdotool windowmove --sync " + std::to_string(w) + " 160 120");
    EXPECT_TRUE(eventually([&] { return green(v = look(*x, w, true)); })) << "not whole at the window's middle";
    ASSERT_EQ(xdesk::type(*x, w, {"k"}), 0);
    // The next part, a text part, is typed to without an Alt either.
    ASSERT_TRUE(eventually([&] { return look(*x, w, false).text(1, 1, "A line of the part", 7, 1); }, 20000))
        << "no text part after the DOS part; stderr: " << p->err();
    ASSERT_EQ(xdesk::type(*x, w, {"a", "Return"}), 0);
    EXPECT_EQ(p->wait(60000), 0) << p->err();
    EXPECT_EQ(harness::slurp(dir / "KEY.LOG"), "k");
    EXPECT_EQ(harness::slurp(rec / "typed"), "a\n");
    EXPECT_EQ(asks.next(w, 0), -1) << "asked once more";
}

// With no window manager to grant the full screen, Alt+Enter twice gives
// back the picture as it was, pixel for pixel, at the window's place.
TEST_F(Desktop, AltEnterTwiceWithNoManagerGivesBackTheSamePicture) {
    if (!dosboxinstalled()) GTEST_SKIP() << "DOSBox is not installed; scripts/install-deps installs it";
    harness::writeproduction(dir, dostable());
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    xdesk::type(*x, w, {"1"});
    view before;
    ASSERT_TRUE(eventually([&] { return green(before = look(*x, w, true)); }, 20000)) << "no picture of the part";
    const std::string place = output(*x, "xdotool getwindowgeometry " + std::to_string(w));
    ASSERT_EQ(xdesk::type(*x, w, {"alt+Return"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(xdesk::type(*x, w, {"alt+Return"}), 0);
    view after;
    EXPECT_TRUE(eventually([&] {
        after = look(*x, w, true);
        return after.s.w == before.s.w && after.s.h == before.s.h && after.s.px == before.s.px;
    })) << "at " << after.s.w << "x" << after.s.h << " the green is at " << ::testing::PrintToString(after.inked());
    EXPECT_EQ(output(*x, "xdotool getwindowgeometry " + std::to_string(w)), place);
    ASSERT_EQ(xdesk::type(*x, w, {"k"}), 0);
    EXPECT_EQ(p->wait(60000), 0) << p->err();
}

// Where the launcher's own screen cannot be had (here: with Xvfb hidden),
// DOSBox's window opens over the picture, at its place and size, and the
// launcher's window stays behind it.
TEST_F(Desktop, DosPartOpensOverThePictureWithoutXvfb) {
    if (!dosboxinstalled()) GTEST_SKIP() << "DOSBox is not installed; scripts/install-deps installs it";
    env["PEBBLEJOINER_WITHOUT"] = "xvfb";
    harness::writeproduction(dir, dostable());
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    const std::string ours = output(*x, "xdotool getwindowgeometry " + std::to_string(w));
    xdesk::type(*x, w, {"1"});
    std::string dosbox;
    ASSERT_TRUE(eventually([&] {
        dosbox = output(*x, "xdotool search --onlyvisible --name '^DOSBox.*PART1' getwindowgeometry");
        return dosbox.find("1280x960") != std::string::npos;
    }, 20000)) << "DOSBox's window: " << dosbox;
    auto position = [](const std::string& g) { return g.substr(g.find("Position:"), g.find(" (screen") - g.find("Position:")); };
    EXPECT_EQ(position(dosbox), position(ours)) << ours << dosbox;
    EXPECT_TRUE(xdesk::viewable(*x, w));
    unsigned long d = std::stoul(output(*x, "xdotool search --onlyvisible --name '^DOSBox.*PART1'"));
    ASSERT_EQ(xdesk::type(*x, d, {"k"}), 0);
    EXPECT_EQ(p->wait(60000), 0) << p->err();
    EXPECT_EQ(harness::slurp(dir / "KEY.LOG"), "k");
}

// Without libvterm a text part has the terminal the launcher was started
// from; with none (standard input /dev/null), the window says so instead of
// playing it unseen, until a key goes on, and stays.
TEST_F(Desktop, TextPartWithoutLibvtermOrATerminalIsSaidInTheWindow) {
    env["PEBBLEJOINER_WITHOUT"] = "vterm";
    harness::writeproduction(dir, watchedtable(true));
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    xdesk::type(*x, w, {"1"});
    // Each group's program in turn, none of which could be seen.
    for (int part = 1; part <= 5; ++part) {
        const std::string name = "part" + std::to_string(part) + ".exe";
        ASSERT_TRUE(eventually([&] {
            view v = look(*x, w, false);
            return v.text(10, 5, name + " is a text program and needs a terminal: install the Debian", 7) &&
                   v.text(11, 5, "package libvterm0 to see it in the window, or start the launcher in a", 7) &&
                   v.text(14, 5, "Press a key to go on.", 15);
        }, 20000)) << name << ": " << p->err();
        xdesk::type(*x, w, {"space"});
    }
    EXPECT_EQ(p->wait(60000), 0) << p->err();
    EXPECT_EQ(harness::listing(rec), std::vector<std::string>{}) << "a part played unseen";
    expecttidy();
}

// From a terminal (script's), such a part plays on it.
TEST_F(Desktop, TextPartHasTheLaunchersTerminalWithoutLibvterm) {
    env["PEBBLEJOINER_WITHOUT"] = "vterm";
    harness::writeproduction(dir, watchedtable(true));
    auto p = launchinterminal();
    const unsigned long w = titledmenu();
    ASSERT_NE(w, 0u) << p->err();
    xdesk::type(*x, w, {"1"});
    EXPECT_EQ(p->wait(60000), 0) << p->err();
    const std::string term = harness::slurp(rec / "term");
    EXPECT_NE(term, "");
    EXPECT_NE(term, "xterm-256color 25 80\n");
    EXPECT_NE(p->out().find("A line of the part"), std::string::npos) << p->out();
    EXPECT_EQ(harness::slurp(rec / "g2.visible"), std::to_string(w) + "\n");
    expecttidy();
}

// Started with no terminal (standard input /dev/null, the output to
// files), as from the desktop's menu: a run that fails says why in the
// window, which stays until a key is typed, and nothing goes to the output.
TEST_F(Desktop, AFailureWithNoTerminalIsSaidInTheWindowUntilAKey) {
    harness::writeproduction(dir, harness::shippedtable());
    harness::spit(dir / "part1a", "mine");
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    ASSERT_EQ(xdesk::type(*x, w, {"1"}), 0);
    auto said = [&] {
        view v = look(*x, w, false);
        return v.text(2, 1, "These files are in the way: part1a.", 7) &&
               v.text(4, 1, "Press a key to close the window.", 15);
    };
    ASSERT_TRUE(eventually(said)) << p->err();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(xdesk::viewable(*x, w) && said()) << "the window went before the message was read";
    ASSERT_EQ(xdesk::type(*x, w, {"space"}), 0);
    EXPECT_EQ(p->wait(), 1);
    EXPECT_EQ(p->out(), "");
    EXPECT_EQ(harness::slurp(dir / "part1a"), "mine");
    EXPECT_EQ(harness::listing(dir), (std::vector<std::string>{"er-rondo.exe", "part1a"}));
}

// Started from a terminal (here script's pseudo-terminal), the window goes
// at once and the message is left on the terminal.
TEST_F(Desktop, AFailureFromATerminalIsLeftOnTheTerminal) {
    harness::writeproduction(dir, harness::shippedtable());
    harness::spit(dir / "part1a", "mine");
    auto p = launchinterminal();
    const unsigned long w = titledmenu();
    ASSERT_NE(w, 0u) << p->err();
    ASSERT_EQ(xdesk::type(*x, w, {"1"}), 0);
    EXPECT_EQ(p->wait(), 1) << p->err();
    EXPECT_NE(p->out().find("These files are in the way: part1a.\r\n"), std::string::npos) << p->out();
    EXPECT_EQ(harness::slurp(dir / "part1a"), "mine");
}

// A DOS part with no DOSBox: the window says what to install, in its own
// screen, until a key goes on; a request to end meanwhile still ends the
// launcher, tidily.
struct dosnote {
    const char* name;
    int signal;  // 0: a key goes on
    int code;
};

void PrintTo(const dosnote& r, std::ostream* os) { *os << r.name; }

class DesktopDosNote : public Desktop, public ::testing::WithParamInterface<dosnote> {};

TEST_P(DesktopDosNote, IsSaidInTheWindowUntilAKeyOrAnEnd) {
    harness::tempdir nothing;
    env["PATH"] = nothing.path.string();
    harness::writeproduction(dir, dostable());
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    ASSERT_EQ(xdesk::type(*x, w, {"1"}), 0);
    ASSERT_TRUE(eventually([&] {
        view v = look(*x, w, false);
        return v.text(10, 5, "part1.exe is a DOS program and needs DOSBox: install the Debian package", 7) &&
               v.text(11, 5, "dosbox to see it.", 7) && v.text(13, 5, "Press a key to go on.", 15);
    }, 20000)) << p->err();
    if (GetParam().signal) ::kill(p->pid(), GetParam().signal);
    else ASSERT_EQ(xdesk::type(*x, w, {"Return"}), 0);
    EXPECT_EQ(p->wait(), GetParam().code) << p->err();
    expecttidy();
}

INSTANTIATE_TEST_SUITE_P(Desktop, DesktopDosNote,
                         ::testing::Values(dosnote{"AKeyGoesOn", 0, 0}, dosnote{"TermEnds", SIGTERM, 128 + SIGTERM}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The next tests need the title screen and menu and the loading screen.

TEST_F(Desktop, TitleScreenShowsLogoTitleAndMarksInTheirColours) {
    harness::writeproduction(dir, harness::shippedtable());
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = windowof(*p);
    ASSERT_NE(w, 0u);
    view v;
    ASSERT_TRUE(eventually([&] {
        v = look(*x, w, false);
        return v.text(10, 34, "EMBERS RONDO!", 9);
    })) << "no title";
    EXPECT_TRUE(v.text(8, 29, "... Proudly Present ...", 1));
    EXPECT_TRUE(v.text(13, 30, "1) Start Embers Rondo", 3));
    EXPECT_TRUE(v.text(14, 29, "2) Notes about this demo", 3));
    EXPECT_TRUE(v.text(15, 31, "3) View the VKT ANSI", 3));
    EXPECT_TRUE(v.text(16, 34, "4) Exit to DOS", 3));
    EXPECT_TRUE(v.text(19, 15, "Select an option with numeric keypad or cursor keys", 15));
    EXPECT_TRUE(v.text(24, 33, "Pebblejoiner 2.0", 15));
    EXPECT_TRUE(v.text(13, 20, "QXL \x10", 15));
    EXPECT_TRUE(v.text(13, 57, "\x11 QXL", 15));
    // The logo: light red, in each of its three letter cells, nowhere else.
    int inked[3] = {0, 0, 0};
    for (int y = 0; y < 6 * 16; ++y)
        for (int px = 0; px < dos::TEXT_W; ++px) {
            int64_t c = v.pixel(px, y);
            if (c == rgb(0)) continue;
            ASSERT_EQ(c, rgb(12)) << px << "," << y;
            int col = px / 9 + 1;
            ASSERT_TRUE(col >= 26 && col <= 55) << "logo ink in column " << col;
            ++inked[(col - 26) / 10];
        }
    EXPECT_GT(inked[0], 0);
    EXPECT_GT(inked[1], 0);
    EXPECT_GT(inked[2], 0);
    // Cell by cell at nine dots: every piece of the logo in its cell, the
    // ninth dots of the pieces that join lit, so that the double lines run
    // on unbroken; the top line of the Q from corner to corner.
    for (int r = 0; r < 6; ++r) EXPECT_TRUE(v.text(r + 1, 26, LOGO[r], 12)) << "logo row " << r + 1;
    for (int y = 0; y < 16; ++y) {
        if (dos::font8x16[0xCD][y] != 0xFF) continue;
        for (int dot = 25 * 9 + 7; dot <= 32 * 9; ++dot) ASSERT_EQ(v.pixel(dot, y), rgb(12)) << dot << "," << y;
    }
    EXPECT_TRUE(v.bordersblack());

    // Down moves the marks; 4 leaves.
    ASSERT_EQ(xdesk::type(*x, w, {"Down"}), 0);
    EXPECT_TRUE(eventually([&] { return look(*x, w, false).text(14, 20, "QXL \x10", 15); }));
    ASSERT_EQ(xdesk::type(*x, w, {"KP_Up"}), 0);  // Num Lock off: the keypad's 8 is Up
    EXPECT_TRUE(eventually([&] { return look(*x, w, false).text(13, 20, "QXL \x10", 15); }));
    ASSERT_EQ(xdesk::type(*x, w, {"4"}), 0);
    EXPECT_EQ(p->wait(), 0);
    expecttidy();
}

// The window is the production's whatever its file is called: its title,
// the icon the package's desktop entry shows (drawn from the title screen's
// logo), and the program's class, not the file's; the programs it runs are
// given no class of its.
TEST_F(Desktop, WindowBearsTheProductionsNameAndIconAndTheProgramsClass) {
    auto t = watchedtable();
    t[1].bytes = harness::sizedscript("printenv SDL_VIDEO_X11_WMCLASS > \"$PEBBLE_REC/class\"\nexit 0\n", t[1].size);
    harness::writeproduction(dir, t);
    const fs::path exe = tmp.path / "sent" / "er-rondo.exe";
    fs::create_directories(exe.parent_path());
    fs::copy_file(PEBBLEJOINER_PATH, exe);
    auto p = launch(exe.c_str());
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    const std::string id = std::to_string(w);
    EXPECT_EQ(output(*x, "xprop -id " + id + " WM_CLASS"), "WM_CLASS(STRING) = \"pebblejoiner\", \"pebblejoiner\"\n");
    EXPECT_EQ(output(*x, "xprop -id " + id + " _NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"Embers Rondo\"\n");

    // The icon as xprop gives it, width, height and pixels as 0xAARRGGBB,
    // against the package's icon of that size.
    std::string said = output(*x, "xprop -id " + id + " -notype 32c _NET_WM_ICON");
    ASSERT_NE(said.find('='), std::string::npos) << said;
    std::istringstream numbers(said.substr(said.find('=') + 1));
    std::vector<uint32_t> icon;
    for (std::string n; std::getline(numbers, n, ',');) icon.push_back(static_cast<uint32_t>(std::stoul(n)));
    int pw = 0, ph = 0;
    const std::vector<uint32_t> png = harness::readpng(ICON_64_PNG, &pw, &ph);
    ASSERT_FALSE(png.empty()) << ICON_64_PNG;
    ASSERT_GE(icon.size(), 2u);
    EXPECT_EQ(icon[0], static_cast<uint32_t>(pw));
    EXPECT_EQ(icon[1], static_cast<uint32_t>(ph));
    EXPECT_TRUE(std::equal(png.begin(), png.end(), icon.begin() + 2, icon.end())) << "the window's icon is another";

    ASSERT_EQ(xdesk::type(*x, w, {"1"}), 0);
    EXPECT_EQ(p->wait(60000), 0) << p->err();
    EXPECT_EQ(harness::slurp(rec / "class"), "");
    expecttidy();
}

TEST_F(Desktop, ClosingTheWindowAtTheMenuEndsWithCodeZero) {
    harness::writeproduction(dir, harness::shippedtable());
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    xdesk::closewindow(*x, w);
    EXPECT_EQ(p->wait(), 0) << p->err();
    expecttidy();
    EXPECT_EQ(harness::listing(rec), std::vector<std::string>{});
}

// A frame of the loading screen whose bar has begun was drawn after the face,
// the dial and the captions: all of them are in it at their scaled pixels.
// The frame is looked for while one long file copies. A program held at a
// file would show only what the window presented last, and the window owes
// no frame to any count of blocks: it offers at most FRAME_HZ a second, fewer
// while the program is busy, and a fast machine copies a small group's files
// in less time than one frame.
TEST_F(Desktop, LoadingScreenShowsDotsCaptionsAndBarAtTheirScaledPixels) {
    constexpr uint64_t LONG_FILE = uint64_t{7} << 29;
    if (!harness::roomfor(dir, LONG_FILE)) GTEST_SKIP() << "needs " << (LONG_FILE >> 30) << " GiB free for the copy";
    harness::packlongfile(tmp.path / "src", dir, LONG_FILE, PEBBLEJOINER_PATH);
    auto p = launch((dir / DIST_NAME).c_str());
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    xdesk::type(*x, w, {"1"});
    view v;
    int end = 0;  // the first pixel of row 376 that is not the bar's
    auto barbegun = [&] {
        v = look(*x, w, true);
        if (v.s.w == 0) return false;
        for (end = 0; end < 640 && v.pixel(end, 376) == rgb(12);) ++end;
        return end - 1 >= 2;  // block 1 reaches x 2
    };
    ASSERT_TRUE(eventually(barbegun, 30000)) << "the bar never showed; stderr: " << p->err();
    EXPECT_GE(v.p.scale, 1);
    // Dots 1, 90, 180, 270 and 360 of the face.
    const int dots[][2] = {{319, 175}, {363, 218}, {319, 263}, {274, 219}, {318, 174}};
    for (const auto& d : dots) EXPECT_EQ(v.pixel(d[0], d[1]), rgb(1)) << d[0] << "," << d[1];
    EXPECT_TRUE(v.gtext(222, 40, "Loading and Unpacking...", 2));
    EXPECT_TRUE(v.gtext(270, 276, "EMBERS RONDO", 10));
    EXPECT_TRUE(v.gtext(0, 380, "0%", 4));
    EXPECT_TRUE(v.gtext(280, 380, "50%", 4));
    EXPECT_TRUE(v.gtext(580, 380, "100%", 4));
    EXPECT_TRUE(v.gtext(311, 180, "12", 3));
    // The bar: light red from x 0 on row 376 as far as the frame shown had
    // it, then black.
    for (int x0 = end; x0 < 640; ++x0) ASSERT_EQ(v.pixel(x0, 376), rgb(0)) << x0;
    EXPECT_EQ(v.pixel(0, 375), rgb(0));
    EXPECT_EQ(v.pixel(0, 377), rgb(0));
    EXPECT_TRUE(v.bordersblack());
    ::kill(p->pid(), SIGTERM);
    EXPECT_EQ(p->wait(10000), 128 + SIGTERM) << p->err();
    expecttidy();
}

// What the eye follows on the loading screen: how far the bar has come, and
// the clock's middle, where the hands turn.
struct loadinglook {
    int bar = -1;               // the bar's last pixel, -1 when none shows
    std::vector<int64_t> hands; // the pixels around the clock's centre
};

std::optional<loadinglook> lookatloading(const view& v) {
    if (v.s.w == 0 || v.pixel(319, 175) != rgb(1)) return std::nullopt;  // the face's first dot: the loading screen
    loadinglook l;
    while (l.bar < 639 && v.pixel(l.bar + 1, 376) == rgb(12)) ++l.bar;
    for (int y = 219 - 28; y <= 219 + 28; ++y)
        for (int x = 319 - 28; x <= 319 + 28; ++x) l.hands.push_back(v.pixel(x, y));
    return l;
}

// The window keeps up with the copy however long the file: through one file
// of gigabytes, the bar moves again and again, and the hands differ between
// any two of its places. While the program is busy the window spends at most
// a tenth of its time presenting, so on a loaded desktop, where a present is
// slow, two frames can lie further apart than any fixed pause (and a loaded
// disk can hold the copy back as long): each look waits for the bar to move
// instead of counting on it. A request to end, once the test has seen
// enough, is acted on while the file still copies.
TEST_F(Desktop, LoadingScreenMovesAllThroughOneLongFile) {
    constexpr uint64_t LONG_FILE = uint64_t{7} << 29;  // as long as the table's 32-bit sums allow
    constexpr size_t ENOUGH = 4;
    if (!harness::roomfor(dir, LONG_FILE)) GTEST_SKIP() << "needs " << (LONG_FILE >> 30) << " GiB free for the copy";
    harness::packlongfile(tmp.path / "src", dir, LONG_FILE, PEBBLEJOINER_PATH);
    auto p = launch((dir / DIST_NAME).c_str());
    unsigned long w = menuof(*p);
    ASSERT_NE(w, 0u);
    xdesk::type(*x, w, {"1"});

    std::vector<loadinglook> seen;
    bool nearlyout = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.size() < ENOUGH && std::chrono::steady_clock::now() < until) {
        std::optional<loadinglook> l = lookatloading(look(*x, w, true));
        if (l && l->bar >= 600) {  // the file is nearly out
            nearlyout = true;
            break;
        }
        if (l && (seen.empty() || l->bar != seen.back().bar)) seen.push_back(*l);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(p->pid(), SIGTERM);
    EXPECT_EQ(p->wait(10000), 128 + SIGTERM) << p->err();
    EXPECT_FALSE(fs::exists(dir / "part1b")) << "the long file was left behind";
    ASSERT_FALSE(nearlyout) << "the copy ended before enough screenshots were taken";
    ASSERT_EQ(seen.size(), ENOUGH) << "the bar stood still for 30 s";
    for (size_t k = 1; k < seen.size(); ++k) {
        EXPECT_GT(seen[k].bar, seen[k - 1].bar) << "screenshots " << k - 1 << " and " << k;
        EXPECT_NE(seen[k].hands, seen[k - 1].hands) << "screenshots " << k - 1 << " and " << k;
    }
}

// The loading screen's 49 clicks sound as the copying goes, and what the
// copying did not take the time for is dropped when a group's program
// starts, rather than sounding over it: of the 49, the copy here, far
// quicker than the clicks' 5 ms each, leaves a few heard at most.
TEST_F(Desktop, WholeRunClicksTheSpeakerAsItCopiesAndNoMore) {
    harness::writeproduction(dir, harness::shippedtable());
    fs::path sound = tmp.path / "speaker.raw";
    env["SDL_AUDIODRIVER"] = "disk";
    env["SDL_DISKAUDIOFILE"] = sound.string();
    auto p = launch(PEBBLEJOINER_PATH);
    unsigned long w = windowof(*p);
    ASSERT_NE(w, 0u);
    xdesk::type(*x, w, {"1"});
    ASSERT_EQ(p->wait(60000), 0) << p->err();
    std::string raw = harness::slurp(sound);
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    int pulses = 0;
    for (size_t i = 0; i < s.size(); ++i) pulses += s[i] > 0 && (i == 0 || s[i - 1] <= 0);
    EXPECT_LT(pulses, 49);
}

}  // namespace
