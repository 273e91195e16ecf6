// pebbleicon: the production's icon, drawn from the title screen itself.
// The title screen is drawn on the emulated PC and composed through the
// window's own frame, nine-dot cells of its font; the logo's light red
// glyphs are cut out of it and set on a dark square at each size the icon
// theme asks for. Writes DIR/NxN/apps/NAME.png for each size and the
// window's own icon as a C++ source (windowicon.h).
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "platform/cp437.h"
#include "platform/display/window/frame.h"
#include "platform/display/window/windowicon.h"
#include "platform/machine.h"

namespace {

// The hicolor theme's sizes of an application's icon: 48 at least, the
// rest for menus, panels and large views.
constexpr int SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256};
constexpr int LOGO_ROWS = 6;
constexpr uint32_t TILE = 0xFF000000u;  // the text screen's black
// Samples a side of one icon pixel, to find how much of it the logo covers.
constexpr int SAMPLES = 8;

struct logo {
    std::vector<bool> ink;  // set dots, row by row
    int w = 0, h = 0;
    uint32_t colour = 0;
};

// The logo's glyphs as the window draws them: the dots of the cells that
// hold them, from the first column any of its rows uses to the last.
logo cutlogo() {
    drawtitle();
    const dos::machine& m = dos::pc();
    std::vector<uint32_t> px(dos::FRAME_PIXELS);
    dos::drawframe(m, px.data(), false, true);
    int first = dos::TEXT_COLS, last = -1;
    for (int r = 0; r < LOGO_ROWS; ++r)
        for (int c = 0; c < dos::TEXT_COLS; ++c)
            if (m.text[r][c].ch != ' ') {
                first = std::min(first, c);
                last = std::max(last, c);
            }
    logo l;
    if (last < first) return l;
    l.colour = dos::vga_palette[m.text[0][first].attr & 15] | 0xFF000000u;
    l.w = (last - first + 1) * dos::CELL_W;
    l.h = LOGO_ROWS * dos::CELL_H;
    const uint32_t blank = px[0];
    for (int y = 0; y < l.h; ++y)
        for (int x = 0; x < l.w; ++x)
            l.ink.push_back(px[static_cast<size_t>(y) * dos::TEXT_W + static_cast<size_t>(first * dos::CELL_W + x)] != blank);
    return l;
}

// The icon of size by size pixels, 0xAARRGGBB: a dark tile with rounded
// corners, the logo across it at seven eighths of its width. Each pixel's
// share of ink is sampled, and its square root taken, so that the logo's
// one-dot lines still show at the smallest sizes.
std::vector<uint32_t> compose(const logo& l, int size) {
    const double lw = size * 7.0 / 8.0, lh = lw * l.h / l.w;
    const double lx = (size - lw) / 2, ly = (size - lh) / 2;
    const double radius = size / 8.0;
    std::vector<uint32_t> out(static_cast<size_t>(size) * static_cast<size_t>(size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int inside = 0, inked = 0;
            for (int sy = 0; sy < SAMPLES; ++sy)
                for (int sx = 0; sx < SAMPLES; ++sx) {
                    const double px = x + (sx + 0.5) / SAMPLES, py = y + (sy + 0.5) / SAMPLES;
                    // Outside a corner's quarter circle lies off the tile.
                    const double cx = std::clamp(px, radius, size - radius), cy = std::clamp(py, radius, size - radius);
                    if ((px - cx) * (px - cx) + (py - cy) * (py - cy) > radius * radius) continue;
                    ++inside;
                    const int dx = static_cast<int>(std::floor((px - lx) * l.w / lw));
                    const int dy = static_cast<int>(std::floor((py - ly) * l.h / lh));
                    if (dx >= 0 && dy >= 0 && dx < l.w && dy < l.h && l.ink[static_cast<size_t>(dy * l.w + dx)]) ++inked;
                }
            const double share = std::sqrt(static_cast<double>(inked) / (SAMPLES * SAMPLES));
            auto channel = [&](int shift) {
                const double ink = (l.colour >> shift) & 0xFF, tile = (TILE >> shift) & 0xFF;
                return static_cast<uint32_t>(std::lround(tile + (ink - tile) * std::min(1.0, share))) << shift;
            };
            const auto alpha = static_cast<uint32_t>(std::lround(255.0 * inside / (SAMPLES * SAMPLES)));
            out[static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)] =
                alpha << 24 | channel(16) | channel(8) | channel(0);
        }
    return out;
}

bool writepng(const std::filesystem::path& path, const std::vector<uint32_t>& px, int size) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(size);
    img.height = static_cast<png_uint_32>(size);
    img.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB, little-endian
    return png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr) != 0;
}

bool writesource(const std::filesystem::path& path, const std::vector<uint32_t>& px) {
    std::ofstream out(path);
    out << "// Made by tools/pebbleicon from the title screen's logo: the window's icon.\n"
           "#include \"platform/display/window/windowicon.h\"\n\n"
           "namespace dos {\n\n"
           "const uint32_t window_icon[WINDOW_ICON_SIZE * WINDOW_ICON_SIZE] = {\n";
    char word[16];
    for (size_t k = 0; k < px.size(); ++k) {
        std::snprintf(word, sizeof word, "0x%08x,", px[k]);
        out << (k % 8 == 0 ? "    " : " ") << word << (k % 8 == 7 ? "\n" : "");
    }
    out << "};\n\n}  // namespace dos\n";
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: pebbleicon HICOLOR_DIR NAME WINDOWICON.cpp\n", stderr);
        return 2;
    }
    const logo l = cutlogo();
    if (l.w == 0) {
        std::fputs("pebbleicon: the title screen has no logo\n", stderr);
        return 1;
    }
    const std::filesystem::path dir = argv[1];
    for (int size : SIZES) {
        const auto apps = dir / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        std::error_code ec;
        std::filesystem::create_directories(apps, ec);
        if (!writepng(apps / (std::string(argv[2]) + ".png"), compose(l, size), size)) {
            std::fprintf(stderr, "pebbleicon: cannot write the %dx%d icon in %s\n", size, size, apps.c_str());
            return 1;
        }
    }
    if (!writesource(argv[3], compose(l, dos::WINDOW_ICON_SIZE))) {
        std::fprintf(stderr, "pebbleicon: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
