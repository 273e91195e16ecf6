// A program's job: a process group its guard leads, which ends whole when
// the job is ended or whoever made it dies, and which can lead a terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/job.h"

extern char** environ;

namespace {

using host::job;

// What /proc says of pid: its state letter, process group, session, terminal
// and that terminal's foreground group.
struct procstat {
    char state = ' ';
    int pgrp = 0, session = 0, tty = 0, tpgid = 0;
};

procstat readstat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    procstat s;
    size_t paren = all.rfind(')');
    if (paren == std::string::npos) return s;
    std::istringstream rest(all.substr(paren + 2));
    int ppid = 0;
    rest >> s.state >> ppid >> s.pgrp >> s.session >> s.tty >> s.tpgid;
    return s;
}

// Gone, or a zombie that nobody here reaps.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 || readstat(pid).state == 'Z'; }

bool waitgone(pid_t pid) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!gone(pid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return gone(pid);
}

// How the program's group came to be: the guard's own, which the program
// joins, or the program's, leading a session of its own on a pseudo-terminal
// (a runner inside the window), which the guard watches from outside.
struct kind {
    const char* name;
    bool session;
};
void PrintTo(const kind& k, std::ostream* os) { *os << k.name; }
const kind KINDS[] = {{"GroupOfTheGuards", false}, {"SessionOfItsOwn", true}};

// A job whose program is a shell that leaves a sleep in the background and
// goes on as another sleep.
struct running {
    job j;
    pid_t program = -1, background = -1;
    int master = -1;
    ~running() {
        if (master >= 0) ::close(master);
    }
};

bool start(const kind& k, running& r) {
    if (!k.session && !host::startjob(r.j)) return false;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (k.session) {
        r.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (r.master < 0 || ::grantpt(r.master) != 0 || ::unlockpt(r.master) != 0) return false;
        // Opened by the leader of a session without a terminal: its own.
        posix_spawn_file_actions_addopen(&actions, 0, ::ptsname(r.master), O_RDWR, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    } else {
        posix_spawnattr_setpgroup(&attr, r.j.group);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    char sh[] = "sh", c[] = "-c", script[] = "sleep 600 & echo $!; exec sleep 601";
    char* argv[] = {sh, c, script, nullptr};
    int rc = ::posix_spawnp(&r.program, "sh", &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc == 0 && k.session && !host::watchgroup(r.j, r.program)) rc = errno;
    char line[32] = {};
    ssize_t got = rc == 0 ? ::read(out[0], line, sizeof line - 1) : -1;
    ::close(out[0]);
    r.background = got > 0 ? std::atoi(line) : -1;
    return rc == 0 && r.background > 0;
}

class JobOfKind : public ::testing::TestWithParam<kind> {};

TEST_P(JobOfKind, EndingItEndsEveryProcessOfItsGroup) {
    running r;
    ASSERT_TRUE(start(GetParam(), r)) << std::strerror(errno);
    EXPECT_EQ(readstat(r.program).pgrp, r.j.group);
    EXPECT_EQ(readstat(r.background).pgrp, r.j.group);
    host::endjob(r.j);
    EXPECT_EQ(r.j.group, -1);
    // A program started after its job was made and not waited for is one of
    // the launcher's new children, which endjob reaps.
    int status = 0;
    if (::waitpid(r.program, &status, 0) == r.program)
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    else
        EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(waitgone(r.program));
    EXPECT_TRUE(waitgone(r.background));
}

// A process of the job's that moved to a session of its own (setsid), its
// parent gone, ends with the job too; a child the launcher had before the
// job began is left alone.
TEST(Job, EndingItEndsWhatLeftItsGroup) {
    pid_t mine = ::fork();
    if (mine == 0) {
        ::pause();
        ::_exit(0);
    }
    job j;
    ASSERT_TRUE(host::startjob(j));
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, j.group);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    char sh[] = "sh", c[] = "-c", script[] = "setsid sh -c 'echo $$; exec sleep 600' &";
    char* argv[] = {sh, c, script, nullptr};
    pid_t program = -1;
    ASSERT_EQ(::posix_spawnp(&program, "sh", &actions, &attr, argv, environ), 0);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char line[32] = {};
    ASSERT_GT(::read(out[0], line, sizeof line - 1), 0);
    ::close(out[0]);
    const pid_t daemon = std::atoi(line);
    ASSERT_GT(daemon, 0);
    EXPECT_NE(readstat(daemon).pgrp, j.group);
    ASSERT_EQ(::waitpid(program, nullptr, 0), program);
    host::endjob(j);
    EXPECT_TRUE(gone(daemon)) << "the daemon outlived its job";
    EXPECT_FALSE(gone(mine));
    ::kill(mine, SIGKILL);
    ::waitpid(mine, nullptr, 0);
    if (!gone(daemon)) ::kill(daemon, SIGKILL);
}

// Jobs that overlap (a server kept for the run beside each part's job):
// ending the one made first ends nothing of a later one still running.
TEST(Job, EndingOneLeavesALaterOneRunning) {
    job first, later;
    ASSERT_TRUE(host::startjob(first));
    ASSERT_TRUE(host::startjob(later));
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, later.group);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    char sleep[] = "sleep", t[] = "600";
    char* argv[] = {sleep, t, nullptr};
    pid_t program = -1;
    ASSERT_EQ(::posix_spawnp(&program, "sleep", nullptr, &attr, argv, environ), 0);
    posix_spawnattr_destroy(&attr);
    host::endjob(first);
    EXPECT_FALSE(gone(program));
    EXPECT_FALSE(gone(later.guard));
    host::endjob(later);
    EXPECT_TRUE(waitgone(program));
}

