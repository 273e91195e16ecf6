// The launcher core: the main sequence that unpacks, runs and scrubs the
// stored files of the part table compiled into the program.
#pragma once

#include <cstdint>

#include "launcher/parttable.h"

constexpr uint32_t BLOCK_SIZE = 2000;

// Runs the whole launch: menu, unpacking, the groups' programs, the scrubs.
// Its result is the program's exit code.
int runlauncher();

// The file the stored files are read from, which --list, --check and
// --extract answer about as well: the program's own when it is a
// distribution (*own set), found however it was started, else er-rondo.exe
// in the current folder.
const char* distributionfile(bool* own);

// Overwrites name with the mark, renames it to the scratch name and deletes
// it. A file this run made that cannot be opened for writing is made
// writable again first; where it still cannot be, only its name is removed.
// SCRUB_DONE, SCRUB_REMOVED (the name gone unscrubbed) or SCRUB_LEFT (the
// name is still there).
enum { SCRUB_DONE, SCRUB_REMOVED, SCRUB_LEFT };
int scrubfile(const char* name);
