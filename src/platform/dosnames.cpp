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

std::string resolvename(const char* name, struct stat* st, int* err) {
    struct stat own;
    int unused;
    if (!st) st = &own;
    if (!err) err = &unused;
    if (::lstat(name, st) == 0) return name;
    *err = errno;
    st->st_mode = 0;
    std::string path = name;
    size_t slash = path.rfind('/');
    std::string found;
    if (slash == std::string::npos) {
        found = listedname(path, true);
    } else {
        std::string dir = path.substr(0, slash + 1);
        std::string base = path.substr(slash + 1);
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d)) {
                if (::strcasecmp(e->d_name, base.c_str()) == 0) {
                    found = dir + e->d_name;
                    break;
                }
            }
            ::closedir(d);
        }
    }
    if (found.empty()) return path;
    if (::lstat(found.c_str(), st) != 0) {
        *err = errno;
        st->st_mode = 0;
    }
    return found;
}

bool plainname(const char* name) { return std::strchr(name, '/') == nullptr; }

bool listedabsent(const char* name) {
    std::string found = listedname(name);
    struct stat st;
    return found.empty() || ::lstat(found.c_str(), &st) != 0;
}

std::string writename(const char* name, struct stat* st) {
    st->st_mode = 0;
    std::string found = listedname(name);
    if (found.empty() || found == name) return name;
    // Only another case is listed: the name itself still comes first if it
    // is there after all.
    if (::lstat(name, st) == 0) return name;
    if (::lstat(found.c_str(), st) == 0) return found;
    st->st_mode = 0;
    return name;
}

}  // namespace detail

using namespace detail;

namespace {

// Moves from to to, never replacing: 0, or -1 with errno.
int movename(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without RENAME_NOREPLACE: link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

// Between plain names the host's own calls look for the names themselves:
// the rename refuses an existing new name and fails for a missing old one,
// and the listing answers for the other cases. An old name missing as
// given is looked for in another case, and the move tried once more.
int rename(const char* oldname, const char* newname) {
    touch();
    struct stat st;
    if (plainname(oldname) && plainname(newname)) {
        if (!listedabsent(newname)) return -1;
        std::string from = oldname;
        if (movename(from, newname) != 0) {
            if (errno != ENOENT) return -1;
            from = resolvename(oldname, &st);
            if (st.st_mode == 0 || from == oldname || movename(from, newname) != 0) return -1;
        }
        namechanged(from, newname);
        return 0;
    }
    std::string from = resolvename(oldname, &st);
    if (st.st_mode == 0) return -1;
    std::string to = resolvename(newname, &st);
    if (st.st_mode != 0) return -1;
    if (movename(from, to) != 0) return -1;
    namechanged(from, to);
    return 0;
}

// unlink removes no folder (EISDIR), so the name as given is tried first;
// only a name missing so is looked for in another case.
int unlink(const char* name) {
    touch();
    std::string path = name;
    // The O_PATH descriptor held on a file the streams made is closed
    // before the unlink, so that the kernel frees the inode then, not later.
    if (plainname(name)) forgetmade(path);
    if (!plainname(name) || ::unlink(name) != 0) {
        if (plainname(name) && errno != ENOENT) return -1;
        struct stat st;
        path = resolvename(name, &st);
        if (st.st_mode == 0 || S_ISDIR(st.st_mode)) return -1;
        forgetmade(path);
        if (::unlink(path.c_str()) != 0) return -1;
    }
    namechanged(path, {});
    return 0;
}

filekind_t filekind(const char* name) {
    touch();
    if (!name) return KIND_NONE;
    struct stat st;
    int err = 0;
    resolvename(name, &st, &err);
    if (st.st_mode == 0) return err == ENOENT || err == ENOTDIR ? KIND_NONE : KIND_OTHER;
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
