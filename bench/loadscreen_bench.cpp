// What a block costs: the loading screen's step and bar beside copying the
// block's 2000 bytes from the distribution stream to the output stream and
// its CRC-32. The PC's frame clock runs inside all of it, as it does in the
// walk; the benchmarks of the screen count the frames it offers.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/checksum.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/machine.h"
#include "launcher/launcher.h"
#include "loading/loading.h"

namespace {

// What the launcher divides its progress by with the table it is built with.
const auto SHIPPED_TOTAL = static_cast<uint32_t>(tablesum(parts));
constexpr int SOURCE_BLOCKS = 2048;  // a 4 MB source, re-read when spent

// Runs the benchmarks in a scratch directory of their own.
struct scratch {
    std::string dir;
    scratch() {
        char tmpl[] = "/tmp/pebble-bench-XXXXXX";
        if (!::mkdtemp(tmpl) || ::chdir(tmpl) != 0) std::abort();
        dir = tmpl;
        std::FILE* f = std::fopen("source", "wb");
        uint32_t x = 2463534242u;
        for (long i = 0; i < long{SOURCE_BLOCKS} * BLOCK_SIZE; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            std::fputc(static_cast<int>(x >> 24), f);
        }
        std::fclose(f);
    }
    ~scratch() {
        std::remove((dir + "/source").c_str());
        std::remove((dir + "/target").c_str());
        ::rmdir(dir.c_str());
    }
};

// Takes every frame the PC offers and shows nothing: what is left is the
// clock's own cost.
struct framecounter final : dos::display {
    int64_t frames = 0;
    void waitinput(bool, unsigned) override {}
    void frame() override { ++frames; }
};

// Installs a frame counter for one benchmark and reports the frames offered
// a second of wall time, pauses included.
struct countframes {
    benchmark::State& state;
    framecounter counter;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    explicit countframes(benchmark::State& s) : state(s) { dos::setdisplay(&counter); }
    ~countframes() {
        dos::setdisplay(nullptr);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.counters["frames/s"] = static_cast<double>(counter.frames) / took.count();
    }
};

scratch& here() {
    static scratch s;
    return s;
}

// The two streams of the walk, reopened whenever the source runs dry.
struct streams {
    dos::FILE* in = nullptr;
    dos::FILE* out = nullptr;
    int left = 0;
    void open() {
        dos::fclose(in);
        dos::fclose(out);
        in = dos::fopen("source", "rb");
        out = dos::fopen("target", "wb");
        left = SOURCE_BLOCKS;
    }
    ~streams() {
        dos::fclose(in);
        dos::fclose(out);
    }
};

// One block as the walk copies it: one fread in, one fwrite out.
void copyblock(streams& s, unsigned char* buffer) {
    if (dos::fread(buffer, 1, BLOCK_SIZE, s.in) != BLOCK_SIZE) std::abort();
    if (dos::fwrite(buffer, 1, BLOCK_SIZE, s.out) != BLOCK_SIZE) std::abort();
}

// The same block a byte at a time, for comparison.
void copyblockbytes(streams& s, unsigned char* buffer) {
    for (uint32_t b = 0; b < BLOCK_SIZE; ++b) buffer[b] = static_cast<unsigned char>(dos::fgetc(s.in));
    for (uint32_t b = 0; b < BLOCK_SIZE; ++b) dos::fputc(buffer[b], s.out);
}

void startscreen() {
    if (startgraph() != 0) std::abort();
    resetclock();
    loadstep();  // the whole screen, as at a group's first block
}

template <void (*copy)(streams&, unsigned char*)>
void BM_copy(benchmark::State& state) {
    here();
    streams s;
    s.open();
    unsigned char buffer[BLOCK_SIZE];
    for (auto _ : state) {
        if (s.left-- == 0) {
            state.PauseTiming();
            s.open();
            --s.left;
            state.ResumeTiming();
        }
        copy(s, buffer);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}
// The host's reads and writes are in these too, a 256 KiB call every 131 blocks.
BENCHMARK(BM_copy<copyblock>)->Name("BM_blockcopy");
BENCHMARK(BM_copy<copyblockbytes>)->Name("BM_blockcopybytes");

void BM_blockcrc(benchmark::State& state) {
    unsigned char buffer[BLOCK_SIZE];
    for (uint32_t b = 0; b < BLOCK_SIZE; ++b) buffer[b] = static_cast<unsigned char>(b * 7919u >> 3);
    uint32_t crc = 0;
    for (auto _ : state) {
        crc = dos::crc32(crc, buffer, BLOCK_SIZE);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}
BENCHMARK(BM_blockcrc);

void BM_blockscreen(benchmark::State& state) {
    countframes frames(state);
    startscreen();
    uint32_t progress = 0;
    for (auto _ : state) {
        progress = progress >= 598000 ? BLOCK_SIZE : progress + BLOCK_SIZE;
        loadstep();
        drawbar(progress, SHIPPED_TOTAL);
    }
    dos::closegraph();
}
BENCHMARK(BM_blockscreen);

// The same steps in a production of 256 MiB, where the bar's end moves only
// every 200 blocks or so and the hands' lines are most of a block's drawing.
void BM_blockscreenlarge(benchmark::State& state) {
    countframes frames(state);
    startscreen();
    constexpr uint32_t total = 256u << 20;
    uint32_t progress = 0;
    for (auto _ : state) {
        progress = progress >= total - BLOCK_SIZE ? BLOCK_SIZE : progress + BLOCK_SIZE;
        loadstep();
        drawbar(progress, total);
    }
    dos::closegraph();
}
BENCHMARK(BM_blockscreenlarge);

// The first block after each start of graphics draws the whole screen.
void BM_firstblockscreen(benchmark::State& state) {
    startscreen();
    for (auto _ : state) {
        resetclock();
        loadstep();
        drawbar(BLOCK_SIZE, SHIPPED_TOTAL);
    }
    dos::closegraph();
}
BENCHMARK(BM_firstblockscreen);

void BM_blockwithscreen(benchmark::State& state) {
    countframes frames(state);
    here();
    streams s;
    s.open();
    startscreen();
    unsigned char buffer[BLOCK_SIZE];
    uint32_t progress = 0;
    for (auto _ : state) {
        if (s.left-- == 0) {
            state.PauseTiming();
            s.open();
            --s.left;
            state.ResumeTiming();
        }
        copyblock(s, buffer);
        progress = progress >= 598000 ? BLOCK_SIZE : progress + BLOCK_SIZE;
        loadstep();
        drawbar(progress, SHIPPED_TOTAL);
    }
    dos::closegraph();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}
BENCHMARK(BM_blockwithscreen);

}  // namespace

BENCHMARK_MAIN();
