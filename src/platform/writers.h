// The write-behind of the file streams: a writer thread per stream slot that
// writes full buffers out while the program fills the next one.
#pragma once

#include <cstddef>

#include "platform/internal.h"

namespace dos::detail {

// Gives the slot's writer the n bytes in s->buf to write at s's position,
// after the ones it has, sets s->behind and makes s->buf a buffer free to
// fill, waiting for one when all are in flight; false, with nothing given,
// when the host has no thread for it, the program may use only one
// processor, or the file is still in its first WRITE_QUEUE buffers (the
// caller then writes them itself).
bool startwrite(stream* s, size_t n);

// True when a write s's writer was given before the last WRITE_QUEUE could
// not be finished.
bool writefailed(stream* s);

// Waits for every write s's writer has, and clears s->behind; false when
// the host did not take all of them.
bool waitwritten(stream* s);

// Writes all n bytes at p to fd, as host::writeall does; where the disk is
// full while files the program let go of are still being closed, once they
// are, the rest again.
size_t writeout(int fd, const void* p, size_t n);

// Copies n bytes to `to`, in s's write buffer, the way whoever is to write
// that buffer out best takes them.
void copyout(const stream* s, char8_t* to, const void* from, size_t n);

}  // namespace dos::detail
