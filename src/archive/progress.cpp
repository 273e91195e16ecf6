// The progress line of long work, for a person watching a terminal.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "archive/archive.h"

namespace archive {

namespace {

// The columns of the terminal on standard error; 80 when it does not say.
int terminalwidth() {
    struct winsize ws {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// The rate and the time left wait this long: the first reads pay for a
// cold page cache and the files' opening, and an estimate from them alone
// is far too long.
constexpr double ESTIMATE_AFTER = 1.0;

void puterr(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string progressline(const std::string& what, uint64_t done, uint64_t total, int width, double seconds) {
    unsigned percent = total == 0 ? 100 : static_cast<unsigned>(std::min(done, total) * 100 / total);
    char tail[96];
    int n = std::snprintf(tail, sizeof tail, "  %3u%%  %llu of %llu MB", percent,
                          static_cast<unsigned long long>(done / 1000000),
                          static_cast<unsigned long long>(total / 1000000));
    if (seconds >= ESTIMATE_AFTER && done > 0) {
        double rate = static_cast<double>(done) / seconds;
        auto left = static_cast<unsigned long long>(static_cast<double>(total > done ? total - done : 0) / rate + 0.5);
        std::snprintf(tail + n, sizeof tail - static_cast<size_t>(n), "  %.1f MB/s  %llu:%02llu left", rate / 1e6,
                      left / 60, left % 60);
    }
    // A path of the user's may hold anything; the terminal gets it escaped.
    std::string name = shown(what);
    name = name.substr(1, name.size() - 2);
    std::string head = command_name + ": ";
    // The last column stays free: a line that fills the row leaves some
    // terminals' cursor on the next one, and \r would no longer reach it.
    long room = static_cast<long>(width) - 1 - static_cast<long>(head.size() + std::char_traits<char>::length(tail));
    if (static_cast<long>(name.size()) > room)
        name = room > 3 ? "..." + name.substr(name.size() - static_cast<size_t>(room - 3)) : "";
    std::string line = head + name + tail;
    if (width > 1 && line.size() > static_cast<size_t>(width - 1)) line.resize(static_cast<size_t>(width - 1));
    return line;
}

progress::progress(std::string what, uint64_t total)
    : what_(std::move(what)),
      total_(total),
      shown_(talk != QUIET && total >= PROGRESS_LEAST && ::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

progress::~progress() { clear(); }

void progress::advance(uint64_t n) {
    done_ += n;
    if (!shown_) return;
    int percent = static_cast<int>(std::min(done_, total_) * 100 / total_);
    if (percent == drawn_) return;
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start_;
    std::string line = progressline(what_, done_, total_, terminalwidth(), spent.count());
    // Blanks over whatever of a longer line before would stay.
    std::string pad(length_ > line.size() ? length_ - line.size() : 0, ' ');
    puterr("\r" + line + pad);
    length_ = line.size() + pad.size();  // what the row now holds, blanks and all
    drawn_ = percent;
}

void progress::clear() {
    if (drawn_ < 0) return;
    puterr("\r" + std::string(length_, ' ') + "\r");
    drawn_ = -1;
    length_ = 0;
}

}  // namespace archive
