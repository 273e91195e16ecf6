// Each stream slot's writer: a thread that writes a write stream's full
// buffer while the program fills the spare one, so the host's copying into
// its cache overlaps the program's own work (its checksums, its drawing). A
// writer is started the first time its slot has a whole buffer to write, and
// then waits for work as long as the process lives. It takes no signal,
// which stays the program thread's to notice.
//
// Reading ahead the same way was tried and is not done: the program then
// copies every byte out of a buffer another processor has just filled, and
// that took longer than the read it saved.
#include "platform/writers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/host/fdio.h"
#include "platform/host/quietthread.h"
#include "platform/internal.h"

namespace dos::detail {

namespace {

struct writer {
    std::mutex m;
    std::condition_variable cv;
    // Each side sleeps on cv only after saying so, and the other looks
    // before it wakes anyone: a writer between jobs that is given the next
    // one while it still looks for it needs no waking.
    std::atomic<bool> busy{false};    // a job is set and not yet done
    std::atomic<bool> idle{false};    // the writer sleeps until a job is set
    std::atomic<bool> waited{false};  // the program sleeps until the job is done
    bool started = false;
    bool looks = false;  // looks for its next job before it sleeps
    // The job: n bytes of buf written at fd's position.
    int fd = -1;
    const char8_t* buf = nullptr;
    size_t n = 0;
    size_t written = 0;
};
// Never destroyed: a writer waits on its own mutex and condition to the end,
// and destroying a condition that is waited on never returns.
union writerroom {
    writer of[STREAM_ROOM];
    writerroom() : of{} {}
    ~writerroom() {}
} writers;

// How long a writer looks for its next job before it sleeps: about the time
// the program takes to fill a buffer, so that in a long copy it is seldom
// woken, and a writer with nothing to do soon stops taking a processor.
// Where the program may use only one or two processors, looking would take
// the very processor the program needs to fill the buffer: the writer
// sleeps at once.
constexpr auto WRITER_LOOKS = std::chrono::microseconds(200);
constexpr unsigned LOOKS_FROM = 3;  // processors

void writersjobs(writer* w) {
    for (;;) {
        auto until = std::chrono::steady_clock::now() + (w->looks ? WRITER_LOOKS : std::chrono::microseconds(0));
        for (unsigned k = 1; !w->busy.load(std::memory_order_acquire); ++k) {
            if ((k % 64 == 0 || !w->looks) && std::chrono::steady_clock::now() > until) {
                std::unique_lock lock(w->m);
                w->idle.store(true);
                while (!w->busy.load()) w->cv.wait(lock);
                w->idle.store(false);
                break;
            }
#if defined(__SSE2__)
            _mm_pause();
#endif
        }
        w->written = host::writeall(w->fd, w->buf, w->n);
        w->busy.store(false);
        if (w->waited.load()) {
            std::lock_guard lock(w->m);
            w->cv.notify_all();
        }
    }
}

writer& writerof(const stream* s) { return writers.of[s - the_pc.streams.files]; }

}  // namespace

bool startwrite(stream* s, size_t n) {
    writer& w = writerof(s);
    if (!w.started) {
        w.looks = processors() >= LOOKS_FROM;
        std::thread t;
        if (!host::startquiet(t, [&w] { writersjobs(&w); })) return false;
        t.detach();
        w.started = true;
    }
#if defined(__SSE2__)
    _mm_sfence();  // the bytes copied past the cache are out before the writer looks
#endif
    w.fd = s->fd;
    w.buf = s->spare;
    w.n = n;
    w.busy.store(true);
    if (w.idle.load()) {
        std::lock_guard lock(w.m);
        w.cv.notify_all();
    }
    s->behind = true;
    return true;
}

bool waitwritten(stream* s) {
    if (!s->behind) return true;
    writer& w = writerof(s);
    if (w.busy.load()) {
        std::unique_lock lock(w.m);
        w.waited.store(true);
        while (w.busy.load()) w.cv.wait(lock);
        w.waited.store(false);
    }
    s->behind = false;
    return w.written == w.n;
}

// Past the processor's cache: another processor writes the buffer out, so
// keeping its bytes here would only push out what this one works on next
// (the block, the bytes read, the screen) and have the two processors pass
// the lines back and forth. The fence in startwrite makes the bytes visible
// to the writer.
void copyout(char8_t* to, const void* from, size_t n) {
#if defined(__SSE2__)
    const auto* src = static_cast<const unsigned char*>(from);
    while (n > 0 && (reinterpret_cast<uintptr_t>(to) & 15) != 0) {
        *to++ = *src++;
        --n;
    }
    for (; n >= 16; n -= 16, to += 16, src += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    std::memcpy(to, src, n);
#else
    std::memcpy(to, from, n);
#endif
}

}  // namespace dos::detail
