// The distribution builder's rules, apart from its command line: reading a
// manifest, the names a stored file may have, filling in and writing the
// part table, and listing and checking a distribution. Every failure is a
// fault thrown with the message the user is shown; a half-written output is
// removed on the way out.
#pragma once

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/parttable.h"

namespace pack {

namespace fs = std::filesystem;

// What stops a command, worded for the user (without the "pebblepack: ").
struct fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The names a stored file may have, how bytes read from a file are shown,
// and the rules a table keeps are the launcher's own (parttable.h); the
// builder holds a manifest to the same.
using ::escaped;
using ::namefault;
using ::sameletters;
using ::shown;
using ::tablefaults;

// ---- the manifest (manifest.cpp) -------------------------------------------

// Opens path to read without waiting, so that a FIFO or a device is refused
// at once, unread: a descriptor of a regular file, or -1 with why set to
// what the user is told ("not a regular file", or the error).
int openregular(const std::string& path, std::string& why);

// Everything fd holds, read to its end; fd is closed. A read error is a
// fault about what (e.g. "the launcher ") at path.
std::string readwhole(int fd, const std::string& path, const std::string& what);

// A file a manifest names. It is held open from the moment its size is
// known until it has been copied, so what is copied is what was measured.
struct source {
    std::string path;  // as the manifest gives it
    fs::path where;    // relative to the manifest's folder
    std::string name;  // the stored name: the file's own
    int line = 0;
    int fd = -1;
    uint64_t size = 0;

    source() = default;
    source(source&& o) noexcept;
    source& operator=(source&&) = delete;
    source(const source&) = delete;
    ~source();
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

// Opens every file and takes its size; a file that is no regular file, or
// whose size the table cannot hold, is a fault.
void openfiles(manifest& m);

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

// A file being written to take out's place: unnamed until it is whole
// where the file system allows, else under a scratch name beside out that
// is removed on every way out, an error, an exception or a signal that
// ends the program, until finish puts the file in out's place.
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
    // Gives the file the mode of a new program, syncs it and puts it in
    // out's place, replacing whatever out was.
    void finish();

private:
    [[noreturn]] void failed() const;
    void restoresignals();
    std::string out_;
    std::string scratch_;
    int fd_ = -1;
    std::vector<int> endings_;
    std::vector<struct sigaction> saved_;  // one an ending signal, then SIGXFSZ's
};

// A fault when out is a file the pack reads (one the manifest names, the
// manifest or the launcher: the same file, or the same path once resolved),
// or leads to something that is no regular file.
void checkoutput(const manifest& m, const std::string& launcher_path, const std::string& out);

// Builds out from the manifest at manifest_path and the launcher at
// launcher_path; says what it wrote on standard output.
void packdistribution(const std::string& manifest_path, const std::string& out, const std::string& launcher_path);

// ---- progress (progress.cpp) ----------------------------------------------

// Work below this many bytes is over before anyone waits for it.
constexpr uint64_t PROGRESS_LEAST = 4u << 20;

// The line that shows done of total bytes of what ("writing er-rondo.exe"),
// cut to width columns: "pebblepack: writing er-rondo.exe  42%  12/29 MB".
std::string progressline(const std::string& what, uint64_t done, uint64_t total, int width);

// A progress line on standard error, rewritten in place as work of total
// bytes goes on; drawn only when standard error is a terminal and the work
// is at least PROGRESS_LEAST bytes. Cleared by clear() and at the end.
class progress {
public:
    progress(std::string what, uint64_t total);
    ~progress();
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;

    void advance(uint64_t n);
    // Takes the line away (before other output); the next advance draws it again.
    void clear();

private:
    std::string what_;
    uint64_t total_;
    uint64_t done_ = 0;
    bool shown_ = false;
    int drawn_ = -1;    // the percentage on the line, -1 when there is none
    size_t length_ = 0;  // the columns the line takes
};

// ---- checking (check.cpp) --------------------------------------------------

// A distribution being read, by offset: its table, the walk of it, and what
// is wrong with where the table lies.
struct distribution {
    std::string path;
    int fd = -1;
    uint64_t size = 0;
    uint64_t at = 0;  // offset of the table
    part_table table{};
    std::vector<part_entry> entries;
    std::vector<std::string> faults;  // about where the table lies

    distribution() = default;
    distribution(const distribution&) = delete;
    distribution& operator=(const distribution&) = delete;
    ~distribution();
};

// Opens d.path and reads its table: the first marker in the file, which has
// to be the only one within the launcher's own part. A file that cannot be
// read, is no regular file (refused at once, a FIFO or a device unread) or
// holds no table is a fault.
void opendistribution(distribution& d);

// Up to n bytes of d at offset into p; fewer only where the file ends. A
// read error is a fault.
size_t readat(const distribution& d, char* p, size_t n, uint64_t offset);

// Every fault --check finds short of reading the stored files: in the table,
// in where it lies, and in the file's size.
std::vector<std::string> layoutfaults(const distribution& d);

// What --list and --check print, every byte read from the file escaped;
// their results are the exit code.
int listdistribution(const std::string& path);
int checkdistribution(const std::string& path);

// ---- extracting (extract.cpp) ----------------------------------------------

// Writes the stored files of the distribution at path into dir, made when
// missing, printing each name as --list shows it; runs nothing. A table
// --check finds fault with, a file in the way (named, without regard to
// case) or a checksum that does not match is a fault, and then nothing is
// left of the extraction. No file is overwritten or written through a link.
int extractdistribution(const std::string& path, const std::string& dir);

}  // namespace pack
