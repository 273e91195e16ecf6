// A small terminal for tests: the launcher's terminal display as it shows.
#include "termgrid.h"

#include <cstdlib>

namespace harness {

namespace {

// Fields end at a semicolon, and the one appended here closes the last. "1;;3" gives 1, -1, 3, and
// an empty string gives a single -1. Characters other than digits are dropped, so "?1049" gives
// 1049.
std::vector<int> params(const std::string& p) {
    std::vector<int> v;
    std::string cur;
    for (char c : p + ";") {
        if (c == ';') {
            v.push_back(cur.empty() ? -1 : std::atoi(cur.c_str()));
            cur.clear();
        } else if (c >= '0' && c <= '9') {
            cur += c;
        }
    }
    return v;
}

}  // namespace

void termgrid::feed(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
            size_t j = i + 2;
            while (j < s.size() && (s[j] < 0x40 || s[j] > 0x7e)) ++j;
            // A sequence cut off at the end of s is dropped, not kept for the next call, so a
            // caller has to pass each sequence whole.
            if (j >= s.size()) return;
            const std::string p = s.substr(i + 2, j - i - 2);
            const char final = s[j];
            std::vector<int> v = params(p);
            auto arg = [&](size_t k, int def) { return k < v.size() && v[k] > 0 ? v[k] : def; };
            if (!p.empty() && p[0] == '?') {
                if ((final == 'h' || final == 'l') && v.size() == 1 && v[0] == 1049) {
                    // Saved before the flag changes, and only when the alternate screen was on.
                    // Both screens share one grid: switching neither swaps nor clears the cells.
                    if (final == 'l' && alternate) left_alternate.push_back(cells);
                    alternate = final == 'h';
                }
            } else if (final == 'H') {  // CUP
                // Zero and missing numbers count as 1, and large ones stop at the edge: "5;10H"
                // gives y 4 and x 9, "H" alone the top left corner.
                y = std::min(rows, arg(0, 1)) - 1;
                x = std::min(cols, arg(1, 1)) - 1;
            } else if (final == 'J' && arg(0, 0) == 2) {  // ED -- the whole screen
                for (auto& cell : cells) cell = termcell{" ", pen.fg, pen.bg};
            } else if (final == 'm') {  // SGR
                for (size_t k = 0; k < v.size(); ++k) {
                    int n = v[k] < 0 ? 0 : v[k];
                    if (n == 0) pen.fg = 7, pen.bg = 0;
                    else if (n >= 30 && n <= 37) pen.fg = n - 30;
                    else if (n >= 90 && n <= 97) pen.fg = n - 90 + 8;
                    else if (n >= 40 && n <= 47) pen.bg = n - 40;
                    else if (n >= 100 && n <= 107) pen.bg = n - 100 + 8;
                    else if ((n == 38 || n == 48) && k + 1 < v.size() && v[k + 1] == 2) {
                        (n == 38 ? pen.fg : pen.bg) = -1;
                        // With the loop's own step this passes all five numbers of 38;2;r;g;b;
                        // otherwise a red of 31 would be taken for a colour code.
                        k += 4;
                    } else if ((n == 38 || n == 48) && k + 1 < v.size() && v[k + 1] == 5) {
                        (n == 38 ? pen.fg : pen.bg) = v.size() > k + 2 ? v[k + 2] : 0;
                        k += 2;
                    }
                }
            }
            i = j + 1;
            continue;
        }
        if (c == 0x1b) {
            // ESC _ ... ESC \ and ESC P ... ESC \ carry images: skipped.
            if (i + 1 < s.size() && (s[i + 1] == '_' || s[i + 1] == 'P')) {
                // An image without its terminator swallows the rest of s.
                size_t end = s.find("\x1b\\", i + 2);
                i = end == std::string::npos ? s.size() : end + 2;
            } else {
                i += 2;
            }
            continue;
        }
        if (c == '\r') {
            x = 0;
            ++i;
            continue;
        }
        // Moves down without touching the column. On the last row nothing scrolls.
        if (c == '\n') {
            if (y < rows - 1) ++y;
            ++i;
            continue;
        }
        if (c < 0x20) {
            ++i;
            continue;
        }
        // A lead byte and its continuation bytes make one glyph, and each glyph takes one cell,
        // wide characters included.
        size_t n = 1;
        while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
        if (x < cols && y < rows) {
            termcell& cell = cells[static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)];
            // The pen brings the colours; its own glyph is replaced on the next line.
            cell = pen;
            cell.glyph = s.substr(i, n);
        }
        if (x < cols - 1) ++x;  // the launcher writes with autowrap off
        i += n;
    }
}

std::string glyphs(const std::vector<termcell>& cells, int cols, int row) {
    std::string t;
    for (int col = 0; col < cols; ++col)
        t += cells[static_cast<size_t>(row) * static_cast<size_t>(cols) + static_cast<size_t>(col)].glyph;
    return t;
}

std::string termgrid::text(int row) const { return glyphs(cells, cols, row); }

}  // namespace harness
