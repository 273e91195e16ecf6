// The headless display: keys from a script, screens to numbered files,
// events to a trace. Tests and the harness see the launcher through it.
// libpng is opened at run time, when the first graphics screen is written:
// a run that writes none never loads it.
#include <png.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/display/displays.h"
#include "platform/host/dynload.h"
#include "platform/host/hostsignals.h"
#include "platform/keycodes.h"

namespace dos {

namespace {

// Every libpng function the screens call, as pointers of the same names, so
// that the calls below (and png_jmpbuf's) read as libpng's own.
#define PEBBLE_PNG_FUNCTIONS(F) \
    F(png_create_write_struct)  \
    F(png_create_info_struct)   \
    F(png_destroy_write_struct) \
    F(png_set_longjmp_fn)       \
    F(png_init_io)              \
    F(png_set_IHDR)             \
    F(png_set_PLTE)             \
    F(png_write_info)           \
    F(png_write_row)            \
    F(png_write_end)

#define PEBBLE_PNG_POINTER(name) decltype(&::name) name = nullptr;
PEBBLE_PNG_FUNCTIONS(PEBBLE_PNG_POINTER)
#undef PEBBLE_PNG_POINTER

// Opens libpng once; false, said once, when the host lacks it.
bool loadpng() {
#define PEBBLE_PNG_SYMBOL(name) {#name, &name},
    static const host::dynsymbol symbols[] = {PEBBLE_PNG_FUNCTIONS(PEBBLE_PNG_SYMBOL)};
#undef PEBBLE_PNG_SYMBOL
    static const bool loaded = [] {
        if (host::dynload("png", "libpng16.so.16", symbols, std::size(symbols))) return true;
        std::fputs("pebblesim: libpng16.so.16 cannot be opened: no graphics screens are written\n", stderr);
        return false;
    }();
    return loaded;
}

// How often a DOS program's picture is looked at.
constexpr int PICTURE_MS = 20;

struct scripted {
    std::vector<int> codes;  // one key: one code, or 0 and a scan code
    bool is_break = false;
    int signal = 0;          // nonzero: this signal is sent to the program instead
    unsigned due = 0;        // nonzero: pressed at this poll after the last key, busy or not
};

// A signal by its name without SIG (TERM, RTMIN+2) or its number; 0 if none.
int signalnamed(const std::string& name) {
    if (!name.empty() && name.size() <= 3 && name.find_first_not_of("0123456789") == std::string::npos) {
        int n = std::atoi(name.c_str());
        return n > 0 && n <= SIGRTMAX ? n : 0;
    }
    if (name == "RTMIN") return SIGRTMIN;
    if (name == "RTMAX") return SIGRTMAX;
    if (name.rfind("RTMIN+", 0) == 0 && name.size() > 6 && name.size() <= 8 &&
        name.find_first_not_of("0123456789", 6) == std::string::npos) {
        int n = SIGRTMIN + std::atoi(name.c_str() + 6);
        return n <= SIGRTMAX ? n : 0;
    }
    for (int s = 1; s < SIGRTMIN; ++s)
        if (const char* abbrev = sigabbrev_np(s); abbrev && name == abbrev) return s;
    return 0;
}

bool parsescript(const std::string& text, std::vector<scripted>& out, std::string& bad) {
    std::istringstream in(text);
    std::string w;
    unsigned due = 0;
    while (in >> w) {
        scripted k;
        if (w.rfind("poll:", 0) == 0 && w.size() > 5 && w.size() <= 11 &&
            w.find_first_not_of("0123456789", 5) == std::string::npos && std::atol(w.c_str() + 5) > 0) {
            due = static_cast<unsigned>(std::atol(w.c_str() + 5));
            continue;
        }
        k.due = due;
        due = 0;
        if (w.size() == 1) k.codes = {static_cast<unsigned char>(w[0])};
        else if (w == "enter") k.codes = {13};
        else if (w == "esc") k.codes = {27};
        else if (w == "up") k.codes = {0, navscan(NAV_UP, MOD_PLAIN)};
        else if (w == "down") k.codes = {0, navscan(NAV_DOWN, MOD_PLAIN)};
        else if (w == "break") k.is_break = true;
        else if (w.rfind("sig:", 0) == 0 && (k.signal = signalnamed(w.substr(4))) != 0) {
        }
        else if (w[0] == '#' && w.size() > 1 && w.find_first_not_of("0123456789", 1) == std::string::npos &&
                 w.size() <= 4 && std::atoi(w.c_str() + 1) <= 255)
            k.codes = {std::atoi(w.c_str() + 1)};
        else {
            bad = w;
            return false;
        }
        out.push_back(k);
    }
    if (due) {
        bad = "poll:" + std::to_string(due) + " with no key after it";
        return false;
    }
    return true;
}

class headless final : public display {
public:
    headless(std::vector<scripted> keys, const headless_options& o)
        : keys_(std::move(keys)), screens_(o.screens), leftover_(o.leftover), fail_initgraph_(o.fail_initgraph),
          snap_nosound_(o.snap_nosound) {}

