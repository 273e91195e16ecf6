// Host libraries opened at run time: the launcher inside a distribution
// needs only the C library, and uses SDL2 and libchafa where the host has
// them. A library that is missing means the next display down.
#pragma once

#include <cstddef>
#include <string_view>

namespace host {

// One function of a library: its name and the pointer that receives it.
struct dynsymbol {
    const char* name;
    void* slot;  // the address of a function pointer
};

// Opens soname and fills every slot of symbols from it. False, with every
// slot null, when the library or any one symbol is missing, or when the
// word `what` is among the words (blank- or comma-separated) of the
// environment's PEBBLEJOINER_WITHOUT, which hides a library the host has.
bool dynload(const char* what, const char* soname, const dynsymbol* symbols, size_t count);

// True when the word what is among those of PEBBLEJOINER_WITHOUT: a test
// hides a program of the host (xvfb) by the same word as a library.
bool hiddenbyenv(std::string_view what);

}  // namespace host
