// Which programs the command processor runs in DOSBox, and what DOSBox is
// given: its configuration, its environment, the words the user reads when
// it cannot run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/dosbox.h"

namespace {

namespace fs = std::filesystem;

// Runs the test in a folder of its own, as the current folder, and goes
// back after.
struct infolder {
    harness::tempdir dir;
    fs::path before = fs::current_path();
    infolder() { fs::current_path(dir.path); }
    ~infolder() { fs::current_path(before); }
};

TEST(Dosbox, DosProgramsAreToldApartByTheirFirstBytesOrTheirName) {
    infolder f;
    harness::spit(f.dir / "game.exe", "MZ\x90\x00rest");
    harness::spit(f.dir / "old.exe", "ZM\x90\x00rest");
    harness::spit(f.dir / "tool.com", "#!/bin/sh\n");  // the name decides
    harness::spit(f.dir / "Run.Bat", "@echo off\r\n");
    harness::spit(f.dir / "script.exe", "#!/bin/sh\necho hi\n");
    harness::spit(f.dir / "m.exe", "M");
    harness::spit(f.dir / "empty.exe", "");
    harness::spit(f.dir / "longname9.exe", "MZ");
    fs::create_directory(f.dir / "dir.com");
    struct {
        const char* cmd;
        const char* found;  // the host name, or empty: not a DOS program
    } cases[] = {
        {"game.exe", "game.exe"},
        {"GAME.EXE", "game.exe"},      // found as DOS finds it
        {"  game.exe ", "game.exe"},
        {"old.exe", "old.exe"},
        {"tool.com", "tool.com"},
        {"RUN.BAT", "Run.Bat"},
        {"script.exe", ""},            // for the shell
        {"m.exe", ""},
        {"empty.exe", ""},
        {"missing.com", ""},
        {"dir.com", ""},               // not a file
        {"game.exe now", ""},          // a DOS program starts without arguments
        {"./game.exe", ""},            // a host path
        {"longname9.exe", ""},         // no DOS name
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dos::detail::dosprogram(c.cmd), c.found) << "'" << c.cmd << "'";
}

TEST(Dosbox, ConfigurationKeepsEverythingInItsFolderAndEndsWithTheProgram) {
    std::string c = dos::detail::dosboxconfig("part6.com", "/tmp/pebble-dosbox-x");
    for (const char* line : {"machine=vgaonly\n", "captures=/tmp/pebble-dosbox-x/capture\n",
                             "mapperfile=/tmp/pebble-dosbox-x/mapper.map\n", "pcspeaker=true\n", "sbtype=sb16\n",
                             "cycles=fixed 20000\n", "fullscreen=false\n"})
        EXPECT_NE(c.find(line), std::string::npos) << line;
    const std::string run = "[autoexec]\n@echo off\nmount c . > nul\nc:\nC:\\PART6.COM\nexit\n";
    ASSERT_GE(c.size(), run.size());
    EXPECT_EQ(c.substr(c.size() - run.size()), run);
    // A batch file comes back to the one that called it, and DOSBox ends.
    c = dos::detail::dosboxconfig("run.bat", "/tmp/d");
    EXPECT_NE(c.find("c:\ncall C:\\RUN.BAT\nexit\n"), std::string::npos);
}

// Nothing from outside changes the configuration's lines: TMPDIR is used
// only as an absolute path without control characters, and the
// configuration is refused a folder or a name that would add a line.
TEST(Dosbox, NothingFromOutsideChangesTheConfigurationsLines) {
    struct {
        const char* tmpdir;
        const char* base;
    } cases[] = {
        {"/var/tmp/mine", "/var/tmp/mine"},
        {"/tmp/a b#[x]=;%", "/tmp/a b#[x]=;%"},  // within the one line
        {"/tmp/x\n[autoexec]\nmount d /", "/tmp"},
        {"/tmp/x\r", "/tmp"},
        {"/tmp/\x1b[2J", "/tmp"},
        {"/tmp/x\x7f", "/tmp"},
        {"relative", "/tmp"},
        {"", "/tmp"},
        {nullptr, "/tmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(dos::detail::privatebase(c.tmpdir), c.base) << (c.tmpdir ? c.tmpdir : "unset");

    const std::string plain = dos::detail::dosboxconfig("part6.com", "/tmp/d");
    const std::string odd = dos::detail::dosboxconfig("part6.com", "/tmp/a b#[x]=;%");
    EXPECT_EQ(std::count(odd.begin(), odd.end(), '\n'), std::count(plain.begin(), plain.end(), '\n'));
    EXPECT_EQ(dos::detail::dosboxconfig("part6.com", "/tmp/x\n[autoexec]\nmount d /"), "");
    EXPECT_EQ(dos::detail::dosboxconfig("part6.com", ""), "");
    EXPECT_EQ(dos::detail::dosboxconfig("a\nb.com", "/tmp/d"), "");
}

// DOSBox reads DOSBOX_SECTION_PROPERTY=VALUE, in any case, as a line of its
// configuration; none reaches it.
TEST(Dosbox, UnseenItRunsOnSdlsDummyDriversAndNoVariableSetsItsConfiguration) {
    std::string a = "HOME=/home/u", b = "SDL_VIDEODRIVER=x11", c = "SDL_AUDIODRIVER=pulse",
                d = "DOSBOX_DOS_XMS=false", e = "dosbox_dosbox_memsize=1", f = "DosBox_cpu_cycles=1",
                g = "DOSBOXER=kept";
    char* env[] = {a.data(), b.data(), c.data(), d.data(), e.data(), f.data(), g.data(), nullptr};
    EXPECT_EQ(dos::detail::dosboxenv(env, false), (std::vector<std::string>{a, b, c, g}));
    EXPECT_EQ(dos::detail::dosboxenv(env, true),
              (std::vector<std::string>{a, g, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}));
}

// The window asks for DOSBox's pictures at the scale of its own, DOSBox's
// window at the picture's place, and the full screen where it cannot take
// that window in.
TEST(Dosbox, PicturesAreScaledAndPlacedAsTheDisplayAsks) {
    struct row {
        const char* name;
        dos::desktop_place place;
        const char* scaler;
        const char* fullscreen;
        const char* position;  // null: none given
    } rows[] = {
        {"AsDosboxChooses", {}, "scaler=normal2x\n", "fullscreen=false\n", nullptr},
        {"Unscaled", {0, 0, 1, false}, "scaler=none\n", "fullscreen=false\n", "SDL_VIDEO_WINDOW_POS=0,0"},
        {"Twice", {160, 120, 2, false}, "scaler=normal2x forced\n", "fullscreen=false\n",
         "SDL_VIDEO_WINDOW_POS=160,120"},
        {"ThreeTimesAtMost", {10, 20, 4, true}, "scaler=normal3x forced\n", "fullscreen=true\n",
         "SDL_VIDEO_WINDOW_POS=10,20"},
    };
    std::string a = "HOME=/home/u", b = "SDL_VIDEO_WINDOW_POS=center";
    char* env[] = {a.data(), b.data(), nullptr};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string c = dos::detail::dosboxconfig("part6.com", "/tmp/d", r.place);
        EXPECT_NE(c.find(r.scaler), std::string::npos);
        EXPECT_NE(c.find(r.fullscreen), std::string::npos);
        std::vector<std::string> want = {a};
        if (r.position) want.emplace_back(r.position);
        else want.push_back(b);
        EXPECT_EQ(dos::detail::dosboxenv(env, false, r.place), want);
    }
}

// On the launcher's own screen DOSBox draws there, with its cookie, and
// nothing of the user's desktop reaches it; its sound is the user's unless
// unseen.
TEST(Dosbox, OnThePrivateScreenItDrawsThereWithItsCookie) {
    std::string a = "HOME=/home/u", b = "DISPLAY=:0", c = "XAUTHORITY=/home/u/.Xauthority", d = "WAYLAND_DISPLAY=w-0",
                e = "SDL_VIDEODRIVER=wayland", f = "SDL_AUDIODRIVER=pulse";
    char* env[] = {a.data(), b.data(), c.data(), d.data(), e.data(), f.data(), nullptr};
    const std::vector<std::string> screen = {"SDL_VIDEO_WINDOW_POS=0,0", "DISPLAY=:7", "XAUTHORITY=/dev/fd/3",
                                             "SDL_VIDEODRIVER=x11"};
    std::vector<std::string> heard = {a, f};
    heard.insert(heard.end(), screen.begin(), screen.end());
    EXPECT_EQ(dos::detail::dosboxenv(env, false, {0, 0, 1, false}, ":7"), heard);
    std::vector<std::string> unseen = {a};
    unseen.insert(unseen.end(), screen.begin(), screen.end());
    unseen.emplace_back("SDL_AUDIODRIVER=dummy");
    EXPECT_EQ(dos::detail::dosboxenv(env, true, {0, 0, 1, false}, ":7"), unseen);
}

TEST(Dosbox, TheMessageSaysWhatIsMissing) {
    using dos::detail::needsmessage;
    EXPECT_EQ(needsmessage("part6.com", false, true),
              "part6.com is a DOS program and needs Xvfb to be seen here: install the Debian packages xvfb and "
              "libxtst6, or start the launcher on a desktop, to see it.");
    EXPECT_EQ(needsmessage("part6.com", true, false),
              "part6.com is a DOS program and needs DOSBox: install the Debian package dosbox to see it.");
    EXPECT_EQ(needsmessage("part6.com", false, false),
              "part6.com is a DOS program and needs DOSBox and Xvfb to be seen here: install the Debian packages "
              "dosbox, xvfb and libxtst6 to see it.");
}

}  // namespace
