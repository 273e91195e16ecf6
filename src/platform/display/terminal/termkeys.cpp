// Terminal key sequences to PC key codes. The sequences are those of the
// common terminal families (xterm and its descendants, the Linux console,
// rxvt), in both cursor-key modes and with the keypad in either mode.
#include "platform/display/terminal/termkeys.h"

#include "platform/cp437.h"
#include "platform/keycodes.h"

namespace dos {

namespace {

// The xterm modifier parameter is 1 plus a bit set: 1 Shift, 2 Alt, 4 Ctrl.
keymod modifier(int param) {
    int bits = param > 1 ? param - 1 : 0;
    if (bits & 4) return MOD_CTRL;
    if (bits & 2) return MOD_ALT;
    if (bits & 1) return MOD_SHIFT;
    return MOD_PLAIN;
}

void extended(std::vector<int>& out, int scan) {
    out.push_back(0);
    out.push_back(scan);
}

void nav(std::vector<int>& out, navkey k, keymod mod) { extended(out, navscan(k, mod)); }

// Function keys 1 to 12; other numbers give nothing.
void fkey(std::vector<int>& out, int n, keymod mod) {
    if (int scan = fkeyscan(n, mod)) extended(out, scan);
}

// The cursor keys, Home, End and F1-F4 end CSI and SS3 sequences alike.
bool letterkey(std::vector<int>& out, char final, keymod mod) {
    switch (final) {
    case 'A': nav(out, NAV_UP, mod); return true;
    case 'B': nav(out, NAV_DOWN, mod); return true;
    case 'C': nav(out, NAV_RIGHT, mod); return true;
    case 'D': nav(out, NAV_LEFT, mod); return true;
    case 'H': nav(out, NAV_HOME, mod); return true;
    case 'F': nav(out, NAV_END, mod); return true;
    case 'P': case 'Q': case 'R': case 'S': fkey(out, final - 'P' + 1, mod); return true;
    default: return false;
    }
}

// Alt with a character key: the key's scan code after a 0. Combinations
// the keyboard gives no code for are dropped, as the BIOS drops them.
void altkey(std::vector<int>& out, unsigned char c) {
    if (int scan = altscan(c)) extended(out, scan);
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
    case 0x1B: held_.assign(1, 0x1B); return;
    case 0x03: out.push_back(KEY_BREAK); return;
    case 0x00: extended(out, SCAN_CTRL_AT); return;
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
        case 0x1B: out.push_back(27); held_.assign(1, 0x1B); return;  // Escape, then a new start
        case 0x7F:
        case 0x08: held_.clear(); extended(out, SCAN_ALT_BACKSPACE); return;
        case '\r': held_.clear(); extended(out, SCAN_ALT_ENTER); return;
        case '\t': held_.clear(); extended(out, SCAN_ALT_TAB); return;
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
        if (last >= 'A' && last <= 'E') fkey(out, last - 'A' + 1, MOD_PLAIN);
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
    keymod mod = modifier(p.size() > 1 ? p[1] : 1);
    if (letterkey(out, final, mod)) return;
    switch (final) {
    case 'Z': return extended(out, SCAN_SHIFT_TAB);
    case 'a': return nav(out, NAV_UP, MOD_PLAIN);  // rxvt's shifted arrows
    case 'b': return nav(out, NAV_DOWN, MOD_PLAIN);
    case 'c': return nav(out, NAV_RIGHT, MOD_PLAIN);
    case 'd': return nav(out, NAV_LEFT, MOD_PLAIN);
    case '^': mod = MOD_CTRL; break;  // rxvt's Ctrl and Shift forms of the ~ keys
    case '$': mod = MOD_SHIFT; break;
    case '~': break;
    default: return;  // the keypad's 5 and everything unknown: no key
    }
    switch (p[0]) {
    case 1: case 7: return nav(out, NAV_HOME, mod);
    case 2: return nav(out, NAV_INS, mod);
    case 3: return nav(out, NAV_DEL, mod);
    case 4: case 8: return nav(out, NAV_END, mod);
    case 5: return nav(out, NAV_PGUP, mod);
    case 6: return nav(out, NAV_PGDN, mod);
    case 11: case 12: case 13: case 14: case 15: return fkey(out, p[0] - 10, mod);
    case 17: case 18: case 19: case 20: case 21: return fkey(out, p[0] - 11, mod);
    case 23: case 24: return fkey(out, p[0] - 12, mod);
    default: return;
    }
}

void keydecoder::finishss3(std::vector<int>& out) {
    const char final = held_.back();
    const std::vector<int> p = params(held_.substr(2, held_.size() - 3));
    const keymod mod = modifier(p.back());
    if (final >= 'p' && final <= 'y') {  // the keypad's digits in application mode
        out.push_back('0' + (final - 'p'));
        return;
    }
    if (letterkey(out, final, mod)) return;
    switch (final) {
    case 'a': return nav(out, NAV_UP, MOD_CTRL);  // rxvt's Ctrl arrows
    case 'b': return nav(out, NAV_DOWN, MOD_CTRL);
    case 'c': return nav(out, NAV_RIGHT, MOD_CTRL);
    case 'd': return nav(out, NAV_LEFT, MOD_CTRL);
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
