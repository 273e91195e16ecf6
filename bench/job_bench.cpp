// What a group's job costs beyond its program: the guard's fork, which copies
// the launcher's page tables, and its end. The argument is how much memory
// the launcher holds resident, in MiB; it holds about 10 while a program runs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/host/job.h"

namespace {

void JobStartAndEnd(benchmark::State& state) {
    std::vector<char> resident(static_cast<size_t>(state.range(0)) << 20);
    std::memset(resident.data(), 1, resident.size());
    for (auto _ : state) {
        dos::host::job j;
        if (!dos::host::startjob(j)) state.SkipWithError("no guard");
        dos::host::endjob(j);
    }
}
BENCHMARK(JobStartAndEnd)->Arg(0)->Arg(10)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
