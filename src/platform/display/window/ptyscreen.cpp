#include "platform/display/window/ptyscreen.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/cp437.h"
#include "platform/display/window/vtermapi.h"
#include "platform/host/fdio.h"

namespace dos {

namespace {

// The emulator takes what waits in pieces of this size, for this long at
// most at one look (see take).
constexpr size_t PIECE = 1024;
constexpr auto TAKE_BUDGET = std::chrono::milliseconds(5);

// The VGA's grey on black, for the colours a program has not set.
constexpr int DEFAULT_FG = 7;
constexpr int DEFAULT_BG = 0;

VTermColor vgacolour(int i) {
    VTermColor c;
    uint32_t rgb = vga_palette[i & 15];
    vterm_color_rgb(&c, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb));
    return c;
}

VTermModifier modifiers(termmods m) {
    int v = (m.shift ? VTERM_MOD_SHIFT : 0) | (m.ctrl ? VTERM_MOD_CTRL : 0) | (m.alt ? VTERM_MOD_ALT : 0);
    return static_cast<VTermModifier>(v);
}

// What a program writes, on its way to libvterm, made safe for it. Each CSI
// sequence is taken whole and passed on with its numbers saturated and no
// more than the library's 16 arguments (a 17th overruns its array). REP
// becomes the copies it asks for, a row's worth at most, of the character
// before it: the library's own loops for ever when nothing was printed yet.
// C1 controls written in UTF-8 are dropped: the library gives them a width
// of -1 and walks the cursor off the screen. All else goes on as it came.
class termguard {
public:
    void put(const char* in, size_t n, std::string& out) {
        for (size_t i = 0; i < n; ++i) step(static_cast<unsigned char>(in[i]), out);
    }

private:
    static constexpr char ESC = '\033';
    static constexpr int MAX_ARGS = 16;
    static constexpr int MAX_ARG = 9999;
    static constexpr size_t MAX_MARKS = 4;  // leader or intermediate bytes kept
    static constexpr int MAX_COMBINING = 16;
    enum class state { ground, escape, escint, csi, string };

    void step(unsigned char b, std::string& out) {
        switch (st_) {
        case state::ground: ground(b, out); return;
        case state::escape: escape(b, out); return;
        case state::escint:
            if (b == ESC) {
                st_ = state::escape;
                return;
            }
            out += static_cast<char>(b);
            if (b >= 0x30 || b == 0x18 || b == 0x1A) st_ = state::ground;
            return;
        case state::csi: csi(b, out); return;
        case state::string:
            // Ended by BEL or by ESC (ESC \\, or any sequence that follows).
            if (b == ESC) st_ = state::escape;
            else out += static_cast<char>(b);
            if (b == 0x07 || b == 0x18 || b == 0x1A) st_ = state::ground;
            return;
        }
    }

    void ground(unsigned char b, std::string& out) {
        if (b >= 0x80 && b < 0xC0 && need_ > 0) {
            ch_ += static_cast<char>(b);
            if (--need_ == 0) {
                const bool c1 = static_cast<unsigned char>(ch_[0]) == 0xC2 && b < 0xA0;
                if (!c1 && !toomanymarks()) {
                    out += ch_;
                    if (marks_run_ == 0) last_ = ch_;
                }
                ch_.clear();
            }
            return;
        }
        // A sequence cut short is the library's to show as it does.
        out += ch_;
        ch_.clear();
        need_ = 0;
        if (b >= 0xC0 && b < 0xF8) {
            ch_ = static_cast<char>(b);
            need_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        } else if (b == ESC) {
            st_ = state::escape;
        } else {
            out += static_cast<char>(b);
            if (b >= 0x20 && b < 0x7F) {
                last_.assign(1, static_cast<char>(b));
                marks_run_ = 0;
            }
        }
    }

