// The host's signals as the program takes them: a handler that only sets
// flags, installed for a list of signals and put back on the way out; the
// requests to end, the break and the faults, the same for every display.
#pragma once

#include <signal.h>
#include <spawn.h>

#include <span>

namespace host {

// Installs handler (or SIG_DFL, SIG_IGN) for each of sigs, with no signal
// blocked while it runs and interrupted calls restarted. The actions it
// replaces go to saved, one a signal in the same order, when saved is given.
void catchsignals(std::span<const int> sigs, void (*handler)(int), struct sigaction* saved = nullptr);

// Puts back the actions catchsignals saved for the same sigs.
void restoresignals(std::span<const int> sigs, const struct sigaction* saved);

// Takes the signals every display shares, once, before a display starts:
// SIGINT is the PC's break; every other signal whose default ends the
// process and that is no fault of the program's (SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE, SIGUSR1, SIGALRM, the real-time signals...: endings.h's list)
// asks it to end with 128 plus the signal (pushclose), and wakes whoever
// waits on wakefd().
// SIGXFSZ is ignored, so that a write past the file size limit fails as on
// a full disk. A signal the program was started with ignored stays ignored.
// A fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP) runs
// the hook of onfault, then ends the process by the same signal.
void catchendings();

// The read end of a pipe that every signal taken here makes readable, for
// a wait that must end when one comes, on whichever thread it landed; -1
// before catchendings. drainwake empties it before the wait looks at flags.
int wakefd();
void drainwake();
// Makes wakefd() readable; safe in a signal handler.
void wakeup();

// hook runs in the handler of a fatal fault, before the process dies: it may
// make only async-signal-safe calls (tcsetattr, write). Null: none.
void onfault(void (*hook)());

// While a program of the PC's runs in the terminal, SIGINT and SIGQUIT typed
// at its keyboard are the program's alone; sent by kill, SIGQUIT still asks
// to end.
void keyboardtoprogram(bool program_has_it);

// Initialises attr for a program the launcher starts (flags, group for
// POSIX_SPAWN_SETPGROUP), the signals only the launcher ignores put back to
// their default. Returns posix_spawnattr_init's result.
int childattr(posix_spawnattr_t& attr, short flags, pid_t group = 0);

}  // namespace host
