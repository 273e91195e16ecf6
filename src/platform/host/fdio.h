// Reads and writes of a host descriptor that a signal's arrival never cuts
// short: the platform and the tools both install handlers, and a call a
// handler interrupts is simply made again.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace host {

// One read(2) of up to n bytes, made again while a signal interrupts it:
// what read returns otherwise (0 at the end, -1 with errno on an error).
ssize_t readsome(int fd, void* p, size_t n);
// One pread(2), the same way.
ssize_t preadsome(int fd, void* p, size_t n, off_t at);
// One write(2), the same way: a non-blocking descriptor still answers EAGAIN.
ssize_t writesome(int fd, const void* p, size_t n);

// Writes all n bytes at p: the bytes written, fewer only when the host
// refused the rest (errno says why when it gave a reason).
size_t writeall(int fd, const void* p, size_t n);
// The same at byte offset at, by pwrite(2); the descriptor does not move.
size_t pwriteall(int fd, const void* p, size_t n, off_t at);

}  // namespace host
