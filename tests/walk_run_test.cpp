// Whole launches of the unpack-run-scrub walk, as a user runs them: the
// harness in a fresh directory with a distribution built for the test and
// group programs that record what they found.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "harness.h"

using namespace harness;

namespace {

// The recorded copy of name that group tag's program found.
std::string seen(const run& r, const std::string& tag, const std::string& name) {
    return slurp(r.rec / tag / name);
}

std::vector<std::string> seenlist(const run& r, const std::string& tag) {
    std::vector<std::string> names;
    std::istringstream in(slurp(r.rec / (tag + ".ls")));
    for (std::string n; in >> n;)
        if (n != "." && n != "..") names.push_back(n);
    std::sort(names.begin(), names.end());
    return names;
}

// The trace without the loading screen's speaker clicks.
std::vector<std::string> walkevents(const run& r) {
    std::vector<std::string> out;
    for (const auto& t : r.trace)
        if (t != "nosound" && t.rfind("sound ", 0) != 0) out.push_back(t);
    return out;
}

}  // namespace

TEST(Walk, ShippedTableRunsEveryGroupWithItsOwnFilesAndLeavesNothing) {
    tempdir d;
    auto entries = shippedtable();
    auto tab = writeproduction(d.path, entries);
    spit(d / "keep.txt", "mine");
    ASSERT_EQ(fs::file_size(d / "er-rondo.exe"), 617701u);

    // The compiled-in table is the shipped one: no --table.
    run r = runsim(d.path, {"--keys", "1"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"er-rondo.exe", "keep.txt"}));

    std::vector<std::string> expected = {"textmode 3", "initgraph OK"};
    for (int g = 1; g <= 5; ++g) {
        expected.push_back("closegraph");
        expected.push_back("system part" + std::to_string(g) + ".exe");
        if (g < 5) expected.push_back("initgraph OK");
    }
    expected.push_back("exit 0");
    EXPECT_EQ(walkevents(r), expected);

    // Each group sees its own files byte for byte, the empty placeholder and
    // the shared driver, and none of another group's files.
    std::vector<std::vector<int>> groups = {{1, 2, 4, 5, 6}, {8, 9}, {11, 12}, {14, 15}, {17, 18}};
    for (size_t g = 0; g < groups.size(); ++g) {
        std::string tag = "g";
        tag += std::to_string(g + 1);
        std::vector<std::string> want = {"er-rondo.exe", "keep.txt", "thisfile", "vga256.bgi"};
        for (int k : groups[g]) {
            EXPECT_EQ(seen(r, tag, entries[static_cast<size_t>(k)].name), entries[static_cast<size_t>(k)].bytes)
                << tag << " " << entries[static_cast<size_t>(k)].name;
            want.push_back(entries[static_cast<size_t>(k)].name);
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(seenlist(r, tag), want) << tag;
        EXPECT_EQ(seen(r, tag, "vga256.bgi"), entries[3].bytes);
        EXPECT_EQ(seen(r, tag, "thisfile"), "");
    }
}

// Entries at and around the block size, each copied exactly.
TEST(Walk, EntriesAroundTheBlockSizeAreCopiedExactly) {
    tempdir d;
    auto entries = table({{2001, "thisfile"}, {2000, "part1.exe"}, {2001, "part1a"}, {4000, "vga256.bgi"},
                          {4001, "part1b"}, {1999, "part1c"}, {2, "part1d"}, {123, "---"}, {1, ""}});
    auto tab = writeproduction(d.path, entries);
    run r = runsim(d.path, {"--keys", "1"}, tab);
    EXPECT_EQ(r.code, 0) << r.err;
    for (int k : {2, 3, 4, 5, 6}) EXPECT_EQ(seen(r, "g1", entries[static_cast<size_t>(k)].name), entries[static_cast<size_t>(k)].bytes);
    EXPECT_EQ(seen(r, "g1", "part1.exe"), entries[1].bytes);
    EXPECT_EQ(listing(d.path), std::vector<std::string>{"er-rondo.exe"});
}

// Files of several MiB go as small ones do: each group sees its own files
// whole and none of the group before, and nothing is left at the end.
TEST(Walk, LargeFilesAreScrubbedAwayAsSmallOnesAre) {
    tempdir d;
    auto entries = table({{600, "thisfile"}, {300, "part1.exe"}, {3u << 20, "part1a"}, {3u << 20, "vga256.bgi"},
                          {123, "---"}, {400, "part2.exe"}, {5u << 20, "part2a"}, {123, "---"}, {1, ""}});
    auto tab = writeproduction(d.path, entries);
    run r = runsim(d.path, {"--keys", "1"}, tab);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(seen(r, "g1", "part1a"), entries[2].bytes);
    EXPECT_EQ(seen(r, "g2", "part2a"), entries[6].bytes);
    EXPECT_EQ(seen(r, "g2", "vga256.bgi"), entries[3].bytes);
    EXPECT_EQ(seenlist(r, "g2"),
              (std::vector<std::string>{"er-rondo.exe", "part2.exe", "part2a", "thisfile", "vga256.bgi"}));
    EXPECT_EQ(listing(d.path), std::vector<std::string>{"er-rondo.exe"});
}

