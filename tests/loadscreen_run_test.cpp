// The loading screen over whole runs: what each group's screen shows when it
// is drawn afresh, how the bar grows, and the speaker's rhythm.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace harness;

// The step at which each group of the shipped table begins; the groups take
// 98, 65, 49, 49 and 38 steps.
constexpr int GROUP_FIRST[] = {1, 99, 164, 213, 262};

std::vector<fs::path> screensof(const run& r, const std::string& kind) {
    std::vector<fs::path> out;
    for (const auto& p : r.screens)
        if (p.filename().string().find("-" + kind + ".") != std::string::npos) out.push_back(p);
    return out;
}

// The last lit x of the bar's row, -1 if none; every lit pixel of the row
// must be the bar's colour and lie in one run from x 0.
int barend(const graphicsscreen& g) {
    int end = -1;
    for (int x = 0; x < 640; ++x) {
        if (g.at(x, 376) == 0) continue;
        EXPECT_EQ(g.at(x, 376), 12) << "x " << x;
        EXPECT_EQ(end, x - 1) << "gap before x " << x;
        end = x;
    }
    return end;
}

struct box {
    int x, y, chars, colour;
    bool holds(int px, int py) const { return px >= x && px < x + 8 * chars && py >= y && py < y + 8; }
};

const box text_boxes[] = {
    {222, 40, 24, 2}, {270, 276, 12, 10}, {0, 380, 2, 4},   {280, 380, 3, 4},  {580, 380, 4, 4},
    {311, 180, 2, 3}, {336, 186, 1, 3},   {347, 198, 1, 3}, {352, 213, 1, 3},  {350, 228, 1, 3},
    {339, 244, 1, 3}, {316, 253, 1, 3},   {293, 244, 1, 3}, {282, 228, 1, 3},  {280, 213, 1, 3},
    {282, 198, 2, 3}, {292, 187, 2, 3},
};

// The screen of a group's first step: captions and numerals in their
// colours inside their boxes, the ring, both hands at their start, no bar.
void expectfirstscreen(const graphicsscreen& g) {
    std::vector<int> inked(std::size(text_boxes), 0);
    int dots = 0, left = 640, right = -1, top = 480, bottom = -1;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            int c = g.at(x, y);
            if (c == 0) continue;
            const box* in = nullptr;
            for (const box& b : text_boxes)
                if (b.holds(x, y)) in = &b;
            if (in) {
                ASSERT_EQ(c, in->colour) << "text box pixel " << x << "," << y;
                ++inked[static_cast<size_t>(in - text_boxes)];
            } else if (c == 1) {
                ++dots;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            } else {
                ASSERT_EQ(c, 9) << "stray pixel " << x << "," << y;
            }
        }
    for (size_t k = 0; k < inked.size(); ++k) EXPECT_GT(inked[k], 0) << "text " << k << " is missing";
    EXPECT_EQ(dots, 296);
    EXPECT_EQ(left, 274);
    EXPECT_EQ(right, 363);
    EXPECT_EQ(top, 174);
    EXPECT_EQ(bottom, 263);
    for (int y = 193; y <= 219; ++y) EXPECT_EQ(g.at(319, y), 9) << "minute hand at y " << y;
    EXPECT_EQ(g.at(319, 192), 0);
    EXPECT_EQ(g.at(329, 207), 9);
    EXPECT_EQ(g.at(330, 206), 0);
    EXPECT_EQ(barend(g), -1);
}