    // The library appends every combining mark that follows a character
    // to a buffer of its own, and looks through all of it at each write
    // that begins with one: a flood of marks grows its memory without end
    // and each write's cost with it. A cell shows 5 at most; more than
    // MAX_COMBINING in a row are dropped. Widths are the C library's, in UTF-8.
    bool toomanymarks() {
        static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        if (!utf8) return false;
        const auto* u = reinterpret_cast<const unsigned char*>(ch_.data());
        char32_t cp = ch_.size() == 2   ? (u[0] & 0x1Fu) << 6 | (u[1] & 0x3Fu)
                      : ch_.size() == 3 ? (u[0] & 0x0Fu) << 12 | (u[1] & 0x3Fu) << 6 | (u[2] & 0x3Fu)
                                        : (u[0] & 0x07u) << 18 | (u[1] & 0x3Fu) << 12 | (u[2] & 0x3Fu) << 6 | (u[3] & 0x3Fu);
        const locale_t was = ::uselocale(utf8);
        const int width = ::wcwidth(static_cast<wchar_t>(cp));
        ::uselocale(was);
        if (width != 0) {
            marks_run_ = 0;
            return false;
        }
        return ++marks_run_ > MAX_COMBINING;
    }

    // ESC is held back until the next byte tells what it begins.
    void escape(unsigned char b, std::string& out) {
        if (b == '[') {
            st_ = state::csi;
            marks_.clear();
            args_.clear();
            seps_.clear();
            arg_ = -1;
            bad_ = false;
            return;
        }
        if (b < 0x20 && b != ESC && b != 0x18 && b != 0x1A) {
            out += static_cast<char>(b);  // a control acts inside a sequence
            return;
        }
        out += ESC;
        if (b == ESC) return;
        out += static_cast<char>(b);
        if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') st_ = state::string;
        else if (b >= 0x20 && b < 0x30) st_ = state::escint;
        else st_ = state::ground;
    }

    void csi(unsigned char b, std::string& out) {
        if (b >= '0' && b <= '9') {
            if (!inter_.empty()) bad_ = true;
            arg_ = std::min(MAX_ARG, std::max(arg_, 0) * 10 + (b - '0'));
        } else if (b == ';' || b == ':') {
            if (!inter_.empty()) bad_ = true;
            endarg(static_cast<char>(b));
        } else if (b >= 0x3C && b <= 0x3F) {
            if (arg_ >= 0 || !args_.empty() || !inter_.empty()) bad_ = true;
            else if (marks_.size() < MAX_MARKS) marks_ += static_cast<char>(b);
        } else if (b >= 0x20 && b <= 0x2F) {
            if (inter_.size() < MAX_MARKS) inter_ += static_cast<char>(b);
        } else if (b >= 0x40 && b <= 0x7E) {
            endarg(0);
            if (!bad_) finish(static_cast<char>(b), out);
            inter_.clear();
            st_ = state::ground;
        } else if (b == ESC) {
            inter_.clear();
            st_ = state::escape;
        } else if (b < 0x20 && b != 0x18 && b != 0x1A) {
            out += static_cast<char>(b);
        } else if (b != 0x7F) {
            // CAN and SUB cancel the sequence; so does any byte it cannot
            // hold, which then counts as the text it is.
            inter_.clear();
            st_ = state::ground;
            ground(b, out);
        }
    }

    // The argument just ended by sep (0 at the final byte).
    void endarg(char sep) {
        if (static_cast<int>(args_.size()) < MAX_ARGS) {
            args_.push_back(arg_);
            seps_ += sep;
        }
        arg_ = -1;
    }

    void finish(char final, std::string& out) {
        if (final == 'b' && marks_.empty() && inter_.empty()) {
            const int n = std::min(std::max(args_[0], 1), TEXT_COLS);
            for (int k = 0; k < n && !last_.empty(); ++k) out += last_;
            return;
        }
        out += ESC;
        out += '[';
        out += marks_;
        // A sequence with no numbers at all goes on without any.
        if (!(args_.size() == 1 && args_[0] < 0))
            for (size_t k = 0; k < args_.size(); ++k) {
                if (args_[k] >= 0) out += std::to_string(args_[k]);
                if (k + 1 < args_.size()) out += seps_[k];
            }
        out += inter_;
        out += final;
    }

