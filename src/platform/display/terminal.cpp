// The terminal display: the emulated PC shown in the terminal the launcher
// was started from, its keyboard read from there. The terminal is raw and on
// its alternate screen while the launcher owns it, handed back in its own
// modes while a group's program runs, and restored on every way out.
#include <chafa.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/display/displays.h"
#include "platform/display/termkeys.h"
#include "platform/display/termscreen.h"

namespace dos {

namespace {

constexpr int TTY_IN = 0;
constexpr int TTY_OUT = 1;
constexpr int64_t MS = 1'000'000;
constexpr int64_t FRAME_NS = 50 * MS;  // a frame at most every 1/20 s while the program is busy
// A graphics frame costs milliseconds; while the program is busy, frames
// take at most about this share of its time, and the rest are dropped.
constexpr int64_t GRAPHICS_SHARE = 20;
constexpr int64_t INPUT_NS = 10 * MS;  // how often a busy program's keyboard is read
constexpr int64_t ESC_NS = 50 * MS;    // a lone Escape: nothing followed within this time
// An idle kbhit poll waits this long on the terminal; once the program has
// waited a while, longer. A key or a signal ends the wait at once either way.
constexpr int IDLE_WAIT_MS = 10;
constexpr int LONG_IDLE_WAIT_MS = 40;
constexpr unsigned LONG_IDLE_POLLS = 200;

// Signal handlers raise these and nothing else; the display acts on them at
// its next hook, on the program's own thread.
volatile sig_atomic_t sig_int, sig_term, sig_hup, sig_quit, sig_winch, sig_tstp, sig_cont;

constexpr int HANDLED[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT};
constexpr int HANDLED_COUNT = sizeof HANDLED / sizeof HANDLED[0];

void onsignal(int s) {
    switch (s) {
    case SIGINT: sig_int = 1; break;
    case SIGTERM: sig_term = 1; break;
    case SIGHUP: sig_hup = 1; break;
    case SIGQUIT: sig_quit = 1; break;
    case SIGWINCH: sig_winch = 1; break;
    case SIGTSTP: sig_tstp = 1; break;
    case SIGCONT: sig_cont = 1; break;
    default: break;
    }
}

int64_t clocknow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool isutf8(const char* codeset) {
    return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
}

// The user's locale says what the terminal speaks. A locale that is named
// but not installed still names its character set.
bool utf8locale() {
    if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
        bool u = isutf8(nl_langinfo_l(CODESET, loc));
        freelocale(loc);
        return u;
    }
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        const char* dot = std::strchr(v, '.');
        if (!dot) return false;
        std::string cs(dot + 1, std::strcspn(dot + 1, "@"));
        return isutf8(cs.c_str());
    }
    return false;
}

bool truecolorterm() {
    const char* c = std::getenv("COLORTERM");
    return c && (std::strcmp(c, "truecolor") == 0 || std::strcmp(c, "24bit") == 0);
}

void appendmove(std::string& out, int x, int y) {
    out += "\x1b[" + std::to_string(y + 1) + ';' + std::to_string(x + 1) + 'H';
}

