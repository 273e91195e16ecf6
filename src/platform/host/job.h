// A program the launcher starts, run as a job of its own, as a shell runs
// one: a process group of its own, which a guard ends with the launcher
// however the launcher ends, a kill -9 included.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace host {

struct job {
    pid_t group = -1;  // the job's process group; -1: none
    pid_t guard = -1;  // the process that ends the group with the launcher
    int guard_pipe = -1;  // the launcher's end; when it closes the guard ends the group
    void* guard_stack = nullptr;  // what the guard runs on, where it shares the launcher's memory
    bool reaps = false;  // the launcher is the subreaper of the job's processes
    std::vector<pid_t> before;  // the launcher's children when the job began
    std::vector<std::pair<pid_t, uint64_t>> told;  // those of the job's the guard was told of, with start times
};

// Makes a job: starts its guard, a process that leads a new process group,
// takes no signal and waits on a pipe of which the launcher holds the only
// write end. When that end closes, by endjob or because the launcher has
// died, the guard kills the whole group (itself last) with SIGKILL. Since the
// guard is a member until then, the group's number is never anyone else's.
// A launcher that died while the job had its terminal's foreground leaves
// that foreground to the group the launcher was started in, where it is
// still there. A program joins by being started with the group as its process group
// (POSIX_SPAWN_SETPGROUP). False, with errno, when no guard can be made.
bool startjob(job& j);

// The same guard for a group that is already there and that the guard
// cannot join: that of a program leading a session of its own, on a
// pseudo-terminal say (POSIX_SPAWN_SETSID). Started as soon as the program
// is, and ended once it has been waited for, so that the group's number is
// not free to be another's meanwhile.
bool watchgroup(job& j, pid_t group);

// Ends whatever is left of the job's group and reaps the guard, then every
// process of the job's that left the group (a daemon started with setsid):
// the launcher is their subreaper, so they are its children once their
// parents have ended. The job is empty afterwards. Nothing for an empty job.
//
// A launcher killed outright ends no such process itself, and what it was
// the subreaper of goes to init. Its guard then ends them: those the
// launcher told it of (tellguard), and every descendant of those and of the
// group's that /proc still shows.
void endjob(job& j);

// Tells the job's guard of the processes of the job's that left the group
// and came to the launcher since it last looked, by pid and start time: a
// launcher killed outright can no longer find them. waitjob calls it every
// JOB_LOOK_MS; one that came later than that before the kill is missed.
void tellguard(job& j);
constexpr int JOB_LOOK_MS = 50;

// Gives the foreground of the terminal tty to the job's group, when the
// launcher's own group has it (the launcher in the foreground of its own
// terminal); true if it did. A launcher started in the background, or with
// no terminal, keeps its group's place.
bool jobtoforeground(const job& j, int tty);

// Takes the foreground of tty back for the launcher's own group after
// jobtoforeground, from the background where the terminal would stop it.
void launchertoforeground(int tty);

// Waits for the job's program pid to end and returns its wait status. A
// request to end (dos::closepending) goes to the whole group meanwhile, and
// a group still there a few seconds later is killed. A program stopped at
// its terminal stops the launcher too, foreground saying whether the job has
// the terminal; one on a terminal of its own (watched, else -1) is continued
// at once. meanwhile runs as often as it asks (milliseconds to its next run,
// or -1), and whenever watched has something to read.
int waitjob(job& j, pid_t pid, bool& foreground, int watched, int (*meanwhile)());

// Waits for the child pid to end, however many signals come meanwhile, and
// stores its wait status in status when given (untouched if pid is no child).
void reap(pid_t pid, int* status = nullptr);

// Milliseconds on the monotonic clock, for a wait's deadlines.
int64_t nowms();

}  // namespace host
