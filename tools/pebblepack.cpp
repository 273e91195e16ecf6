// pebblepack: builds a distribution file from a manifest, the launcher
// followed by the stored files with the launcher's part table filled in to
// match; lists the table of a distribution; checks a distribution against its
// table and its checksums.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/launcher.h"

namespace {

namespace fs = std::filesystem;

// The launcher's table begins with these 16 bytes, NUL included.
constexpr char MARKER[16] = "PEBBLE:PARTS:v1";
constexpr std::string_view MARKER_BYTES(MARKER, sizeof MARKER);
constexpr uint64_t SUM_ROOM = 0xFFFFFFFFu;  // the launcher sums sizes in 32 bits
constexpr uint64_t SUM_LEAST = 640;         // the progress bar divides the sum by 640
constexpr size_t COPY_CHUNK = 1 << 20;

[[noreturn]] void usage() {
    std::fputs(
        "usage: pebblepack MANIFEST -o OUT [--launcher PATH]\n"
        "       pebblepack --list FILE\n"
        "       pebblepack --check FILE\n",
        stderr);
    std::exit(2);
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "pebblepack: %s\n", message.c_str());
    std::exit(1);
}

std::string reason() { return std::strerror(errno); }

std::string shown(std::string_view s) {
    std::string q = "'";
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            q += hex;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "'";
}

bool sameletters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// ---- stored names -------------------------------------------------------

// Why name cannot be stored, or empty when it can. A stored name is created
// in the current directory and a group's first one is handed to the command
// processor as the whole command, so besides being a DOS 8.3 name it must
// hold nothing a path or a shell reads as more than a name.
std::string namefault(std::string_view name) {
    if (name.empty()) return "it is empty";
    if (name == "." || name == "..") return "it names a directory";
    for (unsigned char c : name)
        if (c == '/' || c == '\\') return "it holds a path separator";
    for (unsigned char c : name) {
        bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
        if (!fine)
            return "it holds " + shown(std::string(1, static_cast<char>(c))) + ", not a letter, digit, '_' or '-'";
    }
    if (name[0] == '-') return "it begins with '-'";
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (dot != std::string_view::npos && ext.find('.') != std::string_view::npos) return "it has more than one dot";
    if (base.empty()) return "it has nothing before the dot";
    if (base.size() > 8) return "it has more than 8 characters before the dot";
    if (dot != std::string_view::npos && ext.empty()) return "it ends in a dot";
    if (ext.size() > 3) return "it has more than 3 characters after the dot";
    for (std::string_view own : {"thisfile", "qxl", "---", "er-rondo.exe"})
        if (sameletters(name, own)) return "the launcher uses that name itself";
    // DOS opens these devices whatever the extension.
    for (std::string_view dev : {"con", "prn", "aux", "nul"})
        if (sameletters(base, dev)) return "it is a DOS device name";
    if (base.size() == 4 && (sameletters(base.substr(0, 3), "com") || sameletters(base.substr(0, 3), "lpt")) &&
        base[3] >= '1' && base[3] <= '9')
        return "it is a DOS device name";
    return {};
}

// ---- the table, walked as the launcher walks it -------------------------

struct row {
    int index;
    std::string name;
    uint32_t size;
    int group;  // 0 for the launcher's own part and the end
    const char* role;
    bool stored;  // bytes in the file (entry 0 included)
    bool mark;    // closes a group
};

uint32_t sizeat(const part_table& t, int k) { return k < PART_ROOM ? t.sizes[k] : END_MARK; }

std::string nameat(const part_table& t, int k) {
    const char* n = t.names[k];
    return std::string(n, strnlen(n, NAME_ROOM - 1));
}