// Wraps text into lines of at most width characters, at blanks.
std::vector<std::string> wrap(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line, word;
    auto flushword = [&] {
        if (word.empty()) return;
        if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word.substr(0, static_cast<size_t>(width));
        word.clear();
    };
    for (char c : text) {
        if (c == ' ') flushword();
        else if (c == '\n') {
            flushword();
            lines.push_back(line);
            line.clear();
        } else word += c;
    }
    flushword();
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The loading screen through libchafa: symbols in any terminal, sixels or
// kitty images where the terminal is known to show them.
class picture {
public:
    picture(bool truecolor, bool utf8) {
        // The program has one thread, and a frame is small: threads that
        // come and go for every frame would cost more than they save.
        chafa_set_n_threads(1);
        gchar** envp = g_get_environ();
        info_ = chafa_term_db_detect(chafa_term_db_get_default(), envp);
        g_strfreev(envp);
        if (chafa_term_info_have_seq(info_, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1))
            pixel_mode_ = CHAFA_PIXEL_MODE_KITTY;
        else if (chafa_term_info_have_seq(info_, CHAFA_TERM_SEQ_BEGIN_SIXELS))
            pixel_mode_ = CHAFA_PIXEL_MODE_SIXELS;
        else if (chafa_term_info_have_seq(info_, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE))
            pixel_mode_ = CHAFA_PIXEL_MODE_ITERM2;
        symbols_ = chafa_symbol_map_new();
        if (utf8) {
            chafa_symbol_map_add_by_tags(symbols_, static_cast<ChafaSymbolTags>(
                                                       CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_BORDER |
                                                       CHAFA_SYMBOL_TAG_SPACE));
            chafa_symbol_map_remove_by_tags(
                symbols_, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_WIDE | CHAFA_SYMBOL_TAG_AMBIGUOUS));
        } else {
            chafa_symbol_map_add_by_tags(
                symbols_, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_ASCII | CHAFA_SYMBOL_TAG_SPACE));
        }
        canvas_mode_ = truecolor || pixel_mode_ != CHAFA_PIXEL_MODE_SYMBOLS ? CHAFA_CANVAS_MODE_TRUECOLOR
                                                                           : CHAFA_CANVAS_MODE_INDEXED_16;
        for (int i = 0; i < 16; ++i) {
            uint32_t c = vga_palette[i];
            rgba_of_[i] = static_cast<uint32_t>(c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 16 | 0xFF000000u;
        }
        rgba_.resize(static_cast<size_t>(GFX_W) * GFX_H);
    }

    ~picture() {
        drop();
        chafa_symbol_map_unref(symbols_);
        chafa_term_info_unref(info_);
    }

    picture(const picture&) = delete;
    picture& operator=(const picture&) = delete;

    bool images() const { return pixel_mode_ != CHAFA_PIXEL_MODE_SYMBOLS; }

    // The terminal is cols x rows cells of (if known) xpix x ypix pixels.
    void fit(int cols, int rows, int xpix, int ypix) {
        drop();
        cell_w_ = xpix > 0 ? xpix / cols : 0;
        cell_h_ = ypix > 0 ? ypix / rows : 0;
        if (cell_w_ <= 0 || cell_h_ <= 0) {
            cell_w_ = 10;
            cell_h_ = 20;
        }
        w_ = cols;
        h_ = rows;
        chafa_calc_canvas_geometry(GFX_W, GFX_H, &w_, &h_, static_cast<float>(cell_w_) / static_cast<float>(cell_h_),
                                   TRUE, FALSE);
        left_ = (cols - w_) / 2;
        top_ = (rows - h_) / 2;
        small_w_ = std::min(GFX_W, w_ * 4);
        small_h_ = std::min(GFX_H, h_ * 4);
        shown_.clear();
    }

    // The terminal shows something else now: the next frame draws everything.
    void forget() { shown_.clear(); }

    // Appends the frame for the framebuffer: in symbols only the rows that
    // changed since the last frame.
    void frame(const machine& m, std::string& out) {
        if (!canvas_) make();
        if (images()) {
            for (int y = 0; y < GFX_H; ++y)
                for (int x = 0; x < GFX_W; ++x) rgba_[static_cast<size_t>(y) * GFX_W + x] = rgba_of_[m.fb[y][x] & 15];
            chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                         reinterpret_cast<const guint8*>(rgba_.data()), GFX_W, GFX_H, GFX_W * 4);
        } else {
            shrink(m);
            chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                         reinterpret_cast<const guint8*>(rgba_.data()), small_w_, small_h_,
                                         small_w_ * 4);
        }
        GString* g = chafa_canvas_print(canvas_, info_);
        std::string all(g->str, g->len);
        g_string_free(g, TRUE);
        if (images()) {
            appendmove(out, left_, top_);
            out += all;
            out += "\x1b[0m";
            return;
        }
        std::vector<std::string> rows;
        for (size_t from = 0;;) {
            size_t nl = all.find('\n', from);
            rows.push_back(all.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
            if (nl == std::string::npos) break;
            from = nl + 1;
        }
        for (size_t r = 0; r < rows.size(); ++r) {
            if (r < shown_.size() && shown_[r] == rows[r]) continue;
            appendmove(out, left_, top_ + static_cast<int>(r));
            out += rows[r];
            out += "\x1b[0m";
        }
        shown_ = std::move(rows);
    }

    // What takes the frame's images off the terminal before text is drawn.
    void clear(std::string& out) const {
        if (pixel_mode_ == CHAFA_PIXEL_MODE_KITTY) out += "\x1b_Ga=d\x1b\\";
    }

