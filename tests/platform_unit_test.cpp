// The exact rules of the emulated PC: streams, rename and unlink, the direct
// console, keys, the command processor and line drawing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/graphics.h"
#include "harness.h"
#include "platform/internal.h"
#include "platform/machine.h"
#include "platform/presets.h"

using namespace harness;

namespace {

// Each test works in a directory of its own.
class Platform : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        fs::current_path(dir_.path);
    }
    void TearDown() override { fs::current_path(old_); }

    std::string readall(const char* name, const char* mode) {
        dos::FILE* f = dos::fopen(name, mode);
        EXPECT_NE(f, nullptr) << name;
        std::string s;
        for (int c; (c = dos::fgetc(f)) != dos::EOF_;) s += static_cast<char>(c);
        dos::fclose(f);
        return s;
    }

    void writeall(const char* name, const char* mode, const std::string& bytes) {
        dos::FILE* f = dos::fopen(name, mode);
        ASSERT_NE(f, nullptr) << name;
        for (unsigned char c : bytes) ASSERT_EQ(dos::fputc(c, f), c);
        ASSERT_EQ(dos::fclose(f), 0);
    }

    tempdir dir_;
    fs::path old_;
};

}  // namespace

TEST_F(Platform, TextReadsDropCarriageReturnsAndEndAtCtrlZ) {
    struct {
        std::string stored, text, binary;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n"},
        {"one\x1Atwo", "one", "one\x1Atwo"},
        {"\x1A", "", "\x1A"},
        {"\r\r\r", "", "\r\r\r"},
        {std::string("x\xFFy", 3), std::string("x\xFFy", 3), std::string("x\xFFy", 3)},
    };
    for (const auto& c : cases) {
        spit("f", c.stored);
        EXPECT_EQ(readall("f", "rt"), c.text);
        EXPECT_EQ(readall("f", "rb"), c.binary);
    }
}

TEST_F(Platform, TextWritesTurnLineFeedsIntoCrLfAndBinaryPassesBytes) {
    writeall("t", "wt", "a\nb");
    EXPECT_EQ(slurp("t"), "a\r\nb");
    std::string bytes = noise(600000, 3);  // past two stream buffers
    writeall("b", "wb", bytes);
    EXPECT_EQ(slurp("b"), bytes);
    EXPECT_EQ(readall("b", "rb"), bytes);
}

TEST_F(Platform, StreamEdgeCases) {
    EXPECT_EQ(dos::fgetc(nullptr), dos::EOF_);
    EXPECT_EQ(dos::fputc('x', nullptr), dos::EOF_);
    EXPECT_EQ(dos::fclose(nullptr), 0);
    EXPECT_EQ(dos::fopen("missing", "rb"), nullptr);
    EXPECT_EQ(dos::fopen("x", "a"), nullptr);
    EXPECT_EQ(dos::fopen("x", "r+"), nullptr);
    fs::create_directory("dir");
    EXPECT_EQ(dos::fopen("dir", "rb"), nullptr);
    EXPECT_EQ(dos::fopen("dir", "wb"), nullptr);
    // w empties an existing file.
    spit("full", "content");
    writeall("full", "wb", "");
    EXPECT_EQ(slurp("full"), "");
}

