// The private X screen DOSBox draws on. Xvfb keeps its frame buffer in an
// XWD file (-fbdir), which the launcher maps: reading DOSBox's picture is a
// copy out of the page cache, with no request to the server but where
// DOSBox's window lies. The server listens only on Linux's abstract socket
// and takes no lock (-nolisten unix -nolock), so it leaves nothing under
// /tmp/.X11-unix even when it is killed; its folder goes once it is ready.
// Nor does it see another server's lock or socket file, so the launcher
// picks its display number itself, past those of every server there.
#include "platform/dosscreen.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/XWDFile.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <vector>

#include "platform/dosbox.h"
#include "platform/host/dynload.h"
#include "platform/host/fdio.h"
#include "platform/host/hostsignals.h"
#include "platform/host/job.h"
#include "platform/xkeys.h"

namespace dos::detail {

namespace {

// DOSBox's largest picture at scale 1 on a VGA: the text mode's 720x400 and
// the 640x480 graphics both fit.
constexpr int SCREEN_W = 720;
constexpr int SCREEN_H = 480;
// Xvfb is ready in about 30 ms; a loaded machine may take far longer.
constexpr int START_MS = 5000;
constexpr const char* XVFB = "Xvfb";
constexpr const char* COOKIE_NAME = "MIT-MAGIC-COOKIE-1";
constexpr int COOKIE_BYTES = 16;
// Numbers tried where the abstract socket of a number is another's.
constexpr int TRIES = 64;

#define PEBBLE_XSCREEN_FUNCTIONS(F) \
    F(XCloseDisplay)                \
    F(XDefaultRootWindow)           \
    F(XFetchName)                   \
    F(XFlush)                       \
    F(XFree)                        \
    F(XGetWindowAttributes)         \
    F(XKeysymToKeycode)             \
    F(XkbKeycodeToKeysym)           \
    F(XOpenDisplay)                 \
    F(XQueryTree)                   \
    F(XSetAuthorization)            \
    F(XSetErrorHandler)             \
    F(XSetInputFocus)               \
    F(XSetIOErrorExitHandler)       \
    F(XSync)
#define PEBBLE_XTEST_FUNCTIONS(F) \
    F(XTestFakeKeyEvent)          \
    F(XTestQueryExtension)

#define PEBBLE_XSCREEN_POINTER(name) decltype(&::name) s_##name = nullptr;
PEBBLE_XSCREEN_FUNCTIONS(PEBBLE_XSCREEN_POINTER)
PEBBLE_XTEST_FUNCTIONS(PEBBLE_XSCREEN_POINTER)
#undef PEBBLE_XSCREEN_POINTER

bool loadlibraries() {
#define PEBBLE_XSCREEN_SYMBOL(name) {#name, &s_##name},
    static const host::dynsymbol x11[] = {PEBBLE_XSCREEN_FUNCTIONS(PEBBLE_XSCREEN_SYMBOL)};
    static const host::dynsymbol xtst[] = {PEBBLE_XTEST_FUNCTIONS(PEBBLE_XSCREEN_SYMBOL)};
#undef PEBBLE_XSCREEN_SYMBOL
    static const bool loaded = host::dynload("x11", "libX11.so.6", x11, std::size(x11)) &&
                               dynload("xtst", "libXtst.so.6", xtst, std::size(xtst));
    return loaded;
}

// A window DOSBox has just destroyed is no fault of ours; the X library's
// own handler would end the process over it.
int ignored(Display*, XErrorEvent*) { return 0; }

// The server gone (killed from outside): the connection is dead, and every
// later call fails at once, rather than the X library ending the process
// (XSetIOErrorExitHandler, libX11 1.7 and later; an older one means no
// private screen).
bool server_lost = false;
void onlost(Display*, void*) { server_lost = true; }

class quieterrors {
public:
    explicit quieterrors(Display* d) : d_(d) { old_ = s_XSetErrorHandler(ignored); }
    ~quieterrors() {
        s_XSync(d_, False);
        s_XSetErrorHandler(old_);
    }
    quieterrors(const quieterrors&) = delete;
    quieterrors& operator=(const quieterrors&) = delete;

private:
    Display* d_;
    XErrorHandler old_;
};

// A big-endian field of the XWD header.
uint32_t be32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void put16(std::string& s, size_t n) {
    s += static_cast<char>(n >> 8 & 0xFF);
    s += static_cast<char>(n & 0xFF);
}

std::string findxvfb() { return findonpath(XVFB); }

// The first display number from n on with no server's lock or socket file.
// Left to pick, a server that listens only on the abstract socket takes the
// number of one that listens only on the file (started with -nolisten
// local, or in another network namespace), and libX11 tries the abstract
// socket first: the user's new windows would reach our screen.
int freenumber(int n) {
    for (;; ++n) {
        const std::string at = std::to_string(n);
        struct stat st;
        if (::lstat(("/tmp/.X11-unix/X" + at).c_str(), &st) != 0 && ::lstat(("/tmp/.X" + at + "-lock").c_str(), &st) != 0)
            return n;
    }
}

class xscreen final : public dosscreen {
public:
    ~xscreen() override { end(); }

