// libvterm for a program's own text terminal in the window, opened at run
// time. The library's own header gives the types; the functions are
// pointers of the same names in namespace dos, so the terminal's screen
// calls them as vterm_* unchanged. Private to ptyscreen.cpp.
#pragma once

#include <vterm.h>

// Every libvterm function the program calls; a call to one not listed here
// fails at link time, as nothing links libvterm itself.
#define PEBBLE_VTERM_FUNCTIONS(F)          \
    F(vterm_free)                          \
    F(vterm_input_write)                   \
    F(vterm_keyboard_key)                  \
    F(vterm_keyboard_unichar)              \
    F(vterm_new)                           \
    F(vterm_obtain_screen)                 \
    F(vterm_obtain_state)                  \
    F(vterm_output_set_callback)           \
    F(vterm_screen_convert_color_to_rgb)   \
    F(vterm_screen_enable_altscreen)       \
    F(vterm_screen_get_cell)               \
    F(vterm_screen_reset)                  \
    F(vterm_screen_set_callbacks)          \
    F(vterm_set_utf8)                      \
    F(vterm_state_get_cursorpos)           \
    F(vterm_state_set_bold_highbright)     \
    F(vterm_state_set_default_colors)      \
    F(vterm_state_set_palette_color)

namespace dos {

#define PEBBLE_VTERM_POINTER(name) extern decltype(&::name) name;
PEBBLE_VTERM_FUNCTIONS(PEBBLE_VTERM_POINTER)
#undef PEBBLE_VTERM_POINTER

// Opens libvterm.so.0 and resolves every function above, once. False when
// the host lacks it (or PEBBLEJOINER_WITHOUT names vterm): then none may be
// called.
bool loadvterm();

}  // namespace dos