// A file written again is emptied in place, large or small, the program's
// own or another's: the same inode and mode, holding the new bytes alone,
// and a program that holds the file open sees them, not the old ones.
TEST_F(Platform, WritingAgainEmptiesTheFileInPlace) {
    const std::string big = noise(3 << 20, 9);
    auto make = [&](const char* name, const std::string& bytes) {
        dos::FILE* f = dos::fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(dos::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(dos::fclose(f), 0);
    };
    struct {
        const char* name;
        std::function<void()> before;
    } cases[] = {
        {"its own, large", [&] { make("file", big); }},
        {"its own, small", [&] { make("file", big.substr(0, 5000)); }},
        {"another program's", [&] { spit("file", big); }},
    };
    for (auto& c : cases) {
        c.before();
        ASSERT_EQ(::chmod("file", 0640), 0);
        struct stat was;
        ASSERT_EQ(::stat("file", &was), 0);
        int holder = ::open("file", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        dos::FILE* f = dos::fopen("file", "wt");
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(dos::fputs("QXL", f), 0);
        EXPECT_EQ(dos::fclose(f), 0);
        struct stat now, held;
        ASSERT_EQ(::stat("file", &now), 0);
        ASSERT_EQ(::fstat(holder, &held), 0);
        ::close(holder);
        EXPECT_EQ(now.st_ino, was.st_ino) << c.name;
        EXPECT_EQ(now.st_mode & 07777, 0640u) << c.name;
        EXPECT_EQ(held.st_size, 3) << c.name << ": the holder sees another file";
        EXPECT_EQ(slurp("file"), "QXL") << c.name;
        fs::remove("file");
    }
}

// Write permission comes back only to the very file an fopen of the
// program's made: not to one it opened that was there before, nor to a
// copy put under the name it made, nor once the program removed it.
TEST_F(Platform, MakeWritableGivesBackOnlyWhatTheProgramMade) {
    auto mode = [](const char* name) { return fs::status(name).permissions() & fs::perms::owner_write; };
    writeall("Made", "wb", "bytes");
    spit("theirs", "theirs");
    writeall("copied", "wb", "bytes");
    ASSERT_EQ(::system("cp copied x && rm copied && mv x copied"), 0);
    writeall("gone", "wb", "bytes");
    ASSERT_EQ(dos::unlink("gone"), 0);
    spit("gone", "another's");
    for (const char* name : {"Made", "theirs", "copied", "gone"}) ASSERT_EQ(::chmod(name, 0444), 0);

    EXPECT_EQ(dos::makewritable("made"), 0) << "found without regard to case";
    EXPECT_NE(mode("Made"), fs::perms::none);
    EXPECT_EQ(fs::status("Made").permissions() & fs::perms::others_write, fs::perms::none);
    for (const char* name : {"theirs", "copied", "gone", "missing"}) {
        EXPECT_EQ(dos::makewritable(name), -1) << name;
        if (fs::exists(name)) {
            EXPECT_EQ(mode(name), fs::perms::none) << name;
        }
    }
}

// A file opened to be written again holds exactly what was written after,
// whatever it held before; while nothing has been written it is empty.
TEST_F(Platform, WritingAgainLeavesOnlyTheNewBytes) {
    struct {
        const char* name;
        const char* mode;
        std::string before, after;
    } cases[] = {
        {"ShorterText", "wt", "the bytes it held before", "QXL"},
        {"LongerText", "wt", "ab", "the bytes\nit holds after"},
        {"OneByteOverOne", "wb", "a", "b"},
        {"Nothing", "wb", "content", ""},
        {"PastTwoBuffers", "wb", "old", noise(600000, 5)},
        {"ShorterThanItWas", "wb", noise(600000, 6), "new"},
        {"LongerPastAPage", "wb", noise(5000, 7), noise(9000, 8)},
    };
    for (const auto& c : cases) {
        spit("again", c.before);
        dos::FILE* f = dos::fopen("again", c.mode);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(dos::filesize(f), 0) << c.name;
        EXPECT_EQ(dos::fwrite(c.after.data(), 1, c.after.size(), f), c.after.size()) << c.name;
        EXPECT_EQ(dos::fclose(f), 0) << c.name;
        std::string want = c.after;
        if (c.mode[1] == 't') want = std::regex_replace(want, std::regex("\n"), "\r\n");
        EXPECT_EQ(slurp("again"), want) << c.name;
    }
}

TEST_F(Platform, ExistingNamesAreFoundWithoutRegardToCase) {
    spit("NOTES", "hello");
    EXPECT_EQ(readall("notes", "rb"), "hello");
    writeall("Notes", "wb", "again");
    EXPECT_EQ(listing("."), std::vector<std::string>{"NOTES"});
    EXPECT_EQ(slurp("NOTES"), "again");
    EXPECT_EQ(dos::unlink("nOtEs"), 0);
    EXPECT_TRUE(listing(".").empty());
}

// The folder is listed once and the listing follows the program's own
// changes; what another program changes after the program looked (here a
// little later than a clock's tick, as any other program's change comes) is
// seen at the next look all the same.
TEST_F(Platform, NamesAnotherProgramChangesAreFoundWithoutRegardToCase) {
    struct change {
        const char* name;
        std::function<void()> theirs;           // another program's change
        const char* asked;                      // the name the program then writes by
        std::vector<std::string> left;          // the folder afterwards
    };
    const std::vector<change> cases = {
        {"MadeByAnother", [] { spit("NOTES", "theirs"); }, "notes", {"Mine", "NOTES"}},
        {"RemovedByAnother", [] { fs::remove("Mine"); }, "MINE", {"MINE"}},
        {"RenamedByAnother", [] { fs::rename("Mine", "OTHER"); }, "other", {"OTHER"}},
        // The program's own name, which it would open first, now in another case.
        {"RecasedByAnother", [] { fs::rename("Mine", "MINE"); }, "Mine", {"MINE"}},
    };
    // Unclaimed, or claimed by the program as the launcher claims it.
    for (bool claimed : {false, true}) {
        if (claimed) {
            ASSERT_EQ(dos::lockfolder(), 0);
        }
        for (const change& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (claimed ? ", claimed" : ""));
            for (const auto& name : listing(".")) fs::remove(name);
            writeall("Mine", "wb", "mine");  // made by the program, so the folder is listed
            EXPECT_EQ(dos::filekind("notes"), dos::KIND_NONE);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            c.theirs();
            writeall(c.asked, "wb", "again");
            EXPECT_EQ(listing("."), c.left);
        }
    }
}

// Where a name is there both as given and in another case, each call takes
// the name as given, whichever of the two the folder lists first.
TEST_F(Platform, TheNameAsGivenComesBeforeAnotherCase) {
    struct call {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> left;
        std::string given, other;  // the bytes of "notes" and "NOTES" afterwards ("-": gone)
    };
    const std::vector<call> calls = {
        {"Read", [this] { EXPECT_EQ(readall("notes", "rb"), "given"); }, {"NOTES", "notes"}, "given", "other"},
        {"Write", [this] { writeall("notes", "wb", "new"); }, {"NOTES", "notes"}, "new", "other"},
        {"Rename", [] { EXPECT_EQ(dos::rename("notes", "moved"), 0); }, {"NOTES", "moved"}, "-", "other"},
        {"Unlink", [] { EXPECT_EQ(dos::unlink("notes"), 0); }, {"NOTES"}, "-", "other"},
    };
    for (bool looked : {false, true})
        for (const call& c : calls) {
            SCOPED_TRACE(std::string(c.name) + (looked ? ", both listed" : ", one made by another since"));
            for (const auto& name : listing(".")) fs::remove(name);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Either the program looked at the folder with both names there,
            // or it made the other case itself and another program made the
            // name as given a little later than a clock's tick after.
            if (looked) {
                spit("NOTES", "other");
                spit("notes", "given");
                EXPECT_EQ(dos::filekind("missing"), dos::KIND_NONE);
            } else {
                writeall("NOTES", "wb", "other");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                spit("notes", "given");
            }
            c.act();
            EXPECT_EQ(listing("."), c.left);
            EXPECT_EQ(fs::exists("notes") ? slurp("notes") : "-", c.given);
            EXPECT_EQ(slurp("NOTES"), c.other);
        }
}

TEST_F(Platform, WritingNeverFollowsASymbolicLink) {
    spit("target", "keep");
    fs::create_symlink("target", "link");
    EXPECT_EQ(dos::fopen("link", "wb"), nullptr);
    EXPECT_EQ(dos::fopen("link", "wt"), nullptr);
    EXPECT_EQ(slurp("target"), "keep");
}

// A file of several names is written under none of them: the open looks
// before it empties, so even "wb" leaves the bytes as they were.
TEST_F(Platform, WritingNeverTouchesAFileOfSeveralLinksOrAnythingButAFile) {
    spit("precious", "keep");
    fs::create_hard_link("precious", "link");
    ::mkfifo("fifo", 0600);
    fs::create_directory("dir");
    for (const char* name : {"link", "LINK", "precious", "fifo", "dir"})
        for (const char* mode : {"wb", "wt"}) EXPECT_EQ(dos::fopen(name, mode), nullptr) << name << " " << mode;
    EXPECT_EQ(slurp("precious"), "keep");
    EXPECT_EQ(fs::hard_link_count("precious"), 2u);
    // One link again: an ordinary file, emptied by the open.
    fs::remove("link");
    writeall("precious", "wb", "");
    EXPECT_EQ(slurp("precious"), "");
}

TEST_F(Platform, FileKindTellsAFileOfOneLinkFromEverythingElse) {
    spit("Plain", "x");
    spit("linked", "y");
    fs::create_hard_link("linked", "other");
    fs::create_symlink("Plain", "sym");
    fs::create_symlink("nowhere", "dangling");
    ::mkfifo("fifo", 0600);
    fs::create_directory("dir");
    struct {
        const char* name;
        dos::filekind_t kind;
    } cases[] = {
        {"missing", dos::KIND_NONE}, {"plain", dos::KIND_FILE},  {"PLAIN", dos::KIND_FILE},
        {"linked", dos::KIND_OTHER}, {"sym", dos::KIND_OTHER},   {"dangling", dos::KIND_OTHER},
        {"fifo", dos::KIND_OTHER},   {"dir", dos::KIND_OTHER},   {"dir/inside", dos::KIND_NONE},
    };
    for (const auto& c : cases) EXPECT_EQ(dos::filekind(c.name), c.kind) << c.name;
}

TEST_F(Platform, SeekingAReadStreamDropsWhatWasReadAhead) {
    std::string bytes = noise(200000, 9);  // past one stream buffer
    spit("f", bytes);
    dos::FILE* f = dos::fopen("f", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos::fgetc(f), static_cast<unsigned char>(bytes[0]));
    for (long long at : {150000LL, 3LL, 199999LL}) {
        ASSERT_EQ(dos::fseekstart(f, at), 0);
        EXPECT_EQ(dos::fgetc(f), static_cast<unsigned char>(bytes[static_cast<size_t>(at)])) << at;
    }
    EXPECT_EQ(dos::fgetc(f), dos::EOF_);
    ASSERT_EQ(dos::fseekstart(f, 0), 0);  // after the end, too
    EXPECT_EQ(dos::fgetc(f), static_cast<unsigned char>(bytes[0]));
    EXPECT_EQ(dos::fseekstart(f, -1), -1);
    dos::fclose(f);
    dos::FILE* w = dos::fopen("w", "wb");
    EXPECT_EQ(dos::fseekstart(w, 0), -1);
    dos::fclose(w);
    EXPECT_EQ(dos::fseekstart(nullptr, 0), -1);
    EXPECT_EQ(dos::fseekstart(dos::std_out, 0), -1);
}

// The claim is a lock on the folder itself, which another open of it sees.
TEST_F(Platform, TheFolderIsClaimedOnceUntilTheProgramEnds) {
    auto othertakes = [] {
        int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool took = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return took;
    };
    int other = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(dos::lockfolder(), -1);
    ::close(other);
    EXPECT_TRUE(listing(".").empty());  // the claim makes no file
    EXPECT_EQ(dos::lockfolder(), 0);
    EXPECT_EQ(dos::lockfolder(), 0);  // held already
    EXPECT_FALSE(othertakes());
    EXPECT_TRUE(listing(".").empty());
    dos::detail::poweron();
    EXPECT_TRUE(othertakes());
}

// Power-on leaves nothing of the folder as the test before listed it: the
// listing's guess at which names are there starts empty.
TEST_F(Platform, PowerOnForgetsTheFoldersListing) {
    writeall("KEPT.DAT", "wb", "x");
    EXPECT_EQ(dos::detail::listedname("kept.dat"), "KEPT.DAT");
    EXPECT_TRUE(dos::detail::listedlast("KEPT.DAT"));
    dos::detail::poweron();
    EXPECT_FALSE(dos::detail::listedlast("KEPT.DAT"));
    EXPECT_EQ(dos::detail::listedname("kept.dat"), "KEPT.DAT");
}

// The program's own file is the one that holds the program's bytes where
// they were loaded from; bytes that come from no file name none.
TEST_F(Platform, TheProgramsOwnFileHoldsItsLoadedBytes) {
    static const char loaded[] = "bytes loaded from the test program's own file";
    const char* self = dos::programfile(loaded, sizeof loaded);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(fs::canonical(self), fs::canonical("/proc/self/exe"));
    std::vector<char> made(loaded, loaded + sizeof loaded);
    EXPECT_EQ(dos::programfile(made.data(), made.size()), nullptr);
}

TEST_F(Platform, RenameNeverReplacesAndUnlinkReportsMissing) {
    spit("a", "A");
    spit("b", "B");
    EXPECT_EQ(dos::rename("a", "b"), -1);
    EXPECT_EQ(dos::rename("a", "B"), -1);  // exists in another case
    EXPECT_EQ(slurp("a"), "A");
    EXPECT_EQ(slurp("b"), "B");
    EXPECT_EQ(dos::rename("missing", "c"), -1);
    EXPECT_EQ(dos::rename("a", "c"), 0);
    EXPECT_EQ(listing("."), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(dos::unlink("missing"), -1);
    EXPECT_EQ(dos::unlink("c"), 0);
    // The old name in another case; a new one another program has just
    // made in another case, which only the folder's listing can tell of.
    EXPECT_EQ(dos::rename("B", "c"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    spit("D", "D");
    EXPECT_EQ(dos::rename("c", "d"), -1);
    EXPECT_EQ(listing("."), (std::vector<std::string>{"D", "c"}));
    // A folder is no file to remove, by its name or in another case.
    fs::create_directory("dir");
    EXPECT_EQ(dos::unlink("dir"), -1);
    EXPECT_EQ(dos::unlink("DIR"), -1);
    EXPECT_TRUE(fs::is_directory("dir"));
}

TEST_F(Platform, SystemRunsAProgramOfTheCurrentDirectoryWithoutExecutePermission) {
    ::unsetenv("COMSPEC");
    spit("prog.exe", "echo ran > out\n");
    ::chmod("prog.exe", 0644);
    EXPECT_EQ(dos::system("prog.exe"), 0);
    EXPECT_EQ(slurp("out"), "ran\n");
    EXPECT_EQ(dos::system(std::string(124, 'x').c_str()), -1);
    // A name the shell would read as a command does nothing more than name.
    spit("a;b", "echo safe > out2\n");
    EXPECT_EQ(dos::system("a;b"), 0);
    EXPECT_EQ(slurp("out2"), "safe\n");
    EXPECT_EQ(listing(".").size(), 4u);
}

// Without COMSPEC a command line means what sh -c makes of it, whether or
// not the shell is needed to run it: a script with or without its #! line,
// a host program, words the shell quotes or expands.
TEST_F(Platform, SystemRunsACommandLineAsTheShellWould) {
    ::unsetenv("COMSPEC");
    ::setenv("PEBBLE_WORD", "w", 1);
    const std::string record = "echo \"$0|$#|$1|$2\" > out\n";
    struct {
        const char* name;
        std::string program, line, out;
    } cases[] = {
        {"ScriptWithoutHashBang", record, "prog.exe one two", "./prog.exe|2|one|two\n"},
        {"ScriptWithHashBang", "#!/bin/sh\n" + record, "prog.exe one  two", "./prog.exe|2|one|two\n"},
        {"NameInAnotherCase", record, "PROG.EXE a=b -c", "./prog.exe|2|a=b|-c\n"},
        {"QuotedWord", record, "prog.exe 'a b' c", "./prog.exe|2|a b|c\n"},
        {"ExpandedWord", record, "prog.exe $PEBBLE_WORD", "./prog.exe|1|w|\n"},
        {"JoinedQuotes", record, "prog.exe \"a\"b", "./prog.exe|1|ab|\n"},
    };
    for (const auto& c : cases) {
        spit("prog.exe", c.program);
        ::chmod("prog.exe", 0644);
        EXPECT_EQ(dos::system(c.line.c_str()), 0) << c.name;
        EXPECT_EQ(slurp("out"), c.out) << c.name;
        fs::remove("out");
    }
    fs::copy_file("/usr/bin/touch", "mk.exe");
    EXPECT_EQ(dos::system("mk.exe made"), 0);
    EXPECT_TRUE(fs::exists("made"));
    ::unsetenv("PEBBLE_WORD");
    // A host program gets the PWD the shell exports, however the launcher's
    // own PWD stood.
    fs::copy_file("/usr/bin/printenv", "pwd.exe");
    const std::string here = fs::current_path().string();
    const char* had = std::getenv("PWD");
    const std::string kept = had ? had : "";
    for (const char* own : std::initializer_list<const char*>{"/", "relative", nullptr}) {
        if (own) ::setenv("PWD", own, 1);
        else ::unsetenv("PWD");
        std::fflush(stdout);
        int saved = ::dup(1);
        int out = ::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::close(out);
        EXPECT_EQ(dos::system("pwd.exe PWD"), 0);
        ::dup2(saved, 1);
        ::close(saved);
        EXPECT_EQ(slurp("out"), here + "\n") << (own ? own : "no PWD");
    }
    if (had) ::setenv("PWD", kept.c_str(), 1);
    else ::unsetenv("PWD");
}

// A program started without the shell, the way it can be started found in
// the one child that tries them, takes none of the launcher's handlers: what
// the launcher catches is at its default there, what it ignores stays
// ignored, and the launcher's mask is the program's.
TEST_F(Platform, SystemGivesTheProgramTheSignalsAsTheShellWould) {
    ::unsetenv("COMSPEC");
    // Read with the shell's builtins alone, as the shell reading the script
    // is the program.
    const std::string record =
        "while read -r l; do case $l in SigIgn*|SigBlk*|SigCgt*) echo \"$l\";; esac; done < /proc/$$/status > out\n";
    struct sigaction caught {}, ignored {}, was_caught, was_ignored;
    caught.sa_handler = [](int) {};
    ignored.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR1, &caught, &was_caught), 0);
    ASSERT_EQ(::sigaction(SIGUSR2, &ignored, &was_ignored), 0);
    sigset_t winch, mask;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    ::pthread_sigmask(SIG_BLOCK, &winch, &mask);
    unsigned long long blocked = 1ull << (SIGWINCH - 1);
    for (int n = 1; n <= 64; ++n)
        if (sigismember(&mask, n) == 1) blocked |= 1ull << (n - 1);
    for (const std::string& head : {std::string(), std::string("#!/bin/sh\n")}) {
        SCOPED_TRACE(head.empty() ? "script without #!" : "script with #!");
        spit("sig.exe", head + record);
        ::chmod("sig.exe", 0644);
        ASSERT_EQ(dos::system("sig.exe"), 0);
        std::string sig = slurp("out");
        auto bits = [&](const char* field) {
            size_t at = sig.find(field);
            return at == std::string::npos ? ~0ull : std::stoull(sig.substr(at + std::strlen(field)), nullptr, 16);
        };
        // All as posix_spawn gives them, the C library's own signals included.
        pid_t pid;
        posix_spawnattr_t attr;
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_init(&attr);
        posix_spawnattr_setsigdefault(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        char sh[] = "/bin/sh", file[] = "./sig.exe";
        char* argv[] = {sh, file, nullptr};
        ASSERT_EQ(::posix_spawn(&pid, sh, nullptr, &attr, argv, environ), 0);
        posix_spawnattr_destroy(&attr);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_EQ(slurp("out"), sig);
        EXPECT_EQ(bits("SigCgt:") & (1ull << (SIGUSR1 - 1)), 0u) << sig;
        EXPECT_NE(bits("SigIgn:") & (1ull << (SIGUSR2 - 1)), 0u) << sig;
        EXPECT_EQ(bits("SigBlk:"), blocked) << sig;
    }
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(SIGUSR1, &was_caught, nullptr);
    ::sigaction(SIGUSR2, &was_ignored, nullptr);
}

TEST_F(Platform, SystemUsesComspecWithTheSlashSwitch) {
    spit("shell", "#!/bin/sh\necho \"$1|$2\" > seen\n");
    ::chmod("shell", 0755);
    ::setenv("COMSPEC", (fs::current_path() / "shell").c_str(), 1);
    EXPECT_EQ(dos::system("part1.exe"), 0);
    ::setenv("COMSPEC", "/nonexistent/shell", 1);
    EXPECT_EQ(dos::system("part1.exe"), -1);
    ::unsetenv("COMSPEC");
    EXPECT_EQ(slurp("seen"), "/c|part1.exe\n");
}

// ---- the direct console

namespace {

std::string rowtext(int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n; ++c) s += static_cast<char>(dos::pc().text[row - 1][c - 1].ch);
    return s;
}

}  // namespace

TEST(Console, LineFeedKeepsTheColumnAndCarriageReturnGoesToColumnOne) {
    dos::textmode(3);
    dos::clrscr();
    dos::cprintf("ab\ncd\r\nef");
    EXPECT_EQ(rowtext(1, 1, 2), "ab");
    EXPECT_EQ(rowtext(2, 3, 2), "cd");
    EXPECT_EQ(rowtext(3, 1, 2), "ef");
    EXPECT_EQ(dos::pc().curx, 2);
    EXPECT_EQ(dos::pc().cury, 2);
}

TEST(Console, WrapsAfterColumnEightyAndScrollsBelowRowTwentyFive) {
    dos::textmode(3);
    dos::clrscr();
    dos::cprintf("top");
    dos::gotoxy(79, 25);
    dos::cprintf("xyz");
    EXPECT_EQ(rowtext(24, 79, 2), "xy");
    EXPECT_EQ(rowtext(25, 1, 1), "z");
    EXPECT_NE(rowtext(1, 1, 3), "top");  // scrolled off
    EXPECT_EQ(dos::pc().cury, 24);
}

TEST(Console, GotoxyOffTheScreenIsIgnoredAndColoursKeepTheirBits) {
    dos::textmode(3);
    dos::gotoxy(5, 6);
    for (auto [x, y] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}}) dos::gotoxy(x, y);
    EXPECT_EQ(dos::pc().curx, 4);
    EXPECT_EQ(dos::pc().cury, 5);
    uint8_t background = dos::pc().attr & 0x70;
    for (auto [given, fg] : {std::pair{63, 15}, {60, 12}, {57, 9}, {3, 3}, {1, 1}, {0, 0}}) {
        dos::textcolor(given);
        EXPECT_EQ(dos::pc().attr & 0x0F, fg);
        EXPECT_EQ(dos::pc().attr & 0x70, background);
        EXPECT_EQ(dos::pc().attr & 0x80, 0);
    }
    dos::textcolor(0x8F);
    EXPECT_EQ(dos::pc().attr & 0x80, 0x80);
}

