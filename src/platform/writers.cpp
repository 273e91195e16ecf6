// Each stream slot's writer: a thread that writes a write stream's full
// buffers while the program fills the next one, so the host's copying into
// its cache overlaps the program's own work (its checksums, its drawing). A
// writer is started the first time its slot has a whole buffer to write, and
// then waits for work as long as the process lives. It takes no signal,
// which stays the program thread's to notice.
//
// Reading ahead the same way was tried and is not done: the program then
// copies every byte out of a buffer another processor has just filled, and
// that took longer than the read it saved.
//
// Nor is room set aside on the disk ahead of the writes (fallocate): writes
// into it cost the host less, but the blocks are then the file's at once,
// and a file cut short or removed before the host has written it out gives
// them back one by one, which a disk that discards what is freed waits for
// at each (256 MiB in 16 files: 9 ms more on the program's thread on a quiet
// disk, 50-80 ms on a busy one). Left to the host, room is found only when
// the file goes to the disk, and a file removed before then never needs any.
// A program alone on one processor, which writes its own buffers, gains no
// more from it: the writes cost the host a tenth less, but cutting the files
// short and removing them then waits for the disk to discard what they gave
// back (256 MiB in 16 files, back to back: 1 ms less to 4 ms more a run).
#include "platform/writers.h"

#include <sys/mman.h>
#include <time.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/host/closer.h"
#include "platform/host/fdio.h"
#include "platform/host/quietthread.h"
#include "platform/internal.h"

