// DOS file streams on POSIX: buffered reads and writes by DOS's byte rules
// (a text stream drops CR and ends at Ctrl-Z as it reads, and writes LF as
// CR LF), in one of twenty slots; nothing written follows a link or changes
// a file of several names. A full write buffer goes to the slot's writer
// (writers.cpp) while the next one fills; names are found by DOS's rules
// (dosnames.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/host/closer.h"
#include "platform/host/fdio.h"
#include "platform/internal.h"
#include "platform/writers.h"

namespace dos {

namespace {

using detail::stream;
using detail::STREAM_BUF;

constexpr auto& streams = detail::the_pc.streams.files;
alignas(detail::PAGE_BYTES) char8_t buffers[detail::STREAM_ROOM][STREAM_BUF];
// Whether a slot's buffer was made the program's (detail::populate): at the
// slot's first open, in one call, not page by page as it first fills.
bool populated[detail::STREAM_ROOM];

void fail(stream* s) {
    s->failed = true;
    s->we = s->wp;  // every later write takes the slow path and fails
}

// Empties the file of a write stream opened on one that held bytes, just
// before the first write to it of n bytes (or at fclose, when nothing was
// written). ext4 takes a truncation to size 0 as a sign that the file is
// being replaced, and the open file it came through sends whatever is
// written next to the disk the moment it is closed: every scrub's mark went
// to disk so, and removing it waited for the disk (253 marks: 51 ms, against
// 11 ms emptied through a second descriptor and 6-8 ms so). So the file is
// cut to no less than the first write's first page, which the host writes
// whole or not at all, and never cut where that page covers every old byte:
// the file never holds anything but a first part of its old bytes or of its
// new ones, as a run cut short may leave it, and never a mix of the two.
constexpr size_t PAGE = 4096;

// A large file of the program's own making is not cut short but made anew:
// its name is given a new empty file, and the old one, which no name holds
// any more, is closed on a thread of its own (host/closer.h), which gives
// its pages back to the host while the program goes on. Cutting a file
// short gives them back on the program's thread, and the scrub of a large
// production then took it a tenth of its time (256 MiB: about 15 ms),
// with every other processor idle. The name holds, at any moment, all the
// old file, nothing, or the new one's bytes so far, never a mix of the two.
// Only where the old file is certainly the program's alone: one it made
// and closed itself (the same file, born when that one was), with the one
// name, of the program's owner and group, that no other stream of its
// holds and that is still there by its name; any other file is emptied in
// place. What it held was to be lost anyway; what another program reading
// it at that moment sees is the old bytes to its end, not a file cut short
// under it. Where the program may use fewer than three processors, the
// closing would take the one the program or its writer needs (256 MiB on
// two: 166 ms made anew against 154 emptied in place), and the file is
// emptied in place too.
constexpr off_t RENEW_FROM = 2 << 20;
constexpr unsigned RENEW_PROCESSORS = 3;
constexpr unsigned MADE_ROOM = 32;

// A file by its identity and its birth: the host gives a number freed by
// a file removed to the next one made.
struct fileid {
    dev_t dev = 0;
    ino_t ino = 0;
    statx_timestamp born{};
    bool operator==(const fileid& o) const {
        return dev == o.dev && ino == o.ino && born.tv_sec == o.born.tv_sec && born.tv_nsec == o.born.tv_nsec;
    }
};
// The large files the program made and closed, the last MADE_ROOM of them.
fileid made_here[MADE_ROOM];
unsigned made_count = 0;

// What statx says of fd; false where the host tells no birth.
bool identify(int fd, fileid* id, struct statx* sx) {
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, sx) != 0 || !(sx->stx_mask & STATX_BTIME))
        return false;
    *id = {makedev(sx->stx_dev_major, sx->stx_dev_minor), sx->stx_ino, sx->stx_btime};
    return true;
}

void remembermade(int fd) {
    fileid id;
    struct statx sx;
    if (identify(fd, &id, &sx)) made_here[made_count++ % MADE_ROOM] = id;
}

bool madehere(const fileid& id) {
    for (unsigned k = 0; k < std::min(made_count, MADE_ROOM); ++k)
        if (made_here[k] == id) return true;
    return false;
}

// The name each write stream was opened by whose file held RENEW_FROM bytes
// or more, which it may make anew.
std::string renewable_names[detail::STREAM_ROOM];

enum class renewal { emptyinplace, made, failed };

