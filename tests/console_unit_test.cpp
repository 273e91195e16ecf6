// The console's colour at program start and the nesting of the break handler.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/presets.h"

namespace {

TEST(Textmode, EveryCallSetsTheColourFoundAtStart) {
    // The first console call after power-on sees the screen it started on.
    dos::startscreen(0x9E);
    dos::textmode(3);
    EXPECT_EQ(dos::pc().attr, 0x1E) << "blink cleared, background kept";
    dos::startscreen(0x47);
    dos::textcolor(60);
    dos::textmode(3);
    EXPECT_EQ(dos::pc().attr, 0x1E) << "the colour of the start, not of now";
}

int depth = 0, deepest = 0, runs = 0;

int pollingbreak() {
    ++runs;
    deepest = std::max(deepest, ++depth);
    if (runs == 1) {
        // A second break while the handler itself polls and writes.
        dos::pushbreak();
        dos::kbhit();
        dos::printf("h");
    }
    --depth;
    return 1;
}

TEST(Breaks, ABreakDuringTheHandlerRunsAfterItReturns) {
    depth = deepest = runs = 0;
    dos::ctrlbrk(pollingbreak);
    dos::pushbreak();
    dos::kbhit();
    EXPECT_EQ(runs, 1);
    dos::printf("x");
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(deepest, 1) << "the handler never runs inside itself";
    dos::ctrlbrk(nullptr);
}

}  // namespace
