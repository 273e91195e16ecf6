// Extracting a distribution's stored files into a folder, running nothing.
// The names come from the file, so they are held to the rules a manifest
// keeps before any is used; every file is created new, never through a
// link, and an extraction that fails or is ended by a signal takes away all
// it made. Where the file system allows, the files are written unnamed and
// named only once every one is whole and matches its checksum, so that
// even a killed extraction leaves none.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "archive/archive.h"
#include "platform/checksum.h"
#include "platform/host/endings.h"
#include "platform/host/fdio.h"

namespace archive {

namespace {

constexpr size_t COPY_CHUNK = 1 << 20;

// What the extraction has made so far, for a signal handler to take away:
// the files in the folder open as made_dirfd, and the folders made for it,
// outermost first. Filled in before each count grows.
int made_dirfd = -1;
char made_files[PART_ROOM][NAME_ROOM];
volatile sig_atomic_t made_filecount = 0;
std::vector<std::string> made_dirs;
volatile sig_atomic_t made_dircount = 0;

void undomade() {
    for (sig_atomic_t k = made_filecount; k > 0; --k) ::unlinkat(made_dirfd, made_files[k - 1], 0);
    made_filecount = 0;
    for (sig_atomic_t k = made_dircount; k > 0; --k) ::rmdir(made_dirs[static_cast<size_t>(k - 1)].c_str());
    made_dircount = 0;
}

void onextractdeath(int sig) {
    undomade();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Arms the signal handler for the life of an extraction and, unless
// keep() is called, takes away what it made.
class extraction {
public:
    explicit extraction(std::vector<std::string> dirs) : sigs_(host::endingsignals()), old_(sigs_.size()) {
        made_dirs = std::move(dirs);
        made_dircount = 0;
        made_filecount = 0;
        struct sigaction sa {};
        sa.sa_handler = onextractdeath;
        sigemptyset(&sa.sa_mask);
        for (int s : sigs_) sigaddset(&sa.sa_mask, s);
        for (size_t k = 0; k < sigs_.size(); ++k) ::sigaction(sigs_[k], &sa, &old_[k]);
        // A write past a file-size limit is a write that fails, as on a full
        // disk, not the end of the program with the files half there.
        sa.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &sa, &oldxfsz_);
    }
    ~extraction() {
        for (const held& h : unnamed) ::close(h.fd);
        unnamed.clear();
        if (!kept_) undomade();
        for (size_t k = 0; k < sigs_.size(); ++k) ::sigaction(sigs_[k], &old_[k], nullptr);
        ::sigaction(SIGXFSZ, &oldxfsz_, nullptr);
        if (made_dirfd >= 0) ::close(made_dirfd);
        made_dirfd = -1;
        made_filecount = 0;
        made_dircount = 0;
        made_dirs.clear();
    }
    extraction(const extraction&) = delete;
    extraction& operator=(const extraction&) = delete;
    void keep() { kept_ = true; }
    // The ending signals, for a step that must not be cut in two.
    sigset_t endings() const {
        sigset_t set;
        sigemptyset(&set);
        for (int s : sigs_) sigaddset(&set, s);
        return set;
    }
    // Files written unnamed, in the order of their names, waiting to be named.
    struct held {
        int fd;
        std::string name, where;
    };
    std::vector<held> unnamed;

private:
    std::vector<int> sigs_;
    std::vector<struct sigaction> old_;
    struct sigaction oldxfsz_ {};
    bool kept_ = false;
};

std::string fdpath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// True when files can be made with no name in the made folder and named
// later.
bool unnamedfiles() {
    int fd = openunnamed(made_dirfd, ".", O_WRONLY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Names the file an unnamed fd holds as name in the made folder, as one
// step with its being recorded for taking away.
void namefile(extraction& undo, int fd, const std::string& name, const std::string& where) {
    sigset_t endings = undo.endings(), before;
    ::sigprocmask(SIG_BLOCK, &endings, &before);
    int linked = nameunnamed(fd, made_dirfd, name.c_str());
    int err = errno;
    if (linked == 0) {
        std::memcpy(made_files[made_filecount], name.c_str(), name.size() + 1);
        made_filecount = made_filecount + 1;
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (linked == 0) return;
    if (err == EEXIST) throw fault(where + " exists already; nothing was extracted");
    throw fault("cannot write " + where + ": " + std::strerror(err) + "; nothing was extracted");
}

// Names every file held unnamed and closes it. Done once all are whole and
// match, or earlier when the descriptors run out: those named then are
// taken away with the rest if a later one fails.
void nameheld(extraction& undo, const std::string& dir) {
    for (auto& h : undo.unnamed) {
        namefile(undo, h.fd, h.name, h.where);
        int closed = ::close(h.fd);
        h.fd = -1;
        if (closed != 0) throw fault("cannot write into " + dir + ": " + std::strerror(errno) + "; nothing was extracted");
    }
    undo.unnamed.clear();
}

}  // namespace

int openunnamed(int dirfd, const char* folder, int flags) {
    int fd = ::openat(dirfd, folder, O_TMPFILE | flags | O_CLOEXEC, 0666);
    if (fd >= 0 && ::access(fdpath(fd).c_str(), F_OK) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

int nameunnamed(int fd, int dirfd, const char* name) {
    return ::linkat(AT_FDCWD, fdpath(fd).c_str(), dirfd, name, AT_SYMLINK_FOLLOW);
}

namespace {

// The folders to make so that dir exists, outermost first; none when it is
// there. A dir that is there but no folder is a fault.
std::vector<std::string> foldersmissing(const std::string& dir) {
    std::vector<std::string> missing;
    fs::path p = fs::path(dir);
    while (!p.empty() && !p.has_filename()) p = p.parent_path() == p ? fs::path() : p.parent_path();
    for (; !p.empty(); p = p.parent_path()) {
        // "." and ".." are there once the folder they are in is: mkdir -p
        // makes the folders on either side.
        if (p.filename() == "." || p.filename() == "..") continue;
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) throw fault("cannot extract into " + dir + ": " + p.string() + " is no folder");
            break;
        }
        if (errno != ENOENT) throw fault("cannot extract into " + dir + ": " + std::strerror(errno));
        if (::lstat(p.c_str(), &st) == 0)
            throw fault("cannot extract into " + dir + ": " + p.string() + " is a symbolic link to nothing");
        missing.insert(missing.begin(), p.string());
        if (p == p.parent_path()) break;
    }
    return missing;
}

// What in dir has one of the names, without regard to case, as it is named
// there, in the order of the names; a symbolic link or a folder counts as
// much as a file.
std::vector<std::string> inthewayof(const std::string& dir, const std::vector<std::string>& names) {
    std::vector<std::string> there;
    DIR* d = ::opendir(dir.c_str());
    if (!d) throw fault("cannot extract into " + dir + ": " + std::strerror(errno));
    while (struct dirent* e = ::readdir(d)) there.emplace_back(e->d_name);
    ::closedir(d);
    std::vector<std::string> found;
    for (const auto& n : names)
        for (const auto& t : there)
            if (sameletters(t, n)) found.push_back(t);
    return found;
}

std::string inside(const std::string& dir, const std::string& name) { return (fs::path(dir) / name).string(); }

// "a", "a and b", "a, b and c".
std::string together(const std::vector<std::string>& items) {
    std::string s;
    for (size_t k = 0; k < items.size(); ++k) {
        if (k > 0) s += k + 1 == items.size() ? " and " : ", ";
        s += items[k];
    }
    return s;
}

// Writes the stored entry e, which begins at offset, as a new file in the
// made folder, unnamed when asked (left open in undo.unnamed_fds); its
// CRC-32.
uint32_t writestored(distribution& d, const part_entry& e, uint64_t offset, const std::string& where,
                     std::vector<char>& chunk, progress& shown, extraction& undo, bool unnamed, bool program,
                     const std::string& dir) {
    std::string name = nameat(d.table, e.index);
    // A group's program comes out as a run gives it, with the run bit.
    const mode_t mode = program ? 0777 : 0666;
    auto open = [&] {
        return unnamed ? ::openat(made_dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)
                       : ::openat(made_dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    };
    int fd = open();
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && !undo.unnamed.empty()) {
        nameheld(undo, dir);
        fd = open();
    }
    if (fd < 0) {
        if (errno == EEXIST) throw fault(where + " exists already; nothing was extracted");
        throw fault("cannot write " + where + ": " + std::strerror(errno) + "; nothing was extracted");
    }
    if (unnamed) {
        undo.unnamed.push_back({fd, name, where});
    } else {
        std::memcpy(made_files[made_filecount], name.c_str(), name.size() + 1);
        made_filecount = made_filecount + 1;
    }
    auto failed = [&](const char* doing, const std::string& what) {
        int err = errno;
        if (!unnamed) ::close(fd);
        return fault(std::string(doing) + what + ": " + std::strerror(err) + "; nothing was extracted");
    };
    uint32_t crc = 0;
    for (uint64_t left = e.size; left > 0;) {
        auto n = static_cast<std::streamsize>(std::min<uint64_t>(left, chunk.size()));
        if (readat(d, chunk.data(), static_cast<size_t>(n), offset + e.size - left) != static_cast<size_t>(n))
            throw failed("cannot read ", d.name);
        crc = dos::crc32(crc, reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<size_t>(n));
        if (host::writeall(fd, chunk.data(), static_cast<size_t>(n)) != static_cast<size_t>(n))
            throw failed("cannot write ", where);
        left -= static_cast<uint64_t>(n);
        shown.advance(static_cast<uint64_t>(n));
    }
    if (!unnamed && ::close(fd) != 0)
        throw fault("cannot write " + where + ": " + std::strerror(errno) + "; nothing was extracted");
    return crc;
}

}  // namespace

int extractdistribution(const std::string& path, const std::string& dir, const std::string& called,
                        const std::vector<std::string>& only, const part_table* builtin) {
    distribution d;
    d.path = path;
    d.name = called;
    opendistribution(d, builtin);
    // A table --check finds fault with may name anything (../x, a;b): no
    // name of it is used, and nothing is made.
    std::vector<std::string> faults = layoutfaults(d.shape);
    if (!faults.empty()) {
        std::string more = faults.size() == 1 ? "" : " (and " + std::to_string(faults.size() - 1) + " more, see --check)";
        throw fault(d.name + ": " + faults[0] + more + "; nothing was extracted");
    }
    std::vector<std::string> names;
    int groups = 0;
    for (const auto& e : d.entries) {
        if (e.kind == PART_STORED) names.push_back(nameat(d.table, e.index));
        if (e.kind == PART_GROUP_END) ++groups;
    }
    // The members asked for, found as DOS finds a name, without regard to
    // case; every one has to be there.
    const size_t stored = names.size();
    if (!only.empty()) {
        std::vector<std::string> chosen, unknown;
        for (const auto& n : names)
            if (std::any_of(only.begin(), only.end(), [&](const std::string& o) { return sameletters(o, n); }))
                chosen.push_back(n);
        for (const auto& o : only)
            if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return sameletters(o, n); }))
                unknown.push_back(shown(o));
        if (!unknown.empty())
            throw fault(d.name + " stores no file named " + together(unknown) + "; nothing was extracted");
        names = chosen;
    }
    auto wanted = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };

