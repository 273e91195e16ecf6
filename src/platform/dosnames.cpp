// DOS's rules for the names of files where they differ from POSIX's: a name
// finds an existing file without regard to case, rename never replaces a
// file, and nothing is removed or written through a link.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/internal.h"

namespace dos {

namespace detail {

std::string resolvename(const char* name) {
    struct stat st;
    if (::lstat(name, &st) == 0) return name;
    std::string path = name;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return name;
    std::string found = name;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, base.c_str()) == 0) {
            found = slash == std::string::npos ? std::string(e->d_name) : dir + e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace detail

using namespace detail;

int rename(const char* oldname, const char* newname) {
    touch();
    std::string from = resolvename(oldname);
    std::string to = resolvename(newname);
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0 || ::lstat(to.c_str(), &st) == 0) return -1;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without RENAME_NOREPLACE: link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

int unlink(const char* name) {
    touch();
    std::string path = resolvename(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return ::unlink(path.c_str()) == 0 ? 0 : -1;
}

filekind_t filekind(const char* name) {
    touch();
    if (!name) return KIND_NONE;
    std::string path = resolvename(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? KIND_NONE : KIND_OTHER;
    return S_ISREG(st.st_mode) && st.st_nlink == 1 ? KIND_FILE : KIND_OTHER;
}

void diskname(const char* name, char* out, size_t room) {
    touch();
    if (!out || room == 0) return;
    std::string found = name ? resolvename(name) : std::string();
    size_t n = std::min(found.size(), room - 1);
    std::memcpy(out, found.data(), n);
    out[n] = '\0';
}

}  // namespace dos
