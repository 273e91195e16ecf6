// Whole runs that end before their time: a signal at every moment of the
// run, a group's program that will not end, a file size limit. Each leaves
// the user's files as they were and nothing of the production behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

using namespace harness;

namespace {

// The group's program of the shipped table replaced by script, padded to
// its stored size.
std::vector<entry> withprogram(int group, const std::string& script) {
    std::vector<entry> t = shippedtable();
    int g = 0;
    bool start = true;
    for (auto& e : t) {
        if (e.name == "---" || e.name.empty()) {
            start = true;
            continue;
        }
        if (e.name == "thisfile" || !start) continue;
        start = false;
        if (++g != group) continue;
        e.bytes = script + std::string(e.size - script.size(), '#');
    }
    return t;
}

bool ran(const run& r, const std::string& program) {
    for (const auto& t : r.trace)
        if (t == "system " + program) return true;
    return false;
}

// A folder with the production and two files of the user's own, one of
// them the notes the menu shows.
struct production {
    tempdir d;
    std::string dist;
    explicit production(const std::vector<entry>& entries = shippedtable()) {
        writeproduction(d.path, entries);
        spit(d / "notes", "the user's own notes\n");
        spit(d / "keep.txt", "mine");
        dist = slurp(d / "er-rondo.exe");
    }
    // Everything as it was before the run, and nothing more.
    void expectuntouched(const std::string& why) const {
        EXPECT_EQ(listing(d.path), (std::vector<std::string>{"er-rondo.exe", "keep.txt", "notes"})) << why;
        EXPECT_EQ(slurp(d / "notes"), "the user's own notes\n") << why;
        EXPECT_EQ(slurp(d / "keep.txt"), "mine") << why;
        EXPECT_EQ(slurp(d / "er-rondo.exe"), dist) << why;
    }
};

// Whether the program pid has ended; one that has not is ended now, so
// that a failing test leaves nothing running.
bool ended(int pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    ::kill(pid, SIGKILL);
    return false;
}

struct ending {
    const char* name;
    int sig;
};

void PrintTo(const ending& e, std::ostream* os) { *os << "SIG" << e.name; }

// Every signal whose default would end the process and that asks it to.
const ending ENDINGS[] = {
    {"TERM", SIGTERM},     {"HUP", SIGHUP},       {"QUIT", SIGQUIT},   {"PIPE", SIGPIPE},
    {"USR1", SIGUSR1},     {"USR2", SIGUSR2},     {"ALRM", SIGALRM},   {"VTALRM", SIGVTALRM},
    {"PROF", SIGPROF},     {"POLL", SIGPOLL},     {"STKFLT", SIGSTKFLT}, {"PWR", SIGPWR},
    {"XCPU", SIGXCPU},     {"RTMIN", 0},          {"RTMIN+3", 0},      {"RTMAX", 0},
};

int number(const ending& e) {
    std::string n = e.name;
    if (n == "RTMIN") return SIGRTMIN;
    if (n == "RTMIN+3") return SIGRTMIN + 3;
    if (n == "RTMAX") return SIGRTMAX;
    return e.sig;
}

enum class moment { menu, view, unpacking, group };
const char* MOMENT_NAMES[] = {"menu", "view", "unpacking", "group"};

void PrintTo(moment m, std::ostream* os) { *os << MOMENT_NAMES[static_cast<int>(m)]; }

class Ending : public ::testing::TestWithParam<std::tuple<ending, moment>> {};

// The signal comes at the menu, in the notes' view, while the first group
// unpacks, or from the first group's program, which then runs on. Each
// time the launcher ends as for SIGTERM: tidy, "See you later", 128 plus the
// signal.
TEST_P(Ending, EndsTidilyWithItsSignalsCode) {
    auto [e, when] = GetParam();
    int sig = number(e);
    std::string why = std::string(e.name) + " at the " + MOMENT_NAMES[static_cast<int>(when)];
    std::string word = "sig:" + std::string(e.name);
    production p(when == moment::group ? withprogram(1, "echo $$ > \"$PEBBLE_REC/g1.pid\"\nkill -" +
                                                            std::to_string(sig) + " $PPID\nexec sleep 30\n")
                                       : shippedtable());
    std::vector<std::string> keys = {
        word,                  // the menu waits for a key
        "2 " + word,           // the view waits at its prompt
        "1 poll:20 " + word,   // the walk's key drain after the first program is written
        "1",
    };
    auto start = std::chrono::steady_clock::now();
    run r = runsim(p.d.path, {"--keys", keys[static_cast<int>(when)]});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.code, 128 + sig) << why << "\n" << r.err;
    EXPECT_NE(screentext(r).find("See you later"), std::string::npos) << why;
    p.expectuntouched(why);
    EXPECT_FALSE(ran(r, "part2.exe")) << why;
    EXPECT_EQ(ran(r, "part1.exe"), when == moment::group) << why;
    if (when == moment::unpacking) {
        EXPECT_NE(std::find(r.trace.begin(), r.trace.end(), "initgraph OK"), r.trace.end()) << why;
    }
    if (when == moment::group) {
        // The program that ran on was ended on the way, at once.
        int pid = std::atoi(slurp(r.rec / "g1.pid").c_str());
        ASSERT_GT(pid, 0) << why;
        EXPECT_TRUE(ended(pid)) << why;
        EXPECT_LT(took, std::chrono::milliseconds(2500)) << why;
    }
}

