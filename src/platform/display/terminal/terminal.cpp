// The terminal display: the emulated PC shown in the terminal the launcher
// was started from, its keyboard read from there. The terminal is raw and on
// its alternate screen while the launcher owns it, handed back in its own
// modes while a group's program runs, and restored on every way out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/display/displays.h"
#include "platform/host/hostsignals.h"
#include "platform/display/terminal/termkeys.h"
#include "platform/display/terminal/termpicture.h"
#include "platform/display/terminal/termscreen.h"
#include "platform/host/fdio.h"

namespace dos {

namespace {

constexpr int TTY_IN = 0;
constexpr int TTY_OUT = 1;
constexpr int64_t MS = 1'000'000;
// The terminal's own pace, slower than the PC's offers (FRAME_HZ): a frame
// at most every 1/20 s while the program is busy.
constexpr int64_t TERM_FRAME_NS = 50 * MS;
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
// Many terminals open at 80x24: the screen's 25 rows are then shown through
// a view of 24 that follows the cursor. Anything smaller is asked to grow.
constexpr int MIN_ROWS = TEXT_ROWS - 1;
constexpr int ESCAPE_CODE = 27;  // the Escape key's character code

// Signal handlers raise these and nothing else; the display acts on them at
// its next hook, on the program's own thread. The break and the requests to
// end are the shared handler's (hostsignals.h).
volatile sig_atomic_t sig_winch, sig_tstp, sig_cont;

constexpr int HANDLED[] = {SIGWINCH, SIGTSTP, SIGCONT};
constexpr int STOP[] = {SIGTSTP};

void onsignal(int s) {
    switch (s) {
    case SIGWINCH: sig_winch = 1; break;
    case SIGTSTP: sig_tstp = 1; break;
    case SIGCONT: sig_cont = 1; break;
    default: break;
    }
    host::wakeup();
}

// What a fatal fault puts back of the terminal, prepared while the terminal
// is taken so that the fault's handler only writes and sets modes: CAN ends
// whatever sequence a frame was in the middle of.
constexpr char FAULT_RESTORE[] = "\x18\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";
termios fault_modes;
volatile sig_atomic_t fault_armed = 0;  // raw mode and the alternate screen are ours

void restoreonfault() {
    if (!fault_armed) return;
    fault_armed = 0;
    ssize_t put = ::write(TTY_OUT, FAULT_RESTORE, sizeof FAULT_RESTORE - 1);
    (void)put;
    tcsetattr(TTY_IN, TCSANOW, &fault_modes);
}

int64_t clocknow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

class terminal final : public display {
public:
    explicit terminal(termstyle style) : style_(style), painter_(style), keys_(style.utf8) {}