renewal renew(stream* s) {
    if (detail::processors() < RENEW_PROCESSORS) return renewal::emptyinplace;
    const std::string& path = renewable_names[s - streams];
    fileid id;
    struct statx old;
    if (!identify(s->fd, &id, &old) || !madehere(id) || old.stx_nlink != 1 || old.stx_uid != ::geteuid() ||
        old.stx_gid != ::getegid())
        return renewal::emptyinplace;
    for (const stream& other : streams) {
        struct stat st;
        if (&other != s && other.fd >= 0 && ::fstat(other.fd, &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino)
            return renewal::emptyinplace;
    }
    struct stat there;
    if (::lstat(path.c_str(), &there) != 0 || there.st_dev != id.dev || there.st_ino != id.ino ||
        ::unlink(path.c_str()) != 0)
        return renewal::emptyinplace;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    detail::namechanged(path, fd >= 0 ? path : std::string());
    // With no new file the name is gone: the stream fails, its old file
    // closed as fclose closes it.
    if (fd < 0) return renewal::failed;
    // The new file takes the old one's mode and group; the program owns it,
    // so neither can fail but on a host that keeps neither.
    const mode_t mode = old.stx_mode & 0777;
    struct stat made;
    if (::fstat(fd, &made) == 0) {
        if ((made.st_mode & 0777) != mode && ::fchmod(fd, mode) != 0) {}
        if (made.st_gid != old.stx_gid && ::fchown(fd, static_cast<uid_t>(-1), old.stx_gid) != 0) {}
    }
    host::closelater(s->fd);
    s->fd = fd;
    s->fresh = true;
    return renewal::made;
}

bool settle(stream* s, size_t n) {
    if (s->stale == 0) return true;
    const off_t old = s->stale;
    s->stale = 0;
    if (old >= RENEW_FROM) {
        renewal r = renew(s);
        if (r != renewal::emptyinplace) return r == renewal::made;
    }
    const auto cut = static_cast<off_t>(std::min(n, PAGE));
    return old <= cut || ::ftruncate(s->fd, cut) == 0;
}

// Writes out the buffer. full: the buffer is full and more is coming, so
// the slot's writer writes it after the ones it has while the program fills
// another. A write the writer could not finish fails the stream at the
// flush WRITE_QUEUE buffers after it, later than writing in place would
// have found it; the last flush, at fclose, waits for every write.
bool flush(stream* s, bool full = false) {
    if (!s->writing) return !s->failed;
    size_t n = static_cast<size_t>(s->wp - s->buf);
    if (!s->failed && !settle(s, n)) s->failed = true;
    if (n > 0 && !s->failed) {
        if (!full || !detail::startwrite(s, n)) {
            // In place, after whatever the writer still has.
            if (!detail::waitwritten(s) || detail::writeout(s->fd, s->buf, n) != n) s->failed = true;
        }
        s->written += n;
        s->we = s->text ? s->buf : s->buf + STREAM_BUF;
    }
    if (detail::writefailed(s)) s->failed = true;
    if (!full && !detail::waitwritten(s)) s->failed = true;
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
            if (fresh) namechanged({}, path);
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
        if (stale >= RENEW_FROM) renewable_names[s - streams] = path;
        // The only status flag it was opened with.
        ::fcntl(fd, F_SETFL, 0);
    }

    s->fd = fd;
    s->buf = buffers[s - streams];
    if (!populated[s - streams]) {
        detail::populate(s->buf, STREAM_BUF);
        populated[s - streams] = true;
    }
    s->behind = false;
    s->looked = false;
    s->stale = stale;
    s->fresh = fresh;
    s->written = 0;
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
        if (take > 0) detail::copyout(s, s->wp, from + put, take);
        s->wp += take;
        put += take;
        if (put == want || !flush(s, true)) break;
        // With the buffer empty, whole buffers' worth go straight out: the
        // file grows by the same steps as a byte at a time would make it.
        size_t whole = (want - put) / STREAM_BUF * STREAM_BUF;
        if (whole > 0) {
            if (!detail::waitwritten(s)) {
                fail(s);
                break;
            }
            size_t done = detail::writeout(s->fd, from + put, whole);
            put += done;
            s->written += done;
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
    if (s->writing && s->fresh && s->written >= static_cast<uint64_t>(RENEW_FROM)) remembermade(s->fd);
    if (::close(s->fd) != 0 && s->writing) ok = false;
    s->fd = -1;
    s->rp = s->re = s->wp = s->we = s->buf;
    return ok ? 0 : EOF_;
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
