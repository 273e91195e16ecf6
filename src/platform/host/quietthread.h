// Threads of the program's own that take no signal: each signal stays the
// program thread's to notice, where its handler and the wake-up pipe expect
// it.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>
#include <utility>

namespace host {

// Starts t running f with every signal blocked; false when the host has no
// thread to give.
template <class F>
bool startquiet(std::thread& t, F&& f) {
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    bool started = true;
    try {
        t = std::thread(std::forward<F>(f));
    } catch (const std::system_error&) {
        started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}

}  // namespace host