    // Starts Xvfb; false where it cannot be.
    bool start() {
        const std::string xvfb = findxvfb();
        if (xvfb.empty()) return false;
        dir_ = privatebase(std::getenv("TMPDIR")) + "/pebble-xvfb-XXXXXX";
        if (!::mkdtemp(dir_.data())) {
            dir_.clear();
            return false;
        }
        // The cookie: random bytes, for any address and display of the
        // server (FamilyWild, no number), in the X authority file's format.
        unsigned char cookie[COOKIE_BYTES];
        if (::getrandom(cookie, sizeof cookie, 0) != static_cast<ssize_t>(sizeof cookie)) return false;
        cookie_.assign(reinterpret_cast<char*>(cookie), sizeof cookie);
        std::string file;
        put16(file, 0xFFFF);
        put16(file, 0);
        put16(file, 0);
        put16(file, std::strlen(COOKIE_NAME));
        file += COOKIE_NAME;
        put16(file, cookie_.size());
        file += cookie_;
        const std::string auth = dir_ + "/cookie";
        int fd = ::open(auth.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        bool written = host::writeall(fd, file.data(), file.size()) == file.size();
        if (::close(fd) != 0 || !written) return false;
        cookie_fd_ = ::open(auth.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (cookie_fd_ < 0) return false;
        xvfb_ = xvfb;
        if (!host::startjob(job_)) return false;
        number_ = freenumber(0);
        return spawn();
    }

    // Starts Xvfb on number_, which writes it to the ready pipe once it
    // listens, or ends at once where the number's abstract socket is taken.
    bool spawn() {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return false;
        ready_fd_ = ready[0];
        const std::string auth = dir_ + "/cookie";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        // Out of the production's folder, which the launcher scrubs and
        // whose processes the tests look for.
        posix_spawn_file_actions_addchdir_np(&actions, "/");
        posix_spawnattr_t attr;
        host::childattr(attr, POSIX_SPAWN_SETPGROUP, job_.group);
        std::string size = std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24";
        std::vector<std::string> args = {xvfb_,      ":" + std::to_string(number_), "-displayfd", "3",     "-nolisten",
                                         "tcp",      "-nolisten", "unix",      "-nolock",    "-noreset", "-nocursor",
                                         "-auth",    auth,        "-fbdir",    dir_,         "-screen",  "0",
                                         size};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        char* envp[] = {nullptr};
        int rc = ::posix_spawn(&pid_, xvfb_.c_str(), &actions, &attr, argv.data(), envp);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    // Waits for the server, connects, and maps its frame buffer; the
    // folder goes. False where any of it fails.
    bool ready() {
        std::string number;
        for (int64_t until = host::nowms() + START_MS, tries = 1; number.find('\n') == std::string::npos;) {
            int left = static_cast<int>(until - host::nowms());
            if (left <= 0) return false;
            pollfd p{ready_fd_, POLLIN, 0};
            if (::poll(&p, 1, left) < 0 && errno != EINTR) return false;
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            char buf[16];
            ssize_t got = host::readsome(ready_fd_, buf, sizeof buf);
            if (got < 0) return false;
            if (got > 0) {
                number.append(buf, static_cast<size_t>(got));
                continue;
            }
            // Ended unready: the number is another server's, or Xvfb fails.
            ::close(ready_fd_);
            ready_fd_ = -1;
            host::reap(pid_);
            pid_ = -1;
            if (!number.empty() || tries++ == TRIES) return false;
            number_ = freenumber(number_ + 1);
            if (!spawn()) return false;
        }
        ::close(ready_fd_);
        ready_fd_ = -1;
        name_ = ":" + number.substr(0, number.find('\n'));
        if (!loadlibraries()) return false;
        // The cookie for this one connection; the desktop's own, for any
        // other the process makes later (SDL's), stays the default.
        s_XSetAuthorization(const_cast<char*>(COOKIE_NAME), static_cast<int>(std::strlen(COOKIE_NAME)),
                            cookie_.data(), static_cast<int>(cookie_.size()));
        d_ = s_XOpenDisplay(name_.c_str());
        s_XSetAuthorization(nullptr, 0, nullptr, 0);
        if (!d_) return false;
        s_XSetIOErrorExitHandler(d_, onlost, nullptr);
        int ev, err, major, minor;
        if (!s_XTestQueryExtension(d_, &ev, &err, &major, &minor)) return false;
        if (!mapframebuffer()) return false;
        // Nothing of the screen keeps a name: the map and the cookie's
        // descriptor hold their inodes.
        ::unlink((dir_ + "/cookie").c_str());
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
        return true;
    }

    void end() {
        if (d_) s_XCloseDisplay(d_);
        d_ = nullptr;
        if (fb_) ::munmap(const_cast<unsigned char*>(fb_), fb_size_);
        fb_ = nullptr;
        // The guard kills the server; the abstract socket goes with it.
        host::endjob(job_);
        if (pid_ > 0)
            host::reap(pid_);
        pid_ = -1;
        for (int* fd : {&cookie_fd_, &ready_fd_})
            if (*fd >= 0) ::close(*fd);
        cookie_fd_ = ready_fd_ = -1;
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
        dir_.clear();
    }

    const std::string& name() const override { return name_; }
    int cookiefd() const override { return cookie_fd_; }

    void expect() override {
        window_ = 0;
        named_ = false;
        shown_ = false;
        first_.clear();
        first_w_ = first_h_ = 0;
        first_looks_ = 0;
    }

    bool take(picture& out) override {
        if (server_lost || !d_) return false;
        quieterrors quiet(d_);
        if (!window_) findwindow();
        if (!window_) return false;
        XWindowAttributes a;
        if (!s_XGetWindowAttributes(d_, window_, &a) || a.map_state != IsViewable) {
            window_ = 0;
            return false;
        }
        if (!named_) named_ = titled();
        if (!named_) return false;
        int x = std::max(a.x, 0), y = std::max(a.y, 0);
        int w = std::min(a.width, fb_w_ - x), h = std::min(a.height, fb_h_ - y);
        if (w <= 0 || h <= 0) return false;
        next_.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        bool black = true;
        for (int row = 0; row < h; ++row) {
            const auto* src = reinterpret_cast<const uint32_t*>(fb_ + pixels_at_ + static_cast<size_t>(y + row) * bpl_) + x;
            uint32_t* dst = next_.data() + static_cast<size_t>(row) * static_cast<size_t>(w);
            uint32_t any = 0;
            for (int i = 0; i < w; ++i) {
                any |= src[i];
                dst[i] = src[i] | 0xFF000000u;
            }
            black = black && (any & 0xFFFFFFu) == 0;
        }
        // A mode set's black is no picture yet, and DOSBox puts a frame on
        // the server in several requests: the first picture is taken once
        // two looks agree, or after a few where the program animates at once.
        if (!shown_) {
            if (black) return false;
            bool steady = w == first_w_ && h == first_h_ && next_ == first_;
            if (!steady && ++first_looks_ < FIRST_LOOKS) {
                first_.swap(next_);
                first_w_ = w;
                first_h_ = h;
                return false;
            }
        }
        shown_ = true;
        if (w != w_ || h != h_ || next_ != now_) {
            now_.swap(next_);
            w_ = w;
            h_ = h;
            ++serial_;
        }
        out.w = w_;
        out.h = h_;
        out.px = now_.data();
        out.serial = serial_;
        return true;
    }

    void type(int code, int scan) override {
        xkey k;
        if (server_lost || !d_ || !xkeyfor(code, scan, k)) return;
        KeyCode key = s_XKeysymToKeycode(d_, k.keysym);
        if (!key) return;
        bool shift = k.shift;
        if (!shift && s_XkbKeycodeToKeysym(d_, key, 0, 0) != k.keysym && s_XkbKeycodeToKeysym(d_, key, 0, 1) == k.keysym)
            shift = true;
        std::vector<KeyCode> held;
        if (shift) held.push_back(s_XKeysymToKeycode(d_, XK_Shift_L));
        if (k.ctrl) held.push_back(s_XKeysymToKeycode(d_, XK_Control_L));
        if (k.alt) held.push_back(s_XKeysymToKeycode(d_, XK_Alt_L));
        quieterrors quiet(d_);
        if (window_) s_XSetInputFocus(d_, window_, RevertToPointerRoot, CurrentTime);
        for (KeyCode m : held) s_XTestFakeKeyEvent(d_, m, True, CurrentTime);
        s_XTestFakeKeyEvent(d_, key, True, CurrentTime);
        s_XTestFakeKeyEvent(d_, key, False, CurrentTime);
        for (auto m = held.rbegin(); m != held.rend(); ++m) s_XTestFakeKeyEvent(d_, *m, False, CurrentTime);
    }

    void typebreak() override { type(3, 0); }

private:
    // DOSBox's window: the one shown on the screen (no window manager
    // frames it here).
    void findwindow() {
        Window root = s_XDefaultRootWindow(d_), parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!s_XQueryTree(d_, root, &root, &parent, &children, &n)) return;
        for (unsigned i = n; i-- > 0;) {
            XWindowAttributes a;
            if (s_XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable) {
                window_ = children[i];
                break;
            }
        }
        if (children) s_XFree(children);
        // The screen has no window manager to give the keyboard to it.
        if (window_) s_XSetInputFocus(d_, window_, RevertToPointerRoot, CurrentTime);
    }

    // DOSBox names the program it runs at the end of its title, once it
    // runs it: before that its window shows its own start-up logo, and its
    // shell and the MOUNT of the configuration are its own.
    bool titled() {
        char* title = nullptr;
        if (!s_XFetchName(d_, window_, &title) || !title) return false;
        std::string t = title;
        s_XFree(title);
        size_t at = t.rfind("Program:");
        if (at == std::string::npos) return false;
        std::string shown = t.substr(at + 8);
        shown.erase(0, shown.find_first_not_of(' '));
        shown.erase(shown.find_last_not_of(' ') + 1);
        return !shown.empty() && shown != "DOSBOX" && shown != "MOUNT";
    }

    bool mapframebuffer() {
        const std::string path = dir_ + "/Xvfb_screen0";
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        void* map = MAP_FAILED;
        if (::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sz_XWDheader))
            map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED) return false;
        fb_ = static_cast<const unsigned char*>(map);
        fb_size_ = static_cast<size_t>(st.st_size);
        // The header's fields by their places in XWDFileHeader.
        auto field = [&](size_t n) { return be32(fb_ + 4 * n); };
        const uint32_t header = field(0), depth = field(3), w = field(4), h = field(5), order = field(7);
        const uint32_t bpp = field(11), bpl = field(12), red = field(14), green = field(15), blue = field(16);
        const uint32_t colours = field(19);
        pixels_at_ = static_cast<size_t>(header) + static_cast<size_t>(colours) * sz_XWDColor;
        fb_w_ = static_cast<int>(w);
        fb_h_ = static_cast<int>(h);
        bpl_ = bpl;
        // The one layout Xvfb gives a 24-bit screen on a little-endian host.
        return depth == 24 && bpp == 32 && order == LSBFirst && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF &&
               w == SCREEN_W && h == SCREEN_H && bpl >= w * 4 &&
               pixels_at_ + static_cast<size_t>(bpl) * h <= fb_size_;
    }

