// The launcher core: the part table compiled into the program, and the main
// sequence that unpacks, runs and scrubs the stored files.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t RUN_MARK = 123;  // closes a group; occupies no bytes
constexpr uint32_t END_MARK = 1;    // closes the table
constexpr uint32_t BLOCK_SIZE = 2000;
constexpr int DRIVER_ENTRY = 3;     // the shared graphics driver, kept to the end
constexpr int PART_ROOM = 256;      // entries the table has room for, END_MARK included
constexpr int NAME_ROOM = 13;       // an 8.3 name and its NUL

constexpr uint32_t CRC32_CHECKED = 1;  // part_table::checked: crcs hold zlib CRC-32s

// The part table. It lives in the program's data behind a marker of its own,
// "PEBBLE:PARTS:v1", so that a tool building a distribution can find it and
// fill it in. The marker is spelled out only where the table is defined: a
// named constant would reach the debug information as well, and a search of
// the program would find it twice. The table stays writable data: a constant
// one could be folded into the code, and filling it in would change nothing.
struct part_table {
    char marker[16];
    uint32_t sizes[PART_ROOM];
    char names[PART_ROOM][NAME_ROOM];
    uint32_t checked;          // CRC32_CHECKED, or 0 when crcs mean nothing
    uint32_t crcs[PART_ROOM];  // each stored file's CRC-32; entry 0 and marks have none
};

// The tool that fills the table in finds these fields at these offsets.
static_assert(offsetof(part_table, sizes) == 16);
static_assert(offsetof(part_table, names) == 16 + 4 * PART_ROOM);
static_assert(offsetof(part_table, checked) == 16 + 4 * PART_ROOM + NAME_ROOM * PART_ROOM);
static_assert(offsetof(part_table, crcs) == offsetof(part_table, checked) + 4);
static_assert(sizeof(part_table) == offsetof(part_table, crcs) + 4 * PART_ROOM);

extern part_table parts;

// Runs the whole launch: menu, unpacking, the groups' programs, the scrubs.
// Its result is the program's exit code.
int runlauncher();

// Overwrites name with the mark, renames it to the scratch name and deletes
// it. A file that cannot be opened for writing is left alone.
void scrubfile(const char* name);
