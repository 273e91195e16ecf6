// The claim on the current folder: one launcher at a time works in it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/internal.h"

namespace dos {

namespace {

constexpr detail::processstate& proc = detail::the_pc.process;

}  // namespace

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

}  // namespace dos