    std::string dir_, name_, cookie_, xvfb_;
    int number_ = 0;
    int cookie_fd_ = -1, ready_fd_ = -1;
    pid_t pid_ = -1;
    host::job job_;
    Display* d_ = nullptr;
    const unsigned char* fb_ = nullptr;
    size_t fb_size_ = 0, pixels_at_ = 0, bpl_ = 0;
    int fb_w_ = 0, fb_h_ = 0;
    Window window_ = 0;
    bool named_ = false, shown_ = false;
    std::vector<uint32_t> now_, next_;
    // The first picture's candidate, and how many looks it has had.
    static constexpr int FIRST_LOOKS = 6;
    std::vector<uint32_t> first_;
    int first_w_ = 0, first_h_ = 0, first_looks_ = 0;
    int w_ = 0, h_ = 0;
    uint32_t serial_ = 0;
};

enum class screenstate { none, starting, ready, failed };
screenstate state = screenstate::none;
xscreen* screen = nullptr;

}  // namespace

bool hasxvfb() { return !host::hiddenbyenv("xvfb") && !findxvfb().empty(); }

void startdosscreen() {
    if (state != screenstate::none) return;
    // Only DOSBox draws on it.
    const char* comspec = std::getenv("COMSPEC");
    if ((comspec && *comspec) || !hasxvfb() || findonpath("dosbox").empty()) return;
    screen = new xscreen;
    state = screen->start() ? screenstate::starting : screenstate::failed;
}

dosscreen* readydosscreen() {
    startdosscreen();
    if (state == screenstate::starting) state = screen->ready() ? screenstate::ready : screenstate::failed;
    if (state == screenstate::failed && screen) {
        delete screen;
        screen = nullptr;
    }
    return state == screenstate::ready ? screen : nullptr;
}

void enddosscreen() {
    if (screen) screen->end();
}

}  // namespace dos::detail
