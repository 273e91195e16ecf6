// What a group's job costs beyond its program: the guard's start and its end.
// The argument is how much memory the launcher holds resident, in MiB; it
// holds about 10 while a program runs. A guard that shares the launcher's
// memory costs the same whatever it holds (about 0.1 ms here, where a fork
// took 0.3 ms with none and 0.8 ms with 10 MiB).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/host/job.h"

namespace {

void JobStartAndEnd(benchmark::State& state) {
    std::vector<char> resident(static_cast<size_t>(state.range(0)) << 20);
    std::memset(resident.data(), 1, resident.size());
    for (auto _ : state) {
        host::job j;
        if (!host::startjob(j)) state.SkipWithError("no guard");
        host::endjob(j);
    }
}
BENCHMARK(JobStartAndEnd)->Arg(0)->Arg(10)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
