// The command processor, the program's own file and the program's end.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/host/hostsignals.h"
#include "platform/dosbox.h"
#include "platform/graphics.h"
#include "platform/internal.h"
#include "platform/ptyrun.h"

extern char** environ;

namespace dos {

namespace {

constexpr size_t COMMAND_ROOM = 123;  // the command tail holds 127 bytes with "/c " and CR
// A program asked to end gets this long to do so before it is killed.
constexpr int64_t ENDING_GRACE_MS = 3000;
// Without a process descriptor to wait on, the wait looks this often.
constexpr int LOOK_MS = 20;

constexpr detail::processstate& proc = detail::the_pc.process;

std::string shellquote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// DOS looks for a program in the current directory first and runs it
// whatever its permissions. A stored program is written without the
// execute bit, so give it one, and name it by path so that sh finds it
// there rather than on PATH.
std::string hostcommand(const char* cmd) {
    std::string line = cmd;
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return line;
    size_t end = line.find_first_of(" \t", start);
    std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (word.find('/') != std::string::npos) return line;
    std::string found = detail::resolvename(word.c_str());
    struct stat st;
    if (::lstat(found.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return line;
    ::chmod(found.c_str(), (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
    std::string rest = end == std::string::npos ? std::string() : line.substr(end);
    return "./" + shellquote(found) + rest;
}

int64_t nowms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// A hang-up is passed on as itself, the program's terminal being gone too;
// every other request to end as the polite one, SIGTERM, which a program
// takes for what it is whatever the launcher itself was sent.
int passedon(int code) { return code == 128 + SIGHUP ? SIGHUP : SIGTERM; }

// The program runs in the launcher's own process group, so that the
// terminal's keys and job control reach both; one that made a group of its
// own gets the signal there as well.
void signalprogram(pid_t pid, int sig) {
    ::kill(pid, sig);
    pid_t group = ::getpgid(pid);
    if (group > 0 && group != ::getpgrp()) ::kill(-group, sig);
}

}  // namespace

const char* programfile() {
    // Linux names the running program's file here, wherever and under
    // whatever name it was started; a root without /proc has no such name.
    constexpr const char* SELF = "/proc/self/exe";
    return ::access(SELF, R_OK) == 0 ? SELF : nullptr;
}

namespace detail {

int handover(const char* cmd, const std::function<int()>& run) {
    disp().notify(event::systemstart, 0, cmd);
    keyboardtoprogram(true);
    disp().suspend();
    // The display has taken its last input before giving the screen away;
    // a user who closed it wants no further program started.
    noticeclose();
    const int rc = run();
    disp().resume();
    keyboardtoprogram(false);
    disp().notify(event::systemend, rc, cmd);
    // A request to end that came while the program ran is acted on now,
    // before the program's files are touched.
    noticeclose();
    return rc;
}

int startprogram(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
                 char* const envp[]) {
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return -1;
    sigset_t defaults;
    sigemptyset(&defaults);
    childdefaults(defaults);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    int rc = ::posix_spawn(pid, path, actions, &attr, argv, envp);
    posix_spawnattr_destroy(&attr);
    return rc;
}

int waitprogram(pid_t pid, int watched) {
    // The C library's own pidfd_open is not declared for C++ everywhere.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int64_t kill_at = -1;
    int status = 0;
    for (;;) {
        // Emptied before the flags are looked at, so that a signal after
        // the look still ends the wait below.
        drainwake();
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) break;
        int timeout = pidfd >= 0 ? -1 : LOOK_MS;
        if (int shown = disp().whilechild(); shown >= 0) timeout = timeout < 0 ? shown : std::min(timeout, shown);
        if (closepending()) {
            int64_t t = nowms();
            if (kill_at < 0) {
                signalprogram(pid, passedon(closecode()));
                kill_at = t + ENDING_GRACE_MS;
            } else if (t >= kill_at) {
                signalprogram(pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            int left = static_cast<int>(std::max<int64_t>(kill_at - t, 1));
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        pollfd fds[3] = {{pidfd, POLLIN, 0}, {wakefd(), POLLIN, 0}, {watched, POLLIN, 0}};
        ::poll(fds, 3, timeout);
    }
    if (pidfd >= 0) ::close(pidfd);
    return status;
}

}  // namespace detail

int system(const char* cmd) {
    detail::touch();
    if (!cmd || std::strlen(cmd) > COMMAND_ROOM) return -1;
    detail::flushall();
    std::string shell;
    std::string sw;
    std::string tail;
    const char* comspec = std::getenv("COMSPEC");
    if (comspec && *comspec) {
        shell = comspec;
        sw = "/c";
        tail = cmd;
    } else if (std::string dos = detail::dosprogram(cmd); !dos.empty()) {
        return detail::rundos(dos, cmd);
    } else {
        shell = "/bin/sh";
        sw = "-c";
        // The shell makes way for the program, so that the process the
        // launcher waits for, and passes a request to end to, is the program.
        tail = "exec " + hostcommand(cmd);
    }
    return detail::handover(cmd, [&] {
        char* argv[] = {shell.data(), sw.data(), tail.data(), nullptr};
        pid_t pid;
        const char* term = detail::disp().terminaltype();
        if (!term) {
            int rc = detail::startprogram(&pid, shell.c_str(), nullptr, argv, environ);
            if (rc == 0) detail::waitprogram(pid);
            return rc == 0 ? 0 : -1;
        }
        std::vector<std::string> env = detail::ptyenv(environ, term);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int master = -1, slave = -1;
        int rc = detail::startonpty(&pid, &master, &slave, shell.c_str(), argv, envp.data());
        if (rc != 0) return -1;
        detail::disp().showterminal(master);
        detail::waitprogram(pid, master);
        // What the program wrote last is shown before its terminal goes.
        detail::disp().showterminal(-1);
        ::close(slave);
        ::close(master);
        return 0;
    });
}

// The lock is on the folder itself, not on a file in it: a lock file would
// be one more name to make, and one that a killed launcher leaves behind.
// The kernel drops the lock with its last descriptor, so a crash or a
// kill -9 frees the folder; close-on-exec keeps it from a group's program,
// which could otherwise outlive the launcher holding it. A folder that cannot
// be locked at all (unreadable, or on a file system without flock) is worked
// in unclaimed: refusing there would stop every run to guard against a second.
int lockfolder() {
    detail::touch();
    if (proc.folder_lock >= 0) return 0;
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? -1 : 0;
    }
    proc.folder_lock = fd;
    return 0;
}

void detail::unlockfolder() {
    if (proc.folder_lock >= 0) ::close(proc.folder_lock);
    proc.folder_lock = -1;
}

void exit(int code) {
    if (!proc.exiting) {
        proc.exiting = true;
        detail::disp().notify(event::exit, code, {});
        detail::closeall();
        detail::the_pc.screen.speaker = false;
        detail::disp().shutdown();
    }
    std::exit(code);
}

}  // namespace dos