// The entries in the order the launcher meets them, ending with the end mark
// (which a table that fills its room does not have).
std::vector<row> walk(const part_table& t) {
    std::vector<row> rows;
    int group = 1;
    for (int i = 0, first = 1;;) {
        const char* role = i == 0 ? "launcher" : i == first ? "program" : i == DRIVER_ENTRY ? "shared driver" : "data";
        rows.push_back({i, nameat(t, i), t.sizes[i], i == 0 ? 0 : group, role, true, false});
        ++i;
        if (sizeat(t, i) == RUN_MARK) {
            rows.push_back({i, nameat(t, i), RUN_MARK, group, "end of group", false, true});
            ++i;
            first = i;
            ++group;
        }
        if (sizeat(t, i) == END_MARK) {
            if (i < PART_ROOM) rows.push_back({i, "", END_MARK, 0, "end of table", false, false});
            return rows;
        }
    }
}

// The sum the launcher divides progress by: every value before the end mark.
uint64_t tablesum(const part_table& t) {
    uint64_t sum = t.sizes[0];
    for (int k = 1; sizeat(t, k) != END_MARK; ++k) sum += t.sizes[k];
    return sum;
}

uint64_t storedsum(const std::vector<row>& rows) {
    uint64_t sum = 0;
    for (const auto& r : rows)
        if (r.stored) sum += r.size;
    return sum;
}

std::string entryname(const row& r) { return "entry " + std::to_string(r.index) + " (" + r.name + ")"; }

// Every rule the launcher relies on without checking, as the table breaks it.
std::vector<std::string> tablefaults(const part_table& t, const std::vector<row>& rows) {
    std::vector<std::string> faults;
    if (nameat(t, 0) != "thisfile") faults.push_back("entry 0 is named " + shown(nameat(t, 0)) + ", not 'thisfile'");
    int firstgroup = 0;
    for (const auto& r : rows)
        if (r.stored && r.group == 1) ++firstgroup;
    if (firstgroup < 3)
        faults.push_back("the first group has " + std::to_string(firstgroup) +
                         " files; it needs at least 3, the third being the driver every group shares");
    if (rows.back().role != std::string_view("end of table"))
        faults.push_back("the table fills its room with no end mark");
    else if (rows.size() < 2 || !rows[rows.size() - 2].mark)
        faults.push_back("the last group is never run: no end of group before the end mark");
    for (size_t k = 0; k < rows.size(); ++k) {
        const row& r = rows[k];
        if (r.mark && r.name != "---")
            faults.push_back("entry " + std::to_string(r.index) + " closes a group but is named " + shown(r.name) +
                             ", not '---'");
        if (r.mark && (k == 0 || !rows[k - 1].stored || rows[k - 1].index == 0))
            faults.push_back("entry " + std::to_string(r.index) + " closes a group that has no files");
        if (!r.stored || r.index == 0) continue;
        if (r.size == RUN_MARK || r.size == END_MARK)
            faults.push_back(entryname(r) + " is " + std::to_string(r.size) + " bytes, a size that reads as a mark");
        if (std::string why = namefault(r.name); !why.empty())
            faults.push_back(entryname(r) + " cannot be stored under that name: " + why);
        for (size_t j = 0; j < k; ++j)
            if (rows[j].stored && rows[j].index != 0 && sameletters(rows[j].name, r.name))
                faults.push_back(entryname(r) + " has the name of entry " + std::to_string(rows[j].index) +
                                 " (names are compared without regard to case)");
    }
    uint64_t sum = tablesum(t);
    if (sum < SUM_LEAST)
        faults.push_back("the sizes come to " + std::to_string(sum) + "; they must come to at least 640");
    if (sum > SUM_ROOM)
        faults.push_back("the sizes come to " + std::to_string(sum) + ", past the launcher's 32-bit sums");
    if (t.checked != 0 && t.checked != CRC32_CHECKED)
        faults.push_back("the table names an unknown kind of checksum (" + std::to_string(t.checked) + ")");
    return faults;
}

// ---- finding the table --------------------------------------------------

