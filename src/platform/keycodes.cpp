#include "platform/keycodes.h"

#include <cstring>

namespace dos {

namespace {

// By navkey, then by keymod.
constexpr int NAV_CODES[][4] = {
    {72, 72, 141, 152},  // Up
    {80, 80, 145, 160},  // Down
    {75, 75, 115, 155},  // Left
    {77, 77, 116, 157},  // Right
    {71, 71, 119, 151},  // Home
    {79, 79, 117, 159},  // End
    {73, 73, 132, 153},  // PgUp
    {81, 81, 118, 161},  // PgDn
    {82, 82, 146, 162},  // Ins
    {83, 83, 147, 163},  // Del
};

// F1 to F10 run on from these, by keymod; F11 and F12 have codes of their own.
constexpr int F1_BEFORE[] = {58, 83, 93, 103};
constexpr int F11_CODES[] = {133, 135, 137, 139};

// Alt with a letter gives the letter's place on the keyboard, row by row.
const char* const ALT_ROWS[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
constexpr int ALT_ROW_START[] = {16, 30, 44};
constexpr int ALT_DIGIT_1 = 120;  // Alt-1 to Alt-9 run on from here
const char ALT_PUNCT[] = "0-=[];'`\\,./";
constexpr int ALT_PUNCT_CODES[] = {129, 130, 131, 26, 27, 39, 40, 41, 43, 51, 52, 53};

}  // namespace

int navscan(navkey k, keymod mod) { return NAV_CODES[k][mod]; }

int fkeyscan(int n, keymod mod) {
    if (n >= 1 && n <= 10) return F1_BEFORE[mod] + n;
    if (n == 11 || n == 12) return F11_CODES[mod] + (n - 11);
    return 0;
}

int altscan(unsigned char c) {
    unsigned char lower = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
    if (!lower) return 0;
    for (int r = 0; r < 3; ++r)
        if (const char* at = std::strchr(ALT_ROWS[r], lower))
            return ALT_ROW_START[r] + static_cast<int>(at - ALT_ROWS[r]);
    if (c >= '1' && c <= '9') return ALT_DIGIT_1 + (c - '1');
    if (const char* at = std::strchr(ALT_PUNCT, c)) return ALT_PUNCT_CODES[at - ALT_PUNCT];
    return 0;
}

}  // namespace dos