TEST(Console, StandardOutputTurnsLineFeedIntoCrLf) {
    dos::textmode(3);
    dos::clrscr();
    dos::gotoxy(10, 1);
    dos::printf("a\nb");
    EXPECT_EQ(rowtext(1, 10, 1), "a");
    EXPECT_EQ(rowtext(2, 1, 1), "b");
}

TEST(Keys, ExtendedKeysArriveAsZeroThenTheScanCode) {
    while (dos::kbhit()) dos::getch();
    dos::pushkey(0);
    dos::pushkey(72);
    dos::pushkey('1');
    EXPECT_TRUE(dos::kbhit());
    EXPECT_EQ(dos::getch(), 0);
    EXPECT_EQ(dos::getch(), 72);
    EXPECT_EQ(dos::getch(), '1');
    EXPECT_FALSE(dos::kbhit());
}

namespace {
int breaks_seen = 0;
int countbreak() {
    ++breaks_seen;
    return 1;
}
}  // namespace

TEST(Keys, ABreakRunsTheHandlerInsideThePollAndThePollGoesOn) {
    dos::ctrlbrk(countbreak);
    breaks_seen = 0;
    dos::pushbreak();
    EXPECT_FALSE(dos::kbhit());
    EXPECT_EQ(breaks_seen, 1);
    dos::pushbreak();
    dos::printf("x");
    EXPECT_EQ(breaks_seen, 2);
}

