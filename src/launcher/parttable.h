// The part table: the layout of the table a distribution carries, the names
// it reserves, and the walk over its entries as the launcher makes it. The
// launcher, the distribution builder and the tests all read the table
// through this header alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t RUN_MARK = 123;  // closes a group; occupies no bytes
constexpr uint32_t END_MARK = 1;    // closes the table
constexpr int DRIVER_ENTRY = 3;     // the shared graphics driver, kept to the end
constexpr int PART_ROOM = 256;      // entries the table has room for, END_MARK included
constexpr int NAME_ROOM = 13;       // an 8.3 name and its NUL
constexpr size_t MARKER_ROOM = 16;  // the marker and its NUL

constexpr uint32_t CRC32_CHECKED = 1;  // part_table::checked: crcs hold CRC-32s

// Names the launcher uses itself, so none of them can be a stored file's.
constexpr const char* PLACEHOLDER_NAME = "thisfile";  // entry 0, created empty while the walk runs
constexpr const char* GROUP_END_NAME = "---";         // the name of every RUN_MARK entry
constexpr const char* SCRATCH_NAME = "qxl";           // a scrubbed file's last name
constexpr const char* DIST_NAME = "er-rondo.exe";     // the distribution file
constexpr const char* RESERVED_NAMES[] = {PLACEHOLDER_NAME, SCRATCH_NAME, GROUP_END_NAME, DIST_NAME};

// The part table. It lives in the program's data behind a marker of its own,
// "PEBBLE:PARTS:v1", so that a tool building a distribution can find it and
// fill it in. The marker is spelled out only where the table is defined
// (parttable.cpp): a named constant would reach the debug information as
// well, and a search of the program would find it twice; everything else
// reads it from parts.marker. The table stays writable data: a constant one
// could be folded into the code, and filling it in would change nothing.
struct part_table {
    char marker[MARKER_ROOM];
    uint32_t sizes[PART_ROOM];
    char names[PART_ROOM][NAME_ROOM];
    uint32_t checked;          // CRC32_CHECKED, or 0 when crcs mean nothing
    uint32_t crcs[PART_ROOM];  // each stored file's CRC-32; entry 0 and marks have none
};

// The tool that fills the table in finds these fields at these offsets.
static_assert(offsetof(part_table, sizes) == MARKER_ROOM);
static_assert(offsetof(part_table, names) == 16 + 4 * PART_ROOM);
static_assert(offsetof(part_table, checked) == 16 + 4 * PART_ROOM + NAME_ROOM * PART_ROOM);
static_assert(offsetof(part_table, crcs) == offsetof(part_table, checked) + 4);
static_assert(sizeof(part_table) == offsetof(part_table, crcs) + 4 * PART_ROOM);

// The table the launcher is built with: the shipped production, without
// checksums. A distribution builder fills in a copy of it.
extern part_table parts;

// ---- the walk -------------------------------------------------------------
// The launcher takes entry 0 (its own part) and then every entry in turn as
// a stored file, except that a RUN_MARK right after a stored file closes the
// group, and an END_MARK where a stored file would come ends the table. A
// mark anywhere else is a stored file of that size.

// The size of entry k; past the table's room the walk meets an end.
inline uint32_t sizeat(const part_table& t, int k) { return k < PART_ROOM ? t.sizes[k] : END_MARK; }

// True when the stored entry k is the last of its group (a RUN_MARK follows).
inline bool endsgroup(const part_table& t, int k) { return sizeat(t, k + 1) == RUN_MARK; }

// The entry the walk takes after the stored entry k: the next one, or the
// one after the group's end mark.
inline int nextstored(const part_table& t, int k) { return endsgroup(t, k) ? k + 2 : k + 1; }

// True when the walk, about to take entry k as a stored file, ends instead.
inline bool tableends(const part_table& t, int k) { return sizeat(t, k) == END_MARK; }

// Name k as the launcher reads it: at most NAME_ROOM - 1 characters.
std::string nameat(const part_table& t, int k);

enum part_kind { PART_OWN, PART_STORED, PART_GROUP_END, PART_TABLE_END };

struct part_entry {
    int index;
    part_kind kind;
    uint32_t size;  // as the table gives it (RUN_MARK, END_MARK for the marks)
    int group;      // from 1; 0 for entry 0 and the end
};

// Every entry in the order the walk meets it, ending with the end mark
// (which a table that fills its room does not have).
std::vector<part_entry> walkparts(const part_table& t);

// The bytes the walk reads from the distribution file: entry 0 and every
// stored file.
uint64_t storedbytes(const part_table& t);

// The sum the launcher divides its progress by: every value before the end
// mark, the marks included. The launcher keeps it in 32 bits.
uint64_t tablesum(const part_table& t);
