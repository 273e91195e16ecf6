// Runs commands one after the other, as a shell's "a && b" would but without
// the shell, and prints what they took together (unpack-vs-tar):
//
//   timedrun CMD [ARG ...] [";" CMD [ARG ...] ...]
//
// prints "WALL_US CPU_US MAXRSS_KIB": wall time from the first start to the
// last end, user and system time of every command and what it waited for,
// and the largest peak resident set among them. A command that cannot start
// or ends other than with 0 ends the run, with its status as timedrun's.
// The commands' standard output is thrown away, so that timedrun's own is
// its one line.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

long long microseconds(const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; }

long long now() {
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::vector<char*>> commands(1);
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], ";") == 0) commands.emplace_back();
        else commands.back().push_back(argv[a]);
    }
    for (auto& c : commands) {
        if (c.empty()) {
            std::fprintf(stderr, "usage: timedrun CMD [ARG ...] [\";\" CMD [ARG ...] ...]\n");
            return 2;
        }
        c.push_back(nullptr);
    }
    long long cpu = 0, rss = 0;
    int status = 0;
    long long start = now();
    for (auto& c : commands) {
        pid_t child = ::fork();
        if (child < 0) {
            std::perror("fork");
            return 1;
        }
        if (child == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 1);
            ::execvp(c[0], c.data());
            std::perror(c[0]);
            ::_exit(127);
        }
        int got;
        rusage use{};
        if (::wait4(child, &got, 0, &use) != child) {
            std::perror("wait4");
            return 1;
        }
        cpu += microseconds(use.ru_utime) + microseconds(use.ru_stime);
        if (use.ru_maxrss > rss) rss = use.ru_maxrss;
        status = WIFEXITED(got) ? WEXITSTATUS(got) : 128 + WTERMSIG(got);
        if (status != 0) break;
    }
    long long wall = now() - start;
    std::printf("%lld %lld %lld\n", wall, cpu, rss);
    return status;
}
