// A distribution is sent to other machines: its launcher needs only the C
// library, and runs a whole production in a root that holds nothing else
// but /bin/sh, in the terminal, with the loading screen in symbols of its
// own where libchafa is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "termgrid.h"

#ifndef PEBBLEJOINER_PATH
#error "PEBBLEJOINER_PATH must name the launcher"
#endif
#ifndef PEBBLEPACK_PATH
#error "PEBBLEPACK_PATH must name the distribution builder"
#endif

namespace {

using namespace harness;
using namespace std::chrono_literals;

// What argv printed on standard output; empty when it failed.
std::string output(const std::vector<std::string>& argv, int* code = nullptr) {
    tempdir io;
    int rc = spawn(argv, {}, io / "out", io / "err");
    if (code) *code = rc;
    return slurp(io / "out");
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

bool runs(const std::vector<std::string>& argv) {
    tempdir io;
    return spawn(argv, {}, io / "out", io / "err") == 0;
}

// The libraries ldd says a program loads, by file name.
std::vector<std::string> loads(const std::string& program) {
    std::vector<std::string> names;
    for (const std::string& l : lines(output({"ldd", program}))) {
        std::istringstream words(l);
        std::string first;
        if (!(words >> first)) continue;
        names.push_back(fs::path(first).filename().string());
    }
    return names;
}

// Where ldd says program finds each library it loads from a file.
std::vector<fs::path> loadpaths(const std::string& program) {
    std::vector<fs::path> paths;
    for (const std::string& l : lines(output({"ldd", program}))) {
        std::istringstream words(l);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.size() >= 3 && w[1] == "=>" && w[2][0] == '/') paths.emplace_back(w[2]);
        else if (!w.empty() && w[0][0] == '/') paths.emplace_back(w[0]);
    }
    return paths;
}

const std::set<std::string> C_LIBRARY = {"linux-vdso.so.1", "libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"};

// Three groups of /bin/sh programs that note the files they found using
// nothing but the shell itself. The last group's data keeps the loading
// screen up for many frames: the terminal shows one every 50 ms at most, and
// the first may come before the screen is drawn.
constexpr size_t BIG = 512u << 20;

struct production {
    tempdir dir;
    fs::path dist;

    production() {
        fs::path src = dir / "src";
        fs::create_directories(src);
        for (int g = 1; g <= 3; ++g)
            spit(src / ("run" + std::to_string(g) + ".exe"),
                 "#!/bin/sh\nfor f in *; do echo \"$f\"; done > G" + std::to_string(g) + ".LS\nexit 0\n");
        spit(src / "data1", noise(5000, 1));
        spit(src / "drv.bgi", noise(3000, 2));
        spit(src / "data2", noise(20000, 3));
        spit(src / "data3", noise(BIG, 4));
        spit(src / "manifest", "run1.exe data1 drv.bgi\nrun2.exe data2\nrun3.exe data3\n");
        dist = dir / "er-rondo.exe";
        // Without --launcher: the launcher beside pebblepack, as a user packs.
        tempdir io;
        int rc = spawn({PEBBLEPACK_PATH, (src / "manifest").string(), "-o", dist.string()}, {}, io / "out",
                       io / "err");
        EXPECT_EQ(rc, 0) << slurp(io / "err");
        fs::permissions(dist, fs::perms::owner_exec, fs::perm_options::add);
    }
};

// One tmux server of the test's own with one 80x25 pane that runs command
// once the pane's output is being kept; at the menu it presses 1.
struct ttyrun {
    int code = -1;
    std::string stream;  // every byte the pane was sent

