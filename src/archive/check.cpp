// Listing and checking a distribution against its table and its checksums.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "platform/checksum.h"
#include "platform/host/fdio.h"

namespace archive {

namespace {

// Opens a distribution, takes its layout and table entries from it, and either prints the entries
// as a list or reads each stored one back and compares its CRC-32 with the table. Both ways start
// with opendistribution, which fills the distribution object that the rest works on. What cannot
// be opened or read is thrown as a fault, while what is found wrong in a readable file is printed
// and returned as 1. Extraction shares the opening, reading and wording helpers.
constexpr size_t COPY_CHUNK = 1 << 20;

// What the list calls an entry.
const char* roleof(const std::vector<part_entry>& entries, size_t k) {
    const part_entry& e = entries[k];
    switch (e.kind) {
    case PART_OWN: return "launcher";
    case PART_GROUP_END: return "end of group";
    case PART_TABLE_END: return "end of table";
    case PART_STORED: break;
    }
    // Position decides this: a stored entry right after one of another kind is its group's
    // program. Launcher, stored, stored, end of group gives "program", then "data". The look back
    // needs an earlier entry, so the walk must not begin with a stored one.
    if (entries[k - 1].kind != PART_STORED) return "program";
    return e.index == DRIVER_ENTRY ? "shared driver" : "data";
}

// The name the list shows: the end of the table has none.
std::string shownname(const part_table& t, const part_entry& e) {
    return e.kind == PART_TABLE_END ? std::string() : escaped(nameat(t, e.index));
}

// One line of what --list and --check print. The names and messages in it
// come from the file, so whatever they hold is shown, never obeyed.
void say(const std::string& line) { std::printf("%s\n", escaped(line).c_str()); }

}  // namespace

// Gives a descriptor the caller must close, or -1 with the reason in why. The size is written only
// on success, and size may be null.
int openregular(const std::string& path, std::string& why, uint64_t* size) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The kind is
    // then tested on the descriptor, so it is that of the very file opened.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        // The reason is taken before close, which may change errno.
        why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        ::close(fd);
        return -1;
    }
    if (size) *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

// The name is joined outside the buffer, so its length cannot cut the checksums off.
std::string mismatch(const part_table& t, const part_entry& e, uint32_t crc) {
    char line[96];
    std::snprintf(line, sizeof line, " does not match its checksum: CRC-32 %08x, the table says %08x",
                  static_cast<unsigned>(crc), static_cast<unsigned>(t.crcs[e.index]));
    return entryname(t, e) + line;
}

