// The part table the launcher is built with, the walk over a table, the
// rules a table keeps and the layout of a distribution file. The built-in
// table carries no checksums: pebblepack fills in a copy, checksums and all.
#include "launcher/parttable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "launcher/escaping.h"
#include "platform/checksum.h"
#include "platform/dosname.h"

part_table parts = {
    "PEBBLE:PARTS:v1",
    {39659, 71250, 1436, 3289, 67978, 20900, 147, RUN_MARK,
     39943, 93972, RUN_MARK,
     42670, 56930, RUN_MARK,
     35606, 64521, RUN_MARK,
     53928, 25472, RUN_MARK,
     END_MARK},
    {"thisfile", "part1.exe", "part1a", "vga256.bgi", "part1b", "part1c", "part1d", "---",
     "part2.exe", "part2a", "---",
     "part3.exe", "part3a", "---",
     "part4.exe", "part4a", "---",
     "part5.exe", "part5a", "---"},
    0,
    {},
    0,
};

std::string nameat(const part_table& t, int k) {
    const char* n = t.names[k];
    return std::string(n, strnlen(n, NAME_ROOM - 1));
}

std::vector<part_entry> walkparts(const part_table& t) {
    std::vector<part_entry> entries;
    int group = 1;
    for (int k = 0;;) {
        entries.push_back({k, k == 0 ? PART_OWN : PART_STORED, t.sizes[k], k == 0 ? 0 : group});
        if (endsgroup(t, k)) entries.push_back({k + 1, PART_GROUP_END, RUN_MARK, group++});
        k = nextstored(t, k);
        if (tableends(t, k)) {
            if (k < PART_ROOM) entries.push_back({k, PART_TABLE_END, END_MARK, 0});
            return entries;
        }
    }
}

uint64_t storedbytes(const part_table& t) {
    // Entry 0 is read whatever its size; the end is looked for after it.
    uint64_t sum = 0;
    int k = 0;
    do {
        sum += t.sizes[k];
        k = nextstored(t, k);
    } while (!tableends(t, k));
    return sum;
}

uint64_t tablesum(const part_table& t) {
    uint64_t sum = t.sizes[0];
    for (int k = 1; sizeat(t, k) != END_MARK; ++k) sum += t.sizes[k];
    return sum;
}

uint32_t tablecrc(const part_table& t) {
    return dos::crc32(0, reinterpret_cast<const unsigned char*>(&t), offsetof(part_table, table_crc));
}

namespace {

// A letter as names are compared: A to Z made a to z, nothing else changed.
char foldedletter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A name's letters as names are compared.
std::string folded(std::string_view s) {
    std::string f(s);
    for (char& c : f) c = foldedletter(c);
    return f;
}

}  // namespace

bool sameletters(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return foldedletter(x) == foldedletter(y); });
}

std::vector<std::string> intheway(const std::vector<std::string>& there, const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const auto& n : names)
        for (const auto& t : there)
            if (sameletters(t, n)) found.push_back(t);
    return found;
}

std::vector<int> firstsame(const part_table& t) {
    std::vector<int> first(PART_ROOM);
    std::unordered_map<std::string, int> seen;
    for (int k = 0; k < PART_ROOM; ++k) first[k] = seen.try_emplace(folded(nameat(t, k)), k).first->second;
    return first;
}

// A stored name is created in the current directory and a group's first one
// is handed to the command processor as the whole command, so besides being
// a DOS 8.3 name it must hold nothing a path or a shell reads as more than a
// name.
std::string namefault(std::string_view name) {
    if (name.empty()) return "it is empty";
    if (name == "." || name == "..") return "it names a directory";
    for (unsigned char c : name)
        if (c == '/' || c == '\\') return "it holds a path separator";
    for (unsigned char c : name)
        if (!dos::dosletter(c) && c != '.')
            return "it holds " + shown(std::string(1, static_cast<char>(c))) + ", not a letter, digit, '_' or '-'";
    if (name[0] == '-') return "it begins with '-'";
    if (const char* why = dos::shortnamefault(name)) return why;
    std::string_view base = name.substr(0, name.find('.'));
    for (std::string_view own : RESERVED_NAMES)
        if (sameletters(name, own)) return "the launcher uses that name itself";
    // DOS opens these devices whatever the extension; the last is the
    // expanded memory driver's, which the PC the DOS parts run on carries.
    for (std::string_view dev : {"con", "prn", "aux", "nul", "emmxxxx0"})
        if (sameletters(base, dev)) return "it is a DOS device name";
    if (base.size() == 4 && (sameletters(base.substr(0, 3), "com") || sameletters(base.substr(0, 3), "lpt")) &&
        base[3] >= '1' && base[3] <= '9')
        return "it is a DOS device name";
    return {};
}

