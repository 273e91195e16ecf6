// Host libraries opened at run time, each resolved in full or not used.
#include "platform/host/dynload.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace host {

bool hiddenbyenv(std::string_view what) {
    const char* env = std::getenv("PEBBLEJOINER_WITHOUT");
    if (!env) return false;
    std::string_view words(env);
    while (!words.empty()) {
        size_t start = words.find_first_not_of(" \t,");
        if (start == std::string_view::npos) break;
        words.remove_prefix(start);
        size_t end = words.find_first_of(" \t,");
        if (words.substr(0, end) == what) return true;
        if (end == std::string_view::npos) break;
        words.remove_prefix(end);
    }
    return false;
}

namespace {

void clear(const dynsymbol* symbols, size_t count) {
    const void* none = nullptr;
    for (size_t i = 0; i < count; ++i) std::memcpy(symbols[i].slot, &none, sizeof none);
}

}  // namespace

bool dynload(const char* what, const char* soname, const dynsymbol* symbols, size_t count) {
    clear(symbols, count);
    if (hiddenbyenv(what)) return false;
    // Never closed: what it gives stays in use until the program ends.
    void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    for (size_t i = 0; i < count; ++i) {
        void* f = ::dlsym(lib, symbols[i].name);
        if (!f) {
            clear(symbols, count);
            return false;
        }
        // A function pointer and an object pointer share their bits on
        // every host dlsym serves; memcpy says so without a cast.
        std::memcpy(symbols[i].slot, &f, sizeof f);
    }
    return true;
}

}  // namespace host