// Whoever made the job killed outright, with no chance to end it: the guard
// ends it.
TEST_P(JobOfKind, GroupEndsWhenItsMakerIsKilled) {
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    pid_t maker = ::fork();
    if (maker == 0) {
        running r;
        pid_t both[2] = {-1, -1};
        if (start(GetParam(), r)) {
            both[0] = r.program;
            both[1] = r.background;
        }
        ssize_t put = ::write(pids[1], both, sizeof both);
        (void)put;
        for (;;) ::pause();
    }
    ::close(pids[1]);
    pid_t both[2] = {-1, -1};
    ASSERT_EQ(::read(pids[0], both, sizeof both), static_cast<ssize_t>(sizeof both));
    ::close(pids[0]);
    ::kill(maker, SIGKILL);
    ::waitpid(maker, nullptr, 0);
    for (pid_t p : both) {
        ASSERT_GT(p, 0);
        EXPECT_TRUE(waitgone(p));
        if (!gone(p)) ::kill(p, SIGKILL);
    }
}

std::string kindname(const ::testing::TestParamInfo<kind>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Kinds, JobOfKind, ::testing::ValuesIn(KINDS), kindname);

// The terminal's keys and requests to end go to the whole group; the guard
// lives on through all of them, stopped by none.
TEST(Job, GuardTakesNoSignalSentToItsGroup) {
    job j;
    ASSERT_TRUE(host::startjob(j));
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGUSR1, SIGPIPE, SIGALRM}) {
        ASSERT_EQ(::killpg(j.group, sig), 0) << sig;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int status = 0;
        EXPECT_EQ(::waitpid(j.guard, &status, WNOHANG | WUNTRACED), 0) << sig;
    }
    host::endjob(j);
}

// A program on a pseudo-terminal of its own has it as its terminal, with its
// group in the foreground.
TEST(Job, SessionOfItsOwnHasItsTerminal) {
    running r;
    ASSERT_TRUE(start(KINDS[1], r));
    procstat st = readstat(r.program);
    EXPECT_EQ(st.session, r.program);
    EXPECT_NE(st.tty, 0);
    EXPECT_EQ(st.tpgid, r.program);
    host::endjob(r.j);
    ::waitpid(r.program, nullptr, 0);
}

}  // namespace
