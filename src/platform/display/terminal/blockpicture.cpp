// The graphics screen in block symbols of the program's own.
#include "platform/display/terminal/blockpicture.h"

#include <algorithm>
#include <utility>

#include "platform/cp437.h"

namespace dos {

namespace {

// The quadrant symbols, indexed by the points in the foreground colour:
// 1 top left, 2 top right, 4 bottom left, 8 bottom right.
constexpr const char* QUADRANTS[16] = {
    " ",            "\u2598", "\u259D", "\u2580", "\u2596", "\u258C", "\u259E", "\u259B",
    "\u2597",       "\u259A", "\u2590", "\u259C", "\u2584", "\u2599", "\u259F", "\u2588",
};

int distance(unsigned a, unsigned b) {
    const uint32_t p = vga_palette[a], q = vga_palette[b];
    int d = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int e = static_cast<int>(p >> shift & 0xFF) - static_cast<int>(q >> shift & 0xFF);
        d += e * e;
    }
    return d;
}

}  // namespace

void blockpicture::fit(int cols, int rows, int xpix, int ypix) {
    int cell_w = xpix > 0 && cols > 0 ? xpix / cols : 0;
    int cell_h = ypix > 0 && rows > 0 ? ypix / rows : 0;
    if (cell_w <= 0 || cell_h <= 0) {
        cell_w = 10;
        cell_h = 20;
    }
    // As wide as the terminal unless that makes it too tall.
    w_ = std::max(1, cols);
    h_ = (w_ * cell_w * GFX_H + cell_h * GFX_W / 2) / (cell_h * GFX_W);
    if (h_ > rows) {
        h_ = std::max(1, rows);
        w_ = std::min(w_, (h_ * cell_h * GFX_W + cell_w * GFX_H / 2) / (cell_w * GFX_H));
    }
    h_ = std::max(1, h_);
    w_ = std::max(1, w_);
    left_ = std::max(0, (cols - w_) / 2);
    top_ = std::max(0, (rows - h_) / 2);
    shown_.clear();
}

// The colour of point (px, py) of the picture's grid of points.
uint8_t blockpicture::point(const machine& m, int px, int py) const {
    const int across = style_.utf8 ? 2 : 1;
    const int pw = w_ * across, ph = h_ * across;
    const int x0 = px * GFX_W / pw, x1 = std::max(x0 + 1, (px + 1) * GFX_W / pw);
    const int y0 = py * GFX_H / ph, y1 = std::max(y0 + 1, (py + 1) * GFX_H / ph);
    int count[16] = {};
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) ++count[m.fb[y][x] & 15];
    uint8_t best = 0;
    for (uint8_t c = 1; c < 16; ++c)
        if (count[c] > count[best] || (best == 0 && count[c] > 0)) best = c;
    return best;
}

void blockpicture::frame(const machine& m, std::string& out) {
    std::vector<std::string> rows(static_cast<size_t>(h_));
    for (int cy = 0; cy < h_; ++cy) {
        std::string& row = rows[static_cast<size_t>(cy)];
        int fg_now = -1, bg_now = -1;
        for (int cx = 0; cx < w_; ++cx) {
            unsigned fg = 0, bg = 0, bits = 0;
            if (!style_.utf8) {
                bg = point(m, cx, cy);
            } else {
                uint8_t p[4];
                for (int i = 0; i < 4; ++i) p[i] = point(m, cx * 2 + (i & 1), cy * 2 + (i >> 1));
                // The two colours most of the points have, the first met
                // winning a tie.
                int count[16] = {};
                for (uint8_t c : p) ++count[c];
                fg = p[0];
                for (uint8_t c : p)
                    if (count[c] > count[fg]) fg = c;
                bg = fg;
                for (uint8_t c : p)
                    if (c != fg && (bg == fg || count[c] > count[bg])) bg = c;
                // The screen is drawn on black: black stays behind.
                if (fg == 0 && bg != 0) std::swap(fg, bg);
                for (int i = 0; i < 4; ++i) {
                    const unsigned c = p[i];
                    if (c == fg || (c != bg && distance(c, fg) < distance(c, bg))) bits |= 1u << i;
                }
                // A cell of one colour is a blank on that colour.
                if (bits == 15 || fg == bg) {
                    bg = fg;
                    bits = 0;
                }
            }
            // A blank shows only its background.
            const bool blank = bits == 0;
            if (static_cast<int>(bg) != bg_now || (!blank && static_cast<int>(fg) != fg_now)) {
                appendcolours(row, blank && fg_now >= 0 ? static_cast<unsigned>(fg_now) : fg, bg, style_);
                if (!blank || fg_now < 0) fg_now = static_cast<int>(fg);
                bg_now = static_cast<int>(bg);
            }
            row += style_.utf8 ? QUADRANTS[bits] : " ";
        }
    }
    appendchangedrows(out, rows, shown_, left_, top_);
}

}  // namespace dos
