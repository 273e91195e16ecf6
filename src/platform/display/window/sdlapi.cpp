// SDL2's functions, resolved at run time.
#include "platform/display/window/sdlapi.h"

#include <iterator>

#include "platform/host/dynload.h"

namespace dos {

// decltype only takes the type of SDL's own ::name and never uses the function, so these
// definitions need no SDL at link time.
#define PEBBLE_SDL_POINTER(name) decltype(&::name) name = nullptr;
PEBBLE_SDL_FUNCTIONS(PEBBLE_SDL_POINTER)
#undef PEBBLE_SDL_POINTER

namespace {

#define PEBBLE_SDL_SYMBOL(name) {#name, &name},
const host::dynsymbol SDL_SYMBOLS[] = {PEBBLE_SDL_FUNCTIONS(PEBBLE_SDL_SYMBOL)};
#undef PEBBLE_SDL_SYMBOL

}  // namespace

bool loadsdl() {
    // The static keeps the first result, a failure included, so later calls never try again.
    static const bool loaded = host::dynload("sdl", "libSDL2-2.0.so.0", SDL_SYMBOLS, std::size(SDL_SYMBOLS));
    return loaded;
}

}  // namespace dos
