// The wait for a job's program: the requests to end passed on to its group,
// a stop of the program followed by the launcher's, the terminal's hang-up.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/console.h"
#include "platform/host/hostsignals.h"
#include "platform/host/job.h"
#include "platform/machine.h"

namespace host {

int64_t nowms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

namespace {

// A program asked to end gets this long to do so before it is killed.
constexpr int64_t ENDING_GRACE_MS = 3000;
// Without a process descriptor to wait on, the wait looks this often.
constexpr int LOOK_MS = 20;

constexpr int TTY = STDIN_FILENO;
constexpr int STOP[] = {SIGTSTP};

// A hang-up is passed on as itself, the program's terminal being gone too;
// every other request to end as the polite one, SIGTERM, which a program
// takes for what it is whatever the launcher itself was sent.
int passedon(int code) { return code == 128 + SIGHUP ? SIGHUP : SIGTERM; }

void onchild(int) { wakeup(); }

// A request goes to the whole job; a program that made a group of its own
// gets it there as well.
void signaljob(const job& j, pid_t pid, int sig) {
    ::killpg(j.group, sig);
    pid_t group = ::getpgid(pid);
    if (group > 0 && group != j.group) ::killpg(group, sig);
}

// The job's program stopped (Ctrl-Z typed at it, say): the launcher stops
// too, as the job its shell started, with the terminal back in its group's
// hands; once it is continued, so is the program, in the foreground again.
// Where nobody could continue it (a launcher with no job control above it),
// the launcher does not stop and the program goes on at once.
void stoptoo(const job& j, bool& foreground) {
    if (foreground) launchertoforeground(TTY);
    struct sigaction ours[1];
    catchsignals(STOP, SIG_DFL, ours);
    ::raise(SIGTSTP);
    restoresignals(STOP, ours);
    if (foreground) foreground = jobtoforeground(j, TTY);
    ::killpg(j.group, SIGCONT);
}

}  // namespace

int waitjob(job& j, pid_t pid, bool& foreground, int watched, int (*meanwhile)()) {
    // The C library's own pidfd_open is not declared for C++ everywhere.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // A stop wakes the wait through SIGCHLD; the process descriptor only
    // tells of the end.
    constexpr int CHILD[] = {SIGCHLD};
    struct sigaction saved[1];
    catchsignals(CHILD, onchild, saved);
    // The terminal's hang-up goes to the job, which has its foreground, and
    // to the shell, which need not pass it on: the launcher watches for it
    // itself, as it would have heard it in the foreground.
    int tty = ::isatty(TTY) ? TTY : -1;
    int64_t kill_at = -1;
    int status = 0;
    for (;;) {
        // Emptied before the flags are looked at, so that a signal after
        // the look still ends the wait below.
        drainwake();
        pid_t r = ::waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (r == pid && WIFSTOPPED(status)) {
            if (kill_at < 0 && watched < 0) stoptoo(j, foreground);
            else signaljob(j, pid, SIGCONT);
            status = 0;
            continue;
        }
        if (r == pid || (r < 0 && errno != EINTR)) break;
        tellguard(j);
        int timeout = pidfd >= 0 ? -1 : LOOK_MS;
        if (j.reaps) timeout = timeout < 0 ? JOB_LOOK_MS : std::min(timeout, JOB_LOOK_MS);
        if (int shown = meanwhile(); shown >= 0) timeout = timeout < 0 ? shown : std::min(timeout, shown);
        if (dos::closepending()) {
            int64_t t = nowms();
            if (kill_at < 0) {
                signaljob(j, pid, passedon(dos::closecode()));
                signaljob(j, pid, SIGCONT);
                kill_at = t + ENDING_GRACE_MS;
            } else if (t >= kill_at) {
                signaljob(j, pid, SIGKILL);
                reap(pid, &status);
                break;
            }
            int left = static_cast<int>(std::max<int64_t>(kill_at - t, 1));
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        pollfd fds[4] = {{pidfd, POLLIN, 0}, {wakefd(), POLLIN, 0}, {tty, 0, 0}, {watched, POLLIN, 0}};
        ::poll(fds, 4, timeout);
        if (fds[2].revents & (POLLHUP | POLLERR)) {
            tty = -1;
            dos::pushclose(128 + SIGHUP);
        }
    }
    restoresignals(CHILD, saved);
    if (pidfd >= 0) ::close(pidfd);
    return status;
}

}  // namespace host