// ---- line drawing

namespace {

std::set<std::pair<int, int>> drawn(int x1, int y1, int x2, int y2, int thickness = dos::NORM_WIDTH) {
    dos::fillpixels(0);
    dos::setcolor(15);
    dos::setlinestyle(dos::SOLID_LINE, 0, thickness);
    dos::line(x1, y1, x2, y2);
    dos::setlinestyle(dos::SOLID_LINE, 0, dos::NORM_WIDTH);
    std::set<std::pair<int, int>> px;
    for (int y = 0; y < dos::GFX_H; ++y)
        for (int x = 0; x < dos::GFX_W; ++x)
            if (dos::pc().fb[y][x]) px.insert({x, y});
    return px;
}

}  // namespace

TEST(Lines, IncludeBothEndsAndAreTheSameInEitherDirection) {
    struct {
        int x1, y1, x2, y2;
        size_t pixels;
    } cases[] = {
        {319, 219, 319, 193, 27}, {319, 219, 345, 218, 27}, {0, 376, 2, 376, 3},
        {319, 219, 329, 207, 13}, {10, 10, 10, 10, 1},      {100, 100, 37, 61, 64},
    };
    for (const auto& c : cases) {
        auto fwd = drawn(c.x1, c.y1, c.x2, c.y2);
        auto back = drawn(c.x2, c.y2, c.x1, c.y1);
        EXPECT_EQ(fwd, back) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
        EXPECT_EQ(fwd.size(), c.pixels);
        EXPECT_TRUE(fwd.count({c.x1, c.y1}) && fwd.count({c.x2, c.y2}));
    }
}