private:
    // A cell of symbols shows 8x8 points, far coarser than the screen's
    // pixels, and a cell that only a one-pixel line crosses would come out
    // blank. So the screen is shrunk to 4x4 points a cell, each taking the
    // first colour among its pixels that is not black: the dots, lines and
    // letters of the loading screen come out bold enough to be drawn.
    void shrink(const machine& m) {
        for (int sy = 0; sy < small_h_; ++sy) {
            const int y0 = sy * GFX_H / small_h_, y1 = std::max(y0 + 1, (sy + 1) * GFX_H / small_h_);
            for (int sx = 0; sx < small_w_; ++sx) {
                const int x0 = sx * GFX_W / small_w_, x1 = std::max(x0 + 1, (sx + 1) * GFX_W / small_w_);
                int colour = 0;
                for (int y = y0; y < y1 && !colour; ++y)
                    for (int x = x0; x < x1 && !colour; ++x) colour = m.fb[y][x] & 15;
                rgba_[static_cast<size_t>(sy) * static_cast<size_t>(small_w_) + static_cast<size_t>(sx)] =
                    rgba_of_[colour];
            }
        }
    }

    void make() {
        ChafaCanvasConfig* config = chafa_canvas_config_new();
        chafa_canvas_config_set_geometry(config, w_, h_);
        chafa_canvas_config_set_cell_geometry(config, cell_w_, cell_h_);
        chafa_canvas_config_set_pixel_mode(config, pixel_mode_);
        chafa_canvas_config_set_canvas_mode(config, canvas_mode_);
        chafa_canvas_config_set_symbol_map(config, symbols_);
        chafa_canvas_config_set_work_factor(config, 0.1f);
        chafa_canvas_config_set_optimizations(config, CHAFA_OPTIMIZATION_REUSE_ATTRIBUTES);
        canvas_ = chafa_canvas_new(config);
        chafa_canvas_config_unref(config);
    }

    void drop() {
        if (canvas_) chafa_canvas_unref(canvas_);
        canvas_ = nullptr;
    }

    ChafaTermInfo* info_ = nullptr;
    ChafaSymbolMap* symbols_ = nullptr;
    ChafaCanvas* canvas_ = nullptr;
    ChafaPixelMode pixel_mode_ = CHAFA_PIXEL_MODE_SYMBOLS;
    ChafaCanvasMode canvas_mode_ = CHAFA_CANVAS_MODE_INDEXED_16;
    int w_ = 0, h_ = 0, left_ = 0, top_ = 0, cell_w_ = 10, cell_h_ = 20;
    int small_w_ = 8, small_h_ = 8;  // the points the symbols see
    uint32_t rgba_of_[16];
    std::vector<uint32_t> rgba_;
    std::vector<std::string> shown_;
};

class terminal final : public display {
public:
    explicit terminal(termstyle style) : style_(style), painter_(style), keys_(style.utf8) {}

    // Takes the terminal: saves its modes, installs the signal flags, enters
    // raw mode on the alternate screen. False if its modes cannot be read.
    bool start() {
        if (tcgetattr(TTY_IN, &saved_) != 0) return false;
        struct sigaction sa {};
        sa.sa_handler = onsignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int i = 0; i < HANDLED_COUNT; ++i) sigaction(HANDLED[i], &sa, &old_actions_[i]);
        handlers_ = true;
        enter();
        return true;
    }

    void waitinput(bool blocking, unsigned idle_polls) override {
        handlesignals();
        present(true);
        takeinput(blocking ? -1 : idle_polls < LONG_IDLE_POLLS ? IDLE_WAIT_MS : LONG_IDLE_WAIT_MS);
        handlesignals();
    }

    void refresh() override {
        const int64_t t = clocknow();
        handlesignals();
        if (t - last_input_ >= INPUT_NS) {
            last_input_ = t;
            takeinput(0);
            handlesignals();
        }
        if (t - last_frame_ >= (pc().graphics ? graphics_gap_ : FRAME_NS)) present(false);
        else if (pending()) drain(false);
    }

    void notify(event e, int, const std::string&) override {
        // The loading screen clicks at every few blocks: a chance to show it.
        if (e == event::sound || e == event::nosound) refresh();
    }

    void suspend() override {
        handlesignals();
        leave();
        // Ctrl-Z while the child runs stops the child and the launcher
        // together, so the shell sees the whole job stop.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGTSTP, &dfl, nullptr);
    }

    void resume() override {
        // Ctrl-C and Ctrl-\ typed while the child ran were meant for it.
        sig_int = 0;
        sig_quit = 0;
        sig_tstp = 0;
        sig_cont = 0;
        struct sigaction sa {};
        sa.sa_handler = onsignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTSTP, &sa, nullptr);
        enter();
        handlesignals();
    }

    // A desktop program's window can only be seen where a desktop is.
    desktop_view desktopview() override {
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        return (x11 && *x11) || (wayland && *wayland) ? desktop_view::shown : desktop_view::none;
    }

    // The terminal is the user's again: the message goes to the normal
    // screen, and one key, read without Enter or echo, goes on. A request to
    // end the launcher ends the wait too.
    void tell(const std::string& message) override {
        if (active_) return;
        queue("\r\n" + message + "\r\nPress a key to go on.\r\n");
        drain(true);
        termios key = saved_;
        key.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
        key.c_cc[VMIN] = 1;
        key.c_cc[VTIME] = 0;
        tcsetattr(TTY_IN, TCSADRAIN, &key);
        sigset_t block, old;
        sigemptyset(&block);
        for (int s : HANDLED) sigaddset(&block, s);
        while (!gone_) {
            sigprocmask(SIG_BLOCK, &block, &old);
            bool ending = sig_term || sig_hup || sig_quit;
            pollfd fd{TTY_IN, POLLIN, 0};
            int n = ending ? 0 : ppoll(&fd, 1, nullptr, &old);
            sigprocmask(SIG_SETMASK, &old, nullptr);
            if (ending) break;
            if (n <= 0) continue;
            unsigned char buf[64];  // a key's whole sequence, as far as it came at once
            ssize_t got = ::read(TTY_IN, buf, sizeof buf);
            if (got > 0) break;
            if (got == 0 || (errno != EINTR && errno != EAGAIN)) gone_ = true;
        }
        tcsetattr(TTY_IN, TCSADRAIN, &saved_);
    }

    void shutdown() override {
        if (shut_) return;
        shut_ = true;
        leave(lastmessage());
        if (handlers_)
            for (int i = 0; i < HANDLED_COUNT; ++i) sigaction(HANDLED[i], &old_actions_[i], nullptr);
        handlers_ = false;
        delete pic_;
        pic_ = nullptr;
    }

