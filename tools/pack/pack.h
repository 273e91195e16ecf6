// The distribution builder's rules, apart from its command line: reading a
// manifest, the names a stored file may have, and filling in and writing the
// part table. Listing, checking and extracting a distribution are shared
// with the launcher (archive.h). Every failure is a fault thrown with the
// message the user is shown; a half-written output is removed on the way
// out.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "launcher/parttable.h"

namespace pack {

namespace fs = std::filesystem;

// What stops a command, the names a stored file may have and the rules a
// table keeps are those of reading a distribution (archive.h); the builder
// holds a manifest to the same.
using archive::counted;
using archive::escaped;
using archive::talk;
using archive::QUIET;
using archive::VERBOSE;
using archive::fault;
using archive::namefault;
using archive::openregular;
using archive::progress;
using archive::sameletters;
using archive::shown;
using archive::tablefaults;

// ---- the manifest (manifest.cpp) -------------------------------------------

// Everything fd holds, read to its end; fd is closed. A read error is a
// fault about what (e.g. "the launcher ") at path.
std::string readwhole(int fd, const std::string& path, const std::string& what);

// A file a manifest names. It is measured, and closed again, before the
// distribution is written, and opened once more only to be copied, so that
// a table of every entry needs no descriptor for each file; the copy is of
// the very inode measured, at the size measured, or the pack fails.
struct source {
    std::string path;  // as the manifest gives it
    fs::path where;    // relative to the manifest's folder
    std::string name;  // the stored name: the file's own
    int line = 0;
    uint64_t size = 0;
    dev_t dev = 0;  // the file measured
    ino_t ino = 0;
};

struct manifest {
    std::string path;
    std::vector<std::vector<source>> groups;  // one a line, the program first

    // "PATH:LINE: ", the start of a message about that line.
    std::string at(int line) const;
};

// One group a line, blank-separated paths relative to path's folder; '#'
// starts a comment. Lines without a path are no group.
manifest parsemanifest(std::istream& in, const std::string& path);
manifest readmanifest(const std::string& path);

// The rules a manifest keeps before any file is opened: something to store,
// storable and distinct names, the shared driver in the first group, room in
// the table.
void checkmanifest(const manifest& m);

// Takes every file's size and inode; a file that is no regular file, or
// whose size the table cannot hold, is a fault.
void measurefiles(manifest& m);

// ---- the table (table.cpp) -------------------------------------------------

// The table of a distribution of the opened manifest behind a launcher of
// own bytes, checksums still to come; a fault when its sums outgrow the
// launcher's 32 bits or it breaks a rule of tablefaults.
part_table filltable(const manifest& m, uint64_t own);

// The launcher's bytes and where its one part table lies; a fault when it
// is no launcher, holds two tables or is a distribution already.
struct launcher_image {
    std::string bytes;
    size_t at = 0;
};
launcher_image readlauncher(const std::string& path);

// A file being written to take out's place: O_TMPFILE where the file
// system has it, else a mkstemp scratch name beside out, unlinked on every
// way out (an error, an exception, an ending signal) until finish().
class partialfile {
public:
    explicit partialfile(const std::string& out);
    ~partialfile();
    partialfile(const partialfile&) = delete;
    partialfile& operator=(const partialfile&) = delete;

    int fd() const { return fd_; }
    // The scratch name while the file has one; empty while it has none.
    const std::string& scratch() const { return scratch_; }
    // All of n bytes at p, at the end or at offset.
    void write(const char* p, size_t n);
    void writeat(const char* p, size_t n, uint64_t offset);
    // Gives the file the mode of a new program (0777 less the umask),
    // fsyncs it and links or renames it over out.
    void finish();

private:
    [[noreturn]] void failed() const;
    archive::allornothing made_;
    std::string out_;
    std::string scratch_;
    int fd_ = -1;
};

// A fault when out is a file the pack reads (one the manifest names, the
// manifest or the launcher: the same file, or the same path once resolved),
// or leads to something that is no regular file.
void checkoutput(const manifest& m, const std::string& launcher_path, const std::string& out);

// Builds out from the manifest at manifest_path and the launcher at
// launcher_path; says what it wrote on standard output.
void packdistribution(const std::string& manifest_path, const std::string& out, const std::string& launcher_path);

}  // namespace pack
