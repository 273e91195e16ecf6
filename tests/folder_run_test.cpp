// Whole runs in a folder that holds more than the distribution: the user's
// own files under the names the launcher makes, hard links, leftovers of a
// run cut short, and a second launcher. Nothing the launcher did not make is
// written, emptied, renamed or deleted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "harness.h"

#ifndef PEBBLESIM_PATH
#error "PEBBLESIM_PATH must name the harness binary"
#endif

using namespace harness;

namespace {

// A file outside the folder, beside it, that a link in it names.
fs::path victim(const tempdir& d, const std::string& tag = "victim") {
    return d.path.parent_path() / (d.path.filename().string() + "." + tag);
}

std::vector<std::string> programsrun(const run& r) {
    std::vector<std::string> programs;
    for (const auto& t : r.trace)
        if (t.rfind("system ", 0) == 0) programs.push_back(t.substr(7));
    return programs;
}

// A group program of exactly size bytes running body in sh.
std::string program(const std::string& body, size_t size) {
    std::string s = body + "\nexit 0\n";
    if (s.size() > size) throw std::runtime_error("program too long for its size");
    return s.append(size - s.size(), '#');
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A program that waits until flags/go appears (at most 30 s), having said
// so in flags/started; when flags/started is there already it goes on at once.
std::string blocker(const fs::path& flags, size_t size) {
    std::string f = quoted(flags);
    return program("[ -e " + f + "/started ] && exit 0\n: > " + f + "/started\nn=0\nwhile [ ! -e " + f +
                       "/go ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done",
                   size);
}

bool waitfor(const fs::path& p) {
    for (int n = 0; n < 400; ++n) {
        if (fs::exists(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<entry> onegroup() {
    return table({{600, "thisfile"}, {400, "part1.exe"}, {200, "part1a"}, {100, "vga256.bgi"}, {123, "---"},
                  {1, ""}});
}

const entry& stored(const std::vector<entry>& entries, const std::string& name) {
    return *std::find_if(entries.begin(), entries.end(), [&](const entry& e) { return e.name == name; });
}

// What a run killed part way leaves besides the empty placeholder: whole
// files, a file cut at a buffer's end or still empty, the scrub's mark under
// a stored name and under the group end, in whatever case.
std::map<std::string, std::string> cutshort(const std::vector<entry>& entries) {
    return {{"part1.exe", stored(entries, "part1.exe").bytes},
            {"PART1B", stored(entries, "part1b").bytes.substr(0, 65536)},
            {"part1c", ""},
            {"vga256.bgi", "QXL"},
            {"---", "QXL"},
            {"part2a", stored(entries, "part2a").bytes}};
}

// ---- files in the way: named, nothing run, nothing made or changed ------

struct inway {
    const char* name;
    // The user's own files, made before the run and expected byte for byte after it.
    std::function<std::map<std::string, std::string>(const std::vector<entry>&)> files;
    // Anything else in the folder (links, FIFOs) and its check afterwards.
    std::function<void(const tempdir&, const std::vector<entry>&)> make;
    std::function<void(const tempdir&, const std::vector<entry>&)> check;
    std::vector<std::string> others;  // what make leaves in the folder
    std::string says;
};

void PrintTo(const inway& c, std::ostream* os) { *os << c.name; }

const std::vector<inway> INWAY = {
    // Named as they are on disk, which is how the user finds them.
    {"StoredNamesInAnyCase",
     [](const auto&) {
         return std::map<std::string, std::string>{{"PART1A", "mine"}, {"Vga256.Bgi", "a driver of my own"}};
     },
     nullptr, nullptr, {}, "These files are in the way: PART1A, Vga256.Bgi."},
    {"ThePlaceholderAndTheGroupEnd",
     [](const auto&) {
         return std::map<std::string, std::string>{{"thisfile", "notes"}, {"---", "dashes"}};
     },
     nullptr, nullptr, {}, "These files are in the way: thisfile, ---."},
    // A stored file's size is no proof, nor is the mark followed by a line
    // end, nor the stored bytes with more after them.
    {"NearlyTheLaunchersOwnLeftovers",
     [](const auto& entries) {
         std::string b = stored(entries, "part1b").bytes;
         std::swap(b[10], b[11]);
         return std::map<std::string, std::string>{{"thisfile", "x"},
                                                   {"part1b", b},
                                                   {"part1c", stored(entries, "part1c").bytes + "x"},
                                                   {"part1d", "QXL\r\n"},
                                                   {"part5a", std::string(stored(entries, "part5a").size, '\0')}};
     },
     nullptr, nullptr, {}, "These files are in the way: thisfile, part1b, part1c, part1d, part5a."},
    // Without the placeholder no run was cut short here: the same files are
    // the user's, however plainly they hold what the launcher would leave.
    {"TheLaunchersOwnLeftoversWithoutThePlaceholder", cutshort, nullptr, nullptr, {},
     "These files are in the way: part1.exe, vga256.bgi, PART1B, part1c, ---, part2a."},
    {"ThePlaceholderNotEmpty",
     [](const auto& entries) {
         auto files = cutshort(entries);
         files["thisfile"] = "QXL";
         return files;
     },
     nullptr, nullptr, {}, "These files are in the way: thisfile, part1.exe, vga256.bgi, PART1B, part1c, ---, part2a."},
    // A hard link is the user's whatever it holds: here the very bytes the
    // launcher would write there.
    {"HardLinksToAFileOutside", nullptr,
     [](const tempdir& d, const auto& entries) {
         spit(victim(d), stored(entries, "part1b").bytes);
         fs::create_hard_link(victim(d), d / "part1b");
         fs::create_hard_link(victim(d), d / "---");
     },
     [](const tempdir& d, const auto& entries) {
         EXPECT_EQ(slurp(victim(d)), stored(entries, "part1b").bytes);
         EXPECT_EQ(fs::hard_link_count(victim(d)), 3u);
         fs::remove(victim(d));
     },
     {"---", "part1b"}, "These files are in the way: part1b, ---."},
    {"AFifoAndASymbolicLink", nullptr,
     [](const tempdir& d, const auto&) {
         spit(victim(d), "precious");
         fs::create_symlink(victim(d), d / "thisfile");
         ASSERT_EQ(::mkfifo((d / "part2.exe").c_str(), 0600), 0);
     },
     [](const tempdir& d, const auto&) {
         EXPECT_EQ(slurp(victim(d)), "precious");
         EXPECT_TRUE(fs::is_symlink(d / "thisfile"));
         EXPECT_TRUE(fs::is_fifo(d / "part2.exe"));
         fs::remove(victim(d));
     },
     {"part2.exe", "thisfile"}, "These files are in the way: thisfile, part2.exe."},
};

class InTheWay : public testing::TestWithParam<inway> {};

TEST_P(InTheWay, AreNamedAndTheRunEndsHavingChangedNothing) {
    const inway& c = GetParam();
    tempdir d;
    auto entries = shippedtable();
    writeproduction(d.path, entries);
    std::map<std::string, std::string> files;
    if (c.files) files = c.files(entries);
    for (const auto& [name, bytes] : files) spit(d / name, bytes);
    if (c.make) c.make(d, entries);

    run r = runsim(d.path, {"--keys", "1"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(screentext(r).find(c.says), std::string::npos) << screentext(r);
    EXPECT_EQ(r.trace, (std::vector<std::string>{"textmode 3", "initgraph OK", "closegraph", "exit 1"}));
    std::vector<std::string> left = c.others;
    left.push_back("er-rondo.exe");
    for (const auto& f : files) left.push_back(f.first);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(listing(d.path), left);
    for (const auto& [name, bytes] : files) EXPECT_EQ(slurp(d / name), bytes) << name;
    if (c.check) c.check(d, entries);
    EXPECT_EQ(leftrunning(d.path), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Folder, InTheWay, testing::ValuesIn(INWAY),
                         [](const testing::TestParamInfo<inway>& tested) { return std::string(tested.param.name); });

// ---- leftovers of a run cut short are the launcher's own ----------------

// Beside the empty placeholder that shows a run was cut short, none of what
// it left is in the way.
TEST(Folder, LeftoversOfARunCutShortAreUnpackedOver) {
    tempdir d;
    auto entries = shippedtable();
    writeproduction(d.path, entries);
    spit(d / "thisfile", "");
    for (const auto& [name, bytes] : cutshort(entries)) spit(d / name, bytes);

    run r = runsim(d.path, {"--keys", "1"});
    EXPECT_EQ(r.code, 0) << r.err << screentext(r);
    EXPECT_EQ(programsrun(r), (std::vector<std::string>{"part1.exe", "part2.exe", "part3.exe", "part4.exe",
                                                         "part5.exe"}));
    // Each group found its files whole, the cut one under its own case.
    EXPECT_EQ(slurp(r.rec / "g1" / "PART1B"), stored(entries, "part1b").bytes);
    EXPECT_EQ(slurp(r.rec / "g1" / "part1c"), stored(entries, "part1c").bytes);
    EXPECT_EQ(slurp(r.rec / "g1" / "vga256.bgi"), stored(entries, "vga256.bgi").bytes);
    EXPECT_EQ(slurp(r.rec / "g2" / "part2a"), stored(entries, "part2a").bytes);
    EXPECT_EQ(listing(d.path), std::vector<std::string>{"er-rondo.exe"});
    EXPECT_EQ(leftrunning(d.path), std::vector<int>{});
}

// ---- hard links made while a group runs are never scrubbed --------------

// The group's program links its data file to a name outside and makes a
// hard link named as the group's end: the scrub writes through neither. The
// launcher's own name of the data file goes, the group end's name is the
// program's and stays.
TEST(Folder, HardLinksMadeWhileAGroupRunsAreNotScrubbed) {
    tempdir d;
    auto entries = onegroup();
    spit(victim(d, "precious"), "precious");
    entries[1].bytes = program("ln part1a " + quoted(victim(d)) + "\nln " + quoted(victim(d, "precious")) + " ./---",
                               400);
    auto tab = writeproduction(d.path, entries);

    run r = runsim(d.path, {"--keys", "1"}, tab);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(victim(d)), entries[2].bytes);
    EXPECT_EQ(fs::hard_link_count(victim(d)), 1u);
    EXPECT_EQ(slurp(victim(d, "precious")), "precious");
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"---", "er-rondo.exe"}));
    fs::remove(victim(d));
    fs::remove(victim(d, "precious"));
}

// A program that keeps a copy of its data under a name of its own leaves the
// folder to the next run: the launcher's name of the file is gone.
TEST(Folder, ALinkAGroupsProgramKeepsDoesNotBlockTheNextRun) {
    tempdir d;
    auto entries = onegroup();
    entries[1].bytes = program("[ -e kept ] || ln part1a kept", 400);
    auto tab = writeproduction(d.path, entries);

    run first = runsim(d.path, {"--keys", "1"}, tab);
    EXPECT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"er-rondo.exe", "kept"}));
    run next = runsim(d.path, {"--keys", "1"}, tab);
    EXPECT_EQ(next.code, 0) << next.err << screentext(next);
    EXPECT_EQ(programsrun(next), std::vector<std::string>{"part1.exe"});
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"er-rondo.exe", "kept"}));
    EXPECT_EQ(slurp(d / "kept"), entries[2].bytes);
}