// A line wholly on the screen, thin or thick, is drawn by the fast walks,
// without clipping; moved so that an end falls off an edge, it is drawn by
// the reference walk, which checks every pixel, and shows the same pixels,
// moved.
TEST(Lines, AreTheSamePixelsWholeOrCutAtAnEdge) {
    std::vector<std::array<int, 4>> lines = {
        {0, 0, 639, 479}, {639, 0, 0, 479}, {0, 479, 639, 0}, {5, 470, 600, 3},   // corner to corner
        {300, 200, 339, 201}, {300, 200, 301, 239}, {320, 240, 280, 200}, {100, 300, 99, 20},
        {319, 219, 345, 218}, {319, 219, 329, 207}, {10, 10, 400, 11},  {50, 400, 52, 10},
    };
    uint32_t x = 12345;
    auto next = [&x](int below) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        return static_cast<int>(x % static_cast<uint32_t>(below));
    };
    for (int k = 0; k < 100; ++k) lines.push_back({next(640), next(480), next(640), next(480)});
    for (auto [x1, y1, x2, y2] : lines)
        for (int thickness : {dos::NORM_WIDTH, dos::THICK_WIDTH}) {
            SCOPED_TRACE(testing::Message() << x1 << "," << y1 << " " << x2 << "," << y2 << " width " << thickness);
            // Thick copies of a line along an edge fall off it: keep them on.
            int in = thickness == dos::THICK_WIDTH ? 1 : 0;
            int ax = std::clamp(x1, in, 639 - in), ay = std::clamp(y1, in, 479 - in);
            int bx = std::clamp(x2, in, 639 - in), by = std::clamp(y2, in, 479 - in);
            auto whole = drawn(ax, ay, bx, by, thickness);
            for (auto [sx, sy] : {std::pair{-1 - ax, 0}, std::pair{0, 480 - by}, std::pair{640 - ax, -ay}}) {
                std::set<std::pair<int, int>> want;
                for (auto [px, py] : whole)
                    if (px + sx >= 0 && px + sx < 640 && py + sy >= 0 && py + sy < 480) want.insert({px + sx, py + sy});
                EXPECT_EQ(drawn(ax + sx, ay + sy, bx + sx, by + sy, thickness), want) << "moved by " << sx << "," << sy;
            }
        }
}

