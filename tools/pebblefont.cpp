// pebblefont: writes the window's text font as C++ source, taking the 8x16
// glyph of each code page 437 character from console fonts (PSF, version 1
// or 2, gzipped or not) by their Unicode tables, so that the program carries
// its font and reads no file when it runs.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"

namespace {

struct font {
    std::string name;
    std::vector<std::vector<uint8_t>> glyphs;  // 16 rows of one byte each
    std::map<char32_t, size_t> index;          // the first glyph that shows a code point
};

bool slurp(const char* path, std::string& out) {
    gzFile f = gzopen(path, "rb");  // reads a plain file as it is
    if (!f) return false;
    char buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    bool ok = n == 0;
    gzclose(f);
    return ok;
}

uint32_t le32(const std::string& d, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(d[at + static_cast<size_t>(i)]);
    return v;
}

// Reads a PSF font of 8x16 glyphs with a Unicode table; an empty string on
// success, else what is wrong.
std::string readpsf(const char* path, font& f) {
    f.name = path;
    std::string d;
    if (!slurp(path, d)) return "cannot read it";
    size_t count, height, width, bytes, table;
    bool psf2 = d.size() >= 32 && le32(d, 0) == 0x864AB572u;
    if (psf2) {
        size_t header = le32(d, 8);
        count = le32(d, 16);
        bytes = le32(d, 20);
        height = le32(d, 24);
        width = le32(d, 28);
        if (!(le32(d, 12) & 1)) return "it has no Unicode table";
        f.glyphs.resize(count);
        for (size_t i = 0; i < count && header + (i + 1) * bytes <= d.size(); ++i)
            f.glyphs[i].assign(d.begin() + static_cast<long>(header + i * bytes),
                               d.begin() + static_cast<long>(header + (i + 1) * bytes));
        table = header + count * bytes;
    } else if (d.size() >= 4 && static_cast<uint8_t>(d[0]) == 0x36 && static_cast<uint8_t>(d[1]) == 0x04) {
        auto mode = static_cast<uint8_t>(d[2]);
        count = mode & 1 ? 512 : 256;
        height = bytes = static_cast<uint8_t>(d[3]);
        width = 8;
        if (!(mode & 6)) return "it has no Unicode table";
        f.glyphs.resize(count);
        for (size_t i = 0; i < count && 4 + (i + 1) * bytes <= d.size(); ++i)
            f.glyphs[i].assign(d.begin() + static_cast<long>(4 + i * bytes),
                               d.begin() + static_cast<long>(4 + (i + 1) * bytes));
        table = 4 + count * bytes;
    } else {
        return "it is not a PSF font";
    }
    if (width != 8 || height != 16 || bytes != 16) return "its glyphs are not 8x16";
    if (table > d.size()) return "it ends inside its glyphs";
    // Each glyph's entry lists the code points it shows, then sequences of
    // combining characters (after FFFE, or FE in UTF-8), then FFFF (FF).
    size_t p = table;
    for (size_t g = 0; g < count && p < d.size(); ++g) {
        bool sequences = false;
        for (;;) {
            if (psf2) {
                if (p >= d.size()) break;
                auto b = static_cast<uint8_t>(d[p]);
                if (b == 0xFF) { ++p; break; }
                if (b == 0xFE) { ++p; sequences = true; continue; }
                char32_t u = dos::nextutf8(d, p);
                if (!sequences && u) f.index.emplace(u, g);
            } else {
                if (p + 2 > d.size()) { p = d.size(); break; }
                char32_t u = static_cast<uint8_t>(d[p]) | static_cast<uint8_t>(d[p + 1]) << 8;
                p += 2;
                if (u == 0xFFFF) break;
                if (u == 0xFFFE) { sequences = true; continue; }
                if (!sequences) f.index.emplace(u, g);
            }
        }
    }
    return "";
}

// The glyph of code point u from the first font that has one, or null.
const std::vector<uint8_t>* findglyph(const std::vector<font>& fonts, char32_t u, std::string* from) {
    if (!u) return nullptr;
    for (const font& f : fonts) {
        auto i = f.index.find(u);
        if (i != f.index.end()) {
            *from = f.name.substr(f.name.rfind('/') + 1);
            return &f.glyphs[i->second];
        }
    }
    return nullptr;
}

}  // namespace

