// The sample production fits the part table the launcher is built with:
// the manifest's groups but the DOS part, in its order, have the names and
// exact sizes of the table's entries, and every program reads the data
// files of its group. The DOS part, the fifth group of six, is assembled at
// build time and lies beyond the shipped table; pebblepack packs all six.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "launcher/launcher.h"
#include "platform/display/window/ptyscreen.h"

#ifndef SAMPLES_DIR
#error "SAMPLES_DIR must name the samples folder"
#endif
#ifndef BUILT_SAMPLES_DIR
#error "BUILT_SAMPLES_DIR must name the folder of the sample as built"
#endif

namespace {

namespace fs = std::filesystem;

constexpr size_t DOS_GROUP = 4;

std::vector<std::vector<std::string>> manifest() {
    std::ifstream in(fs::path(SAMPLES_DIR) / "manifest");
    std::vector<std::vector<std::string>> groups;
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> group;
        for (std::string w; words >> w;) group.push_back(w);
        if (!group.empty()) groups.push_back(group);
    }
    return groups;
}

TEST(Samples, ManifestMatchesTheShippedTable) {
    auto groups = manifest();
    ASSERT_EQ(groups.size(), 6u);
    EXPECT_EQ(groups[0].at(2), "vga256.bgi");
    groups.erase(groups.begin() + DOS_GROUP);
    int k = 1;  // entry 0 is the launcher's own part
    for (const auto& group : groups) {
        for (const auto& name : group) {
            ASSERT_LT(k, PART_ROOM);
            EXPECT_EQ(name, parts.names[k]) << k;
            std::error_code ec;
            EXPECT_EQ(fs::file_size(fs::path(SAMPLES_DIR) / name, ec), parts.sizes[k]) << name;
            ++k;
        }
        EXPECT_EQ(parts.sizes[k], RUN_MARK) << k;
        ++k;
    }
    EXPECT_EQ(parts.sizes[k], END_MARK);
}

TEST(Samples, EachProgramReadsItsGroupsFiles) {
    auto groups = manifest();
    ASSERT_EQ(groups.size(), 6u);
    groups.erase(groups.begin() + DOS_GROUP);
    for (const auto& group : groups) {
        std::string program = harness::slurp(fs::path(SAMPLES_DIR) / group[0]);
        EXPECT_EQ(program.rfind("#!/bin/sh\n", 0), 0u) << group[0];
        for (size_t i = 1; i < group.size(); ++i)
            EXPECT_NE(program.find("found " + group[i]), std::string::npos) << group[0] << " " << group[i];
    }
}

// The DOS part: a .COM the launcher runs in DOSBox, built from its source
// here, reading its one data file; every file of the manifest is in the
// built sample beside it.
TEST(Samples, TheDosPartIsBuiltAndReadsItsFile) {
    auto groups = manifest();
    ASSERT_EQ(groups.size(), 6u);
    EXPECT_EQ(groups[DOS_GROUP], (std::vector<std::string>{"part6.com", "part6a"}));
    std::string source = harness::slurp(fs::path(SAMPLES_DIR) / "part6.asm");
    EXPECT_NE(source.find("'PART6A'"), std::string::npos);
    std::string program = harness::slurp(fs::path(BUILT_SAMPLES_DIR) / "part6.com");
    EXPECT_GT(program.size(), 123u);
    EXPECT_LT(program.size(), 0xFF00u);  // a .COM fits its one segment
    for (const auto& group : groups)
        for (const auto& name : group) EXPECT_TRUE(fs::exists(fs::path(BUILT_SAMPLES_DIR) / name)) << name;
}

// A text part's last screen as the window's terminal shows it, just before
// the part gives the screen back: run with its group's files in a fresh
// folder, its naps skipped, what it writes read by the window's emulator.
// Its rows counted from 1 (the first entry stands for none), blanks at
// their ends cut.
std::vector<std::string> lastscreen(const std::vector<std::string>& group) {
    harness::tempdir dir;
    for (const auto& name : group) fs::copy_file(fs::path(SAMPLES_DIR) / name, dir / name);
    fs::create_directory(dir / "bin");
    harness::spit(dir / "bin" / "sleep", "#!/bin/sh\nexit 0\n");
    fs::permissions(dir / "bin" / "sleep", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    int rc = harness::spawn({"/bin/sh", group[0]}, dir.path, dir / "out", {},
                            {{"PATH", (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}});
    EXPECT_EQ(rc, 0) << group[0];
    std::string out = harness::slurp(dir / "out");
    // The screen the part leaves on the alternate screen, before it leaves it.
    size_t leave = out.rfind("\033[?1049l");
    EXPECT_NE(leave, std::string::npos) << group[0];
    out = out.substr(0, leave);
    dos::ptyscreen screen(-1);
    screen.feed(out.data(), out.size());
    std::vector<dos::rgbcell> cells(static_cast<size_t>(dos::TEXT_ROWS) * dos::TEXT_COLS);
    screen.cells(cells.data());
    std::vector<std::string> rows(1);
    for (int r = 0; r < dos::TEXT_ROWS; ++r) {
        std::string row;
        for (int c = 0; c < dos::TEXT_COLS; ++c)
            row += static_cast<char>(cells[static_cast<size_t>(r * dos::TEXT_COLS + c)].ch);
        rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    }
    return rows;
}

// Part 1's message wraps from the column it starts in, and its greeting
// stands on a row of its own below it, above the rows of what it found.
TEST(Samples, TheFirstPartsMessageAndGreetingEachKeepTheirRows) {
    if (!dos::ptyscreen::available()) GTEST_SKIP() << "libvterm is not installed (libvterm-dev)";
    const auto groups = manifest();
    ASSERT_FALSE(groups.empty());
    const auto rows = lastscreen(groups[0]);
    auto content = [](const std::string& name) {
        std::string s = harness::slurp(fs::path(SAMPLES_DIR) / name);
        s = s.substr(0, s.find("\n#PAD\n"));
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    };
    const std::string message = content("part1c"), greeting = content("part1d");
    std::string shown;
    int row = 16;
    for (; row < 20 && shown.size() < message.size(); ++row) {
        ASSERT_GT(rows[static_cast<size_t>(row)].size(), 5u) << "row " << row;
        EXPECT_EQ(rows[static_cast<size_t>(row)].substr(0, 5), "     ") << "row " << row;
        EXPECT_NE(rows[static_cast<size_t>(row)][5], ' ') << "row " << row;
        shown += (shown.empty() ? "" : " ") + rows[static_cast<size_t>(row)].substr(5);
    }
    EXPECT_EQ(shown, message);
    EXPECT_EQ(rows[static_cast<size_t>(row)], "     " + greeting) << "row " << row;
    EXPECT_LT(row, 20);
    EXPECT_EQ(rows[20].substr(0, 15), "  found  part1a");
}

}  // namespace
