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

}  // namespace
