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
#include <cstring>
#include <new>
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
    char b;
    while (sys(SYS_read, 0, reinterpret_cast<long>(&b), 1) > 0) {
    }
    // A launcher that died while its job had the terminal: the terminal goes
    // back to the group the launcher came from, where one is left to take
    // it (a shell without job control, reading on).
    pid_t own = static_cast<pid_t>(sys(SYS_getpgid, 0));
    pid_t fg = 0;
    if (tty >= 0 && sys(SYS_ioctl, tty, TIOCGPGRP, reinterpret_cast<long>(&fg)) == 0 && fg == own)
        sys(SYS_ioctl, tty, TIOCSPGRP, reinterpret_cast<long>(&home));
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
            while (::waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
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
        while (::waitpid(g, nullptr, 0) < 0 && errno == EINTR) {
        }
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

void endjob(job& j) {
    if (j.guard < 0) return;
    ::close(j.guard_pipe);
    while (::waitpid(j.guard, nullptr, 0) < 0 && errno == EINTR) {
    }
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

}  // namespace host
