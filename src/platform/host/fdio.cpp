#include "platform/host/fdio.h"

#include <unistd.h>

#include <cerrno>

namespace host {

namespace {

// What call returns once no signal interrupts it.
template <class Call>
ssize_t retried(Call call) {
    for (;;) {
        ssize_t r = call();
        if (r >= 0 || errno != EINTR) return r;
    }
}

// Offers put the bytes of p not yet taken, and how many were, until it has
// taken all n or refuses; the bytes taken.
template <class Put>
size_t allof(const void* p, size_t n, Put put) {
    const auto* from = static_cast<const unsigned char*>(p);
    size_t done = 0;
    while (done < n) {
        ssize_t w = retried([&] { return put(from + done, n - done, done); });
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    return done;
}

}  // namespace

ssize_t readsome(int fd, void* p, size_t n) {
    return retried([&] { return ::read(fd, p, n); });
}

ssize_t preadsome(int fd, void* p, size_t n, off_t at) {
    return retried([&] { return ::pread(fd, p, n, at); });
}

ssize_t writesome(int fd, const void* p, size_t n) {
    return retried([&] { return ::write(fd, p, n); });
}

size_t writeall(int fd, const void* p, size_t n) {
    return allof(p, n, [fd](const unsigned char* from, size_t left, size_t) { return ::write(fd, from, left); });
}

size_t pwriteall(int fd, const void* p, size_t n, off_t at) {
    return allof(p, n, [fd, at](const unsigned char* from, size_t left, size_t done) {
        return ::pwrite(fd, from, left, at + static_cast<off_t>(done));
    });
}

}  // namespace host