std::string_view partsmarker() { return {parts.marker, sizeof parts.marker}; }

std::vector<std::string> walkfaults(const part_table& t) {
    std::vector<std::string> faults;
    std::vector<part_entry> entries = walkparts(t);
    // The stored entries walked so far under each name's folded letters.
    std::unordered_map<std::string, std::vector<int>> named;
    if (nameat(t, 0) != PLACEHOLDER_NAME)
        faults.push_back("entry 0 is named " + shown(nameat(t, 0)) + ", not " + shown(PLACEHOLDER_NAME));
    for (size_t k = 0; k < entries.size(); ++k) {
        const part_entry& e = entries[k];
        if (e.kind == PART_GROUP_END && nameat(t, e.index) != GROUP_END_NAME)
            faults.push_back("entry " + std::to_string(e.index) + " closes a group but is named " +
                             shown(nameat(t, e.index)) + ", not " + shown(GROUP_END_NAME));
        if (e.kind != PART_STORED) continue;
        if (std::string why = namefault(nameat(t, e.index)); !why.empty())
            faults.push_back(entryname(t, e) + " cannot be stored under that name: " + why);
        std::vector<int>& before = named[folded(nameat(t, e.index))];
        for (int j : before)
            faults.push_back(entryname(t, e) + " has the name of entry " + std::to_string(j) +
                             " (names are compared without regard to case)");
        before.push_back(e.index);
    }
    // The shared driver is named by its index as well as by the walk, so its
    // name keeps a stored file's rules wherever the walk goes.
    bool walked = std::any_of(entries.begin(), entries.end(), [](const part_entry& e) {
        return e.index == DRIVER_ENTRY && (e.kind == PART_STORED || e.kind == PART_GROUP_END);
    });
    if (!walked)
        if (std::string why = namefault(nameat(t, DRIVER_ENTRY)); !why.empty())
            faults.push_back("entry " + std::to_string(DRIVER_ENTRY) + " (" + escaped(nameat(t, DRIVER_ENTRY)) +
                             "), the shared driver, cannot be stored under that name: " + why);
    uint64_t sum = tablesum(t);
    if (sum > SUM_ROOM)
        faults.push_back("the sizes come to " + std::to_string(sum) + ", past the launcher's 32-bit sums");
    if (t.checked & ~CHECK_KINDS)
        faults.push_back("the table names an unknown kind of checksum (" + std::to_string(t.checked) + ")");
    return faults;
}

std::vector<std::string> tablefaults(const part_table& t) {
    std::vector<std::string> faults = walkfaults(t);
    std::vector<part_entry> entries = walkparts(t);
    int firstgroup = 0;
    for (const auto& e : entries)
        if (e.kind == PART_STORED && e.group == 1) ++firstgroup;
    if (firstgroup < 3)
        faults.push_back("the first group has " + std::to_string(firstgroup) +
                         " files; it needs at least 3, the third being the driver every group shares");
    if (entries.back().kind != PART_TABLE_END)
        faults.push_back("the table fills its room with no end mark");
    else if (entries.size() < 2 || entries[entries.size() - 2].kind != PART_GROUP_END)
        faults.push_back("the last group is never run: no end of group before the end mark");
    for (size_t k = 0; k < entries.size(); ++k) {
        const part_entry& e = entries[k];
        if (e.kind == PART_GROUP_END && (k == 0 || entries[k - 1].kind != PART_STORED))
            faults.push_back("entry " + std::to_string(e.index) + " closes a group that has no files");
        if (e.kind == PART_STORED && (e.size == RUN_MARK || e.size == END_MARK))
            faults.push_back(entryname(t, e) + " is " + std::to_string(e.size) + " bytes, a size that reads as a mark");
    }
    if (tablesum(t) < SUM_LEAST)
        faults.push_back("the sizes come to " + std::to_string(tablesum(t)) + "; they must come to at least " +
                         std::to_string(SUM_LEAST));
    return faults;
}

