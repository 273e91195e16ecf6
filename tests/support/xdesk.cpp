/*
 * Runs a private Xvfb server and a program on it, and inspects and steers the program's windows as
 * a desktop would. The server object learns its display number through a pipe and keeps one
 * connection, which the window functions use. A program is forked with its output going to files.
 * If it is to stop at a file, a tracer thread starts it and follows its system calls, sharing
 * state_ under m_ with held, release and wait. That state goes from running to holding to going,
 * or from running to gone when the program ends first.
 */
#include "xdesk.h"

#include "harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace xdesk {

namespace {

using clock = std::chrono::steady_clock;

Display* D(const server& x) { return static_cast<Display*>(x.dpy()); }

bool onpath(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    // Empty PATH entries, which a shell takes as the current directory, are skipped.
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && ::access((d + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

// The program's window may go at any moment; a request about a window
// that is gone fails and the test goes on.
int ignoreerror(Display*, XErrorEvent*) { return 0; }

bool expired(clock::time_point until) { return clock::now() >= until; }

clock::time_point after(int ms) { return clock::now() + std::chrono::milliseconds(ms); }

void nap(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs a command with the server as its display; its exit code.
int run(const server& x, std::vector<std::string> argv) {
    return harness::spawn(std::move(argv), {}, {}, {}, {{"DISPLAY", x.name()}});
}

}  // namespace

bool xvfbinstalled() { return onpath("Xvfb"); }

// Failures don't throw: if the pipe can't be made or no display number arrives, the constructor
// returns without opening a display.
server::server(int width, int height) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // With -displayfd the server picks a free display number itself, so servers running side
        // by side don't collide.
        std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    // The parent has closed its writing end, so if Xvfb dies the read meets end of file instead of
    // blocking for good. The bytes 9, 9 and a newline give the name ":99".
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    dpy_ = XOpenDisplay(name_.c_str());
    // Xlib's default handler would end the whole test process. The handler is set per process, so
    // it also covers the connection fullscreenasks opens.
    XSetErrorHandler(ignoreerror);
}

// The connection is closed while the server still lives, since Xlib ends the process when it finds
// a connection broken. Clearing both members leaves the destructor nothing to do.
void server::kill() {
    if (dpy_) XCloseDisplay(D(*this));
    dpy_ = nullptr;
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

server::~server() {
    if (dpy_) XCloseDisplay(D(*this));
    // SIGTERM, unlike the SIGKILL in kill, lets Xvfb remove its lock file and socket.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

program::program(const server& x, const fs::path& exe, const fs::path& dir,
                 const std::map<std::string, std::string>& env, const std::string& stop_at) {
    // The files lie beside the working directory, not in it: /tmp/a/run gives /tmp/a/run.stdout.
    out_ = dir.parent_path() / (dir.filename().string() + ".stdout");
    err_ = dir.parent_path() / (dir.filename().string() + ".stderr");
    if (stop_at.empty()) {
        start(x, exe, dir, env, false);
        return;
    }
    // A traced program's tracer is the thread that started it, so one thread
    // starts it, holds it and lets it go.
    std::mutex started;
    std::condition_variable ready;
    bool up = false;
    // The arguments are captured by reference, which holds only because the constructor waits for
    // up and start is done with them by then. stop_at is copied, as trace goes on using it after
    // the constructor returns.
    tracer_ = std::thread([&, stop_at] {
        start(x, exe, dir, env, true);
        {
            std::lock_guard<std::mutex> l(started);
            up = true;
        }
        ready.notify_one();
        trace(stop_at);
    });
    std::unique_lock<std::mutex> l(started);
    ready.wait(l, [&] { return up; });
}

void program::start(const server& x, const fs::path& exe, const fs::path& dir,
                    const std::map<std::string, std::string>& env, bool traced) {
    pid_ = ::fork();
    if (pid_ == 0) {
        // Exit code 120 means the directory could not be entered, 121 that the program could not
        // be executed.
        if (::chdir(dir.c_str()) != 0) ::_exit(120);
        int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::setenv("DISPLAY", x.name().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("COMSPEC");
        // No sound card probing unless a test asks for a driver.
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        // These come after the defaults, so a test can override them; an empty value removes the
        // variable.
        for (const auto& [k, v] : env) {
            if (v.empty()) ::unsetenv(k.c_str());
            else ::setenv(k.c_str(), v.c_str(), 1);
        }
        // This makes the exec below stop the child with SIGTRAP, the stop that trace waits for
        // first.
        if (traced) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(121);
    }
}

void program::trace(const std::string& stop_at) {
    // The code is stored before the state changes, under the same lock, so whoever sees gone can
    // read it.
    auto finish = [&](int code) {
        std::lock_guard<std::mutex> l(m_);
        traced_code_ = code;
        state_ = gone;
        cv_.notify_all();
    };
    int st = 0;
    // A child that ends before its exec succeeds never stops here and is reported as -1.
    if (::waitpid(pid_, &st, 0) != pid_ || !WIFSTOPPED(st)) return finish(-1);
    ::ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int sig = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, pid_, nullptr, sig);
        sig = 0;
        if (::waitpid(pid_, &st, 0) != pid_) return finish(-1);
        if (WIFEXITED(st)) return finish(WEXITSTATUS(st));
        if (WIFSIGNALED(st)) return finish(128 + WTERMSIG(st));
        if (!WIFSTOPPED(st)) continue;
        // TRACESYSGOOD marks system call stops with 0x80, so they read 0x85 where a plain SIGTRAP
        // is 5. Other signals are kept in sig and delivered on the next resume; a plain SIGTRAP is
        // swallowed.
        if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
            sig = WSTOPSIG(st) == SIGTRAP ? 0 : WSTOPSIG(st);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
        // Each call stops on entry and on exit. Only the entry counts, so the program is held
        // before the file is opened.
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY || info.entry.nr != SYS_openat) continue;
        char path[512] = {};
        iovec local{path, sizeof path - 1};
        // The second argument of openat is the path's address in the program's memory. The buffer
        // is zeroed and one byte larger than the read, so the text is terminated.
        iovec remote{reinterpret_cast<void*>(info.entry.args[1]), sizeof path - 1};
        if (::process_vm_readv(pid_, &local, 1, &remote, 1, 0) <= 0) continue;
        // Only the last component is compared, so the directory the program uses doesn't matter.
        if (fs::path(path).filename() != stop_at) continue;
        std::unique_lock<std::mutex> l(m_);
        state_ = holding;
        cv_.notify_all();
        // The program stays stopped inside its call while this thread sleeps. Only the tracing
        // thread may detach it, so release changes the state and leaves the detaching to this
        // thread.
        cv_.wait(l, [&] { return state_ == going; });
        ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
        return;
    }
}

bool program::held(int timeout_ms) {
    std::unique_lock<std::mutex> l(m_);
    // An early end wakes this as well, so false comes at once when the program finishes without
    // reaching the file.
    return cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return state_ != running; }) &&
           state_ == holding;
}

void program::release() {
    {
        std::lock_guard<std::mutex> l(m_);
        if (state_ != holding) return;
        state_ = going;
    }
    cv_.notify_all();
    // Joined outside the lock, which the tracer needs to wake up. After the join the program is
    // detached, and wait can reap it by polling.
    if (tracer_.joinable()) tracer_.join();
}

int program::wait(int timeout_ms) {
    // A child can be reaped only once, so later calls answer from the stored code.
    if (code_) return *code_;
    if (tracer_.joinable()) {
        std::unique_lock<std::mutex> l(m_);
        // A program still held is let go first and then polled below like an untraced one.
        if (state_ == holding) {
            l.unlock();
            release();
        } else {
            // Traced to its end: the tracer has reaped it.
            bool ended = cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return state_ == gone; });
            if (ended) {
                l.unlock();
                tracer_.join();
                code_ = traced_code_;
                return *code_;
            }
            l.unlock();
            ::kill(pid_, SIGKILL);
            cv_.wait(l, [&] { return state_ == gone; });
            tracer_.join();
            code_ = -1;
            return -1;
        }
    }
    auto until = after(timeout_ms);
    int st = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) break;
        if (r < 0) {
            code_ = -1;
            return -1;
        }
        if (expired(until)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &st, 0);
            code_ = -1;
            return -1;
        }
        nap(10);
    }
    // A death by signal follows the shell's convention: SIGABRT, 6, gives 134. A timeout gives -1
    // instead.
    code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return *code_;
}

