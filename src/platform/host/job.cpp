#include "platform/host/job.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/fdio.h"

namespace host {

namespace {

// The guard runs in the launcher's own memory (clone with CLONE_VM), on a
// stack of its own: it costs no copy of the launcher's page tables, as a
// fork's does, which grows with what the launcher holds (bench/job_bench).
// Such a child shares the launcher's thread-local errno too, so it makes
// its system calls itself and writes nothing but its own stack. Elsewhere
// the guard is the child of a fork, and the C library's calls do.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr bool SHARED = true;
[[gnu::always_inline]] inline long sys(long n, long a = 0, long b = 0, long c = 0, long d = 0) {
#if defined(__x86_64__)
    long r;
    register long r10 asm("r10") = d;
    asm volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return r;
#else
    register long x8 asm("x8") = n;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
#endif
}
#else
constexpr bool SHARED = false;
long sys(long n, long a = 0, long b = 0, long c = 0, long d = 0) {
    long r = ::syscall(n, a, b, c, d);
    return r < 0 ? -errno : r;
}
#endif

constexpr size_t GUARD_STACK = 64 << 10;

struct alignas(16) guardwork {
    int watch;     // the pipe's read end
    pid_t target;  // the group it ends; 0: the one it leads itself
    int tty;       // the launcher's terminal, or -1
    pid_t home;    // the launcher's own group
};

// What the launcher writes down the guard's pipe: a process of the job's
// that left its group and came to the launcher, its subreaper, with its
// start time, so that a pid used again by another is never killed; pid 0
// says the launcher ends the job itself.
struct told {
    int32_t pid;
    int32_t unused;
    uint64_t start;
};

// The most of those a guard keeps, and the most processes it ends.
constexpr size_t MOST_TOLD = 256;
constexpr size_t MOST_ENDED = 1024;

#define GUARDCODE [[gnu::always_inline]] inline __attribute__((no_sanitize("address", "undefined")))

struct procentry {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// A decimal number at p, which it moves past; -1 when there is none.
GUARDCODE int64_t number(const char*& p, const char* end) {
    if (p == end || *p < '0' || *p > '9') return -1;
    int64_t n = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) n = n * 10 + (*p - '0');
    return n;
}

// The parent, group and start time of the process /proc names dir, read
// from its stat: fields 4, 5 and 22, counted after the name, which ends at
// the last ')'. False when it is gone.
GUARDCODE bool readstat(int proc, const char* dir, pid_t& parent, pid_t& group, uint64_t& start) {
    int d = static_cast<int>(sys(SYS_openat, proc, reinterpret_cast<long>(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d < 0) return false;
    static constexpr char STAT[] = "stat";
    int f = static_cast<int>(sys(SYS_openat, d, reinterpret_cast<long>(STAT), O_RDONLY | O_CLOEXEC));
    sys(SYS_close, d);
    if (f < 0) return false;
    char text[1024];
    long got = sys(SYS_read, f, reinterpret_cast<long>(text), sizeof text);
    sys(SYS_close, f);
    if (got <= 0) return false;
    const char* end = text + got;
    const char* p = end;
    while (p != text && p[-1] != ')') --p;
    if (p == text) return false;
    // From the state, field 3, on.
    int64_t field[20];
    for (int i = 0; i < 20; ++i) {
        while (p != end && *p == ' ') ++p;
        if (i == 0) {
            if (p != end) ++p;
            field[i] = 0;
            continue;
        }
        // Some may be negative (a terminal's group of -1 where none).
        bool negative = p != end && *p == '-';
        if (negative) ++p;
        if ((field[i] = number(p, end)) < 0) return false;
        if (negative) field[i] = -field[i];
    }
    parent = static_cast<pid_t>(field[1]);
    group = static_cast<pid_t>(field[2]);
    start = static_cast<uint64_t>(field[19]);
    return true;
}

GUARDCODE bool holds(const pid_t* set, size_t n, pid_t p) {
    for (size_t i = 0; i < n; ++i)
        if (set[i] == p) return true;
    return false;
}

// The launcher was killed outright: what of its job left the group goes on
// under init, as no subreaper is left. Ends every process of the group, every
// one the launcher told of (by pid and start time) and every descendant of
// those, found by their parents in /proc. Each one found is stopped at once,
// so that it starts no other meanwhile, and the search is made again until
// it finds none new; then all are killed.
GUARDCODE void endescaped(pid_t group, const told* tells, size_t ntells) {
    const pid_t self = static_cast<pid_t>(sys(SYS_getpid));
    pid_t found[MOST_ENDED];
    size_t nfound = 0;
    static constexpr char PROC[] = "/proc";
    for (bool more = true; more;) {
        more = false;
        int proc = static_cast<int>(sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>(PROC), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (proc < 0) break;
        alignas(8) char names[4096];
        for (long got; (got = sys(SYS_getdents64, proc, reinterpret_cast<long>(names), sizeof names)) > 0;)
            for (long at = 0; at < got;) {
                const procentry* e = reinterpret_cast<const procentry*>(names + at);
                at += e->reclen;
                const char* n = e->name;
                int64_t pid = number(n, n + 32);
                if (pid <= 0 || *n != '\0' || pid == self || holds(found, nfound, static_cast<pid_t>(pid))) continue;
                pid_t parent, pgid;
                uint64_t start;
                if (!readstat(proc, e->name, parent, pgid, start)) continue;
                bool ours = pgid == group || holds(found, nfound, parent);
                for (size_t i = 0; i < ntells && !ours; ++i) ours = tells[i].pid == pid && tells[i].start == start;
                if (!ours || nfound == MOST_ENDED) continue;
                found[nfound++] = static_cast<pid_t>(pid);
                sys(SYS_kill, pid, SIGSTOP);
                more = true;
            }
        sys(SYS_close, proc);
    }
    for (size_t i = 0; i < nfound; ++i) sys(SYS_kill, found[i], SIGKILL);
}

// The guard. Every signal is blocked (the terminal's Ctrl-C and Ctrl-Z, a
// request to end sent to the group, a hang-up): only the pipe's end and
// SIGKILL end it.
[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void guard(const guardwork* w) {
    const int watch = w->watch;
    const pid_t target = w->target;
    const pid_t home = w->home;
    int tty = w->tty;
    // The launcher sets the group too, so that it is there before the
    // launcher goes on, whichever of the two comes first.
    if (target == 0) sys(SYS_setpgid, 0, 0);
    // Holding none of the launcher's files but the pipe it reads to its end
    // and the terminal: a pipe another reads to its end, or the folder's
    // lock, must not live on in the guard.
    if (tty >= 0) tty = static_cast<int>(sys(SYS_fcntl, tty, F_DUPFD, 3));
    if (watch != 0 && sys(SYS_dup3, watch, 0, 0) < 0) sys(SYS_exit_group, 1);
    if (tty >= 0) tty = static_cast<int>(sys(SYS_dup3, tty, 1, 0)) < 0 ? -1 : 1;
    const long first = tty >= 0 ? 2 : 1;
    // A kernel before 5.9 has no close_range: the usual limit of descriptors.
    if (sys(SYS_close_range, first, ~0U, 0) != 0)
        for (long fd = first; fd < 1024; ++fd) sys(SYS_close, fd);
    told tells[MOST_TOLD];
    size_t ntells = 0;
    bool ended = false;
    told t;
    size_t have = 0;
    for (long got; (got = sys(SYS_read, 0, reinterpret_cast<long>(&t) + static_cast<long>(have), static_cast<long>(sizeof t - have))) > 0;) {
        if ((have += static_cast<size_t>(got)) < sizeof t) continue;
        have = 0;
        if (t.pid == 0) ended = true;
        else if (ntells < MOST_TOLD) tells[ntells++] = t;
    }
    // A launcher that died while its job had the terminal: the terminal goes
    // back to the group the launcher came from, where one is left to take
    // it (a shell without job control, reading on).
    pid_t own = static_cast<pid_t>(sys(SYS_getpgid, 0));
    pid_t fg = 0;
    if (tty >= 0 && sys(SYS_ioctl, tty, TIOCGPGRP, reinterpret_cast<long>(&fg)) == 0 && fg == own)
        sys(SYS_ioctl, tty, TIOCSPGRP, reinterpret_cast<long>(&home));
    // A launcher that ends the job ends what left the group itself.
    if (!ended) endescaped(target ? target : own, tells, ntells);
    sys(SYS_kill, target ? -target : 0, SIGKILL);
    sys(SYS_exit_group, 0);
    __builtin_unreachable();
}

__attribute__((no_sanitize("address", "undefined"))) int guardentry(void* work) { guard(static_cast<const guardwork*>(work)); }

// The launcher's children, every thread's, as the kernel lists them; where
// it keeps no such list, those whose parent /proc names the launcher.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    auto numbers = [](const char* dir, auto each) {
        DIR* d = ::opendir(dir);
        if (!d) return false;
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] >= '1' && e->d_name[0] <= '9') each(e->d_name);
        ::closedir(d);
        return true;
    };
    // The file's text; false when it cannot be opened.
    auto read = [](const std::string& path, std::string& text) {
        text.clear();
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        char buf[4096];
        for (ssize_t got; (got = readsome(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(got));
        ::close(fd);
        return true;
    };
    bool listed = true;
    std::string text;
    numbers("/proc/self/task", [&](const char* tid) {
        if (!read("/proc/self/task/" + std::string(tid) + "/children", text)) {
            listed = false;
            return;
        }
        std::istringstream in(text);
        for (pid_t p; in >> p;) found.push_back(p);
    });
    if (listed) return found;
    found.clear();
    const pid_t self = ::getpid();
    numbers("/proc", [&](const char* pid) {
        // The parent is the second field after the name, which ends at the last ')'.
        if (!read("/proc/" + std::string(pid) + "/stat", text)) return;
        size_t end = text.rfind(')');
        if (end != std::string::npos && end + 4 < text.size() && std::atoi(text.c_str() + end + 4) == self)
            found.push_back(std::atoi(pid));
    });
    return found;
}

// The jobs made and not yet ended: their groups and guards, which the end
// of another job (one that began before them) leaves alone.
std::vector<pid_t> live_groups, live_guards;

bool among(const std::vector<pid_t>& v, pid_t p) { return std::find(v.begin(), v.end(), p) != v.end(); }

// Ends every child of the launcher's that was none when the job began and
// is of no other job still running: a process of the job's that left its
// group and whose parent ended came to the launcher, its subreaper. Each
// one killed hands its own children on to the launcher in turn.
void endstrays(const std::vector<pid_t>& before) {
    for (;;) {
        std::vector<pid_t> strays;
        for (pid_t p : children())
            if (!among(before, p) && !among(live_guards, p) && !among(live_groups, ::getpgid(p))) strays.push_back(p);
        if (strays.empty()) return;
        for (pid_t p : strays) ::kill(p, SIGKILL);
        for (pid_t p : strays)
            reap(p);
    }
}

// The start time of process p (field 22 of its stat), 0 when it is gone.
uint64_t starttime(pid_t p) {
    char path[32], text[1024];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(p));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t got = readsome(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return 0;
    text[got] = '\0';
    const char* f = std::strrchr(text, ')');
    for (int i = 2; f && i < 22; ++i) f = std::strchr(f + 1, ' ');
    return f ? std::strtoull(f + 1, nullptr, 10) : 0;
}

// Writes t down the guard's pipe, whose write end does not block; false when
// it is full, or the guard gone (its SIGPIPE, which would end the launcher,
// taken back).
bool tell(int pipe, const told& t) {
    sigset_t sigpipe, old;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &sigpipe, &old);
    bool told = ::write(pipe, &t, sizeof t) == static_cast<ssize_t>(sizeof t);
    if (!told && errno == EPIPE) {
        const timespec none{};
        while (::sigtimedwait(&sigpipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return told;
}

bool makeguard(job& j, pid_t target) {
    j = {};
    // Every descendant of the job's program stays the launcher's, whatever
    // session or group it moves to (setsid): once its parent ends it is
    // handed to the launcher, not to init, and ends with the job.
    static const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    std::vector<pid_t> before = subreaper ? children() : std::vector<pid_t>{};
    int watch[2];
    if (::pipe2(watch, O_CLOEXEC) != 0) return false;
    ::fcntl(watch[1], F_SETFL, O_NONBLOCK);
    void* stack = SHARED ? ::mmap(nullptr, GUARD_STACK, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)
                         : nullptr;
    if (stack == MAP_FAILED) {
        int e = errno;
        ::close(watch[0]);
        ::close(watch[1]);
        errno = e;
        return false;
    }
    // The guard's work lies on its own stack, which lives as long as it does.
    guardwork here{watch[0], target, target == 0 && ::isatty(STDIN_FILENO) ? STDIN_FILENO : -1, ::getpgrp()};
    guardwork* work = &here;
    if (stack) work = new (static_cast<char*>(stack) + GUARD_STACK - sizeof(guardwork)) guardwork(here);
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t g;
    if (stack) {
        g = ::clone(guardentry, work, CLONE_VM | SIGCHLD, work);
    } else if ((g = ::fork()) == 0) {
        ::close(watch[1]);
        guard(work);
    }
    int e = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(watch[0]);
    if (g < 0) {
        ::close(watch[1]);
        if (stack) ::munmap(stack, GUARD_STACK);
        errno = e;
        return false;
    }
    // A program can join the group only once it is there.
    if (target == 0 && ::setpgid(g, g) != 0) {
        ::close(watch[1]);
        reap(g);
        if (stack) ::munmap(stack, GUARD_STACK);
        errno = EAGAIN;
        return false;
    }
    j.group = target ? target : g;
    j.guard = g;
    j.guard_pipe = watch[1];
    j.guard_stack = stack;
    j.reaps = subreaper;
    j.before = std::move(before);
    live_groups.push_back(j.group);
    live_guards.push_back(g);
    return true;
}

}  // namespace

bool startjob(job& j) { return makeguard(j, 0); }

bool watchgroup(job& j, pid_t group) {
    if (group <= 0) {
        j = {};
        errno = EINVAL;
        return false;
    }
    return makeguard(j, group);
}

void tellguard(job& j) {
    if (!j.reaps || j.guard < 0) return;
    for (pid_t p : children()) {
        if (among(j.before, p) || among(live_guards, p) || among(live_groups, ::getpgid(p))) continue;
        told t{p, 0, starttime(p)};
        if (t.start == 0) continue;
        auto same = [&](const std::pair<pid_t, uint64_t>& k) { return k.first == p && k.second == t.start; };
        if (std::find_if(j.told.begin(), j.told.end(), same) != j.told.end()) continue;
        if (tell(j.guard_pipe, t)) j.told.emplace_back(p, t.start);
    }
}

void endjob(job& j) {
    if (j.guard < 0) return;
    tell(j.guard_pipe, told{});
    ::close(j.guard_pipe);
    reap(j.guard);
    // Gone with the guard, who alone ran on it.
    if (j.guard_stack) ::munmap(j.guard_stack, GUARD_STACK);
    std::erase(live_groups, j.group);
    std::erase(live_guards, j.guard);
    if (j.reaps) endstrays(j.before);
    j = {};
}
bool jobtoforeground(const job& j, int tty) {
    if (j.group < 0 || !::isatty(tty) || ::tcgetpgrp(tty) != ::getpgrp()) return false;
    return ::tcsetpgrp(tty, j.group) == 0;
}

void launchertoforeground(int tty) {
    // A process in the background that sets the terminal's foreground is
    // stopped by SIGTTOU, unless it blocks that signal.
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &ttou, &old);
    ::tcsetpgrp(tty, ::getpgrp());
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void reap(pid_t pid, int* status) {
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace host
