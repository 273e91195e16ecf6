// libchafa (and the few GLib functions its interface needs) for the
// terminal's picture, opened at run time. The library's own headers give
// the types; the functions are pointers of the same names in namespace
// dos, so the picture calls them as chafa_* and g_* unchanged. Private to
// the terminal display.
#pragma once

#include <chafa.h>

// Newer GLib makes g_string_free a macro that may call another function;
// the plain function is the one every GLib has.
#ifdef g_string_free
#undef g_string_free
#endif

// Every libchafa function the program calls; a call to one not listed here
// fails at link time, as nothing links libchafa itself.
#define PEBBLE_CHAFA_FUNCTIONS(F)             \
    F(chafa_calc_canvas_geometry)             \
    F(chafa_canvas_config_new)                \
    F(chafa_canvas_config_set_canvas_mode)    \
    F(chafa_canvas_config_set_cell_geometry)  \
    F(chafa_canvas_config_set_geometry)       \
    F(chafa_canvas_config_set_optimizations)  \
    F(chafa_canvas_config_set_pixel_mode)     \
    F(chafa_canvas_config_set_symbol_map)     \
    F(chafa_canvas_config_set_work_factor)    \
    F(chafa_canvas_config_unref)              \
    F(chafa_canvas_draw_all_pixels)           \
    F(chafa_canvas_new)                       \
    F(chafa_canvas_print)                     \
    F(chafa_canvas_unref)                     \
    F(chafa_set_n_threads)                    \
    F(chafa_symbol_map_add_by_tags)           \
    F(chafa_symbol_map_new)                   \
    F(chafa_symbol_map_remove_by_tags)        \
    F(chafa_symbol_map_unref)                 \
    F(chafa_term_db_detect)                   \
    F(chafa_term_db_get_default)              \
    F(chafa_term_info_have_seq)               \
    F(chafa_term_info_unref)

// And the GLib ones, from the GLib libchafa itself has loaded.
#define PEBBLE_GLIB_FUNCTIONS(F) \
    F(g_get_environ)             \
    F(g_strfreev)                \
    F(g_string_free)

namespace dos {

#define PEBBLE_CHAFA_POINTER(name) extern decltype(&::name) name;
PEBBLE_CHAFA_FUNCTIONS(PEBBLE_CHAFA_POINTER)
PEBBLE_GLIB_FUNCTIONS(PEBBLE_CHAFA_POINTER)
#undef PEBBLE_CHAFA_POINTER

// Opens libchafa.so.0 and then libglib-2.0.so.0 and resolves every function
// above, once. False when the host lacks either, or has a libchafa too old
// for any of them: then none may be called.
bool loadchafa();

}  // namespace dos
