// The loading screen drawn in process, read straight from the framebuffer:
// the exact pixels of the ring, the hands, the captions and the bar.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "loading/clock.h"
#include "platform/font8x8.h"
#include "platform/graphics.h"
#include "loading/loading.h"
#include "platform/machine.h"
#include "platform/presets.h"

namespace {

using pixel = std::pair<int, int>;
using pixelset = std::set<pixel>;

constexpr int CX = 319, CY = 219;
constexpr int HAND = 9;  // colour 57 as drawn

struct text {
    int x, y;
    const char* s;
    int colour;
};

// Every text of the screen, where and in which colour it must stand.
const text screen_texts[] = {
    {222, 40, "Loading and Unpacking...", 2}, {270, 276, "EMBERS RONDO", 10}, {0, 380, "0%", 4},
    {280, 380, "50%", 4},  {580, 380, "100%", 4}, {311, 180, "12", 3}, {336, 186, "1", 3},
    {347, 198, "2", 3},    {352, 213, "3", 3},    {350, 228, "4", 3},  {339, 244, "5", 3},
    {316, 253, "6", 3},    {293, 244, "7", 3},    {282, 228, "8", 3},  {280, 213, "9", 3},
    {282, 198, "10", 3},   {292, 187, "11", 3},
};

int at(int x, int y) { return dos::pc().fb[y][x]; }

pixelset colourpixels(int colour) {
    pixelset s;
    for (int y = 0; y < dos::GFX_H; ++y)
        for (int x = 0; x < dos::GFX_W; ++x)
            if (at(x, y) == colour) s.insert({x, y});
    return s;
}

// The pixels the graphics kernel gives a thin line from the dial centre to
// each end.
pixelset handpixels(const std::vector<pixel>& ends) {
    static uint8_t saved[dos::GFX_H][dos::GFX_W];
    std::memcpy(saved, dos::pc().fb, sizeof saved);
    dos::fillpixels(0);
    dos::setlinestyle(dos::SOLID_LINE, 0, dos::NORM_WIDTH);
    dos::setcolor(HAND);
    for (auto [x, y] : ends) dos::line(CX, CY, x, y);
    pixelset s = colourpixels(HAND);
    dos::loadpixels(saved);
    return s;
}

// Each text's 8x8 cells hold exactly its glyphs: set bits in its colour,
// the rest untouched black.
void expecttexts() {
    for (const text& t : screen_texts) {
        for (size_t i = 0; i < std::strlen(t.s); ++i) {
            const uint8_t* g = dos::font8x8[static_cast<unsigned char>(t.s[i])];
            for (int row = 0; row < 8; ++row)
                for (int col = 0; col < 8; ++col) {
                    int x = t.x + static_cast<int>(i) * 8 + col, y = t.y + row;
                    int want = (g[row] & (0x80 >> col)) ? t.colour : 0;
                    ASSERT_EQ(at(x, y), want) << "'" << t.s << "' at " << x << "," << y;
                }
        }
    }
}

// Counts the speaker's switching, in order, as the trace would show it.
class speakerlog final : public dos::display {
public:
    void waitinput(bool, unsigned) override {}
    void notify(dos::event e, int value, const std::string&) override {
        if (e == dos::event::sound) events.push_back(value);
        if (e == dos::event::nosound) events.push_back(0);
    }
    std::vector<int> events;  // hz for a sound, 0 for a nosound
};

class Loadscreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(startgraph(), 0);
        resetclock();
        hour_count = 0;
        click_count = 0;
    }
    void TearDown() override {
        dos::setdisplay(nullptr);
        dos::closegraph();
    }
    static void steps(int n) {
        for (int k = 0; k < n; ++k) loadstep();
    }
};

