// Filling in the launcher's part table and writing the distribution.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "pack/pack.h"
#include "platform/checksum.h"
#include "platform/host/fdio.h"

namespace pack {

namespace {

constexpr size_t COPY_CHUNK = 1 << 20;

// ".NAME." and six letters or digits drawn at random, beside target.
std::string scratchbeside(const fs::path& target) {
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device draw;
    // Appended, not added to a literal: GCC 12 warns of an overlap in the
    // inlined copy of "." + name in optimised builds.
    std::string leaf = ".";
    leaf += target.filename().string();
    leaf += '.';
    for (int k = 0; k < 6; ++k) leaf += LETTERS[draw() % (sizeof LETTERS - 1)];
    return (target.parent_path() / leaf).string();
}

}  // namespace

part_table filltable(const manifest& m, uint64_t own) {
    part_table t{};
    std::memcpy(t.marker, parts.marker, sizeof t.marker);
    int k = 0;
    auto put = [&](uint32_t size, const std::string& name) {
        t.sizes[k] = size;
        std::memcpy(t.names[k], name.c_str(), name.size() + 1);
        ++k;
    };
    put(static_cast<uint32_t>(own), PLACEHOLDER_NAME);
    for (const auto& g : m.groups) {
        for (const auto& s : g) put(static_cast<uint32_t>(s.size), s.name);
        put(RUN_MARK, GROUP_END_NAME);
    }
    put(END_MARK, "");
    uint64_t sum = tablesum(t);
    if (sum > SUM_ROOM)
        throw fault(m.path + ": the production comes to " + std::to_string(sum) +
                    " bytes with its marks, past the launcher's 32-bit sums");
    t.checked = CRC32_CHECKED | TABLE_CHECKED;
    // Every rule has been checked against the manifest already; this is the
    // same judgement --check makes, kept as the last word before writing.
    if (auto faults = tablefaults(t); !faults.empty()) throw fault(m.path + ": " + faults[0]);
    return t;
}

launcher_image readlauncher(const std::string& path) {
    launcher_image l;
    std::string why;
    int fd = openregular(path, why);
    if (fd < 0) throw fault("cannot read the launcher " + path + ": " + why);
    l.bytes = readwhole(fd, path, "the launcher ");
    l.at = l.bytes.find(partsmarker());
    if (l.at == std::string::npos) throw fault(path + " holds no part table; is it the launcher?");
    if (l.bytes.find(partsmarker(), l.at + 1) != std::string::npos)
        throw fault(path + " holds more than one part table; cannot tell which to fill in");
    if (l.at + sizeof(part_table) > l.bytes.size()) throw fault(path + " ends inside its part table");
    part_table t;
    std::memcpy(&t, l.bytes.data() + l.at, sizeof t);
    if (t.checked != 0) throw fault(path + " is a distribution already; pack the launcher itself");
    if (l.bytes.size() > SUM_ROOM) throw fault(path + " is too large for the launcher's 32-bit sizes");
    return l;
}

partialfile::partialfile(const std::string& out) : out_(out) {
    fs::path target(out);
    if (target.filename().empty()) throw fault("cannot write " + out + ": no file name");
    // O_TMPFILE where the file system has it: until it is linked in, the
    // kernel frees the inode when the program ends, SIGKILL too. linkat
    // through /proc/self/fd needs no privilege (AT_EMPTY_PATH would need
    // CAP_DAC_READ_SEARCH).
    std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
    fd_ = archive::allornothing::openunnamed(AT_FDCWD, folder.c_str(), O_RDWR);
    if (fd_ >= 0) return;
    std::string leaf = ".";
    leaf += target.filename().string();
    leaf += ".XXXXXX";
    std::string scratch = (target.parent_path() / leaf).string();
    fd_ = made_.scratch(scratch);
    if (fd_ < 0) failed();
    scratch_ = scratch;
}

partialfile::~partialfile() {
    if (fd_ >= 0) ::close(fd_);
}

void partialfile::failed() const { throw fault("cannot write " + out_ + ": " + std::strerror(errno)); }

void partialfile::write(const char* p, size_t n) {
    if (host::writeall(fd_, p, n) != n) failed();
}

void partialfile::writeat(const char* p, size_t n, uint64_t offset) {
    if (host::pwriteall(fd_, p, n, static_cast<off_t>(offset)) != n) failed();
}

void partialfile::finish() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, 0777 & ~mask) != 0 || ::fsync(fd_) != 0) failed();
    if (scratch_.empty()) {
        // linkat cannot replace out: where out exists (EEXIST) the file is
        // linked in beside it and renamed over it, atomically.
        if (made_.name(fd_, AT_FDCWD, out_) == 0) {
            int fd = fd_;
            fd_ = -1;
            if (::close(fd) != 0) failed();
            made_.keep();
            return;
        }
        if (errno != EEXIST) failed();
        for (;;) {
            std::string name = scratchbeside(out_);
            if (made_.name(fd_, AT_FDCWD, name) == 0) {
                scratch_ = name;
                break;
            }
            if (errno != EEXIST) failed();
        }
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) failed();
    if (made_.renameover(scratch_, out_) != 0) failed();
    scratch_.clear();
    made_.keep();
}

