#include "platform/host/hostsignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/endings.h"
#include "platform/machine.h"

namespace host {

namespace {

constexpr int XFSZ[] = {SIGXFSZ};
constexpr int FAULTS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

bool caught = false;
bool xfsz_ignored_here = false;  // the launcher, not its parent, ignores SIGXFSZ
int wake_pipe[2] = {-1, -1};
void (*volatile fault_hook)() = nullptr;
volatile sig_atomic_t keyboard_is_programs = 0;

// A signal typed at the terminal comes from the kernel; one sent by another
// process from kill, sigqueue or tgkill.
bool typed(const siginfo_t* info) { return info && info->si_code == SI_KERNEL; }

void onending(int sig, siginfo_t* info, void*) {
    int saved_errno = errno;
    if (sig == SIGINT) {
        // A break while a program runs was the program's, as on the PC.
        if (!keyboard_is_programs) dos::pushbreak();
    } else if (!(sig == SIGQUIT && keyboard_is_programs && typed(info))) {
        dos::pushclose(128 + sig);
    }
    wakeup();
    errno = saved_errno;
}

void onfaultsignal(int sig) {
    if (void (*hook)() = fault_hook) hook();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // Blocked while this handler runs, so it ends the process as the
    // handler returns; a fault of the code itself would recur there anyway.
    raise(sig);
}

bool ignored(int sig) {
    struct sigaction old {};
    return sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN;
}

}  // namespace

void catchsignals(std::span<const int> sigs, void (*handler)(int), struct sigaction* saved) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sigs.size(); ++i) sigaction(sigs[i], &sa, saved ? &saved[i] : nullptr);
}

void restoresignals(std::span<const int> sigs, const struct sigaction* saved) {
    for (size_t i = 0; i < sigs.size(); ++i) sigaction(sigs[i], &saved[i], nullptr);
}

void catchendings() {
    if (caught) return;
    caught = true;
    if (::pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) wake_pipe[0] = wake_pipe[1] = -1;

    sigset_t ours;
    sigemptyset(&ours);
    struct sigaction sa {};
    sa.sa_sigaction = onending;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    // What the launcher was started with ignored (nohup, a background job
    // of a shell without job control) it keeps ignoring.
    for (int s : endingsignals()) {
        if (ignored(s)) continue;
        sigaction(s, &sa, nullptr);
        sigaddset(&ours, s);
    }
    if (!ignored(SIGXFSZ)) {
        catchsignals(XFSZ, SIG_IGN);
        xfsz_ignored_here = true;
    }
    struct sigaction fault {};
    fault.sa_handler = onfaultsignal;
    sigemptyset(&fault.sa_mask);
    for (int s : FAULTS) {
        sigaction(s, &fault, nullptr);
        sigaddset(&ours, s);
    }
    sigprocmask(SIG_UNBLOCK, &ours, nullptr);
}

int wakefd() { return wake_pipe[0]; }

void drainwake() {
    if (wake_pipe[0] < 0) return;
    char buf[64];
    while (::read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

void wakeup() {
    if (wake_pipe[1] < 0) return;
    char b = 0;
    // A full pipe is awake already.
    ssize_t put = ::write(wake_pipe[1], &b, 1);
    (void)put;
}

void onfault(void (*hook)()) { fault_hook = hook; }

void keyboardtoprogram(bool program_has_it) { keyboard_is_programs = program_has_it ? 1 : 0; }

int childattr(posix_spawnattr_t& attr, short flags, pid_t group) {
    int rc = posix_spawnattr_init(&attr);
    if (rc != 0) return rc;
    sigset_t defaults;
    sigemptyset(&defaults);
    if (xfsz_ignored_here) sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    if (flags & POSIX_SPAWN_SETPGROUP) posix_spawnattr_setpgroup(&attr, group);
    posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF));
    return 0;
}

}  // namespace host