    bool opentrace(const std::string& path) {
        if (path.empty()) return true;
        trace_ = std::fopen(path.c_str(), "w");
        return trace_ != nullptr;
    }

    void waitinput(bool blocking, unsigned idle_polls) override {
        if (!blocking && idle_polls < IDLE_POLLS) return;
        if (next_ == keys_.size()) {
            std::fputs("pebblesim: waiting for a key, none left\n", stderr);
            dos::exit(3);
        }
        deliver();
    }

    // A key given a poll count is pressed while the program is busy: at that
    // kbhit after the key before it.
    void refresh() override {
        ++polls_;
        if (next_ < keys_.size() && keys_[next_].due && polls_ >= keys_[next_].due) deliver();
    }

    bool graphicsfault() override { return ++initgraphs_ == fail_initgraph_; }

    // DOS programs run in DOSBox on SDL's dummy drivers, so that a run shows
    // what they found and did.
    desktop_view desktopview() override { return desktop_view::unseen; }

    // A DOS program on the launcher's own screen: its pictures are recorded
    // as they change, and the script's next key waits for its next picture,
    // so that a key goes to a program that has shown it is there.
    void showpicture(picturesource* source) override {
        picture_ = source;
        picture_serial_ = 0;
        keyed_serial_ = 0;
        if (!source) line("picture end");
    }

    int whilechild() override {
        if (!picture_) return -1;
        picture p;
        if (picture_->take(p) && p.serial != picture_serial_) {
            picture_serial_ = p.serial;
            line("picture " + std::to_string(p.w) + "x" + std::to_string(p.h));
            writepicture(p);
        }
        if (picture_serial_ != keyed_serial_ && next_ < keys_.size()) {
            keyed_serial_ = picture_serial_;
            const scripted& k = keys_[next_++];
            if (k.is_break) pushbreak();
            for (int c : k.codes) pushkey(c);
            if (k.signal) ::kill(::getpid(), k.signal);
        }
        return PICTURE_MS;
    }

    // No one waits at a screen here: the message goes to the trace and to
    // standard error, and the run goes on at once.
    void tell(const std::string& message) override {
        line("tell " + message);
        std::fprintf(stderr, "pebblesim: %s\n", message.c_str());
    }

    void notify(event e, int value, const std::string& text) override {
        switch (e) {
        case event::textmode: line("textmode " + std::to_string(value)); break;
        case event::initgraph: line(value == 0 ? "initgraph OK" : "initgraph FAIL"); break;
        case event::closegraph:
            writegraphics();
            line("closegraph");
            break;
        case event::systemstart: line("system " + text); break;
        case event::systemend: break;
        // The loading screen clicks every sixth block and ends every block
        // with a nosound: without a trace or snapshots to write, these make
        // no line and look at no list.
        case event::sound:
            if (trace_) line("sound " + std::to_string(value));
            break;
        case event::nosound:
            if (trace_) line("nosound");
            ++nosounds_;
            if (!snap_nosound_.empty() &&
                std::find(snap_nosound_.begin(), snap_nosound_.end(), nosounds_) != snap_nosound_.end())
                writegraphics("snap");
            break;
        case event::exit:
            writetext();
            if (pc().graphics) writegraphics();
            line("exit " + std::to_string(value));
            writeleftover();
            break;
        }
    }

    void shutdown() override {
        if (trace_) std::fclose(trace_);
        trace_ = nullptr;
    }

private:
    void deliver() {
        writetext();
        const scripted& k = keys_[next_++];
        polls_ = 0;
        if (k.is_break) pushbreak();
        for (int c : k.codes) pushkey(c);
        // As another process sends it, so that it takes the way such a
        // signal takes.
        if (k.signal) ::kill(::getpid(), k.signal);
    }

    void line(const std::string& s) {
        if (trace_) {
            std::fputs(s.c_str(), trace_);
            std::fputc('\n', trace_);
            std::fflush(trace_);
        }
    }

    std::string nextname(const char* kind, const char* ext) {
        char name[64];
        std::snprintf(name, sizeof name, "/%03u-%s.%s", ++screen_no_, kind, ext);
        return screens_ + name;
    }

