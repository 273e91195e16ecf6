// DOS file streams on POSIX: buffered reads and writes by DOS's byte rules
// (a text stream drops CR and ends at Ctrl-Z as it reads, and writes LF as
// CR LF), in one of twenty slots; nothing written follows a link or changes
// a file of several names. A full buffer is written out at once, as the
// program fills it; names are found by DOS's rules (dosnames.cpp).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/dosscreen.h"
#include "platform/host/fdio.h"
#include "platform/internal.h"

namespace dos {

namespace {

// name ends in ext, in either case.
bool endsinsensitive(const std::string& name, const char* ext) {
    const size_t n = std::strlen(ext);
    return name.size() >= n && ::strncasecmp(name.c_str() + name.size() - n, ext, n) == 0;
}

using detail::stream;
using detail::STREAM_BUF;

constexpr auto& streams = detail::the_pc.streams.files;
alignas(detail::PAGE_BYTES) char8_t buffers[detail::STREAM_ROOM][STREAM_BUF];

void fail(stream* s) {
    s->failed = true;
    s->we = s->wp;  // every later write takes the slow path and fails
}

// A file opened for writing that held bytes is emptied in place just before
// its first write of n bytes, by ftruncate to that write's first page, not
// to 0: ext4 takes a truncation to 0 as a file being replaced and flushes it
// to the disk at close (auto_da_alloc), so the close would wait for the disk.
// The page is written whole or not at all, so the file holds a first part
// of its old bytes or of its new ones, never a mix.
constexpr size_t PAGE = 4096;

bool settle(stream* s, size_t n) {
    if (s->stale == 0) return true;
    const off_t old = s->stale;
    s->stale = 0;
    const auto cut = static_cast<off_t>(std::min(n, PAGE));
    return old <= cut || ::ftruncate(s->fd, cut) == 0;
}

// Writes the buffer out; a write the host refuses fails the stream here,
// at the flush that met it.
bool flush(stream* s) {
    if (!s->writing) return !s->failed;
    size_t n = static_cast<size_t>(s->wp - s->buf);
    if (!s->failed && (!settle(s, n) || (n > 0 && host::writeall(s->fd, s->buf, n) != n))) s->failed = true;
    s->wp = s->buf;
    if (s->failed) fail(s);
    return !s->failed;
}

constexpr auto& held = detail::the_pc.streams.made;
constexpr auto& held_count = detail::the_pc.streams.made_count;

void letgo(unsigned k) {
    ::close(held[k].fd);
    std::memmove(held + k, held + k + 1, sizeof held[0] * (--held_count - k));
}

// File descriptors left free under RLIMIT_NOFILE whatever a group's files
// hold: its program is started through a pipe and, in the window, a
// pseudo-terminal, and a DOS part needs an X server's sockets.
constexpr rlim_t FREE_KEPT = 32;

// True while a descriptor numbered fd leaves FREE_KEPT free under the
// limit; the kernel gives the lowest free number, so fd is about how many
// are open.
bool roomtohold(int fd) {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    return static_cast<rlim_t>(fd) + FREE_KEPT < limit.rlim_cur;
}

// Holds the file just made under path by an O_PATH descriptor, which is no
// writer of it, so the kernel still lets it be executed (no ETXTBSY); a full
// record lets go of the oldest. Near RLIMIT_NOFILE the file is not held, and
// makewritable will not give it back its write permission.
void remembermade(int made, const std::string& path) {
    struct stat st, there;
    if (::fstat(made, &st) != 0) return;
    int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (!roomtohold(fd)) {
        ::close(fd);
        return;
    }
    if (::fstat(fd, &there) != 0 || there.st_dev != st.st_dev || there.st_ino != st.st_ino) {
        ::close(fd);
        return;
    }
    if (held_count == detail::MADE_ROOM) letgo(0);
    held[held_count++] = {fd, st.st_dev, st.st_ino};
}

// The index of the held file that st is, or -1.
int madeindex(const struct stat& st) {
    for (unsigned k = 0; k < held_count; ++k)
        if (held[k].dev == st.st_dev && held[k].ino == st.st_ino) return static_cast<int>(k);
    return -1;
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
        ssize_t n = host::readsome(s->fd, s->buf, STREAM_BUF);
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

}  // namespace

FILE* const std_out = &detail::the_pc.streams.out;

namespace detail {

void flushall() {
    for (auto& s : streams)
        if (s.fd >= 0) flush(&s);
}

void closeall() {
    for (auto& s : streams)
        if (s.fd >= 0) fclose(&s);
    while (held_count > 0) letgo(held_count - 1);
}

void forgetmade(const std::string& name) {
    struct stat st;
    if (held_count == 0 || ::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (int k = madeindex(st); k >= 0) letgo(static_cast<unsigned>(k));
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

    // Non-blocking so that a FIFO in the way cannot hang an open of what is
    // there, and emptied only once the file is known to be ours alone:
    // truncating in the open would empty a hard-linked file before it is
    // looked at.
    const int existing = write ? O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK : O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    std::string path = name;
    int fd = -1;
    // A name as given comes before any other case. Where it is likely there
    // (any read; a write to a name the listing last held) its open comes
    // first, and only a name missing so is looked for further; a write to
    // any other name asks the listing first, and so looks no more at the
    // name itself than the exclusive open that makes it does.
    const bool plain = plainname(name);
    if (plain && (!write || listedlast(path))) {
        fd = ::open(name, existing);
        if (fd < 0 && errno != ENOENT) return nullptr;
    }
    bool fresh = false;  // made by this open: a file of one name and no bytes
    if (fd < 0) {
        struct stat st;
        path = write && plain ? writename(name, &st) : resolvename(name, &st);
        bool made = write && st.st_mode == 0;
        if (made) {
            // Nothing is there: made afresh. Anything that came meanwhile, a
            // FIFO included, fails the open and is looked at below as any
            // file there.
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) return nullptr;
            fresh = fd >= 0;
            if (fresh) {
                namechanged({}, path);
                remembermade(fd, path);
            }
        }
        if (fd < 0) {
            fd = ::open(path.c_str(), write ? existing | O_CREAT : existing, 0666);
            if (fd < 0) return nullptr;
            if (made) namechanged({}, path);
        }
    }
    off_t stale = 0;
    if (!fresh) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (write && st.st_nlink != 1)) {
            ::close(fd);
            return nullptr;
        }
        if (write) stale = st.st_size;
        // The only status flag it was opened with.
        ::fcntl(fd, F_SETFL, 0);
    }