TEST_F(Loadscreen, FirstStepDrawsRingNumeralsCaptionsAndHands) {
    loadstep();
    EXPECT_EQ(clock_state, 2);
    EXPECT_EQ(clock_cx, CX);
    EXPECT_EQ(clock_cy, CY);
    EXPECT_EQ(clock_cos, 0.999847710f);
    EXPECT_EQ(clock_sin, -0.0174524058f);

    // Rounding anywhere but where the clock rounds moves these dots.
    pixelset dots = colourpixels(1);
    EXPECT_EQ(dots.size(), 296u);
    EXPECT_EQ(dots.begin()->first, 274);
    EXPECT_EQ(dots.rbegin()->first, 363);
    int top = 480, bottom = -1;
    for (auto [x, y] : dots) top = std::min(top, y), bottom = std::max(bottom, y);
    EXPECT_EQ(top, 174);
    EXPECT_EQ(bottom, 263);
    for (pixel p : {pixel{319, 175}, pixel{363, 218}, pixel{319, 263}, pixel{274, 219}, pixel{318, 174}})
        EXPECT_TRUE(dots.count(p)) << p.first << "," << p.second;

    EXPECT_EQ(colourpixels(HAND), handpixels({{319, 193}, {329, 207}}));
    expecttexts();

    // Nothing else is drawn: the screen is exactly its texts, dots and hands.
    size_t glyphbits = 0;
    for (const text& t : screen_texts)
        for (const char* c = t.s; *c; ++c)
            for (int row = 0; row < 8; ++row)
                glyphbits += static_cast<size_t>(__builtin_popcount(dos::font8x8[static_cast<unsigned char>(*c)][row]));
    size_t lit = 0;
    for (int y = 0; y < dos::GFX_H; ++y)
        for (int x = 0; x < dos::GFX_W; ++x) lit += at(x, y) != 0;
    EXPECT_EQ(lit, glyphbits + dots.size() + handpixels({{319, 193}, {329, 207}}).size());
}

TEST_F(Loadscreen, MinuteHandErasesItselfAndTurnsClockwise) {
    loadstep();
    pixelset dots = colourpixels(1);
    steps(89);
    EXPECT_EQ(colourpixels(HAND), handpixels({{345, 218}, {329, 207}}));
    // Products in single precision would leave the same pixels but not this.
    EXPECT_EQ(minute_hand.x, 0x1.a0002cp+4f);
    EXPECT_EQ(minute_hand.y, 0x1.6fae2p-18f);
    // A whole turn of the eraser leaves the ring, numerals and captions whole.
    steps(270);
    EXPECT_EQ(colourpixels(1), dots);
    expecttexts();
    EXPECT_EQ(colourpixels(0).size() + colourpixels(HAND).size() + dots.size() + colourpixels(2).size() +
                  colourpixels(3).size() + colourpixels(4).size() + colourpixels(10).size(),
              static_cast<size_t>(dos::GFX_W * dos::GFX_H));
}

TEST_F(Loadscreen, EraserIsThickEnoughToTakeWhatAnOldHourHandLeftBeside) {
    loadstep();
    // The hand stands on x 319 from y 193 down; the next one covers it again.
    dos::putpixel(320, 200, HAND);
    dos::putpixel(318, 210, HAND);
    dos::putpixel(321, 200, HAND);
    loadstep();
    EXPECT_EQ(at(320, 200), 0);
    EXPECT_EQ(at(318, 210), 0);
    EXPECT_EQ(at(321, 200), HAND);
    EXPECT_EQ(at(319, 200), HAND);
}

TEST_F(Loadscreen, HourHandTurnsEvery180StepsAndRestartsFromItsStart) {
    steps(179);
    EXPECT_EQ(hour_hand.x, 10.0f);
    EXPECT_EQ(hour_hand.y, 12.0f);
    loadstep();
    EXPECT_EQ(hour_count, 0);
    EXPECT_EQ(hour_hand.x, 10.2079058f);
    EXPECT_EQ(hour_hand.y, 11.8236485f);
    EXPECT_EQ(at(329, 207), HAND);
    EXPECT_EQ(at(330, 206), 0);

    // A restart of graphics puts both hands back; the counts run on.
    dos::closegraph();
    ASSERT_EQ(startgraph(), 0);
    resetclock();
    steps(3);
    EXPECT_EQ(hour_hand.x, 10.0f);
    EXPECT_EQ(hour_hand.y, 12.0f);
    EXPECT_EQ(hour_count, 3);
    EXPECT_EQ(click_count, 3);
    EXPECT_EQ(colourpixels(HAND), handpixels({{320, 193}, {329, 207}}));
}