    // Takes the terminal: saves its modes, installs the signal flags, enters
    // raw mode on the alternate screen. False if its modes cannot be read.
    bool start() {
        if (tcgetattr(TTY_IN, &saved_) != 0) return false;
        fault_modes = saved_;
        host::onfault(restoreonfault);
        host::catchsignals(HANDLED, onsignal, old_actions_);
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

    void refresh() override { busy(); }

    void frame() override { busy(); }

    void suspend() override {
        handlesignals();
        leave();
        // A stop sent to the launcher itself while the program has the
        // terminal stops it at once: it has no screen to give back then.
        // The program's own stops are the command processor's to follow.
        host::catchsignals(STOP, SIG_DFL);
    }

    void resume() override {
        sig_tstp = 0;
        sig_cont = 0;
        host::catchsignals(STOP, onsignal);
        enter();
        handlesignals();
    }

    // A DOS program on the launcher's own screen plays in the terminal: the
    // terminal stays the launcher's, its keys go to the PC's queue, and the
    // program's picture is drawn as the graphics screen is.
    void showpicture(picturesource* source) override {
        picture_ = source;
        drawn_picture_ = 0;
        if (!source) showing_ = showing::nothing;
    }

    int whilechild() override {
        if (!picture_) return -1;
        handlesignals();
        takeinput(0);
        handlesignals();
        if (clocknow() - last_frame_ >= graphics_gap_) presentpicture();
        else if (pending()) drain(false);
        return static_cast<int>(INPUT_NS / MS);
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
        while (!gone_) {
            // Emptied before the look at the flag, as in takeinput.
            host::drainwake();
            if (closepending()) break;
            pollfd fds[2] = {{TTY_IN, POLLIN, 0}, {host::wakefd(), POLLIN, 0}};
            int n = poll(fds, 2, -1);
            if (n <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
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
            host::restoresignals(HANDLED, old_actions_);
        handlers_ = false;
        delete pic_;
        pic_ = nullptr;
    }

private:
    // The program is busy: its keyboard is read every INPUT_NS, and a frame
    // goes out when one is due and the terminal has taken the last.
    void busy() {
        const int64_t t = clocknow();
        handlesignals();
        if (t - last_input_ >= INPUT_NS) {
            last_input_ = t;
            takeinput(0);
            handlesignals();
        }
        if (t - last_frame_ >= (pc().graphics ? graphics_gap_ : TERM_FRAME_NS)) present(false);
        else if (pending()) drain(false);
    }

    enum class showing { nothing, text, graphics, small };

    termpicture& pic() {
        if (!pic_) {
            pic_ = new termpicture(style_.truecolor, style_.utf8);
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
        painter_.setrows(rows_);
        if (pic_) pic_->fit(cols_, rows_, xpix_, ypix_);
        showing_ = showing::nothing;
    }

    void enter() {
        termios raw = saved_;
        raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
        raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        raw.c_cflag |= CS8;
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
        // Ctrl-C and Ctrl-\ are keys of the PC's; the terminal's suspend
        // key stays the user's, so that Ctrl-Z stops the launcher as it
        // stops less. Nothing queued is thrown away when it does: a frame
        // cut short could leave the terminal inside a sequence.
        raw.c_lflag |= ISIG | NOFLSH;
        raw.c_cc[VINTR] = _POSIX_VDISABLE;
        raw.c_cc[VQUIT] = _POSIX_VDISABLE;
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        // TCSADRAIN, not TCSAFLUSH: keys typed ahead are the user's and stay.
        tcsetattr(TTY_IN, TCSADRAIN, &raw);
        active_ = true;
        fault_armed = 1;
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
        fault_armed = 0;
        active_ = false;
    }

    void handlesignals() {
        // A terminal that hung up ends the program as its hang-up signal
        // does, so that the launcher tidies what it unpacked.
        if (gone_) pushclose(128 + SIGHUP);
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
        struct sigaction ours[1];
        host::catchsignals(STOP, SIG_DFL, ours);
        raise(SIGTSTP);
        host::restoresignals(STOP, ours);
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
            timeout_ms = static_cast<int>(TERM_FRAME_NS / MS);

        // A signal, on whichever thread it lands, makes the wake pipe
        // readable; emptied before the flags are looked at, it still wakes
        // the wait for one that comes after the look.
        host::drainwake();
        if (sig_winch || sig_tstp || sig_cont || breakorclosepending()) timeout_ms = 0;
        pollfd fds[3] = {{TTY_IN, POLLIN, 0}, {host::wakefd(), POLLIN, 0}, {TTY_OUT, POLLOUT, 0}};
        int n = poll(fds, pending() ? 3 : 2, timeout_ms);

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
            else if (!toosmall()) pushkey(c);
            // Keys typed at the request to grow would act on a screen nobody
            // sees; only the ones that leave, as the exit choice does, count.
            else if (c == 'q' || c == 'Q' || c == ESCAPE_CODE) pushclose(0);
        }
        if (n > 0 && pending() && (fds[2].revents & POLLOUT)) drain(false);
    }

    // Shows the machine. idle: the program waits, so the frame goes out now
    // and in full; otherwise a frame is dropped while the terminal has not
    // taken the last, and what it does not take at once is left for later.
    void present(bool idle) {
        if (!active_) return;
        const machine& m = pc();
        if (pending()) {
            drain(idle);
            if (pending()) return;
        }
        last_frame_ = clocknow();
        if (toosmall()) return asksize();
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
            graphics_gap_ = std::max(TERM_FRAME_NS, (clocknow() - last_frame_) * GRAPHICS_SHARE);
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
        drain(idle);
    }

    // Until the program shows a picture of its own, the last frame stays.
    void presentpicture() {
        if (!active_) return;
        if (pending()) {
            drain(false);
            if (pending()) return;
        }
        picture p;
        if (!picture_->take(p)) return;
        if (showing_ == showing::graphics && p.serial == drawn_picture_) return;
        last_frame_ = clocknow();
        if (toosmall()) return asksize();
        if (!picture_screen_) picture_screen_ = std::make_unique<machine>();
        indexpicture(p, *picture_screen_);
        std::string out;
        if (showing_ != showing::graphics) {
            out += "\x1b[0m\x1b[?25l\x1b[2J";
            pic().forget();
            showing_ = showing::graphics;
        }
        drawn_picture_ = p.serial;
        // The PC's screen is drawn anew after the program.
        drawn_gfx_ = ~pc().gfx_serial;
        pic().frame(*picture_screen_, out);
        graphics_gap_ = std::max(TERM_FRAME_NS, (clocknow() - last_frame_) * GRAPHICS_SHARE);
        queue(out);
        drain(false);
    }

    bool toosmall() const { return cols_ < TEXT_COLS || rows_ < MIN_ROWS; }

    // A terminal too small for the screen gets a request to grow; the
    // screen comes back when it has.
    void asksize() {
        if (showing_ == showing::small) return;
        showing_ = showing::small;
        std::string text = "Pebblejoiner needs a terminal of at least " + std::to_string(TEXT_COLS) + "x" +
                           std::to_string(MIN_ROWS) + " characters.\nThis one has " + std::to_string(cols_) +
                           "x" + std::to_string(rows_) + ": please make it larger, or press q or Esc to leave.";
        std::string out = "\x1b[0m";
        if (pic_) pic_->clear(out);
        out += "\x1b[?25l\x1b[2J";
        int y = 0;
        for (const std::string& line : wraptext(text, cols_)) {
            if (y >= rows_) break;
            appendmove(out, 0, y++);
            out += line;
        }
        queue(out);
        drain(true);
    }

    // The text screen's last words, for the normal screen once the launcher
    // has left; none after a signal or from the graphics screen.
    std::string lastmessage() const {
        if (closecode() >= 128 || pc().graphics) return {};
        return lastwords(pc(), style_);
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
        if (gone_) {
            out_.clear();
            out_at_ = 0;
            return;
        }
        while (pending()) {
            const char* p = out_.data() + out_at_;
            size_t n = out_.size() - out_at_;
            ssize_t put;
            if (wait) {
                put = host::writesome(TTY_OUT, p, n);
            } else {
                int flags = fcntl(TTY_OUT, F_GETFL);
                fcntl(TTY_OUT, F_SETFL, flags | O_NONBLOCK);
                put = host::writesome(TTY_OUT, p, n);
                int saved_errno = errno;
                fcntl(TTY_OUT, F_SETFL, flags);
                errno = saved_errno;
            }
            if (put > 0) {
                out_at_ += static_cast<size_t>(put);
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
    termpicture* pic_ = nullptr;
    termios saved_{};
    struct sigaction old_actions_[std::size(HANDLED)] {};
    bool handlers_ = false;
    bool active_ = false;  // raw mode and the alternate screen are ours
    bool shut_ = false;
    bool gone_ = false;
    showing showing_ = showing::nothing;
    int cols_ = TEXT_COLS, rows_ = TEXT_ROWS, xpix_ = 0, ypix_ = 0;
    uint32_t drawn_text_ = 0, drawn_gfx_ = 0;
    int64_t last_frame_ = 0, last_input_ = 0, escape_at_ = 0;
    int64_t graphics_gap_ = TERM_FRAME_NS;  // the least time between two graphics frames
    std::string out_;
    size_t out_at_ = 0;
    picturesource* picture_ = nullptr;  // a program's picture, shown in the PC's
    std::unique_ptr<machine> picture_screen_;
    uint32_t drawn_picture_ = 0;
};

terminal* the_terminal = nullptr;
const char* no_terminal_reason = "standard input and output are not a terminal";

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
    host::catchendings();
    if (!isatty(TTY_IN) || !isatty(TTY_OUT)) {
        no_terminal_reason = "standard input and output are not a terminal";
        return nullptr;
    }
    const char* term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0) {
        no_terminal_reason = "this terminal (TERM=dumb) cannot show the screen, it cannot move its cursor";
        return nullptr;
    }
    auto* t = new terminal(hoststyle());
    if (!t->start()) {
        no_terminal_reason = "the terminal's modes cannot be read";
        delete t;
        return nullptr;
    }
    the_terminal = t;
    std::atexit(restoreatexit);
    std::set_terminate(restoreonterminate);
    return t;
}

const char* noterminalreason() { return no_terminal_reason; }

}  // namespace dos
