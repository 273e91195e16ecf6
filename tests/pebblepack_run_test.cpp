// pebblepack as its users run it: a manifest and its files in a folder, the
// packed distribution copied where it is run as er-rondo.exe, the launcher
// being pebblesim so that the run is headless.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "harness.h"
#include "launcher/parttable.h"
#include "gtest/gtest.h"

#ifndef PEBBLEPACK_PATH
#error "PEBBLEPACK_PATH must name the distribution builder"
#endif

namespace {

using namespace harness;

const std::string MARKER(parts.marker, sizeof parts.marker);

struct result {
    int code = -1;
    std::string out, err;
};

// Runs a program with args in cwd, stdout and stderr kept apart.
result runtool(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd = {}) {
    tempdir io;
    result r;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    r.code = spawn(argv, cwd, io / "out", io / "err");
    r.out = slurp(io / "out");
    r.err = slurp(io / "err");
    return r;
}

result pebblepack(const std::vector<std::string>& args) { return runtool(PEBBLEPACK_PATH, args); }

// A production in a folder: each group a line of the manifest, its program a
// recorder and its data noise, sized as given.
struct production {
    std::vector<std::vector<std::pair<std::string, size_t>>> groups;
    std::map<std::string, std::string> bytes;

    void write(const fs::path& dir) {
        fs::create_directories(dir);
        std::string manifest = "# a production made for the test\n";
        unsigned seed = 7;
        for (size_t g = 0; g < groups.size(); ++g) {
            for (size_t k = 0; k < groups[g].size(); ++k) {
                auto [name, size] = groups[g][k];
                bytes[name] = k == 0 ? recorder(std::string("g").append(std::to_string(g + 1)), size) : noise(size, seed++);
                spit(dir / name, bytes[name]);
                manifest += (k ? "  " : "") + name;
            }
            manifest += "   # group " + std::to_string(g + 1) + "\n";
        }
        spit(dir / "manifest", manifest);
    }
};

// The production of the table the launcher is built with.
production shippedlike() {
    production p;
    for (const part_entry& e : walkparts(parts)) {
        if (e.kind != PART_STORED) continue;
        if (static_cast<size_t>(e.group) > p.groups.size()) p.groups.emplace_back();
        p.groups.back().push_back({nameat(parts, e.index), e.size});
    }
    return p;
}

// Sizes around the copy's block, so that a byte can be damaged in a block
// and in a tail.
production blocky() {
    return {{{{"part1.exe", 3000}, {"part1a", 2000}, {"vga256.bgi", 2001}, {"part1b", 4000}},
             {{"part2.exe", 500}, {"part2a", 4001}, {"part2b", 0}}},
            {}};
}

size_t countof(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

part_table tableof(const std::string& dist, size_t* at = nullptr) {
    size_t where = dist.find(MARKER);
    part_table t{};
    if (where != std::string::npos && where + sizeof t <= dist.size()) std::memcpy(&t, dist.data() + where, sizeof t);
    if (at) *at = where;
    return t;
}

// Runs a distribution as the user does: er-rondo.exe in a folder of its own.
run rundist(const fs::path& dir, const std::string& dist) {
    fs::create_directories(dir);
    fs::path exe = dir / "er-rondo.exe";
    spit(exe, dist);
    fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
    return runprogram(exe, dir, {"--keys", "1"});
}

std::vector<std::string> systems(const run& r) {
    std::vector<std::string> s;
    for (const auto& l : r.trace)
        if (l.rfind("system ", 0) == 0) s.push_back(l.substr(7));
    return s;
}

std::string lasttext(const run& r) {
    for (auto p = r.screens.rbegin(); p != r.screens.rend(); ++p)
        if (p->filename().string().find("-text.json") != std::string::npos) {
            std::string all;
            for (const auto& row : readtext(*p).rows) all += row + "\n";
            return all;
        }
    return {};
}

// Splits a --list row into its columns (they are set apart by two blanks).
std::vector<std::string> columns(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i <= line.size(); ++i) {
        bool gap = i == line.size() || (line[i] == ' ' && i + 1 < line.size() && line[i + 1] == ' ');
        if (!gap) {
            if (!(cur.empty() && line[i] == ' ')) cur += line[i];
            continue;
        }
        if (!cur.empty()) out.push_back(cur);
        cur.clear();
        while (i + 1 < line.size() && line[i + 1] == ' ') ++i;
    }
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

struct packed {
    tempdir dir;
    production prod;
    fs::path out;
    std::string dist;
    std::string launcher;

    explicit packed(production p, const std::string& with = PEBBLESIM_PATH) : prod(std::move(p)) {
        prod.write(dir / "src");
        out = dir / "dist" / "er-rondo.exe";
        fs::create_directories(out.parent_path());
        result r = pebblepack({(dir / "src" / "manifest").string(), "-o", out.string(), "--launcher", with});
        EXPECT_EQ(r.code, 0) << r.err;
        dist = slurp(out);
        launcher = slurp(with);
    }
};

// The two that read a distribution without running it: pebblepack, given
// the file's path, and the distribution itself, run with the same words.
struct reader {
    std::string name;
    std::string launcher;  // what the distribution is packed with
    bool itself;

    // Runs the words ("--list", "--check", "--extract" DIR, an empty DIR
    // being the current folder) on file in cwd, after before (prlimit ...).
    result operator()(const fs::path& file, std::vector<std::string> words, const fs::path& cwd = {},
                      std::vector<std::string> before = {}) const {
        std::vector<std::string> line;
        if (itself) {
            fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
            line = {file.string(), words[0]};
            if (words.size() > 1) line.push_back(words[1].empty() ? "." : words[1]);
        } else {
            line = {PEBBLEPACK_PATH, words[0], file.string()};
            if (words.size() > 1 && !words[1].empty()) line.insert(line.end(), {"-d", words[1]});
        }
        before.insert(before.end(), line.begin(), line.end());
        std::string program = before[0];
        before.erase(before.begin());
        return runtool(program, before, cwd);
    }
    // How its lines on standard output name the file.
    std::string called(const fs::path& file) const { return itself ? file.filename().string() : file.string(); }
    // How its messages on standard error begin.
    std::string says(const fs::path& file) const { return (itself ? file.filename().string() : "pebblepack") + ": "; }
};

class Readers : public ::testing::TestWithParam<reader> {};

INSTANTIATE_TEST_SUITE_P(BothWays, Readers,
                         ::testing::Values(reader{"Pebblepack", PEBBLESIM_PATH, false},
                                           reader{"TheDistributionItself", PEBBLEJOINER_PATH, true}),
                         [](const auto& tested) { return tested.param.name; });

// What a whole run in here leaves: each group's program saw its own files
// byte for byte, the placeholder and the shared driver, beside whatever the
// folder held before (there); nothing of the production stays behind.
void expectunpacked(const packed& p, const run& r, const fs::path& here, const std::set<std::string>& there) {
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> programs;
    for (const auto& g : p.prod.groups) programs.push_back(g[0].first);
    EXPECT_EQ(systems(r), programs);
    ASSERT_FALSE(r.trace.empty());
    EXPECT_EQ(r.trace.back(), "exit 0");
    for (size_t g = 0; g < p.prod.groups.size(); ++g) {
        std::string tag = "g";
        tag += std::to_string(g + 1);
        std::set<std::string> want = {"thisfile", "vga256.bgi"};
        for (const auto& [name, size] : p.prod.groups[g]) want.insert(name);
        auto seen = listing(r.rec / tag);
        std::set<std::string> copied = want;
        for (const auto& name : there)
            if (name != DIST_NAME) copied.insert(name);
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), copied) << tag;
        for (const auto& name : want) {
            std::string expect = name == "thisfile" ? "" : p.prod.bytes.at(name);
            EXPECT_TRUE(slurp(r.rec / tag / name) == expect) << tag << " sees " << name << " damaged";
        }
        std::set<std::string> ls;
        for (const auto& l : lines(slurp(r.rec / (tag + ".ls")))) ls.insert(l);
        want.insert({".", ".."});
        want.insert(there.begin(), there.end());
        EXPECT_EQ(ls, want) << tag;
    }
    std::vector<std::string> left(there.begin(), there.end());
    EXPECT_EQ(listing(here), left);
}

// Where a stored file begins in the distribution.
size_t storedat(const packed& p, const std::string& stored) {
    size_t offset = p.launcher.size();
    for (const auto& g : p.prod.groups)
        for (const auto& [name, size] : g) {
            if (name == stored) return offset;
            offset += size;
        }
    return std::string::npos;
}

TEST(Pebblepack, PackedDistributionIsTheLauncherAndUnpacksItselfGroupByGroup) {
    packed p(shippedlike());
    ASSERT_FALSE(p.dist.empty());
    EXPECT_NE(fs::status(p.out).permissions() & fs::perms::owner_exec, fs::perms::none);

    // The layout: the launcher, changed only inside its table, then every
    // stored file back to back.
    size_t at = 0;
    part_table t = tableof(p.dist, &at);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(countof(p.launcher, MARKER), 1u) << "the launcher must hold its table's marker exactly once";
    EXPECT_EQ(countof(p.dist.substr(0, p.launcher.size()), MARKER), 1u);
    EXPECT_EQ(t.sizes[0], p.launcher.size());
    EXPECT_EQ(t.checked, CRC32_CHECKED | TABLE_CHECKED);
    EXPECT_EQ(t.table_crc, tablecrc(t));
    EXPECT_EQ(p.dist.substr(0, at), p.launcher.substr(0, at));
    EXPECT_EQ(p.dist.substr(at + sizeof t, p.launcher.size() - at - sizeof t), p.launcher.substr(at + sizeof t));
    std::string stored;
    int k = 1;
    for (const auto& g : p.prod.groups) {
        for (const auto& [name, size] : g) {
            stored += p.prod.bytes[name];
            EXPECT_EQ(t.sizes[k], size);
            EXPECT_STREQ(t.names[k], name.c_str());
            ++k;
        }
        EXPECT_EQ(t.sizes[k], RUN_MARK);
        EXPECT_STREQ(t.names[k], "---");
        ++k;
    }
    EXPECT_EQ(t.sizes[k], END_MARK);
    EXPECT_EQ(p.dist.substr(p.launcher.size()), stored);

    EXPECT_EQ(pebblepack({"--check", p.out.string()}).code, 0);

    // Run as the launcher: each group's program sees its own files byte for
    // byte, the placeholder and the shared driver; nothing stays behind.
    fs::path here = p.dir / "run";
    run r = rundist(here, p.dist);
    expectunpacked(p, r, here, {"er-rondo.exe"});
}

