// How many processors the program may use. The host's count of processors
// says nothing of a process confined to fewer (taskset, a container's
// cpuset), where worker threads sized by it only queue for the same
// processors.
#include <sched.h>

#include <thread>

#include "platform/internal.h"

namespace dos::detail {

unsigned processors() {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        int n = CPU_COUNT(&allowed);
        if (n > 0) return static_cast<unsigned>(n);
    }
    // More processors than the set holds, or no answer: the host's count.
    unsigned host = std::thread::hardware_concurrency();
    return host > 0 ? host : 1;
}

}  // namespace dos::detail