// Offsets of the marker in the first limit bytes of in, at most most of them.
std::vector<uint64_t> findmarkers(std::istream& in, uint64_t limit, size_t most) {
    std::vector<uint64_t> found;
    std::string window;
    uint64_t base = 0;  // file offset of window[0]
    std::vector<char> chunk(COPY_CHUNK);
    in.clear();
    in.seekg(0);
    while (found.size() < most && base + window.size() < limit) {
        uint64_t want = std::min<uint64_t>(chunk.size(), limit - base - window.size());
        in.read(chunk.data(), static_cast<std::streamsize>(want));
        std::streamsize got = in.gcount();
        if (got <= 0) break;
        window.append(chunk.data(), static_cast<size_t>(got));
        size_t from = 0;
        for (size_t at; found.size() < most && (at = window.find(MARKER_BYTES, from)) != std::string::npos;) {
            found.push_back(base + at);
            from = at + 1;
        }
        // Keep what could still begin a marker that the next chunk completes.
        size_t keep = std::min(window.size(), MARKER_BYTES.size() - 1);
        base += window.size() - keep;
        window.erase(0, window.size() - keep);
    }
    return found;
}

struct distribution {
    std::string path;
    std::ifstream in;
    uint64_t size = 0;
    uint64_t at = 0;  // offset of the table
    part_table table{};
    std::vector<row> rows;
    std::vector<std::string> faults;  // about where the table lies
};

// Opens a distribution and reads its table: the first marker in the file,
// which has to be the only one within the launcher's own part.
void opendistribution(distribution& d) {
    d.in.open(d.path, std::ios::binary);
    std::error_code ec;
    if (!d.in || !fs::is_regular_file(d.path, ec))
        fail("cannot read " + d.path + ": " + (d.in ? "not a regular file" : reason()));
    d.size = fs::file_size(d.path, ec);
    auto first = findmarkers(d.in, d.size, 1);
    if (first.empty()) fail(d.path + " holds no part table");
    d.at = first[0];
    d.in.clear();
    d.in.seekg(static_cast<std::streamoff>(d.at));
    d.in.read(reinterpret_cast<char*>(&d.table), sizeof d.table);
    if (d.in.gcount() != static_cast<std::streamsize>(sizeof d.table)) fail(d.path + " ends inside its part table");
    d.rows = walk(d.table);
    uint64_t own = d.table.sizes[0];
    if (d.at + sizeof d.table > own)
        d.faults.push_back("the part table lies beyond the launcher's part (entry 0 is " + std::to_string(own) +
                           " bytes)");
    auto all = findmarkers(d.in, std::min(own, d.size), 2);
    if (all.size() > 1)
        d.faults.push_back("the launcher's part holds more than one part table (at " + std::to_string(all[0]) +
                           " and " + std::to_string(all[1]) + ")");
}

// ---- --list -------------------------------------------------------------

int listdistribution(const std::string& path) {
    distribution d;
    d.path = path;
    opendistribution(d);
    bool checked = d.table.checked == CRC32_CHECKED;
    int files = 0, groups = 0;
    for (const auto& r : d.rows) {
        if (r.stored && r.index != 0) ++files;
        if (r.mark) ++groups;
    }
    std::printf("%s: %d files in %d groups, %s\n", path.c_str(), files, groups,
                checked ? "with CRC-32 checksums" : "without checksums");
    std::printf("%5s  %-12s  %10s  %5s  %s\n", "index", "name", "size", "group",
                checked ? "role           crc" : "role");
    for (const auto& r : d.rows) {
        std::string group = r.group ? std::to_string(r.group) : "-";
        std::string crc;
        if (checked && r.stored && r.index != 0) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "  %08x", static_cast<unsigned>(d.table.crcs[r.index]));
            crc = hex;
        }
        char line[128];
        std::snprintf(line, sizeof line, "%5d  %-12s  %10u  %5s  %-13s%s", r.index, r.name.c_str(),
                      static_cast<unsigned>(r.size), group.c_str(), r.role, crc.c_str());
        std::string text = line;
        text.erase(text.find_last_not_of(' ') + 1);
        std::printf("%s\n", text.c_str());
    }
    return 0;
}

// ---- --check ------------------------------------------------------------