TEST(Lines, ThickLinesAddCopiesAcrossTheirMajorDirection) {
    auto thin = drawn(100, 100, 140, 110);
    auto thick = drawn(100, 100, 140, 110, dos::THICK_WIDTH);
    std::set<std::pair<int, int>> want = thin;
    for (auto [x, y] : thin) want.insert({x, y - 1}), want.insert({x, y + 1});
    EXPECT_EQ(thick, want);

    thin = drawn(100, 100, 105, 140);
    thick = drawn(100, 100, 105, 140, dos::THICK_WIDTH);
    want = thin;
    for (auto [x, y] : thin) want.insert({x - 1, y}), want.insert({x + 1, y});
    EXPECT_EQ(thick, want);
}

TEST(Lines, ClippedAtTheEdgesAndColoursUseTheLowFourBits) {
    auto px = drawn(0, 376, 900, 376);
    EXPECT_EQ(px.size(), 640u);
    EXPECT_EQ(drawn(-50, -50, -10, -10).size(), 0u);
    dos::fillpixels(0);
    dos::setcolor(57);
    dos::line(5, 5, 6, 5);
    EXPECT_EQ(dos::pc().fb[5][5], 9);
    dos::putpixel(7, 7, 60);
    dos::putpixel(-1, 7, 60);
    dos::putpixel(640, 480, 60);
    EXPECT_EQ(dos::pc().fb[7][7], 12);
}

