// libvterm's functions, resolved at run time.
#include "platform/display/window/vtermapi.h"

#include <iterator>

#include "platform/host/dynload.h"

namespace dos {

#define PEBBLE_VTERM_POINTER(name) decltype(&::name) name = nullptr;
PEBBLE_VTERM_FUNCTIONS(PEBBLE_VTERM_POINTER)
#undef PEBBLE_VTERM_POINTER

namespace {

#define PEBBLE_VTERM_SYMBOL(name) {#name, &name},
// Inside dos, &name is the pointer defined above, not the library's function: vterm_new becomes
// {"vterm_new", &vterm_new}, a name and the address of its pointer.
const host::dynsymbol VTERM_SYMBOLS[] = {PEBBLE_VTERM_FUNCTIONS(PEBBLE_VTERM_SYMBOL)};
#undef PEBBLE_VTERM_SYMBOL

}  // namespace

bool loadvterm() {
    // Initialised by the first call alone, even when several threads arrive together.
    static const bool loaded = host::dynload("vterm", "libvterm.so.0", VTERM_SYMBOLS, std::size(VTERM_SYMBOLS));
    return loaded;
}

}  // namespace dos