private:
    enum class showing { nothing, text, graphics, small };

    picture& pic() {
        if (!pic_) {
            pic_ = new picture(style_.truecolor, style_.utf8);
            pic_->fit(cols_, rows_, xpix_, ypix_);
        }
        return *pic_;
    }

    void readsize() {
        winsize ws{};
        if (ioctl(TTY_OUT, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
            cols_ = ws.ws_col;
            rows_ = ws.ws_row;
            xpix_ = ws.ws_xpixel;
            ypix_ = ws.ws_ypixel;
        } else {
            cols_ = TEXT_COLS;
            rows_ = TEXT_ROWS;
            xpix_ = ypix_ = 0;
        }
        if (pic_) pic_->fit(cols_, rows_, xpix_, ypix_);
        showing_ = showing::nothing;
    }

    void enter() {
        termios raw = saved_;
        raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
        raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        raw.c_cflag |= CS8;
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        // TCSADRAIN, not TCSAFLUSH: keys typed ahead are the user's and stay.
        tcsetattr(TTY_IN, TCSADRAIN, &raw);
        active_ = true;
        readsize();
        queue("\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[2J");
        drain(true);
        showing_ = showing::nothing;
    }

    // Hands the terminal back as it was: its modes, the normal screen and
    // cursor. epilogue goes to the normal screen first.
    void leave(const std::string& epilogue = {}) {
        if (!active_) return;
        drain(true);
        std::string out = "\x1b[0m";
        if (showing_ == showing::graphics) pic().clear(out);
        out += "\x1b[?25h\x1b[?7h\x1b[?1049l";
        out += epilogue;
        queue(out);
        drain(true);
        tcsetattr(TTY_IN, TCSADRAIN, &saved_);
        active_ = false;
    }

    // A request to terminate ends the program the way closing its screen
    // does, so that the launcher tidies what it unpacked; the exit code
    // still says which signal it was.
    void endbysignal(int s) {
        ended_by_signal_ = true;
        pushclose(128 + s);
    }

    void handlesignals() {
        if (sig_term) sig_term = 0, endbysignal(SIGTERM);
        if (sig_hup || gone_) sig_hup = 0, endbysignal(SIGHUP);
        if (sig_quit) sig_quit = 0, endbysignal(SIGQUIT);
        if (sig_int) {
            sig_int = 0;
            pushbreak();
        }
        if (sig_winch) {
            sig_winch = 0;
            if (active_) readsize();
        }
        if (sig_tstp) {
            sig_tstp = 0;
            stop();
        }
        if (sig_cont) {
            sig_cont = 0;
            // Back in the foreground after a stop we did not see: the shell
            // may have changed the modes and drawn on the screen.
            if (active_) enter();
        }
    }

    // Stops like any job on Ctrl-Z or a stop request, with the terminal
    // handed back while stopped.
    void stop() {
        if (!active_) return;
        leave();
        struct sigaction dfl {}, ours {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGTSTP, &dfl, &ours);
        raise(SIGTSTP);
        sigaction(SIGTSTP, &ours, nullptr);
        sig_cont = 0;
        enter();
    }

    // Reads what the keyboard sent, waiting up to timeout_ms (-1: until a
    // key, a signal or the end of a held Escape) when nothing is there.
    void takeinput(int timeout_ms) {
        if (!active_) return;
        const int64_t t = clocknow();
        if (keys_.holding()) {
            int64_t left = (escape_at_ + ESC_NS - t) / MS + 1;
            if (left < 0) left = 0;
            if (timeout_ms < 0 || timeout_ms > left) timeout_ms = static_cast<int>(left);
        }
        if (timeout_ms < 0 && (pending() || (pc().graphics && pc().gfx_serial != drawn_gfx_)))
            timeout_ms = static_cast<int>(FRAME_NS / MS);

        sigset_t block, old;
        sigemptyset(&block);
        for (int s : HANDLED) sigaddset(&block, s);
        sigprocmask(SIG_BLOCK, &block, &old);
        if (sig_int || sig_term || sig_hup || sig_quit || sig_winch || sig_tstp || sig_cont) timeout_ms = 0;
        pollfd fds[2] = {{TTY_IN, POLLIN, 0}, {TTY_OUT, POLLOUT, 0}};
        timespec ts{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * MS};
        int n = ppoll(fds, pending() ? 2 : 1, timeout_ms < 0 ? nullptr : &ts, &old);
        sigprocmask(SIG_SETMASK, &old, nullptr);

        std::vector<int> codes;
        if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            unsigned char buf[256];
            ssize_t got = ::read(TTY_IN, buf, sizeof buf);
            if (got > 0) {
                for (ssize_t i = 0; i < got; ++i) keys_.feed(buf[i], codes);
                if (keys_.holding()) escape_at_ = clocknow();
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                gone_ = true;  // the terminal hung up
            }
        } else if (keys_.holding() && clocknow() - escape_at_ >= ESC_NS) {
            keys_.expire(codes);
        }
        for (int c : codes) {
            if (c == KEY_BREAK) pushbreak();
            else pushkey(c);
        }
        if (n > 0 && pending() && (fds[1].revents & POLLOUT)) drain(false);
    }

    // Shows the machine. idle: the program waits, so the frame goes out now
    // and in full; otherwise a graphics frame the terminal cannot take yet
    // is dropped.
    void present(bool idle) {
        if (!active_) return;
        const machine& m = pc();
        if (pending()) {
            if (m.graphics && showing_ == showing::graphics && !idle) {
                drain(false);
                if (pending()) return;
            } else {
                drain(true);
            }
        }
        last_frame_ = clocknow();
        if (cols_ < TEXT_COLS || rows_ < TEXT_ROWS) return asksize();
        std::string out;
        if (m.graphics) {
            if (showing_ != showing::graphics) {
                out += "\x1b[0m\x1b[?25l\x1b[2J";
                pic().forget();
                showing_ = showing::graphics;
            } else if (m.gfx_serial == drawn_gfx_) {
                return;
            }
            drawn_gfx_ = m.gfx_serial;
            pic().frame(m, out);
            graphics_gap_ = std::max(FRAME_NS, (clocknow() - last_frame_) * GRAPHICS_SHARE);
            queue(out);
            drain(idle);
            return;
        }
        if (showing_ != showing::text) {
            if (showing_ == showing::graphics) pic().clear(out);
            painter_.invalidate();
            showing_ = showing::text;
        } else if (m.text_serial == drawn_text_) {
            return;
        }
        drawn_text_ = m.text_serial;
        painter_.paint(m, out);
        if (out.empty()) return;
        queue(out);
        drain(true);
    }

    // A terminal too small for the screen gets a request to grow; the
    // screen comes back when it has.
    void asksize() {
        if (showing_ == showing::small) return;
        showing_ = showing::small;
        std::string text = "Pebblejoiner needs a terminal of at least 80x25 characters.\nThis one has " +
                           std::to_string(cols_) + "x" + std::to_string(rows_) + ": please make it larger.";
        std::string out = "\x1b[0m";
        if (pic_) pic_->clear(out);
        out += "\x1b[?25l\x1b[2J";
        int y = 0;
        for (const std::string& line : wrap(text, cols_)) {
            if (y >= rows_) break;
            appendmove(out, 0, y++);
            out += line;
        }
        queue(out);
        drain(true);
    }

    // The rows of the text screen from the first to the last that is not
    // blank, for the normal screen once the launcher has left: its last
    // words stay readable there.
    std::string lastmessage() const {
        const machine& m = pc();
        if (ended_by_signal_ || m.graphics) return {};
        std::vector<std::string> rows;
        for (int y = 0; y < TEXT_ROWS; ++y) {
            int end = TEXT_COLS;
            while (end > 0 && (m.text[y][end - 1].ch == ' ' || m.text[y][end - 1].ch == 0 ||
                               m.text[y][end - 1].ch == 0xFF))
                --end;
            std::string row;
            for (int x = 0; x < end; ++x) appendglyph(row, m.text[y][x].ch, style_);
            rows.push_back(row);
        }
        size_t first = 0, last = rows.size();
        while (first < last && rows[first].empty()) ++first;
        while (last > first && rows[last - 1].empty()) --last;
        std::string out;
        for (size_t r = first; r < last; ++r) out += rows[r] + "\r\n";
        return out;
    }

    bool pending() const { return out_at_ < out_.size(); }

    void queue(const std::string& bytes) {
        if (!pending()) {
            out_.clear();
            out_at_ = 0;
        }
        out_ += bytes;
    }

    // Writes what is queued; one write a frame unless the terminal takes it
    // in parts. wait: until all is out; otherwise only what the terminal
    // takes at once, the rest left for later hooks.
    void drain(bool wait) {
        while (pending()) {
            const char* p = out_.data() + out_at_;
            size_t n = out_.size() - out_at_;
            ssize_t put;
            if (wait) {
                put = ::write(TTY_OUT, p, n);
            } else {
                int flags = fcntl(TTY_OUT, F_GETFL);
                fcntl(TTY_OUT, F_SETFL, flags | O_NONBLOCK);
                put = ::write(TTY_OUT, p, n);
                int saved_errno = errno;
                fcntl(TTY_OUT, F_SETFL, flags);
                errno = saved_errno;
            }
            if (put > 0) {
                out_at_ += static_cast<size_t>(put);
            } else if (put < 0 && errno == EINTR) {
                continue;
            } else if (put < 0 && errno == EAGAIN) {
                if (!wait) return;
                pollfd pf{TTY_OUT, POLLOUT, 0};
                poll(&pf, 1, 100);
            } else {
                gone_ = true;  // the terminal is gone: nothing can be shown any more
                out_.clear();
                out_at_ = 0;
                return;
            }
        }
    }

    termstyle style_;
    textpainter painter_;
    keydecoder keys_;
    picture* pic_ = nullptr;
    termios saved_{};
    struct sigaction old_actions_[HANDLED_COUNT] {};
    bool handlers_ = false;
    bool active_ = false;  // raw mode and the alternate screen are ours
    bool shut_ = false;
    bool gone_ = false;
    bool ended_by_signal_ = false;
    showing showing_ = showing::nothing;
    int cols_ = TEXT_COLS, rows_ = TEXT_ROWS, xpix_ = 0, ypix_ = 0;
    uint32_t drawn_text_ = 0, drawn_gfx_ = 0;
    int64_t last_frame_ = 0, last_input_ = 0, escape_at_ = 0;
    int64_t graphics_gap_ = FRAME_NS;  // the least time between two graphics frames
    std::string out_;
    size_t out_at_ = 0;
};

terminal* the_terminal = nullptr;

// The ways out that do not pass through exit: main returning, a direct
// std::exit, an exception nobody caught.
void restoreatexit() {
    if (the_terminal) the_terminal->shutdown();
}

[[noreturn]] void restoreonterminate() {
    if (the_terminal) the_terminal->shutdown();
    std::abort();
}

}  // namespace

display* maketerminal() {
    if (!isatty(TTY_IN) || !isatty(TTY_OUT)) return nullptr;
    const char* term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0) return nullptr;
    termstyle style;
    style.truecolor = truecolorterm();
    style.utf8 = utf8locale();
    auto* t = new terminal(style);
    if (!t->start()) {
        delete t;
        return nullptr;
    }
    the_terminal = t;
    std::atexit(restoreatexit);
    std::set_terminate(restoreonterminate);
    return t;
}

}  // namespace dos
