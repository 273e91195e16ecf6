// The command processor: system, and the programs it and DOSBox start, each
// as a job of its own with the screen and the keyboard handed over.
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dosbox.h"
#include "platform/dosscreen.h"
#include "platform/host/hostsignals.h"
#include "platform/host/job.h"
#include "platform/internal.h"
#include "platform/ptyrun.h"

extern char** environ;

namespace dos {

namespace {

constexpr size_t COMMAND_ROOM = 123;  // the command tail holds 127 bytes with "/c " and CR

std::string shellquote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// Characters that mean nothing to the shell in a word after the first: a
// command line of such words the shell runs as the program with them for
// its arguments, each as it stands.
bool plainword(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./,:=+-%@", c) != nullptr;
}

// DOS looks for a program in the current directory first and runs it
// whatever its permissions. A stored program is written without the
// execute bit, so give it one, and name it by path so that sh finds it
// there rather than on PATH. words: the program's path and its arguments,
// when the rest of the line is plain words (else left empty).
std::string hostcommand(const char* cmd, std::vector<std::string>* words) {
    std::string line = cmd;
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return line;
    size_t end = line.find_first_of(" \t", start);
    std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (word.find('/') != std::string::npos) return line;
    struct stat st;
    std::string found = detail::resolvename(word.c_str(), &st);
    if (!S_ISREG(st.st_mode)) return line;
    ::chmod(found.c_str(), (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
    std::string rest = end == std::string::npos ? std::string() : line.substr(end);
    bool plain = true;
    for (char c : rest) plain = plain && (c == ' ' || c == '\t' || plainword(c));
    if (plain) {
        words->push_back("./" + found);
        for (size_t at = rest.find_first_not_of(" \t"); at != std::string::npos;) {
            size_t stop = rest.find_first_of(" \t", at);
            words->push_back(rest.substr(at, stop == std::string::npos ? std::string::npos : stop - at));
            at = stop == std::string::npos ? stop : rest.find_first_not_of(" \t", stop);
        }
    }
    return "./" + shellquote(found) + rest;
}

// The environment sh gives what it runs: the launcher's, with PWD the
// current folder, by the name PWD already gives it where that names it.
std::vector<std::string> shellenv(char** env) {
    std::vector<std::string> out;
    const char* pwd = nullptr;
    for (char** e = env; e && *e; ++e) {
        if (std::strncmp(*e, "PWD=", 4) == 0) pwd = *e + 4;
        else out.emplace_back(*e);
    }
    struct stat here, named;
    std::string cwd;
    if (pwd && *pwd == '/' && ::stat(".", &here) == 0 && ::stat(pwd, &named) == 0 && here.st_dev == named.st_dev &&
        here.st_ino == named.st_ino) {
        cwd = pwd;
    } else if (char* now = ::getcwd(nullptr, 0)) {
        cwd = now;
        std::free(now);
    }
    if (!cwd.empty()) out.push_back("PWD=" + cwd);
    return out;
}

constexpr int TTY = STDIN_FILENO;

int whilechild() { return detail::disp().whilechild(); }

// The private screen whose program runs, which the keys queued meanwhile go
// to; null while none does.
detail::dosscreen* keys_to = nullptr;

// The display's turn, then the keys it queued, typed on the private screen;
// a break is the program's Ctrl-C.
int whilepicture() {
    const int wait = whilechild();
    if (detail::the_pc.console.break_pending) {
        detail::the_pc.console.break_pending = 0;
        keys_to->typebreak();
    }
    while (keywaiting()) {
        int code = popkey();
        if (code != 0) keys_to->type(code, 0);
        else if (keywaiting()) keys_to->type(0, popkey());
    }
    return wait;
}

// Where a program would have the launcher's own terminal and there is none
// (started from the desktop's menu, with no libvterm to give it one in the
// window), it would play unseen: the window says why instead.
bool unseenterminal() {
    return detail::disp().desktopview() == desktop_view::shown && !::isatty(STDIN_FILENO) &&
           !::isatty(STDOUT_FILENO);
}

std::string programword(const char* cmd) {
    std::string line = cmd;
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return line;
    return line.substr(start, line.find_first_of(" \t", start) - start);
}

}  // namespace

namespace detail {

namespace {

// Starts the program the first of ways that start (a call of start, 0 or
// the error) succeeds with: a way whose file the host cannot run as a
// program (ENOEXEC) gives way to the next, any other failure to the last,
// whose error is the result.
template <class Start>
int firstway(std::span<const spawnway> ways, Start start) {
    for (size_t k = 0;;) {
        int rc = start(ways[k]);
        if (rc == 0 || k + 1 >= ways.size()) return rc;
        k = rc == ENOEXEC ? k + 1 : ways.size() - 1;
    }
}

}  // namespace

int handover(const char* cmd, const std::function<int()>& run, picturesource* shown) {
    disp().notify(event::systemstart, 0, cmd);
    // A program the display shows itself gets its keys through it, the
    // terminal's Ctrl-C among them, passed on as a key; otherwise SIGINT and
    // SIGQUIT typed at the terminal are the program's alone.
    host::keyboardtoprogram(!shown);
    if (shown) disp().showpicture(shown);
    else disp().suspend();
    // The display has taken its last input before giving the screen away;
    // a user who closed it wants no further program started.
    noticeclose();
    const int rc = run();
    if (shown) disp().showpicture(nullptr);
    else disp().resume();
    host::keyboardtoprogram(false);
    disp().notify(event::systemend, rc, cmd);
    // A request to end that came while the program ran is acted on now,
    // before the program's files are touched.
    noticeclose();
    return rc;
}

int runprogram(std::span<const spawnway> ways, const posix_spawn_file_actions_t* actions, char* const envp[],
               int* status, dosscreen* keysto) {
    host::job j;
    if (!host::startjob(j)) return errno ? errno : EAGAIN;
    // The foreground before the program starts: one that read its terminal
    // at once would otherwise be stopped for reading from the background.
    bool foreground = !keysto && host::jobtoforeground(j, TTY);
    pid_t pid;
    posix_spawnattr_t attr;
    int rc = host::childattr(attr, POSIX_SPAWN_SETPGROUP, j.group);
    if (rc == 0) {
        rc = firstway(ways, [&](const spawnway& w) { return ::posix_spawn(&pid, w.path, actions, &attr, w.argv, envp); });
        posix_spawnattr_destroy(&attr);
    }
    if (rc == 0) {
        keys_to = keysto;
        *status = host::waitjob(j, pid, foreground, -1, keysto ? whilepicture : whilechild);
        keys_to = nullptr;
    }
    if (foreground) host::launchertoforeground(TTY);
    // Whatever the program left of its job, a background process or a
    // pipeline's stragglers, ends with it.
    host::endjob(j);
    return rc;
}

int runprogram(const char* path, const posix_spawn_file_actions_t* actions, char* const argv[], char* const envp[],
               int* status) {
    const spawnway way[] = {{path, argv}};
    return runprogram(way, actions, envp, status);
}

int runonpty(std::span<const spawnway> ways, char* const envp[]) {
    pid_t pid;
    int master = -1, slave = -1;
    int rc = firstway(ways, [&](const spawnway& w) { return startonpty(&pid, &master, &slave, w.path, w.argv, envp); });
    if (rc != 0) return rc;
    // The program leads a session of its own (setsid, for its controlling
    // pseudo-terminal), whose process group no guard can join: one watches
    // it from outside at once, so that the kernel cannot give the group's
    // number to another meanwhile. Without a guard the group is the program's.
    host::job j;
    if (!host::watchgroup(j, pid)) j.group = pid;
    disp().showterminal(master);
    bool foreground = false;
    host::waitjob(j, pid, foreground, master, whilechild);
    // What the program wrote last is shown before its terminal goes.
    disp().showterminal(-1);
    ::close(slave);
    ::close(master);
    host::endjob(j);
    return 0;
}

}  // namespace detail

int system(const char* cmd) {
    detail::touch();
    if (!cmd || std::strlen(cmd) > COMMAND_ROOM) return -1;
    detail::flushall();
    std::string shell;
    std::string sw;
    std::string tail;
    std::vector<std::string> words;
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
        // The shell makes way for the program, so that the process the
        // launcher waits for, and passes a request to end to, is the program.
        tail = "exec " + hostcommand(cmd, &words);
    }
    // A line of plain words runs as the shell would run it, without the
    // shell: the program itself, and where the host cannot run its file (a
    // script with no #! line), sh reading it, as the shell's exec falls back
    // to. Any other failure goes to the shell, which says why as it does.
    std::string sh = shell;
    std::vector<char*> direct, script{sh.data()};
    for (auto& w : words) direct.push_back(w.data());
    direct.push_back(nullptr);
    script.insert(script.end(), direct.begin(), direct.end());
    char* line[] = {shell.data(), sw.data(), tail.data(), nullptr};
    std::vector<detail::spawnway> ways;
    if (!words.empty()) ways = {{direct[0], direct.data()}, {sh.c_str(), script.data()}};
    ways.push_back({shell.c_str(), line});
    // Started without the shell, a program still gets the PWD the shell
    // would have given it.
    std::vector<std::string> given;
    std::vector<char*> givenp;
    if (!words.empty()) {
        given = shellenv(environ);
        for (auto& e : given) givenp.push_back(e.data());
        givenp.push_back(nullptr);
    }
    char** from = words.empty() ? environ : givenp.data();
    return detail::handover(cmd, [&] {
        const char* term = detail::disp().terminaltype();
        if (!term && unseenterminal()) {
            detail::disp().tell(programword(cmd) +
                                " is a text program and needs a terminal: install the Debian package libvterm0 to "
                                "see it in the window, or start the launcher in a terminal.");
            return -1;
        }
        if (!term) {
            int status = 0;
            return detail::runprogram(ways, nullptr, from, &status) == 0 ? 0 : -1;
        }
        std::vector<std::string> env = detail::ptyenv(from, term);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        return detail::runonpty(ways, envp.data()) == 0 ? 0 : -1;
    });
}

}  // namespace dos
