// DOS file streams, rename and unlink on POSIX, with DOS's rules where the
// two differ: names of existing files are found without regard to case,
// rename never replaces a file, and nothing written follows a link.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/internal.h"

namespace dos {

namespace {

using detail::stream;
using detail::STREAM_BUF;

constexpr auto& streams = detail::the_pc.streams.files;
char8_t buffers[detail::STREAM_ROOM][STREAM_BUF];
char8_t spares[detail::STREAM_ROOM][STREAM_BUF];

ssize_t retryread(int fd, void* p, size_t n) {
    for (;;) {
        ssize_t r = ::read(fd, p, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}

// The bytes written of the n at p: all of them unless the host refused.
size_t writeall(int fd, const void* p, size_t n) {
    const auto* at = static_cast<const unsigned char*>(p);
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, at + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (w == 0) break;
        done += static_cast<size_t>(w);
    }
    return done;
}

// Each stream slot's disk hand: a thread that writes a write stream's full
// buffer while the program fills the spare one, so the host's copying into
// its cache overlaps the program's own work (its checksums, its drawing). A
// hand is started the first time its slot has a whole buffer to write, and
// then waits for work as long as the process lives. It takes no signal,
// which stays the program thread's to notice.
//
// Reading ahead the same way was tried and is not done: the program then
// copies every byte out of a buffer another processor has just filled, and
// that took longer than the read it saved.
struct diskhand {
    std::mutex m;
    std::condition_variable cv;
    // Each side sleeps on cv only after saying so, and the other looks
    // before it wakes anyone: a hand between jobs that is given the next one
    // while it still looks for it needs no waking.
    std::atomic<bool> busy{false};    // a job is set and not yet done
    std::atomic<bool> idle{false};    // the hand sleeps until a job is set
    std::atomic<bool> waited{false};  // the program sleeps until the job is done
    bool started = false;
    // The job: n bytes of buf written at fd's position.
    int fd = -1;
    const char8_t* buf = nullptr;
    size_t n = 0;
    size_t written = 0;
};
// Never destroyed: a hand waits on its own mutex and condition to the end,
// and destroying a condition that is waited on never returns.
union handroom {
    diskhand of[detail::STREAM_ROOM];
    handroom() : of{} {}
    ~handroom() {}
} hands;

// How long a hand looks for its next job before it sleeps: about the time
// the program takes to fill a buffer, so that in a long copy it is seldom
// woken, and a hand with nothing to do soon stops taking a processor.
constexpr auto HAND_LOOKS = std::chrono::microseconds(200);

void handsjobs(diskhand* h) {
    for (;;) {
        auto until = std::chrono::steady_clock::now() + HAND_LOOKS;
        for (unsigned k = 1; !h->busy.load(std::memory_order_acquire); ++k) {
            if (k % 64 == 0 && std::chrono::steady_clock::now() > until) {
                std::unique_lock lock(h->m);
                h->idle.store(true);
                while (!h->busy.load()) h->cv.wait(lock);
                h->idle.store(false);
                break;
            }
#if defined(__SSE2__)
            _mm_pause();
#endif
        }
        h->written = writeall(h->fd, h->buf, h->n);
        h->busy.store(false);
        if (h->waited.load()) {
            std::lock_guard lock(h->m);
            h->cv.notify_all();
        }
    }
}

diskhand& handof(const stream* s) { return hands.of[s - streams]; }

// Starts t running f with every signal blocked, so that each signal stays
// the program thread's to notice; false when the host has no thread to give.
template <class F>
bool startquiet(std::thread& t, F&& f) {
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    bool started = true;
    try {
        t = std::thread(std::forward<F>(f));
    } catch (const std::system_error&) {
        started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}

// Gives the hand the n bytes in spare to write; false, with nothing given,
// when the host has no thread for it (the caller then writes them itself).
bool sendbehind(stream* s, size_t n) {
    diskhand& h = handof(s);
    if (!h.started) {
        std::thread t;
        if (!startquiet(t, [&h] { handsjobs(&h); })) return false;
        t.detach();
        h.started = true;
    }
#if defined(__SSE2__)
    _mm_sfence();  // the bytes copied past the cache are out before the hand looks
#endif
    h.fd = s->fd;
    h.buf = s->spare;
    h.n = n;
    h.busy.store(true);
    if (h.idle.load()) {
        std::lock_guard lock(h.m);
        h.cv.notify_all();
    }
    s->behind = true;
    return true;
}

// Waits for the write the hand has of this stream, if any; false when the
// host did not take all of it.
bool waitbehind(stream* s) {
    if (!s->behind) return true;
    diskhand& h = handof(s);
    if (h.busy.load()) {
        std::unique_lock lock(h.m);
        h.waited.store(true);
        while (h.busy.load()) h.cv.wait(lock);
        h.waited.store(false);
    }
    s->behind = false;
    return h.written == h.n;
}

// Copies n bytes into a write buffer past the processor's cache: another
// processor writes the buffer out, so keeping its bytes here would only push
// out what this one works on next (the block, the bytes read, the screen)
// and have the two processors hand the lines back and forth. A fence before
// the hand is given the buffer makes the bytes visible to it.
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

void fail(stream* s) {
    s->failed = true;
    s->we = s->wp;  // every later write takes the slow path and fails
}

// Writes out the buffer. full: the buffer is full and more is coming, so
// the slot's hand writes it while the spare one fills. The write the hand
// had before is waited for first: one it could not finish fails the stream
// here, a buffer later than writing in place would have found it.
bool flush(stream* s, bool full = false) {
    if (!s->writing) return !s->failed;
    size_t n = static_cast<size_t>(s->wp - s->buf);
    if (!waitbehind(s)) s->failed = true;
    if (n > 0 && !s->failed) {
        if (full) {
            std::swap(s->buf, s->spare);
            if (!sendbehind(s, n)) std::swap(s->buf, s->spare);
        }
        if (!s->behind && writeall(s->fd, s->buf, n) != n) s->failed = true;
        s->we = s->text ? s->buf : s->buf + STREAM_BUF;
    }
    s->wp = s->buf;
    if (s->failed) fail(s);
    return !s->failed;
}

// Text reads: drop every CR, end at the first Ctrl-Z.
size_t textfilter(stream* s, size_t n) {
    char8_t* in = s->buf;
    char8_t* out = s->buf;
    char8_t* end = s->buf + n;
    for (; in < end; ++in) {
        if (*in == 0x1A) {
            s->at_end = true;
            break;
        }
        if (*in != '\r') *out++ = *in;
    }
    return static_cast<size_t>(out - s->buf);
}

// Reads ahead into the spent buffer of a read stream; false, with the buffer
// empty, at the end of the data or on a read error.
bool refill(stream* s) {
    while (!s->at_end && !s->failed) {
        ssize_t n = retryread(s->fd, s->buf, STREAM_BUF);
        if (n < 0) {
            s->failed = true;
            break;
        }
        if (n == 0) {
            s->at_end = true;
            break;
        }
        size_t kept = s->text ? textfilter(s, static_cast<size_t>(n)) : static_cast<size_t>(n);
        s->rp = s->buf;
        s->re = s->buf + kept;
        if (kept > 0) return true;
    }
    s->rp = s->re = s->buf;
    return false;
}

// Empties fd, a file of size bytes known to be ours alone; the descriptor
// to write it by, or -1 (fd closed). ext4 takes a truncation to size 0 as a
// sign that the file is being replaced, and the open file it came through
// sends whatever is written next to the disk the moment it is closed: every
// unpacked file went to disk so, and removing the scrub's mark waited for
// the disk. So an empty file is left alone, and an emptied one is written by
// a fresh descriptor of the same file (through /proc, not the name, which may
// have changed meanwhile; without /proc, by fd itself): closing the emptied
// one with nothing written clears the sign.
int emptied(int fd, off_t size) {
    if (size == 0) return fd;
    if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int again = ::open(self.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (again < 0) return fd;
    ::close(fd);
    return again;
}

}  // namespace

FILE* const std_out = &detail::the_pc.streams.out;

namespace detail {

std::string resolvename(const char* name) {
    struct stat st;
    if (::lstat(name, &st) == 0) return name;
    std::string path = name;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return name;
    std::string found = name;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, base.c_str()) == 0) {
            found = slash == std::string::npos ? std::string(e->d_name) : dir + e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

void flushall() {
    for (auto& s : streams)
        if (s.fd >= 0) flush(&s);
}

void closeall() {
    for (auto& s : streams)
        if (s.fd >= 0) fclose(&s);
}

}  // namespace detail

using namespace detail;

FILE* fopen(const char* name, const char* mode) {
    touch();
    if (!name || !mode) return nullptr;
    bool write;
    if (mode[0] == 'r') write = false;
    else if (mode[0] == 'w') write = true;
    else return nullptr;
    bool text = true;
    for (const char* m = mode + 1; *m; ++m) {
        if (*m == 'b') text = false;
        else if (*m == 't') text = true;
        else return nullptr;
    }
    stream* s = nullptr;
    for (auto& slot : streams)
        if (slot.fd < 0) {
            s = &slot;
            break;
        }
    if (!s) return nullptr;

    std::string path = resolvename(name);
    int fd;
    if (write) {
        // Non-blocking so that a FIFO in the way cannot hang the open, and
        // emptied only once the file is known to be ours alone: truncating
        // in the open would empty a hard-linked file before it is looked at.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    } else {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (write && st.st_nlink != 1)) {
        ::close(fd);
        return nullptr;
    }
    if (write && (fd = emptied(fd, st.st_size)) < 0) return nullptr;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    s->fd = fd;
    s->buf = buffers[s - streams];
    s->spare = spares[s - streams];
    s->behind = false;
    s->text = text;
    s->writing = write;
    s->at_end = false;
    s->failed = false;
    s->rp = s->re = s->buf;
    s->wp = s->buf;
    // Text writes go the slow way to turn LF into CR LF.
    s->we = write && !text ? s->buf + STREAM_BUF : s->buf;
    return s;
}

int fgetcslow(FILE* f) {
    tick();
    if (!f || f == std_out) return EOF_;
    auto* s = static_cast<stream*>(f);
    if (s->fd < 0 || s->writing || !refill(s)) return EOF_;
    return *s->rp++;
}

int fputcslow(int ch, FILE* f) {
    tick();
    if (!f) return EOF_;
    unsigned char c = static_cast<unsigned char>(ch);
    if (f == std_out) {
        touch();
        noticebreak();
        if (c == '\n') ansiwrite('\r');
        ansiwrite(c);
        return c;
    }
    auto* s = static_cast<stream*>(f);
    if (s->fd < 0 || !s->writing || s->failed) return EOF_;
    if (s->text) {
        if (c == '\n') {
            if (s->wp + 2 > s->buf + STREAM_BUF && !flush(s, true)) return EOF_;
            *s->wp++ = u8'\r';
        } else if (s->wp == s->buf + STREAM_BUF && !flush(s, true)) {
            return EOF_;
        }
        *s->wp++ = static_cast<char8_t>(c);
        return c;
    }
    if (!flush(s, true)) return EOF_;
    *s->wp++ = static_cast<char8_t>(c);
    return c;
}

int fputs(const char* str, FILE* f) {
    if (!f) return EOF_;
    for (; *str; ++str)
        if (fputc(static_cast<unsigned char>(*str), f) == EOF_) return EOF_;
    return 0;
}

size_t fread(void* p, size_t size, size_t count, FILE* f) {
    tick();
    if (!f || f == std_out || size == 0) return 0;
    auto* s = static_cast<stream*>(f);
    if (s->fd < 0 || s->writing) return 0;
    size_t want = std::min(count, SIZE_MAX / size) * size;
    auto* to = static_cast<char8_t*>(p);
    size_t got = 0;
    for (;;) {
        size_t take = std::min(static_cast<size_t>(s->re - s->rp), want - got);
        if (take > 0) std::memcpy(to + got, s->rp, take);
        s->rp += take;
        got += take;
        if (got == want) break;
        // The read-ahead is spent. A binary read of a buffer's worth or more
        // goes straight into the caller's memory: the same bytes, one copy less.
        if (!s->text && want - got >= STREAM_BUF) {
            if (s->at_end || s->failed) break;
            ssize_t n = retryread(s->fd, to + got, want - got);
            if (n < 0) s->failed = true;
            if (n == 0) s->at_end = true;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        } else if (!refill(s)) {
            break;
        }
    }
    return got / size;
}

size_t fwrite(const void* p, size_t size, size_t count, FILE* f) {
    tick();
    if (!f || size == 0) return 0;
    size_t want = std::min(count, SIZE_MAX / size) * size;
    const auto* from = static_cast<const unsigned char*>(p);
    size_t put = 0;
    auto* s = f == std_out ? nullptr : static_cast<stream*>(f);
    if (s && (s->fd < 0 || !s->writing || s->failed)) return 0;
    if (!s || s->text) {  // byte by byte, for the console and for CR LF
        while (put < want && fputcslow(from[put], f) != EOF_) ++put;
        return put / size;
    }
    for (;;) {
        size_t take = std::min(static_cast<size_t>(s->we - s->wp), want - put);
        if (take > 0) copyout(s->wp, from + put, take);
        s->wp += take;
        put += take;
        if (put == want || !flush(s, true)) break;
        // With the buffer empty, whole buffers' worth go straight out: the
        // file grows by the same steps as a byte at a time would make it.
        size_t whole = (want - put) / STREAM_BUF * STREAM_BUF;
        if (whole > 0) {
            if (!waitbehind(s)) {
                fail(s);
                break;
            }
            size_t done = writeall(s->fd, from + put, whole);
            put += done;
            if (done != whole) {
                fail(s);
                break;
            }
        }
    }
    return put / size;
}

int fclose(FILE* f) {
    touch();
    if (!f || f == std_out) return 0;
    auto* s = static_cast<stream*>(f);
    if (s->fd < 0) return EOF_;
    bool ok = flush(s);
    if (::close(s->fd) != 0 && s->writing) ok = false;
    s->fd = -1;
    s->rp = s->re = s->wp = s->we = s->buf;
    return ok ? 0 : EOF_;
}

long long filesize(FILE* f) {
    if (!f || f == std_out) return -1;
    struct stat st;
    if (::fstat(static_cast<stream*>(f)->fd, &st) != 0) return -1;
    return st.st_size;
}

int fseekstart(FILE* f, long long offset) {
    touch();
    if (!f || f == std_out || offset < 0) return -1;
    auto* s = static_cast<stream*>(f);
    if (s->fd < 0 || s->writing || s->failed) return -1;
    if (::lseek(s->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return -1;
    s->rp = s->re = s->buf;
    s->at_end = false;
    return 0;
}

namespace {

// The CRC-32 of n bytes of fd from at into *crc; false when they cannot all
// be read. Each hand reads into a buffer of its own, a size the CRC runs at
// full speed on while it stays in the processor's cache. tick: this is the
// program's own thread, which keeps the frame clock going.
bool summed(int fd, long long at, uint64_t n, uint32_t* crc, bool tick) {
    constexpr size_t CHUNK = 128u << 10;
    unsigned char chunk[CHUNK];  // on the hand's own stack
    uint32_t sum = 0;
    while (n > 0) {
        if (tick) touch();
        auto take = static_cast<size_t>(std::min<uint64_t>(n, CHUNK));
        ssize_t got = ::pread(fd, chunk, take, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        sum = crc32(sum, chunk, static_cast<size_t>(got));
        at += got;
        n -= static_cast<uint64_t>(got);
    }
    *crc = sum;
    return true;
}

// The hands that sum a file at most. The copies out of the page cache, more
// than the CRC, set the pace, and the memory's speed bounds them: summing
// 256 MiB of 2 MiB pieces here took about 70 ms with one hand and 13-15 with
// eight or ten, while fifteen took 14-17, each thread costing its start and
// end, which other processors are interrupted to see.
constexpr unsigned CHECK_HANDS = 8;
// The share of a stretch a hand takes at a time: small enough that all the
// hands share one large file, large enough that joining costs nothing.
constexpr uint64_t CHECK_PIECE = 2u << 20;

// The CRC-32 of two stretches one after the other, from the first one's crc
// and the second one's, of second_size bytes: zlib's join.
uint32_t crc32join(uint32_t crc, uint32_t second, uint64_t second_size) {
    return static_cast<uint32_t>(::crc32_combine(crc, second, static_cast<z_off_t>(second_size)));
}

}  // namespace

int filecrcs(FILE* f, int count, const long long* at, const uint64_t* n, uint32_t* crcs) {
    if (!f || f == std_out || count <= 0) return count <= 0 ? -1 : 0;
    auto* s = static_cast<stream*>(f);
    if (s->fd < 0 || s->writing) return 0;
    long long have = filesize(f);
    // Each stretch is summed in pieces, which the hands take as they come,
    // so that one long stretch is shared out as well as many short ones;
    // the pieces' CRCs are then joined in order. A stretch the file does not
    // hold is one piece that fails unread.
    struct piece {
        long long at;
        uint64_t n;
        uint32_t crc;
        bool ok;
    };
    std::vector<piece> pieces;
    std::vector<size_t> first(static_cast<size_t>(count) + 1, 0);
    for (int k = 0; k < count; ++k) {
        first[k] = pieces.size();
        if (at[k] < 0 || at[k] > have || n[k] > static_cast<uint64_t>(have - at[k])) {
            pieces.push_back({-1, 0, 0, false});
            continue;
        }
        uint64_t from = 0;
        do {
            uint64_t take = std::min(n[k] - from, CHECK_PIECE);
            pieces.push_back({at[k] + static_cast<long long>(from), take, 0, false});
            from += take;
        } while (from < n[k]);
    }
    first[count] = pieces.size();
    std::atomic<size_t> next{0};
    auto work = [&](bool tick) {
        for (size_t p; (p = next.fetch_add(1)) < pieces.size();) {
            piece& pc = pieces[p];
            pc.ok = pc.at >= 0 && summed(s->fd, pc.at, pc.n, &pc.crc, tick);
        }
    };
    unsigned helpers = std::min(std::thread::hardware_concurrency(), CHECK_HANDS);
    helpers = helpers > 1 ? static_cast<unsigned>(std::min<size_t>(helpers - 1, pieces.size() - 1)) : 0;
    std::vector<std::thread> crew(helpers);
    for (unsigned h = 0; h < helpers; ++h)
        if (!startquiet(crew[h], [&work] { work(false); })) break;  // no more threads: fewer hands do it
    work(true);
    for (auto& t : crew)
        if (t.joinable()) t.join();
    int bad = -1;
    for (int k = 0; k < count; ++k) {
        uint32_t crc = pieces[first[k]].crc;
        bool whole = pieces[first[k]].ok;
        for (size_t p = first[k] + 1; p < first[k + 1]; ++p) {
            whole = whole && pieces[p].ok;
            crc = crc32join(crc, pieces[p].crc, pieces[p].n);
        }
        crcs[k] = crc;
        if (!whole && bad < 0) bad = k;
    }
    return bad;
}

int printf(const char* format, ...) {
    char buf[FORMAT_ROOM];
    va_list ap;
    va_start(ap, format);
    int n = vformat(buf, format, ap);
    va_end(ap);
    for (int i = 0; i < n; ++i) fputc(static_cast<unsigned char>(buf[i]), std_out);
    return n;
}

int rename(const char* oldname, const char* newname) {
    touch();
    std::string from = resolvename(oldname);
    std::string to = resolvename(newname);
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0 || ::lstat(to.c_str(), &st) == 0) return -1;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without RENAME_NOREPLACE: link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

int unlink(const char* name) {
    touch();
    std::string path = resolvename(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return ::unlink(path.c_str()) == 0 ? 0 : -1;
}

filekind_t filekind(const char* name) {
    touch();
    if (!name) return KIND_NONE;
    std::string path = resolvename(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? KIND_NONE : KIND_OTHER;
    return S_ISREG(st.st_mode) && st.st_nlink == 1 ? KIND_FILE : KIND_OTHER;
}

}  // namespace dos