    explicit ttyrun(const std::string& command) {
        tempdir ctl;
        const std::string sock = (ctl / "tmux.sock").string();
        spit(ctl / "tmux.conf", "set -g status off\nset -g history-limit 0\n");
        auto tmux = [&](std::vector<std::string> args) {
            std::vector<std::string> argv = {"tmux", "-S", sock, "-f", (ctl / "tmux.conf").string()};
            argv.insert(argv.end(), args.begin(), args.end());
            return output(argv);
        };
        spit(ctl / "run.sh", "while [ ! -e " + quote((ctl / "go").string()) + " ]; do sleep 0.02; done\n" +
                                 command + "\necho $? > " + quote((ctl / "code").string()) + "\nexec sleep 600\n");
        tmux({"new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "sh " + quote((ctl / "run.sh").string())});
        tmux({"pipe-pane", "-t", "t", "cat > " + quote((ctl / "stream").string())});
        spit(ctl / "go", "");
        auto until = std::chrono::steady_clock::now() + 30s;
        bool pressed = false;
        while (std::chrono::steady_clock::now() < until && !fs::exists(ctl / "code")) {
            if (!pressed && tmux({"capture-pane", "-p", "-t", "t"}).find("1) Start Embers Rondo") !=
                                std::string::npos) {
                tmux({"send-keys", "-t", "t", "1"});
                pressed = true;
            }
            std::this_thread::sleep_for(20ms);
        }
        until = std::chrono::steady_clock::now() + 60s;
        std::string c;
        while (std::chrono::steady_clock::now() < until && (c = slurp(ctl / "code")).find('\n') == std::string::npos)
            std::this_thread::sleep_for(20ms);
        code = c.empty() ? -1 : std::atoi(c.c_str());
        tmux({"kill-server"});
        stream = slurp(ctl / "stream");
    }
};

bool shows(const termcell& c, int colour) { return (c.glyph != " " && c.fg == colour) || c.bg == colour; }

const std::set<std::string> OWN_SYMBOLS = {" ",      "\u2598", "\u259D", "\u2580", "\u2596", "\u258C",
                                           "\u259E", "\u259B", "\u2597", "\u259A", "\u2590", "\u259C",
                                           "\u2584", "\u2599", "\u259F", "\u2588"};

// The loading screen on 80x25 (the picture in columns 7-73) in the 16
// colours (ANSI numbers): the launcher's own quadrant symbols draw the dots
// in blue in the middle and the bar in light red near the bottom; the
// captions are text over them, in the rows where their pixels lie: the title
// in green at the top, the dial's numerals in cyan among the dots, the name
// in light green below them, the labels in red near the bottom.
::testing::AssertionResult ownloadingscreen(const std::vector<termcell>& cells) {
    auto at = [&](int row, int col) -> const termcell& { return cells[static_cast<size_t>(row) * 80 + static_cast<size_t>(col)]; };
    struct caption {
        const char* text;
        int colour, from, to;  // rows from 0
    } captions[] = {
        {"Loading and Unpacking...", 2, 1, 3}, {"12", 6, 7, 13}, {"6", 6, 7, 13}, {"EMBERS RONDO", 10, 13, 15},
        {"0%", 1, 18, 21}, {"50%", 1, 18, 21}, {"100%", 1, 18, 21},
    };
    std::vector<bool> lettered(80 * 25, false);
    for (const caption& c : captions) {
        const std::string text = c.text;
        bool found = false;
        for (int row = c.from; row <= c.to && !found; ++row)
            for (int col = 0; col + static_cast<int>(text.size()) <= 80 && !found; ++col) {
                found = true;
                for (size_t i = 0; i < text.size() && found; ++i) {
                    const termcell& t = at(row, col + static_cast<int>(i));
                    found = t.glyph == text.substr(i, 1) && t.fg == c.colour;
                }
                if (found)
                    for (size_t i = 0; i < text.size(); ++i) lettered[static_cast<size_t>(row) * 80 + col + i] = true;
            }
        if (!found) return ::testing::AssertionFailure() << "no '" << c.text << "'";
    }
    // The other numerals, close together as they are.
    for (int row = 7; row <= 13; ++row)
        for (int col = 0; col < 80; ++col) {
            const termcell& t = at(row, col);
            if (t.glyph.size() == 1 && std::isdigit(static_cast<unsigned char>(t.glyph[0])) && t.fg == 6)
                lettered[static_cast<size_t>(row) * 80 + static_cast<size_t>(col)] = true;
        }
    std::set<int> rows_of[16];
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) {
            const termcell& c = at(row, col);
            if (lettered[static_cast<size_t>(row) * 80 + static_cast<size_t>(col)]) continue;
            if (!OWN_SYMBOLS.count(c.glyph))
                return ::testing::AssertionFailure() << "'" << c.glyph << "' at " << row << "," << col;
            for (int colour = 1; colour < 16; ++colour)
                if (shows(c, colour)) {
                    if (col < 6 || col > 72)
                        return ::testing::AssertionFailure() << "colour " << colour << " outside the picture";
                    rows_of[colour].insert(row);
                }
        }
    struct part {
        const char* what;
        int colour, from, to;  // rows from 0
    } parts[] = {{"dots", 4, 7, 13}, {"bar", 9, 18, 21}};
    for (const part& p : parts) {
        if (rows_of[p.colour].empty()) return ::testing::AssertionFailure() << "no " << p.what;
        if (*rows_of[p.colour].begin() < p.from || *rows_of[p.colour].rbegin() > p.to)
            return ::testing::AssertionFailure() << p.what << " in rows " << *rows_of[p.colour].begin() << "-"
                                                 << *rows_of[p.colour].rbegin();
    }
    return ::testing::AssertionSuccess();
}

// The screens the stream left for each group's program: one of them is the
// loading screen of the large last group.
::testing::AssertionResult showedownloadingscreen(const std::string& stream) {
    termgrid g(80, 25);
    g.feed(stream);
    std::string why;
    for (const auto& cells : g.left_alternate) {
        ::testing::AssertionResult r = ownloadingscreen(cells);
        if (r) return r;
        why += std::string(r.message()) + "; ";
    }
    return ::testing::AssertionFailure() << g.left_alternate.size() << " screens: " << why;
}

bool hasstring(const std::string& file, const std::string& text) {
    return slurp(file).find(text) != std::string::npos;
}

TEST(AnyLinux, TheLauncherNeedsOnlyTheCLibraryAndCarriesNoSymbols) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer build links the sanitizers' shared runtimes";
#endif
    for (const std::string& name : loads(PEBBLEJOINER_PATH))
        EXPECT_TRUE(C_LIBRARY.count(name)) << "pebblejoiner loads " << name;