TEST_P(Readers, ListShowsEveryStoredFileWithItsSizeGroupAndChecksum) {
    const reader& read = GetParam();
    packed p(blocky(), read.launcher);
    result r = read(p.out, {"--list"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto rows = lines(r.out);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_NE(rows[0].find("7 files in 2 groups, with CRC-32 checksums"), std::string::npos) << rows[0];
    EXPECT_EQ(columns(rows[1]), (std::vector<std::string>{"index", "name", "size", "group", "role", "crc"}));
    std::string own = std::to_string(p.launcher.size());
    std::vector<std::vector<std::string>> want = {
        {"0", "thisfile", own, "-", "launcher"},   {"1", "part1.exe", "3000", "1", "program"},
        {"2", "part1a", "2000", "1", "data"},      {"3", "vga256.bgi", "2001", "1", "shared driver"},
        {"4", "part1b", "4000", "1", "data"},      {"5", "---", "123", "1", "end of group"},
        {"6", "part2.exe", "500", "2", "program"}, {"7", "part2a", "4001", "2", "data"},
        {"8", "part2b", "0", "2", "data"},         {"9", "---", "123", "2", "end of group"},
        {"10", "1", "-", "end of table"},
    };
    ASSERT_EQ(rows.size(), want.size() + 2);
    for (size_t k = 0; k < want.size(); ++k) {
        auto got = columns(rows[k + 2]);
        bool stored = want[k].size() == 5 && want[k][4] != "launcher" && want[k][4] != "end of group";
        if (stored) {
            ASSERT_EQ(got.size(), 6u) << rows[k + 2];
            EXPECT_EQ(got.back().find_first_not_of("0123456789abcdef"), std::string::npos) << rows[k + 2];
            EXPECT_EQ(got.back().size(), 8u);
            got.pop_back();
        }
        EXPECT_EQ(got, want[k]) << rows[k + 2];
    }
    // The empty file's checksum is that of no bytes.
    EXPECT_EQ(columns(rows[10]).back(), "00000000");
}

// The summaries count in words: one file, one group.
TEST_P(Readers, AnIntactFileChecksCleanAndItsSummaryCountsInWords) {
    const reader& read = GetParam();
    struct count {
        production prod;
        std::string list, check;
    };
    const std::vector<count> cases = {
        {blocky(), "7 files in 2 groups, with CRC-32 checksums",
         "7 files in 2 groups match the table and their checksums"},
        {{{{{"part1.exe", 300}, {"part1a", 20}, {"vga256.bgi", 30}}}, {}},
         "3 files in 1 group, with CRC-32 checksums",
         "3 files in 1 group match the table and their checksums"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        packed p(c.prod, read.launcher);
        result list = read(p.out, {"--list"});
        EXPECT_EQ(list.code, 0) << list.err;
        EXPECT_EQ(lines(list.out).at(0), read.called(p.out) + ": " + c.list);
        result check = read(p.out, {"--check"});
        EXPECT_EQ(check.code, 0) << check.err;
        EXPECT_EQ(check.out, read.called(p.out) + ": " + c.check + "\n");
        EXPECT_EQ(check.err, "");
    }
}

// A launcher built without pebblepack keeps the shipped table.
TEST(Pebblepack, ListOfABareLauncherShowsTheShippedTable) {
    result r = pebblepack({"--list", PEBBLESIM_PATH});
    std::vector<std::string> rows;
    ASSERT_EQ(r.code, 0) << r.err;
    rows = lines(r.out);
    EXPECT_NE(rows[0].find("14 files in 5 groups, without checksums"), std::string::npos) << rows[0];
    EXPECT_EQ(columns(rows[2]), (std::vector<std::string>{"0", "thisfile", "39659", "-", "launcher"}));
    EXPECT_EQ(columns(rows.back()), (std::vector<std::string>{"20", "1", "-", "end of table"}));
}

TEST(Pebblepack, TheShippedTableIsWalkedWithoutChecksumsAsBefore) {
    tempdir d;
    fs::path here = d / "run";
    fs::create_directories(here);
    writeproduction(here, shippedtable());
    run r = runsim(here, {"--keys", "1"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(systems(r).size(), 5u);
    EXPECT_EQ(listing(here), std::vector<std::string>{"er-rondo.exe"});
}

// A byte flipped in a stored file, in a block or in a tail, and the entry
// that holds it, which --check names.
struct flip {
    std::string name;
    size_t offset;  // within the stored file
    int entry;
};
const std::vector<flip> FLIPS = {
    {"part1.exe", 0, 1}, {"part1a", 1999, 2},   {"vga256.bgi", 2000, 3}, {"vga256.bgi", 5, 3},
    {"part1b", 3999, 4}, {"part2.exe", 250, 6}, {"part2a", 1000, 7},     {"part2a", 4000, 7},
};

std::string flipped(const packed& p, const flip& f) {
    std::string bad = p.dist;
    size_t at = storedat(p, f.name) + f.offset;
    bad[at] = static_cast<char>(bad[at] ^ 0xFF);
    return bad;
}

TEST_P(Readers, CheckNamesTheStoredFileAFlippedByteDamaged) {
    const reader& read = GetParam();
    packed p(blocky(), read.launcher);
    for (const auto& c : FLIPS) {
        SCOPED_TRACE(c.name + " at " + std::to_string(c.offset));
        fs::path file = p.dir / ("bad-" + c.name + "-" + std::to_string(c.offset));
        spit(file, flipped(p, c));
        result check = read(file, {"--check"});
        EXPECT_EQ(check.code, 1);
        EXPECT_NE(check.out.find("entry " + std::to_string(c.entry) + " (" + c.name + ") does not match its checksum"),
                  std::string::npos)
            << check.out;
        EXPECT_NE(check.out.find(": 1 problem\n"), std::string::npos) << check.out;
    }
}

// The launcher finds the damage before it creates anything: no group runs,
// not even the first when the damage is in the last.
TEST(Pebblepack, AFlippedByteInAnyStoredFileIsFoundBeforeAnythingIsUnpacked) {
    packed p(blocky());
    for (const auto& c : FLIPS) {
        SCOPED_TRACE(c.name + " at " + std::to_string(c.offset));
        fs::path here = p.dir / ("run-" + c.name + "-" + std::to_string(c.offset));
        run r = rundist(here, flipped(p, c));
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(systems(r).empty());
        EXPECT_NE(lasttext(r).find("ER-Rondo.EXE is damaged (" + c.name + ")."), std::string::npos) << lasttext(r);
        EXPECT_EQ(listing(here), std::vector<std::string>{"er-rondo.exe"});
        EXPECT_TRUE(listing(r.rec).empty()) << "a group program ran";
    }
}

// A distribution written to while it is walked, here by the first group's
// program, which writes one byte of it as a file "poke" beside it says: the
// launcher proves again what it copies from then on, and a byte that
// differs stops it before the next group runs. The kernel refuses writes to
// a running program's file (ETXTBSY), so the bare launcher reads it; the
// second group's files are larger than the streams' read-ahead, so that the
// byte is read after it is written.
TEST(Pebblepack, ADistributionWrittenToDuringTheWalkIsProvedAgain) {
    packed p({{{{"part1.exe", 3000}, {"part1a", 2000}, {"vga256.bgi", 2001}},
               {{"part2.exe", 400000}, {"part2a", 400000}}},
              {}});
    struct poke {
        const char* name;
        std::string stored;  // the byte written is in this file
        size_t offset;       // within it
        bool differs;        // another byte than the one there
        std::vector<std::string> programs;
        std::string says;    // on the text screen at the end, when not empty
    };
    const std::vector<poke> cases = {
        {"TheFileCopiedWhenTheWriteIsNoticed", "part2.exe", 350000, true, {"part1.exe"},
         "ER-Rondo.EXE is damaged (part2.exe)."},
        {"AFileCopiedAfterIt", "part2a", 350000, true, {"part1.exe"}, "ER-Rondo.EXE is damaged (part2a)."},
        {"TheSameByteWrittenAgain", "part2a", 350000, false, {"part1.exe", "part2.exe"}, ""},
    };
    // The first group's program, padded to its size as the recorder is.
    std::string pokes =
        "read at byte < poke\n"
        "printf \"\\\\$byte\" | dd of=er-rondo.exe bs=1 seek=$at conv=notrunc 2>/dev/null\n"
        "exit 0\n";
    pokes.resize(3000, '#');
    spit(p.dir / "src" / "part1.exe", pokes);
    result packing =
        pebblepack({(p.dir / "src" / "manifest").string(), "-o", p.out.string(), "--launcher", PEBBLESIM_PATH});
    ASSERT_EQ(packing.code, 0) << packing.err;
    std::string dist = slurp(p.out);
    for (const poke& c : cases) {
        SCOPED_TRACE(c.name);
        size_t at = storedat(p, c.stored) + c.offset;
        auto byte = static_cast<unsigned char>(dist[at] ^ (c.differs ? 0x5A : 0));
        char octal[8];
        std::snprintf(octal, sizeof octal, "%o", byte);
        fs::path here = p.dir / c.name;
        fs::create_directories(here);
        spit(here / "poke", std::to_string(at) + " " + octal + "\n");
        fs::path exe = here / "er-rondo.exe";
        spit(exe, dist);
        // Written long ago, so that the program's write is plainly later.
        fs::last_write_time(exe, fs::last_write_time(exe) - std::chrono::hours(1));
        run r = runsim(here, {"--keys", "1"});
        EXPECT_EQ(systems(r), c.programs);
        EXPECT_EQ(r.code, c.says.empty() ? 0 : 1) << r.err;
        if (!c.says.empty()) {
            EXPECT_NE(lasttext(r).find(c.says), std::string::npos) << lasttext(r);
        }
        EXPECT_EQ(listing(here), (std::vector<std::string>{"er-rondo.exe", "poke"}));
    }
}

TEST_P(Readers, CheckOfAFileCutShortSaysSoAndNamesTheFileCut) {
    const reader& read = GetParam();
    packed p(blocky(), read.launcher);
    for (size_t cut : {size_t{1}, size_t{2000}}) {
        SCOPED_TRACE(cut);
        fs::path file = p.dir / ("short-" + std::to_string(cut));
        std::string bad = p.dist.substr(0, p.dist.size() - cut);
        spit(file, bad);
        result check = read(file, {"--check"});
        EXPECT_EQ(check.code, 1);
        EXPECT_NE(check.out.find("the file is cut short: " + std::to_string(bad.size()) +
                                 " bytes, the table describes " + std::to_string(p.dist.size())),
                  std::string::npos)
            << check.out;
        EXPECT_NE(check.out.find("entry 7 (part2a) is cut short"), std::string::npos) << check.out;
        // A list of it shows the table, and that the file ends too early.
        result list = read(file, {"--list"});
        EXPECT_EQ(list.code, 1);
        EXPECT_EQ(lines(list.out).back(), read.called(file) + ": the file is cut short: " + std::to_string(bad.size()) +
                                              " bytes, the table describes " + std::to_string(p.dist.size()));
    }
}

TEST(Pebblepack, ATruncatedDistributionUnpacksNothing) {
    packed p(blocky());
    for (size_t cut : {size_t{1}, size_t{2000}}) {
        SCOPED_TRACE(cut);
        fs::path here = p.dir / ("run-" + std::to_string(cut));
        run r = rundist(here, p.dist.substr(0, p.dist.size() - cut));
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(systems(r).empty());
        EXPECT_NE(lasttext(r).find("ER-Rondo.EXE is damaged (part2a)."), std::string::npos) << lasttext(r);
        EXPECT_EQ(listing(here), std::vector<std::string>{"er-rondo.exe"});
    }
}

// What --check says of a table that breaks the rules the launcher relies on.
TEST_P(Readers, CheckNamesATableThatBreaksTheLaunchersRules) {
    const reader& read = GetParam();
    packed p(blocky(), read.launcher);
    size_t at = 0;
    tableof(p.dist, &at);
    struct patch {
        std::string what;
        void (*change)(part_table&);
        std::string says;
    };
    std::vector<patch> cases = {
        {"a name that leaves the folder", [](part_table& t) { std::strcpy(t.names[2], "../part1a"); },
         "entry 2 (../part1a) cannot be stored under that name: it holds a path separator"},
        {"a name the shell reads", [](part_table& t) { std::strcpy(t.names[6], "a;rm"); },
         "entry 6 (a;rm) cannot be stored under that name: it holds ';'"},
        {"two names alike", [](part_table& t) { std::strcpy(t.names[4], "PART1A"); },
         "entry 4 (PART1A) has the name of entry 2"},
        {"a group end under another name", [](part_table& t) { std::strcpy(t.names[5], "part1c"); },
         "entry 5 closes a group but is named 'part1c', not '---'"},
        {"the last group never run", [](part_table& t) { t.sizes[9] = END_MARK; }, "the last group is never run"},
        {"the table outside the launcher", [](part_table& t) { t.sizes[0] = 700; },
         "the part table lies beyond the launcher's part"},
        {"an unknown checksum", [](part_table& t) { t.checked = 7; }, "unknown kind of checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = p.dist;
        part_table t;
        std::memcpy(&t, bad.data() + at, sizeof t);
        c.change(t);
        std::memcpy(bad.data() + at, &t, sizeof t);
        fs::path file = p.dir / "patched";
        spit(file, bad);
        result check = read(file, {"--check"});
        EXPECT_EQ(check.code, 1);
        EXPECT_NE(check.out.find(c.says), std::string::npos) << check.out;
    }
}

// Names in a table are the file's to choose: --list and --check show every
// byte outside printable ASCII escaped, so none reaches the terminal as a
// control (here one that would clear the screen and retitle the window).
TEST_P(Readers, ListAndCheckShowControlsInTheTableEscaped) {
    const reader& read = GetParam();
    packed p(blocky(), read.launcher);
    size_t at = 0;
    part_table t = tableof(p.dist, &at);
    std::memcpy(t.names[2], "\x1B[2J\x1B]0;x\x07", 11);
    std::memcpy(t.names[4], "b\xC3\xA9\x7F\r", 6);
    std::string bad = p.dist;
    std::memcpy(bad.data() + at, &t, sizeof t);
    fs::path file = p.dir / "patched";
    spit(file, bad);
    struct {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> says;
    } cases[] = {
        {{"--list"}, 0, {"\\x1B[2J\\x1B]0;x\\x07", "b\\xC3\\xA9\\x7F\\x0D"}},
        {{"--check"},
         1,
         {"entry 2 (\\x1B[2J\\x1B]0;x\\x07) cannot be stored", "entry 4 (b\\xC3\\xA9\\x7F\\x0D) cannot be stored"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        result r = read(file, c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        for (const auto& want : c.says) EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
        for (unsigned char ch : r.out) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << int(ch);
    }
}

// Anything but a regular file is refused at once: a FIFO with no writer
// would otherwise hold the reader for ever.
TEST(Pebblepack, ListAndCheckRefuseWhatIsNoRegularFileAtOnce) {
    tempdir d;
    fs::path fifo = d / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(d / "dir");
    fs::path into = d / "into";
    for (const fs::path& what : {fifo, d / "dir", fs::path("/dev/null")})
        for (const char* command : {"--list", "--check", "--extract"}) {
            SCOPED_TRACE(what.string() + " " + command);
            std::vector<std::string> args = {"10", PEBBLEPACK_PATH, command, what.string()};
            if (std::string(command) == "--extract") args.insert(args.end(), {"-d", into.string()});
            result r = runtool("timeout", args);
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, "pebblepack: cannot read " + what.string() + ": not a regular file\n");
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(fs::exists(into));
        }
}

// Building refuses at once a FIFO where it reads a file, as the manifest,
// as the launcher or named in the manifest, and one given as the output or
// a folder there, which it would replace; it writes nothing.
TEST(Pebblepack, BuildingRefusesAFifoAtOnce) {
    production prod = blocky();
    tempdir d;
    prod.write(d / "src");
    fs::path fifo = d / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::path withfifo = d / "src" / "withfifo";
    fs::create_symlink(fifo, d / "src" / "part2b.dat");
    spit(withfifo, "part1.exe part1a vga256.bgi\npart2.exe part2b.dat\n");
    const std::string manifest = (d / "src" / "manifest").string();
    const fs::path out = d / "out" / "er-rondo.exe";
    fs::create_directories(out.parent_path());
    struct {
        std::string what, manifest, launcher, says;
        fs::path to = {};  // the output, when not out
    } cases[] = {
        {"the manifest", fifo.string(), PEBBLESIM_PATH, "cannot read the manifest " + fifo.string() + ": not a regular file"},
        {"the launcher", manifest, fifo.string(), "cannot read the launcher " + fifo.string() + ": not a regular file"},
        {"in the manifest", withfifo.string(), PEBBLESIM_PATH,
         withfifo.string() + ":2: cannot read " + (d / "src" / "part2b.dat").string() + ": not a regular file"},
        {"the output", manifest, PEBBLESIM_PATH, "cannot write " + fifo.string() + ": not a regular file", fifo},
        {"a folder as the output", manifest, PEBBLESIM_PATH,
         "cannot write " + out.parent_path().string() + ": not a regular file", out.parent_path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path to = c.to.empty() ? out : c.to;
        result r = runtool("timeout", {"10", PEBBLEPACK_PATH, c.manifest, "-o", to.string(), "--launcher", c.launcher});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "pebblepack: " + c.says + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listing(out.parent_path()), std::vector<std::string>{});
        EXPECT_EQ(listing(d.path), (std::vector<std::string>{"fifo", "out", "src"}));
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
}

// An output named as one of the pack's inputs, by its own path, another
// spelling of it or a link to it, is refused before anything is written.
TEST(Pebblepack, AnOutputThatIsAnInputIsRefusedWritingNothing) {
    production prod = blocky();
    tempdir d;
    prod.write(d / "src");
    fs::copy_file(PEBBLESIM_PATH, d / "launcher");
    fs::create_hard_link(d / "src" / "part2a", d / "linked");
    std::string manifest = (d / "src" / "manifest").string();
    std::map<std::string, std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(d.path))
        if (e.is_regular_file()) before[e.path().string()] = slurp(e.path());
    struct {
        fs::path out;
        std::string says;
    } cases[] = {
        {d / "src" / "manifest", "it is the manifest"},
        {d / "src" / "." / "manifest", "it is the manifest"},
        {d / "launcher", "it is the launcher being packed"},
        {d / "src" / "part1a", "it is " + (d / "src" / "part1a").string() + ", a file to be stored"},
        {d / "linked", "it is " + (d / "src" / "part2a").string() + ", a file to be stored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out.string());
        result r = pebblepack({manifest, "-o", c.out.string(), "--launcher", (d / "launcher").string()});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("cannot write " + c.out.string() + ": " + c.says), std::string::npos) << r.err;
        std::map<std::string, std::string> after;
        for (const auto& e : fs::recursive_directory_iterator(d.path))
            if (e.is_regular_file()) after[e.path().string()] = slurp(e.path());
        EXPECT_TRUE(after == before) << "a file was written or left behind";
    }
}

// Every rule a manifest can break, each with its message; a failed pack
// leaves the output as it was and no scrap beside it.
TEST(Pebblepack, ManifestErrorsAreNamedAndLeaveTheOutputAlone) {
    struct mistake {
        std::string manifest;                    // %s stands for the folder
        std::map<std::string, long long> files;  // to create, by size (-1: a folder)
        std::string says;
    };
    const std::map<std::string, long long> base = {{"p.exe", 300}, {"a", 300}, {"drv.bgi", 300}};
    auto with = [&](std::map<std::string, long long> more) {
        more.insert(base.begin(), base.end());
        return more;
    };
    std::string many = "p.exe a drv.bgi";
    std::map<std::string, long long> manyfiles = base;
    for (int k = 0; k < 251; ++k) {
        many += " f" + std::to_string(k);
        manyfiles[std::string("f").append(std::to_string(k))] = 0;
    }
    std::vector<mistake> cases = {
        {"# nothing but a comment\n\n", {}, ": the manifest lists no files"},
        {"p.exe a\n", base, ":1: the first group has 2 files; it needs at least 3"},
        {"p.exe a drv.bgi one\n", with({{"one", 1}}), ":1: %s/one is 1 bytes; no stored file may be 1 or 123 bytes"},
        {"p.exe a drv.bgi\nq.exe mark\n", with({{"q.exe", 300}, {"mark", 123}}), ":2: %s/mark is 123 bytes"},
        {"p.exe a drv.bgi gone\n", base, ":1: cannot read %s/gone: No such file or directory"},
        {"p.exe a drv.bgi dir\n", with({{"dir", -1}}), ":1: cannot read %s/dir: not a regular file"},
        {"p.exe a drv.bgi\nq.exe A\n", with({{"q.exe", 300}, {"A", 300}}),
         ":2: 'A' is stored already, from line 1 as 'a' (names are compared without regard to case)"},
        {"p.exe a drv.bgi sub/..\n", with({{"sub", -1}}), "cannot store 'sub/..' as '..': it names a directory"},
        // The rest of the name rules are tested in process (pebblepack_unit_test.cpp).
        {"p.exe a drv.bgi a;b\n", with({{"a;b", 300}}), "as 'a;b': it holds ';', not a letter, digit, '_' or '-'"},
        {"p.exe a drv.bgi ThisFile\n", with({{"ThisFile", 300}}), "the launcher uses that name itself"},
        {many + "\n", manyfiles, ": the production needs 257 table entries; the table has room for 256"},
        {"p.exe a drv.bgi huge\n", with({{"huge", 0x100000000ll}}),
         "%s/huge is 4294967296 bytes, past the launcher's 32-bit sizes"},
        {"p.exe a drv.bgi big1 big2\n", with({{"big1", 0x80000000ll}, {"big2", 0x80000000ll}}),
         "past the launcher's 32-bit sums"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest.substr(0, 60));
        tempdir d;
        fs::path src = d / "src";
        fs::create_directories(src);
        for (const auto& [name, size] : c.files) {
            if (size < 0) {
                fs::create_directories(src / name);
                continue;
            }
            int fd = ::open((src / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            if (size > 100000) {
                ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: never read
            } else {
                std::string b = noise(static_cast<size_t>(size), 3);
                ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
            }
            ::close(fd);
        }
        spit(src / "manifest", c.manifest);
        fs::path outdir = d / "out";
        fs::create_directories(outdir);
        spit(outdir / "er-rondo.exe", "an older distribution");
        result r = pebblepack(
            {(src / "manifest").string(), "-o", (outdir / "er-rondo.exe").string(), "--launcher", PEBBLESIM_PATH});
        EXPECT_EQ(r.code, 1);
        std::string says = c.says;
        if (size_t s = says.find("%s"); s != std::string::npos) says.replace(s, 2, src.string());
        EXPECT_NE(r.err.find("pebblepack: " + (src / "manifest").string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_EQ(listing(outdir), std::vector<std::string>{"er-rondo.exe"});
        EXPECT_EQ(slurp(outdir / "er-rondo.exe"), "an older distribution");
    }
}

TEST(Pebblepack, TheTablesRoomIsFilledToTheLastEntry) {
    production full;
    full.groups.push_back({{"part1.exe", 400}, {"part1a", 0}, {"vga256.bgi", 300}});
    for (int k = 0; k < 250; ++k)
        full.groups[0].push_back({std::string("f").append(std::to_string(k)), k % 3 == 0 ? 0 : 200 + static_cast<size_t>(k)});
    packed p(full);
    part_table t = tableof(p.dist);
    EXPECT_EQ(t.sizes[PART_ROOM - 2], RUN_MARK);
    EXPECT_EQ(t.sizes[PART_ROOM - 1], END_MARK);
    result check = pebblepack({"--check", p.out.string()});
    EXPECT_EQ(check.code, 0) << check.out;
    run r = rundist(p.dir / "run", p.dist);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(listing(r.rec / "g1").size(), 254u);  // the 253 files and the placeholder
}

TEST(Pebblepack, TheLauncherMustHoldExactlyOneTableThatIsNotFilledIn) {
    packed p(blocky());
    std::string fake = "no table here";
    std::string twice = std::string(100, 'x') + MARKER + std::string(sizeof(part_table), '\0') + MARKER +
                        std::string(sizeof(part_table), '\0');
    struct bad {
        std::string what, bytes, says;
    };
    std::vector<bad> cases = {
        {"no table", fake, "holds no part table; is it the launcher?"},
        {"two tables", twice, "holds more than one part table"},
        {"a table cut off", MARKER + std::string(100, '\0'), "ends inside its part table"},
        {"a distribution", p.dist, "is a distribution already; pack the launcher itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path l = p.dir / "launcher";
        spit(l, c.bytes);
        fs::path out = p.dir / "again.exe";
        result r = pebblepack({(p.dir / "src" / "manifest").string(), "-o", out.string(), "--launcher", l.string()});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    result r = pebblepack({(p.dir / "src" / "manifest").string(), "-o", (p.dir / "x").string(), "--launcher",
                           (p.dir / "missing").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot read the launcher " + (p.dir / "missing").string()), std::string::npos) << r.err;
    r = pebblepack({(p.dir / "nomanifest").string(), "-o", (p.dir / "x").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot read the manifest"), std::string::npos) << r.err;
    r = pebblepack({(p.dir / "src" / "manifest").string(), "-o", (p.dir / "nofolder" / "x").string(), "--launcher",
                    PEBBLESIM_PATH});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot write " + (p.dir / "nofolder" / "x").string()), std::string::npos) << r.err;
    EXPECT_EQ(pebblepack({(p.dir / "src" / "manifest").string()}).code, 2);
}

// Without --launcher the launcher beside pebblepack is packed.
TEST(Pebblepack, TheDefaultLauncherIsTheOneBesideIt) {
    packed p(blocky());
    fs::path bin = p.dir / "bin";
    fs::create_directories(bin);
    fs::copy_file(PEBBLEPACK_PATH, bin / "pebblepack");
    fs::copy_file(PEBBLESIM_PATH, bin / "pebblejoiner");
    fs::path out = p.dir / "default.exe";
    result r = runtool((bin / "pebblepack").string(), {(p.dir / "src" / "manifest").string(), "-o", out.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(out), p.dist);
}

// The stored names of a production, in table order.
std::vector<std::string> storednames(const production& p) {
    std::vector<std::string> names;
    for (const auto& g : p.groups)
        for (const auto& [name, size] : g) names.push_back(name);
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_P(Readers, ExtractWritesEveryStoredFileIntoTheFolderItIsGiven) {
    const reader& read = GetParam();
    packed p(blocky(), read.launcher);
    const std::vector<std::string> names = storednames(p.prod);
    fs::path here = p.dir / "here";
    fs::create_directories(here);
    struct place {
        std::string what;
        std::string dir;  // the folder given, if any
        fs::path where;
        std::string said;  // the folder as the summary names it
    };
    const fs::path deep = p.dir / "new" / "deeper";
    const std::vector<place> cases = {
        {"a folder it makes, two deep", deep.string(), deep, deep.string()},
        {"the current folder", {}, here, "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        result r = read(p.out, {"--extract", c.dir}, here);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> want = names;
        want.push_back(read.called(p.out) + ": 7 files in 2 groups extracted into " + c.said +
                       ", their checksums matching");
        EXPECT_EQ(lines(r.out), want);
        EXPECT_EQ(listing(c.where), sorted(names));
        for (const auto& n : names) EXPECT_TRUE(slurp(c.where / n) == p.prod.bytes[n]) << n << " differs";
    }
}

// Nothing is overwritten, whatever holds the name: the names in the way are
// all given and nothing at all is written.
TEST_P(Readers, ExtractOntoAnExistingFileNamesItAsItIsAndWritesNothing) {
    const reader& read = GetParam();
    packed p(blocky(), read.launcher);
    struct inway {
        std::string what;
        void (*make)(const fs::path& dir, const fs::path& outside);
        std::string says;  // %s stands for the folder
    };
    const std::vector<inway> cases = {
        {"a file of a stored name", [](const fs::path& d, const fs::path&) { spit(d / "part2a", "mine"); },
         "%s/part2a exists already; nothing was extracted"},
        {"the name in capitals", [](const fs::path& d, const fs::path&) { spit(d / "PART1B", "mine"); },
         "%s/PART1B exists already (names are compared without regard to case); nothing was extracted"},
        {"a link to a file outside",
         [](const fs::path& d, const fs::path& o) { fs::create_symlink(o / "precious", d / "vga256.bgi"); },
         "%s/vga256.bgi exists already; nothing was extracted"},
        {"a link to nothing",
         [](const fs::path& d, const fs::path& o) { fs::create_symlink(o / "nothing", d / "part1.exe"); },
         "%s/part1.exe exists already; nothing was extracted"},
        {"a folder", [](const fs::path& d, const fs::path&) { fs::create_directory(d / "part1a"); },
         "%s/part1a exists already; nothing was extracted"},
        {"two files",
         [](const fs::path& d, const fs::path&) {
             spit(d / "part2b", "");
             spit(d / "part1a", "mine");
         },
         "%s/part1a and %s/part2b exist already; nothing was extracted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tempdir t;
        fs::path dir = t / "in", outside = t / "outside";
        fs::create_directories(dir);
        fs::create_directories(outside);
        spit(outside / "precious", "the user's own");
        c.make(dir, outside);
        const auto before = listing(dir);
        result r = read(p.out, {"--extract", dir.string()});
        EXPECT_EQ(r.code, 1);
        std::string says = c.says;
        for (size_t at; (at = says.find("%s")) != std::string::npos;) says.replace(at, 2, dir.string());
        EXPECT_EQ(r.err, read.says(p.out) + says + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listing(dir), before);
        EXPECT_EQ(listing(outside), std::vector<std::string>{"precious"});
        EXPECT_EQ(slurp(outside / "precious"), "the user's own");
        for (const auto& n : before) {
            if (!fs::is_regular_file(fs::symlink_status(dir / n))) continue;
            std::string kept = slurp(dir / n);
            EXPECT_TRUE(kept == "mine" || kept.empty()) << n << " was written";
        }
    }
}

// A damaged distribution is found before or while it is extracted, and then
// nothing of it stays: not the files before the damage, not the folder made.
TEST_P(Readers, ExtractOfADamagedDistributionLeavesNothingBehind) {
    const reader& read = GetParam();
    packed p(blocky(), read.launcher);
    size_t at = 0;
    tableof(p.dist, &at);
    struct damage {
        std::string what;
        std::string (*change)(std::string dist, size_t table);
        std::string says;
    };
    const std::vector<damage> cases = {
        {"a flipped byte in the last group",
         [](std::string d, size_t) {
             d[d.size() - 10] = static_cast<char>(d[d.size() - 10] ^ 0x40);
             return d;
         },
         "entry 7 (part2a) does not match its checksum"},
        {"a name that leaves the folder",
         [](std::string d, size_t table) {
             std::memcpy(d.data() + table + offsetof(part_table, names) + 2 * NAME_ROOM, "../part1a", 10);
             return d;
         },
         "cannot be stored under that name: it holds a path separator"},
        {"a file cut short", [](std::string d, size_t) { return d.substr(0, d.size() - 1); }, "the file is cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tempdir t;
        fs::path bad = t / "bad.exe";
        spit(bad, c.change(p.dist, at));
        fs::path made = t / "x" / "new";
        fs::path existing = t / "existing";
        fs::create_directories(existing);
        spit(existing / "notes", "the user's");
        for (const fs::path& dir : {made, existing}) {
            result r = read(bad, {"--extract", dir.string()});
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("; nothing was extracted\n"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(listing(t.path), (std::vector<std::string>{"bad.exe", "existing"}));
        EXPECT_EQ(listing(existing), std::vector<std::string>{"notes"});
    }
}

// Named members alone are extracted, found without regard to case; a name
// the file does not store is refused with nothing written.
TEST(Pebblepack, ExtractOfNamedMembersWritesThoseAlone) {
    packed p(blocky());
    struct pick {
        std::vector<std::string> names;
        int code;
        std::vector<std::string> written;
        std::string says;  // the last line on standard output, or the message on standard error
    };
    const std::vector<pick> cases = {
        {{"part2a"}, 0, {"part2a"}, ": 1 of 7 files extracted into %s, its checksum matching"},
        {{"PART1B", "part1.exe"}, 0, {"part1.exe", "part1b"}, ": 2 of 7 files extracted into %s, their checksums matching"},
        {{"part1a", "nosuch", "x;y"}, 1, {}, "pebblepack: %f stores no file named 'nosuch' and 'x;y'; nothing was extracted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names[0]);
        tempdir t;
        fs::path dir = t / "out";
        std::vector<std::string> args = {"--extract", p.out.string(), "-d", dir.string()};
        args.insert(args.end(), c.names.begin(), c.names.end());
        result r = pebblepack(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        std::string says = c.says;
        if (size_t at = says.find("%s"); at != std::string::npos) says.replace(at, 2, dir.string());
        if (size_t at = says.find("%f"); at != std::string::npos) says.replace(at, 2, p.out.string());
        if (c.code == 0) {
            EXPECT_EQ(lines(r.out).back(), p.out.string() + says);
            EXPECT_EQ(listing(dir), c.written);
            for (const auto& n : c.written) EXPECT_TRUE(slurp(dir / n) == p.prod.bytes[n]) << n;
        } else {
            EXPECT_EQ(r.err, says + "\n");
            EXPECT_FALSE(fs::exists(dir));
        }
    }
}

// -q says nothing but errors; -v names each file as it is stored or checked.
TEST(Pebblepack, QuietSaysNothingAndVerboseNamesEachFile) {
    production prod = blocky();
    tempdir d;
    prod.write(d / "src");
    const std::string manifest = (d / "src" / "manifest").string();
    const std::string out = (d / "er-rondo.exe").string();
    ASSERT_EQ(pebblepack({manifest, "-o", out, "--launcher", PEBBLESIM_PATH}).code, 0);
    std::string bad = slurp(out);
    bad[bad.size() - 1] = static_cast<char>(bad[bad.size() - 1] ^ 1);
    const std::string damaged = (d / "bad.exe").string();
    spit(damaged, bad);
    struct talk {
        std::vector<std::string> args;
        int code;
        size_t lines;             // on standard output
        std::string first, last;  // lines of standard output that must be there
    };
    const std::vector<talk> cases = {
        {{"-q", manifest, "-o", (d / "q.exe").string(), "--launcher", PEBBLESIM_PATH}, 0, 0, "", ""},
        {{"-q", "--check", out}, 0, 0, "", ""},
        {{"-q", "--check", damaged}, 1, 0, "", ""},
        {{"-q", "--extract", out, "-d", (d / "q").string()}, 0, 0, "", ""},
        {{"-v", manifest, "-o", (d / "v.exe").string(), "--launcher", PEBBLESIM_PATH}, 0, 8, "part1.exe  3000 bytes  ",
         (d / "v.exe").string() + ": 7 files in 2 groups, "},
        {{"-v", "--check", out}, 0, 8, out + ": entry 1 (part1.exe): CRC-32 ",
         out + ": 7 files in 2 groups match the table and their checksums"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        result r = pebblepack(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err, "");
        auto said = lines(r.out);
        ASSERT_EQ(said.size(), c.lines) << r.out;
        if (c.lines == 0) continue;
        EXPECT_EQ(said.front().rfind(c.first, 0), 0u) << said.front();
        EXPECT_EQ(said.back().rfind(c.last, 0), 0u) << said.back();
    }
    EXPECT_EQ(listing(d / "q").size(), 7u);
}

// A write that fails half-way takes away every file written before it.
TEST_P(Readers, ExtractThatCannotWriteLeavesNothingBehind) {
    const reader& read = GetParam();
    packed p(blocky(), read.launcher);
    tempdir t;
    fs::path dir = t / "out";
    // part1b, the fourth file, is 4000 bytes: past the limit.
    result r = read(p.out, {"--extract", dir.string()}, {}, {"prlimit", "--fsize=3500"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, read.says(p.out) + "cannot write " + (dir / "part1b").string() +
                         ": File too large; nothing was extracted\n");
    EXPECT_TRUE(listing(t.path).empty());
}

// Starts argv, its output thrown away, waits until it has a file open in
// folder (the one it is writing), stops it there, sends it sig and lets it
// go on. How it ended: its exit code, or 128 plus the signal that ended it;
// -1 when it ended before it was caught writing.
int endedwhilewriting(const std::vector<std::string>& argv, const fs::path& folder, int sig) {
    std::vector<char*> cargv;
    std::vector<std::string> args = argv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    const std::string prefix = fs::canonical(folder).string() + "/";
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    auto writing = [&] {
        std::error_code ec;
        for (fs::directory_iterator e(fds, ec), end; !ec && e != end; e.increment(ec)) {
            std::error_code lc;
            if (fs::read_symlink(e->path(), lc).string().rfind(prefix, 0) == 0) return true;
        }
        return false;
    };
    int status = 0;
    while (!writing()) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return -1;
        ::usleep(100);
    }
    ::kill(pid, SIGSTOP);
    ::waitpid(pid, &status, WUNTRACED);
    if (!WIFSTOPPED(status)) return -1;
    ::kill(pid, sig);
    ::kill(pid, SIGCONT);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Building or extracting ended by a signal, any whose default ends the
// process, leaves nothing it was writing: the output that was there stays
// as it was, and no scratch file is beside it; even after SIGKILL where the
// file system has O_TMPFILE, as /tmp's does.
TEST(Pebblepack, ASignalWhileWritingLeavesNothingBehind) {
    tempdir d;
    constexpr uint64_t LONG = 128u << 20;
    if (!roomfor(d.path, 3 * LONG)) GTEST_SKIP() << "no room for a long output";
    production prod = blocky();
    prod.write(d / "src");
    // A long file, so that the writing lasts: a hole in the source.
    fs::resize_file(d / "src" / "part1b", LONG);
    const std::string manifest = (d / "src" / "manifest").string();
    const fs::path dist = d / "dist.exe";
    ASSERT_EQ(pebblepack({manifest, "-o", dist.string(), "--launcher", PEBBLESIM_PATH}).code, 0);
    const fs::path out = d / "out";
    const fs::path into = d / "into";
    fs::create_directories(out);
    fs::create_directories(into);
    const std::string older = "an older distribution";
    spit(out / "er-rondo.exe", older);
    spit(into / "notes", "the user's");
    const struct {
        const char* name;
        int sig;
    } cases[] = {{"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2},        {"SIGALRM", SIGALRM}, {"SIGXCPU", SIGXCPU},
                 {"SIGTERM", SIGTERM}, {"SIGRTMIN+1", SIGRTMIN + 1}, {"SIGKILL", SIGKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(endedwhilewriting({PEBBLEPACK_PATH, manifest, "-o", (out / "er-rondo.exe").string(), "--launcher",
                                     PEBBLESIM_PATH},
                                    out, c.sig),
                  128 + c.sig);
        EXPECT_EQ(listing(out), std::vector<std::string>{"er-rondo.exe"});
        EXPECT_EQ(slurp(out / "er-rondo.exe"), older);
        fs::remove_all(out);
        fs::create_directories(out);
        spit(out / "er-rondo.exe", older);
        EXPECT_EQ(endedwhilewriting({PEBBLEPACK_PATH, "--extract", dist.string(), "-d", into.string()}, into, c.sig),
                  128 + c.sig);
        EXPECT_EQ(listing(into), std::vector<std::string>{"notes"});
        for (const auto& left : listing(into))
            if (left != "notes") fs::remove_all(into / left);
    }
}

// Building past a file size limit fails as on a full disk, named, and the
// output is left as it was with nothing beside it.
TEST(Pebblepack, BuildingPastTheFileSizeLimitLeavesTheOutputAsItWas) {
    production prod = blocky();
    tempdir d;
    prod.write(d / "src");
    const fs::path out = d / "out" / "er-rondo.exe";
    fs::create_directories(out.parent_path());
    spit(out, "an older distribution");
    const uint64_t limit = fs::file_size(PEBBLESIM_PATH) + 1000;
    result r = runtool("prlimit", {"--fsize=" + std::to_string(limit), PEBBLEPACK_PATH, (d / "src" / "manifest").string(),
                                   "-o", out.string(), "--launcher", PEBBLESIM_PATH});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "pebblepack: cannot write " + out.string() + ": File too large\n");
    EXPECT_EQ(listing(out.parent_path()), std::vector<std::string>{"er-rondo.exe"});
    EXPECT_EQ(slurp(out), "an older distribution");
}

// Quoted for the shell.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a command line with standard error on a terminal of its own (through
// script) and standard output into a file; what reached the terminal.
std::string onterminal(const std::vector<std::string>& argv, const fs::path& out, const fs::path& cwd = {}) {
    std::string line = cwd.empty() ? "" : "cd " + quoted(cwd.string()) + " && ";
    for (const auto& a : argv) line += quoted(a) + " ";
    line += ">" + quoted(out.string());
    tempdir io;
    spawn({"sh", "-c", "exec script -qec \"$0\" /dev/null </dev/null", line}, {}, io / "tty", {},
          {{"SHELL", "/bin/sh"}});
    return slurp(io / "tty");
}

// Long work shows a line of progress where a person watches it, rewritten in
// place and cleared at the end; short work, and work whose standard error is
// a file, shows none.
TEST(Pebblepack, LongWorkShowsAProgressLineOnATerminalAndNowhereElse) {
    tempdir d;
    production big;
    big.groups = {{{"part1.exe", 3000}, {"part1a", 300}, {"vga256.bgi", 300}, {"movie", 12000000}}};
    big.write(d / "src");
    packed small(blocky());
    struct work {
        std::string what;
        std::vector<std::string> args;  // %d stands for the folder
        std::string verb;               // empty: no line
    };
    const std::vector<work> cases = {
        {"building", {"%d/src/manifest", "-o", "%d/big.exe", "--launcher", PEBBLESIM_PATH}, "writing %d/big.exe"},
        {"checking", {"--check", "%d/big.exe"}, "checking %d/big.exe"},
        {"extracting", {"--extract", "%d/big.exe", "-d", "%d/out"}, "extracting %d/big.exe"},
        {"checking a small one", {"--check", small.out.string()}, ""},
    };
    // Run in the folder, so that the line has room for all of its words.
    auto filled = [&](std::string s) {
        for (size_t at; (at = s.find("%d")) != std::string::npos;) s.replace(at, 2, ".");
        return s;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {PEBBLEPACK_PATH};
        for (const auto& a : c.args) argv.push_back(filled(a));
        auto began = std::chrono::steady_clock::now();
        std::string tty = onterminal(argv, d / "stdout", d.path);
        const bool quick = std::chrono::steady_clock::now() - began < std::chrono::seconds(1);
        std::string said = slurp(d / "stdout");
        EXPECT_NE(said, "");
        if (c.verb.empty()) {
            EXPECT_EQ(tty, "");
        } else {
            // "\rLINE\rLINE ... \r<blanks>\r": every line on the same row.
            EXPECT_EQ(tty.find('\n'), std::string::npos);
            ASSERT_GE(tty.size(), 2u);
            EXPECT_EQ(tty.front(), '\r');
            EXPECT_EQ(tty.back(), '\r');
            std::vector<std::string> drawn;
            std::istringstream parts(tty.substr(1, tty.size() - 2));
            for (std::string l; std::getline(parts, l, '\r');) drawn.push_back(l);
            ASSERT_GE(drawn.size(), 3u) << tty;
            EXPECT_EQ(drawn.back().find_first_not_of(' '), std::string::npos) << "the line is blanked at the end";
            EXPECT_GE(drawn.back().size(), drawn[drawn.size() - 2].size());
            drawn.pop_back();
            std::string head = "pebblepack: " + filled(c.verb) + "  ";
            int last = -1;
            for (const auto& l : drawn) {
                ASSERT_EQ(l.rfind(head, 0), 0u) << l;
                EXPECT_LT(l.size(), 80u) << l;
                // The rate and the time left only once the work has taken a
                // second: never in a run that took less.
                bool rate = l.find(" MB/s  ") != std::string::npos;
                EXPECT_EQ(l.find(" left") != std::string::npos, rate) << l;
                if (quick) {
                    EXPECT_FALSE(rate) << "a guess from the first reads: " << l;
                }
                int percent = std::stoi(l.substr(head.size()));
                EXPECT_GT(percent, last) << l;
                last = percent;
            }
            EXPECT_EQ(last, 100);
        }
        if (c.what == "extracting") fs::remove_all(d / "out");
        // The same with standard error a file: the same output, no line.
        tempdir io;
        EXPECT_EQ(spawn(argv, d.path, io / "out", io / "err"), 0);
        EXPECT_EQ(slurp(io / "err"), "");
        std::string again = slurp(io / "out");
        EXPECT_EQ(again, said);
    }
}

// ---- the distribution finds itself and is checked before it is trusted ----

fs::path executable(const fs::path& p, const std::string& bytes) {
    spit(p, bytes);
    fs::permissions(p, fs::perms::owner_exec, fs::perm_options::add);
    return p;
}

// A distribution reads its stored files from its own file: it runs from any
// folder and under any name, and unpacks into the folder it was started in,
// leaving alone an er-rondo.exe there that is not itself.
TEST(Distribution, RunsFromAnyFolderUnderAnyNameAndUnpacksWhereItIsStarted) {
    packed p(blocky());
    fs::path demos = p.dir / "demos";
    fs::create_directories(demos);
    executable(demos / "embers", p.dist);
    executable(demos / "er-rondo.exe", p.dist);
    struct start {
        std::string what;
        fs::path program;
        std::string beside;  // an er-rondo.exe in the folder it starts in
    };
    const std::vector<start> cases = {
        {"a copy named embers, by its whole path", demos / "embers", ""},
        {"by a path from the folder it starts in", "../demos/er-rondo.exe", ""},
        {"where another production's er-rondo.exe lies", demos / "embers", noise(5000, 9)},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const start& c = cases[k];
        SCOPED_TRACE(c.what);
        fs::path here = p.dir / ("home" + std::to_string(k));
        fs::create_directories(here);
        if (!c.beside.empty()) spit(here / DIST_NAME, c.beside);
        run r = runprogram(c.program, here, {"--keys", "1"});
        expectunpacked(p, r, here, c.beside.empty() ? std::set<std::string>{} : std::set<std::string>{DIST_NAME});
        if (!c.beside.empty()) {
            EXPECT_TRUE(slurp(here / DIST_NAME) == c.beside) << "the other production's file was changed";
        }
        EXPECT_EQ(listing(demos), (std::vector<std::string>{"embers", "er-rondo.exe"}));
    }
}

// A bare launcher started beside a packed er-rondo.exe walks the table the
// file carries, whichever launcher it was packed with, so it unpacks and runs
// what running the file does, and refuses the file when it is damaged.
TEST(Distribution, ABareLauncherBesideAPackedFileWalksTheFilesOwnTable) {
    for (const std::string with : {PEBBLESIM_PATH, PEBBLEJOINER_PATH}) {
        SCOPED_TRACE("packed with " + with);
        packed p(blocky(), with);
        fs::path here = p.dir / "run";
        fs::create_directories(here);
        spit(here / DIST_NAME, p.dist);  // not even executable: it is only read
        run r = runsim(here, {"--keys", "1"});
        expectunpacked(p, r, here, {DIST_NAME});

        std::string bad = p.dist;
        bad.back() = static_cast<char>(bad.back() ^ 0x01);  // part2a's last byte: part2b is empty
        fs::path there = p.dir / "damaged";
        fs::create_directories(there);
        spit(there / DIST_NAME, bad);
        r = runsim(there, {"--keys", "1"});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(systems(r).empty());
        EXPECT_NE(lasttext(r).find("ER-Rondo.EXE is damaged (part2a)."), std::string::npos) << lasttext(r);
        EXPECT_EQ(listing(there), std::vector<std::string>{DIST_NAME});
    }
}

// A bare launcher walks its own table only through a file of exactly the size
// that table describes: a longer one that carries no filled-in table is no
// distribution, and nothing in it is run.
TEST(Distribution, ABareLauncherRefusesALongerFileWithoutAFilledInTable) {
    packed p(blocky());
    std::string unmarked = p.dist;
    unmarked[unmarked.find(MARKER) + 3] ^= 0x20;
    struct beside {
        std::string what;
        std::string bytes;
    };
    const std::vector<beside> cases = {
        {"random bytes", noise(storedbytes(parts) + 5000, 11)},
        {"the bare launcher itself", slurp(PEBBLESIM_PATH)},
        {"a packed file whose marker is damaged", unmarked},
    };
    ASSERT_GT(cases[1].bytes.size(), storedbytes(parts));
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].what);
        fs::path here = p.dir / ("run" + std::to_string(k));
        fs::create_directories(here);
        spit(here / DIST_NAME, cases[k].bytes);
        run r = runsim(here, {"--keys", "1"});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(lasttext(r).find("ER-Rondo.EXE is damaged."), std::string::npos) << lasttext(r);
        EXPECT_TRUE(systems(r).empty());
        EXPECT_TRUE(listing(r.rec).empty()) << "a group program ran";
        EXPECT_EQ(listing(here), std::vector<std::string>{DIST_NAME});
    }
}

// Every file in dir with what it holds.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> all;
    for (const auto& name : listing(dir)) all[name] = slurp(dir / name);
    return all;
}

// The manual's example: two groups, the driver third on the first line.
production manualexample() {
    return {{{{"part1.exe", 3000}, {"part1a", 2000}, {"vga256.bgi", 2001}, {"part1b", 4000}},
             {{"part2.exe", 500}, {"part2a", 4001}}},
            {}};
}

// Files under the stored names that hold the very bytes stored are the
// user's unless the folder shows a run cut short there: the production's
// sources beside the distribution built from them, or what --extract wrote.
// The run names them all and changes nothing.
TEST(Distribution, ItsOwnSourcesOrExtractedFilesBesideItAreInTheWay) {
    struct layout {
        std::string what;
        std::function<void(const fs::path& here)> make;
        std::function<run(const fs::path& here)> start;
    };
    const std::vector<layout> cases = {
        {"the manifest and its files, the distribution built beside them",
         [](const fs::path& here) {
             manualexample().write(here);
             result r = pebblepack({(here / "manifest").string(), "-o", (here / DIST_NAME).string(), "--launcher",
                                    PEBBLESIM_PATH});
             EXPECT_EQ(r.code, 0) << r.err;
         },
         [](const fs::path& here) { return runprogram(here / DIST_NAME, here, {"--keys", "1"}); }},
        {"./er-rondo.exe --extract . and a launcher started there",
         [](const fs::path& here) {
             tempdir src;
             production p = manualexample();
             p.write(src.path);
             fs::path exe = here / DIST_NAME;
             result r = pebblepack({(src / "manifest").string(), "-o", exe.string(), "--launcher", PEBBLEJOINER_PATH});
             EXPECT_EQ(r.code, 0) << r.err;
             r = runtool((fs::path(".") / DIST_NAME).string(), {"--extract", "."}, here);
             EXPECT_EQ(r.code, 0) << r.err;
             for (const auto& [name, bytes] : p.bytes) EXPECT_TRUE(slurp(here / name) == bytes) << name;
         },
         [](const fs::path& here) { return runsim(here, {"--keys", "1"}); }},
    };
    for (const layout& c : cases) {
        SCOPED_TRACE(c.what);
        tempdir here;
        c.make(here.path);
        const std::map<std::string, std::string> before = contents(here.path);
        run r = c.start(here.path);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(screentext(r).find("These files are in the way: part1.exe, part1a, vga256.bgi, part1b, part2.exe, part2a."),
                  std::string::npos)
            << screentext(r);
        EXPECT_TRUE(systems(r).empty());
        EXPECT_TRUE(contents(here.path) == before) << "a file of the user's was changed";
        EXPECT_EQ(leftrunning(here.path), std::vector<int>{});
    }
}

// What a run of the manual's example killed part way leaves (the empty
// placeholder, files whole or cut short, the scrub's mark) is the
// launcher's own: the next run unpacks over it and tidies everything.
TEST(Distribution, ARunCutShortLeavesTheNextRunNothingInTheWay) {
    packed p(manualexample());
    tempdir here;
    executable(here / DIST_NAME, p.dist);
    spit(here / "thisfile", "");
    spit(here / "part1.exe", p.prod.bytes.at("part1.exe"));
    spit(here / "part1a", p.prod.bytes.at("part1a").substr(0, 1000));
    spit(here / "vga256.bgi", p.prod.bytes.at("vga256.bgi"));
    spit(here / "part1b", "QXL");
    run r = runprogram(here / DIST_NAME, here.path, {"--keys", "1"});
    expectunpacked(p, r, here.path, {DIST_NAME});
    EXPECT_TRUE(slurp(here / DIST_NAME) == p.dist);
    EXPECT_EQ(leftrunning(here.path), std::vector<int>{});
}

// Started through the dynamic loader, the program's own link in /proc names
// the loader: the distribution still finds and reads its own file.
TEST(Distribution, StartedThroughTheDynamicLoaderItReadsItsOwnFile) {
    const fs::path loader = "/lib64/ld-linux-x86-64.so.2";
    if (!fs::exists(loader)) GTEST_SKIP() << "no dynamic loader at " << loader;
    packed p(blocky());
    fs::path demos = p.dir / "demos";
    fs::create_directories(demos);
    executable(demos / "er-rondo.exe", p.dist);
    for (const std::string& path : {(demos / "er-rondo.exe").string(), std::string("../demos/er-rondo.exe")}) {
        SCOPED_TRACE(path);
        fs::path here = p.dir / ("home" + std::to_string(path.size()));
        fs::create_directories(here);
        fs::path start = executable(p.dir / "through-loader", "#!/bin/sh\nexec " + loader.string() + " " + quote(path) +
                                                                  " \"$@\"\n");
        run r = runprogram(start, here, {"--keys", "1"});
        expectunpacked(p, r, here, {});
    }
}

// A table edited after packing is checked as pebblepack checks a manifest,
// and against its own CRC-32, before anything is created: run as the
// distribution or by a bare launcher beside it, an unsound table is damage,
// with nothing created in the folder or outside it. A table of the first
// filled-in kind, which carries no checksum of its own, still runs.
TEST(Distribution, AnEditedTableIsDamageWithNothingCreated) {
    packed p(blocky());
    size_t at = 0;
    tableof(p.dist, &at);
    ASSERT_NE(at, std::string::npos);
    struct edit {
        std::string what;
        void (*change)(part_table&);
        bool reseal;       // the table's own checksum made to match the edit
        std::string says;  // empty: the run goes through
    };
    const std::string DAMAGED = "ER-Rondo.EXE is damaged.";
    const std::vector<edit> cases = {
        {"a name that leaves the folder", [](part_table& t) { std::strcpy(t.names[2], "../escaped"); }, true, DAMAGED},
        {"the same without its checksum made to match", [](part_table& t) { std::strcpy(t.names[2], "../escaped"); },
         false, DAMAGED},
        {"the placeholder's name leaves the folder", [](part_table& t) { std::strcpy(t.names[0], "../escaped"); },
         true, DAMAGED},
        {"a group end's name leaves the folder", [](part_table& t) { std::strcpy(t.names[5], "../escaped"); }, true,
         DAMAGED},
        {"an end before the shared driver, whose name leaves the folder",
         [](part_table& t) {
             t.sizes[2] = END_MARK;
             std::strcpy(t.names[3], "../escaped");
         },
         true, DAMAGED},
        {"two names alike", [](part_table& t) { std::strcpy(t.names[4], "PART1A"); }, true, DAMAGED},
        {"a name the shell reads", [](part_table& t) { std::strcpy(t.names[6], "a;rm"); }, true, DAMAGED},
        {"the distribution's own name", [](part_table& t) { std::strcpy(t.names[7], "ER-RONDO.EXE"); }, true, DAMAGED},
        {"sizes past 32-bit sums", [](part_table& t) { t.sizes[8] = 0xFFFFFFF0u; }, true, DAMAGED},
        {"an unknown kind of checksum", [](part_table& t) { t.checked |= 4; }, true, DAMAGED},
        {"a stored file's checksum changed", [](part_table& t) { t.crcs[2] ^= 1; }, false, DAMAGED},
        {"the same with the table's checksum made to match", [](part_table& t) { t.crcs[2] ^= 1; }, true,
         "ER-Rondo.EXE is damaged (part1a)."},
        {"an older table, without a checksum of its own",
         [](part_table& t) {
             t.checked = CRC32_CHECKED;
             t.table_crc = 0;
         },
         false, ""},
        {"an older table with a name that leaves the folder",
         [](part_table& t) {
             t.checked = CRC32_CHECKED;
             t.table_crc = 0;
             std::strcpy(t.names[2], "../escaped");
         },
         false, DAMAGED},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const edit& c = cases[k];
        std::string bad = p.dist;
        part_table t;
        std::memcpy(&t, bad.data() + at, sizeof t);
        c.change(t);
        if (c.reseal) t.table_crc = tablecrc(t);
        std::memcpy(bad.data() + at, &t, sizeof t);
        for (bool bare : {false, true}) {
            SCOPED_TRACE(c.what + (bare ? ", by a bare launcher" : ", run itself"));
            fs::path here = p.dir / ("run" + std::to_string(k) + (bare ? "bare" : ""));
            spit(p.dir / "escaped", "precious");
            run r;
            if (bare) {
                fs::create_directories(here);
                spit(here / DIST_NAME, bad);
                r = runsim(here, {"--keys", "1"});
            } else {
                r = rundist(here, bad);
            }
            if (c.says.empty()) {
                expectunpacked(p, r, here, {DIST_NAME});
                continue;
            }
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(lasttext(r).find(c.says), std::string::npos) << lasttext(r);
            EXPECT_TRUE(systems(r).empty());
            EXPECT_TRUE(listing(r.rec).empty()) << "a group program ran";
            EXPECT_EQ(listing(here), std::vector<std::string>{DIST_NAME});
            EXPECT_EQ(slurp(p.dir / "escaped"), "precious");
        }
    }
}

// What --check says of a table whose own checksum does not match it.
TEST(Pebblepack, CheckNamesATableThatFailsItsOwnChecksum) {
    packed p(blocky());
    size_t at = 0;
    part_table t = tableof(p.dist, &at);
    t.table_crc ^= 0x10;
    std::string bad = p.dist;
    std::memcpy(bad.data() + at, &t, sizeof t);
    fs::path file = p.dir / "patched";
    spit(file, bad);
    result check = pebblepack({"--check", file.string()});
    EXPECT_EQ(check.code, 1);
    char says[96];
    std::snprintf(says, sizeof says, "the table does not match its own checksum: CRC-32 %08x, the table says %08x",
                  static_cast<unsigned>(tablecrc(t)), static_cast<unsigned>(t.table_crc));
    EXPECT_NE(check.out.find(says), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(": 1 problem\n"), std::string::npos) << check.out;
}

}  // namespace

namespace {

// The distribution with its table edited by change, the table's own checksum
// made to match.
std::string edited(const std::string& dist, void (*change)(part_table&)) {
    size_t at = 0;
    part_table t = tableof(dist, &at);
    change(t);
    t.table_crc = tablecrc(t);
    std::string bad = dist;
    std::memcpy(bad.data() + at, &t, sizeof t);
    return bad;
}

}  // namespace

// A distribution whose checksums were switched off, beside a sound one:
// every answer is about the file that was started, as the run reads it, and
// what cannot be checked is never called sound.
TEST(Distribution, AFileWithoutChecksumsAnswersForItselfAndIsNeverCalledSound) {
    packed p(blocky(), PEBBLEJOINER_PATH);
    std::string sent = edited(p.dist, [](part_table& tab) { tab.checked = 0; });
    const size_t damaged = storedat(p, "part1b") + 5;
    sent[damaged] = static_cast<char>(sent[damaged] ^ 0x04);
    std::string part1b = p.prod.bytes["part1b"];
    part1b[5] = static_cast<char>(part1b[5] ^ 0x04);
    tempdir t;
    fs::path here = t / "here";
    fs::create_directories(here);
    executable(here / "sent.exe", sent);
    executable(here / "er-rondo.exe", p.dist);
    const auto before = contents(here);

    result check = runtool((here / "sent.exe").string(), {"--check"}, here);
    EXPECT_EQ(check.code, 1);
    EXPECT_EQ(check.out, "sent.exe: it carries no checksums, so its 7 files cannot be checked\n");
    EXPECT_EQ(check.err, "");
    result packcheck = pebblepack({"--check", (here / "sent.exe").string()});
    EXPECT_EQ(packcheck.code, 1);
    EXPECT_EQ(packcheck.out, (here / "sent.exe").string() + ": it carries no checksums, so its 7 files cannot be checked\n");
    EXPECT_EQ(runtool(PEBBLEPACK_PATH, {"-q", "--check", (here / "sent.exe").string()}).code, 1);

    result list = runtool((here / "sent.exe").string(), {"--list"}, here);
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(lines(list.out).at(0), "sent.exe: 7 files in 2 groups, without checksums");

    result extract = runtool((here / "sent.exe").string(), {"--extract", "out"}, here);
    EXPECT_EQ(extract.code, 0) << extract.err;
    EXPECT_EQ(lines(extract.out).back(), "sent.exe: 7 files in 2 groups extracted into out (it carries no checksums)");
    EXPECT_TRUE(slurp(here / "out" / "part1b") == part1b) << "not sent.exe's own bytes";
    for (const auto& n : storednames(p.prod))
        EXPECT_TRUE(n == "part1b" || slurp(here / "out" / n) == p.prod.bytes[n]) << n;
    EXPECT_EQ(listing(here / "out"), sorted(storednames(p.prod)));
    fs::remove_all(here / "out");
    EXPECT_EQ(contents(here), before);

    // Run, it walks its own file too: its program sees its own damaged byte.
    packed q(blocky());
    fs::path there = t / "there";
    fs::create_directories(there);
    executable(there / "sent.exe", edited(q.dist, [](part_table& tab) { tab.checked = 0; }));
    std::string changed = slurp(there / "sent.exe");
    changed[storedat(q, "part1b") + 5] ^= 0x04;
    executable(there / "sent.exe", changed);
    executable(there / DIST_NAME, q.dist);
    run r = runprogram(there / "sent.exe", there, {"--keys", "1"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(systems(r), (std::vector<std::string>{"part1.exe", "part2.exe"}));
    EXPECT_TRUE(slurp(r.rec / "g1" / "part1b") == part1b) << "the run read another file";
    EXPECT_EQ(listing(there), (std::vector<std::string>{DIST_NAME, "sent.exe"}));
}

// What --check calls damaged the run refuses before it creates anything: a
// last group that is never run, bytes after the last stored file.
TEST(Distribution, TheRunRefusesWhatCheckCallsDamaged) {
    packed p(blocky());
    struct damage {
        std::string what;
        std::string bytes;
        std::string check;  // what --check says of it
    };
    // The table ends where the last group's end of group was.
    std::string unrun = edited(p.dist, [](part_table& tab) {
        for (int k = PART_ROOM - 1; k > 0; --k)
            if (tab.sizes[k] == END_MARK) {
                tab.sizes[k - 1] = END_MARK;
                tab.names[k - 1][0] = '\0';
                tab.sizes[k] = 0;
                break;
            }
    });
    const std::vector<damage> cases = {
        {"a last group without its end of group", unrun,
         "the last group is never run: no end of group before the end mark"},
        {"bytes after the last stored file", p.dist + "tail", "the file has 4 bytes past the last stored file"},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const damage& c = cases[k];
        SCOPED_TRACE(c.what);
        fs::path here = p.dir / ("run" + std::to_string(k));
        fs::create_directories(here);
        spit(here / "bad.exe", c.bytes);
        result check = pebblepack({"--check", (here / "bad.exe").string()});
        EXPECT_EQ(check.code, 1);
        EXPECT_NE(check.out.find(c.check), std::string::npos) << check.out;
        fs::remove(here / "bad.exe");
        run r = rundist(here, c.bytes);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(lasttext(r).find("ER-Rondo.EXE is damaged."), std::string::npos) << lasttext(r);
        EXPECT_TRUE(systems(r).empty());
        EXPECT_TRUE(listing(r.rec).empty()) << "a group program ran";
        EXPECT_EQ(listing(here), std::vector<std::string>{DIST_NAME});
    }
}

// The bare launcher answers about the er-rondo.exe beside it by the table it
// would walk it by: a file of exactly the size its own table describes.
TEST(Distribution, TheBareLauncherReadsAnUnfilledFileByItsOwnTableAsTheRunDoes) {
    tempdir t;
    std::string dist = noise(storedbytes(parts), 21);
    spit(t / DIST_NAME, dist);
    result list = runtool(PEBBLEJOINER_PATH, {"--list"}, t.path);
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(lines(list.out).at(0), "er-rondo.exe: 14 files in 5 groups, without checksums");
    result check = runtool(PEBBLEJOINER_PATH, {"--check"}, t.path);
    EXPECT_EQ(check.code, 1);
    EXPECT_EQ(check.out, "er-rondo.exe: it carries no checksums, so its 14 files cannot be checked\n");
    EXPECT_EQ(check.err, "");
    result extract = runtool(PEBBLEJOINER_PATH, {"--extract", "out"}, t.path);
    EXPECT_EQ(extract.code, 0) << extract.err;
    uint64_t offset = parts.sizes[0];
    for (const part_entry& e : walkparts(parts)) {
        if (e.kind != PART_STORED) continue;
        EXPECT_TRUE(slurp(t / "out" / nameat(parts, e.index)) == dist.substr(offset, e.size)) << nameat(parts, e.index);
        offset += e.size;
    }
    EXPECT_EQ(listing(t / "out").size(), 14u);
    fs::remove_all(t / "out");
    EXPECT_EQ(listing(t.path), std::vector<std::string>{DIST_NAME});
    EXPECT_TRUE(slurp(t / DIST_NAME) == dist);

    // One byte short, the run finds it damaged, and so do all three.
    spit(t / DIST_NAME, dist.substr(0, dist.size() - 1));
    const std::string cut = "er-rondo.exe: the file is cut short: " + std::to_string(dist.size() - 1) +
                            " bytes, the table describes " + std::to_string(dist.size());
    list = runtool(PEBBLEJOINER_PATH, {"--list"}, t.path);
    EXPECT_EQ(list.code, 1);
    EXPECT_EQ(lines(list.out).back(), cut);
    check = runtool(PEBBLEJOINER_PATH, {"--check"}, t.path);
    EXPECT_EQ(check.code, 1);
    EXPECT_NE(check.out.find(cut + "\n"), std::string::npos) << check.out;
    extract = runtool(PEBBLEJOINER_PATH, {"--extract", "out"}, t.path);
    EXPECT_EQ(extract.code, 1);
    EXPECT_NE(extract.err.find("the file is cut short"), std::string::npos) << extract.err;
    EXPECT_EQ(listing(t.path), std::vector<std::string>{DIST_NAME});
    run r = runsim(t.path, {"--keys", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(lasttext(r).find("ER-Rondo.EXE is damaged (part5a)."), std::string::npos) << lasttext(r);
    EXPECT_EQ(listing(t.path), std::vector<std::string>{DIST_NAME});
}

// A refusal names the distribution once, however it was started.
TEST(Distribution, ARefusalNamesTheFileOnce) {
    packed p(blocky(), PEBBLEJOINER_PATH);
    std::string bad = p.dist;
    bad[storedat(p, "part1a")] ^= 0x01;
    tempdir t;
    executable(t / "bad.exe", bad);
    result r = runtool((t / "bad.exe").string(), {"--extract", "out"}, t.path);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("bad.exe: entry 2 (part1a) does not match its checksum", 0), 0u) << r.err;
    EXPECT_EQ(countof(r.err, "bad.exe"), 1u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listing(t.path), std::vector<std::string>{"bad.exe"});
}

// A folder to extract into is made as mkdir -p makes it, through the names
// of folders it makes on the way; a group's program comes out with the run
// bit a run gives it, its data without.
TEST_P(Readers, ExtractMakesTheFolderAsMkdirPAndKeepsTheProgramsRunBit) {
    const reader& read = GetParam();
    packed p(blocky(), read.launcher);
    const std::vector<std::string> names = storednames(p.prod);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"new/../out", "out"}, {"new/./deeper/../out", "new/out"}, {"out/.", "out"}};
    for (const auto& [dir, where] : cases) {
        SCOPED_TRACE(dir);
        tempdir t;
        result r = read(p.out, {"--extract", dir}, t.path);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        fs::path out = t / where;
        EXPECT_EQ(listing(out), sorted(names));
        for (const auto& n : names) {
            EXPECT_TRUE(slurp(out / n) == p.prod.bytes[n]) << n;
            bool program = n == "part1.exe" || n == "part2.exe";
            fs::perms mode = fs::status(out / n).permissions();
            EXPECT_EQ(mode & fs::perms::owner_exec, program ? fs::perms::owner_exec : fs::perms::none) << n;
            EXPECT_EQ(mode & fs::perms::others_write, fs::perms::none) << n;
        }
    }
}

// A production of one group that fills the table's room.
production fulltable() {
    production full;
    full.groups.push_back({{"part1.exe", 400}, {"part1a", 0}, {"vga256.bgi", 300}});
    for (int k = 0; k < 250; ++k)
        full.groups[0].push_back({std::string("f").append(std::to_string(k)), k % 3 == 0 ? 0 : 200 + static_cast<size_t>(k)});
    return full;
}

// Extracting a full table needs no descriptor for each file: a limit that
// leaves a handful free is enough, and the extraction stays whole or none.
TEST_P(Readers, ExtractOfAFullTableFitsAFewDescriptors) {
    const reader& read = GetParam();
    packed p(fulltable(), read.launcher);
    const std::vector<std::string> names = storednames(p.prod);
    ASSERT_EQ(names.size(), 253u);
    tempdir t;
    result r = read(p.out, {"--extract", (t / "out").string()}, {}, {"prlimit", "--nofile=16"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(listing(t / "out"), sorted(names));
    for (const auto& n : names) EXPECT_TRUE(slurp(t / "out" / n) == p.prod.bytes[n]) << n;

    std::string bad = p.dist;
    bad[bad.size() - 3] ^= 0x10;
    spit(t / "bad.exe", bad);
    fs::permissions(t / "bad.exe", fs::perms::owner_exec, fs::perm_options::add);
    r = read(t / "bad.exe", {"--extract", (t / "again").string()}, {}, {"prlimit", "--nofile=16"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("does not match its checksum"), std::string::npos) << r.err;
    EXPECT_EQ(listing(t.path), (std::vector<std::string>{"bad.exe", "out"}));
}

// Building a full table needs no descriptor for each file either: under a
// limit that leaves a handful free it writes the same distribution.
TEST(Pebblepack, AFullTableIsBuiltWithinAFewDescriptors) {
    packed p(fulltable(), PEBBLEJOINER_PATH);
    const fs::path out = p.dir / "limited" / "er-rondo.exe";
    fs::create_directories(out.parent_path());
    result r = runtool("prlimit", {"--nofile=16", PEBBLEPACK_PATH, (p.dir / "src" / "manifest").string(), "-o",
                                   out.string(), "--launcher", PEBBLEJOINER_PATH});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, out.string() + ": 253 files in 1 group, " + std::to_string(p.dist.size()) + " bytes\n");
    EXPECT_TRUE(slurp(out) == p.dist) << "not the distribution built without the limit";
    EXPECT_EQ(listing(out.parent_path()), std::vector<std::string>{"er-rondo.exe"});
}
