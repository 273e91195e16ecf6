// Listing and checking a distribution against its table and its checksums.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "pack/pack.h"
#include "platform/console.h"

namespace pack {

namespace {

// One MiB, 1048576 bytes. Both the marker search and the checksum loop read in pieces of this
// size, so memory use does not grow with the file.
constexpr size_t COPY_CHUNK = 1 << 20;

// The length comes from the array itself, so the marker needs no terminating zero, and a zero byte
// inside it counts as part of the pattern.
std::string_view marker() { return {parts.marker, sizeof parts.marker}; }

// What the list calls an entry.
const char* roleof(const std::vector<part_entry>& entries, size_t k) {
    const part_entry& e = entries[k];
    switch (e.kind) {
    case PART_OWN: return "launcher";
    case PART_GROUP_END: return "end of group";
    case PART_TABLE_END: return "end of table";
    case PART_STORED: break;
    }
    // The first stored entry after the launcher or after an end of group is that group's program;
    // those that follow it are data, or the shared driver. Looking back one entry requires that a
    // stored entry never stands first in the list.
    if (entries[k - 1].kind != PART_STORED) return "program";
    return e.index == DRIVER_ENTRY ? "shared driver" : "data";
}

// The name the list shows: the end of the table has none.
std::string shownname(const part_table& t, const part_entry& e) {
    return e.kind == PART_TABLE_END ? std::string() : nameat(t, e.index);
}

std::string entryname(const part_table& t, const part_entry& e) {
    return "entry " + std::to_string(e.index) + " (" + nameat(t, e.index) + ")";
}

// True for the entries that occupy bytes in the file. The end marks hold a size in the table but
// have no contents, so they must not move a file offset.
bool stored(const part_entry& e) { return e.kind == PART_OWN || e.kind == PART_STORED; }

// Offsets of the marker in the first limit bytes of in, at most most of them.
std::vector<uint64_t> findmarkers(std::istream& in, uint64_t limit, size_t most) {
    // The offsets come out in ascending order, and base + window.size() is the number of bytes
    // read so far.
    std::vector<uint64_t> found;
    std::string window;
    uint64_t base = 0;  // file offset of window[0]
    std::vector<char> chunk(COPY_CHUNK);
    // Earlier reads may have left the stream in a failed state, in which seekg would do nothing.
    in.clear();
    in.seekg(0);
    while (found.size() < most && base + window.size() < limit) {
        uint64_t want = std::min<uint64_t>(chunk.size(), limit - base - window.size());
        in.read(chunk.data(), static_cast<std::streamsize>(want));
        std::streamsize got = in.gcount();
        if (got <= 0) break;
        window.append(chunk.data(), static_cast<size_t>(got));
        size_t from = 0;
        for (size_t at; found.size() < most && (at = window.find(marker(), from)) != std::string::npos;) {
            found.push_back(base + at);
            // Moves on by one byte, not by a whole marker, so overlapping matches count too.
            from = at + 1;
        }
        // Keep what could still begin a marker that the next chunk completes.
        size_t keep = std::min(window.size(), marker().size() - 1);
        // With a marker of 8 bytes, for example, 7 are kept: after a first full chunk base becomes
        // 1048569. What is kept is always shorter than the marker, so a match already recorded
        // cannot be found a second time.
        base += window.size() - keep;
        window.erase(0, window.size() - keep);
    }
    return found;
}

// Holds an open stream beside what was read from it. The functions below set path first and then
// pass it to opendistribution, which fills in the rest.
struct distribution {
    std::string path;
    std::ifstream in;
    uint64_t size = 0;
    uint64_t at = 0;  // offset of the table
    part_table table{};
    std::vector<part_entry> entries;
    // Kept here and not thrown, so that a table in the wrong place can still be listed; only
    // checkdistribution prints these.
    std::vector<std::string> faults;  // about where the table lies
};

// Opens a distribution and reads its table: the first marker in the file,
// which has to be the only one within the launcher's own part.
void opendistribution(distribution& d) {
    d.in.open(d.path, std::ios::binary);
    std::error_code ec;
    if (!d.in || !fs::is_regular_file(d.path, ec))
        throw fault("cannot read " + d.path + ": " + (d.in ? "not a regular file" : std::strerror(errno)));
    d.size = fs::file_size(d.path, ec);
    // Searches the whole file, not just the launcher's part, because the size of that part is
    // known only once the table has been read.
    auto first = findmarkers(d.in, d.size, 1);
    if (first.empty()) throw fault(d.path + " holds no part table");
    d.at = first[0];
    d.in.clear();
    d.in.seekg(static_cast<std::streamoff>(d.at));
    d.in.read(reinterpret_cast<char*>(&d.table), sizeof d.table);
    if (d.in.gcount() != static_cast<std::streamsize>(sizeof d.table))
        throw fault(d.path + " ends inside its part table");
    d.entries = walkparts(d.table);
    // Entry 0 is the launcher itself, so its size is also the offset where the first stored file
    // begins.
    uint64_t own = d.table.sizes[0];
    if (d.at + sizeof d.table > own)
        d.faults.push_back("the part table lies beyond the launcher's part (entry 0 is " + std::to_string(own) +
                           " bytes)");
    // Two matches are enough to prove a duplicate. Markers in the stored files behind the launcher
    // do no harm, and the limit keeps them out of the search.
    auto all = findmarkers(d.in, std::min(own, d.size), 2);
    if (all.size() > 1)
        d.faults.push_back("the launcher's part holds more than one part table (at " + std::to_string(all[0]) +
                           " and " + std::to_string(all[1]) + ")");
}

}  // namespace

int listdistribution(const std::string& path) {
    distribution d;
    d.path = path;
    opendistribution(d);
    bool checked = (d.table.checked & CRC32_CHECKED) != 0;
    int files = 0, groups = 0;
    for (const auto& e : d.entries) {
        if (e.kind == PART_STORED) ++files;
        if (e.kind == PART_GROUP_END) ++groups;
    }
    std::printf("%s: %d files in %d groups, %s\n", path.c_str(), files, groups,
                checked ? "with CRC-32 checksums" : "without checksums");
    std::printf("%5s  %-12s  %10s  %5s  %s\n", "index", "name", "size", "group",
                checked ? "role           crc" : "role");
    for (size_t k = 0; k < d.entries.size(); ++k) {
        const part_entry& e = d.entries[k];
        std::string group = e.group ? std::to_string(e.group) : "-";
        std::string crc;
        if (checked && e.kind == PART_STORED) {
            char hex[16];
            // Checksums are looked up by the entry's own index, not by its position k in the list.
            std::snprintf(hex, sizeof hex, "  %08x", static_cast<unsigned>(d.table.crcs[e.index]));
            crc = hex;
        }
        char line[128];
        // The fixed columns take 53 characters and a checksum 10 more, when no value outgrows its
        // column.
        std::snprintf(line, sizeof line, "%5d  %-12s  %10u  %5s  %-13s%s", e.index, shownname(d.table, e).c_str(),
                      static_cast<unsigned>(e.size), group.c_str(), roleof(d.entries, k), crc.c_str());
        std::string text = line;
        // Without a checksum, the padding of the role column would leave blanks at the end of the
        // line.
        text.erase(text.find_last_not_of(' ') + 1);
        std::printf("%s\n", text.c_str());
    }
    return 0;
}

int checkdistribution(const std::string& path) {
    distribution d;
    d.path = path;
    opendistribution(d);
    // From here on problems are collected, so that one run reports them all. Only a file that
    // cannot be read, or has no complete table, ends the check with an exception.
    std::vector<std::string> faults = d.faults;
    for (auto& f : tablefaults(d.table)) faults.push_back(f);
    if ((d.table.checked & TABLE_CHECKED) && tablecrc(d.table) != d.table.table_crc) {
        char line[96];
        std::snprintf(line, sizeof line, "the table does not match its own checksum: CRC-32 %08x, the table says %08x",
                      static_cast<unsigned>(tablecrc(d.table)), static_cast<unsigned>(d.table.table_crc));
        faults.push_back(line);
    }

    // Compares the total first; the loop below then names the entries that a short file affects.
    uint64_t want = storedbytes(d.table);
    if (d.size < want)
        faults.push_back("the file is cut short: " + std::to_string(d.size) + " bytes, the table describes " +
                         std::to_string(want));
    else if (d.size > want)
        faults.push_back("the file has " + std::to_string(d.size - want) + " bytes past the last stored file");

    bool checked = (d.table.checked & CRC32_CHECKED) != 0;
    std::vector<char> chunk(COPY_CHUNK);
    uint64_t offset = 0;
    int files = 0, groups = 0;
    d.in.clear();
    d.in.seekg(0);
    for (const auto& e : d.entries) {
        if (e.kind == PART_GROUP_END) ++groups;
        if (!stored(e)) continue;
        // How much of the entry the file really holds. In a file of 1000 bytes, an entry of 300 at
        // offset 900 has 100 present and is cut short; the next one starts at 1200 and is missing.
        // An empty entry is never reported as either.
        uint64_t present = offset >= d.size ? 0 : std::min<uint64_t>(e.size, d.size - offset);
        offset += e.size;
        if (e.kind == PART_OWN) {
            // The launcher's contents are not summed, only skipped. The seek stops at the end of a
            // file that is shorter than the launcher.
            d.in.seekg(static_cast<std::streamoff>(std::min(offset, d.size)));
            continue;
        }
        ++files;
        if (present < e.size) {
            faults.push_back(entryname(d.table, e) +
                             (present == 0 ? " is missing"
                                           : " is cut short: " + std::to_string(present) + " of " +
                                                 std::to_string(e.size) + " bytes"));
            // No seek is needed here: once one entry is short, every later one that is not empty
            // starts past the end and is not read either.
            continue;
        }
        uint32_t crc = 0;
        // The sum is carried from piece to piece, so an entry of 2.5 MiB takes three reads, the
        // last of 524288 bytes.
        for (uint64_t left = e.size; left > 0;) {
            auto n = static_cast<std::streamsize>(std::min<uint64_t>(left, chunk.size()));
            d.in.read(chunk.data(), n);
            // The size was compared above, so a short read here is a failure to read and not a
            // fault in the distribution.
            if (d.in.gcount() != n) throw fault("cannot read " + path + ": " + std::strerror(errno));
            crc = dos::crc32(crc, reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<size_t>(n));
            left -= static_cast<uint64_t>(n);
        }
        if (checked && crc != d.table.crcs[e.index]) {
            char line[96];
            std::snprintf(line, sizeof line, " does not match its checksum: CRC-32 %08x, the table says %08x",
                          static_cast<unsigned>(crc), static_cast<unsigned>(d.table.crcs[e.index]));
            faults.push_back(entryname(d.table, e) + line);
        }
    }
    for (const auto& f : faults) std::printf("%s: %s\n", path.c_str(), f.c_str());
    if (!faults.empty()) {
        std::printf("%s: %zu %s\n", path.c_str(), faults.size(), faults.size() == 1 ? "problem" : "problems");
        // The result is 1 for any problem and 0 for none.
        return 1;
    }
    std::printf("%s: %d files in %d groups match the table%s\n", path.c_str(), files, groups,
                checked ? " and their checksums" : " (it carries no checksums)");
    return 0;
}

}  // namespace pack
