// Replays the inputs the fuzz target of the viewer and the ANSI driver kept,
// in the ordinary build and under its sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/viewcheck.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

TEST(ViewFuzz, KeptInputsReplayWithoutAFault) {
    const fs::path kept = fs::path(TEST_FIXTURES) / "fuzz";
    std::vector<fs::path> inputs;
    for (const auto& e : fs::directory_iterator(kept)) inputs.push_back(e.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty());
    harness::tempdir dir;
    for (const auto& p : inputs) {
        std::string bytes = harness::slurp(p);
        EXPECT_TRUE(viewcheck::run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), dir.path.string()))
            << p.filename();
    }
}

}  // namespace
