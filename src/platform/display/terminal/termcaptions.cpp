/*
 * Turns the captions drawn in the framebuffer into terminal text. placecaptions picks the cells
 * and records, through glyphshown, which characters are still intact; maskcaptions and
 * appendcaptions both follow that record, so the glyphs cleared from the picture are the ones
 * written as letters. Both look captions up again by index, so the machine's captions must stay
 * unchanged between the calls.
 */
#include "platform/display/terminal/termcaptions.h"

#include <algorithm>
#include <cmath>

#include "platform/font8x8.h"

namespace dos {

namespace {

constexpr int GLYPH = 8;  // outtextxy's glyphs are 8x8 pixels

}  // namespace

bool glyphshown(const machine& m, const caption& c, int k) {
    const int x0 = c.x + GLYPH * k, y0 = c.y;
    if (x0 < 0 || y0 < 0 || x0 + GLYPH > GFX_W || y0 + GLYPH > GFX_H) return false;
    const uint8_t* glyph = font8x8[static_cast<unsigned char>(c.text[k])];
    // A blank has no pixels of its own: it shows while its cell is empty.
    const bool blank = std::all_of(glyph, glyph + GLYPH, [](uint8_t row) { return row == 0; });
    for (int y = 0; y < GLYPH; ++y)
        for (int x = 0; x < GLYPH; ++x) {
            const uint8_t px = m.fb[y0 + y][x0 + x];
            // A set bit must have the caption's colour; a clear bit matters only in a blank, so
            // drawing behind a letter does not hide it.
            if ((glyph[y] & (0x80 >> x)) ? px != c.colour : blank && px != 0) return false;
        }
    return true;
}

std::vector<placedcaption> placecaptions(const machine& m, const cellarea& area) {
    std::vector<placedcaption> placed;
    for (int k = 0; k < m.caption_count; ++k) {
        const caption& c = m.captions[k];
        const int mid_y = c.y + GLYPH / 2;
        if (mid_y < 0 || mid_y >= GFX_H || c.x >= GFX_W || c.x + GLYPH * c.length <= 0) continue;
        const int n = std::min(static_cast<int>(c.length), area.cols);
        // Scales the middle, not the left edge: 10 characters centred on the screen in 80 columns
        // give mid_x 40 and col 35.
        const double mid_x = (c.x + GLYPH * c.length / 2.0) * area.cols / GFX_W;
        int col = static_cast<int>(std::lround(mid_x - n / 2.0));
        // n is at most area.cols, so the upper bound cannot fall below 0, as std::clamp requires.
        col = std::clamp(col, 0, area.cols - n);
        placedcaption p{k, area.left + col, area.top + mid_y * area.rows / GFX_H, std::string(c.text, n), {}};
        for (int i = 0; i < n; ++i) p.shown.push_back(glyphshown(m, c, i));
        placed.push_back(std::move(p));
    }
    return placed;
}

void maskcaptions(const machine& m, const std::vector<placedcaption>& placed, uint8_t (&fb)[GFX_H][GFX_W]) {
    for (const placedcaption& p : placed) {
        const caption& c = m.captions[p.source];
        for (size_t i = 0; i < p.shown.size(); ++i) {
            if (!p.shown[i]) continue;
            const uint8_t* glyph = font8x8[static_cast<unsigned char>(c.text[i])];
            const int x0 = c.x + GLYPH * static_cast<int>(i);
            // Needs no bounds check: glyphshown accepts only glyphs wholly on the screen.
            for (int y = 0; y < GLYPH; ++y)
                for (int x = 0; x < GLYPH; ++x)
                    if (glyph[y] & (0x80 >> x)) fb[c.y + y][x0 + x] = 0;
        }
    }
}

void appendcaptions(std::string& out, const machine& m, const std::vector<placedcaption>& placed,
                    const termstyle& style) {
    for (const placedcaption& p : placed) {
        const uint8_t attr = m.captions[p.source].colour & 15;
        bool moved = false;
        for (size_t i = 0; i < p.text.size(); ++i) {
            if (!p.shown[i]) {
                // A gap ends the run, so the next shown character moves the cursor again and the
                // picture's cells between stay untouched.
                moved = false;
                continue;
            }
            if (!moved) {
                appendmove(out, p.col + static_cast<int>(i), p.row);
                appendsgr(out, attr, style);
                moved = true;
            }
            appendglyph(out, static_cast<unsigned char>(p.text[i]), style);
        }
    }
    if (!placed.empty()) out += "\x1b[0m";
}

}  // namespace dos