TEST(Graphics, StartsOnlyWithTheRegisteredDriverAndGraphresultClears) {
    int driver = dos::VGA, mode = dos::VGAHI;
    dos::initgraph(&driver, &mode, "");
    EXPECT_LT(dos::graphresult(), 0);
    EXPECT_EQ(dos::graphresult(), dos::grOk);
    EXPECT_GE(dos::registerbgidriver(dos::egavga_driver), 0);
    dos::initgraph(&driver, &mode, "EGAVGA");
    EXPECT_EQ(dos::graphresult(), dos::grOk);
    EXPECT_TRUE(dos::pc().graphics);
    EXPECT_EQ(dos::getmaxx(), 639);
    EXPECT_EQ(dos::getmaxy(), 479);
    dos::closegraph();
    EXPECT_FALSE(dos::pc().graphics);
}

// A clear finds a screen black that nothing has drawn on since the last
// one and leaves it be; whatever drew last, by any way in, the screen is
// black after it, and the draw count moves at every clear all the same.
TEST(Graphics, ClearingLeavesTheScreenBlackWhateverDrewLast) {
    static uint8_t grey[dos::GFX_H][dos::GFX_W];
    std::memset(grey, 7, sizeof grey);
    const struct {
        const char* what;
        void (*draw)();
    } cases[] = {
        {"nothing", [] {}},
        {"a line", [] { dos::line(0, 0, 639, 479); }},
        {"a pixel", [] { dos::putpixel(639, 479, 14); }},
        {"a text", [] { dos::outtextxy(8, 8, "X"); }},
        {"a fill", [] { dos::fillpixels(5); }},
        {"a picture", [] { dos::loadpixels(grey); }},
    };
    auto black = [] {
        for (int y = 0; y < dos::GFX_H; ++y)
            for (int x = 0; x < dos::GFX_W; ++x)
                if (dos::pc().fb[y][x] != 0) return false;
        return dos::pc().caption_count == 0;
    };
    auto start = [] {
        int driver = dos::VGA, mode = dos::VGAHI;
        dos::registerbgidriver(dos::egavga_driver);
        dos::initgraph(&driver, &mode, "");
        return dos::graphresult() == dos::grOk;
    };
    for (bool again : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (again ? ", then initgraph" : ", then cleardevice"));
            ASSERT_TRUE(start());
            dos::setcolor(15);
            c.draw();
            unsigned before = dos::drawserial();
            if (again) {
                dos::closegraph();
                ASSERT_TRUE(start());
            } else {
                dos::cleardevice();
            }
            EXPECT_TRUE(black());
            EXPECT_NE(dos::drawserial(), before);
            before = dos::drawserial();
            dos::cleardevice();
            EXPECT_TRUE(black());
            EXPECT_NE(dos::drawserial(), before);
            dos::closegraph();
        }
}