    s->fd = fd;
    s->buf = buffers[s - streams];
    s->stale = stale;
    s->text = text;
    s->writing = write;
    s->at_end = false;
    s->failed = false;
    s->rp = s->re = s->buf;
    s->wp = s->buf;
    // Text writes go the slow way to turn LF into CR LF.
    s->we = write && !text ? s->buf + STREAM_BUF : s->buf;
    // A .COM or .BAT is a DOS program by its name alone (an .EXE by its
    // first bytes, at its close): its private screen starts while the rest
    // of its group is copied.
    if (write && (endsinsensitive(path, ".COM") || endsinsensitive(path, ".BAT"))) startdosscreen();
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
            if (s->wp + 2 > s->buf + STREAM_BUF && !flush(s)) return EOF_;
            *s->wp++ = u8'\r';
        } else if (s->wp == s->buf + STREAM_BUF && !flush(s)) {
            return EOF_;
        }
        *s->wp++ = static_cast<char8_t>(c);
        return c;
    }
    if (!flush(s)) return EOF_;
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
            ssize_t n = host::readsome(s->fd, to + got, want - got);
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
        if (take > 0) std::memcpy(s->wp, from + put, take);
        s->wp += take;
        put += take;
        if (put == want || !flush(s)) break;
        // With the buffer empty, whole buffers' worth go straight out: the
        // file grows by the same steps as a byte at a time would make it.
        size_t whole = (want - put) / STREAM_BUF * STREAM_BUF;
        if (whole > 0) {
            size_t done = host::writeall(s->fd, from + put, whole);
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
    // A DOS executable just written is a program about to run: its private
    // screen starts while the rest of its group is copied.
    if (char magic[2]; ok && s->writing && ::pread(s->fd, magic, 2, 0) == 2 &&
                       ((magic[0] == 'M' && magic[1] == 'Z') || (magic[0] == 'Z' && magic[1] == 'M')))
        startdosscreen();
    if (::close(s->fd) != 0 && s->writing) ok = false;
    s->fd = -1;
    s->rp = s->re = s->wp = s->we = s->buf;
    return ok ? 0 : EOF_;
}

// The name is opened as a path only (O_PATH), which needs no permission on
// the file, and changed through /proc/self/fd: the mode of that very inode,
// whatever the name comes to hold meanwhile. The held descriptor pins the
// inode, so the same number is the same file.
int makewritable(const char* name) {
    touch();
    if (!name) return -1;
    struct stat st;
    std::string path = resolvename(name, &st);
    if (!S_ISREG(st.st_mode)) return -1;
    int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && madeindex(st) >= 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        rc = ::chmod(self.c_str(), (st.st_mode & 07777) | S_IWUSR);
    }
    ::close(fd);
    return rc;
}

long long filesize(FILE* f) {
    if (!f || f == std_out) return -1;
    auto* s = static_cast<stream*>(f);
    if (s->stale > 0) return 0;
    struct stat st;
    if (::fstat(s->fd, &st) != 0) return -1;
    return st.st_size;
}

uint64_t filestamp(FILE* f) {
    if (!f || f == std_out) return 0;
    struct stat st;
    if (::fstat(static_cast<stream*>(f)->fd, &st) != 0) return 0;
    auto written = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    return (written ^ static_cast<uint64_t>(st.st_size) * 0x9E3779B97F4A7C15u) | 1;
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

}  // namespace dos
