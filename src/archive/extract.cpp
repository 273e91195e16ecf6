// Extracting a distribution's stored files into a folder, running nothing,
// once the table passes --check's rules, all or nothing (allornothing): with
// O_TMPFILE the files are linked in only once every one is whole and matches.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "archive/archive.h"
#include "platform/checksum.h"
#include "platform/host/fdio.h"

namespace archive {

namespace {

constexpr size_t COPY_CHUNK = 1 << 20;

// The extraction's folder and its O_TMPFILE files waiting to be linked in,
// in the order of their names. Declared after the allornothing, so their
// descriptors close before it unlinks what was linked.
struct writing {
    struct held {
        int fd;
        std::string name, where;
    };
    int dirfd = -1;
    std::vector<held> unnamed;

    writing() = default;
    writing(const writing&) = delete;
    writing& operator=(const writing&) = delete;
    ~writing() {
        for (const held& h : unnamed) ::close(h.fd);
    }
};

// Links in and closes every file held unnamed: once all are whole and
// match, or at EMFILE, when those linked early are unlinked with the rest
// if a later one fails.
void nameheld(allornothing& undo, writing& w, const std::string& dir) {
    for (auto& h : w.unnamed) {
        if (undo.name(h.fd, w.dirfd, h.name) != 0) {
            if (errno == EEXIST) throw fault(h.where + " exists already; nothing was extracted");
            throw fault("cannot write " + h.where + ": " + std::strerror(errno) + "; nothing was extracted");
        }
        int closed = ::close(h.fd);
        h.fd = -1;
        if (closed != 0) throw fault("cannot write into " + dir + ": " + std::strerror(errno) + "; nothing was extracted");
    }
    w.unnamed.clear();
}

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
    return intheway(there, names);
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
// folder, O_TMPFILE when unnamed (left open in w.unnamed); its CRC-32.
uint32_t writestored(distribution& d, const part_entry& e, uint64_t offset, const std::string& where,
                     std::vector<char>& chunk, progress& shown, allornothing& undo, writing& w, bool unnamed,
                     bool program, const std::string& dir) {
    std::string name = nameat(d.table, e.index);
    // A group's program comes out as a run gives it, with the run bit.
    const mode_t mode = program ? 0777 : 0666;
    auto open = [&] {
        return unnamed ? allornothing::openunnamed(w.dirfd, ".", O_WRONLY, mode)
                       : undo.create(w.dirfd, name, O_WRONLY, mode);
    };
    int fd = open();
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && !w.unnamed.empty()) {
        nameheld(undo, w, dir);
        fd = open();
    }
    if (fd < 0) {
        if (errno == EEXIST) throw fault(where + " exists already; nothing was extracted");
        throw fault("cannot write " + where + ": " + std::strerror(errno) + "; nothing was extracted");
    }
    if (unnamed) w.unnamed.push_back({fd, name, where});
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
    // The folder's descriptor outlives the allornothing, which removes the
    // files named in it through that descriptor.
    struct closing {
        int& fd;
        ~closing() {
            if (fd >= 0) ::close(fd);
        }
    };
    int dirfd = -1;
    closing closedir{dirfd};
    allornothing undo;
    writing w;
    for (const std::string& m : missing) {
        struct stat st;
        if (undo.folder(m) == 0) continue;
        // A folder reached by a path through ".." may be there already.
        int err = errno;
        if (err == EEXIST && ::stat(m.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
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

    dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) throw fault("cannot extract into " + dir + ": " + std::strerror(errno));
    w.dirfd = dirfd;

    // O_TMPFILE where the folder's file system has it.
    int probe = allornothing::openunnamed(dirfd, ".", O_WRONLY);
    const bool unnamed = probe >= 0;
    if (probe >= 0) ::close(probe);
    bool checked = (d.table.checked & CRC32_CHECKED) != 0;
    std::vector<char> chunk(COPY_CHUNK);
    uint64_t bytes = 0;
    for (const auto& e : d.entries)
        if (e.kind == PART_STORED && wanted(nameat(d.table, e.index))) bytes += e.size;
    progress shown("extracting " + d.name, bytes);
    std::vector<uint64_t> offsets(PART_ROOM);
    for (const stretch& s : storedstretches(d.table)) offsets[static_cast<size_t>(s.entry)] = s.at;
    for (size_t k = 0; k < d.entries.size(); ++k) {
        const part_entry& e = d.entries[k];
        if (e.kind != PART_STORED) continue;
        uint64_t at = offsets[static_cast<size_t>(e.index)];
        std::string name = nameat(d.table, e.index);
        if (!wanted(name)) continue;
        std::string where = inside(dir, name);
        bool program = d.entries[k - 1].kind != PART_STORED;
        uint32_t crc = writestored(d, e, at, where, chunk, shown, undo, w, unnamed, program, dir);
        if (checked && crc != d.table.crcs[e.index])
            throw fault(d.name + ": " + mismatch(d.table, e, crc) + "; nothing was extracted");
    }
    // Every file whole and matching: only now are they linked in.
    nameheld(undo, w, dir);
    undo.keep();
    shown.clear();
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