std::vector<uint64_t> findmarkers(const readat_t& read, uint64_t from, uint64_t limit, size_t most) {
    // A chunk the size of a few pages: read from the page cache into memory
    // that stays in the processor's cache, with no large buffer to fault in.
    constexpr size_t CHUNK = 64 << 10;
    const std::string_view marker = partsmarker();
    std::vector<uint64_t> found;
    std::vector<char> buffer(CHUNK + marker.size());
    size_t kept = 0;      // bytes carried over from the last chunk, at the buffer's start
    uint64_t at = from;  // file offset of the byte after the buffer's
    while (found.size() < most && at < limit) {
        size_t got = read(buffer.data() + kept, static_cast<size_t>(std::min<uint64_t>(CHUNK, limit - at)), at);
        if (got == 0) break;
        at += got;
        std::string_view window(buffer.data(), kept + got);
        const uint64_t base = at - window.size();
        for (size_t k = 0; found.size() < most && (k = window.find(marker, k)) != std::string_view::npos; ++k)
            found.push_back(base + k);
        // Keep what could still begin a marker that the next chunk completes.
        kept = std::min(window.size(), marker.size() - 1);
        std::memmove(buffer.data(), window.data() + window.size() - kept, kept);
    }
    return found;
}

bool readsitself(const part_table& t, uint64_t at) { return filledin(t) || at + sizeof t <= t.sizes[0]; }

layout readlayout(const readat_t& read, uint64_t size, const part_table* builtin) {
    layout l;
    l.size = size;
    if (builtin && size == storedbytes(*builtin)) {
        l.table = *builtin;
        l.builtin = true;
        return l;
    }
    std::vector<uint64_t> first = findmarkers(read, 0, size, 1);
    bool whole = !first.empty() && read(reinterpret_cast<char*>(&l.table), sizeof l.table, first[0]) == sizeof l.table;
    if (builtin && size < storedbytes(*builtin) && !(whole && filledin(l.table))) {
        l.table = *builtin;
        l.builtin = true;
        return l;
    }
    if (first.empty()) {
        l.none = "holds no part table";
        return l;
    }
    if (!whole) {
        l.none = "ends inside its part table";
        return l;
    }
    l.at = first[0];
    uint64_t own = l.table.sizes[0];
    if (l.at + sizeof l.table > own)
        l.placement.push_back("the part table lies beyond the launcher's part (entry 0 is " + std::to_string(own) +
                              " bytes)");
    std::vector<uint64_t> second = findmarkers(read, l.at + 1, std::min(own, size), 1);
    if (!second.empty())
        l.placement.push_back("the launcher's part holds more than one part table (at " + std::to_string(l.at) +
                              " and " + std::to_string(second[0]) + ")");
    return l;
}

std::vector<std::string> tablefaultsof(const layout& l) {
    std::vector<std::string> faults = l.placement;
    for (auto& f : l.builtin ? walkfaults(l.table) : tablefaults(l.table)) faults.push_back(f);
    if ((l.table.checked & TABLE_CHECKED) && tablecrc(l.table) != l.table.table_crc) {
        char line[96];
        std::snprintf(line, sizeof line, "the table does not match its own checksum: CRC-32 %08x, the table says %08x",
                      static_cast<unsigned>(tablecrc(l.table)), static_cast<unsigned>(l.table.table_crc));
        faults.push_back(line);
    }
    return faults;
}

std::vector<std::string> sizefaults(const layout& l) {
    uint64_t want = storedbytes(l.table);
    if (l.size < want)
        return {"the file is cut short: " + std::to_string(l.size) + " bytes, the table describes " +
                std::to_string(want)};
    if (l.size > want) return {"the file has " + std::to_string(l.size - want) + " bytes past the last stored file"};
    return {};
}

std::vector<std::string> layoutfaults(const layout& l) {
    std::vector<std::string> faults = tablefaultsof(l);
    for (auto& f : sizefaults(l)) faults.push_back(f);
    return faults;
}

std::vector<stretch> storedstretches(const part_table& t) {
    std::vector<stretch> all;
    uint64_t at = t.sizes[0];
    for (int k = nextstored(t, 0); !tableends(t, k); k = nextstored(t, k)) {
        all.push_back({k, at, t.sizes[k]});
        at += t.sizes[k];
    }
    return all;
}