    std::vector<std::string> missing = foldersmissing(dir);
    extraction undo(missing);
    for (size_t k = 0; k < made_dirs.size();) {
        const std::string& m = made_dirs[k];
        struct stat st;
        if (::mkdir(m.c_str(), 0777) == 0) {
            made_dircount = made_dircount + 1;
            ++k;
            continue;
        }
        // A folder reached by a path through ".." may be there already.
        int err = errno;
        if (err == EEXIST && ::stat(m.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            made_dirs.erase(made_dirs.begin() + static_cast<std::ptrdiff_t>(k));
            continue;
        }
        throw fault("cannot make the folder " + m + ": " + std::strerror(err) + "; nothing was extracted");
    }
    {
        std::vector<std::string> there = inthewayof(dir, names);
        if (!there.empty()) {
            for (auto& t : there) t = inside(dir, t);
            bool cased = false;
            for (const auto& t : there)
                cased = cased || std::find(names.begin(), names.end(), fs::path(t).filename().string()) == names.end();
            throw fault(together(there) + (there.size() == 1 ? " exists" : " exist") + " already" +
                        (cased ? " (names are compared without regard to case)" : "") + "; nothing was extracted");
        }
    }

    made_dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (made_dirfd < 0) throw fault("cannot extract into " + dir + ": " + std::strerror(errno));

    const bool unnamed = unnamedfiles();
    bool checked = (d.table.checked & CRC32_CHECKED) != 0;
    std::vector<char> chunk(COPY_CHUNK);
    uint64_t bytes = 0;
    for (const auto& e : d.entries)
        if (e.kind == PART_STORED && wanted(nameat(d.table, e.index))) bytes += e.size;
    progress shown("extracting " + d.name, bytes);
    uint64_t offset = 0;
    for (size_t k = 0; k < d.entries.size(); ++k) {
        const part_entry& e = d.entries[k];
        if (e.kind != PART_OWN && e.kind != PART_STORED) continue;
        uint64_t at = offset;
        offset += e.size;
        if (e.kind == PART_OWN) continue;
        std::string name = nameat(d.table, e.index);
        if (!wanted(name)) continue;
        std::string where = inside(dir, name);
        bool program = d.entries[k - 1].kind != PART_STORED;
        uint32_t crc = writestored(d, e, at, where, chunk, shown, undo, unnamed, program, dir);
        if (checked && crc != d.table.crcs[e.index])
            throw fault(d.name + ": " + mismatch(d.table, e, crc) + "; nothing was extracted");
    }
    // Every file whole and matching: now they are named, in a moment.
    nameheld(undo, dir);
    undo.keep();
    shown.clear();
    // Named once all are there: a failure on the way takes every one away.
    if (talk == QUIET) return 0;
    for (const auto& n : names) std::printf("%s\n", n.c_str());
    std::string which = names.size() == stored ? counted(names.size(), "file") + " in " + counted(groups, "group")
                                               : std::to_string(names.size()) + " of " + counted(stored, "file");
    std::string summary = d.name + ": " + which + " extracted into " + dir +
                          (checked ? (names.size() == 1 ? ", its checksum matching" : ", their checksums matching")
                                   : " (it carries no checksums)");
    std::printf("%s\n", summary.c_str());
    return 0;
}

}  // namespace archive