    void writetext() {
        if (screens_.empty()) return;
        const machine& m = pc();
        std::string j = "{\"cursor\": [" + std::to_string(m.curx + 1) + ", " + std::to_string(m.cury + 1) +
                        "],\n \"rows\": [\n";
        for (int r = 0; r < TEXT_ROWS; ++r) {
            j += "  \"";
            for (int c = 0; c < TEXT_COLS; ++c) {
                unsigned char ch = m.text[r][c].ch;
                if (ch == '"' || ch == '\\') j += '\\';
                appendutf8(j, ch);
            }
            j += r + 1 < TEXT_ROWS ? "\",\n" : "\"\n";
        }
        j += " ],\n \"attrs\": [\n";
        static const char hex[] = "0123456789abcdef";
        for (int r = 0; r < TEXT_ROWS; ++r) {
            j += "  \"";
            for (int c = 0; c < TEXT_COLS; ++c) {
                j += hex[m.text[r][c].attr >> 4];
                j += hex[m.text[r][c].attr & 15];
            }
            j += r + 1 < TEXT_ROWS ? "\",\n" : "\"\n";
        }
        j += " ]}\n";
        std::ofstream(nextname("text", "json"), std::ios::binary) << j;
    }

    void writegraphics(const char* kind = "graphics") {
        if (screens_.empty() || !loadpng()) return;
        std::string path = nextname(kind, "png");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        if (!png || !info || setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            std::fclose(f);
            return;
        }
        png_init_io(png, f);
        png_set_IHDR(png, info, GFX_W, GFX_H, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_color palette[16];
        for (int i = 0; i < 16; ++i)
            palette[i] = {static_cast<png_byte>(vga_palette[i] >> 16),
                          static_cast<png_byte>(vga_palette[i] >> 8), static_cast<png_byte>(vga_palette[i])};
        png_set_PLTE(png, info, palette, 16);
        png_write_info(png, info);
        for (int y = 0; y < GFX_H; ++y) png_write_row(png, pc().fb[y]);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }

    // A program's picture as it is, 24-bit, in the plainest format there is.
    void writepicture(const picture& p) {
        if (screens_.empty()) return;
        std::string ppm = "P6\n" + std::to_string(p.w) + " " + std::to_string(p.h) + "\n255\n";
        ppm.reserve(ppm.size() + static_cast<size_t>(p.w) * static_cast<size_t>(p.h) * 3);
        for (size_t i = 0; i < static_cast<size_t>(p.w) * static_cast<size_t>(p.h); ++i) {
            ppm += static_cast<char>(p.px[i] >> 16 & 0xFF);
            ppm += static_cast<char>(p.px[i] >> 8 & 0xFF);
            ppm += static_cast<char>(p.px[i] & 0xFF);
        }
        std::ofstream(nextname("picture", "ppm"), std::ios::binary) << ppm;
    }

    void writeleftover() {
        if (leftover_.empty()) return;
        std::string codes;
        while (keywaiting()) codes += std::to_string(popkey()) + "\n";
        std::ofstream(leftover_, std::ios::binary) << codes;
    }

    std::vector<scripted> keys_;
    size_t next_ = 0;
    unsigned polls_ = 0;  // kbhit polls since the last key
    std::string screens_;
    std::string leftover_;
    unsigned screen_no_ = 0;
    std::FILE* trace_ = nullptr;
    unsigned fail_initgraph_;
    unsigned initgraphs_ = 0;
    std::vector<unsigned> snap_nosound_;
    unsigned nosounds_ = 0;
    picturesource* picture_ = nullptr;
    uint32_t picture_serial_ = 0, keyed_serial_ = 0;
};

}  // namespace

display* makeheadless(const headless_options& o) {
    host::catchendings();
    std::vector<scripted> keys;
    std::string bad;
    if (!parsescript(o.keys, keys, bad)) {
        std::fprintf(stderr, "pebblesim: unknown key '%s' in the key script\n", bad.c_str());
        return nullptr;
    }
    std::vector<scripted> typed;
    if (!parsescript(o.typeahead, typed, bad)) {
        std::fprintf(stderr, "pebblesim: unknown key '%s' in the typeahead\n", bad.c_str());
        return nullptr;
    }
    for (const auto& k : typed) {
        if (k.is_break) pushbreak();
        for (int c : k.codes) pushkey(c);
    }
    auto* d = new headless(std::move(keys), o);
    if (!d->opentrace(o.trace)) {
        std::fprintf(stderr, "pebblesim: cannot write the trace %s\n", o.trace.c_str());
        delete d;
        return nullptr;
    }
    return d;
}

}  // namespace dos