TEST(Walk, OneGroupTableOf1100BytesTakesEachFileFromItsOffset) {
    tempdir d;
    std::string dist = noise(1100, 7);
    std::string program = recorder("g1", 300);
    dist.replace(500, 300, program);
    spit(d / "er-rondo.exe", dist);
    fs::path tab = d.path.string() + ".table";
    spit(tab, "500 thisfile\n300 part1.exe\n200 part1a\n100 vga256.bgi\n123 ---\n1\n");
    run r = runsim(d.path, {"--keys", "1"}, tab);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(seen(r, "g1", "part1a"), dist.substr(800, 200));
    EXPECT_EQ(seen(r, "g1", "vga256.bgi"), dist.substr(1000, 100));
    EXPECT_EQ(listing(d.path), std::vector<std::string>{"er-rondo.exe"});
}

TEST(Walk, EndMarkAfterAnOrdinaryEntryUnpacksTheLastGroupWithoutRunningIt) {
    tempdir d;
    auto entries = table({{600, "thisfile"}, {300, "part1.exe"}, {200, "part1a"}, {100, "vga256.bgi"},
                          {123, "---"}, {400, "part2.exe"}, {250, "part2a"}, {1, ""}});
    auto tab = writeproduction(d.path, entries);
    run r = runsim(d.path, {"--keys", "1"}, tab);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(std::count(r.trace.begin(), r.trace.end(), "system part1.exe"), 1);
    EXPECT_EQ(std::count(r.trace.begin(), r.trace.end(), "system part2.exe"), 0);
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"er-rondo.exe", "part2.exe", "part2a"}));
    EXPECT_EQ(slurp(d / "part2a"), entries[6].bytes);
}

// After every entry at most 11 waiting key codes are thrown away; an
// extended key is two of them.
TEST(Walk, KeyDrainTakesElevenCodesAfterEachEntry) {
    tempdir d;
    auto entries = table({{600, "thisfile"}, {300, "part1.exe"}, {200, "part1a"}, {100, "vga256.bgi"},
                          {123, "---"}, {1, ""}});
    auto tab = writeproduction(d.path, entries);
    std::string typed = "1";
    for (int k = 0; k < 30; ++k) typed += " up";
    fs::path left = d.path.string() + ".out/left";
    run r = runsim(d.path, {"--typeahead", typed, "--leftover", left.string()}, tab);
    EXPECT_EQ(r.code, 0) << r.err;
    // 60 codes after the menu's '1'; four entries drain 44 of them.
    std::istringstream in(slurp(left));
    int n = 0;
    for (std::string c; in >> c;) ++n;
    EXPECT_EQ(n, 16);
}

TEST(Walk, UserFileNamedLikeTheScratchFileSurvives) {
    tempdir d;
    auto tab = writeproduction(d.path, shippedtable());
    spit(d / "QXL", "my own notes");
    run r = runsim(d.path, {"--keys", "1"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(d / "QXL"), "my own notes");
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"QXL", "er-rondo.exe"}));
}

// ---- a table from strangers: nothing is touched that the run did not make

// The table ends right after the first program, before the shared driver's
// entry, which the walk so never reaches: the group is unpacked and not run,
// and the driver's name, wherever it points, is never scrubbed. A name that
// could reach past the folder is damage before anything is made.
struct unreached {
    const char* name;
    std::string driver;  // entry 3's name
    int code;
    std::string says;               // on the text screen at the end
    std::vector<std::string> left;  // the folder afterwards
};

const std::vector<unreached> UNREACHED = {
    {"OutsideTheFolder", "../notes.txt", 1, "ER-Rondo.EXE is damaged.", {"er-rondo.exe", "notes.txt"}},
    {"TheUsersOwnFile", "notes.txt", 0, "", {"er-rondo.exe", "notes.txt", "part1.exe"}},
};

void PrintTo(const unreached& c, std::ostream* os) { *os << c.name; }

class UnreachedDriver : public testing::TestWithParam<unreached> {};

TEST_P(UnreachedDriver, NameIsNeverScrubbed) {
    const unreached& c = GetParam();
    tempdir d;
    fs::path here = d / "run";
    fs::create_directories(here);
    auto entries = table({{600, "thisfile"}, {300, "part1.exe"}, {1, "x"}, {1, c.driver}, {1, ""}});
    entries[2].bytes = entries[3].bytes = "";  // end marks, whatever their names: no bytes
    auto tab = writeproduction(here, entries);
    spit(d / "notes.txt", "mine, outside");
    spit(here / "notes.txt", "mine, inside");

    run r = runsim(here, {"--keys", "1"}, tab);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(screentext(r).find(c.says), std::string::npos) << screentext(r);
    for (const auto& t : r.trace) EXPECT_NE(t.rfind("system ", 0), 0u) << "a program ran: " << t;
    EXPECT_EQ(listing(here), c.left);
    EXPECT_EQ(slurp(d / "notes.txt"), "mine, outside");
    EXPECT_EQ(slurp(here / "notes.txt"), "mine, inside");
}