TEST_F(Loadscreen, ClicksEverySixthStepAcrossRestarts) {
    speakerlog log;
    dos::setdisplay(&log);
    steps(4);
    dos::closegraph();
    ASSERT_EQ(startgraph(), 0);
    resetclock();
    steps(14);
    std::vector<int> want;
    for (int k = 1; k <= 18; ++k) {
        if (k % 6 == 0) want.push_back(100);
        want.push_back(0);
    }
    EXPECT_EQ(log.events, want);
    EXPECT_FALSE(dos::pc().speaker);
    EXPECT_EQ(dos::pc().divisor, 1193181u / 100);
}

// A step whose lines end where the last step's did, and a bar whose end
// stays put, are not drawn again. Run by run, screen by screen, the loading
// screen must be what it is when every step and bar is drawn whole, which a
// pixel drawn before each (where nothing else ever draws) forces; through
// hour turns, a restart, and pixels drawn beside the hands now and then.
TEST_F(Loadscreen, StepsAndBarsLeftOutChangeNoPixelAndNoClick) {
    constexpr int STEPS = 1100;
    constexpr uint32_t TOTAL = STEPS * 2000u + 5000;
    auto screenhash = [] {
        uint64_t h = 14695981039346656037ull;
        const auto* p = &dos::pc().fb[0][0];
        for (size_t k = 0; k < sizeof dos::pc().fb; k += 8) {
            uint64_t w;
            std::memcpy(&w, p + k, 8);
            h = (h ^ w) * 1099511628211ull;
        }
        return h;
    };
    struct outcome {
        std::vector<uint64_t> screens;
        std::vector<int> sounds;
        uint32_t draws;
    };
    auto run = [&](bool whole) {
        speakerlog log;
        dos::setdisplay(&log);
        resetclock();
        hour_count = 0;
        click_count = 0;
        outcome o;
        uint32_t first = dos::pc().gfx_serial;
        uint32_t progress = 0;
        for (int k = 0; k < STEPS; ++k) {
            if (k == 700) {  // a new group: graphics again, the face anew
                dos::closegraph();
                EXPECT_EQ(startgraph(), 0);
                resetclock();
            }
            if (k == 250 || k == 251 || k == 520)  // as an old hour hand could
                for (int d = -12; d <= 12; d += 3) dos::putpixel(CX + d, CY - 12 + d / 2, HAND);
            if (whole) dos::putpixel(0, 0, 0);
            loadstep();
            o.screens.push_back(screenhash());
            progress += 2000;
            if (whole) dos::putpixel(0, 0, 0);
            drawbar(progress, TOTAL);
            o.screens.push_back(screenhash());
        }
        o.draws = dos::pc().gfx_serial - first;
        o.sounds = log.events;
        dos::setdisplay(nullptr);
        return o;
    };
    outcome left_out = run(false);
    dos::closegraph();
    ASSERT_EQ(startgraph(), 0);
    outcome whole = run(true);
    ASSERT_EQ(left_out.screens.size(), whole.screens.size());
    for (size_t k = 0; k < whole.screens.size(); ++k)
        ASSERT_EQ(left_out.screens[k], whole.screens[k]) << (k % 2 ? "bar" : "step") << " " << k / 2;
    EXPECT_EQ(left_out.sounds, whole.sounds);
    // Whole, every step draws its three lines and every bar its one, besides
    // the pixels that force them; left out, some are not drawn.
    EXPECT_LT(left_out.draws, whole.draws - 2 * STEPS - STEPS / 10);
}

struct barcase {
    uint32_t progress, total;
    int end;  // last lit x of row 376
};

