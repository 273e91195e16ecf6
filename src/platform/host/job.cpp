#include "platform/host/job.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace dos::host {

namespace {

// The guard, in the child of a fork of a process that may have threads:
// nothing but system calls from here on. Every signal is blocked (the
// terminal's Ctrl-C and Ctrl-Z, a request to end sent to the group, a
// hang-up): only the pipe's end and SIGKILL end it. target 0: the group it
// leads itself. tty: the launcher's terminal, or -1.
[[noreturn]] void guard(int watch, int ready, pid_t target, int tty) {
    const pid_t home = ::getpgrp();
    char ok = ::setpgid(0, 0) == 0 ? 1 : 0;
    ssize_t put = ::write(ready, &ok, 1);
    (void)put;
    if (!ok) ::_exit(1);
    // Holding none of the launcher's files but the pipe it reads to its end
    // and the terminal: a pipe another reads to its end, or the folder's
    // lock, must not live on in the guard.
    if (tty >= 0) tty = ::fcntl(tty, F_DUPFD, 3);
    if (::dup2(watch, 0) < 0) ::_exit(1);
    if (tty >= 0) tty = ::dup2(tty, 1);
    const int first = tty >= 0 ? 2 : 1;
    // A kernel before 5.9 has no close_range: the usual limit of descriptors.
    if (::close_range(first, ~0U, 0) != 0)
        for (int fd = first; fd < 1024; ++fd) ::close(fd);
    for (;;) {
        char b;
        ssize_t got = ::read(0, &b, 1);
        if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    // A launcher that died while its job had the terminal: the terminal goes
    // back to the group the launcher came from, where one is left to take
    // it (a shell without job control, reading on).
    if (tty >= 0 && ::tcgetpgrp(tty) == ::getpgrp()) ::tcsetpgrp(tty, home);
    ::kill(target ? -target : 0, SIGKILL);
    ::_exit(0);
}

bool makeguard(job& j, pid_t target) {
    j = {};
    int watch[2], ready[2];
    if (::pipe2(watch, O_CLOEXEC) != 0) return false;
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(watch[0]);
        ::close(watch[1]);
        errno = e;
        return false;
    }
    const int tty = target == 0 && ::isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t g = ::fork();
    if (g == 0) {
        ::close(watch[1]);
        ::close(ready[0]);
        guard(watch[0], ready[1], target, tty);
    }
    int e = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(watch[0]);
    ::close(ready[1]);
    if (g < 0) {
        ::close(watch[1]);
        ::close(ready[0]);
        errno = e;
        return false;
    }
    // The guard's answer: a program can join its group only once it leads
    // one.
    char ok = 0;
    ssize_t got;
    while ((got = ::read(ready[0], &ok, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (got != 1 || !ok) {
        ::close(watch[1]);
        while (::waitpid(g, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = EAGAIN;
        return false;
    }
    j.group = target ? target : g;
    j.guard = g;
    j.guard_pipe = watch[1];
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

}  // namespace dos::host
