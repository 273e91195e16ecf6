// The closing thread: started the first time a descriptor is given, then
// kept, waiting for the next, as long as the process lives. A thread that
// ends gives back its stack, and the host then stops every other processor
// the program runs on to forget those pages. It takes no signal, which stays
// the program thread's to notice. Whatever it has not closed when the
// process ends the host closes then.
#include "platform/host/closer.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/host/quietthread.h"

namespace host {

namespace {

struct closing {
    std::mutex m;
    std::condition_variable given;   // a descriptor waits to be closed
    std::condition_variable closed;  // the closing thread has none left
    std::vector<int> fds;
    bool busy = false;  // the closing thread is closing one
    bool started = false;
};
// The thread waits on its condition to the end.
host::lasting<closing> room;
closing& state = room.value;

void closeloop() {
    std::unique_lock lock(state.m);
    for (;;) {
        state.given.wait(lock, [] { return !state.fds.empty(); });
        int fd = state.fds.back();
        state.fds.pop_back();
        state.busy = true;
        lock.unlock();
        ::close(fd);
        lock.lock();
        state.busy = false;
        if (state.fds.empty()) state.closed.notify_all();
    }
}

}  // namespace

void closelater(int fd) {
    std::unique_lock lock(state.m);
    if (!state.started) {
        std::thread t;
        if (!host::startquiet(t, closeloop)) {
            lock.unlock();
            ::close(fd);
            return;
        }
        t.detach();
        state.started = true;
    }
    state.fds.push_back(fd);
    lock.unlock();
    state.given.notify_one();
}

bool waitclosed() {
    std::unique_lock lock(state.m);
    if (state.fds.empty() && !state.busy) return false;
    state.closed.wait(lock, [] { return state.fds.empty() && !state.busy; });
    return true;
}

}  // namespace host