int checkdistribution(const std::string& path) {
    distribution d;
    d.path = path;
    opendistribution(d);
    std::vector<std::string> faults = d.faults;
    for (auto& f : tablefaults(d.table, d.rows)) faults.push_back(f);

    uint64_t want = storedsum(d.rows);
    if (d.size < want)
        faults.push_back("the file is cut short: " + std::to_string(d.size) + " bytes, the table describes " +
                         std::to_string(want));
    else if (d.size > want)
        faults.push_back("the file has " + std::to_string(d.size - want) + " bytes past the last stored file");

    bool checked = d.table.checked == CRC32_CHECKED;
    std::vector<char> chunk(COPY_CHUNK);
    uint64_t offset = 0;
    int files = 0, groups = 0;
    d.in.clear();
    d.in.seekg(0);
    for (const auto& r : d.rows) {
        if (r.mark) ++groups;
        if (!r.stored) continue;
        uint64_t present = offset >= d.size ? 0 : std::min<uint64_t>(r.size, d.size - offset);
        offset += r.size;
        if (r.index == 0) {
            d.in.seekg(static_cast<std::streamoff>(std::min(offset, d.size)));
            continue;
        }
        ++files;
        if (present < r.size) {
            faults.push_back(entryname(r) + (present == 0 ? " is missing"
                                                          : " is cut short: " + std::to_string(present) + " of " +
                                                                std::to_string(r.size) + " bytes"));
            continue;
        }
        uLong crc = crc32(0, nullptr, 0);
        for (uint64_t left = r.size; left > 0;) {
            auto n = static_cast<std::streamsize>(std::min<uint64_t>(left, chunk.size()));
            d.in.read(chunk.data(), n);
            if (d.in.gcount() != n) fail("cannot read " + path + ": " + reason());
            crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(n));
            left -= static_cast<uint64_t>(n);
        }
        if (checked && crc != d.table.crcs[r.index]) {
            char line[96];
            std::snprintf(line, sizeof line, " does not match its checksum: CRC-32 %08lx, the table says %08x", crc,
                          static_cast<unsigned>(d.table.crcs[r.index]));
            faults.push_back(entryname(r) + line);
        }
    }
    for (const auto& f : faults) std::printf("%s: %s\n", path.c_str(), f.c_str());
    if (!faults.empty()) {
        std::printf("%s: %zu %s\n", path.c_str(), faults.size(), faults.size() == 1 ? "problem" : "problems");
        return 1;
    }
    std::printf("%s: %d files in %d groups match the table%s\n", path.c_str(), files, groups,
                checked ? " and their checksums" : " (it carries no checksums)");
    return 0;
}

// ---- packing ------------------------------------------------------------

struct source {
    std::string path;  // as the manifest gives it
    fs::path where;    // relative to the manifest's folder
    std::string name;  // the stored name: the file's own
    int line;
    int fd = -1;
    uint64_t size = 0;
};

std::string manifest_path;

std::string at(int line) { return manifest_path + ":" + std::to_string(line) + ": "; }

std::vector<std::vector<source>> readmanifest() {
    std::ifstream in(manifest_path, std::ios::binary);
    std::error_code ec;
    if (!in || fs::is_directory(manifest_path, ec))
        fail("cannot read the manifest " + manifest_path + ": " + (in ? "a directory" : reason()));
    fs::path folder = fs::path(manifest_path).parent_path();
    std::vector<std::vector<source>> groups;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        text = text.substr(0, text.find('#'));
        for (char& c : text)
            if (c == '\t' || c == '\r' || c == '\v' || c == '\f') c = ' ';
        std::istringstream words(text);
        std::vector<source> group;
        for (std::string w; words >> w;) {
            source s;
            s.path = w;
            s.where = folder / w;
            s.name = w.substr(w.rfind('/') == std::string::npos ? 0 : w.rfind('/') + 1);
            s.line = line;
            group.push_back(s);
        }
        if (!group.empty()) groups.push_back(group);
    }
    if (in.bad()) fail("cannot read the manifest " + manifest_path + ": " + reason());
    return groups;
}

void checknames(const std::vector<std::vector<source>>& groups) {
    std::vector<const source*> seen;
    for (const auto& g : groups)
        for (const auto& s : g) {
            if (std::string why = namefault(s.name); !why.empty())
                fail(at(s.line) + "cannot store " + shown(s.path) + " as " + shown(s.name) + ": " + why);
            for (const source* o : seen)
                if (sameletters(o->name, s.name))
                    fail(at(s.line) + shown(s.name) + " is stored already, from line " + std::to_string(o->line) +
                         " as " + shown(o->name) + " (names are compared without regard to case)");
            seen.push_back(&s);
        }
}