// ---- what a group's program does to the launcher's files ----------------

// A group's program that takes the write permission from the launcher's
// files, or from the folder, as an ordinary user. Files this run made are
// made writable again and scrubbed; a name whose file cannot be is removed
// unscrubbed, and said so; a name that cannot be removed is named, and the
// run ends with 1. The user's own file is never touched.
struct takenaway {
    const char* name;
    const char* body;  // the group's program
    int code;
    const char* says;  // in the last screen; empty: no word of the scrub
    std::vector<std::string> left;  // beside er-rondo.exe and mine
};

const takenaway TAKENAWAY[] = {
    {"ReadOnlyFiles", "chmod a-w part1.exe part1a vga256.bgi", 0, "", {}},
    {"NoPermissionAtAll", "chmod 000 part1a", 0, "", {}},
    {"ReplacedByAReadOnlyCopy", "cp part1a x && rm -f part1a && mv x part1a && chmod a-w part1a", 0,
     "Removed without overwriting them: part1a.", {}},
    {"ReadOnlyFolder", "chmod a-w .", 1, "Cannot remove thisfile, part1.exe, part1a, vga256.bgi.",
     {"part1.exe", "part1a", "thisfile", "vga256.bgi"}},
};

void PrintTo(const takenaway& c, std::ostream* os) { *os << c.name; }