namespace {

// True when a and b are one file: the same inode (a hard link, a symbolic
// link, another spelling of the path) or the same path once resolved.
bool samefile(const struct stat* a, const fs::path& apath, const std::string& b) {
    struct stat sb;
    if (a && ::stat(b.c_str(), &sb) == 0 && a->st_dev == sb.st_dev && a->st_ino == sb.st_ino) return true;
    std::error_code e1, e2;
    fs::path ra = fs::weakly_canonical(apath, e1), rb = fs::weakly_canonical(b, e2);
    return !e1 && !e2 && ra == rb;
}

// Copies s to the end of file and gives its CRC-32. The file is opened
// again by its path: it has to be the inode measured, still of its size.
uint32_t copysource(const manifest& m, const source& s, partialfile& file, std::vector<char>& chunk,
                    progress& shown) {
    struct closing {
        int fd;
        ~closing() {
            if (fd >= 0) ::close(fd);
        }
    };
    std::string why;
    uint64_t size = 0;
    closing in{openregular(s.where.string(), why, &size)};
    if (in.fd < 0) throw fault(m.at(s.line) + "cannot read " + s.where.string() + ": " + why);
    const std::string changed = m.at(s.line) + s.where.string() + " changed while it was being packed";
    struct stat st;
    if (::fstat(in.fd, &st) != 0 || st.st_dev != s.dev || st.st_ino != s.ino || size != s.size) throw fault(changed);
    uint32_t crc = 0;
    uint64_t copied = 0;
    for (;;) {
        ssize_t n = host::readsome(in.fd, chunk.data(), chunk.size());
        if (n < 0) throw fault(m.at(s.line) + "cannot read " + s.where.string() + ": " + std::strerror(errno));
        if (n == 0) break;
        crc = dos::crc32(crc, reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<size_t>(n));
        file.write(chunk.data(), static_cast<size_t>(n));
        copied += static_cast<uint64_t>(n);
        shown.advance(static_cast<uint64_t>(n));
    }
    if (copied != s.size) throw fault(changed);
    return crc;
}

}  // namespace

void checkoutput(const manifest& m, const std::string& launcher_path, const std::string& out) {
    struct stat st;
    // What takes a FIFO's, a device's or a folder's place is never what was
    // asked for (-o /dev/null would replace the device).
    if (::stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw fault("cannot write " + out + ": not a regular file");
    auto of = [&](const std::string& p) { return ::stat(p.c_str(), &st) == 0 ? &st : nullptr; };
    if (samefile(of(m.path), m.path, out)) throw fault("cannot write " + out + ": it is the manifest");
    if (samefile(of(launcher_path), launcher_path, out))
        throw fault("cannot write " + out + ": it is the launcher being packed");
    for (const auto& g : m.groups)
        for (const auto& s : g) {
            struct stat measured {};
            measured.st_dev = s.dev;
            measured.st_ino = s.ino;
            if (samefile(&measured, s.where, out))
                throw fault(m.at(s.line) + "cannot write " + out + ": it is " + s.where.string() +
                            ", a file to be stored");
        }
}

void packdistribution(const std::string& manifest_path, const std::string& out, const std::string& launcher_path) {
    manifest m = readmanifest(manifest_path);
    checkmanifest(m);
    measurefiles(m);
    launcher_image self = readlauncher(launcher_path);
    part_table t = filltable(m, self.bytes.size());
    // The output is renamed over whatever its name held: never over a file
    // the pack reads, which would be lost.
    checkoutput(m, launcher_path, out);

    // O_TMPFILE or a scratch name until whole, then linked or renamed in.
    partialfile file(out);
    file.write(self.bytes.data(), self.bytes.size());
    std::vector<char> chunk(COPY_CHUNK);
    progress shown("writing " + out, storedbytes(t) - self.bytes.size());
    // The manifest's files in its order are the table's stored entries.
    const std::vector<stretch> stored = storedstretches(t);
    size_t n = 0;
    for (const auto& g : m.groups)
        for (const auto& s : g) t.crcs[stored[n++].entry] = copysource(m, s, file, chunk, shown);
    // The table goes in last, once the checksums are known, and its own
    // checksum last of all.
    t.table_crc = tablecrc(t);
    file.writeat(reinterpret_cast<const char*>(&t), sizeof t, self.at);
    file.finish();
    shown.clear();

    if (talk == QUIET) return;
    if (talk == VERBOSE)
        for (const stretch& e : stored)
            std::printf("%s  %llu bytes  %08x\n", escaped(nameat(t, e.entry)).c_str(),
                        static_cast<unsigned long long>(e.size), static_cast<unsigned>(t.crcs[e.entry]));
    std::printf("%s: %s in %s, %llu bytes\n", escaped(out).c_str(), counted(stored.size(), "file").c_str(),
                counted(m.groups.size(), "group").c_str(), static_cast<unsigned long long>(storedbytes(t)));
}

}  // namespace pack
