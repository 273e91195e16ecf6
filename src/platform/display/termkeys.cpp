// Terminal key sequences to PC key codes. The sequences are those of the
// common terminal families (xterm and its descendants, the Linux console,
// rxvt), in both cursor-key modes and with the keypad in either mode.
#include "platform/display/termkeys.h"

#include <cstring>

#include "platform/cp437.h"

namespace dos {

namespace {

// Extended codes of the keys with modifiers, as the PC's keyboard gives them.
enum { PLAIN, SHIFT, CTRL, ALT };

enum navkey { UP, DOWN, LEFT, RIGHT, HOME, END, PGUP, PGDN, INS, DEL };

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

// The xterm modifier parameter is 1 plus a bit set: 1 Shift, 2 Alt, 4 Ctrl.
int modifier(int param) {
    int bits = param > 1 ? param - 1 : 0;
    if (bits & 4) return CTRL;
    if (bits & 2) return ALT;
    if (bits & 1) return SHIFT;
    return PLAIN;
}

void extended(std::vector<int>& out, int scan) {
    out.push_back(0);
    out.push_back(scan);
}

void nav(std::vector<int>& out, navkey k, int mod) { extended(out, NAV_CODES[k][mod]); }

// Function keys 1 to 12.
void fkey(std::vector<int>& out, int n, int mod) {
    if (n >= 1 && n <= 10) {
        static constexpr int BASE[] = {58, 83, 93, 103};
        extended(out, BASE[mod] + n);
    } else if (n == 11 || n == 12) {
        static constexpr int F11[] = {133, 135, 137, 139};
        extended(out, F11[mod] + (n - 11));
    }
}

// The cursor keys, Home, End and F1-F4 end CSI and SS3 sequences alike.
bool letterkey(std::vector<int>& out, char final, int mod) {
    switch (final) {
    case 'A': nav(out, UP, mod); return true;
    case 'B': nav(out, DOWN, mod); return true;
    case 'C': nav(out, RIGHT, mod); return true;
    case 'D': nav(out, LEFT, mod); return true;
    case 'H': nav(out, HOME, mod); return true;
    case 'F': nav(out, END, mod); return true;
    case 'P': case 'Q': case 'R': case 'S': fkey(out, final - 'P' + 1, mod); return true;
    default: return false;
    }
}

// Alt with a character key: the key's scan code after a 0. Combinations
// the keyboard gives no code for are dropped, as the BIOS drops them.
void altkey(std::vector<int>& out, unsigned char c) {
    static const char* const ROWS[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr int ROW_START[] = {16, 30, 44};
    unsigned char lower = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
    for (int r = 0; r < 3; ++r)
        if (const char* at = std::strchr(ROWS[r], lower); at && lower) {
            extended(out, ROW_START[r] + static_cast<int>(at - ROWS[r]));
            return;
        }
    if (c >= '1' && c <= '9') return extended(out, 120 + (c - '1'));
    static const char PUNCT[] = "0-=[];'`\\,./";
    static constexpr int PUNCT_CODES[] = {129, 130, 131, 26, 27, 39, 40, 41, 43, 51, 52, 53};
    if (const char* at = std::strchr(PUNCT, c); at && c) extended(out, PUNCT_CODES[at - PUNCT]);
}

// Splits the parameters of a control sequence; an empty one is -1.
std::vector<int> params(const std::string& body) {
    std::vector<int> p;
    int v = -1;
    for (char ch : body) {
        if (ch == ';') {
            p.push_back(v);
            v = -1;
        } else if (ch >= '0' && ch <= '9') {
            v = (v < 0 ? 0 : v) * 10 + (ch - '0');
            if (v > 9999) v = 9999;
        }
    }
    p.push_back(v);
    return p;
}

}  // namespace

int cp437fromunicode(char32_t u) {
    if (u >= 0x20 && u < 0x7F) return static_cast<int>(u);
    for (int c = 0x7F; c < 256; ++c)
        if (cp437_unicode[c] == u) return c;
    for (int c = 1; c < 0x20; ++c)
        if (cp437_unicode[c] == u) return c;
    return -1;
}

void keydecoder::feed(unsigned char b, std::vector<int>& out) {
    if (utf8_need_ > 0) {
        if ((b & 0xC0) == 0x80) {
            utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
            if (--utf8_need_ == 0) {
                int c = cp437fromunicode(utf8_cp_);
                if (c > 0) out.push_back(c);
            }
            return;
        }
        utf8_need_ = 0;  // a broken character is dropped; b starts afresh
    }
    if (!held_.empty()) {
        held_ += static_cast<char>(b);
        escaped(out);
        return;
    }
    plain(b, out);
}

void keydecoder::plain(unsigned char b, std::vector<int>& out) {
    switch (b) {
    case 0x1B: held_ = '\x1b'; return;
    case 0x03: out.push_back(KEY_BREAK); return;
    case 0x00: extended(out, 3); return;  // Ctrl-@
    case 0x7F: out.push_back(8); return;  // the Backspace key
    default: break;
    }
    if (b < 0x80) {
        out.push_back(b);
    } else if (!utf8_) {
        int c = cp437fromunicode(b);
        if (c > 0) out.push_back(c);
    } else if (b >= 0xC2 && b <= 0xF4) {
        utf8_need_ = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        utf8_cp_ = b & (b < 0xE0 ? 0x1F : b < 0xF0 ? 0x0F : 0x07);
    }
}

void keydecoder::escaped(std::vector<int>& out) {
    const size_t n = held_.size();
    const unsigned char last = static_cast<unsigned char>(held_.back());
    if (n == 2) {
        switch (last) {
        case '[':
        case 'O': return;
        case 0x1B: out.push_back(27); held_ = '\x1b'; return;  // Escape, then a new start
        case 0x7F:
        case 0x08: held_.clear(); extended(out, 14); return;  // Alt-Backspace
        case '\r': held_.clear(); extended(out, 28); return;  // Alt-Enter
        case '\t': held_.clear(); extended(out, 165); return;  // Alt-Tab
        default: break;
        }
        held_.clear();
        if (last >= 0x20 && last < 0x7F) {
            altkey(out, last);
        } else {
            out.push_back(27);
            plain(last, out);
        }
        return;
    }
    const bool csi = held_[1] == '[';
    if (csi && held_[2] == '[') {  // the Linux console's F1 to F5
        if (n == 3) return;
        held_.clear();
        if (last >= 'A' && last <= 'E') fkey(out, last - 'A' + 1, PLAIN);
        return;
    }
    // A sequence ends with its final byte; its length is bounded so that a
    // stream of junk cannot grow it without end.
    const bool final = last >= 0x40 && last <= 0x7E;
    const bool middle = csi ? (last >= 0x20 && last <= 0x3F && last != '$') : (last >= 0x30 && last <= 0x3F);
    if (middle && n < 32) return;
    if (final || last == '$') {
        if (csi) finishcsi(out);
        else finishss3(out);
        held_.clear();
        return;
    }
    // Not a sequence after all: drop what was held and take the byte as typed.
    held_.clear();
    if (!middle) plain(last, out);
}

void keydecoder::finishcsi(std::vector<int>& out) {
    const char final = held_.back();
    const std::string body = held_.substr(2, held_.size() - 3);
    if (!body.empty() && (body[0] == '<' || body[0] == '=' || body[0] == '>' || body[0] == '?')) return;
    std::vector<int> p = params(body);
    int mod = modifier(p.size() > 1 ? p[1] : 1);
    if (letterkey(out, final, mod)) return;
    switch (final) {
    case 'Z': return extended(out, 15);  // Shift-Tab
    case 'a': return nav(out, UP, PLAIN);  // rxvt's shifted arrows
    case 'b': return nav(out, DOWN, PLAIN);
    case 'c': return nav(out, RIGHT, PLAIN);
    case 'd': return nav(out, LEFT, PLAIN);
    case '^': mod = CTRL; break;  // rxvt's Ctrl and Shift forms of the ~ keys
    case '$': mod = SHIFT; break;
    case '~': break;
    default: return;  // the keypad's 5 and everything unknown: no key
    }
    switch (p[0]) {
    case 1: case 7: return nav(out, HOME, mod);
    case 2: return nav(out, INS, mod);
    case 3: return nav(out, DEL, mod);
    case 4: case 8: return nav(out, END, mod);
    case 5: return nav(out, PGUP, mod);
    case 6: return nav(out, PGDN, mod);
    case 11: case 12: case 13: case 14: case 15: return fkey(out, p[0] - 10, mod);
    case 17: case 18: case 19: case 20: case 21: return fkey(out, p[0] - 11, mod);
    case 23: case 24: return fkey(out, p[0] - 12, mod);
    default: return;
    }
}

void keydecoder::finishss3(std::vector<int>& out) {
    const char final = held_.back();
    const std::vector<int> p = params(held_.substr(2, held_.size() - 3));
    const int mod = modifier(p.back());
    if (final >= 'p' && final <= 'y') {  // the keypad's digits in application mode
        out.push_back('0' + (final - 'p'));
        return;
    }
    if (letterkey(out, final, mod)) return;
    switch (final) {
    case 'a': return nav(out, UP, CTRL);  // rxvt's Ctrl arrows
    case 'b': return nav(out, DOWN, CTRL);
    case 'c': return nav(out, RIGHT, CTRL);
    case 'd': return nav(out, LEFT, CTRL);
    case 'M': out.push_back(13); return;  // keypad Enter
    case 'j': out.push_back('*'); return;
    case 'k': out.push_back('+'); return;
    case 'l': out.push_back(','); return;
    case 'm': out.push_back('-'); return;
    case 'n': out.push_back('.'); return;
    case 'o': out.push_back('/'); return;
    case 'X': out.push_back('='); return;
    default: return;
    }
}

void keydecoder::expire(std::vector<int>& out) {
    utf8_need_ = 0;
    if (held_.empty()) return;
    std::string rest = held_.substr(1);
    held_.clear();
    out.push_back(27);
    for (char ch : rest) feed(static_cast<unsigned char>(ch), out);
    // What followed may itself start a sequence; with no more bytes it ends too.
    if (!held_.empty()) expire(out);
}

}  // namespace dos