    state st_ = state::ground;
    std::string ch_;    // a UTF-8 character begun
    int need_ = 0;      // its bytes still to come
    std::string last_;  // the last character printed, for REP
    int marks_run_ = 0;  // combining marks since it
    std::string marks_, inter_, seps_;
    std::vector<int> args_;  // -1 for one left out
    int arg_ = -1;
    bool bad_ = false;
};

}  // namespace

struct ptyscreen::impl {
    int fd;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    bool changed = false;
    bool cursor_shown = true;
    termguard guard;
    std::string safe;  // what the guard passes on, piece by piece

    // The emulator's answers and the keys' sequences go to the program.
    // They are a few bytes at a time into a pseudo-terminal's buffer; one
    // the program leaves full is given up rather than waited on.
    static void output(const char* s, size_t len, void* user) {
        host::writeall(static_cast<impl*>(user)->fd, s, len);
    }
    // The rectangle is ignored because cells reads the whole screen again. Returning 1 tells
    // libvterm that the event was handled.
    static int damage(VTermRect, void* user) {
        static_cast<impl*>(user)->changed = true;
        return 1;
    }
    static int movecursor(VTermPos, VTermPos, int visible, void* user) {
        auto* self = static_cast<impl*>(user);
        self->changed = true;
        self->cursor_shown = visible != 0;
        return 1;
    }
    // Returns 1 for the properties it ignores as well, since libvterm does not apply one that the
    // callback refuses.
    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        auto* self = static_cast<impl*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) {
            self->cursor_shown = val->boolean != 0;
            self->changed = true;
        }
        return 1;
    }
};

bool ptyscreen::available() { return loadvterm(); }

ptyscreen::ptyscreen(int fd) : p_(std::make_unique<impl>()) {
    // Static because libvterm keeps the pointer, not a copy. With no moverect, a scroll is
    // reported as damage.
    static const VTermScreenCallbacks callbacks = {
        .damage = impl::damage,
        .moverect = nullptr,
        .movecursor = impl::movecursor,
        .settermprop = impl::settermprop,
        .bell = nullptr,
        .resize = nullptr,
        .sb_pushline = nullptr,
        .sb_popline = nullptr,
    };
    p_->fd = fd;
    p_->vt = vterm_new(TEXT_ROWS, TEXT_COLS);
    vterm_set_utf8(p_->vt, 1);
    vterm_output_set_callback(p_->vt, impl::output, p_.get());
    p_->screen = vterm_obtain_screen(p_->vt);
    vterm_screen_set_callbacks(p_->screen, &callbacks, p_.get());
    vterm_screen_enable_altscreen(p_->screen, 1);
    VTermState* state = vterm_obtain_state(p_->vt);
    // The 16 colours are the PC's, and bold brightens them as on the PC. A
    // terminal numbers them red first, the PC blue first.
    static constexpr int PC_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 16; ++i) {
        // The low three bits are reordered and the brightness bit is kept: terminal colour 9,
        // bright red, becomes PC colour 4 | 8 = 12.
        VTermColor c = vgacolour(PC_COLOUR[i & 7] | (i & 8));
        vterm_state_set_palette_color(state, i, &c);
    }
    VTermColor fg = vgacolour(DEFAULT_FG), bg = vgacolour(DEFAULT_BG);
    vterm_state_set_default_colors(state, &fg, &bg);
    vterm_state_set_bold_highbright(state, 1);
    // The reset comes after the colours so that the pen and the blank cells start out with them.
    vterm_screen_reset(p_->screen, 1);
}

ptyscreen::~ptyscreen() {
    // This also frees the screen and state obtained from vt.
    if (p_->vt) vterm_free(p_->vt);
}

bool ptyscreen::take() {
    // A program can write faster than the emulator takes it in, and a few
    // bytes can cost it a whole screen's work (DECALN, RIS): what waits is
    // taken for a few milliseconds at most, the rest left for the next
    // look, so that the window's events and the requests to end come in
    // between.
    const auto until = std::chrono::steady_clock::now() + TAKE_BUDGET;
    bool changed = false;
    char buf[PIECE];
    for (ssize_t n; (n = host::readsome(p_->fd, buf, sizeof buf)) > 0;) {
        changed = feed(buf, static_cast<size_t>(n)) || changed;
        if (std::chrono::steady_clock::now() >= until) break;
    }
    return changed;
}

