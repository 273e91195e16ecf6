// What a frame of a text part costs the window: the program's output
// through the terminal emulator, its screen read out as cells, composed in
// the VGA font and scaled to a 1280x960 picture, the steps the window takes
// before it hands the picture to SDL (which uploads and presents it as it
// does the PC's text screen).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/display/window/frame.h"
#include "platform/display/window/ptyscreen.h"

namespace {

// A screen as a busy part leaves it: every cell written, in 256 colours.
std::string fullscreen() {
    std::string s = "\033[H";
    for (int r = 0; r < dos::TEXT_ROWS; ++r) {
        s += "\033[" + std::to_string(r + 1) + ";1H";
        for (int c = 0; c < dos::TEXT_COLS; ++c)
            s += "\033[38;5;" + std::to_string((r * 80 + c) % 256) + "m" + static_cast<char>('!' + (r + c) % 90);
    }
    return s;
}

struct terminal {
    int ends[2] = {-1, -1};
    std::unique_ptr<dos::ptyscreen> screen;
    std::vector<dos::rgbcell> cells = std::vector<dos::rgbcell>(static_cast<size_t>(dos::TEXT_ROWS) * dos::TEXT_COLS);
    std::vector<uint32_t> px = std::vector<uint32_t>(dos::FRAME_PIXELS);
    std::vector<uint32_t> scaled = std::vector<uint32_t>(1280 * 960);
    terminal() {
        if (!dos::ptyscreen::available() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends) != 0)
            std::abort();
        screen = std::make_unique<dos::ptyscreen>(ends[1]);
        std::string s = fullscreen();
        screen->feed(s.data(), s.size());
    }
    ~terminal() {
        screen.reset();
        ::close(ends[0]);
        ::close(ends[1]);
    }
};

// The emulator takes a line of coloured text.
void TextPartTakesALine(benchmark::State& state) {
    terminal t;
    const std::string line = "\033[12;1H\033[38;5;208m\033[48;5;17m" + std::string(80, '#') + "\033[0m";
    for (auto _ : state) benchmark::DoNotOptimize(t.screen->feed(line.data(), line.size()));
}
BENCHMARK(TextPartTakesALine);

// The screen read out as cells of the window's font and RGB colours.
void TextPartCells(benchmark::State& state) {
    terminal t;
    for (auto _ : state) {
        t.screen->cells(t.cells.data());
        benchmark::DoNotOptimize(t.cells.data());
    }
}
BENCHMARK(TextPartCells);

// The cells composed into the text screen's 720x400 dots.
void TextPartCompose(benchmark::State& state) {
    terminal t;
    t.screen->cells(t.cells.data());
    for (auto _ : state) {
        dos::drawcells(t.cells.data(), 0, 0, true, t.px.data());
        benchmark::DoNotOptimize(t.px.data());
    }
}
BENCHMARK(TextPartCompose);

// The whole frame: cells, composed, scaled to the picture of a 1280x960
// window.
void TextPartFrame(benchmark::State& state) {
    terminal t;
    for (auto _ : state) {
        t.screen->cells(t.cells.data());
        dos::drawcells(t.cells.data(), t.screen->curx(), t.screen->cury(), true, t.px.data());
        dos::scaleframe(t.px.data(), dos::TEXT_W, dos::TEXT_H, t.scaled.data(), 1280, 960, 1280);
        benchmark::DoNotOptimize(t.scaled.data());
    }
}
BENCHMARK(TextPartFrame)->Unit(benchmark::kMicrosecond);

// What the costliest sequences cost the emulator, a byte at a time: a
// flood of each, 16 KiB a call.
const char* const HOSTILE[] = {"text", "\033#8", "\033c", "\033[2J", "x\033[80b", "\033[25S", "\xCC\x81"};
const char* const HOSTILE_NAMES[] = {"Text", "Alignment", "Reset", "Clear", "Repeat", "Scroll", "CombiningMarks"};

std::string flood(int kind, size_t bytes) {
    const std::string unit = HOSTILE[kind];
    std::string s;
    while (s.size() + unit.size() <= bytes) s += unit;
    return s;
}

void TextPartFeedsAFlood(benchmark::State& state) {
    terminal t;
    const std::string s = flood(static_cast<int>(state.range(0)), 16384);
    state.SetLabel(HOSTILE_NAMES[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(t.screen->feed(s.data(), s.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
}
BENCHMARK(TextPartFeedsAFlood)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

// One look at the program's terminal while a flood fills it: the longest
// the window's events and the requests to end wait for the emulator.
void TextPartTakesFromAFlood(benchmark::State& state) {
    terminal t;
    const std::string s = flood(static_cast<int>(state.range(0)), 65536);
    state.SetLabel(HOSTILE_NAMES[state.range(0)]);
    for (auto _ : state) {
        state.PauseTiming();
        while (::write(t.ends[0], s.data(), s.size()) > 0) {
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(t.screen->take());
    }
}
BENCHMARK(TextPartTakesFromAFlood)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
