// libchafa's and GLib's functions, resolved at run time.
#include "platform/display/terminal/chafaapi.h"

#include <iterator>

#include "platform/host/dynload.h"

namespace dos {

// decltype only takes the type from the library's header and is never evaluated, so no reference
// to the real function reaches the linker.
#define PEBBLE_CHAFA_POINTER(name) decltype(&::name) name = nullptr;
PEBBLE_CHAFA_FUNCTIONS(PEBBLE_CHAFA_POINTER)
PEBBLE_GLIB_FUNCTIONS(PEBBLE_CHAFA_POINTER)
#undef PEBBLE_CHAFA_POINTER

namespace {

// Inside dos, &name is the address of the pointer above, not of the library's function.
#define PEBBLE_CHAFA_SYMBOL(name) {#name, &name},
const host::dynsymbol CHAFA_SYMBOLS[] = {PEBBLE_CHAFA_FUNCTIONS(PEBBLE_CHAFA_SYMBOL)};
const host::dynsymbol GLIB_SYMBOLS[] = {PEBBLE_GLIB_FUNCTIONS(PEBBLE_CHAFA_SYMBOL)};
#undef PEBBLE_CHAFA_SYMBOL

}  // namespace

bool loadchafa() {
    // A failed first try is kept too; && skips GLib when libchafa fails.
    static const bool loaded =
        host::dynload("chafa", "libchafa.so.0", CHAFA_SYMBOLS, std::size(CHAFA_SYMBOLS)) &&
        host::dynload("chafa", "libglib-2.0.so.0", GLIB_SYMBOLS, std::size(GLIB_SYMBOLS));
    return loaded;
}

}  // namespace dos