bool ptyscreen::feed(const char* bytes, size_t n) {
    p_->changed = false;
    // In pieces: the library decodes a write's text into an array on the
    // stack as long as the text.
    for (size_t at = 0; at < n; at += PIECE) {
        p_->safe.clear();
        p_->guard.put(bytes + at, std::min(PIECE, n - at), p_->safe);
        for (size_t k = 0; k < p_->safe.size(); k += PIECE)
            vterm_input_write(p_->vt, p_->safe.data() + k, std::min(PIECE, p_->safe.size() - k));
    }
    return p_->changed;
}

void ptyscreen::type(char32_t ch, termmods mods) { vterm_keyboard_unichar(p_->vt, ch, modifiers(mods)); }

void ptyscreen::type(termkey key, termmods mods) {
    // Must follow termkey's order up to pgdn. The 14 entries make f1 index 14, which falls through
    // to function key 1, and f12 index 25, key 12.
    static constexpr VTermKey keys[] = {
        VTERM_KEY_ENTER, VTERM_KEY_TAB,  VTERM_KEY_BACKSPACE, VTERM_KEY_ESCAPE, VTERM_KEY_UP,
        VTERM_KEY_DOWN,  VTERM_KEY_LEFT, VTERM_KEY_RIGHT,     VTERM_KEY_INS,    VTERM_KEY_DEL,
        VTERM_KEY_HOME,  VTERM_KEY_END,  VTERM_KEY_PAGEUP,    VTERM_KEY_PAGEDOWN,
    };
    auto k = static_cast<size_t>(key);
    VTermKey v = k < std::size(keys) ? keys[k]
                                     : static_cast<VTermKey>(VTERM_KEY_FUNCTION(1 + static_cast<int>(k - std::size(keys))));
    vterm_keyboard_key(p_->vt, v, modifiers(mods));
}

void ptyscreen::cells(rgbcell* out) const {
    // Takes the colour by value, so the conversion from a palette index or a default to RGB leaves
    // the cell's own alone.
    auto rgb = [this](VTermColor c) {
        vterm_screen_convert_color_to_rgb(p_->screen, &c);
        return static_cast<uint32_t>(c.rgb.red) << 16 | static_cast<uint32_t>(c.rgb.green) << 8 | c.rgb.blue;
    };
    for (int r = 0; r < TEXT_ROWS; ++r)
        for (int c = 0; c < TEXT_COLS; ++c) {
            VTermScreenCell k{};
            rgbcell& o = out[r * TEXT_COLS + c];
            if (!vterm_screen_get_cell(p_->screen, VTermPos{r, c}, &k)) {
                o = {' ', false, vga_palette[DEFAULT_FG], vga_palette[DEFAULT_BG]};
                continue;
            }
            // The second cell of a wide character holds none of its own.
            uint32_t u = k.chars[0];
            // Only the cell's first code point is used, so combining marks are dropped. An empty
            // cell becomes a space.
            int ch = u == 0 || u == 0xFFFFFFFFu ? ' ' : cp437fromunicode(static_cast<char32_t>(u));
            o.ch = static_cast<uint8_t>(ch < 0 ? '?' : ch);
            o.underline = k.attrs.underline != 0;
            o.fg = rgb(k.fg);
            o.bg = rgb(k.bg);
            // libvterm reports reverse as a flag beside unswapped colours, so the swap is made
            // here.
            if (k.attrs.reverse) std::swap(o.fg, o.bg);
        }
}

int ptyscreen::curx() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(p_->vt), &pos);
    return pos.col;
}

int ptyscreen::cury() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(p_->vt), &pos);
    return pos.row;
}

bool ptyscreen::cursorshown() const { return p_->cursor_shown; }

}  // namespace dos
