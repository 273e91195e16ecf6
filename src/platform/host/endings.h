// The signals that ask a program to end: every signal whose default ends
// the process and that is no fault of the program's own. One list for the
// launcher, which ends tidily on each, and for the tools, which take away
// what they were writing.
#pragma once

#include <signal.h>

#include <iterator>
#include <vector>

namespace host {

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
// SIGVTALRM, SIGPROF, SIGXCPU, what else the host has of the kind, and the
// real-time signals, whose range is the C library's and known at run time.
inline std::vector<int> endingsignals() {
    static constexpr int FIXED[] = {
        SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
        SIGPOLL,
#endif
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
#ifdef SIGPWR
        SIGPWR,
#endif
    };
    std::vector<int> sigs(std::begin(FIXED), std::end(FIXED));
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigs.push_back(s);
    return sigs;
}

}  // namespace host
