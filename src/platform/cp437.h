// Code page 437 as the PC shows it, glyphs for the control codes included.
#pragma once

#include <cstdint>
#include <string>

namespace dos {

// The Unicode code point of each code page 437 byte (0 shows as a space).
extern const char32_t cp437_unicode[256];

// The code page 437 byte that shows the Unicode character u, or -1 (0, the
// blank, is never the answer: it stands for no character).
int cp437fromunicode(char32_t u);

// A second code point that fonts also draw byte ch as (the pointers 10 and
// 11 as the plain triangles), or 0 when there is none.
char32_t cp437_variant(unsigned char ch);

// The character of the UTF-8 sequence at s[p], p moved past it; 0 where the
// sequence is broken (p then past the byte that broke it, or at the end).
char32_t nextutf8(const std::string& s, size_t& p);

// The code page 437 bytes that show the UTF-8 text utf8, a character at a
// time; '?' for a character the code page has no byte for.
std::string cp437fromutf8(const std::string& utf8);

// Appends the UTF-8 form of code page 437 byte ch to out.
void appendutf8(std::string& out, unsigned char ch);

// The 16 colours of the VGA's default palette, as 0xRRGGBB.
extern const uint32_t vga_palette[16];

}  // namespace dos
