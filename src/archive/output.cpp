// The all-or-nothing output of --extract and of pebblepack: each thing made
// is recorded with the ending signals blocked, and unlinked on every way out
// but keep(), by the signal handler too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "archive/archive.h"
#include "platform/host/endings.h"

namespace archive {

namespace {

struct madething {
    int dirfd;
    std::string name;
    bool folder;
};

// What the output has made, oldest first. The handler reads only the first
// made_count, which changes only with the ending signals blocked.
std::vector<madething> made;
volatile sig_atomic_t made_count = 0;
bool armed = false;

void takeaway() {
    for (sig_atomic_t k = made_count; k > 0; --k) {
        const madething& m = made[static_cast<size_t>(k - 1)];
        ::unlinkat(m.dirfd, m.name.c_str(), m.folder ? AT_REMOVEDIR : 0);
    }
    made_count = 0;
}

void ondeath(int sig) {
    takeaway();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

std::string fdpath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

// While the ending signals are blocked: what allornothing does in one step.
class allornothing::blocked {
public:
    explicit blocked(const allornothing& o) {
        sigset_t set;
        sigemptyset(&set);
        for (int s : o.sigs_) sigaddset(&set, s);
        ::sigprocmask(SIG_BLOCK, &set, &before_);
    }
    ~blocked() {
        int err = errno;
        ::sigprocmask(SIG_SETMASK, &before_, nullptr);
        errno = err;
    }
    blocked(const blocked&) = delete;
    blocked& operator=(const blocked&) = delete;

private:
    sigset_t before_;
};

allornothing::allornothing() : sigs_(host::endingsignals()), old_(sigs_.size() + 1) {
    if (armed) std::abort();  // the handler knows one output at a time
    armed = true;
    made.clear();
    made_count = 0;
    struct sigaction sa {};
    sa.sa_handler = ondeath;
    sigemptyset(&sa.sa_mask);
    for (int s : sigs_) sigaddset(&sa.sa_mask, s);
    for (size_t k = 0; k < sigs_.size(); ++k) ::sigaction(sigs_[k], &sa, &old_[k]);
    // Past ulimit -f a write fails with EFBIG, as on a full disk, instead of
    // SIGXFSZ ending the program with the output half there.
    sa.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &sa, &old_.back());
}

allornothing::~allornothing() {
    {
        blocked b(*this);
        if (!kept_) takeaway();
        made_count = 0;
        made.clear();
    }
    for (size_t k = 0; k < sigs_.size(); ++k) ::sigaction(sigs_[k], &old_[k], nullptr);
    ::sigaction(SIGXFSZ, &old_.back(), nullptr);
    armed = false;
}

void allornothing::record(int dirfd, const std::string& name, bool folder) {
    made.push_back({dirfd, name, folder});
    made_count = static_cast<sig_atomic_t>(made.size());
}

int allornothing::openunnamed(int dirfd, const char* folder, int flags, mode_t mode) {
    int fd = ::openat(dirfd, folder, O_TMPFILE | flags | O_CLOEXEC, mode);
    if (fd >= 0 && ::access(fdpath(fd).c_str(), F_OK) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

int allornothing::name(int fd, int dirfd, const std::string& name) {
    blocked b(*this);
    int linked = ::linkat(AT_FDCWD, fdpath(fd).c_str(), dirfd, name.c_str(), AT_SYMLINK_FOLLOW);
    if (linked == 0) record(dirfd, name, false);
    return linked;
}

int allornothing::create(int dirfd, const std::string& name, int flags, mode_t mode) {
    blocked b(*this);
    int fd = ::openat(dirfd, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) record(dirfd, name, false);
    return fd;
}

int allornothing::scratch(std::string& path) {
    blocked b(*this);
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) record(AT_FDCWD, path, false);
    return fd;
}

int allornothing::folder(const std::string& path) {
    blocked b(*this);
    int made_it = ::mkdir(path.c_str(), 0777);
    if (made_it == 0) record(AT_FDCWD, path, true);
    return made_it;
}

int allornothing::renameover(const std::string& from, const std::string& to) {
    blocked b(*this);
    if (::rename(from.c_str(), to.c_str()) != 0) return -1;
    for (size_t k = made.size(); k > 0; --k)
        if (made[k - 1].dirfd == AT_FDCWD && made[k - 1].name == from && !made[k - 1].folder) {
            made.erase(made.begin() + static_cast<std::ptrdiff_t>(k - 1));
            break;
        }
    made_count = static_cast<sig_atomic_t>(made.size());
    return 0;
}

void allornothing::keep() {
    blocked b(*this);
    kept_ = true;
    made_count = 0;
}

}  // namespace archive