// The notice of the fonts the glyphs come from, which travels with them.
constexpr const char* FONT_NOTICE =
    "// Copyright © 2000, 2001 by Dmitry Bolkhovityanov.  All Rights Reserved.\n"
    "//\n"
    "// Permission is hereby granted, free of charge, to any person obtaining a copy\n"
    "// of this software and associated documentation files (the \"Software\"), to deal\n"
    "// in the Software without restriction, including without limitation the rights\n"
    "// to use, copy, modify, merge, publish, distribute, sublicense, and/or sell\n"
    "// copies of the Software, and to permit persons to whom the Software is fur-\n"
    "// nished to do so, subject to the following conditions:\n"
    "//\n"
    "// The above copyright notice and this permission notice shall be included in\n"
    "// all copies or substantial portions of the Software.\n"
    "//\n"
    "// THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\n"
    "// IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FIT-\n"
    "// NESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT.  IN NO EVENT SHALL THE\n"
    "// XFREE86 PROJECT BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER\n"
    "// IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CON-\n"
    "// NECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.\n"
    "//\n"
    "// Except as contained in this notice, the name of Dmitry Bolkhovityanov\n"
    "// shall not be used in advertising or otherwise to promote the sale, use\n"
    "// or other dealings in this Software without prior written authorization\n"
    "// from the Dmitry Bolkhovityanov.\n";

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: pebblefont OUTPUT.CPP FONT.PSF[.GZ]...\n", stderr);
        return 2;
    }
    std::vector<font> fonts(static_cast<size_t>(argc - 2));
    for (int i = 2; i < argc; ++i) {
        std::string wrong = readpsf(argv[i], fonts[static_cast<size_t>(i - 2)]);
        if (!wrong.empty()) {
            std::fprintf(stderr, "pebblefont: %s: %s\n", argv[i], wrong.c_str());
            return 1;
        }
    }
    std::string out =
        std::string("// Generated by pebblefont from the VGA-style console fonts of Debian's\n"
        "// console-setup-linux: the 8x16 glyphs of code page 437, one byte a row,\n"
        "// bit 7 left. Those fonts are made from u_vga16.bdf, whose notice follows.\n"
        "//\n") +
        FONT_NOTICE +
        "\n#include \"platform/display/window/font8x16.h\"\n\nnamespace dos {\n\nconst uint8_t font8x16[256][16] = {\n";
    for (int ch = 0; ch < 256; ++ch) {
        auto b = static_cast<unsigned char>(ch);
        char32_t cp = dos::cp437_unicode[b];
        std::string from;
        const std::vector<uint8_t>* g = findglyph(fonts, cp, &from);
        if (!g && dos::cp437_variant(b)) g = findglyph(fonts, cp = dos::cp437_variant(b), &from);
        if (!g || g->size() != 16) {
            std::fprintf(stderr, "pebblefont: no 8x16 glyph for U+%04X (code page 437 byte %d)\n",
                         static_cast<unsigned>(dos::cp437_unicode[b]), ch);
            return 1;
        }
        out += "    {";
        for (int row = 0; row < 16; ++row) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", (*g)[static_cast<size_t>(row)]);
            out += hex;
            if (row < 15) out += ", ";
        }
        char note[96];
        std::snprintf(note, sizeof note, "},  // %02X U+%04X %s\n", ch, static_cast<unsigned>(cp), from.c_str());
        out += note;
    }
    out += "};\n\n";
    // The notice goes into the program too, so that it travels with the
    // glyphs into every distribution file.
    out += "extern const char font8x16_notice[];\n[[gnu::used]] const char font8x16_notice[] =\n";
    for (std::string_view rest = FONT_NOTICE; !rest.empty();) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        line.remove_prefix(line.size() > 2 ? 3 : 2);  // the "// " of the comment
        std::string quoted;
        for (char c : line) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        out += "    \"" + quoted + "\\n\"\n";
    }
    out += "    ;\n\n}  // namespace dos\n";
    std::ofstream o(argv[1], std::ios::binary);
    o << out;
    if (!o) {
        std::fprintf(stderr, "pebblefont: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
