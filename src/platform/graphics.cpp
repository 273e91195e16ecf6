// The graphics kernel and the speaker on the emulated PC's framebuffer.
#include "platform/graphics.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/console.h"
#include "platform/font8x8.h"
#include "platform/internal.h"

namespace dos {

// Our own driver image: the kernel only checks that it is this one.
const unsigned char egavga_driver[] = "pk\x08\x08" "PEBBLE EGAVGA 640x480x16";

namespace {

constexpr detail::graphicsstate& gfx = detail::the_pc.graphics;
constexpr machine& screen = detail::the_pc.screen;

using framebuffer = uint8_t[GFX_H][GFX_W];

inline bool onscreen(int x, int y) { return static_cast<unsigned>(x) < GFX_W && static_cast<unsigned>(y) < GFX_H; }

// The machine is looked up once a line, not once a pixel.
inline void plot(framebuffer& fb, int x, int y, uint8_t c) {
    if (onscreen(x, y)) fb[y][x] = c;
}

// n pixels of a row in colour c. Rows are short (at most 640 bytes), where
// a memset call for a length the compiler cannot know costs more to start
// than to store: plain 16-byte SSE2 stores are quicker.
inline void fillrow(uint8_t* p, size_t n, uint8_t c) {
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(static_cast<char>(c));
    for (; n >= 16; n -= 16, p += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
#endif
    for (; n > 0; --n) *p++ = c;
}

// ceil(2^32 / n) for every length n of a line on the screen. It exceeds
// 2^32 / n by less than 1, so (m * it) >> 32 is m / n rounded down exactly
// for any m below 2^19: the excess, under m / 2^32 < 2^-13, never reaches the
// next whole number, at least 1 / n > 2^-10 away.
constexpr auto inverses = [] {
    std::array<uint64_t, std::max(GFX_W, GFX_H)> t{};
    for (uint64_t n = 1; n < t.size(); ++n) t[n] = ((uint64_t{1} << 32) + n - 1) / n;
    return t;
}();

// The reference walk: Bresenham's as it is usually written, with an error
// term carried from pixel to pixel and every pixel checked against the
// screen's edges, moved by ox, oy. It draws the lines with a pixel off the
// screen; the fast walks below are held to it, each drawing the pixels it
// would, which the test of lines drawn whole or cut at an edge compares.
// x1, y1 is the end with the smaller major coordinate.
void referenceline(framebuffer& fb, int x1, int y1, int x2, int y2, int ox, int oy, bool steep, uint8_t c) {
    // One step along the major axis each pixel, a is its coordinate and b
    // the minor one: x and y for a line along the rows, y and x for a steep one.
    const int a1 = steep ? y1 : x1, b1 = steep ? x1 : y1, a2 = steep ? y2 : x2, b2 = steep ? x2 : y2;
    const int da = std::abs(a2 - a1), db = std::abs(b2 - b1);
    const int sa = a2 >= a1 ? 1 : -1, sb = b2 >= b1 ? 1 : -1;
    int err = da / 2;
    for (int a = a1, b = b1;; a += sa) {
        plot(fb, (steep ? b : a) + ox, (steep ? a : b) + oy, c);
        if (a == a2) break;
        err -= db;
        if (err < 0) {
            b += sb;
            err += da;
        }
    }
}

// Bresenham's walk from x1, y1 to x2, y2 (the end with the smaller major
// coordinate first), for lines where every pixel lies on the screen: no pixel
// needs a check, and a row is a step of the pointer. With spread, each pixel
// comes with its two copies spread bytes before and after it, as a thick line
// is drawn. The walk's error term after k major steps has taken
// ceil((k * side - length / 2) / length) minor steps; each pixel finds that
// count for itself by a multiplication with the inverse of length, exact for
// any line on the screen, so no pixel waits on the one before, nor on a branch
// whose pattern is the line's slope.
//
// The walk always moves forward along its major axis; its minor step, one
// column or one row either way, is fixed for the line, so each kind of line
// has a walk of its own in which that step is a constant. These are the
// fast walks: they must draw what referenceline above draws.
template <bool THICK, std::ptrdiff_t MAJOR, std::ptrdiff_t MINOR>
void walkline(uint8_t* p, uint32_t length, uint32_t side, std::ptrdiff_t spread, uint8_t c) {
    uint64_t inverse = inverses[length];
    uint32_t numerator = length - 1 - length / 2;  // k * side - length / 2 + length - 1, at k = 0
    for (uint32_t k = 0; k <= length; ++k, numerator += side, p += MAJOR) {
        auto steps = static_cast<std::ptrdiff_t>((numerator * inverse) >> 32);
        uint8_t* at = p + steps * MINOR;
        *at = c;
        if (THICK) at[-spread] = at[spread] = c;
    }
}

template <bool THICK>
void unclippedline(framebuffer& fb, int x1, int y1, int x2, int y2, bool steep, std::ptrdiff_t spread, uint8_t c) {
    auto dx = static_cast<uint32_t>(std::abs(x2 - x1)), dy = static_cast<uint32_t>(std::abs(y2 - y1));
    uint8_t* p = &fb[y1][x1];
    if (steep) {  // down the rows, a column aside now and then
        if (x2 >= x1) walkline<THICK, GFX_W, 1>(p, dy, dx, spread, c);
        else walkline<THICK, GFX_W, -1>(p, dy, dx, spread, c);
    } else {  // along the row, a row up or down now and then
        if (y2 >= y1) walkline<THICK, 1, GFX_W>(p, dx, dy, spread, c);
        else walkline<THICK, 1, -GFX_W>(p, dx, dy, spread, c);
    }
}

// Bresenham from the end with the smaller major coordinate, so that a line
// and its reverse are the same pixels.
void thinline(int x1, int y1, int x2, int y2, int ox, int oy, uint8_t c) {
    framebuffer& fb = screen.fb;
    if (y1 == y2) {  // a row, such as the progress bar redrawn every block: fill it at once
        int y = y1 + oy, from = std::max(std::min(x1, x2) + ox, 0), to = std::min(std::max(x1, x2) + ox, GFX_W - 1);
        if (static_cast<unsigned>(y) < GFX_H && from <= to) fillrow(&fb[y][from], static_cast<size_t>(to - from + 1), c);
        return;
    }
    int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    bool steep = dy > dx;
    if ((!steep && x1 > x2) || (steep && y1 > y2)) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    if (onscreen(x1 + ox, y1 + oy) && onscreen(x2 + ox, y2 + oy)) {
        unclippedline<false>(fb, x1 + ox, y1 + oy, x2 + ox, y2 + oy, steep, 0, c);
        return;
    }
    referenceline(fb, x1, y1, x2, y2, ox, oy, steep, c);
}

// A thick line: the thin one and its copies moved by -cx, -cy and cx, cy.
// When all three lie on the screen, and the line is no row, one walk draws
// them: each copy is the same walk moved.
void thickline(int x1, int y1, int x2, int y2, int cx, int cy, uint8_t c) {
    if (y1 != y2 && onscreen(x1 - cx, y1 - cy) && onscreen(x1 + cx, y1 + cy) && onscreen(x2 - cx, y2 - cy) &&
        onscreen(x2 + cx, y2 + cy)) {
        bool steep = std::abs(y2 - y1) > std::abs(x2 - x1);
        if ((!steep && x1 > x2) || (steep && y1 > y2)) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        unclippedline<true>(screen.fb, x1, y1, x2, y2, steep, std::ptrdiff_t{cy} * GFX_W + cx, c);
        return;
    }
    thinline(x1, y1, x2, y2, 0, 0, c);
    thinline(x1, y1, x2, y2, -cx, -cy, c);
    thinline(x1, y1, x2, y2, cx, cy, c);
}

// A caption drawn over others' cells takes their place.
void remember(int x, int y, uint8_t colour, const char* s) {
    machine& m = screen;
    const int length = static_cast<int>(strnlen(s, CAPTION_CHARS));
    if (length == 0) return;
    int kept = 0;
    for (int k = 0; k < m.caption_count; ++k) {
        const caption& c = m.captions[k];
        bool covered = c.x < x + 8 * length && x < c.x + 8 * c.length && c.y < y + 8 && y < c.y + 8;
        if (!covered) m.captions[kept++] = c;
    }
    if (kept == CAPTION_ROOM) {
        std::memmove(&m.captions[0], &m.captions[1], sizeof m.captions[0] * (CAPTION_ROOM - 1));
        --kept;
    }
    caption& c = m.captions[kept];
    c.x = x;
    c.y = y;
    c.colour = colour;
    c.length = static_cast<uint8_t>(length);
    std::memcpy(c.text, s, static_cast<size_t>(length));
    m.caption_count = kept + 1;
}

void cleardefaults() {
    gfx.colour = 15;
    gfx.thickness = NORM_WIDTH;
}

// The whole screen to colour 0, a new draw count. A screen nothing has drawn
// on since its last clear is black already and left be: each group's loading
// screen clears what its initgraph has just cleared, and a first memset would
// only fault in private copies of framebuffer pages never yet written.
void clearscreen() {
    machine& m = screen;
    if (m.gfx_serial != gfx.blank_serial) std::memset(m.fb, 0, sizeof m.fb);
    m.caption_count = 0;
    gfx.blank_serial = ++m.gfx_serial;
}

}  // namespace

int registerbgidriver(const void* driver) {
    detail::touch();
    if (driver != egavga_driver) {
        gfx.status = -4;  // grInvalidDriver
        return gfx.status;
    }
    gfx.driver_registered = true;
    return VGA;
}

void initgraph(int* driver, int* mode, const char* path) {
    detail::touch();
    (void)path;
    if (!driver || !mode || *driver != VGA || *mode != VGAHI) {
        gfx.status = grNotDetected;
    } else if (!gfx.driver_registered) {
        gfx.status = -3;  // grFileNotFound: we never read a driver from disk
    } else if (detail::disp().graphicsfault()) {
        gfx.status = -5;  // grNoLoadMem
    } else {
        gfx.status = grOk;
    }
    detail::disp().notify(event::initgraph, gfx.status, {});
    if (gfx.status != grOk) return;
    clearscreen();
    screen.graphics = true;
    cleardefaults();
}

int graphresult() {
    int s = gfx.status;
    gfx.status = grOk;
    return s;
}

void closegraph() {
    detail::touch();
    machine& m = screen;
    if (!m.graphics) return;
    detail::disp().notify(event::closegraph, 0, {});
    m.graphics = false;
    m.caption_count = 0;
    gfx.driver_registered = false;
    detail::filltext(0x07);
}

void cleardevice() {
    detail::tick();
    clearscreen();
}

int getmaxx() { return GFX_W - 1; }
int getmaxy() { return GFX_H - 1; }

void setcolor(int colour) { gfx.colour = colour & 15; }

void setlinestyle(int style, unsigned pattern, int thick) {
    (void)style;
    (void)pattern;
    gfx.thickness = thick == THICK_WIDTH ? THICK_WIDTH : NORM_WIDTH;
}

void line(int x1, int y1, int x2, int y2) {
    detail::tick();
    uint8_t c = static_cast<uint8_t>(gfx.colour);
    if (gfx.thickness != THICK_WIDTH)
        thinline(x1, y1, x2, y2, 0, 0, c);
    else if (std::abs(x2 - x1) >= std::abs(y2 - y1))
        thickline(x1, y1, x2, y2, 0, 1, c);
    else
        thickline(x1, y1, x2, y2, 1, 0, c);
    ++screen.gfx_serial;
}

void putpixel(int x, int y, int colour) {
    detail::tick();
    plot(screen.fb, x, y, static_cast<uint8_t>(colour & 15));
    ++screen.gfx_serial;
}

void outtextxy(int x, int y, const char* s) {
    detail::tick();
    uint8_t c = static_cast<uint8_t>(gfx.colour);
    remember(x, y, c, s);
    framebuffer& fb = screen.fb;
    for (; *s; ++s, x += 8) {
        const uint8_t* glyph = font8x8[static_cast<unsigned char>(*s)];
        if (onscreen(x, y) && onscreen(x + 7, y + 7)) {  // the whole cell: rows by pointer
            for (int row = 0; row < 8; ++row) {
                uint8_t* p = &fb[y + row][x];
                for (int col = 0; col < 8; ++col)
                    if (glyph[row] & (0x80 >> col)) p[col] = c;
            }
            continue;
        }
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                if (glyph[row] & (0x80 >> col)) plot(fb, x + col, y + row, c);
    }
    ++screen.gfx_serial;
}

unsigned drawserial() { return screen.gfx_serial; }

void sound(unsigned hz) {
    detail::tick();
    if (hz <= 18) return;
    screen.divisor = PIT_HZ / hz;
    screen.speaker = true;
    detail::disp().notify(event::sound, static_cast<int>(hz), {});
}

void nosound() {
    detail::tick();
    screen.speaker = false;
    detail::disp().notify(event::nosound, 0, {});
    // A close asked for during a long file is acted on here, at the end of
    // a loading-screen step, rather than only once the file is out.
    detail::noticeclose();
}

}  // namespace dos
