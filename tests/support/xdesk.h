// A desktop for the window tests: an Xvfb server of the test's own, a program
// started on it (optionally held at the moment it opens a given file), its
// window found, looked at, typed into with xdotool and closed as a window
// manager closes a window.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace xdesk {

namespace fs = std::filesystem;

// True when the Xvfb server is installed.
bool xvfbinstalled();

// Xvfb on a display number it picks itself, so that tests may run side by
// side; stopped with the object.
class server {
public:
    server(int width = 1600, int height = 1200);
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;
    bool ok() const { return dpy_ != nullptr; }
    // Ends the server at once (SIGKILL), as a desktop session's end takes
    // it away from its clients; the object's own connection is closed first.
    void kill();
    const std::string& name() const { return name_; }  // ":N"
    void* dpy() const { return dpy_; }

private:
    pid_t pid_ = -1;
    std::string name_;
    void* dpy_ = nullptr;
};

// A program started in dir on the server, its standard output and error in
// files beside dir, with env's variables set (an empty value unsets one). With stop_at, it is held (traced) when it opens a file of
// that name, until release().
class program {
public:
    program(const server& x, const fs::path& exe, const fs::path& dir,
            const std::map<std::string, std::string>& env = {}, const std::string& stop_at = "");
    ~program();
    program(const program&) = delete;
    program& operator=(const program&) = delete;

    pid_t pid() const { return pid_; }
    // Waits until the program is held at stop_at; false if it ended first or
    // the time ran out.
    bool held(int timeout_ms = 20000);
    // Lets a held program go on.
    void release();
    // Waits for the end; the exit code, 128 + signal, or -1 on time out (the
    // program is then killed).
    int wait(int timeout_ms = 30000);
    std::string out() const;
    std::string err() const;
    // Waits until the standard output holds line (whole); false on time out.
    bool saw(const std::string& line, int timeout_ms = 10000) const;

private:
    void trace(const std::string& stop_at);
    void start(const server& x, const fs::path& exe, const fs::path& dir,
               const std::map<std::string, std::string>& env, bool traced);

    pid_t pid_ = -1;
    fs::path out_, err_;
    std::optional<int> code_;
    std::thread tracer_;
    std::mutex m_;
    std::condition_variable cv_;
    enum { running, holding, going, gone } state_ = running;
    int traced_code_ = -1;
};

// The program's window once it is on the screen (mapped); 0 on time out.
unsigned long findwindow(const server& x, pid_t pid, int timeout_ms = 10000);
bool viewable(const server& x, unsigned long win);

struct size {
    int w = 0, h = 0;
};
size windowsize(const server& x, unsigned long win);

// The window's pixels as 0xRRGGBB, row by row.
struct shot {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; }
};
shot screenshot(const server& x, unsigned long win);

// Asks the window to close, as a window manager does for its close box.
void closewindow(const server& x, unsigned long win);
// Ends the connection of the client that made the window, as xkill and
// `xdotool windowkill` do (XKillClient).
void killclient(const server& x, unsigned long win);
// Destroys the window from outside, its client's connection left as it is.
void destroywindow(const server& x, unsigned long win);

// Gives the window the keyboard, then types the keys (xdotool names, such
// as "1", "Up", "KP_8", "alt+n") one after another; xdotool's exit code.
int type(const server& x, unsigned long win, const std::vector<std::string>& keys);

// Resizes the window with xdotool; true once the server reports the size.
bool resize(const server& x, unsigned long win, int w, int h);

// What windows ask the window manager about their full screen, watched from
// the object's making on: there is none here to grant it, so a test sees the
// asking (and may play the manager's part with resize).
class fullscreenasks {
public:
    explicit fullscreenasks(const server& x);
    ~fullscreenasks();
    fullscreenasks(const fullscreenasks&) = delete;
    fullscreenasks& operator=(const fullscreenasks&) = delete;
    // win's next request: 1 to enter the full screen, 0 to leave it, -1
    // when none came within timeout_ms.
    int next(unsigned long win, int timeout_ms = 5000);

private:
    void* dpy_ = nullptr;
};

}  // namespace xdesk