void openfiles(std::vector<std::vector<source>>& groups) {
    for (auto& g : groups)
        for (auto& s : g) {
            s.fd = ::open(s.where.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            if (s.fd < 0 || ::fstat(s.fd, &st) != 0)
                fail(at(s.line) + "cannot read " + s.where.string() + ": " + reason());
            if (!S_ISREG(st.st_mode)) fail(at(s.line) + "cannot read " + s.where.string() + ": not a regular file");
            s.size = static_cast<uint64_t>(st.st_size);
            if (s.size == RUN_MARK || s.size == END_MARK)
                fail(at(s.line) + s.where.string() + " is " + std::to_string(s.size) +
                     " bytes; no stored file may be 1 or 123 bytes long, the sizes of the table's marks");
            if (s.size > SUM_ROOM)
                fail(at(s.line) + s.where.string() + " is " + std::to_string(s.size) +
                     " bytes, past the launcher's 32-bit sizes");
        }
}

std::string temp_path;  // removed on every way out until it is renamed

void droptemp() {
    if (!temp_path.empty()) ::unlink(temp_path.c_str());
}

void ondeath(int sig) {
    if (!temp_path.empty()) ::unlink(temp_path.c_str());
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

[[noreturn]] void failwrite(const std::string& out, const std::string& why) {
    droptemp();
    fail("cannot write " + out + ": " + why);
}

void writeall(int fd, const char* p, size_t n, const std::string& out) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) failwrite(out, reason());
        p += w;
        n -= static_cast<size_t>(w);
    }
}

fs::path defaultlauncher() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::path(".") : self.parent_path()) / "pebblejoiner";
}

