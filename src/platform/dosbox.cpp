// DOS programs in DOSBox. A production's programs are DOS executables that
// expect a PC with VGA graphics and their files in the current directory;
// DOSBox is that PC on the host. It runs with a configuration made for the
// one run in a private folder, so that nothing of it lands in the user's
// home or anywhere but that folder and the current one.
#include "platform/dosbox.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dosname.h"
#include "platform/dosscreen.h"
#include "platform/host/fdio.h"
#include "platform/internal.h"
#include "platform/machine.h"

extern char** environ;

namespace dos::detail {

namespace {

const char* const DOSBOX = "dosbox";
const char* const DOSBOX_PACKAGE = "dosbox";
// Where DOSBox finds the private screen's cookie.
constexpr int SCREEN_COOKIE_FD = 3;

// True when s would end a line of the configuration early or carry what no
// path of a folder should: a control character or DEL.
bool hascontrols(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool endswith(const std::string& name, const char* ext) {
    std::string u = upper(name);
    size_t n = std::strlen(ext);
    return u.size() >= n && u.compare(u.size() - n, n, ext) == 0;
}

// The last line DOSBox wrote that says something, for a failure's message.
std::string lastline(const std::string& log) {
    std::ifstream in(log);
    std::string last;
    for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    return last;
}

// Writes all of bytes into a new file at path; false, errno set, when any
// of it could not be written: DOSBox given half a configuration would sit
// at its prompt for ever.
bool writenew(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    errno = 0;
    if (host::writeall(fd, bytes.data(), bytes.size()) != bytes.size()) {
        int err = errno != 0 ? errno : ENOSPC;
        ::close(fd);
        errno = err;
        return false;
    }
    return ::close(fd) == 0;
}

// Runs name in DOSBox at dosbox and waits for it to end: on the private
// screen where there is one, its picture shown by the display, else in a
// window of its own (on the desktop, or unseen). 0 if it ran; else -1, the
// user told why.
int rundosbox(const std::string& dosbox, const std::string& name, bool unseen, dosscreen* screen) {
    // On the private screen DOSBox's window is at its corner, unscaled.
    const desktop_place place = screen ? desktop_place{0, 0, 1, false}
                                : unseen ? desktop_place{} : disp().desktopplace();
    std::string dir = privatebase(std::getenv("TMPDIR")) + "/pebble-dosbox-XXXXXX";
    if (!::mkdtemp(dir.data())) {
        disp().tell("DOSBox cannot run " + name + ": no private folder for its configuration (" +
                    std::strerror(errno) + ").");
        return -1;
    }
    const std::string conf = dir + "/dosbox.conf";
    const std::string log = dir + "/dosbox.log";
    // Everything DOSBox is given has to be there whole before it starts.
    std::string config = dosboxconfig(name, dir, place);
    int fd = -1;
    if (config.empty()) errno = EINVAL;
    bool ready = !config.empty() && writenew(conf, config) && ::mkdir((dir + "/capture").c_str(), 0700) == 0;
    // DOSBox talks on standard output; on the user's terminal that would
    // be noise, so it goes to the private folder.
    if (ready) fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    std::error_code ec;
    if (fd < 0) {
        std::string why = std::strerror(errno);
        std::filesystem::remove_all(dir, ec);
        disp().tell("DOSBox cannot run " + name + ": its configuration could not be written (" + why + ").");
        return -1;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    if (screen) {
        // The screen's cookie, whose file no name holds, as /dev/fd/3; the
        // keyboard is the display's, and reaches DOSBox through the screen.
        posix_spawn_file_actions_adddup2(&actions, screen->cookiefd(), SCREEN_COOKIE_FD);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        screen->expect();
    }
    std::vector<std::string> env = dosboxenv(environ, unseen, place, screen ? screen->name() : std::string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = dosbox, confswitch = "-conf", confpath = conf;
    char* argv[] = {program.data(), confswitch.data(), confpath.data(), nullptr};
    int status = 0;
    const spawnway way[] = {{program.c_str(), argv}};
    int rc = runprogram(way, &actions, envp.data(), &status, screen);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    std::string said = lastline(log);
    std::filesystem::remove_all(dir, ec);
    if (rc != 0) {
        disp().tell("DOSBox cannot run " + name + ": " + dosbox + ": " + std::strerror(rc) + ".");
        return -1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        disp().tell("DOSBox could not run " + name + (said.empty() ? "." : ": " + said));
    return 0;
}

}  // namespace

// Only absolute folders count: a production's own file named dosbox in the
// current folder is never the emulator.
std::string findonpath(const char* program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty() || dir[0] != '/') continue;
        std::string full = dir + "/" + program;
        struct stat st;
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
    }
    return {};
}

std::string dosprogram(const char* cmd) {
    std::string word = cmd;
    size_t start = word.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    size_t end = word.find_last_not_of(" \t");
    word = word.substr(start, end - start + 1);
    // Only a name DOS can find reaches DOSBox's command line.
    if (shortnamefault(word)) return {};
    std::string found = resolvename(word.c_str());
    struct stat st;
    if (::stat(found.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    if (endswith(found, ".COM") || endswith(found, ".BAT")) return found;
    char magic[2] = {};
    int fd = ::open(found.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t got = ::read(fd, magic, sizeof magic);
    ::close(fd);
    if (got == 2 && ((magic[0] == 'M' && magic[1] == 'Z') || (magic[0] == 'Z' && magic[1] == 'M'))) return found;
    return {};
}

std::string privatebase(const char* tmpdir) {
    if (!tmpdir || *tmpdir != '/' || hascontrols(tmpdir)) return "/tmp";
    return tmpdir;
}

// DOSBox's scaler for a whole scale: forced, since DOSBox by itself leaves
// a 640x480 mode unscaled. It has none beyond three.
std::string scaler(int scale) {
    switch (scale) {
    case 0: return "normal2x";
    case 1: return "none";
    case 2: return "normal2x forced";
    default: return "normal3x forced";
    }
}

std::string dosboxconfig(const std::string& name, const std::string& dir, const desktop_place& place) {
    // The two values that come from outside the program: each stays one
    // value on its line, or there is no configuration.
    if (shortnamefault(name) || dir.empty() || hascontrols(dir)) return {};
    // A VGA PC of about a fast 486's speed, with its speaker and a Sound
    // Blaster 16; no MIDI, joystick, modem or network to look for.
    std::string c =
        "# One run of " + name + ", made by Pebblejoiner and removed after it.\n"
        "[sdl]\n"
        "fullscreen=" + std::string(place.fullscreen ? "true" : "false") + "\n"
        "output=surface\n"
        "autolock=false\n"
        "waitonerror=false\n"
        "mapperfile=" + dir + "/mapper.map\n"
        "[dosbox]\n"
        "machine=vgaonly\n"
        "captures=" + dir + "/capture\n"
        "memsize=16\n"
        "[render]\n"
        "frameskip=0\n"
        "aspect=false\n"
        "scaler=" + scaler(place.scale) + "\n"
        "[cpu]\n"
        "core=auto\n"
        "cputype=auto\n"
        "cycles=fixed 20000\n"
        "[mixer]\n"
        "nosound=false\n"
        "rate=44100\n"
        "[midi]\n"
        "mpu401=none\n"
        "mididevice=none\n"
        "[sblaster]\n"
        "sbtype=sb16\n"
        "sbbase=220\n"
        "irq=7\n"
        "dma=1\n"
        "hdma=5\n"
        "oplmode=auto\n"
        "[gus]\n"
        "gus=false\n"
        "[speaker]\n"
        "pcspeaker=true\n"
        "tandy=off\n"
        "disney=false\n"
        "[joystick]\n"
        "joysticktype=none\n"
        "[serial]\n"
        "serial1=disabled\n"
        "serial2=disabled\n"
        "serial3=disabled\n"
        "serial4=disabled\n"
        "[dos]\n"
        "xms=true\n"
        "ems=true\n"
        "umb=true\n"
        "keyboardlayout=none\n"
        "[ipx]\n"
        "ipx=false\n"
        "[autoexec]\n"
        "@echo off\n"
        "mount c . > nul\n"
        "c:\n";
    // By its full path: the shell reads a bare DEL.EXE as its own DEL
    // command given ".EXE", and so for every command it knows. A batch file
    // started from a batch file would never come back to it.
    c += (endswith(name, ".BAT") ? "call C:\\" : "C:\\") + upper(name) + "\n";
    c += "exit\n";
    return c;
}

bool named(const char* e, const char* name) {
    size_t n = std::strlen(name);
    return std::strncmp(e, name, n) == 0 && e[n] == '=';
}

std::vector<std::string> dosboxenv(char** env, bool unseen, const desktop_place& place, const std::string& screen) {
    std::vector<std::string> out;
    const bool placed = place.x >= 0 && place.y >= 0;
    const bool onscreen = !screen.empty();
    for (char** e = env; e && *e; ++e) {
        if ((unseen || onscreen) && named(*e, "SDL_VIDEODRIVER")) continue;
        if (unseen && named(*e, "SDL_AUDIODRIVER")) continue;
        // The desktop is not where the private screen's DOSBox goes.
        if (onscreen && (named(*e, "DISPLAY") || named(*e, "XAUTHORITY") || named(*e, "WAYLAND_DISPLAY"))) continue;
        // DOSBox takes DOSBOX_SECTION_PROPERTY=VALUE, in any case, as a line
        // of its configuration: none comes from the environment.
        if (::strncasecmp(*e, "DOSBOX_", 7) == 0) continue;
        if (placed && std::strncmp(*e, "SDL_VIDEO_WINDOW_POS=", 21) == 0) continue;
        out.emplace_back(*e);
    }
    // SDL 1.2's own way to place a window it makes.
    if (placed) out.push_back("SDL_VIDEO_WINDOW_POS=" + std::to_string(place.x) + "," + std::to_string(place.y));
    if (onscreen) {
        out.push_back("DISPLAY=" + screen);
        out.push_back("XAUTHORITY=/dev/fd/" + std::to_string(SCREEN_COOKIE_FD));
        out.emplace_back("SDL_VIDEODRIVER=x11");
    } else if (unseen) {
        out.emplace_back("SDL_VIDEODRIVER=dummy");
    }
    if (unseen) out.emplace_back("SDL_AUDIODRIVER=dummy");
    return out;
}

std::string needsmessage(const std::string& name, bool desktop, bool dosbox) {
    std::string m = name + " is a DOS program and needs ";
    if (!desktop && !dosbox)
        return m + "DOSBox and Xvfb to be seen here: install the Debian packages " + DOSBOX_PACKAGE + ", " +
               XVFB_PACKAGES + " to see it.";
    if (!desktop)
        return m + "Xvfb to be seen here: install the Debian packages " + XVFB_PACKAGES +
               ", or start the launcher on a desktop, to see it.";
    return m + "DOSBox: install the Debian package " + DOSBOX_PACKAGE + " to see it.";
}

int rundos(const std::string& name, const char* cmd) {
    const std::string dosbox = findonpath(DOSBOX);
    // The display shows the program's picture itself where the private
    // screen can be had; else DOSBox needs a window of its own.
    if (dosscreen* screen = dosbox.empty() ? nullptr : readydosscreen())
        return handover(
            cmd, [&] { return rundosbox(dosbox, name, disp().desktopview() == desktop_view::unseen, screen); }, screen);
    return handover(cmd, [&] {
        const desktop_view view = disp().desktopview();
        if (view == desktop_view::none || dosbox.empty()) {
            disp().tell(needsmessage(name, view != desktop_view::none, !dosbox.empty()));
            return -1;
        }
        return rundosbox(dosbox, name, view == desktop_view::unseen, nullptr);
    });
}

}  // namespace dos::detail
