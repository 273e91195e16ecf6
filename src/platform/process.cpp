// The command processor, the program's own file and the program's end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/dosbox.h"
#include "platform/graphics.h"
#include "platform/internal.h"

extern char** environ;

namespace dos {

namespace {

constexpr size_t COMMAND_ROOM = 123;  // the command tail holds 127 bytes with "/c " and CR

constexpr detail::processstate& proc = detail::the_pc.process;

std::string shellquote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// DOS looks for a program in the current directory first and runs it
// whatever its permissions. A stored program is written without the
// execute bit, so give it one, and name it by path so that sh finds it
// there rather than on PATH.
std::string hostcommand(const char* cmd) {
    std::string line = cmd;
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return line;
    size_t end = line.find_first_of(" \t", start);
    std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (word.find('/') != std::string::npos) return line;
    std::string found = detail::resolvename(word.c_str());
    struct stat st;
    if (::lstat(found.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return line;
    ::chmod(found.c_str(), (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
    std::string rest = end == std::string::npos ? std::string() : line.substr(end);
    return "./" + shellquote(found) + rest;
}

}  // namespace

const char* programfile() {
    // Linux names the running program's file here, wherever and under
    // whatever name it was started; a root without /proc has no such name.
    constexpr const char* SELF = "/proc/self/exe";
    return ::access(SELF, R_OK) == 0 ? SELF : nullptr;
}

int system(const char* cmd) {
    detail::touch();
    if (!cmd || std::strlen(cmd) > COMMAND_ROOM) return -1;
    detail::flushall();
    std::string shell;
    std::string sw;
    std::string tail;
    const char* comspec = std::getenv("COMSPEC");
    if (comspec && *comspec) {
        shell = comspec;
        sw = "/c";
        tail = cmd;
    } else if (std::string dos = detail::dosprogram(cmd); !dos.empty()) {
        return detail::rundos(dos, cmd);
    } else {
        shell = "/bin/sh";
        sw = "-c";
        tail = hostcommand(cmd);
    }
    detail::disp().notify(event::systemstart, 0, cmd);
    detail::disp().suspend();
    // The display has taken its last input before giving the screen away;
    // a user who closed it wants no further program started.
    detail::noticeclose();
    char* argv[] = {shell.data(), sw.data(), tail.data(), nullptr};
    pid_t pid;
    int rc = ::posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv, environ);
    if (rc == 0) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    detail::disp().resume();
    detail::disp().notify(event::systemend, rc == 0 ? 0 : -1, cmd);
    return rc == 0 ? 0 : -1;
}

// The lock is on the folder itself, not on a file in it: a lock file would
// be one more name to make, and one that a killed launcher leaves behind.
// The kernel drops the lock with its last descriptor, so a crash or a
// kill -9 frees the folder; close-on-exec keeps it from a group's program,
// which could otherwise outlive the launcher holding it. A folder that cannot
// be locked at all (unreadable, or on a file system without flock) is worked
// in unclaimed: refusing there would stop every run to guard against a second.
int lockfolder() {
    detail::touch();
    if (proc.folder_lock >= 0) return 0;
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? -1 : 0;
    }
    proc.folder_lock = fd;
    return 0;
}

void detail::unlockfolder() {
    if (proc.folder_lock >= 0) ::close(proc.folder_lock);
    proc.folder_lock = -1;
}

void exit(int code) {
    if (!proc.exiting) {
        proc.exiting = true;
        detail::disp().notify(event::exit, code, {});
        detail::closeall();
        detail::the_pc.screen.speaker = false;
        detail::disp().shutdown();
    }
    std::exit(code);
}

}  // namespace dos
