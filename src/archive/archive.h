// Reading a distribution without running it, for pebblepack and for the
// distribution itself: listing its table, checking it against its table and
// its checksums, and extracting its stored files, with a progress line for
// long work. Every failure is a fault thrown with the message the user is
// shown, which the command's name goes before.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/escaping.h"
#include "launcher/parttable.h"

namespace archive {

namespace fs = std::filesystem;

// What stops a command, worded for the user (without the command's name).
struct fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The names a stored file may have, how bytes read from a file are shown,
// and the rules a table keeps are the launcher's own (parttable.h).
using ::escaped;
using ::namefault;
using ::sameletters;
using ::shown;
using ::tablefaults;

// "1 file", "2 files": a count of things.
std::string counted(uint64_t n, const std::string& thing);

// How much a command says: QUIET only its errors (-q), VERBOSE each file as
// it goes (-v).
enum talk_t { QUIET, NORMAL, VERBOSE };
inline talk_t talk = NORMAL;

// The name the command's messages and its progress line begin with.
inline std::string command_name = "pebblepack";

// Opens path to read without waiting, so that a FIFO or a device is refused
// at once, unread: a descriptor of a regular file (its size in *size when
// asked), or -1 with why set to what the user is told ("not a regular
// file", or the error).
int openregular(const std::string& path, std::string& why, uint64_t* size = nullptr);

// ---- all-or-nothing output (output.cpp) ------------------------------------

// What an output makes, unlinked newest first on every way out but keep(),
// an ending signal's handler included, which never sees half a record: each
// is made with those signals blocked. SIGXFSZ is ignored. One at a time.
class allornothing {
public:
    allornothing();
    ~allornothing();
    allornothing(const allornothing&) = delete;
    allornothing& operator=(const allornothing&) = delete;

    // An O_TMPFILE file in folder (relative to dirfd), whose inode the kernel
    // frees, after SIGKILL too, until name() links it in through /proc/self/fd;
    // -1 where the file system has no O_TMPFILE or /proc/self/fd is missing.
    static int openunnamed(int dirfd, const char* folder, int flags, mode_t mode = 0666);

    // Each 0 or a descriptor, or -1 with errno set, and recorded when made.
    // Links the O_TMPFILE file fd in as name, relative to dirfd, by linkat
    // through /proc/self/fd (EEXIST when the name is taken).
    int name(int fd, int dirfd, const std::string& name);
    // Creates name relative to dirfd, new and never through a link.
    int create(int dirfd, const std::string& name, int flags, mode_t mode);
    // A scratch file made by mkstemp at path, whose XXXXXX it fills in.
    int scratch(std::string& path);
    // Makes the folder path.
    int folder(const std::string& path);
    // rename(2)s the recorded file from over to, which is then kept.
    int renameover(const std::string& from, const std::string& to);

    // Everything made stays.
    void keep();

private:
    class blocked;
    void record(int dirfd, const std::string& name, bool folder);
    std::vector<int> sigs_;
    std::vector<struct sigaction> old_;  // one an ending signal, then SIGXFSZ's
    bool kept_ = false;
};

// ---- progress (progress.cpp) ----------------------------------------------

// Work below this many bytes is over before anyone waits for it.
constexpr uint64_t PROGRESS_LEAST = 4u << 20;

// The line that shows done of total bytes of what ("writing er-rondo.exe"),
// cut to width columns: "pebblepack: writing er-rondo.exe  42%  12/29 MB".
// Once seconds of work reach a second, the rate and the time left follow:
// "...  12 of 29 MB  8.0 MB/s  0:02 left".
std::string progressline(const std::string& what, uint64_t done, uint64_t total, int width, double seconds = 0);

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
    std::chrono::steady_clock::time_point start_;
};

// ---- checking (check.cpp) --------------------------------------------------

// A distribution being read, by offset: where its table lies and what it
// says (parttable.h), and the walk of it.
struct distribution {
    std::string path;
    std::string name;  // what messages call it: the path when empty
    int fd = -1;
    layout shape;
    const part_table& table = shape.table;
    const uint64_t& size = shape.size;
    std::vector<part_entry> entries;

    distribution() = default;
    distribution(const distribution&) = delete;
    distribution& operator=(const distribution&) = delete;
    ~distribution();
};

// Opens d.path and reads its table as readlayout does (builtin: the table
// of a bare launcher reading the er-rondo.exe beside it). A file that cannot
// be read, is no regular file (refused at once, a FIFO or a device unread)
// or holds no table is a fault.
void opendistribution(distribution& d, const part_table* builtin = nullptr);

// Up to n bytes of d at offset into p; fewer only where the file ends. A
// read error is a fault.
size_t readat(const distribution& d, char* p, size_t n, uint64_t offset);

// What --check and --extract say of entry e of t, whose bytes came to crc
// and not to the CRC-32 the table gives.
std::string mismatch(const part_table& t, const part_entry& e, uint32_t crc);

// What --list and --check print, every byte read from the file escaped;
// their results are the exit code.
// Messages call the file name, or its path when name is empty; builtin is
// as for opendistribution.
int listdistribution(const std::string& path, const std::string& name = "", const part_table* builtin = nullptr);
int checkdistribution(const std::string& path, const std::string& name = "", const part_table* builtin = nullptr);

// ---- extracting (extract.cpp) ----------------------------------------------

// Writes the stored files of the distribution at path into dir, made when
// missing, printing each name as --list shows it; runs nothing. A table
// --check finds fault with, a file in the way (named, without regard to
// case) or a checksum that does not match is a fault, and then nothing is
// left of the extraction. No file is overwritten or written through a link.
// Only the stored files only names (without regard to case) when it names
// any; a name that is not stored is a fault.
int extractdistribution(const std::string& path, const std::string& dir, const std::string& name = "",
                        const std::vector<std::string>& only = {}, const part_table* builtin = nullptr);

}  // namespace archive
