// The whole check of a stored file's stretches: their CRC-32s read straight
// from the file in pieces that a few threads take from a shared index, then
// joined in order.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/checksum.h"
#include "platform/console.h"
#include "platform/host/fdio.h"
#include "platform/host/quietthread.h"
#include "platform/internal.h"

namespace dos {

namespace {

constexpr size_t CHUNK = 128u << 10;

// The CRC-32 of n bytes of fd from at into *crc, read through chunk (CHUNK
// bytes, small enough to stay in the processor's cache as the CRC runs over
// it); false when they cannot all be read. own: the program's own thread,
// the only one that may touch the PC, which keeps the frame clock going: a
// read from a cold disk can take milliseconds.
bool summed(int fd, long long at, uint64_t n, uint32_t* crc, unsigned char* chunk, bool own) {
    uint32_t sum = 0;
    while (n > 0) {
        if (own) {
            detail::touch();
            detail::frameclock();
        }
        auto take = static_cast<size_t>(std::min<uint64_t>(n, CHUNK));
        ssize_t got = host::preadsome(fd, chunk, take, static_cast<off_t>(at));
        if (got <= 0) return false;
        sum = crc32(sum, chunk, static_cast<size_t>(got));
        at += got;
        n -= static_cast<uint64_t>(got);
    }
    *crc = sum;
    return true;
}

// The threads that sum a file at most, the program's own among them. The
// copies out of the page cache set the pace, and memory bandwidth bounds
// them: more threads than this gained nothing (bench/unpack-vs-tar).
constexpr unsigned CHECK_THREADS = 8;
// The share of a stretch a thread takes at a time: small enough that all
// the threads share one large file, large enough that joining costs nothing.
constexpr uint64_t CHECK_PIECE = 2u << 20;
// The bytes that pay for one more thread's start and join; a small
// production is summed by the program's thread alone.
constexpr uint64_t CHECK_SHARE = 4u << 20;

// The CRC-32 of two stretches one after the other, from the first one's crc
// and the second one's, of second_size bytes: zlib's join.
uint32_t crc32join(uint32_t crc, uint32_t second, uint64_t second_size) {
    return static_cast<uint32_t>(::crc32_combine(crc, second, static_cast<z_off_t>(second_size)));
}

}  // namespace

int filecrcs(FILE* f, int count, const long long* at, const uint64_t* n, uint32_t* crcs) {
    if (!f || f == std_out || count <= 0) return count <= 0 ? -1 : 0;
    auto* s = static_cast<detail::stream*>(f);
    if (s->fd < 0 || s->writing) return 0;
    long long have = filesize(f);
    // Each stretch is summed in pieces, which the threads take as they come,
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
    auto work = [&](bool own) {
        alignas(detail::PAGE_BYTES) unsigned char chunk[CHUNK];
        for (size_t p; (p = next.fetch_add(1)) < pieces.size();) {
            piece& pc = pieces[p];
            pc.ok = pc.at >= 0 && summed(s->fd, pc.at, pc.n, &pc.crc, chunk, own);
        }
    };
    // As many threads as the processors the program may use and the bytes
    // to sum pay for; fewer when the host has no more to give.
    uint64_t bytes = 0;
    for (const piece& pc : pieces) bytes += pc.n;
    uint64_t size = std::min<uint64_t>({detail::processors(), CHECK_THREADS, bytes / CHECK_SHARE, pieces.size()});
    std::vector<std::thread> others(size > 1 ? size - 1 : 0);
    size_t started = 0;
    while (started < others.size() && host::startquiet(others[started], [&] { work(false); })) ++started;
    work(true);
    for (size_t k = 0; k < started; ++k) others[k].join();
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

}  // namespace dos
