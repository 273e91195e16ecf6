// Reading a manifest and the rules it keeps.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "pack/pack.h"
#include "platform/host/fdio.h"

namespace pack {

// Takes over fd: it is closed at the end of the data and after a failed read, so the caller must
// not use or close it again.
std::string readwhole(int fd, const std::string& path, const std::string& what) {
    std::string all;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = host::readsome(fd, buf, sizeof buf);
        if (n < 0) {
            // Saved first, since close may change errno.
            int err = errno;
            ::close(fd);
            throw fault("cannot read " + what + path + ": " + std::strerror(err));
        }
        if (n == 0) break;
        all.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return all;
}

std::string manifest::at(int line) const { return path + ":" + std::to_string(line) + ": "; }

// Each line with at least one word becomes a group, its files in the order written. Nothing is
// opened or judged here; checkmanifest and openfiles do that.
manifest parsemanifest(std::istream& in, const std::string& path) {
    manifest m;
    m.path = path;
    fs::path folder = fs::path(path).parent_path();
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        // Without a '#', find returns npos and the whole line stays.
        text = text.substr(0, text.find('#'));
        for (char& c : text)
            if (c == '\t' || c == '\r' || c == '\v' || c == '\f') c = ' ';
        std::istringstream words(text);
        std::vector<source> group;
        for (std::string w; words >> w;) {
            source s;
            s.path = w;
            // Paths are relative to the manifest's folder, not to the current directory; an
            // absolute path replaces the folder.
            s.where = folder / w;
            // The stored name drops the directories: "gfx/logo.bin" gives "logo.bin".
            s.name = w.substr(w.rfind('/') == std::string::npos ? 0 : w.rfind('/') + 1);
            s.line = line;
            group.push_back(std::move(s));
        }
        // Blank and comment lines make no group, but they still count towards the line numbers in
        // messages.
        if (!group.empty()) m.groups.push_back(std::move(group));
    }
    // The loop ends alike at the end of the input and on an error; only bad() tells them apart.
    if (in.bad()) throw fault("cannot read the manifest " + path + ": " + std::strerror(errno));
    return m;
}

manifest readmanifest(const std::string& path) {
    std::string why;
    int fd = openregular(path, why);
    if (fd < 0) throw fault("cannot read the manifest " + path + ": " + why);
    std::istringstream in(readwhole(fd, path, "the manifest "));
    return parsemanifest(in, path);
}

// Looks only at names and counts, so it can run before openfiles. It throws at the first broken
// rule.
void checkmanifest(const manifest& m) {
    if (m.groups.empty()) throw fault(m.path + ": the manifest lists no files");
    std::vector<const source*> seen;
    for (const auto& g : m.groups)
        for (const auto& s : g) {
            if (std::string why = namefault(s.name); !why.empty())
                throw fault(m.at(s.line) + "cannot store " + shown(s.path) + " as " + shown(s.name) + ": " + why);
            // Compares against the files of all groups, not just this one, since directories are
            // dropped and "a/x.dat" and "b/X.DAT" would collide.
            for (const source* o : seen)
                if (sameletters(o->name, s.name))
                    throw fault(m.at(s.line) + shown(s.name) + " is stored already, from line " +
                                std::to_string(o->line) + " as " + shown(o->name) +
                                " (names are compared without regard to case)");
            seen.push_back(&s);
        }
    const auto& first = m.groups[0];
    if (first.size() < 3)
        throw fault(m.at(first[0].line) + "the first group has " + std::to_string(first.size()) +
                    " files; it needs at least 3, the third being the driver every group shares");
    size_t entries = 2;  // the launcher's own part and the end mark
    // Each group adds one entry for its end mark. Groups of 3 and 2 files need 2 + 4 + 3 = 9
    // entries.
    for (const auto& g : m.groups) entries += g.size() + 1;
    if (entries > PART_ROOM)
        throw fault(m.path + ": the production needs " + std::to_string(entries) +
                    " table entries; the table has room for " + std::to_string(PART_ROOM));
}

void measurefiles(manifest& m) {
    for (auto& g : m.groups)
        for (auto& s : g) {
            std::string at = m.at(s.line);
            std::string why;
            int fd = openregular(s.where.string(), why, &s.size);
            if (fd < 0) throw fault(at + "cannot read " + s.where.string() + ": " + why);
            struct stat st;
            int got = ::fstat(fd, &st);
            ::close(fd);
            if (got != 0) throw fault(at + "cannot read " + s.where.string() + ": " + std::strerror(errno));
            s.dev = st.st_dev;
            s.ino = st.st_ino;
            if (s.size == RUN_MARK || s.size == END_MARK)
                throw fault(at + s.where.string() + " is " + std::to_string(s.size) +
                            " bytes; no stored file may be 1 or 123 bytes long, the sizes of the table's marks");
            if (s.size > SUM_ROOM)
                throw fault(at + s.where.string() + " is " + std::to_string(s.size) +
                            " bytes, past the launcher's 32-bit sizes");
        }
}

}  // namespace pack
