/*
 * Drives the launcher from outside, in a tmux server of its own. The constructor writes a tmux
 * configuration and shell scripts into a control directory and starts a detached session there.
 * After that the methods either run tmux commands through popen or read the small files the
 * scripts leave behind (pid, before, after, code). Nothing reports progress by itself, so the
 * waiting methods poll the screen or those files against a deadline. In shell mode the wrapper
 * ends in an interactive shell, and launch and noteend type the commands that write pid, after and
 * code.
 */
#include "tmuxpane.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#ifndef PEBBLEJOINER_PATH
#error "PEBBLEJOINER_PATH must name the launcher"
#endif
#ifndef LSAN_SUPPRESSIONS
#error "LSAN_SUPPRESSIONS must name the leak checker's suppressions"
#endif

namespace tmuxpane {

using harness::quote;
using harness::slurp;
using harness::spit;

namespace {

// Runs a command line and returns what it printed.
std::string output(const std::string& cmd) {
    // The exit status is dropped: an empty result can mean no output, a failed command or a failed
    // popen.
    std::string out;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace

std::vector<std::string> chars(const std::string& row) {
    std::vector<std::string> cs;
    for (size_t i = 0; i < row.size();) {
        size_t n = 1;
        while (i + n < row.size() && (static_cast<unsigned char>(row[i + n]) & 0xC0) == 0x80) ++n;
        cs.push_back(row.substr(i, n));
        i += n;
    }
    return cs;
}

// Columns count characters, not bytes: at(13, 20, 5) joins entries 19 to 23 of rows[12]. A missing
// row reads as blanks, but c must be at least 1, as only the right end is checked.
std::string screen::at(int r, int c, int n) const {
    std::vector<std::string> cs =
        r >= 1 && r <= static_cast<int>(rows.size()) ? chars(rows[r - 1]) : std::vector<std::string>{};
    std::string s;
    for (int i = c - 1; i < c - 1 + n; ++i) s += i < static_cast<int>(cs.size()) ? cs[i] : " ";
    return s;
}

bool screen::has(const std::string& text) const {
    for (const auto& r : rows)
        if (r.find(text) != std::string::npos) return true;
    return false;
}

std::string screen::dump() const {
    std::string d;
    for (size_t i = 0; i < rows.size(); ++i) d += std::to_string(i + 1) + "|" + rows[i] + "\n";
    return d;
}

pane::pane(const fs::path& production, const paneoptions& o) {
    const std::string program = o.program.empty() ? std::string(PEBBLEJOINER_PATH) : o.program;
    // Temporary paths hold no blanks, so the command needs no quotes
    // and the group programs can run it as it is.
    tmux_ = "tmux -S " + (ctl_ / "tmux.sock").string() + " -f " + (ctl_ / "tmux.conf").string();
    // This must be on disk before new-session, which starts the server that reads it. Without a
    // status line the pane gets all o.rows rows.
    spit(ctl_ / "tmux.conf", "set -g status off\nset -g history-limit 0\n");
    fs::create_directories(rec());
    // The inner sh receives the pid file as $0 and the program as $1. It writes its own process id
    // and then execs, which keeps the id, so the file names the launcher itself. The code is
    // written after the modes, so a finished code file means that after is finished too. The last
    // sleep keeps the pane open, so its screen can still be captured.
    std::string script =
        "#!/bin/sh\n"
        "unset COMSPEC COLORTERM LANG LANGUAGE DISPLAY WAYLAND_DISPLAY\n"
        // The wrapper shares the launcher's process group: a key that
        // signals that group leaves the wrapper standing.
        "trap : INT QUIT\n"
        "export LC_ALL=" + quote(o.locale) + "\n" +
        (o.colorterm.empty() ? "" : "export COLORTERM=" + quote(o.colorterm) + "\n") +
        // A desktop that is tried and found dead leaves the desktop's
        // own libraries holding memory, as in the window's tests.
        "export LSAN_OPTIONS=" + quote(std::string("suppressions=") + LSAN_SUPPRESSIONS) + "\n"
        "export PEBBLE_REC=" + quote(rec().string()) + "\n"
        "export PEBBLE_PID=" + quote((ctl_ / "pid").string()) + "\n"
        "export PEBBLE_TMUX=" + quote(tmux_) + "\n"
        "cd " + quote(production.string()) + " || exit 1\n"
        "echo 'before the launcher'\n"
        "stty -g > " + quote((ctl_ / "before").string()) + "\n" + o.prelude +
        (o.shell ? "PS1='$ ' exec sh -i\n" : "") +
        "sh -c 'echo $$ > \"$0\"; exec \"$1\"' \"$PEBBLE_PID\" " + quote(program) + "\n"
        "rc=$?\n"
        "stty -g > " + quote((ctl_ / "after").string()) + "\n"
        "echo $rc > " + quote((ctl_ / "code").string()) + "\n"
        "exec sleep 600\n";
    spit(ctl_ / "run.sh", script);
    spit(ctl_ / "launch", "echo $$ > \"$PEBBLE_PID\"\nexec " + quote(program) + "\n");
    run("new-session -d -s t -x " + std::to_string(o.cols) + " -y " + std::to_string(o.rows) + " " +
        quote("sh " + (ctl_ / "run.sh").string()));
    // /proc shows a process's executable with links resolved, so the path must be resolved as well
    // for the destructor's comparison.
    program_ = fs::weakly_canonical(program);
}

// Killing the server hangs up the pane. Under the sanitizers a launcher
// that gets the SIGHUP inside the leak check at exit can spin there, so one
// still running 5 s later gets SIGKILL: none outlives its test.
pane::~pane() {
    run("kill-server");
    int p = pid();
    // Without a process id there is nothing to wait for, and kill with 0 would signal the test's
    // own process group.
    if (p <= 0) return;
    // Comparing the executable guards against an id that has passed to another process. If the
    // process is gone, the link can't be read and the empty path doesn't match.
    auto ours = [&] {
        std::error_code e;
        return fs::read_symlink("/proc/" + std::to_string(p) + "/exe", e) == program_;
    };
    for (auto until = std::chrono::steady_clock::now() + 5s; ours() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    if (ours()) ::kill(p, SIGKILL);
}

// The arguments go through a shell, so callers quote whatever must stay one word.
std::string pane::run(const std::string& args) const { return output(tmux_ + " " + args + " 2>/dev/null"); }

void pane::keys(const std::string& names) const { run("send-keys -t t " + names); }

screen pane::capture() const {
    screen s;
    std::string all = run("capture-pane -p -t t");
    for (size_t from = 0; from < all.size();) {
        size_t nl = all.find('\n', from);
        // A last row without a newline still counts, and empty rows are kept, so rows[i] stays
        // screen row i + 1.
        if (nl == std::string::npos) nl = all.size();
        s.rows.push_back(all.substr(from, nl - from));
        from = nl + 1;
    }
    return s;
}

std::string pane::format(const std::string& f) const {
    std::string v = run("display -p -t t " + quote(f));
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
}

bool pane::alternate() const { return format("#{alternate_on}") == "1"; }

bool pane::waitfor(const std::function<bool(const screen&)>& what, std::chrono::milliseconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (what(capture())) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline catches a change during the final nap; a limit of zero
    // still looks once.
    return what(capture());
}

void pane::start() const {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        screen s = capture();
        if (s.at(13, 20, 5) == "QXL \u25BA" || s.at(13, 20, 5) == "QXL >") {
            keys("1");
            return;
        }
        // Either sign means no menu is coming, so no key is sent.
        if (fs::exists(rec() / "g1.ls") || ended()) return;
        std::this_thread::sleep_for(10ms);
    }
}

void pane::launch() const {
    // With -l the text is typed literally, so Enter has to go in a call of its own.
    keys("-l " + quote("sh " + (ctl_ / "launch").string()));
    keys("Enter");
}

void pane::noteend() const {
    // $? is saved first, because stty would replace it.
    keys("-l " + quote("rc=$?; stty -g > " + (ctl_ / "after").string() + "; echo $rc > " + (ctl_ / "code").string()));
    keys("Enter");
}

std::string pane::modesnow() const {
    // The old file goes first, and the new one appears by a rename, so once now exists it is
    // complete.
    fs::remove(ctl_ / "now");
    keys("-l " + quote("stty -g > " + (ctl_ / "now.part").string() + "; mv " + (ctl_ / "now.part").string() + " " +
                       (ctl_ / "now").string()));
    keys("Enter");
    for (auto until = std::chrono::steady_clock::now() + 10s;
         !fs::exists(ctl_ / "now") && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    return slurp(ctl_ / "now");
}

int pane::code(std::chrono::milliseconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        std::string c = slurp(ctl_ / "code");
        // The shell creates the file before echo fills it; the newline shows that the whole number
        // is there.
        if (!c.empty() && c.back() == '\n') return std::atoi(c.c_str());
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

bool pane::ended() const { return fs::exists(ctl_ / "code"); }
int pane::pid() const { return std::atoi(slurp(ctl_ / "pid").c_str()); }
std::string pane::before() const { return slurp(ctl_ / "before"); }
std::string pane::after() const { return slurp(ctl_ / "after"); }
fs::path pane::rec() const { return ctl_ / "rec"; }

}  // namespace tmuxpane
