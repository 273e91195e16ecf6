// The graphics screen's captions: what the graphics kernel keeps of each
// outtextxy, and where a terminal's picture in symbols puts them as text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/terminal/termcaptions.h"
#include "platform/graphics.h"
#include "platform/machine.h"

namespace {

// The picture of the screen in an 80x25 terminal of cells twice as high as
// wide: 66 columns from the eighth.
constexpr dos::cellarea EIGHTY = {7, 0, 66, 25};

void startgraphics() {
    int driver = dos::VGA, mode = dos::VGAHI;
    dos::registerbgidriver(dos::egavga_driver);
    dos::initgraph(&driver, &mode, "");
    ASSERT_EQ(dos::graphresult(), dos::grOk);
}

void draw(int colour, int x, int y, const char* s) {
    dos::setcolor(colour);
    dos::outtextxy(x, y, s);
}

std::vector<std::string> texts() {
    std::vector<std::string> t;
    const dos::machine& m = dos::pc();
    for (int k = 0; k < m.caption_count; ++k) t.emplace_back(m.captions[k].text, m.captions[k].length);
    return t;
}

TEST(Captions, KeptUntilCoveredClearedOrGraphicsEnds) {
    startgraphics();
    draw(2, 222, 40, "Loading and Unpacking...");
    draw(4, 0, 380, "0%");
    draw(4, 280, 380, "50%");
    EXPECT_EQ(texts(), (std::vector<std::string>{"Loading and Unpacking...", "0%", "50%"}));
    const dos::caption& first = dos::pc().captions[0];
    EXPECT_EQ(first.x, 222);
    EXPECT_EQ(first.y, 40);
    EXPECT_EQ(first.colour, 2);

    draw(12, 4, 384, "9");  // over the 0% by half a glyph each way
    EXPECT_EQ(texts(), (std::vector<std::string>{"Loading and Unpacking...", "50%", "9"}));
    draw(5, 0, 0, "");  // nothing drawn, nothing kept
    EXPECT_EQ(texts().size(), 3u);
    dos::cleardevice();
    EXPECT_EQ(texts(), std::vector<std::string>{});

    draw(2, 10, 10, "again");
    dos::closegraph();
    EXPECT_EQ(dos::pc().caption_count, 0);
    startgraphics();
    EXPECT_EQ(dos::pc().caption_count, 0);
}

TEST(Captions, TheOldestGiveWayAndLongOnesAreCut) {
    startgraphics();
    for (int k = 0; k < dos::CAPTION_ROOM + 3; ++k) draw(3, 0, 10 * k, std::to_string(k).c_str());
    std::vector<std::string> t = texts();
    ASSERT_EQ(t.size(), static_cast<size_t>(dos::CAPTION_ROOM));
    EXPECT_EQ(t.front(), "3");
    EXPECT_EQ(t.back(), std::to_string(dos::CAPTION_ROOM + 2));

    dos::cleardevice();
    std::string longer(100, 'x');
    draw(3, -400, 0, longer.c_str());
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0], std::string(dos::CAPTION_CHARS, 'x'));
}

// The loading screen's captions in the cells of an 80x25 terminal: each on
// the row of its middle, centred on its middle, inside the picture.
TEST(Captions, PlacedOnTheRowAndAboutTheMiddleOfTheirPixels) {
    startgraphics();
    struct {
        int x, y;
        const char* text;
        int col, row;
    } cases[] = {
        {222, 40, "Loading and Unpacking...", 28, 2},
        {270, 276, "EMBERS RONDO", 34, 14},
        {0, 380, "0%", 7, 20},    // against the picture's left edge
        {280, 380, "50%", 36, 20},
        {580, 380, "100%", 66, 20},
        {311, 180, "12", 39, 9},
        {636, 100, "far", 70, 5},  // one glyph on the screen: kept inside the picture
    };
    for (const auto& c : cases) draw(3, c.x, c.y, c.text);
    std::vector<dos::placedcaption> placed = dos::placecaptions(dos::pc(), EIGHTY);
    ASSERT_EQ(placed.size(), std::size(cases));
    for (size_t k = 0; k < placed.size(); ++k) {
        SCOPED_TRACE(cases[k].text);
        EXPECT_EQ(placed[k].text, cases[k].text);
        EXPECT_EQ(placed[k].col, cases[k].col);
        EXPECT_EQ(placed[k].row, cases[k].row);
    }
    // Glyphs off the screen do not show there.
    EXPECT_EQ(placed.back().shown, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(placed.front().shown, std::vector<bool>(24, true));
}

// A caption partly drawn over: the glyphs still whole are text, the rest is
// left to the symbols, and only the whole ones are taken out of the picture.
TEST(Captions, GlyphsDrawnOverAreLeftToThePicture) {
    startgraphics();
    draw(10, 100, 100, "A B");
    dos::setcolor(5);
    dos::line(100, 103, 107, 103);  // across the A
    dos::putpixel(110, 103, 1);      // into the blank
    std::vector<dos::placedcaption> placed = dos::placecaptions(dos::pc(), EIGHTY);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].shown, (std::vector<bool>{false, false, true}));

    auto fb = std::make_unique<dos::machine>();
    std::memcpy(fb->fb, dos::pc().fb, sizeof fb->fb);
    dos::maskcaptions(dos::pc(), placed, fb->fb);
    int a = 0, b = 0;
    for (int y = 100; y < 108; ++y)
        for (int x = 0; x < 8; ++x) {
            a += fb->fb[y][100 + x] != 0;
            b += fb->fb[y][116 + x] != 0;
        }
    EXPECT_GT(a, 8);  // the A and the line through it stay
    EXPECT_EQ(b, 0);  // the B is gone
    EXPECT_EQ(fb->fb[103][110], 1);

    std::string out;
    dos::appendcaptions(out, dos::pc(), placed, {});
    EXPECT_EQ(out, "\x1b[" + std::to_string(placed[0].row + 1) + ";" + std::to_string(placed[0].col + 3) +
                       "H\x1b[0;92;40mB\x1b[0m");
}

}  // namespace