class TakenAway : public testing::TestWithParam<takenaway> {};

TEST_P(TakenAway, TheRunScrubsWhatItMadeOrSaysWhatIsLeft) {
    const takenaway& c = GetParam();
    tempdir d;
    auto entries = onegroup();
    entries[1].bytes = program(c.body, 400);
    auto tab = writeproduction(d.path, entries);
    spit(d / "mine", "the user's own");
    const std::string dist = slurp(d / "er-rondo.exe");
    ordinaryuser user(d.path);

    for (int round = 0; round < (c.code == 0 ? 2 : 1); ++round) {
        SCOPED_TRACE(round == 0 ? "first run" : "the run after");
        run r = runsim(d.path, {"--keys", "1"}, tab);
        EXPECT_EQ(r.code, c.code) << r.err << screentext(r);
        EXPECT_EQ(programsrun(r), std::vector<std::string>{"part1.exe"}) << screentext(r);
        const std::string screen = screentext(r);
        if (*c.says) EXPECT_NE(screen.find(c.says), std::string::npos) << screen;
        else EXPECT_EQ(screen.find("Remove"), std::string::npos) << screen;
        std::vector<std::string> left = c.left;
        left.insert(left.end(), {"er-rondo.exe", "mine"});
        std::sort(left.begin(), left.end());
        EXPECT_EQ(listing(d.path), left);
        EXPECT_EQ(slurp(d / "mine"), "the user's own");
        EXPECT_EQ(slurp(d / "er-rondo.exe"), dist);
        EXPECT_EQ(leftrunning(d.path), std::vector<int>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Folder, TakenAway, testing::ValuesIn(TAKENAWAY),
                         [](const testing::TestParamInfo<takenaway>& tested) { return std::string(tested.param.name); });

// A group of more files than a low limit on open files leaves descriptors
// to hold them all by: the launcher keeps some free, so the group's program
// still starts, sees all its files, and everything is scrubbed after it.
TEST(Folder, AGroupOfManyFilesRunsUnderALowLimitOnOpenFiles) {
    tempdir d, bin;
    std::vector<std::pair<uint32_t, std::string>> sizes = {
        {600, "thisfile"}, {400, "part1.exe"}, {200, "part1a"}, {100, "vga256.bgi"}};
    for (uint32_t k = 0; k < 70; ++k) sizes.push_back({50 + k, "f" + std::to_string(k)});
    sizes.push_back({123, "---"});
    sizes.push_back({1, ""});
    auto entries = table(sizes);
    auto tab = writeproduction(d.path, entries);
    spit(bin / "limited", "#!/bin/sh\nulimit -n 48 && exec " + quoted(PEBBLESIM_PATH) + " \"$@\"\n");
    fs::permissions(bin / "limited", fs::perms::owner_all);

    run r = runprogram(bin / "limited", d.path, {"--keys", "1"}, tab);
    EXPECT_EQ(r.code, 0) << r.err << screentext(r);
    EXPECT_EQ(programsrun(r), std::vector<std::string>{"part1.exe"});
    ASSERT_TRUE(fs::exists(r.rec / "g1.ls")) << "the group's program did not run";
    for (size_t k = 1; k < entries.size(); ++k) {
        if (entries[k].bytes.empty()) continue;
        EXPECT_TRUE(slurp(r.rec / "g1" / entries[k].name) == entries[k].bytes) << entries[k].name;
    }
    EXPECT_EQ(listing(d.path), std::vector<std::string>{"er-rondo.exe"});
    EXPECT_EQ(leftrunning(d.path), std::vector<int>{});
}

// ---- two launchers in one folder ------------------------------------------

TEST(Folder, ASecondLauncherLeavesTheFolderToTheFirst) {
    tempdir d, flags;
    auto entries = onegroup();
    entries[1].bytes = blocker(flags.path, 400);
    auto tab = writeproduction(d.path, entries);

    run first;
    std::thread t([&] { first = runsim(d.path, {"--keys", "1"}, tab); });
    bool started = waitfor(flags / "started");
    std::vector<std::string> during = listing(d.path);
    run second;
    if (started) second = runsim(d.path, {"--keys", "1"}, tab, {}, flags / "second");
    std::vector<std::string> after = listing(d.path);
    std::string program = slurp(d / "part1.exe"), data = slurp(d / "part1a");
    spit(flags / "go", "");
    t.join();
    ASSERT_TRUE(started) << first.err;

    EXPECT_EQ(second.code, 1) << second.err;
    EXPECT_NE(screentext(second).find("Another copy of ER-Rondo is running here."), std::string::npos)
        << screentext(second);
    EXPECT_EQ(screentext(second).find("EMBERS RONDO"), std::string::npos) << "the title is left under the message";
    EXPECT_EQ(second.trace, (std::vector<std::string>{"textmode 3", "exit 1"}));
    // The first one's group, its program running, is as it was.
    EXPECT_EQ(during, (std::vector<std::string>{"er-rondo.exe", "part1.exe", "part1a", "thisfile", "vga256.bgi"}));
    EXPECT_EQ(after, during);
    EXPECT_EQ(program, entries[1].bytes);
    EXPECT_EQ(data, entries[2].bytes);

    EXPECT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(programsrun(first), std::vector<std::string>{"part1.exe"});
    EXPECT_EQ(listing(d.path), std::vector<std::string>{"er-rondo.exe"});
}

// A launcher killed outright leaves its group on disk and no claim on the
// folder, though its group's program lives on: the next run unpacks over
// the leftovers and tidies them all.
TEST(Folder, ALauncherKilledOutrightBlocksNoLaterRun) {
    tempdir d, flags;
    auto entries = onegroup();
    entries[1].bytes = blocker(flags.path, 400);
    auto tab = writeproduction(d.path, entries);

    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(d.path.c_str()) != 0) ::_exit(120);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::unsetenv("COMSPEC");
        ::execl(PEBBLESIM_PATH, PEBBLESIM_PATH, "--keys", "1", "--table", tab.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool started = waitfor(flags / "started");
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<std::string> leftover = listing(d.path);
    run next;
    if (started) next = runsim(d.path, {"--keys", "1"}, tab);
    spit(flags / "go", "");  // lets the orphaned program end
    ASSERT_TRUE(started);
    EXPECT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(leftover, (std::vector<std::string>{"er-rondo.exe", "part1.exe", "part1a", "thisfile", "vga256.bgi"}));
    EXPECT_EQ(next.code, 0) << next.err << screentext(next);
    EXPECT_EQ(programsrun(next), std::vector<std::string>{"part1.exe"});
    EXPECT_EQ(listing(d.path), std::vector<std::string>{"er-rondo.exe"});
}

}  // namespace
