// A real terminal for the terminal tests: a tmux server of the test's own
// with one pane, in which a wrapper script runs the launcher in the
// production's directory; the test types with send-keys and reads the screen
// with capture-pane, as a person at that terminal would.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace tmuxpane {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A row of the screen as characters, each a UTF-8 string.
std::vector<std::string> chars(const std::string& row);

struct screen {
    std::vector<std::string> rows;
    // n characters of row r from column c, both from 1; blanks past the end.
    std::string at(int r, int c, int n) const;
    bool has(const std::string& text) const;
    std::string dump() const;
};

struct paneoptions {
    int cols = 80, rows = 25;
    std::string locale = "C.UTF-8";
    std::string colorterm;
    std::string program;  // a packed distribution, say; empty for the launcher itself
    std::string prelude;  // shell lines run just before the launcher
    // An interactive shell with job control in place of the launcher, where
    // the test starts it (launch) and notes how it ended (noteend).
    bool shell = false;
};

// The wrapper notes the terminal's modes before and after the launcher, its
// exit code and its process id. The group programs find the recording folder
// in PEBBLE_REC, the launcher's process id file in PEBBLE_PID and the command
// that reaches this tmux server in PEBBLE_TMUX.
class pane {
public:
    explicit pane(const fs::path& production, const paneoptions& o = {});
    ~pane();
    pane(const pane&) = delete;
    pane& operator=(const pane&) = delete;

    // A tmux command against this server; what it printed.
    std::string run(const std::string& args) const;
    void keys(const std::string& names) const;
    screen capture() const;
    std::string format(const std::string& f) const;
    bool alternate() const;

    // Waits until the screen satisfies what; false after a generous time.
    bool waitfor(const std::function<bool(const screen&)>& what, std::chrono::milliseconds limit = 20s) const;

    // Starts the unpacking: 1 at the menu once it shows, in either locale. (Without a menu
    // the launcher goes straight on and takes no key.)
    void start() const;

    // Types the command that starts the launcher at the shell's prompt.
    void launch() const;
    // Types the command that notes the last job's exit code and the
    // terminal's modes, for code() and after(), at the shell's prompt.
    void noteend() const;
    // The terminal's modes now, as the shell at its prompt reads them.
    std::string modesnow() const;

    // The launcher's exit code once it has ended; -1 if it does not end.
    int code(std::chrono::milliseconds limit = 30s) const;

    bool ended() const;
    int pid() const;
    std::string before() const;
    std::string after() const;
    fs::path rec() const;

private:
    harness::tempdir ctl_;
    std::string tmux_;
    fs::path program_;  // the launcher the pane runs, as its process shows it
};

}  // namespace tmuxpane