program::~program() {
    if (!code_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Besides reaping the child, this joins the tracer; destroying a thread that is still
        // joinable would end the test process.
        wait(5000);
    }
}

std::string program::out() const { return harness::slurp(out_); }
std::string program::err() const { return harness::slurp(err_); }

bool program::saw(const std::string& line, int timeout_ms) const {
    auto until = after(timeout_ms);
    for (;;) {
        // The file is read from its start each round, so a line printed before the call counts
        // too. Whole lines are compared: "ready now" doesn't match "ready".
        std::istringstream s(out());
        for (std::string l; std::getline(s, l);)
            if (l == line) return true;
        if (expired(until)) return false;
        nap(10);
    }
}

unsigned long findwindow(const server& x, pid_t pid, int timeout_ms) {
    Display* d = D(x);
    Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
    // A window manager's frame holds the program's window a level or two
    // down.
    std::function<Window(Window, int)> search = [&](Window under, int depth) -> Window {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        XQueryTree(d, under, &root, &parent, &kids, &n);
        Window found = 0;
        for (unsigned i = 0; i < n && !found; ++i) {
            Atom type;
            int format;
            unsigned long items, left;
            unsigned char* data = nullptr;
            // Xlib hands over format 32 data as an array of longs, even where a long has 64 bits,
            // hence the cast. Requiring a viewable window passes over those the program has not
            // shown.
            if (XGetWindowProperty(d, kids[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left,
                                   &data) == Success &&
                data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid &&
                viewable(x, kids[i]))
                found = kids[i];
            if (data) XFree(data);
            if (!found && depth > 0) found = search(kids[i], depth - 1);
        }
        if (kids) XFree(kids);
        return found;
    };
    auto until = after(timeout_ms);
    for (;;) {
        // Depth 2 covers three levels: the root's children, their children and those one further
        // down. The result is 0 if the time runs out.
        Window found = search(DefaultRootWindow(d), 2);
        if (found || expired(until)) return found;
        nap(20);
    }
}

bool viewable(const server& x, unsigned long win) {
    XWindowAttributes a{};
    // IsViewable requires the ancestors to be mapped too. A window that is gone fails the query
    // and gives false.
    return XGetWindowAttributes(D(x), win, &a) && a.map_state == IsViewable;
}

size windowsize(const server& x, unsigned long win) {
    // Zeroed first, so a window that is gone measures 0 by 0.
    XWindowAttributes a{};
    XGetWindowAttributes(D(x), win, &a);
    return {a.width, a.height};
}

shot screenshot(const server& x, unsigned long win) {
    size s = windowsize(x, win);
    shot out;
    XImage* img = XGetImage(D(x), win, 0, 0, static_cast<unsigned>(s.w), static_cast<unsigned>(s.h), AllPlanes,
                            ZPixmap);
    // A failed capture returns a shot without pixels. Otherwise pixels are stored row by row: in a
    // window 640 wide, x 3 and y 2 is px[1283].
    if (!img) return out;
    out.w = s.w;
    out.h = s.h;
    out.px.resize(static_cast<size_t>(s.w) * static_cast<size_t>(s.h));
    for (int y = 0; y < s.h; ++y)
        for (int xx = 0; xx < s.w; ++xx)
            out.px[static_cast<size_t>(y) * static_cast<size_t>(s.w) + static_cast<size_t>(xx)] =
                static_cast<uint32_t>(XGetPixel(img, xx, y) & 0xFFFFFF);
    XDestroyImage(img);
    return out;
}

// Sends the message a window manager sends for its close button; the program decides what to do
// with it.
void closewindow(const server& x, unsigned long win) {
    Display* d = D(x);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = win;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, win, False, NoEventMask, &e);
    XSync(d, False);
}

