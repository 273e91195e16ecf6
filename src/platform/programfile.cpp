// The program's own file: the one that holds the bytes the host loaded it
// from, found by name through /proc, for the launcher to read its table.
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/host/fdio.h"

namespace dos {

namespace {

// Where the bytes at p were loaded from, as the host's map of this process
// shows it: the name of the file and the offset in it; false when p comes
// from no file or the map cannot be read.
bool mappedfrom(const void* p, std::string* name, long long* offset) {
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string map;
    char buf[4096];
    for (ssize_t got; (got = host::readsome(fd, buf, sizeof buf)) > 0;) map.append(buf, static_cast<size_t>(got));
    ::close(fd);
    const auto at = reinterpret_cast<uintptr_t>(p);
    for (size_t from = 0; from < map.size();) {
        size_t end = map.find('\n', from);
        if (end == std::string::npos) end = map.size();
        std::string line = map.substr(from, end - from);
        from = end + 1;
        unsigned long start = 0, stop = 0;
        unsigned long long off = 0, inode = 0;
        int path = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %*s %llx %*x:%*x %llu %n", &start, &stop, &off, &inode, &path) < 4)
            continue;
        if (at < start || at >= stop) continue;
        if (inode == 0 || path <= 0 || static_cast<size_t>(path) >= line.size()) return false;
        *name = line.substr(static_cast<size_t>(path));
        *offset = static_cast<long long>(off + (at - start));
        return true;
    }
    return false;
}

// True when name is a regular file that holds the n bytes at p at offset.
bool holds(const char* name, long long offset, const void* p, size_t n) {
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    std::string have(n, '\0');
    size_t got = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        while (got < n) {
            off_t at = static_cast<off_t>(offset) + static_cast<off_t>(got);
            ssize_t r = host::preadsome(fd, have.data() + got, n - got, at);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
    ::close(fd);
    return got == n && std::memcmp(have.data(), p, n) == 0;
}

}  // namespace

// Linux names the running program's file at /proc/self/exe, wherever and
// under whatever name it was started, except when it was started through
// the dynamic loader, whose file the link names then; the name it was
// started by (which the loader passes on) or the file the map of the process
// shows is it then. A name is taken only when its file holds the program's
// own bytes where they were loaded from: a file renamed or replaced since is
// not the program. A root without /proc has no map and none of these names.
const char* programfile(const void* mapped, size_t n) {
    static std::string found;
    std::string mapname;
    long long offset = 0;
    if (!mappedfrom(mapped, &mapname, &offset)) return nullptr;
    const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    for (const char* name : {"/proc/self/exe", started, mapname.c_str()})
        if (name && *name && holds(name, offset, mapped, n)) {
            found = name;
            return found.c_str();
        }
    return nullptr;
}

}  // namespace dos