    production p;
    std::string sections = output({"readelf", "-S", "-W", p.dist.string()});
    ASSERT_NE(sections.find(".text"), std::string::npos) << sections;
    EXPECT_EQ(sections.find(".debug_"), std::string::npos) << "the packed launcher carries debugging information";
    EXPECT_EQ(sections.find(".symtab"), std::string::npos) << "the packed launcher carries its symbol table";
    for (const std::string& l : lines(output({"readelf", "-d", "-W", p.dist.string()}))) {
        if (l.find("(NEEDED)") == std::string::npos) continue;
        size_t open = l.find('['), close = l.find(']');
        ASSERT_NE(open, std::string::npos) << l;
        EXPECT_TRUE(C_LIBRARY.count(l.substr(open + 1, close - open - 1))) << l;
    }
}

// A root of /bin/sh, the C library (its loader and libm too) and the
// distribution: no SDL2, no libchafa, no GLib, no C++ runtime. The desktop
// named in DISPLAY cannot be opened there, so the terminal is used.
TEST(AnyLinux, APackedDistributionRunsAWholeProductionInARootOfOnlyShAndTheCLibrary) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer build links the sanitizers' shared runtimes, which the root lacks";
#endif
    if (::geteuid() != 0) GTEST_SKIP() << "making a root to chroot into needs root";
    if (!runs({"chroot", "--version"}) || !runs({"tmux", "-V"})) GTEST_SKIP() << "chroot or tmux is missing";

    production p;
    tempdir root;
    const fs::path shell = fs::canonical("/bin/sh");
    fs::create_directories(root / "bin");
    fs::copy_file(shell, root / "bin" / "sh");
    std::vector<fs::path> libs = loadpaths(shell.string());
    ASSERT_FALSE(libs.empty());
    for (const fs::path& lib : std::vector<fs::path>(libs))
        if (lib.filename() == "libc.so.6") libs.push_back(lib.parent_path() / "libm.so.6");
    for (const fs::path& lib : libs) {
        fs::path to = root.path / lib.relative_path();
        fs::create_directories(to.parent_path());
        fs::copy_file(fs::canonical(lib), to);
    }
    fs::create_directories(root / "proc");
    fs::create_directories(root / "work");
    fs::create_hard_link(p.dist, root / "work" / "er-rondo.exe");

    std::vector<std::string> inside;
    for (const auto& e : fs::recursive_directory_iterator(root.path))
        if (!e.is_directory()) inside.push_back(fs::relative(e.path(), root.path).string());
    std::sort(inside.begin(), inside.end());
    std::string all;
    for (const auto& f : inside) all += f + " ";
    SCOPED_TRACE("the root holds " + all);

    // A mount namespace of its own lends the root a /proc, which goes away
    // with it; where that is not allowed the launcher runs without one.
    const std::string inner = "exec env -i TERM=tmux-256color LC_ALL=C.UTF-8 PATH=/bin DISPLAY=:0 "
                              "\"$(command -v chroot)\" " + quote(root.path.string()) +
                              " /bin/sh -c 'cd /work && exec ./er-rondo.exe'";
    std::string command;
    if (runs({"unshare", "--mount", "true"}))
        command = "unshare --mount sh -c " + quote("mount -t proc proc " + quote((root / "proc").string()) + " && " + inner);
    else
        command = "sh -c " + quote(inner);

    ttyrun r(command);
    EXPECT_EQ(r.code, 0) << r.stream.substr(0, 2000);
    EXPECT_EQ(listing(root / "work"), (std::vector<std::string>{"G1.LS", "G2.LS", "G3.LS", "er-rondo.exe"}))
        << "each group ran and its files were scrubbed after it";
    EXPECT_TRUE(hasstring(root / "work" / "G1.LS", "data1\n") && hasstring(root / "work" / "G1.LS", "drv.bgi\n"));
    EXPECT_TRUE(hasstring(root / "work" / "G2.LS", "data2\n") && hasstring(root / "work" / "G2.LS", "drv.bgi\n"));
    EXPECT_TRUE(hasstring(root / "work" / "G3.LS", "data3\n") && hasstring(root / "work" / "G3.LS", "drv.bgi\n"));
    EXPECT_TRUE(showedownloadingscreen(r.stream));
}

// On a host that has libchafa, hiding it gives the same own symbols.
TEST(AnyLinux, WithoutLibchafaTheTerminalShowsTheLoadingScreenInItsOwnSymbols) {
    if (!runs({"tmux", "-V"})) GTEST_SKIP() << "tmux is missing";
    production p;
    tempdir run;
    fs::create_hard_link(p.dist, run / "er-rondo.exe");
    ttyrun r("cd " + quote(run.path.string()) + " && env -u DISPLAY -u WAYLAND_DISPLAY -u COLORTERM -u COMSPEC " +
             "TERM=tmux-256color LC_ALL=C.UTF-8 PEBBLEJOINER_WITHOUT=chafa ./er-rondo.exe");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(showedownloadingscreen(r.stream));
}

}  // namespace