TEST(LoadscreenRun, EachGroupBeginsAfreshWhileTheBarAndTheClicksRunOn) {
    tempdir d;
    fs::path t = writeproduction(d.path, shippedtable());
    // The first two steps of every group, and the hour hand's 180th.
    run r = runsim(d.path, {"--keys", "1", "--snap-nosound", "1,2,99,100,164,165,180,213,214,262,263"}, t);
    ASSERT_EQ(r.code, 0) << r.err;

    // Steps per group, and a click just before every sixth step's end.
    std::vector<int> pergroup;
    int steps = 0, clicks = 0;
    for (size_t k = 0; k < r.trace.size(); ++k) {
        const std::string& l = r.trace[k];
        if (l == "initgraph OK") pergroup.push_back(0);
        if (l == "nosound") {
            ++steps;
            ASSERT_FALSE(pergroup.empty());
            ++pergroup.back();
        }
        if (l.rfind("sound ", 0) == 0) {
            ++clicks;
            EXPECT_EQ(l, "sound 100");
            ASSERT_LT(k + 1, r.trace.size());
            EXPECT_EQ(r.trace[k + 1], "nosound");
            EXPECT_EQ((steps + 1) % 6, 0) << "click at step " << steps + 1;
        }
    }
    EXPECT_EQ(pergroup, (std::vector<int>{98, 65, 49, 49, 38}));
    EXPECT_EQ(steps, 299);
    EXPECT_EQ(clicks, 49);

    auto snaps = screensof(r, "snap");
    ASSERT_EQ(snaps.size(), 11u);
    std::vector<graphicsscreen> g;
    for (const auto& p : snaps) g.push_back(readgraphics(p));
    const size_t first[] = {0, 2, 4, 7, 9}, second[] = {1, 3, 5, 8, 10};
    expectfirstscreen(g[0]);
    for (size_t k : first) EXPECT_TRUE(g[k].px == g[0].px) << "group screen " << k << " differs";

    // A second step shows the first block's bar: progress over 618316 / 640.
    const int bar_after_first[] = {2, 204, 339, 440, 542};
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(barend(g[second[k]]), bar_after_first[k]) << "group " << k + 1 << " at step " << GROUP_FIRST[k] + 1;

    // The hour hand's turn at step 180 keeps its tip where it was.
    EXPECT_EQ(g[6].at(329, 207), 9);
    EXPECT_EQ(g[6].at(330, 206), 0);

    // Each group's last screen: the bar never reaches the edge.
    auto lasts = screensof(r, "graphics");
    ASSERT_EQ(lasts.size(), 5u);
    const int bar_at_end[] = {202, 337, 438, 540, 619};
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(barend(readgraphics(lasts[k])), bar_at_end[k]) << "group " << k + 1;
}

TEST(LoadscreenRun, ShortEntriesNeverShowTheScreenAndALongBarIsClipped) {
    tempdir d;
    // Group 1 holds nothing over one block; group 2's two blocks make a bar
    // of 4000 / (4446 / 640) = 666 pixels on a screen 640 wide.
    fs::path t = writeproduction(
        d.path, table({{0, "thisfile"}, {200, "part1.exe"}, {123, "---"}, {4000, "part2.exe"}, {123, "---"}, {1, ""}}));
    run r = runsim(d.path, {"--keys", "1"}, t);
    ASSERT_EQ(r.code, 0) << r.err;

    auto sys = std::find(r.trace.begin(), r.trace.end(), "system part1.exe");
    ASSERT_NE(sys, r.trace.end());
    EXPECT_EQ(std::count(r.trace.begin(), sys, "nosound"), 0);
    EXPECT_EQ(std::count(r.trace.begin(), r.trace.end(), "nosound"), 2);

    auto lasts = screensof(r, "graphics");
    ASSERT_EQ(lasts.size(), 2u);
    graphicsscreen blank = readgraphics(lasts[0]);
    EXPECT_TRUE(std::all_of(blank.px.begin(), blank.px.end(), [](uint8_t c) { return c == 0; }));
    graphicsscreen clipped = readgraphics(lasts[1]);
    EXPECT_EQ(barend(clipped), 639);
    for (int x = 600; x < 640; ++x) {
        EXPECT_EQ(clipped.at(x, 375), 0);
        EXPECT_EQ(clipped.at(x, 377), 0);
    }
}

}  // namespace
