// The loading screen: captions, a clock whose minute hand turns one degree a
// block, and the progress bar. The clock is paced by the copying alone.
//
// The geometry is kept in single precision on purpose, every stored value
// rounded to float and each product and sum formed in double: the ring of
// dots is built by 360 turns of one vector, so any other rounding moves the
// dots by a pixel.
#include <cmath>
#include <cstdint>

#include "loading/clock.h"
#include "platform/graphics.h"
#include "loading/loading.h"

namespace {

constexpr int16_t HOUR_STEPS = 180;
constexpr int16_t CLICK_STEPS = 6;
constexpr unsigned CLICK_HZ = 100;
constexpr int BAR_Y = 376;
constexpr uint32_t BAR_SPAN = 640;
constexpr int FACE_DOTS = 360;
constexpr float DOT_RADIUS = 44.0f;
constexpr float HAND_RADIUS = 40.0f;

constexpr int DIAL_COLOUR = 3;
constexpr int DOT_COLOUR = 1;
constexpr int HAND_COLOUR = 57;  // light blue: only the low four bits count
constexpr int BAR_COLOUR = 60;   // light red

struct numeral {
    const char* text;
    int x, y;
};

// Laid out by hand for 640x480, inside the ring and beyond the minute hand.
constexpr numeral dial_numerals[] = {
    {"12", 311, 180}, {"1", 336, 186}, {"2", 347, 198},  {"3", 352, 213},
    {"4", 350, 228},  {"5", 339, 244}, {"6", 316, 253},  {"7", 293, 244},
    {"8", 282, 228},  {"9", 280, 213}, {"10", 282, 198}, {"11", 292, 187},
};

// One degree clockwise on screen. Both components come from the old vector.
clock_vector turned(clock_vector v) {
    double c = clock_cos, s = clock_sin, x = v.x, y = v.y;
    return {static_cast<float>(x * c - y * s), static_cast<float>(x * s + y * c)};
}

// Screen coordinates truncate toward zero and keep their low 16 bits.
int16_t screenx(clock_vector v) {
    return static_cast<int16_t>(static_cast<int32_t>(static_cast<double>(clock_cx) + v.x));
}

int16_t screeny(clock_vector v) {
    return static_cast<int16_t>(static_cast<int32_t>(static_cast<double>(clock_cy) - v.y));
}

void handline(clock_vector v) { dos::line(clock_cx, clock_cy, screenx(v), screeny(v)); }

// Where a step's three lines from the dial centre end: the eraser's, the
// minute hand's and the hour hand's. A step whose ends are the last step's
// would set the same pixels to the same colours, so it is skipped, as is a
// bar whose end stays put, while drawserial() says nothing else has drawn
// (the bar's row is clear of the hands). The minute hand's tip moves about
// half a pixel a step, so many steps skip.
struct handends {
    int16_t erased_x, erased_y, minute_x, minute_y, hour_x, hour_y;
    bool operator==(const handends&) const = default;
};

struct drawnstate {
    unsigned serial = 0;   // the draw count as the loading screen's drawing left it
    bool hands = false;    // the last step's lines are these
    handends ends{};
    bool bar = false;      // the bar is drawn up to bar_x
    uint32_t bar_x = 0;
};
drawnstate drawn;

// Whether the screen is as the loading screen's own drawing left it; when
// not, nothing it drew is taken as still there.
bool untouched() {
    if (dos::drawserial() == drawn.serial) return true;
    drawn.hands = drawn.bar = false;
    return false;
}

void drawdial() {
    dos::setcolor(DIAL_COLOUR);
    for (const numeral& n : dial_numerals) dos::outtextxy(n.x, n.y, n.text);
}

void drawface() {
    float pi = static_cast<float>(4.0 * std::atan(1.0));
    float angle = static_cast<float>((-1.0 * pi) / 180.0);
    clock_cos = static_cast<float>(std::cos(static_cast<double>(angle)));
    clock_sin = static_cast<float>(std::sin(static_cast<double>(angle)));
    clock_cx = static_cast<int16_t>(dos::getmaxx() / 2);
    clock_cy = static_cast<int16_t>(dos::getmaxy() / 2 - 20);
    minute_hand = {0.0f, DOT_RADIUS};

    dos::cleardevice();
    dos::setcolor(2);
    dos::outtextxy(222, 40, "Loading and Unpacking...");
    dos::setcolor(10);
    dos::outtextxy(270, 276, "EMBERS RONDO");
    dos::setcolor(4);
    dos::outtextxy(0, 380, "0%");
    dos::outtextxy(280, 380, "50%");
    dos::outtextxy(580, 380, "100%");

    for (int k = 0; k < FACE_DOTS; ++k) {
        minute_hand = turned(minute_hand);
        dos::putpixel(screenx(minute_hand), screeny(minute_hand), DOT_COLOUR);
    }
    clock_state = 1;
    drawdial();
}

}  // namespace

