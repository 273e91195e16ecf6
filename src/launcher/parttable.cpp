// The part table the launcher is built with, and the walk over a table. The
// table carries no checksums; a distribution builder fills in the table,
// checksums and all.
#include "launcher/parttable.h"

#include <cstring>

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
