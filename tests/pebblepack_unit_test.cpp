// The distribution builder's rules in process: stored names, the manifest,
// the table it fills in, what --check finds wrong with a table, and the
// half-written output that never outlives a failure.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "harness.h"
#include "pack/pack.h"

namespace {

using harness::tempdir;
namespace fs = std::filesystem;

// Whatever f throws as a fault, or "" when it throws nothing.
template <class F>
std::string faultof(F f) {
    try {
        // Only a pack::fault is caught. Another kind of exception goes on to the test and fails
        // it, so comparing the result with "" cannot mistake one for success.
        f();
    } catch (const pack::fault& e) {
        return e.what();
    }
    return "";
}

// The text is parsed from memory, so path need not exist. It still matters: positions in messages
// begin with it, as in "dir/manifest:2: ", and the files' own paths are taken relative to its
// folder.
pack::manifest manifestof(const std::string& text, const std::string& path = "dir/manifest") {
    std::istringstream in(text);
    return pack::parsemanifest(in, path);
}

// A manifest with every file sized as given, by name, without opening any.
pack::manifest sized(const std::string& text, uint64_t size = 300) {
    // Sizes are set by hand here in place of pack::measurefiles, which needs real files. The
    // default of 300 is neither RUN_MARK (123) nor END_MARK (1), so a file sized this way is not
    // taken for a mark wherever it stands in a table.
    pack::manifest m = manifestof(text);
    for (auto& g : m.groups)
        for (auto& s : g) s.size = size;
    return m;
}

TEST(PackNames, EachNameIsStoredOrRefusedWithItsReason) {
    struct rule {
        const char* name;
        const char* why;  // "" when the name can be stored
    };
    // A name that breaks several rules gets the reason of the first one checked, so the order
    // counts: "---" is refused for its leading '-', not as a reserved name. Device names are
    // judged by the part before the dot, so "nul.txt" is refused, and COM takes a digit from 1, so
    // "COM0" and "com10" pass. The launcher's own names are compared whole and without regard to
    // case: "thisfile.x" passes, "ThisFile" does not.
    const rule cases[] = {
        {"part1.exe", ""},
        {"A", ""},
        {"x_y-z.b", ""},
        {"12345678.123", ""},
        {"com10", ""},
        {"COM0", ""},
        {"thisfile.x", ""},
        {"con1", ""},
        {"", "it is empty"},
        {".", "it names a directory"},
        {"..", "it names a directory"},
        {"a/b", "it holds a path separator"},
        {"a\\b", "it holds a path separator"},
        {"a;b", "it holds ';', not a letter, digit, '_' or '-'"},
        {"$(id)", "it holds '$', not a letter, digit, '_' or '-'"},
        {"a*", "it holds '*', not a letter, digit, '_' or '-'"},
        {"a b", "it holds ' ', not a letter, digit, '_' or '-'"},
        {"caf\xC3\xA9", "it holds '\\xC3', not a letter, digit, '_' or '-'"},
        {"-rf", "it begins with '-'"},
        {"ninechars", "it has more than 8 characters before the dot"},
        {"a.tar.gz", "it has more than one dot"},
        {"a.text", "it has more than 3 characters after the dot"},
        {".rc", "it has nothing before the dot"},
        {"end.", "it ends in a dot"},
        {"ThisFile", "the launcher uses that name itself"},
        {"QXL", "the launcher uses that name itself"},
        {"---", "it begins with '-'"},
        {"er-rondo.exe", "the launcher uses that name itself"},
        {"ER-RONDO.EXE", "the launcher uses that name itself"},
        {"nul.txt", "it is a DOS device name"},
        {"CON", "it is a DOS device name"},
        {"aux.bgi", "it is a DOS device name"},
        {"COM1", "it is a DOS device name"},
        {"lpt9.x", "it is a DOS device name"},
        {"EMMXXXX0.EXE", "it is a DOS device name"},
    };
    // The name goes into the failure text through pack::shown, so that a byte such as 0xC3 is
    // printed escaped and not raw.
    for (const auto& c : cases) EXPECT_EQ(pack::namefault(c.name), c.why) << pack::shown(c.name);
}

// Every name the launcher keeps for itself is refused, whatever rule says so
// first; those that pass the 8.3 rules are refused as the launcher's own.
TEST(PackNames, NoReservedNameCanBeStored) {
    for (const char* own : RESERVED_NAMES) EXPECT_NE(pack::namefault(own), "") << own;
    // These two names break no 8.3 rule, so the exact reason can be asked of them. The loop above
    // can ask only for some reason, since a name such as "---" is stopped earlier by another rule.
    EXPECT_EQ(pack::namefault(PLACEHOLDER_NAME), "the launcher uses that name itself");
    EXPECT_EQ(pack::namefault(SCRATCH_NAME), "the launcher uses that name itself");
}

TEST(PackManifest, LinesBecomeGroupsOfStoredNames) {
    struct reading {
        const char* text;
        std::vector<std::vector<std::string>> names;  // stored names, group by group
        std::vector<int> lines;                       // each group's line
    };
    const reading cases[] = {
        {"", {}, {}},
        {"# only a comment\n\n   \n", {}, {}},
        {"p.exe a drv.bgi\n", {{"p.exe", "a", "drv.bgi"}}, {1}},
        {"p.exe\ta\r\n\nq.exe  b # c d\n", {{"p.exe", "a"}, {"q.exe", "b"}}, {1, 3}},
        {"sub/p.exe deep/er/a\n", {{"p.exe", "a"}}, {1}},
        {"p.exe#no blank before the comment\n#q.exe\n", {{"p.exe"}}, {1}},
        {"last line without its end", {{"last", "line", "without", "its", "end"}}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        pack::manifest m = manifestof(c.text);
        std::vector<std::vector<std::string>> names;
        std::vector<int> lines;
        for (const auto& g : m.groups) {
            names.emplace_back();
            for (const auto& s : g) names.back().push_back(s.name);
            // Taking g[0] relies on a group holding at least one file; a blank or comment line
            // must therefore add no group at all.
            lines.push_back(g[0].line);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(lines, c.lines);
    }
    pack::manifest m = manifestof("sub/p.exe a b\n", "top/manifest");
    EXPECT_EQ(m.groups[0][0].where, fs::path("top/sub/p.exe"));
    EXPECT_EQ(m.groups[0][0].path, "sub/p.exe");
    EXPECT_EQ(m.at(4), "top/manifest:4: ");
}

TEST(PackManifest, ARuleBrokenBeforeAnyFileIsOpenedIsAFault) {
    // The two lists stand on either side of the limit. With 251 extra names there are 254 files,
    // and entry 0, the group's end and the end mark bring that to 257 entries. With 250 extra
    // names the total is 256, which just fits.
    std::string many = "p.exe a drv.bgi";
    for (int k = 0; k < 251; ++k) many += " f" + std::to_string(k);
    std::string full = "p.exe a drv.bgi";
    for (int k = 0; k < 250; ++k) full += " f" + std::to_string(k);
    struct rule {
        std::string text;
        std::string says;  // "" when the manifest keeps every rule
    };
    const rule cases[] = {
        {"p.exe a drv.bgi\nq.exe b\n", ""},
        {full + "\n", ""},
        {"# nothing\n", "dir/manifest: the manifest lists no files"},
        {"p.exe a\n", "dir/manifest:1: the first group has 2 files; it needs at least 3, the third being the driver "
                      "every group shares"},
        {"\np.exe\nq.exe a b\n", "dir/manifest:2: the first group has 1 files"},
        {"p.exe a drv.bgi\nq.exe A\n", "dir/manifest:2: 'A' is stored already, from line 1 as 'a' (names are "
                                       "compared without regard to case)"},
        {"p.exe a drv.bgi x/P.EXE\n", "dir/manifest:1: 'P.EXE' is stored already, from line 1 as 'p.exe'"},
        {"p.exe a drv.bgi sub/..\n", "dir/manifest:1: cannot store 'sub/..' as '..': it names a directory"},
        {"p.exe a\nthisfile\n", "dir/manifest:2: cannot store 'thisfile' as 'thisfile': the launcher uses that name"},
        {many + "\n", "dir/manifest: the production needs 257 table entries; the table has room for 256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        // Parsing stands outside faultof on purpose: these texts must all parse, and the broken
        // rule must come from checkmanifest. A fault thrown by the parser would fail the test
        // here.
        pack::manifest m = manifestof(c.text);
        std::string got = faultof([&] { pack::checkmanifest(m); });
        // A case may give just the beginning of a long message, so the comparison is by prefix. An
        // empty prefix would match any fault, hence the separate exact check for manifests that
        // keep the rules.
        if (c.says.empty())
            EXPECT_EQ(got, "");
        else
            EXPECT_EQ(got.substr(0, c.says.size()), c.says);
    }
}

TEST(PackTable, TheFilledTableIsTheWalkOfTheManifest) {
    pack::manifest m = sized("p.exe a drv.bgi b\nq.exe c\n");
    // A file of no bytes must still get its own entry, with size 0, and must not be read as the
    // end of anything.
    m.groups[1][1].size = 0;
    part_table t = pack::filltable(m, 5000);
    EXPECT_EQ(std::memcmp(t.marker, parts.marker, sizeof t.marker), 0);
    EXPECT_EQ(t.checked, CRC32_CHECKED | TABLE_CHECKED);
    // Entry 0 is the launcher itself, with the 5000 bytes passed in. Each group's files follow in
    // manifest order and are closed by an entry of size RUN_MARK named "---"; a last entry of size
    // END_MARK, with no name, ends the table.
    const std::vector<std::pair<uint32_t, std::string>> want = {
        {5000, "thisfile"}, {300, "p.exe"}, {300, "a"}, {300, "drv.bgi"}, {300, "b"}, {RUN_MARK, "---"},
        {300, "q.exe"},     {0, "c"},       {RUN_MARK, "---"},            {END_MARK, ""}};
    for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(t.sizes[k], want[k].first) << k;
        EXPECT_EQ(nameat(t, static_cast<int>(k)), want[k].second) << k;
    }
    // The stored bytes are 5000 plus five files of 300, or 6500. The table's sum also takes in the
    // two group marks of 123 each, giving 6746; the end mark is in neither figure.
    EXPECT_EQ(storedbytes(t), 5000u + 5 * 300);
    EXPECT_EQ(tablesum(t), 5000u + 5 * 300 + 2 * RUN_MARK);
    EXPECT_TRUE(pack::tablefaults(t).empty());

    // Three files of 0x60000000 bytes come to 4831838208; with the launcher's 5000 and one mark of
    // 123 that is 4831843331. The addition has to be done in 64 bits: wrapped to 32 it would give
    // 536876035 and look acceptable.
    pack::manifest big = sized("p.exe a drv.bgi\n", 0x60000000);
    EXPECT_EQ(faultof([&] { pack::filltable(big, 5000); }),
              "dir/manifest: the production comes to 4831843331 bytes with its marks, past the launcher's 32-bit sums");
}

// What --check finds in a table that breaks a rule, one break at a time.
TEST(PackTable, EachBrokenRuleOfATableIsNamed) {
    pack::manifest m = sized("p.exe a drv.bgi b\nq.exe c\n");
    // The patches below address entries by number: 0 is thisfile, 1 to 4 are p.exe, a, drv.bgi and
    // b, 5 closes the first group, 6 and 7 are q.exe and c, 8 closes the second group and 9 is the
    // end mark. Changing the manifest above means renumbering them.
    const part_table good = pack::filltable(m, 5000);
    struct patch {
        const char* what;
        void (*change)(part_table&);
        const char* says;
    };
    // One change can raise several faults. Giving entry 3 the size of a mark shortens the first
    // group to two files and also leaves a group end named 'drv.bgi'. The text in says therefore
    // has to be among the faults, not the only one. A size of 123 at entry 6 is a file's size and
    // not a mark, because that entry follows a group end, where no file has yet come.
    const patch cases[] = {
        {"entry 0 renamed", [](part_table& t) { std::strcpy(t.names[0], "self"); },
         "entry 0 is named 'self', not 'thisfile'"},
        {"a short first group", [](part_table& t) { t.sizes[3] = RUN_MARK; },
         "the first group has 2 files; it needs at least 3"},
        {"a name that leaves the folder", [](part_table& t) { std::strcpy(t.names[2], "../a"); },
         "entry 2 (../a) cannot be stored under that name: it holds a path separator"},
        {"a name the shell reads", [](part_table& t) { std::strcpy(t.names[6], "a;rm"); },
         "entry 6 (a;rm) cannot be stored under that name: it holds ';'"},
        {"two names alike", [](part_table& t) { std::strcpy(t.names[4], "A"); },
         "entry 4 (A) has the name of entry 2 (names are compared without regard to case)"},
        {"three names alike, each named after every one before it",
         [](part_table& t) {
             // Entry 2 is already 'a', so three entries now share a name. The expected text covers
             // both faults for entry 7, against entries 2 and 4 in that order, so a check that
             // stops at the first match would fail.
             std::strcpy(t.names[4], "A");
             std::strcpy(t.names[7], "a");
         },
         "entry 7 (a) has the name of entry 2 (names are compared without regard to case)\n"
         "entry 7 (a) has the name of entry 4 (names are compared without regard to case)"},
        {"a group end under another name", [](part_table& t) { std::strcpy(t.names[5], "b2"); },
         "entry 5 closes a group but is named 'b2', not '---'"},
        {"a group with no files", [](part_table& t) { t.sizes[1] = RUN_MARK; },
         "entry 1 closes a group that has no files"},
        {"a stored file of a mark's size", [](part_table& t) { t.sizes[6] = RUN_MARK; },
         "entry 6 (q.exe) is 123 bytes, a size that reads as a mark"},
        {"an end where a file would come", [](part_table& t) { t.sizes[7] = END_MARK; },
         "the last group is never run: no end of group before the end mark"},
        {"the last group never run", [](part_table& t) { t.sizes[8] = END_MARK; }, "the last group is never run"},
        {"no end mark in the room", [](part_table& t) { std::fill(t.sizes + 9, t.sizes + PART_ROOM, 300u); },
         "the table fills its room with no end mark"},
        {"too little to divide by",
         [](part_table& t) {
             // Every file is emptied but the two group marks stay, so the sum is 10 + 2 * 123 =
             // 256, below the 640 required.
             t.sizes[0] = 10;
             for (int k : {1, 2, 3, 4, 6, 7}) t.sizes[k] = 0;
         },
         "the sizes come to 256; they must come to at least 640"},
        {"past 32-bit sums", [](part_table& t) { t.sizes[0] = 0xFFFFFF00u; }, "past the launcher's 32-bit sums"},
        {"an unknown checksum", [](part_table& t) { t.checked = 7; },
         "the table names an unknown kind of checksum (7)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each patch works on a fresh copy, so that one break does not carry over into the next
        // case.
        part_table t = good;
        c.change(t);
        auto faults = pack::tablefaults(t);
        ASSERT_FALSE(faults.empty());
        // The faults are joined with line ends so that a case can ask for two faults next to each
        // other by putting a line end in its text.
        std::string all;
        for (const auto& f : faults) all += f + "\n";
        bool found = all.find(c.says) != std::string::npos;
        EXPECT_TRUE(found) << testing::PrintToString(faults);
    }
}

TEST(PackTable, TheShippedTableWalksAsTheLauncherWalksIt) {
    auto entries = walkparts(parts);
    // The 21 entries are the 14 stored files, the 5 group ends, entry 0 and the end mark. A change
    // to the shipped table has to keep these counts and the byte total below in step.
    ASSERT_EQ(entries.size(), 21u);
    int groups = 0, files = 0;
    for (const auto& e : entries) {
        if (e.kind == PART_GROUP_END) ++groups;
        if (e.kind == PART_STORED) ++files;
    }
    EXPECT_EQ(groups, 5);
    EXPECT_EQ(files, 14);
    EXPECT_EQ(entries.back().kind, PART_TABLE_END);
    EXPECT_EQ(storedbytes(parts), 617701u);
    EXPECT_EQ(pack::tablefaults(parts), std::vector<std::string>{});
}

// The launcher refuses a table only for what would make its walk touch
// something not its own; the corners the walk handles by its own rules (no
// shared driver, a group never run, a file of a mark's size, a small sum)
// are pebblepack's to refuse, not the launcher's.
TEST(PackTable, TheLauncherRefusesWhatIsUnsafeToWalkAndNoMore) {
    pack::manifest m = sized("p.exe a drv.bgi b\nq.exe c\n");
    const part_table good = pack::filltable(m, 5000);
    struct patch {
        const char* what;
        void (*change)(part_table&);
        bool walkable;
    };
    // The entry numbers are those of the table in the test above, filled from the same manifest. A
    // case marked true may still be refused by pack::tablefaults.
    const patch cases[] = {
        {"as filled in", [](part_table&) {}, true},
        {"a name that leaves the folder", [](part_table& t) { std::strcpy(t.names[2], "../a"); }, false},
        {"the placeholder elsewhere", [](part_table& t) { std::strcpy(t.names[0], "/tmp/x"); }, false},
        {"a group end elsewhere", [](part_table& t) { std::strcpy(t.names[5], "../---"); }, false},
        {"the scratch name stored", [](part_table& t) { std::strcpy(t.names[4], "QXL"); }, false},
        {"two names alike", [](part_table& t) { std::strcpy(t.names[4], "A"); }, false},
        {"past 32-bit sums", [](part_table& t) { t.sizes[0] = 0xFFFFFF00u; }, false},
        {"an unknown checksum", [](part_table& t) { t.checked = 7; }, false},
        {"a short first group",
         [](part_table& t) {
             // The size alone is not enough here: a group end that keeps a stored name is refused,
             // as the next case shows. Renaming the entry leaves the short group as the one thing
             // out of order.
             t.sizes[3] = RUN_MARK;
             std::strcpy(t.names[3], GROUP_END_NAME);
         },
         true},
        {"a group end that keeps a stored name", [](part_table& t) { t.sizes[3] = RUN_MARK; }, false},
        {"an end before the shared driver", [](part_table& t) { t.sizes[2] = END_MARK; }, true},
        {"an end before a shared driver named outside",
         [](part_table& t) {
             // The walk ends at entry 2, yet entry 3 must still be checked, because it is the
             // place of the driver every group shares. With its ordinary name the same early end
             // is accepted, as in the case before.
             t.sizes[2] = END_MARK;
             std::strcpy(t.names[3], "../a");
         },
         false},
        {"the last group never run", [](part_table& t) { t.sizes[8] = END_MARK; }, true},
        {"a stored file of a mark's size", [](part_table& t) { t.sizes[6] = RUN_MARK; }, true},
        {"too little to divide by",
         [](part_table& t) {
             // The sum is 256 again, as in the test of broken rules: pebblepack refuses such a
             // table, but the launcher must accept it.
             t.sizes[0] = 10;
             for (int k : {1, 2, 3, 4, 6, 7}) t.sizes[k] = 0;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        part_table t = good;
        c.change(t);
        EXPECT_EQ(walkfaults(t).empty(), c.walkable) << testing::PrintToString(walkfaults(t));
        // This holds in one direction only. Whatever the launcher refuses, pebblepack must refuse
        // too, or it could build a distribution that will not start; the reverse is not asked.
        EXPECT_TRUE(c.walkable || !pack::tablefaults(t).empty()) << "pebblepack must refuse what the launcher does";
    }
    EXPECT_EQ(walkfaults(parts), std::vector<std::string>{});
}

// The walk's odd corners: a mark where no file ends takes the place of one.
TEST(PackTable, MarksCountOnlyWhereTheWalkTakesThemForMarks) {
    struct walk {
        const char* what;
        std::vector<uint32_t> sizes;
        std::vector<part_kind> kinds;
        uint64_t stored;
    };
    // Entry 0 is the launcher's own whatever its size, so a size of 1 there ends nothing and
    // counts: 1 + 500 = 501. After a group end the next entry is read as a file even at a mark's
    // size, so the second 123 in the last case is stored bytes: 700 + 100 + 123 = 923.
    const walk cases[] = {
        {"entry 0 of an end mark's size", {1, 500, 123, 1},
         {PART_OWN, PART_STORED, PART_GROUP_END, PART_TABLE_END}, 501},
        {"a group end right after entry 0", {700, 123, 200, 1},
         {PART_OWN, PART_GROUP_END, PART_STORED, PART_TABLE_END}, 900},
        {"two marks in a row", {700, 100, 123, 123, 1},
         {PART_OWN, PART_STORED, PART_GROUP_END, PART_STORED, PART_TABLE_END}, 923},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All names are left empty, which shows that the kinds come from the sizes and the order
        // of entries, not from a name such as "---".
        part_table t{};
        std::copy(c.sizes.begin(), c.sizes.end(), t.sizes);
        std::vector<part_kind> kinds;
        for (const auto& e : walkparts(t)) kinds.push_back(e.kind);
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(storedbytes(t), c.stored);
    }
    // With no end mark the walk has to stop at the table's room by itself. It adds no end entry of
    // its own, so the last entry is still a stored file.
    part_table full{};
    std::fill(full.sizes, full.sizes + PART_ROOM, 300u);
    auto entries = walkparts(full);
    EXPECT_EQ(entries.size(), static_cast<size_t>(PART_ROOM));
    EXPECT_EQ(entries.back().kind, PART_STORED);
    EXPECT_EQ(storedbytes(full), 300u * PART_ROOM);
}

// The marker is found wherever it lies against the chunks a search reads,
// and a reader that gives fewer bytes than asked is read on from there.
TEST(PackTable, MarkersAreFoundAcrossEveryChunkBoundary) {
    const std::string marker(partsmarker());
    // The places below surround multiples of 64 KiB. They test a seam only while the search reads
    // in chunks of this size, so the two have to change together.
    constexpr size_t CHUNK = 64 << 10;
    struct place {
        std::vector<size_t> at;
        size_t size;
    };
    // Against the first boundary, the marker has in turn one byte before it, one byte after it,
    // its end exactly on it and its start exactly on it. The other places are the start of the
    // file, its very end, two markers in one file, and none.
    const std::vector<place> cases = {
        {{0}, 100},
        {{CHUNK - 1}, 2 * CHUNK},
        {{CHUNK - marker.size() + 1}, 2 * CHUNK},
        {{CHUNK - marker.size()}, 2 * CHUNK},
        {{CHUNK}, 2 * CHUNK},
        {{5, 3 * CHUNK - 7}, 3 * CHUNK + 100},
        {{100 - marker.size()}, 100},
        {{}, 3 * CHUNK},
    };
    for (bool dribble : {false, true})
        for (const auto& c : cases) {
            std::string file(c.size, 'P');
            for (size_t a : c.at) file.replace(a, marker.size(), marker);
            // This reader stands in for a file: 0 means that the offset is at or past the end, and
            // a smaller count than asked is not an end. When dribble is set it gives at most seven
            // bytes, so the search must go on reading from where the last piece stopped.
            readat_t read = [&](char* p, size_t n, uint64_t offset) -> size_t {
                if (offset >= file.size()) return 0;
                size_t got = std::min<size_t>({n, file.size() - offset, dribble ? size_t{7} : n});
                std::memcpy(p, file.data() + offset, got);
                return got;
            };
            std::vector<uint64_t> want(c.at.begin(), c.at.end());
            SCOPED_TRACE(testing::PrintToString(want) + (dribble ? ", seven bytes a read" : ""));
            // The last argument caps how many places are returned: 5 is more than any case holds,
            // and 1 gives just the first.
            EXPECT_EQ(findmarkers(read, 0, file.size(), 5), want);
            if (!want.empty()) {
                EXPECT_EQ(findmarkers(read, 0, file.size(), 1), std::vector<uint64_t>{want[0]});
                // A marker counts only if it lies wholly within the range. Starting one byte after
                // its beginning skips it, and stopping one byte before its end, as in the next
                // check, finds nothing.
                EXPECT_EQ(findmarkers(read, want[0] + 1, file.size(), 5), std::vector<uint64_t>(want.begin() + 1, want.end()));
                EXPECT_TRUE(findmarkers(read, 0, want[0] + marker.size() - 1, 5).empty());
            }
        }
}

TEST(PackNames, BytesOutsidePrintableAsciiAreEscaped) {
    // The plain range ends at '~' (0x7E), so 0x7F is already escaped. The string with a zero byte
    // is given its length of 3, since the constructor would otherwise stop at that byte and the
    // case would test "n" alone.
    struct {
        std::string raw, shown;
    } cases[] = {
        {"part1.exe", "part1.exe"},
        {"a\x1B[2Jb", "a\\x1B[2Jb"},
        {std::string("n\0l", 3), "n\\x00l"},
        {"\t\r\n", "\\x09\\x0D\\x0A"},
        {"~\x7F", "~\\x7F"},
        {"caf\xC3\xA9", "caf\\xC3\\xA9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pack::escaped(c.raw), c.shown);
        EXPECT_EQ(pack::shown(c.raw), "'" + c.shown + "'");
    }
}

// The output is renamed over its name, so an output that is one of the
// pack's own inputs would be lost, under whatever name it is given.
TEST(PackOutput, AnOutputThatIsAnInputIsRefused) {
    tempdir d;
    // The folder sub holds nothing; it exists so that the path src/sub/../manifest below can be
    // resolved to the manifest.
    fs::create_directories(d / "src" / "sub");
    for (const char* name : {"p.exe", "a", "drv.bgi"}) harness::spit(d / "src" / name, std::string(300, 'x'));
    harness::spit(d / "src" / "manifest", "p.exe a drv.bgi\n");
    harness::spit(d / "launcher", "the launcher");
    // A hard link and a symbolic link give an input a second name that no comparison of path text
    // would catch, so the check has to tell files apart by what they are.
    fs::create_hard_link(d / "src" / "a", d / "hardlink");
    fs::create_symlink(d / "launcher", d / "symlink");
    std::string manifest = (d / "src" / "manifest").string();
    pack::manifest m = pack::readmanifest(manifest);
    pack::measurefiles(m);
    std::string launcher = (d / "launcher").string();
    struct {
        fs::path out;
        std::string says;  // "" when the output may be written
    } cases[] = {
        {d / "src" / "manifest", "it is the manifest"},
        {d / "src" / "sub" / ".." / "manifest", "it is the manifest"},
        {d / "launcher", "it is the launcher being packed"},
        {d / "symlink", "it is the launcher being packed"},
        {d / "src" / "drv.bgi", "it is " + (d / "src" / "drv.bgi").string() + ", a file to be stored"},
        {d / "hardlink", "it is " + (d / "src" / "a").string() + ", a file to be stored"},
        {d / "src" / "new.exe", ""},
        {d / "er-rondo.exe", ""},
    };
    for (const auto& c : cases) {
        std::string said = faultof([&] { pack::checkoutput(m, launcher, c.out.string()); });
        if (c.says.empty()) {
            EXPECT_EQ(said, "") << c.out;
        } else {
            EXPECT_NE(said.find("cannot write " + c.out.string() + ": " + c.says), std::string::npos)
                << c.out << ": " << said;
        }
    }
}

// The half-written output goes on every way out but the one that finishes it.
TEST(PackOutput, AHalfWrittenOutputNeverOutlivesAFailure) {
    tempdir d;
    fs::path out = d / "er-rondo.exe";
    harness::spit(out, "an older distribution");
    // Where the folder's file system has O_TMPFILE, the file being written
    // has no link at all; elsewhere its scratch name is all there is.
    int probe = ::open(d.path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const bool unnamed = probe >= 0;
    // An unnamed file goes when its descriptor is closed, so the probe leaves nothing behind for
    // the folder listings below to trip over.
    if (probe >= 0) ::close(probe);
    std::string said = faultof([&] {
        // The object lives inside the lambda, so the fault thrown below destroys it on the way
        // out, and that is what must clear the half-written file. The fault itself has to arrive
        // unchanged.
        pack::partialfile f(out.string());
        EXPECT_EQ(f.scratch().empty(), unnamed);
        std::vector<std::string> there = {"er-rondo.exe"};
        if (!unnamed) there.push_back(fs::path(f.scratch()).filename().string());
        // The listing is compared as an ordered vector, so the expected names are sorted as well;
        // where the scratch name falls is not known beforehand.
        std::sort(there.begin(), there.end());
        f.write("new", 3);
        EXPECT_EQ(harness::listing(d.path), there);
        throw pack::fault("cannot read the rest");
    });
    EXPECT_EQ(said, "cannot read the rest");
    EXPECT_EQ(harness::listing(d.path), std::vector<std::string>{"er-rondo.exe"});
    // The old file keeps its content because writing goes elsewhere until finish().
    EXPECT_EQ(harness::slurp(out), "an older distribution");

    // Replacing a file, and where there is none.
    for (const fs::path& to : {out, d / "new.exe"}) {
        {
            pack::partialfile f(to.string());
            f.write("new bytes", 9);
            // The arguments are bytes, count and offset. The first three bytes are replaced in
            // place and the other six stay, so "new bytes" becomes "NEW bytes".
            f.writeat("NEW", 3, 0);
            // Without this call the closing brace would discard the output, just as the fault did
            // above.
            f.finish();
        }
        EXPECT_EQ(harness::slurp(to), "NEW bytes");
        EXPECT_NE(fs::status(to).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
    EXPECT_EQ(harness::listing(d.path), (std::vector<std::string>{"er-rondo.exe", "new.exe"}));

    // Both of these fail in the constructor, before there is any object to write to: one for a
    // folder that does not exist, the other for a path that ends in '/' and so names no file.
    EXPECT_EQ(faultof([&] { pack::partialfile f((d / "nofolder" / "x").string()); }),
              "cannot write " + (d / "nofolder" / "x").string() + ": No such file or directory");
    EXPECT_EQ(faultof([&] { pack::partialfile f(d.path.string() + "/"); }),
              "cannot write " + d.path.string() + "/: no file name");
}


// The progress line fits the terminal's row, the last column left free, and
// shows a path of the user's escaped.
TEST(PackProgress, TheLineFitsItsRowAndShowsThePathEscaped) {
    struct row {
        std::string what;
        uint64_t done, total;
        int width;
        std::string line;
        // A case that leaves this at 0 expects no rate and no time left.
        double seconds = 0;
    };
    // Figures are cut, not rounded: 4999999 of 10000000 reads 49% and 4 MB, and a count past the
    // total stays at 100%. At width 45 the path loses its beginning and keeps its end, giving 44
    // characters; at width 20 the line itself is cut to 19. For the rate, 1 MB in 2 seconds is 0.5
    // MB/s, and the 199 MB left take 398 seconds, or 6:38. With nothing done there is no rate to
    // divide by, so none is shown.
    const row cases[] = {
        {"writing er-rondo.exe", 0, 10000000, 80, "pebblepack: writing er-rondo.exe    0%  0 of 10 MB"},
        {"writing er-rondo.exe", 4999999, 10000000, 80, "pebblepack: writing er-rondo.exe   49%  4 of 10 MB"},
        {"checking x", 12000000, 12000000, 80, "pebblepack: checking x  100%  12 of 12 MB"},
        {"checking x", 13000000, 12000000, 80, "pebblepack: checking x  100%  13 of 12 MB"},
        {"checking /a/long/way/down/er-rondo.exe", 6000000, 12000000, 45,
         "pebblepack: ...r-rondo.exe   50%  6 of 12 MB"},
        {"checking x", 6000000, 12000000, 20, "pebblepack:    50% "},
        {"writing a\x1b[2Jb", 0, 5000000, 80, "pebblepack: writing a\\x1B[2Jb    0%  0 of 5 MB"},
        // Once the work has taken a second, its rate and the time left.
        {"writing x", 4000000, 10000000, 80, "pebblepack: writing x   40%  4 of 10 MB  2.0 MB/s  0:03 left", 2},
        {"writing x", 1000000, 200000000, 80, "pebblepack: writing x    0%  1 of 200 MB  0.5 MB/s  6:38 left", 2},
        {"checking x", 12000000, 12000000, 80, "pebblepack: checking x  100%  12 of 12 MB  12.0 MB/s  0:00 left", 1},
        {"writing x", 0, 10000000, 80, "pebblepack: writing x    0%  0 of 10 MB", 1},
        // Before that, a guess from the first reads: none.
        {"extracting x", 100000, 300000000, 80, "pebblepack: extracting x    0%  0 of 300 MB", 0.2},
        {"checking x", 12000000, 12000000, 80, "pebblepack: checking x  100%  12 of 12 MB", 0.999},
    };
    for (const auto& c : cases) {
        std::string line = archive::progressline(c.what, c.done, c.total, c.width, c.seconds);
        EXPECT_EQ(line, c.line) << c.what << " at width " << c.width;
        // Bytes can be counted as columns here because the escaped path leaves only printable
        // ASCII in the line.
        EXPECT_LT(line.size(), static_cast<size_t>(c.width));
    }
}

}  // namespace