TEST(Speaker, SoundSetsTheDivisorAboveEighteenHertz) {
    dos::sound(100);
    EXPECT_TRUE(dos::pc().speaker);
    EXPECT_EQ(dos::pc().divisor, 11931u);
    dos::nosound();
    EXPECT_FALSE(dos::pc().speaker);
    dos::sound(18);
    EXPECT_FALSE(dos::pc().speaker);
}

// Whatever keeps the program busy, the PC offers its display frames on a
// clock of wall time, never more than FRAME_HZ a second.
TEST_F(Platform, FramesAreOfferedOnAClockWhateverTheProgramIsBusyWith) {
    struct framecounter final : dos::display {
        int frames = 0;
        void waitinput(bool, unsigned) override {}
        void frame() override { ++frames; }
    };
    writeall("big", "wb", std::string(1 << 20, 'x'));
    int driver = dos::VGA, mode = dos::VGAHI;
    dos::registerbgidriver(dos::egavga_driver);
    dos::initgraph(&driver, &mode, "");
    const struct {
        const char* what;
        void (*busy)();
    } cases[] = {
        {"drawing", [] { dos::line(0, 0, 639, 479); }},
        {"reading a file", [] {
             dos::FILE* f = dos::fopen("big", "rb");
             while (dos::fgetc(f) != dos::EOF_) {
             }
             dos::fclose(f);
         }},
        {"checking a file whole", [] {
             dos::FILE* f = dos::fopen("big", "rb");
             const long long at = 0;
             const uint64_t n = 1 << 20;
             uint32_t crc;
             dos::filecrcs(f, 1, &at, &n, &crc);
             dos::fclose(f);
         }},
    };
    for (const auto& c : cases) {
        framecounter counter;
        dos::setdisplay(&counter);
        auto start = std::chrono::steady_clock::now();
        std::chrono::duration<double> took{};
        // The clock is read every few refills, so a slow build (the
        // sanitizers') looks at it seldom: busy until two frames have come,
        // or long past when they should have.
        while ((took.count() < 0.3 || counter.frames < 2) && took.count() < 10) {
            c.busy();
            took = std::chrono::steady_clock::now() - start;
        }
        dos::setdisplay(nullptr);
        EXPECT_GE(counter.frames, 2) << c.what;
        EXPECT_LE(counter.frames, static_cast<int>(took.count() * dos::FRAME_HZ) + 1) << c.what;
    }
    dos::closegraph();
}

// The processors counted are those the program may run on, as taskset or a
// container leaves them, not those of the host.
TEST(Processors, AreThoseTheProgramMayRunOn) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(dos::detail::processors(), static_cast<unsigned>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    unsigned confined = dos::detail::processors();
    ::sched_setaffinity(0, sizeof all, &all);
    EXPECT_EQ(confined, 1u);
}
