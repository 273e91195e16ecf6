// The command processor, the program's own file and the program's end.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/host/fdio.h"
#include "platform/host/hostsignals.h"
#include "platform/host/job.h"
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

// Characters that mean nothing to the shell in a word after the first: a
// command line of such words the shell runs as the program with them for
// its arguments, each as it stands.
bool plainword(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./,:=+-%@", c) != nullptr;
}

// DOS looks for a program in the current directory first and runs it
// whatever its permissions. A stored program is written without the
// execute bit, so give it one, and name it by path so that sh finds it
// there rather than on PATH. words: the program's path and its arguments,
// when the rest of the line is plain words (else left empty).
std::string hostcommand(const char* cmd, std::vector<std::string>* words) {
    std::string line = cmd;
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return line;
    size_t end = line.find_first_of(" \t", start);
    std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (word.find('/') != std::string::npos) return line;
    struct stat st;
    std::string found = detail::resolvename(word.c_str(), &st);
    if (!S_ISREG(st.st_mode)) return line;
    ::chmod(found.c_str(), (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
    std::string rest = end == std::string::npos ? std::string() : line.substr(end);
    bool plain = true;
    for (char c : rest) plain = plain && (c == ' ' || c == '\t' || plainword(c));
    if (plain) {
        words->push_back("./" + found);
        for (size_t at = rest.find_first_not_of(" \t"); at != std::string::npos;) {
            size_t stop = rest.find_first_of(" \t", at);
            words->push_back(rest.substr(at, stop == std::string::npos ? std::string::npos : stop - at));
            at = stop == std::string::npos ? stop : rest.find_first_not_of(" \t", stop);
        }
    }
    return "./" + shellquote(found) + rest;
}

// The environment sh gives what it runs: the launcher's, with PWD the
// current folder, by the name PWD already gives it where that names it.
std::vector<std::string> shellenv(char** env) {
    std::vector<std::string> out;
    const char* pwd = nullptr;
    for (char** e = env; e && *e; ++e) {
        if (std::strncmp(*e, "PWD=", 4) == 0) pwd = *e + 4;
        else out.emplace_back(*e);
    }
    struct stat here, named;
    std::string cwd;
    if (pwd && *pwd == '/' && ::stat(".", &here) == 0 && ::stat(pwd, &named) == 0 && here.st_dev == named.st_dev &&
        here.st_ino == named.st_ino) {
        cwd = pwd;
    } else if (char* now = ::getcwd(nullptr, 0)) {
        cwd = now;
        std::free(now);
    }
    if (!cwd.empty()) out.push_back("PWD=" + cwd);
    return out;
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

constexpr int TTY = STDIN_FILENO;
constexpr int STOP[] = {SIGTSTP};

void onchild(int) { host::wakeup(); }

// A request goes to the whole job; a program that made a group of its own
// gets it there as well.
void signaljob(const host::job& j, pid_t pid, int sig) {
    ::killpg(j.group, sig);
    pid_t group = ::getpgid(pid);
    if (group > 0 && group != j.group) ::killpg(group, sig);
}

// The job's program stopped (Ctrl-Z typed at it, say): the launcher stops
// too, as the job its shell started, with the terminal back in its group's
// hands; once it is continued, so is the program, in the foreground again.
// Where nobody could continue it (a launcher with no job control above it),
// the launcher does not stop and the program goes on at once.
void stoptoo(const host::job& j, bool& foreground) {
    if (foreground) host::launchertoforeground(TTY);
    struct sigaction ours[1];
    host::catchsignals(STOP, SIG_DFL, ours);
    ::raise(SIGTSTP);
    host::restoresignals(STOP, ours);
    if (foreground) foreground = host::jobtoforeground(j, TTY);
    ::killpg(j.group, SIGCONT);
}

// Waits for the job's program pid to end and returns its wait status. A
// request to end that comes meanwhile goes to the whole group, woken if it
// was stopped; a group still there a few seconds later is killed. The
// display's whilechild runs meanwhile as often as it asks, and at once
// whenever watched (the program's own terminal, or -1) has something to
// read. A program on a terminal of its own stopped at its own will: nobody
// but the launcher can continue it, so the launcher does, and goes on.
int waitprogram(const host::job& j, pid_t pid, bool& foreground, int watched) {
    // The C library's own pidfd_open is not declared for C++ everywhere.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // A stop wakes the wait through SIGCHLD; the process descriptor only
    // tells of the end.
    constexpr int CHILD[] = {SIGCHLD};
    struct sigaction saved[1];
    host::catchsignals(CHILD, onchild, saved);
    // The terminal's hang-up goes to the job, which has its foreground, and
    // to the shell, which need not pass it on: the launcher watches for it
    // itself, as it would have heard it in the foreground.
    int tty = ::isatty(TTY) ? TTY : -1;
    int64_t kill_at = -1;
    int status = 0;
    for (;;) {
        // Emptied before the flags are looked at, so that a signal after
        // the look still ends the wait below.
        host::drainwake();
        pid_t r = ::waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (r == pid && WIFSTOPPED(status)) {
            if (kill_at < 0 && watched < 0) stoptoo(j, foreground);
            else signaljob(j, pid, SIGCONT);
            status = 0;
            continue;
        }
        if (r == pid || (r < 0 && errno != EINTR)) break;
        int timeout = pidfd >= 0 ? -1 : LOOK_MS;
        if (int shown = detail::disp().whilechild(); shown >= 0) timeout = timeout < 0 ? shown : std::min(timeout, shown);
        if (closepending()) {
            int64_t t = nowms();
            if (kill_at < 0) {
                signaljob(j, pid, passedon(closecode()));
                signaljob(j, pid, SIGCONT);
                kill_at = t + ENDING_GRACE_MS;
            } else if (t >= kill_at) {
                signaljob(j, pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            int left = static_cast<int>(std::max<int64_t>(kill_at - t, 1));
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        pollfd fds[4] = {{pidfd, POLLIN, 0}, {host::wakefd(), POLLIN, 0}, {tty, 0, 0}, {watched, POLLIN, 0}};
        ::poll(fds, 4, timeout);
        if (fds[2].revents & (POLLHUP | POLLERR)) {
            tty = -1;
            pushclose(128 + SIGHUP);
        }
    }
    host::restoresignals(CHILD, saved);
    if (pidfd >= 0) ::close(pidfd);
    return status;
}

}  // namespace

namespace {

// Where the bytes at p were loaded from, as the host's map of this process
// shows it: the name of the file and the offset in it; false when p comes
// from no file or the map cannot be read.
bool mappedfrom(const void* p, std::string* name, long long* offset) {
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string map;
    char buf[4096];
    for (ssize_t got; (got = host::readsome(fd, buf, sizeof buf)) > 0;) map.append(buf, static_cast<size_t>(got));
    ::close(fd);
    const auto at = reinterpret_cast<uintptr_t>(p);
    for (size_t from = 0; from < map.size();) {
        size_t end = map.find('\n', from);
        if (end == std::string::npos) end = map.size();
        std::string line = map.substr(from, end - from);
        from = end + 1;
        unsigned long start = 0, stop = 0;
        unsigned long long off = 0, inode = 0;
        int path = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %*s %llx %*x:%*x %llu %n", &start, &stop, &off, &inode, &path) < 4)
            continue;
        if (at < start || at >= stop) continue;
        if (inode == 0 || path <= 0 || static_cast<size_t>(path) >= line.size()) return false;
        *name = line.substr(static_cast<size_t>(path));
        *offset = static_cast<long long>(off + (at - start));
        return true;
    }
    return false;
}

// True when name is a regular file that holds the n bytes at p at offset.
bool holds(const char* name, long long offset, const void* p, size_t n) {
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    std::string have(n, '\0');
    size_t got = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        while (got < n) {
            off_t at = static_cast<off_t>(offset) + static_cast<off_t>(got);
            ssize_t r = host::preadsome(fd, have.data() + got, n - got, at);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
    ::close(fd);
    return got == n && std::memcmp(have.data(), p, n) == 0;
}

}  // namespace

// Linux names the running program's file at /proc/self/exe, wherever and
// under whatever name it was started, except when it was started through
// the dynamic loader, whose file the link names then; the name it was
// started by (which the loader passes on) or the file the map of the process
// shows is it then. A name is taken only when its file holds the program's
// own bytes where they were loaded from: a file renamed or replaced since is
// not the program. A root without /proc has no map and none of these names.
const char* programfile(const void* mapped, size_t n) {
    static std::string found;
    std::string mapname;
    long long offset = 0;
    if (!mappedfrom(mapped, &mapname, &offset)) return nullptr;
    const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    for (const char* name : {"/proc/self/exe", started, mapname.c_str()})
        if (name && *name && holds(name, offset, mapped, n)) {
            found = name;
            return found.c_str();
        }
    return nullptr;
}

namespace detail {

namespace {

// Starts the program the first of ways that start (a call of start, 0 or
// the error) succeeds with: a way whose file the host cannot run as a
// program (ENOEXEC) gives way to the next, any other failure to the last,
// whose error is the result.
template <class Start>
int firstway(std::span<const spawnway> ways, Start start) {
    for (size_t k = 0;;) {
        int rc = start(ways[k]);
        if (rc == 0 || k + 1 >= ways.size()) return rc;
        k = rc == ENOEXEC ? k + 1 : ways.size() - 1;
    }
}

}  // namespace

int handover(const char* cmd, const std::function<int()>& run) {
    disp().notify(event::systemstart, 0, cmd);
    host::keyboardtoprogram(true);
    disp().suspend();
    // The display has taken its last input before giving the screen away;
    // a user who closed it wants no further program started.
    noticeclose();
    const int rc = run();
    disp().resume();
    host::keyboardtoprogram(false);
    disp().notify(event::systemend, rc, cmd);
    // A request to end that came while the program ran is acted on now,
    // before the program's files are touched.
    noticeclose();
    return rc;
}

int runprogram(std::span<const spawnway> ways, const posix_spawn_file_actions_t* actions, char* const envp[],
               int* status, bool ondesktop) {
    host::job j;
    if (!host::startjob(j)) return errno ? errno : EAGAIN;
    // The foreground before the program starts: one that read its terminal
    // at once would otherwise be stopped for reading from the background.
    bool foreground = host::jobtoforeground(j, TTY);
    sigset_t defaults;
    sigemptyset(&defaults);
    host::childdefaults(defaults);
    pid_t pid;
    // Every way in one child where nothing else is asked of it, so that a
    // way the host cannot run costs no process of its own.
    int rc = ENOSYS;
    if (!actions) {
        std::vector<host::startway> tried;
        for (const auto& w : ways) tried.push_back({w.path, w.argv});
        rc = host::startinjob(j, tried.data(), tried.size(), envp, defaults, &pid);
    }
    if (rc == ENOSYS) {
        posix_spawnattr_t attr;
        rc = posix_spawnattr_init(&attr);
        if (rc == 0) {
            posix_spawnattr_setsigdefault(&attr, &defaults);
            posix_spawnattr_setpgroup(&attr, j.group);
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
            rc = firstway(ways, [&](const spawnway& w) {
                return ::posix_spawn(&pid, w.path, actions, &attr, w.argv, envp);
            });
            posix_spawnattr_destroy(&attr);
        }
    }
    if (rc == 0) {
        if (ondesktop) disp().desktopprogram(pid);
        *status = waitprogram(j, pid, foreground, -1);
        if (ondesktop) disp().desktopprogram(0);
    }
    if (foreground) host::launchertoforeground(TTY);
    // Whatever the program left of its job, a background process or a
    // pipeline's stragglers, ends with it.
    host::endjob(j);
    return rc;
}

int runprogram(const char* path, const posix_spawn_file_actions_t* actions, char* const argv[], char* const envp[],
               int* status, bool ondesktop) {
    const spawnway way[] = {{path, argv}};
    return runprogram(way, actions, envp, status, ondesktop);
}

int runonpty(std::span<const spawnway> ways, char* const envp[]) {
    pid_t pid;
    int master = -1, slave = -1;
    int rc = firstway(ways, [&](const spawnway& w) { return startonpty(&pid, &master, &slave, w.path, w.argv, envp); });
    if (rc != 0) return rc;
    // The program leads a session of its own, whose group no guard can
    // join: one watches it from outside, made at once, so that the group's
    // number is not free to be another's meanwhile. Without a guard the
    // group is still the program's own, as a session leader's is.
    host::job j;
    if (!host::watchgroup(j, pid)) j.group = pid;
    disp().showterminal(master);
    bool foreground = false;
    waitprogram(j, pid, foreground, master);
    // What the program wrote last is shown before its terminal goes.
    disp().showterminal(-1);
    ::close(slave);
    ::close(master);
    host::endjob(j);
    return 0;
}

}  // namespace detail

int system(const char* cmd) {
    detail::touch();
    if (!cmd || std::strlen(cmd) > COMMAND_ROOM) return -1;
    detail::flushall();
    std::string shell;
    std::string sw;
    std::string tail;
    std::vector<std::string> words;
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
        tail = "exec " + hostcommand(cmd, &words);
    }
    // A line of plain words runs as the shell would run it, without the
    // shell: the program itself, and where the host cannot run its file (a
    // script with no #! line), sh reading it, as the shell's exec falls back
    // to. Any other failure goes to the shell, which says why as it does.
    std::string sh = shell;
    std::vector<char*> direct, script{sh.data()};
    for (auto& w : words) direct.push_back(w.data());
    direct.push_back(nullptr);
    script.insert(script.end(), direct.begin(), direct.end());
    char* line[] = {shell.data(), sw.data(), tail.data(), nullptr};
    std::vector<detail::spawnway> ways;
    if (!words.empty()) ways = {{direct[0], direct.data()}, {sh.c_str(), script.data()}};
    ways.push_back({shell.c_str(), line});
    // Started without the shell, a program still gets the PWD the shell
    // would have given it.
    std::vector<std::string> given;
    std::vector<char*> givenp;
    if (!words.empty()) {
        given = shellenv(environ);
        for (auto& e : given) givenp.push_back(e.data());
        givenp.push_back(nullptr);
    }
    char** from = words.empty() ? environ : givenp.data();
    return detail::handover(cmd, [&] {
        const char* term = detail::disp().terminaltype();
        if (!term) {
            int status = 0;
            return detail::runprogram(ways, nullptr, from, &status) == 0 ? 0 : -1;
        }
        std::vector<std::string> env = detail::ptyenv(from, term);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        return detail::runonpty(ways, envp.data()) == 0 ? 0 : -1;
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