int16_t clock_state = 0;
int16_t clock_cx = 0, clock_cy = 0;
float clock_cos = 0.0f, clock_sin = 0.0f;
clock_vector minute_hand = {0.0f, 0.0f};
clock_vector hour_hand = {0.0f, 0.0f};
int16_t hour_count = 0;
int16_t click_count = 0;

void resetclock() { clock_state = 0; }

void loadstep() {
    if (clock_state == 0) drawface();
    untouched();  // a new face, or anything else drawn, forgets the hands and bar
    if (clock_state == 1) {
        clock_state = 2;
        minute_hand = {0.0f, HAND_RADIUS - 14.0f};
        hour_hand = {10.0f, 12.0f};
    }
    clock_vector next = turned(minute_hand);
    ++hour_count;
    ++click_count;
    // The old hour hand is not erased: one degree seldom moves its tip, and
    // the redraw below restores what the minute hand's eraser took.
    bool hour_turns = hour_count == HOUR_STEPS;
    clock_vector hour = hour_turns ? turned(hour_hand) : hour_hand;
    handends ends{screenx(minute_hand), screeny(minute_hand), screenx(next), screeny(next), screenx(hour), screeny(hour)};
    bool again = drawn.hands && ends == drawn.ends;

    if (!again) {
        dos::setlinestyle(dos::SOLID_LINE, 0, dos::THICK_WIDTH);
        dos::setcolor(0);
        handline(minute_hand);
    }
    dos::setlinestyle(dos::SOLID_LINE, 0, dos::NORM_WIDTH);
    minute_hand = next;
    dos::setcolor(HAND_COLOUR);
    if (!again) handline(minute_hand);

    if (click_count == CLICK_STEPS) {
        click_count = 0;
        dos::sound(CLICK_HZ);
    }
    if (hour_turns) {
        hour_count = 0;
        hour_hand = hour;
    }
    if (!again) handline(hour_hand);  // in the minute hand's colour, still set
    drawn.hands = true;
    drawn.ends = ends;
    drawn.serial = dos::drawserial();
    // The click lasts only as long as the hour hand takes to draw.
    dos::nosound();
}

void drawbar(uint32_t progress, uint32_t total) {
    // A total under 640 only comes from a sum that wrapped round, and must
    // not divide by zero. A bar past the right edge ends there anyway; cut
    // short, a huge quotient cannot wrap its 16-bit coordinate backwards.
    uint32_t unit = total / BAR_SPAN;
    if (unit == 0) unit = 1;
    uint32_t x = progress / unit;
    if (x > BAR_SPAN - 1) x = BAR_SPAN - 1;
    dos::setcolor(BAR_COLOUR);
    if (untouched() && drawn.bar && drawn.bar_x == x) return;
    dos::line(0, BAR_Y, static_cast<int>(x), BAR_Y);
    drawn.bar = true;
    drawn.bar_x = x;
    drawn.serial = dos::drawserial();
}
