// pebbleicon, which draws the production's icons while building, run as the
// build runs it: a square icon at each size the icon theme asks for, the
// title screen's light red logo across a dark tile, its three letters apart.
#include <string>
#include <vector>

#include "harness.h"
#include "platform/cp437.h"
#include "gtest/gtest.h"

#ifndef PEBBLEICON_PATH
#error "PEBBLEICON_PATH must name pebbleicon"
#endif

namespace {

using namespace harness;

TEST(Pebbleicon, DrawsTheLogoAtEverySizeOfTheIconTheme) {
    tempdir t;
    ASSERT_EQ(spawn({PEBBLEICON_PATH, (t / "hicolor").string(), "test.app", (t / "icon.cpp").string()}), 0);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string n = std::to_string(size);
        int w = 0, h = 0;
        auto px = readpng(t / "hicolor" / (n + "x" + n) / "apps" / "test.app.png", &w, &h);
        ASSERT_FALSE(px.empty()) << size;
        EXPECT_EQ(w, size);
        EXPECT_EQ(h, size);
        EXPECT_LT(px[0] >> 24, 0x80u) << size << ": a corner is off the rounded tile";
        EXPECT_EQ(px[static_cast<size_t>(size / 2)] >> 24, 0xFFu) << size << ": the tile's edge";
    }
    // At the largest size: light red ink only, in a band about three times
    // as wide as high, as the logo's six rows of 29 cells are, in the middle,
    // and in three letters with no ink between them.
    int w = 0, h = 0;
    auto px = readpng(t / "hicolor" / "256x256" / "apps" / "test.app.png", &w, &h);
    ASSERT_EQ(w, 256);
    const uint32_t red = dos::vga_palette[12];
    int x0 = w, x1 = -1, y0 = h, y1 = -1;
    std::vector<bool> inked(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = px[static_cast<size_t>(y * w + x)] & 0xFFFFFF;
            if (c == 0) continue;
            // Only the logo's red, blended with the tile's black.
            const int r = static_cast<int>(c >> 16), g = static_cast<int>((c >> 8) & 0xFF);
            const int b = static_cast<int>(c & 0xFF);
            ASSERT_EQ(g, b) << x << "," << y;
            ASSERT_LE(g * 0xFF, r * static_cast<int>((red >> 8) & 0xFF) + 0xFF) << x << "," << y;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            inked[static_cast<size_t>(x)] = true;
        }
    ASSERT_GT(x1, x0);
    const double ratio = static_cast<double>(x1 - x0 + 1) / (y1 - y0 + 1);
    EXPECT_GT(ratio, 2.6);
    EXPECT_LT(ratio, 3.2);
    EXPECT_NEAR((x0 + x1) / 2.0, 127.5, 1.5);
    EXPECT_NEAR((y0 + y1) / 2.0, 127.5, 1.5);
    int letters = 0;
    for (int x = x0; x <= x1; ++x)
        if (inked[static_cast<size_t>(x)] && !inked[static_cast<size_t>(x - 1)]) ++letters;
    EXPECT_EQ(letters, 3);
    // The window's own icon comes with them, as a source to build.
    EXPECT_NE(slurp(t / "icon.cpp").find("window_icon[WINDOW_ICON_SIZE * WINDOW_ICON_SIZE]"), std::string::npos);
}

}  // namespace