namespace dos::detail {

namespace {

// The buffers a writer may have in flight. With one, the program waited for
// its writer about 20 ms of a 256 MiB production's 125: the two take turns
// being the slower, buffer by buffer, and a deeper queue lets each go at its
// own pace between them. The host's writes now and then stall for a while
// (a busy disk holds back whoever makes pages dirty): four in flight against
// three took 5-10% off a 256 MiB production on a loaded machine. Each costs
// STREAM_BUF of memory while a large file is written.
constexpr unsigned POOL = WRITE_QUEUE + 1;  // the slot's own buffer and the writer's
constexpr unsigned NONE_FAILED = ~0u;

// The writer's buffers, beside the one the slot has of its own. Their pages
// are made the program's all at once when the writer starts: one page at a
// time, as each is first written, took the host a fault each (256 of them
// for one writer), which cost a 16 MiB production about 0.5-1 ms of its
// 29 ms of processor time here.
alignas(PAGE_BYTES) char8_t spares[STREAM_ROOM][WRITE_QUEUE][STREAM_BUF];

struct writer {
    std::mutex m;
    std::condition_variable cv;
    // Each side sleeps on cv only after saying so, and the other looks
    // before it wakes anyone: a writer between jobs that is given the next
    // one while it still looks for it needs no waking.
    std::atomic<unsigned> given{0};    // jobs the program has given, ever
    std::atomic<unsigned> done{0};     // of them, those the writer has done
    std::atomic<bool> idle{false};     // the writer sleeps until a job is given
    std::atomic<bool> waited{false};   // the program sleeps until a job is done
    std::atomic<bool> drained{false};  // the program waits for the last job: none comes soon
    std::atomic<unsigned> failed_at{NONE_FAILED};  // the first job not all written
    bool started = false;
    bool looks = false;  // looks for its next job before it sleeps
    // Job k: n bytes of buf written at fd's position, in POOL slots.
    struct job {
        int fd;
        const char8_t* buf;
        size_t n;
    } jobs[POOL];
    char8_t* pool[POOL];  // the buffers taken in turn
};
// A writer waits on its own mutex and condition to the end.
host::lasting<writer[STREAM_ROOM]> writers;

// How long a writer looks for its next job before it sleeps: about the time
// the program takes to fill a buffer, so that in a long copy it is seldom
// woken, and a writer with nothing to do soon stops taking a processor.
// Where the program may use only one or two processors, looking would take
// the very processor the program needs to fill the buffer: the writer
// sleeps at once. It looks between naps, not spinning: a writer that spun
// for its next job took a third of its processor's time for nothing (256
// MiB: about 25 ms of 270 in all), and a nap is late by less than the
// queue makes up.
constexpr auto WRITER_LOOKS = std::chrono::microseconds(200);
constexpr timespec WRITER_NAP = {0, 20'000};
constexpr unsigned LOOKS_FROM = 3;  // processors

void writersjobs(writer* w) {
    for (;;) {
        unsigned k = w->done.load();
        // Once the program has waited for every job (a file's end), the
        // next one is a new file's, after the program's other work: no use
        // looking for it.
        const bool looks = w->looks && !w->drained.load();
        auto until = std::chrono::steady_clock::now() + (looks ? WRITER_LOOKS : std::chrono::microseconds(0));
        while (w->given.load(std::memory_order_acquire) == k) {
            if (!looks || std::chrono::steady_clock::now() > until) {
                std::unique_lock lock(w->m);
                w->idle.store(true);
                while (w->given.load() == k) w->cv.wait(lock);
                w->idle.store(false);
                break;
            }
            ::nanosleep(&WRITER_NAP, nullptr);
        }
        // Once a write fails, the later ones of the file are not made: the
        // file holds what the host took, and the stream fails.
        const writer::job& j = w->jobs[k % POOL];
        if (w->failed_at.load() == NONE_FAILED && writeout(j.fd, j.buf, j.n) != j.n) w->failed_at.store(k);
        w->done.store(k + 1);
        if (w->waited.load()) {
            std::lock_guard lock(w->m);
            w->cv.notify_all();
        }
    }
}

writer& writerof(const stream* s) { return writers.value[s - the_pc.streams.files]; }

// Where the program may use only one processor, a writer only takes turns
// with the program on it, each turn a switch of threads, and the bytes it
// writes would have to come back from memory (see copyout): the program
// writes its buffers itself, copied in plainly. Looked at again once a file,
// at the first buffer its writer could take: a look at every buffer took a
// call to the host each time (256 MiB: 1024 of them) for an answer that
// seldom changes while one file is written.
bool alone = processors() < 2;

// A file's first WRITE_QUEUE buffers the program writes itself: a file that
// fits in them gains less from the writer than the writer costs, in its
// waking at the file's first buffer and in the bytes it takes out of
// another processor's cache (16 MiB in files of 1 MiB: 2.5 ms of 29 less
// processor time, 1.5 ms of 26 less wall time). A longer file has its
// writer from then on, with a file's length still ahead of it.
constexpr uint64_t OWN_FIRST = uint64_t{WRITE_QUEUE} * STREAM_BUF;

bool writesitself(const stream* s) { return alone || s->written < OWN_FIRST; }

// Waits until the writer has at most left jobs still to do.
void waitfor(writer& w, unsigned left) {
    if (w.given.load() - w.done.load() <= left) return;
    std::unique_lock lock(w.m);
    w.waited.store(true);
    while (w.given.load() - w.done.load() > left) w.cv.wait(lock);
    w.waited.store(false);
}

}  // namespace

#if !defined(MADV_POPULATE_WRITE)
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older hosts refuse it, and fault as before
#endif

void populate(void* p, size_t n) { ::madvise(p, n, MADV_POPULATE_WRITE); }

// Files let go of (host/closer.h) give their room on the disk back only once
// closed: a write that finds the disk full while some are still open waits
// for them, and tries the rest again.
size_t writeout(int fd, const void* p, size_t n) {
    size_t done = host::writeall(fd, p, n);
    if (done != n && (errno == ENOSPC || errno == EDQUOT) && host::waitclosed())
        done += host::writeall(fd, static_cast<const char8_t*>(p) + done, n - done);
    return done;
}

bool startwrite(stream* s, size_t n) {
    if (s->written < OWN_FIRST) return false;
    writer& w = writerof(s);
    if (!s->looked) {
        alone = processors() < 2;
        s->looked = true;
    }
    if (alone) return false;  // written in place, after whatever the writer still has
    size_t slot = static_cast<size_t>(s - the_pc.streams.files);
    if (!w.started) {
        w.looks = processors() >= LOOKS_FROM;
        w.pool[0] = s->buf;  // the slot's own, which fopen always gives
        for (unsigned b = 0; b < WRITE_QUEUE; ++b) w.pool[b + 1] = spares[slot][b];
        populate(spares[slot], sizeof spares[slot]);
        std::thread t;
        if (!host::startquiet(t, [&w] { writersjobs(&w); })) return false;
        t.detach();
        w.started = true;
    }
    unsigned at = 0;
    while (at < POOL && w.pool[at] != s->buf) ++at;
    if (at == POOL) return false;  // not a buffer of the slot's: written in place
#if defined(__SSE2__)
    _mm_sfence();  // the bytes copied past the cache are out before the writer looks
#endif
    unsigned k = w.given.load();
    w.jobs[k % POOL] = {s->fd, s->buf, n};
    w.drained.store(false);
    w.given.store(k + 1);
    if (w.idle.load()) {
        std::lock_guard lock(w.m);
        w.cv.notify_all();
    }
    s->behind = true;
    // The next buffer in turn was given WRITE_QUEUE jobs ago: it is free
    // once at most WRITE_QUEUE jobs are left.
    waitfor(w, WRITE_QUEUE);
    s->buf = w.pool[(at + 1) % POOL];
    return true;
}

// The jobs WRITE_QUEUE and more before the last one given are done, so what
// this says does not hang on how quick the writer was.
bool writefailed(stream* s) {
    if (!s->behind) return false;
    writer& w = writerof(s);
    unsigned given = w.given.load(), failed = w.failed_at.load();
    return failed != NONE_FAILED && given - failed > WRITE_QUEUE;
}

bool waitwritten(stream* s) {
    if (!s->behind) return true;
    writer& w = writerof(s);
    w.drained.store(true);
    waitfor(w, 0);
    s->behind = false;
    return w.failed_at.exchange(NONE_FAILED) == NONE_FAILED;
}

// Past the processor's cache where another processor writes the buffer
// out: keeping its bytes here would only push out what this one works on
// next (the block, the bytes read, the screen) and have the two processors
// pass the lines back and forth. The fence in startwrite makes the bytes
// visible to the writer. A buffer the program writes itself is copied
// plainly: the write then finds the bytes in the cache.
void copyout(const stream* s, char8_t* to, const void* from, size_t n) {
#if defined(__SSE2__)
    if (writesitself(s)) {
        std::memcpy(to, from, n);
        return;
    }
    const auto* src = static_cast<const unsigned char*>(from);
    while (n > 0 && (reinterpret_cast<uintptr_t>(to) & 15) != 0) {
        *to++ = *src++;
        --n;
    }
    for (; n >= 16; n -= 16, to += 16, src += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    std::memcpy(to, src, n);
#else
    (void)s;
    std::memcpy(to, from, n);
#endif
}

}  // namespace dos::detail
