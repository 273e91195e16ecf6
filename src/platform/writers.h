// The write-behind of the file streams: a writer thread per stream slot that
// writes a full buffer out while the program fills the slot's other one.
#pragma once

#include <cstddef>

#include "platform/internal.h"

namespace dos::detail {

// Gives the slot's writer the n bytes in s->spare to write at s's position,
// and sets s->behind; false, with nothing given, when the host has no thread
// for it (the caller then writes them itself).
bool startwrite(stream* s, size_t n);

// Waits for the write s's writer has, if any, and clears s->behind; false
// when the host did not take all of it.
bool waitwritten(stream* s);

// Copies n bytes into a write buffer the way a writer best takes them.
void copyout(char8_t* to, const void* from, size_t n);

}  // namespace dos::detail
