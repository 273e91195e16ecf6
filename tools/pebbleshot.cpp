// pebbleshot: draws a screen that pebblesim wrote (--screens: the text
// screen as JSON, the graphics screen as an indexed PNG) as the window shows
// it, through the window's own frame, and writes the picture as a PNG: the
// text mode in 720x400 dots of nine-dot cells, the graphics at 640x480.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/display/window/frame.h"
#include "platform/machine.h"

namespace {

// The quoted strings of the array that follows "key": in the JSON, with
// \" and \\ undone (the only escapes pebblesim writes).
std::vector<std::string> strings(const std::string& json, const std::string& key) {
    std::vector<std::string> out;
    size_t at = json.find("\"" + key + "\"");
    if (at == std::string::npos) return out;
    at = json.find('[', at);
    size_t end = json.find(']', at);
    while (at != std::string::npos && at < end) {
        size_t open = json.find('"', at + 1);
        if (open == std::string::npos || open > end) break;
        std::string s;
        size_t k = open + 1;
        for (; k < json.size() && json[k] != '"'; ++k) s += json[k] == '\\' ? json[++k] : json[k];
        out.push_back(s);
        at = k;
        end = json.find(']', at);
    }
    return out;
}

// The value of two hexadecimal digits, or -1 when they are not two.
int hexpair(const std::string& s, size_t at) {
    int v = 0;
    for (size_t k = at; k < at + 2; ++k) {
        char c = s[k];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

bool readtext(const std::string& path, dos::machine& m) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    auto rows = strings(all.str(), "rows");
    auto attrs = strings(all.str(), "attrs");
    if (rows.size() != dos::TEXT_ROWS || attrs.size() != dos::TEXT_ROWS) return false;
    for (int r = 0; r < dos::TEXT_ROWS; ++r) {
        auto chars = dos::cp437fromutf8(rows[static_cast<size_t>(r)]);
        const std::string& a = attrs[static_cast<size_t>(r)];
        if (chars.size() != dos::TEXT_COLS || a.size() != 2 * dos::TEXT_COLS) return false;
        for (int c = 0; c < dos::TEXT_COLS; ++c) {
            int attr = hexpair(a, static_cast<size_t>(2 * c));
            if (attr < 0) return false;
            m.text[r][c].ch = static_cast<uint8_t>(chars[static_cast<size_t>(c)]);
            m.text[r][c].attr = static_cast<uint8_t>(attr);
        }
    }
    m.graphics = false;
    return true;
}

bool readgraphics(const std::string& path, dos::machine& m) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    if (img.width != dos::GFX_W || img.height != dos::GFX_H) {
        png_image_free(&img);
        return false;
    }
    // Read as grey would lose the indices: read the colours and find each
    // one's index in the VGA's palette.
    img.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) return false;
    for (int y = 0; y < dos::GFX_H; ++y)
        for (int x = 0; x < dos::GFX_W; ++x) {
            const png_byte* p = &rgb[3 * (static_cast<size_t>(y) * dos::GFX_W + static_cast<size_t>(x))];
            uint32_t colour = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
            uint8_t index = 0;
            for (uint8_t i = 0; i < 16; ++i)
                if (dos::vga_palette[i] == colour) index = i;
            m.fb[y][x] = index;
        }
    m.graphics = true;
    return true;
}

bool writepicture(const std::string& path, const dos::machine& m) {
    std::vector<uint32_t> px(dos::FRAME_PIXELS);
    // The cursor and blinking characters as the window shows them half the
    // time: here in their shown phase, the cursor hidden.
    dos::drawframe(m, px.data(), false, true);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(dos::framewidth(m));
    img.height = static_cast<png_uint_32>(dos::frameheight(m));
    img.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB, little-endian
    return png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: pebbleshot SCREEN.json|SCREEN.png OUT.png\n", stderr);
        return 2;
    }
    auto m = std::make_unique<dos::machine>();
    std::string in = argv[1];
    bool text = in.size() > 5 && in.compare(in.size() - 5, 5, ".json") == 0;
    if (!(text ? readtext(in, *m) : readgraphics(in, *m))) {
        std::fprintf(stderr, "pebbleshot: %s is no screen that pebblesim wrote\n", argv[1]);
        return 1;
    }
    if (!writepicture(argv[2], *m)) {
        std::fprintf(stderr, "pebbleshot: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
