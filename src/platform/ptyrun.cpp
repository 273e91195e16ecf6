/*
 * Opens and sizes a pseudo-terminal, then spawns a program whose three standard descriptors are
 * its slave end. Each failure closes whatever ends are open and returns before *master and
 * *slave_end are written, so the caller owns descriptors only after a 0. The environment is built
 * separately, as strings that own their text.
 */
#include "platform/ptyrun.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/hostsignals.h"
#include "platform/machine.h"

namespace dos::detail {

int startonpty(pid_t* pid, int* master, int* slave_end, const char* path, char* const argv[], char* const envp[]) {
    int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) return errno;
    char slave[128];
    winsize size{};
    size.ws_row = TEXT_ROWS;
    size.ws_col = TEXT_COLS;
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, slave, sizeof slave) != 0 ||
        ::ioctl(m, TIOCSWINSZ, &size) != 0 || ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK) != 0) {
        // Saved first, since close may overwrite errno.
        int e = errno;
        ::close(m);
        return e;
    }
    // O_NOCTTY keeps this open from giving the launcher the terminal as its controlling one.
    int s = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        int e = errno;
        ::close(m);
        return e;
    }
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    // A new session first, so that opening the terminal makes it the
    // session's own: its Ctrl-C and its hang-up then reach the program's
    // whole job, and no key of the launcher's own terminal does.
    if (host::childattr(attr, POSIX_SPAWN_SETSID) != 0) {
        ::close(m);
        ::close(s);
        return ENOMEM;
    }
    posix_spawn_file_actions_init(&actions);
    // No O_NOCTTY here, unlike the launcher's own open: this is the open that claims the terminal
    // for the new session. Descriptors 1 and 2 are then copies of 0.
    posix_spawn_file_actions_addopen(&actions, 0, slave, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    // posix_spawn returns its error number directly, so rc is used and not errno.
    int rc = ::posix_spawn(pid, path, &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        ::close(m);
        ::close(s);
        return rc;
    }
    *master = m;
    *slave_end = s;
    return 0;
}

std::vector<std::string> ptyenv(char** env, const char* term) {
    std::vector<std::string> out;
    for (char** e = env; e && *e; ++e) {
        static const char* const dropped[] = {"TERM=", "COLORTERM=", "COLUMNS=", "LINES="};
        bool drop = false;
        // The "=" is part of the match: TERM=xterm is dropped, TERMINFO=/x stays.
        for (const char* d : dropped) drop = drop || std::strncmp(*e, d, std::strlen(d)) == 0;
        if (!drop) out.emplace_back(*e);
    }
    out.push_back(std::string("TERM=") + term);
    out.emplace_back("COLORTERM=truecolor");
    return out;
}

}  // namespace dos::detail