TEST_F(Loadscreen, BarSpansProgressOverTheTotalOnRow376) {
    const barcase cases[] = {
        {2000, 618316, 2},          // the first block of the shipped table
        {598000, 618316, 619},      // its last block: tail bytes never count
        {0, 618316, 0},             // a line from 0 to 0 is one pixel
        {4000, 4123, 639},          // past the edge: clipped
        {5000, 100, 639},           // a wrapped sum: no division by zero
        {0xFFFFFFF0u, 640000, 639}, // a quotient past 16 bits stays a full bar
    };
    loadstep();  // leaves the line style the bar relies on
    for (const barcase& c : cases) {
        dos::cleardevice();
        drawbar(c.progress, c.total);
        for (int x = 0; x < dos::GFX_W; ++x) {
            ASSERT_EQ(at(x, 376), x <= c.end ? 12 : 0) << c.progress << "/" << c.total << " x " << x;
            ASSERT_EQ(at(x, 375), 0);
            ASSERT_EQ(at(x, 377), 0);
        }
    }
}

struct rowcase {
    int x1, y1, x2, y2, thickness;
    std::vector<std::pair<int, std::pair<int, int>>> rows;  // y, from x, to x
};

// The bar's rows are filled at once; they must be the pixels any line gets.
TEST(RowLines, AreFilledWholeClippedAndThickenedUpAndDown) {
    const rowcase cases[] = {
        {5, 10, 1, 10, dos::NORM_WIDTH, {{10, {1, 5}}}},
        {7, 3, 7, 3, dos::NORM_WIDTH, {{3, {7, 7}}}},
        {-3, 0, 2, 0, dos::THICK_WIDTH, {{0, {0, 2}}, {1, {0, 2}}}},
        {630, 479, 700, 479, dos::THICK_WIDTH, {{478, {630, 639}}, {479, {630, 639}}}},
        {10, -1, 20, -1, dos::NORM_WIDTH, {}},
        {10, 480, 20, 480, dos::THICK_WIDTH, {{479, {10, 20}}}},
        {-50, 200, -1, 200, dos::NORM_WIDTH, {}},
    };
    ASSERT_EQ(startgraph(), 0);
    for (const rowcase& c : cases) {
        dos::cleardevice();
        dos::setlinestyle(dos::SOLID_LINE, 0, c.thickness);
        dos::setcolor(7);
        dos::line(c.x1, c.y1, c.x2, c.y2);
        pixelset want;
        for (auto [y, span] : c.rows)
            for (int x = span.first; x <= span.second; ++x) want.insert({x, y});
        EXPECT_EQ(colourpixels(7), want) << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
    }
    dos::setlinestyle(dos::SOLID_LINE, 0, dos::NORM_WIDTH);
    dos::closegraph();
}

TEST(Font8x8, EveryPrintableGlyphIsItsOwnAndKeepsItsGap) {
    std::set<std::vector<uint8_t>> seen;
    for (int c = 33; c < 127; ++c) {
        std::vector<uint8_t> g(dos::font8x8[c], dos::font8x8[c] + 8);
        uint8_t any = 0;
        for (uint8_t row : g) any |= row;
        EXPECT_NE(any, 0) << "glyph " << c << " is blank";
        if (c != '_') {
            EXPECT_EQ(any & 0x83, 0) << "glyph " << c << " leaves columns 1-5";
        }
        EXPECT_TRUE(seen.insert(g).second) << "glyph " << c << " repeats another";
    }
    for (int row = 0; row < 8; ++row) EXPECT_EQ(dos::font8x8[' '][row], 0);
}

TEST(Font8x8, TextPaintsOnlySetBitsFromItsTopLeftCorner) {
    int driver = dos::VGA, mode = dos::VGAHI;
    dos::registerbgidriver(dos::egavga_driver);
    dos::initgraph(&driver, &mode, "");
    ASSERT_EQ(dos::graphresult(), dos::grOk);
    dos::fillpixels(5);
    dos::setcolor(14);
    dos::outtextxy(100, 50, "A");
    for (int row = -1; row <= 8; ++row)
        for (int col = -1; col <= 8; ++col) {
            bool set = row >= 0 && row < 8 && col >= 0 && col < 8 && (dos::font8x8['A'][row] & (0x80 >> col));
            EXPECT_EQ(at(100 + col, 50 + row), set ? 14 : 5) << col << "," << row;
        }
    dos::closegraph();
}

}  // namespace