int pack(const std::string& out, const std::string& launcher) {
    auto groups = readmanifest();
    if (groups.empty()) fail(manifest_path + ": the manifest lists no files");
    checknames(groups);
    if (groups[0].size() < 3)
        fail(at(groups[0][0].line) + "the first group has " + std::to_string(groups[0].size()) +
             " files; it needs at least 3, the third being the driver every group shares");
    size_t entries = 2;  // the launcher's own part and the end mark
    for (const auto& g : groups) entries += g.size() + 1;
    if (entries > PART_ROOM)
        fail(manifest_path + ": the production needs " + std::to_string(entries) +
             " table entries; the table has room for " + std::to_string(PART_ROOM));
    openfiles(groups);

    std::string self;
    {
        std::ifstream in(launcher, std::ios::binary);
        std::error_code ec;
        if (!in || !fs::is_regular_file(launcher, ec))
            fail("cannot read the launcher " + launcher + ": " + (in ? "not a regular file" : reason()));
        std::ostringstream all;
        all << in.rdbuf();
        self = all.str();
    }
    size_t at0 = self.find(MARKER_BYTES);
    if (at0 == std::string::npos) fail(launcher + " holds no part table; is it the launcher?");
    if (self.find(MARKER_BYTES, at0 + 1) != std::string::npos)
        fail(launcher + " holds more than one part table; cannot tell which to fill in");
    if (at0 + sizeof(part_table) > self.size()) fail(launcher + " ends inside its part table");
    part_table t;
    std::memcpy(&t, self.data() + at0, sizeof t);
    if (t.checked != 0) fail(launcher + " is a distribution already; pack the launcher itself");

    t = part_table{};
    std::memcpy(t.marker, MARKER, sizeof MARKER);
    int k = 0;
    auto put = [&](uint32_t size, const std::string& name) {
        t.sizes[k] = size;
        std::memcpy(t.names[k], name.c_str(), name.size() + 1);
        ++k;
    };
    if (self.size() > SUM_ROOM) fail(launcher + " is too large for the launcher's 32-bit sizes");
    put(static_cast<uint32_t>(self.size()), "thisfile");
    for (const auto& g : groups) {
        for (const auto& s : g) put(static_cast<uint32_t>(s.size), s.name);
        put(RUN_MARK, "---");
    }
    put(END_MARK, "");
    uint64_t sum = tablesum(t);
    if (sum > SUM_ROOM)
        fail(manifest_path + ": the production comes to " + std::to_string(sum) +
             " bytes with its marks, past the launcher's 32-bit sums");
    t.checked = CRC32_CHECKED;
    // Every rule has been checked against the manifest above; this is the
    // same judgement --check makes, kept as the last word before writing.
    auto rows = walk(t);
    if (auto faults = tablefaults(t, rows); !faults.empty()) fail(manifest_path + ": " + faults[0]);

    // Written beside the output and renamed over it only when whole.
    fs::path target(out);
    if (target.filename().empty()) fail("cannot write " + out + ": no file name");
    temp_path = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    std::signal(SIGINT, ondeath);
    std::signal(SIGTERM, ondeath);
    std::signal(SIGHUP, ondeath);
    int fd = ::mkstemp(temp_path.data());
    if (fd < 0) {
        temp_path.clear();
        fail("cannot write " + out + ": " + reason());
    }
    writeall(fd, self.data(), self.size(), out);
    std::vector<char> chunk(COPY_CHUNK);
    k = 1;
    for (auto& g : groups) {
        for (auto& s : g) {
            uLong crc = crc32(0, nullptr, 0);
            uint64_t copied = 0;
            for (;;) {
                ssize_t n = ::read(s.fd, chunk.data(), chunk.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    droptemp();
                    fail(at(s.line) + "cannot read " + s.where.string() + ": " + reason());
                }
                if (n == 0) break;
                crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(n));
                writeall(fd, chunk.data(), static_cast<size_t>(n), out);
                copied += static_cast<uint64_t>(n);
            }
            if (copied != s.size) {
                droptemp();
                fail(at(s.line) + s.where.string() + " changed while it was being packed");
            }
            ::close(s.fd);
            t.crcs[k++] = static_cast<uint32_t>(crc);
        }
        ++k;  // the group's end
    }
    // The table goes in last, once the checksums are known.
    const char* table = reinterpret_cast<const char*>(&t);
    for (size_t done = 0; done < sizeof t;) {
        ssize_t w = ::pwrite(fd, table + done, sizeof t - done, static_cast<off_t>(at0 + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) failwrite(out, reason());
        done += static_cast<size_t>(w);
    }
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0777 & ~mask) != 0 || ::fsync(fd) != 0) failwrite(out, reason());
    if (::close(fd) != 0) failwrite(out, reason());
    if (::rename(temp_path.c_str(), out.c_str()) != 0) failwrite(out, reason());
    temp_path.clear();

    int files = 0;
    for (const auto& g : groups) files += static_cast<int>(g.size());
    std::printf("%s: %d files in %zu groups, %llu bytes\n", out.c_str(), files, groups.size(),
                static_cast<unsigned long long>(storedsum(rows)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::printf(
            "usage: pebblepack MANIFEST -o OUT [--launcher PATH]\n"
            "       pebblepack --list FILE\n"
            "       pebblepack --check FILE\n"
            "MANIFEST: one group a line, its program first, blank-separated paths\n"
            "relative to the manifest's folder; '#' starts a comment.\n");
        return 0;
    }
    if (args.size() == 2 && args[0] == "--list") return listdistribution(args[1]);
    if (args.size() == 2 && args[0] == "--check") return checkdistribution(args[1]);
    std::string out, launcher;
    for (size_t a = 0; a < args.size(); ++a) {
        if (args[a] == "-o" && a + 1 < args.size() && out.empty())
            out = args[++a];
        else if (args[a] == "--launcher" && a + 1 < args.size() && launcher.empty())
            launcher = args[++a];
        else if (!args[a].empty() && args[a][0] != '-' && manifest_path.empty())
            manifest_path = args[a];
        else
            usage();
    }
    if (manifest_path.empty() || out.empty()) usage();
    if (launcher.empty()) launcher = defaultlauncher().string();
    return pack(out, launcher);
}