void killclient(const server& x, unsigned long win) {
    // Cuts the program's whole connection to the server, whereas destroywindow takes away just the
    // one window.
    XKillClient(D(x), win);
    XSync(D(x), False);
}

void destroywindow(const server& x, unsigned long win) {
    XDestroyWindow(D(x), win);
    XSync(D(x), False);
}

int type(const server& x, unsigned long win, const std::vector<std::string>& keys) {
    // Keys go to the focused window, so --sync waits for the focus before the first one is sent.
    std::vector<std::string> argv = {"xdotool", "windowfocus", "--sync", std::to_string(win), "key", "--delay", "40"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return run(x, argv);
}

bool resize(const server& x, unsigned long win, int w, int h) {
    if (run(x, {"xdotool", "windowsize", std::to_string(win), std::to_string(w), std::to_string(h)}) != 0)
        return false;
    // xdotool returns before the new size need be in force, so it is polled. A window that settles
    // on another size gives false after 5 s.
    auto until = after(5000);
    for (;;) {
        size s = windowsize(x, win);
        if (s.w == w && s.h == h) return true;
        if (expired(until)) return false;
        nap(20);
    }
}

fullscreenasks::fullscreenasks(const server& x) {
    // A connection of its own keeps these events out of the server object's queue. Only requests
    // sent after the constructor are seen, so it must come before the program asks.
    Display* d = XOpenDisplay(x.name().c_str());
    if (!d) return;
    // A request to the manager is sent to the root for whoever watches its
    // children's changes.
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    dpy_ = d;
}

fullscreenasks::~fullscreenasks() {
    if (dpy_) XCloseDisplay(static_cast<Display*>(dpy_));
}

int fullscreenasks::next(unsigned long win, int timeout_ms) {
    auto* d = static_cast<Display*>(dpy_);
    if (!d) return -1;
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    auto until = after(timeout_ms);
    for (;;) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            const XClientMessageEvent& m = e.xclient;
            if (e.type != ClientMessage || m.window != win || m.message_type != state || m.format != 32) continue;
            // One message can change two states at once, so both slots are checked. Messages that
            // don't match are taken off the queue and lost to later calls.
            if (static_cast<Atom>(m.data.l[1]) != full && static_cast<Atom>(m.data.l[2]) != full) continue;
            // _NET_WM_STATE_ADD is 1, _REMOVE 0.
            return m.data.l[0] == 1 ? 1 : 0;
        }
        if (expired(until)) return -1;
        nap(10);
    }
}

}  // namespace xdesk