std::string counted(uint64_t n, const std::string& thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// Callers hold the distribution as a local, so the descriptor is closed also when a fault is
// thrown after opening.
distribution::~distribution() {
    if (fd >= 0) ::close(fd);
}

// Repeats partial reads until n bytes are there, so a smaller result means the file ended: asking
// for 10 bytes with 6 left returns 6. Callers compare the result with n; a read error throws
// instead.
size_t readat(const distribution& d, char* p, size_t n, uint64_t offset) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = host::preadsome(d.fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) throw fault("cannot read " + d.name + ": " + std::strerror(errno));
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

// The path must be set beforehand. The descriptor has to be stored before readlayout runs, because
// its callback reads through d, and a layout that was refused throws before the table is walked.
void opendistribution(distribution& d, const part_table* builtin) {
    if (d.name.empty()) d.name = d.path;
    std::string why;
    uint64_t size = 0;
    d.fd = openregular(d.path, why, &size);
    if (d.fd < 0) throw fault("cannot read " + d.name + ": " + why);
    d.shape = readlayout([&](char* p, size_t n, uint64_t offset) { return readat(d, p, n, offset); }, size, builtin);
    if (!d.shape.none.empty()) throw fault(d.name + " " + d.shape.none);
    d.entries = walkparts(d.table);
}

// Reads no stored data: the checksums shown are the table's own claims.
int listdistribution(const std::string& path, const std::string& name, const part_table* builtin) {
    distribution d;
    d.path = path;
    d.name = name;
    opendistribution(d, builtin);
    bool checked = (d.table.checked & CRC32_CHECKED) != 0;
    int files = 0, groups = 0;
    for (const auto& e : d.entries) {
        if (e.kind == PART_STORED) ++files;
        if (e.kind == PART_GROUP_END) ++groups;
    }
    say(d.name + ": " + counted(files, "file") + " in " + counted(groups, "group") + ", " +
        (checked ? "with CRC-32 checksums" : "without checksums"));
    std::printf("%5s  %-12s  %10s  %5s  %s\n", "index", "name", "size", "group",
                checked ? "role           crc" : "role");
    for (size_t k = 0; k < d.entries.size(); ++k) {
        const part_entry& e = d.entries[k];
        std::string group = e.group ? std::to_string(e.group) : "-";
        std::string crc;
        if (checked && e.kind == PART_STORED) {
            char hex[16];
            // The two blanks after the 13 columns of the role put the value under the heading's
            // "crc", at column 15 of that part.
            std::snprintf(hex, sizeof hex, "  %08x", static_cast<unsigned>(d.table.crcs[e.index]));
            crc = hex;
        }
        char line[128];
        std::snprintf(line, sizeof line, "%5d  %-12s  %10u  %5s  %-13s%s", e.index, shownname(d.table, e).c_str(),
                      static_cast<unsigned>(e.size), group.c_str(), roleof(d.entries, k), crc.c_str());
        std::string text = line;
        // Without a checksum the padded role would leave blanks at the end of the line.
        text.erase(text.find_last_not_of(' ') + 1);
        say(text);
    }
    // A list of a file cut short would look whole. A bare launcher's table
    // describes the shipped production, not its own file: its size counts
    // only where the run walks it through er-rondo.exe (builtin).
    if ((filledin(d.table) || d.shape.builtin) && d.size < storedbytes(d.table)) {
        say(d.name + ": " + sizefaults(d.shape)[0]);
        return 1;
    }
    return 0;
}

// Collects the faults of the layout and of every entry before reporting, so one damaged entry does
// not hide the next. Under QUIET the result is the return value alone.
int checkdistribution(const std::string& path, const std::string& name, const part_table* builtin) {
    distribution d;
    d.path = path;
    d.name = name;
    opendistribution(d, builtin);
    std::vector<std::string> faults = layoutfaults(d.shape);

    bool checked = (d.table.checked & CRC32_CHECKED) != 0;
    std::vector<char> chunk(COPY_CHUNK);
    int files = 0, groups = 0;
    // The total for the progress line leaves out entry 0, which is not read here. Capping both
    // sides at the file's size keeps a short file from wrapping below zero: 900 bytes present of
    // 1000, with 200 for entry 0, gives 700.
    uint64_t reading = std::min(d.size, storedbytes(d.table)) - std::min<uint64_t>(d.size, d.table.sizes[0]);
    progress shown("checking " + d.name, reading);
    std::vector<uint64_t> offsets(PART_ROOM);
    for (const stretch& s : storedstretches(d.table)) offsets[static_cast<size_t>(s.entry)] = s.at;
    for (const auto& e : d.entries) {
        if (e.kind == PART_GROUP_END) ++groups;
        if (e.kind != PART_STORED) continue;
        uint64_t start = offsets[static_cast<size_t>(e.index)];
        // The start is compared first because the unsigned subtraction would wrap past the end. In
        // a file of 1000 bytes, an entry of 300 at 900 has 100 present and is cut short; at 1000
        // it is missing. An empty entry is neither.
        uint64_t present = start >= d.size ? 0 : std::min<uint64_t>(e.size, d.size - start);
        ++files;
        if (present < e.size) {
            faults.push_back(entryname(d.table, e) +
                             (present == 0 ? " is missing"
                                           : " is cut short: " + std::to_string(present) + " of " +
                                                 std::to_string(e.size) + " bytes"));
            continue;
        }
        uint32_t crc = 0;
        // The CRC is carried from chunk to chunk, so an entry of any size needs only the one
        // buffer.
        for (uint64_t done = 0; done < e.size;) {
            auto n = static_cast<size_t>(std::min<uint64_t>(e.size - done, chunk.size()));
            // The entry fitted the size taken at opening, so a short read means the file has
            // shrunk since. That ends the check instead of counting as a problem.
            if (readat(d, chunk.data(), n, start + done) != n)
                throw fault("cannot read " + d.name + ": it changed while it was being checked");
            crc = dos::crc32(crc, reinterpret_cast<const unsigned char*>(chunk.data()), n);
            done += n;
            shown.advance(n);
        }
        if (checked && crc != d.table.crcs[e.index]) {
            faults.push_back(mismatch(d.table, e, crc));
        } else if (talk == VERBOSE) {
            char line[64];
            std::snprintf(line, sizeof line, ": CRC-32 %08x, %s", static_cast<unsigned>(crc),
                          checked ? "as the table says" : "the table carries none");
            // The progress line must go first, or this text would land on its row; the next
            // advance draws it again.
            shown.clear();
            say(d.name + ": " + entryname(d.table, e) + line);
        }
    }
    shown.clear();
    // Without checksums no damage can be found, so such a file is never
    // called sound.
    if (talk == QUIET) return faults.empty() && checked ? 0 : 1;
    for (const auto& f : faults) say(d.name + ": " + f);
    // Problems found come before missing checksums: a file with both reports only the problems.
    if (!faults.empty()) {
        say(d.name + ": " + std::to_string(faults.size()) + (faults.size() == 1 ? " problem" : " problems"));
        return 1;
    }
    if (!checked) {
        say(d.name + ": it carries no checksums, so its " + counted(files, "file") + " cannot be checked");
        return 1;
    }
    say(d.name + ": " + counted(files, "file") + " in " + counted(groups, "group") + (files == 1 ? " matches" : " match") +
        " the table and their checksums");
    return 0;
}

}  // namespace archive