std::string endingname(const ::testing::TestParamInfo<Ending::ParamType>& info) {
    std::string n = std::get<0>(info.param).name;
    for (auto& c : n)
        if (c == '+') c = '_';
    return n + "_" + MOMENT_NAMES[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(SignalsAndMoments, Ending,
                         ::testing::Combine(::testing::ValuesIn(ENDINGS),
                                            ::testing::Values(moment::menu, moment::view, moment::unpacking,
                                                              moment::group)),
                         endingname);

// A group's program that does not end by itself: the request to end is
// passed on (a hang-up as itself, anything else as SIGTERM), and a program
// that ignores it is killed a few seconds later. The launcher then tidies
// and ends with its own signal's code.
TEST(EndingProgram, RequestIsPassedOnAndAStubbornProgramIsKilled) {
    struct kase {
        const char* sent;
        int sig;
        const char* ignored;  // what the program ignores
        const char* got;      // what it was passed, as its trap saw it; empty: killed
    } cases[] = {
        {"TERM", SIGTERM, "", "TERM"},
        {"HUP", SIGHUP, "TERM", "HUP"},
        {"USR1", SIGUSR1, "USR1", "TERM"},
        {"QUIT", SIGQUIT, "QUIT", "TERM"},
        {"TERM", SIGTERM, "TERM HUP", ""},
    };
    for (const auto& k : cases) {
        std::string why = std::string(k.sent) + " to a program ignoring '" + k.ignored + "'";
        std::string script = "d=\"$PEBBLE_REC/g1\"\n"
                             "echo $$ > \"$d.pid\"\n";
        if (*k.ignored) script += "trap '' " + std::string(k.ignored) + "\n";
        for (const char* s : {"TERM", "HUP"})
            if (std::string(k.ignored).find(s) == std::string::npos)
                script += "trap 'echo " + std::string(s) + " > \"$d.got\"; exit 0' " + s + "\n";
        script += "kill -" + std::to_string(k.sig) + " $PPID\n"
                  "while :; do sleep 0.1; done\n";
        production p(withprogram(1, script));
        auto start = std::chrono::steady_clock::now();
        run r = runsim(p.d.path, {"--keys", "1"});
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.code, 128 + k.sig) << why << "\n" << r.err;
        EXPECT_NE(screentext(r).find("See you later"), std::string::npos) << why;
        p.expectuntouched(why);
        EXPECT_FALSE(ran(r, "part2.exe")) << why;
        std::string got = slurp(r.rec / "g1.got");
        EXPECT_EQ(got, *k.got ? std::string(k.got) + "\n" : "") << why;
        int pid = std::atoi(slurp(r.rec / "g1.pid").c_str());
        ASSERT_GT(pid, 0) << why;
        EXPECT_TRUE(ended(pid)) << why;
        if (*k.got) EXPECT_LT(took, std::chrono::milliseconds(2500)) << why;
        else EXPECT_GE(took, std::chrono::milliseconds(2900)) << why;
        EXPECT_LT(took, std::chrono::seconds(10)) << why;
    }
}

// What a group's program leaves of its job, and how its run ends: the
// program returns, the launcher is asked to end (which it passes on), or
// the launcher is killed outright, with no chance to tidy.
struct jobshape {
    const char* name;
    const char* start;  // shell lines that leave processes of the job running
    bool writeslater;   // one would write into the folder a second later
};
const jobshape JOB_SHAPES[] = {
    {"BackgroundSleep", "sleep 600 &\n", false},
    {"Pipeline", "sleep 600 | cat &\n", false},
    {"IgnoringItsEnd", "(trap '' TERM HUP; exec sleep 600) &\n", false},
    {"DaemonInASessionOfItsOwn",
     "setsid sh -c 'echo $$ > \"$PEBBLE_REC/daemon\"; sleep 1; echo late > late; exec sleep 600' &\n"
     "while [ ! -s \"$PEBBLE_REC/daemon\" ]; do sleep 0.01; done\n",
     true},
    // Its parent gone, the daemon is the launcher's own child (the launcher
    // is the subreaper), which the launcher tells its guard of within a
    // twentieth of a second; the second here leaves it ample time.
    {"DaemonWhoseParentEnded",
     "(setsid sh -c 'echo $$ > \"$PEBBLE_REC/daemon\"; sleep 2; echo late > late; exec sleep 600' &)\n"
     "while [ ! -s \"$PEBBLE_REC/daemon\" ]; do sleep 0.01; done\n"
     "d=$(cat \"$PEBBLE_REC/daemon\")\n"
     "while [ \"$(cut -d' ' -f4 /proc/$d/stat)\" != $PPID ]; do sleep 0.01; done\n"
     "sleep 1\n",
     true},
};
void PrintTo(const jobshape& j, std::ostream* os) { *os << j.name; }

struct runend {
    const char* name;
    const char* then;  // the program's last lines
    int code;
};
const runend RUN_ENDS[] = {
    {"ProgramReturns", "exit 0\n", 0},
    {"LauncherAskedToEnd", "kill -TERM $PPID\nwait\n", 128 + SIGTERM},
    {"LauncherKilled", "kill -KILL $PPID\nwait\n", 128 + SIGKILL},
};
void PrintTo(const runend& e, std::ostream* os) { *os << e.name; }

class JobEnding : public ::testing::TestWithParam<std::tuple<jobshape, runend>> {};

// Nothing of a group's program outlives the run, however it ends: the whole
// job goes, the processes the program started in the background too.
TEST_P(JobEnding, NothingOfTheJobRunsOn) {
    auto [shape, end] = GetParam();
    production p(withprogram(1, std::string(shape.start) + end.then));
    run r = runsim(p.d.path, {"--keys", "1"});
    EXPECT_EQ(r.code, end.code) << r.err;
    if (shape.writeslater) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(leftrunning(p.d.path), std::vector<int>{});
    // A launcher killed outright cannot tidy; every other end does.
    if (end.code != 128 + SIGKILL) p.expectuntouched(end.name);
    EXPECT_EQ(ran(r, "part2.exe"), end.code == 0);
}

std::string jobendingname(const ::testing::TestParamInfo<JobEnding::ParamType>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(ShapesAndEnds, JobEnding,
                         ::testing::Combine(::testing::ValuesIn(JOB_SHAPES), ::testing::ValuesIn(RUN_ENDS)),
                         jobendingname);

// A file size limit (ulimit -f) fails the write that passes it as a full
// disk does: the file is named, everything scrubbed, exit code 1; the limit
// never ends the launcher by its signal.
TEST(EndingLimit, WritePastTheFileSizeLimitIsAWriteError) {
    struct kase {
        const char* limit;
        const char* failed;
        bool first_group_ran;
    } cases[] = {
        {"10000", "part1.exe", false},
        {"50000", "part1.exe", false},
        {"71249", "part1.exe", false},
        {"71250", "part2a", true},
        {"93971", "part2a", true},
    };
    for (const auto& k : cases) {
        production p;
        run r = runsim(p.d.path, {"--keys", "1", "--file-limit", k.limit});
        EXPECT_EQ(r.code, 1) << k.limit << "\n" << r.err;
        EXPECT_NE(screentext(r).find(std::string("Cannot write ") + k.failed + "."), std::string::npos)
            << k.limit << ": " << screentext(r);
        p.expectuntouched(k.limit);
        EXPECT_EQ(ran(r, "part1.exe"), k.first_group_ran) << k.limit;
        EXPECT_FALSE(ran(r, "part2.exe")) << k.limit;
    }
}

// What the launcher makes of the file size limit is its own: a group's
// program meets the limit's signal as the user's shell would have let it,
// and no signal blocked.
TEST(EndingLimit, GroupsProgramGetsTheLimitsSignalBack) {
    // Read with the shell's builtins alone: a forked grep would read the
    // shell's mask while the shell blocks everything around its own fork.
    production p(withprogram(1,
                             "while read -r l; do case $l in SigIgn*|SigBlk*) echo \"$l\";; esac; done "
                             "< /proc/$$/status > \"$PEBBLE_REC/g1.sig\"\n"));
    run r = runsim(p.d.path, {"--keys", "1", "--file-limit", "200000"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::string sig = slurp(r.rec / "g1.sig");
    size_t ign = sig.find("SigIgn:"), blk = sig.find("SigBlk:");
    ASSERT_NE(ign, std::string::npos) << sig;
    ASSERT_NE(blk, std::string::npos) << sig;
    unsigned long long ignored = std::stoull(sig.substr(ign + 7), nullptr, 16);
    unsigned long long blocked = std::stoull(sig.substr(blk + 7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << sig;
    EXPECT_EQ(blocked, 0u) << sig;
}

}  // namespace
