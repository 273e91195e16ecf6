// Runs the launcher as a user does: pebblesim as its own process in a fresh
// temporary directory, with a distribution built for the test.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace harness {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end of the test.
struct tempdir {
    fs::path path;
    tempdir();
    ~tempdir();
    tempdir(const tempdir&) = delete;
    tempdir& operator=(const tempdir&) = delete;
    fs::path operator/(const std::string& name) const { return path / name; }
};

// One entry of a part table: a stored file, or a mark (RUN_MARK with the
// name GROUP_END_NAME, END_MARK with no name) that stores nothing.
struct entry {
    uint32_t size;
    std::string name;
    std::string bytes;  // exactly size bytes for a stored file, empty for a mark
};

// Bytes of a given length that differ from file to file.
std::string noise(size_t size, unsigned seed);

// A shell script made exactly size bytes long by a comment at its end, for
// a stored file of that size; throws when the script is longer.
std::string sizedscript(std::string script, size_t size);

// A shell script of exactly size bytes that copies every file it finds in
// its directory into $PEBBLE_REC/<tag>/ and lists them in $PEBBLE_REC/<tag>.ls.
std::string recorder(const std::string& tag, size_t size);

// The table the launcher is built with, with recorders as the five programs and noise as data.
std::vector<entry> shippedtable();

// Builds entries from (size, name) pairs: recorders for each group's first
// entry, noise for the rest, marks where the size and name say so.
std::vector<entry> table(const std::vector<std::pair<uint32_t, std::string>>& sizes);

// Writes er-rondo.exe (every stored file back to back) into dir and the
// table file for --table; returns the table file's path.
fs::path writeproduction(const fs::path& dir, const std::vector<entry>& entries);

// A production of one group whose last stored file is size bytes of zeros,
// its sources made in src, packed into dir as pebblepack packs it behind the
// launcher at launcher. The zeros are a hole in the source and in the
// distribution, so that a file of a gigabyte costs nothing to make.
void packlongfile(const fs::path& src, const fs::path& dir, uint64_t size, const std::string& launcher);
// True when the file system of dir has room for bytes more: a long file's
// copy is real data on disk, however sparse its source.
bool roomfor(const fs::path& dir, uint64_t bytes);

// s quoted for a POSIX shell, as one word.
std::string quote(const std::string& s);

// Reads a whole file.
std::string slurp(const fs::path& p);
void spit(const fs::path& p, const std::string& bytes);

// bytes with NULs after them to size, as a part of that size in the table.
std::string padded(std::string bytes, size_t size);

struct run {
    int code = -1;
    std::string err;                  // what pebblesim wrote to stderr
    std::vector<std::string> trace;   // the trace lines
    std::vector<fs::path> screens;    // the screen files, in order
    fs::path rec;                     // where the recorders wrote
};

// Variables to set (an empty value unsets one) for a run, after the rest.
using environment = std::vector<std::pair<std::string, std::string>>;

// Runs pebblesim in dir with the given arguments (a trace, a screens folder
// and a recording folder are added, in out: by default DIR.out beside dir,
// emptied first), and returns what it left.
run runsim(const fs::path& dir, const std::vector<std::string>& args, const fs::path& table = {},
           const environment& env = {}, const fs::path& out = {});
// The same with another build of the harness, such as a packed distribution
// that is pebblesim with its table filled in.
run runprogram(const fs::path& program, const fs::path& dir, const std::vector<std::string>& args,
               const fs::path& table = {}, const environment& env = {}, const fs::path& out = {});

// While one lives, runsim and runprogram run the program as an ordinary
// user where the tests run as root: nobody, through setpriv, with the run's
// folder and its output made that user's. Root's writes pass every
// permission, so a test of what a mode refuses needs a user it refuses.
struct ordinaryuser {
    explicit ordinaryuser(const fs::path& dir);
    ~ordinaryuser();
    ordinaryuser(const ordinaryuser&) = delete;
    ordinaryuser& operator=(const ordinaryuser&) = delete;
};

// The text of the last text screen a run wrote, its rows joined as the
// console wraps them: a message that runs past column 80 goes on in the next.
std::string screentext(const run& r);

// Runs argv (argv[0] a path, or a name found on PATH) in cwd (empty: this
// one) with stdout and stderr sent to out and err (empty: kept), after
// setting the env pairs (an empty value unsets the variable), and waits for
// it. Its exit code, or 128 plus the signal that ended it.
int spawn(std::vector<std::string> argv, const fs::path& cwd = {}, const fs::path& out = {},
          const fs::path& err = {}, const std::vector<std::pair<std::string, std::string>>& env = {});

// The names in dir, sorted.
std::vector<std::string> listing(const fs::path& dir);

// The processes working in dir (their current folder), zombies and those of
// except aside: what a run left running there.
std::vector<int> runningin(const fs::path& dir, const std::vector<int>& except = {});
// What still runs in dir once limit has passed, waiting no longer than until
// nothing does; whatever is left is killed, so that a failing test leaves
// nothing running behind it.
std::vector<int> leftrunning(const fs::path& dir, const std::vector<int>& except = {},
                             std::chrono::milliseconds limit = std::chrono::seconds(10));

struct textscreen {
    int col = 0, row = 0;            // cursor, from 1
    std::vector<std::string> rows;   // 25 rows of UTF-8
    std::vector<std::string> attrs;  // 25 rows of 160 hex digits
    // The row's text from column c (from 1), n characters, as UTF-8.
    std::string text(int row, int col, int n) const;
    // The attribute of a cell, from 1.
    int attr(int row, int col) const;
};
textscreen readtext(const fs::path& p);

// A graphics screen: 640x480 colour indices, row by row.
struct graphicsscreen {
    std::vector<uint8_t> px;
    int at(int x, int y) const { return px[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)]; }
};
graphicsscreen readgraphics(const fs::path& p);

// A PNG as 0xAARRGGBB pixels, row by row, its size in *w and *h; empty if
// it cannot be read.
std::vector<uint32_t> readpng(const fs::path& p, int* w, int* h);

}  // namespace harness
