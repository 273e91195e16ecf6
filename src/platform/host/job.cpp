#include "platform/host/job.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace host {

namespace {

// The guard runs in the launcher's own memory (clone with CLONE_VM), on a
// stack of its own: making it so costs no copy of the launcher's page
// tables, as a fork's does (a fork took 0.3 ms a job, 0.8 ms with 10 MiB
// resident). Such a child shares the launcher's thread-local errno too, so
// it makes its system calls itself and writes nothing but its own stack.
// Elsewhere the guard is the child of a fork, and the C library's calls do.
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

bool makeguard(job& j, pid_t target) {
    j = {};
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
    return true;
}

// What the child that starts a program reads, in the launcher's memory,
// and the one word it writes there: the error that ended it.
struct startwork {
    const startway* ways;
    size_t count;
    char* const* envp;
    pid_t group;
    uint64_t reset;    // the signals (bit n - 1 for signal n) it sets to their default action
    uint64_t ignore;   // and those it ignores
    uint64_t mask;     // the launcher's signal mask
    volatile int error;
};

// The child runs while the launcher waits (CLONE_VFORK) on a stack of its
// own, and so, as the guard does, makes its system calls itself and writes
// nothing of the launcher's but its error. No handler of the launcher's may
// run in it: each is set to the default before the launcher's mask comes
// back.
__attribute__((no_sanitize("address", "undefined"))) int startentry(void* arg) {
    auto* w = static_cast<startwork*>(arg);
    // The kernel's sigaction with every field zero but the handler: SIG_DFL
    // or SIG_IGN, no flags, no mask.
    alignas(16) unsigned long none[4] = {0, 0, 0, 0};
    alignas(16) unsigned long ignored[4] = {reinterpret_cast<unsigned long>(SIG_IGN), 0, 0, 0};
    for (long sig = 1; sig <= 64; ++sig) {
        if (w->reset >> (sig - 1) & 1) sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(none), 0, 8);
        if (w->ignore >> (sig - 1) & 1) sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(ignored), 0, 8);
    }
    long rc = sys(SYS_setpgid, 0, w->group);
    if (rc == 0) {
        sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&w->mask), 0, 8);
        for (size_t k = 0;;) {
            rc = sys(SYS_execve, reinterpret_cast<long>(w->ways[k].path), reinterpret_cast<long>(w->ways[k].argv),
                     reinterpret_cast<long>(w->envp));
            if (k + 1 >= w->count) break;
            k = rc == -ENOEXEC ? k + 1 : w->count - 1;
        }
    }
    w->error = rc < 0 ? static_cast<int>(-rc) : EAGAIN;
    sys(SYS_exit_group, 127);
    __builtin_unreachable();
}

}  // namespace

int startinjob(const job& j, const startway* ways, size_t count, char* const envp[], const sigset_t& defaults,
               pid_t* pid) {
    if (!SHARED || count == 0) return ENOSYS;
    startwork w{ways, count, envp, j.group, 0, 0, 0, 0};
    for (int sig = 1; sig <= 64; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction sa;
        // The C library's own signals, which it refuses to name, are
        // ignored in the child, as its posix_spawn leaves them.
        if (::sigaction(sig, nullptr, &sa) != 0) {
            w.ignore |= uint64_t{1} << (sig - 1);
            continue;
        }
        bool caught = (sa.sa_flags & SA_SIGINFO) ? true : sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
        if (caught || sigismember(&defaults, sig) == 1) w.reset |= uint64_t{1} << (sig - 1);
    }
    // Its stack is needed only until it runs the program or ends, while the
    // launcher waits: one serves every start.
    alignas(16) static char stack[16 << 10];
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    std::memcpy(&w.mask, &old, sizeof w.mask);
    pid_t p = ::clone(startentry, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &w);
    int e = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (p < 0) return e;
    if (w.error != 0) {
        while (::waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
        }
        return w.error;
    }
    *pid = p;
    return 0;
}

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
