// The part table: the layout of the table a distribution carries, the names
// it reserves, the walk over its entries as the launcher makes it, the rules
// a table keeps, and where a distribution file holds its table and its
// stored files. The launcher, the distribution builder and the tests
// all read the table through this header alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

constexpr uint32_t RUN_MARK = 123;  // closes a group; occupies no bytes
constexpr uint32_t END_MARK = 1;    // closes the table
constexpr int DRIVER_ENTRY = 3;     // the shared graphics driver, kept to the end
constexpr int PART_ROOM = 256;      // entries the table has room for, END_MARK included
constexpr int NAME_ROOM = 13;       // an 8.3 name and its NUL
constexpr size_t MARKER_ROOM = 16;  // the marker and its NUL
constexpr uint64_t SUM_ROOM = 0xFFFFFFFFu;  // the launcher sums sizes in 32 bits
constexpr uint64_t SUM_LEAST = 640;         // the progress bar divides the sum by 640

// Bits of part_table::checked. Tables of the first filled-in kind carry
// only CRC32_CHECKED; a table without TABLE_CHECKED is taken without its own.
constexpr uint32_t CRC32_CHECKED = 1;  // crcs hold each stored file's CRC-32
constexpr uint32_t TABLE_CHECKED = 2;  // table_crc holds the table's own CRC-32
constexpr uint32_t CHECK_KINDS = CRC32_CHECKED | TABLE_CHECKED;

// Names the launcher uses itself, so none of them can be a stored file's.
constexpr const char* PLACEHOLDER_NAME = "thisfile";  // entry 0, created empty while the walk runs
constexpr const char* GROUP_END_NAME = "---";         // the name of every RUN_MARK entry
constexpr const char* SCRATCH_NAME = "qxl";           // a scrubbed file's last name
constexpr const char* DIST_NAME = "er-rondo.exe";     // the distribution file
constexpr const char* RESERVED_NAMES[] = {PLACEHOLDER_NAME, SCRATCH_NAME, GROUP_END_NAME, DIST_NAME};

// The part table, behind its marker "PEBBLE:PARTS:v1" in the program's
// .data, where pebblepack finds it and fills it in. The marker is spelled
// only in parttable.cpp's initialiser: a named constant would reach the
// debug information too, and a search of an unstripped program would find
// two tables; the rest reads parts.marker. Writable data, so that no value
// of it is folded into the code.
struct part_table {
    char marker[MARKER_ROOM];
    uint32_t sizes[PART_ROOM];
    char names[PART_ROOM][NAME_ROOM];
    uint32_t checked;          // CHECK_KINDS bits; 0 in a table nobody filled in
    uint32_t crcs[PART_ROOM];  // each stored file's CRC-32; entry 0 and marks have none
    uint32_t table_crc;        // the CRC-32 of every byte of the table before it
};

// The tool that fills the table in finds these fields at these offsets.
static_assert(offsetof(part_table, sizes) == MARKER_ROOM);
static_assert(offsetof(part_table, names) == 16 + 4 * PART_ROOM);
static_assert(offsetof(part_table, checked) == 16 + 4 * PART_ROOM + NAME_ROOM * PART_ROOM);
static_assert(offsetof(part_table, crcs) == offsetof(part_table, checked) + 4);
static_assert(offsetof(part_table, table_crc) == offsetof(part_table, crcs) + 4 * PART_ROOM);
static_assert(sizeof(part_table) == offsetof(part_table, table_crc) + 4);

// True when the table was filled in by the distribution builder.
inline bool filledin(const part_table& t) { return t.checked != 0; }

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

// The CRC-32 a table carries of itself: that of its bytes before table_crc.
uint32_t tablecrc(const part_table& t);

// ---- the rules ------------------------------------------------------------

// The built-in table's marker as a file holds it, its NUL and all: what a
// tool looks for to find a table.
std::string_view partsmarker();

// True when a and b are the same letters without regard to case.
bool sameletters(std::string_view a, std::string_view b);

// What of there (the names a folder holds) is in the way of making names:
// each with the same letters as one of them, as DOS finds a name, in the
// order of names.
std::vector<std::string> intheway(const std::vector<std::string>& there, const std::vector<std::string>& names);
// For each entry of t, the first entry whose name has the same letters
// without regard to case (itself when none before it has).
std::vector<int> firstsame(const part_table& t);

// Why a stored file cannot have this name, or empty when it can: a DOS 8.3
// name of letters, digits, '_' and '-', not beginning with '-', and none the
// launcher uses itself or DOS reads as a device.
std::string namefault(std::string_view name);

// What makes a table unsafe to walk: a name the launcher would create or
// scrub that is not its own or a storable one, two stored names alike, sums
// past 32 bits, a checksum of an unknown kind. The launcher refuses such a
// table before it creates anything.
std::vector<std::string> walkfaults(const part_table& t);

// Every rule a table keeps, the rules of walkfaults and those the walk
// itself relies on without checking (the shared driver, every group run, a
// sum to divide by): what the distribution builder holds a table to.
std::vector<std::string> tablefaults(const part_table& t);

// ---- the distribution file --------------------------------------------------
// The launcher's run and the readers (--list, --check, --extract) find the
// table and judge the file through these alone, so that what one calls
// damaged the other refuses as well.

// Up to n bytes of the file at offset into p: the bytes read, fewer only
// where the file ends or cannot be read further.
using readat_t = std::function<size_t(char* p, size_t n, uint64_t offset)>;

// Offsets of the marker between the offsets from and limit of what read
// gives, at most most of them.
std::vector<uint64_t> findmarkers(const readat_t& read, uint64_t from, uint64_t limit, size_t most);

// True when a program whose own file holds its table t at offset at is a
// distribution, which reads its stored files from that file: t was filled
// in, or it lies inside the launcher's part it describes. A bare launcher's
// table describes the shipped production's launcher, which it is not.
bool readsitself(const part_table& t, uint64_t at);

// The table a distribution file is read by and where it lies.
struct layout {
    part_table table{};
    uint64_t size = 0;     // the file's size
    uint64_t at = 0;       // the table's offset in the file
    bool builtin = false;  // read by the table the launcher is built with, which the file does not hold
    std::string none;      // why the file has no table to read by ("holds no part table"); empty when it has
    std::vector<std::string> placement;  // what is wrong with where the table lies
};

// The table of a file of size bytes: the first one in it, which has to be
// the only one within the launcher's part. A bare launcher reading the
// er-rondo.exe beside it passes its own table as builtin: a file of exactly
// the size that table describes is read by it, and so is a shorter one that
// holds no filled-in table (it is found cut short).
layout readlayout(const readat_t& read, uint64_t size, const part_table* builtin = nullptr);

// What is wrong with the table itself: where it lies, the rules it breaks
// (a built-in table those of the walk alone: the last group of a table
// without an end of group is unpacked and not run), its own checksum.
std::vector<std::string> tablefaultsof(const layout& l);

// What is wrong with the file's size against the table: cut short, or
// bytes past the last stored file.
std::vector<std::string> sizefaults(const layout& l);

// Every fault the table and the file's size show, short of reading the
// stored files: tablefaultsof, then sizefaults.
std::vector<std::string> layoutfaults(const layout& l);

// Where a stored file lies in the distribution.
struct stretch {
    int entry;
    uint64_t at;
    uint64_t size;
};

// Every stored file of t (entry 0 not among them) in the order of the file:
// what the whole check sums and what is copied out.
std::vector<stretch> storedstretches(const part_table& t);
