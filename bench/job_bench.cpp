// What a group's job costs: the guard's start, the program's start in the
// job's group, its wait and the job's end, for /bin/true (about 0.5 ms of
// it is true's own exec). The argument is the launcher's resident memory in
// MiB: about 4 headless or on a terminal while a group's program runs, 36
// of its own (anonymous) in the window.
//
// Medians of 5 on 15 processors, others loading the machine (ms):
//   MiB                                  0     10    36    64
//   guard by clone, program by the
//     hand-written clone (removed)      0.65  0.66  0.64  0.64
//   guard by clone, posix_spawn         0.70  0.73  0.68  0.89
//   guard by fork, posix_spawn          1.25  1.17  2.70  3.33
// posix_spawn is the C library's own clone(CLONE_VM | CLONE_VFORK), so it
// costs what the hand-written one did; a forked guard copies the page
// tables, over 1 ms more a group in the window.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/host/job.h"

namespace {

char arg0[] = "true";
char* const argv_true[] = {arg0, nullptr};
char* const envp_none[] = {nullptr};

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Starts /bin/true in group, as commandprocessor.cpp starts a program, and
// waits for it.
void runtrue(benchmark::State& state, pid_t group) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, group);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid;
    if (::posix_spawn(&pid, "/bin/true", nullptr, &attr, argv_true, envp_none) != 0) state.SkipWithError("no start");
    posix_spawnattr_destroy(&attr);
    reap(pid);
}

std::vector<char> holding(const benchmark::State& state) {
    std::vector<char> resident(static_cast<size_t>(state.range(0)) << 20);
    std::memset(resident.data(), 1, resident.size());
    return resident;
}

// The guard as built, sharing the launcher's memory; the program started
// by posix_spawn, as commandprocessor.cpp starts it.
void GroupAsBuilt(benchmark::State& state) {
    auto resident = holding(state);
    for (auto _ : state) {
        host::job j;
        if (!host::startjob(j)) state.SkipWithError("no guard");
        runtrue(state, j.group);
        host::endjob(j);
    }
}

// The same by the C library alone: a forked guard that leads the group and
// ends it when its pipe closes, and posix_spawn into that group.
void GroupByForkAndSpawn(benchmark::State& state) {
    auto resident = holding(state);
    for (auto _ : state) {
        int watch[2];
        if (::pipe2(watch, O_CLOEXEC) != 0) state.SkipWithError("no pipe");
        pid_t g = ::fork();
        if (g == 0) {
            ::setpgid(0, 0);
            ::close(watch[1]);
            char b;
            while (::read(watch[0], &b, 1) > 0) {
            }
            ::kill(0, SIGKILL);
            ::_exit(0);
        }
        ::close(watch[0]);
        ::setpgid(g, g);
        runtrue(state, g);
        ::close(watch[1]);
        reap(g);
    }
}

BENCHMARK(GroupAsBuilt)->Arg(0)->Arg(10)->Arg(36)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(GroupByForkAndSpawn)->Arg(0)->Arg(10)->Arg(36)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