INSTANTIATE_TEST_SUITE_P(Walk, UnreachedDriver, testing::ValuesIn(UNREACHED),
                         [](const testing::TestParamInfo<unreached>& tested) { return std::string(tested.param.name); });

// ---- failures: a clear message, exit code 1, nothing of the production left

struct failure {
    const char* name;
    bool production;                                  // the shipped table's distribution is there
    std::function<void(const tempdir&)> breakit;      // what goes wrong before the run
    std::vector<std::string> args;                    // for pebblesim, after the menu's key
    std::string says;                                 // on the text screen at the end
    std::vector<std::string> programs;                // the groups' programs that ran
    std::vector<std::string> left;                    // the directory afterwards
    std::vector<std::string> events;                  // the trace without clicks, when given
    std::function<void(const tempdir&, const run&)> alsocheck;  // anything more the case keeps
};

void PrintTo(const failure& c, std::ostream* os) { *os << c.name; }

// A file outside the directory, beside it, that a link in it points to.
fs::path victim(const tempdir& d) { return d.path.parent_path() / (d.path.filename().string() + ".victim"); }

const std::vector<failure> FAILURES = {
    {"MissingDistributionSaysSoOnTheTextScreen", false, nullptr, {}, "ER-Rondo.EXE not found.", {}, {}, {},
     [](const tempdir&, const run& r) {
         EXPECT_EQ(r.trace, (std::vector<std::string>{"textmode 3", "initgraph OK", "closegraph", "exit 1"}));
     }},
    {"ShortDistributionUnpacksNothing", true,
     [](const tempdir& d) { fs::resize_file(d / "er-rondo.exe", 617700); }, {}, "ER-Rondo.EXE is damaged (part5a).", {},
     {"er-rondo.exe"}, {}, nullptr},
    {"DirectoryInTheWayOfALaterGroupStopsTheRunBeforeItBegins", true,
     [](const tempdir& d) { fs::create_directory(d / "part2a"); },
     {}, "These files are in the way: part2a.", {}, {"er-rondo.exe", "part2a"}, {}, nullptr},
    {"SymbolicLinkInTheWayIsNeverFollowed", true,
     [](const tempdir& d) {
         spit(victim(d), "precious");
         fs::create_symlink(victim(d), d / "part1c");
     },
     {}, "These files are in the way: part1c.", {}, {"er-rondo.exe", "part1c"}, {},
     [](const tempdir& d, const run&) {
         EXPECT_EQ(slurp(victim(d)), "precious");
         EXPECT_TRUE(fs::is_symlink(d / "part1c"));
         fs::remove(victim(d));
     }},
    // The file size limit fails writes past 50000 bytes as a full disk
    // does; part1.exe is the first file larger than that.
    {"WriteErrorOfAFullDiskStopsTheWalk", true, nullptr, {"--file-limit", "50000"}, "Cannot write part1.exe.", {},
     {"er-rondo.exe"}, {}, nullptr},
    {"GraphicsThatCannotRestartTidiesTheDriverAndPlaceholder", true, nullptr, {"--fail-initgraph", "2"},
     "Error initializing graphics", {"part1.exe"}, {"er-rondo.exe"},
     {"textmode 3", "initgraph OK", "closegraph", "system part1.exe", "initgraph FAIL", "exit 1"}, nullptr},
    {"GraphicsThatCannotStartEndsBeforeAnythingIsOpened", true, nullptr, {"--fail-initgraph", "1"},
     "Error initializing graphics", {}, {"er-rondo.exe"}, {},
     [](const tempdir&, const run& r) { EXPECT_EQ(screentext(r).find("EMBERS RONDO"), std::string::npos); }},
};

class WalkFailure : public testing::TestWithParam<failure> {};

TEST_P(WalkFailure, EndsWithItsMessageAndLeavesNothingOfTheProduction) {
    const failure& f = GetParam();
    tempdir d;
    if (f.production) writeproduction(d.path, shippedtable());
    if (f.breakit) f.breakit(d);
    std::vector<std::string> args = {"--keys", "1"};
    args.insert(args.end(), f.args.begin(), f.args.end());
    run r = runsim(d.path, args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(screentext(r).find(f.says), std::string::npos) << screentext(r);
    std::vector<std::string> programs;
    for (const auto& t : r.trace)
        if (t.rfind("system ", 0) == 0) programs.push_back(t.substr(7));
    EXPECT_EQ(programs, f.programs);
    EXPECT_EQ(listing(d.path), f.left);
    if (!f.events.empty()) {
        EXPECT_EQ(walkevents(r), f.events);
    }
    if (f.alsocheck) f.alsocheck(d, r);
}

INSTANTIATE_TEST_SUITE_P(Walk, WalkFailure, testing::ValuesIn(FAILURES),
                         [](const testing::TestParamInfo<failure>& tested) { return std::string(tested.param.name); });
