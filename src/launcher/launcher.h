// The launcher core: the part table compiled into the program, and the main
// sequence that unpacks, runs and scrubs the stored files.
#pragma once

#include <cstdint>

constexpr uint32_t RUN_MARK = 123;  // closes a group; occupies no bytes
constexpr uint32_t END_MARK = 1;    // closes the table
constexpr uint32_t BLOCK_SIZE = 2000;
constexpr int DRIVER_ENTRY = 3;     // the shared graphics driver, kept to the end
constexpr int PART_ROOM = 256;      // entries the table has room for, END_MARK included
constexpr int NAME_ROOM = 13;       // an 8.3 name and its NUL

// The part table. It lives in the program's data behind a marker of its own so
// that a tool building a distribution can find it and fill it in.
struct part_table {
    char marker[16];
    uint32_t sizes[PART_ROOM];
    char names[PART_ROOM][NAME_ROOM];
};

extern part_table parts;

// Runs the whole launch: menu, unpacking, the groups' programs, the scrubs.
// Its result is the program's exit code.
int runlauncher();

// Overwrites name with the mark, renames it to the scratch name and deletes
// it. A file that cannot be opened for writing is left alone.
void scrubfile(const char* name);
