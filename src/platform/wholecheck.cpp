// The whole check of a stored file's stretches: their CRC-32s read straight
// from the file, in pieces that threads of the program's own share out and
// that are then joined in order.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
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

// The CRC-32 of n bytes of fd from at into *crc; false when they cannot all
// be read. Each thread reads into a buffer of its own, a size the CRC runs
// at full speed on while it stays in the processor's cache, on its stack:
// the crew's threads never end (see crewstate), so those pages are never
// given back. own: this is the program's own thread, the only one that may
// touch the PC, which it marks busy as it goes and which keeps the frame
// clock going. It looks at the clock at every chunk: a read from a cold
// disk can take milliseconds, and the look costs less than a thousandth of
// summing one.
bool summed(int fd, long long at, uint64_t n, uint32_t* crc, bool own) {
    constexpr size_t CHUNK = 128u << 10;
    alignas(detail::PAGE_BYTES) unsigned char chunk[CHUNK];
    // Made the thread's at its first sum: its later ones find them there.
    thread_local bool populated = false;
    if (!populated) {
        detail::populate(chunk, CHUNK);
        populated = true;
    }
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
// copies out of the page cache, more than the CRC, set the pace, and the
// memory's speed bounds them: summing 256 MiB of 2 MiB pieces here took
// about 70 ms with one thread and 13-15 with eight or ten, while fifteen
// took 14-17, each thread costing its start and end, which other processors
// are interrupted to see.
constexpr unsigned CHECK_THREADS = 8;
// The share of a stretch a thread takes at a time: small enough that all
// the threads share one large file, large enough that joining costs nothing.
constexpr uint64_t CHECK_PIECE = 2u << 20;
// The bytes that pay for one more thread: a thread sums about 4 MiB a
// millisecond, and its start and end cost a good part of that, so a small
// production is summed by the program's thread alone.
constexpr uint64_t CHECK_SHARE = 4u << 20;

// The crew's threads beside the program's own, started as a check first
// needs them and then kept, each waiting for the next check: a thread that
// ends gives back the stack it used, and its last pages, and the host then
// stops every other processor the program runs on to forget them (the
// writer, the other summers). Threads started and ended at each check, each
// with its chunk on its stack, cost a 256 MiB production half its time here.
// Never destroyed, as the writers are not: a thread waits on the condition
// to the end (host::lasting).
struct crewstate {
    std::mutex m;
    std::condition_variable go;    // a round begins
    std::condition_variable done;  // the round's last thread is done
    unsigned started = 0;          // threads 1..started run
    unsigned round = 0;            // rounds begun, ever
    unsigned taking = 0;           // this round's threads: 1..taking
    unsigned busy = 0;             // of those, the ones not yet done
    void (*work)(void*, unsigned) = nullptr;
    void* context = nullptr;
};
host::lasting<crewstate> crewstore;
crewstate& crew = crewstore.value;

void crewloop(unsigned k, unsigned seen) {
    std::unique_lock lock(crew.m);
    for (;;) {
        crew.go.wait(lock, [&] { return crew.round != seen; });
        seen = crew.round;
        if (k > crew.taking) continue;
        lock.unlock();
        crew.work(crew.context, k);
        lock.lock();
        if (--crew.busy == 0) crew.done.notify_one();
    }
}

// Runs work(context, k) for k from 0 (on the program's thread) to others,
// each of the others on a thread of the crew, and waits for all; fewer when
// the host has no more threads to give.
void bycrew(unsigned others, void (*work)(void*, unsigned), void* context) {
    std::unique_lock lock(crew.m);
    while (crew.started < others) {
        std::thread t;
        unsigned k = crew.started + 1, round = crew.round;
        if (!host::startquiet(t, [k, round] { crewloop(k, round); })) break;
        t.detach();
        crew.started = k;
    }
    crew.taking = std::min(others, crew.started);
    crew.busy = crew.taking;
    crew.work = work;
    crew.context = context;
    ++crew.round;
    lock.unlock();
    crew.go.notify_all();
    work(context, 0);
    lock.lock();
    crew.done.wait(lock, [] { return crew.busy == 0; });
}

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
    auto work = [&](unsigned crewman) {
        for (size_t p; (p = next.fetch_add(1)) < pieces.size();) {
            piece& pc = pieces[p];
            pc.ok = pc.at >= 0 && summed(s->fd, pc.at, pc.n, &pc.crc, crewman == 0);
        }
    };
    // The crew: as many as the processors the program may use and the bytes
    // to sum pay for.
    uint64_t bytes = 0;
    for (const piece& pc : pieces) bytes += pc.n;
    uint64_t size = std::min<uint64_t>({detail::processors(), CHECK_THREADS, bytes / CHECK_SHARE, pieces.size()});
    unsigned others = size > 1 ? static_cast<unsigned>(size - 1) : 0;
    if (others == 0) work(0);
    else bycrew(others, [](void* w, unsigned k) { (*static_cast<decltype(work)*>(w))(k); }, &work);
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
