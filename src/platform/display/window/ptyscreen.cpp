/*
 * Runs a program's output through libvterm and gives the resulting screen as coloured cells. take
 * reads the descriptor and passes each block to feed, during which libvterm calls back into impl
 * to note changes and the cursor's visibility. Keys go the other way: type hands them to libvterm,
 * whose sequences return through the output callback to the same descriptor. The cells and the
 * cursor's position are read from the emulator on request, so no second copy of the screen is
 * held.
 */
#include "platform/display/window/ptyscreen.h"

#include <iterator>
#include <utility>

#include "platform/cp437.h"
#include "platform/display/window/vtermapi.h"
#include "platform/host/fdio.h"

namespace dos {

namespace {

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

}  // namespace

// libvterm holds this struct's address as the user pointer of its callbacks, so it must not move
// while the emulator lives; p_ keeps it in one place.
struct ptyscreen::impl {
    int fd;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    bool changed = false;
    bool cursor_shown = true;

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
    // feed clears its flag on each call, so the answer is gathered here. feed stands before the ||
    // so that it still runs once changed is true; otherwise later blocks would be read and lost.
    bool changed = false;
    char buf[16384];
    // Until nothing waits, or the program's side has gone.
    for (ssize_t n; (n = host::readsome(p_->fd, buf, sizeof buf)) > 0;)
        changed = feed(buf, static_cast<size_t>(n)) || changed;
    return changed;
}

bool ptyscreen::feed(const char* bytes, size_t n) {
    p_->changed = false;
    // The callbacks run inside this call, so the flag is settled on return. A sequence cut off at
    // the end of a block is continued by the next.
    vterm_input_write(p_->vt, bytes, n);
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
