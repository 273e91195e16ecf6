/*
 * Builds distributions for tests, runs a program on them in a child process and reads back what it
 * left. Entries from table or shippedtable go through writeproduction to disk; runprogram then
 * lays out an output folder, hands the command line to spawn and gathers exit code, stderr, trace
 * and screens into a run. The screen readers decode the files that run lists. The one state shared
 * between calls is run_uid, which ordinaryuser sets for its lifetime and runprogram reads to
 * decide whose rights the child gets.
 */
#include "harness.h"

#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "launcher/parttable.h"
#include "pack/pack.h"
#include "platform/checksum.h"
#include "platform/console.h"

#ifndef PEBBLESIM_PATH
#error "PEBBLESIM_PATH must name the harness binary"
#endif

namespace harness {

// mkdtemp writes the chosen name over the X's in place, so the template has to be a buffer of our
// own, and path is taken from it only afterwards.
tempdir::tempdir() {
    std::string tmpl = (fs::temp_directory_path() / "pebble-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

// The error_code overloads keep a failed removal from throwing out of a destructor. Owner rights
// go back on first, since a test may have taken them from the folder, and its entries could not
// then be removed.
tempdir::~tempdir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
    // runsim and writeproduction keep their output beside the folder they run in.
    fs::remove_all(path.string() + ".out", ec);
    fs::remove(path.string() + ".table", ec);
}

// A xorshift generator: the same seed gives the same bytes again. Its state must not start at
// zero, which it would never leave; the added constant makes seed 0 start at 12345.
std::string noise(size_t size, unsigned seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// The padding is a comment only where a # can begin a word, so the script should end in a newline,
// as recorder's does.
std::string sizedscript(std::string script, size_t size) {
    if (script.size() > size) throw std::runtime_error("script too long for its size");
    script.append(size - script.size(), '#');
    return script;
}

// The listing is written beside the tag's folder, not in it, so it can't be mistaken for a copied
// file. The distribution itself is listed but not copied. PEBBLE_REC comes from runprogram, and a
// size too small for the script throws in sizedscript.
std::string recorder(const std::string& tag, size_t size) {
    std::string s =
        "d=\"$PEBBLE_REC/" + tag + "\"\n"
        "mkdir -p \"$d\"\n"
        "ls -a > \"$d.ls\"\n"
        "for f in *; do [ \"$f\" = " + std::string(DIST_NAME) + " ] || cp \"$f\" \"$d/\"; done\n"
        "exit 0\n";
    return sizedscript(s, size);
}

// Entry 0 stands before the groups and gets noise; entry 1 and the first stored file after a mark
// get recorders. So files a, b, c, a mark, then d become noise, recorder g1, noise, the mark,
// recorder g2. Marks in a row still start just one group, as groupstart stays set until a file
// takes it.
std::vector<entry> table(const std::vector<std::pair<uint32_t, std::string>>& sizes) {
    std::vector<entry> out;
    bool groupstart = false;
    int group = 0;
    unsigned seed = 1;
    for (size_t k = 0; k < sizes.size(); ++k) {
        auto [size, name] = sizes[k];
        if (name.empty() || name == GROUP_END_NAME) {
            out.push_back({size, name, {}});
            groupstart = true;
            continue;
        }
        if (k == 1 || groupstart) {
            std::string id = "g";
            id += std::to_string(++group);
            out.push_back({size, name, recorder(id, size)});
            groupstart = false;
        } else {
            // The seed moves on with each data file, so two files of equal size still differ and a
            // mix-up shows.
            out.push_back({size, name, noise(size, seed++)});
        }
    }
    return out;
}

// The end entry is given an empty name, which is how table and writeproduction recognise it.
std::vector<entry> shippedtable() {
    std::vector<std::pair<uint32_t, std::string>> sizes;
    for (const part_entry& e : walkparts(parts))
        sizes.push_back({e.size, e.kind == PART_TABLE_END ? std::string() : nameat(parts, e.index)});
    return table(sizes);
}

// A mark adds a line to the table but no bytes to the distribution: a 5-byte file a gives "5 a",
// an end mark its number alone. The table lies beside dir, so it doesn't turn up among the files a
// test lists there.
fs::path writeproduction(const fs::path& dir, const std::vector<entry>& entries) {
    std::string dist, tab;
    for (const auto& e : entries) {
        dist += e.bytes;
        tab += std::to_string(e.size) + (e.name.empty() ? "" : " " + e.name) + "\n";
    }
    spit(dir / DIST_NAME, dist);
    fs::path t = dir.parent_path() / (dir.filename().string() + ".table");
    spit(t, tab);
    return t;
}

// An error in asking counts as no room. The spare is 1 GiB.
bool roomfor(const fs::path& dir, uint64_t bytes) {
    std::error_code ec;
    fs::space_info room = fs::space(dir, ec);
    // Some room to spare beyond the copy, for the rest of the tests.
    return !ec && room.available > bytes + (uint64_t{1} << 30);
}

void packlongfile(const fs::path& src, const fs::path& dir, uint64_t size, const std::string& launcher) {
    const std::pair<std::string, std::string> small[] = {
        {"part1.exe", "exit 0\n"}, {"part1a", noise(3000, 1)}, {"egavga.bgi", noise(5000, 2)}};
    fs::create_directories(src);
    fs::create_directories(dir);
    std::string files;
    for (const auto& [name, bytes] : small) {
        spit(src / name, bytes);
        files += bytes;
    }
    // resize_file needs a file that exists, hence the empty one first.
    spit(src / "part1b", "");
    fs::resize_file(src / "part1b", size);
    spit(src / "manifest", "part1.exe part1a egavga.bgi part1b\n");

    pack::manifest m = pack::readmanifest((src / "manifest").string());
    pack::checkmanifest(m);
    pack::measurefiles(m);
    pack::launcher_image self = pack::readlauncher(launcher);
    part_table t = pack::filltable(m, self.bytes.size());
    // The CRC slots follow the manifest's order from 1: the three small files here, the long one
    // in slot 4. Slot 0 stays as filltable left it.
    for (int k = 1; k <= 3; ++k) {
        const std::string& b = small[k - 1].second;
        t.crcs[k] = dos::crc32(0, reinterpret_cast<const unsigned char*>(b.data()), b.size());
    }
    // The long file's CRC is carried on over blocks of 1 MiB of zeros, the last one cut to what is
    // left, so the file is never read or held in memory.
    const std::vector<unsigned char> zeros(1 << 20, 0);
    uint32_t crc = 0;
    for (uint64_t left = size; left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        crc = dos::crc32(crc, zeros.data(), n);
        left -= n;
    }
    t.crcs[4] = crc;
    // Taken once the last part's CRC is in, as it is computed from the table as it stands.
    t.table_crc = tablecrc(t);
    // The table overwrites bytes inside the launcher's image, whose length, already given to
    // filltable, must not change.
    std::memcpy(self.bytes.data() + self.at, &t, sizeof t);
    fs::path out = dir / DIST_NAME;
    spit(out, self.bytes + files);
    fs::resize_file(out, self.bytes.size() + files.size() + size);
    fs::permissions(out, fs::perms::owner_all);
}

// A file that can't be opened reads as empty. runprogram relies on this for a trace that was never
// written, and runningin for a process that has just gone.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A string longer than size is cut to it.
std::string padded(std::string bytes, size_t size) {
    bytes.resize(size, '\0');
    return bytes;
}

run runsim(const fs::path& dir, const std::vector<std::string>& args, const fs::path& table,
           const environment& env, const fs::path& out) {
    return runprogram(PEBBLESIM_PATH, dir, args, table, env, out);
}

namespace {

// The user ordinaryuser runs programs as, or -1: the tests' own.
constexpr uid_t NOBODY = 65534;
int run_uid = -1;

// Links are changed themselves and not followed, so nothing outside p gets a new owner through
// one.
void chownall(const fs::path& p, uid_t uid) {
    std::vector<fs::path> all{p};
    if (fs::is_directory(fs::symlink_status(p)))
        for (const auto& e : fs::recursive_directory_iterator(p)) all.push_back(e.path());
    for (const auto& f : all)
        if (::lchown(f.c_str(), uid, uid) != 0) throw std::runtime_error("cannot chown " + f.string());
}

}  // namespace

// Does nothing unless the tests run as root. The owner is changed once, here: files a test adds to
// dir later stay root's, so dir should be filled first.
ordinaryuser::ordinaryuser(const fs::path& dir) {
    if (::geteuid() != 0) return;
    chownall(dir, NOBODY);
    run_uid = static_cast<int>(NOBODY);
}

// Sets run_uid back to the tests' own whatever it was before, so these objects are not to be
// nested.
ordinaryuser::~ordinaryuser() { run_uid = -1; }

// The output folder is emptied first, or screens of an earlier run would be counted with this
// one's.
run runprogram(const fs::path& program, const fs::path& dir, const std::vector<std::string>& args,
               const fs::path& table, const environment& env, const fs::path& out) {
    run r;
    fs::path base = out.empty() ? dir.parent_path() / (dir.filename().string() + ".out") : out;
    fs::remove_all(base);
    fs::create_directories(base / "screens");
    fs::create_directories(base / "rec");
    r.rec = base / "rec";
    std::vector<std::string> argv = {program.string(), "--trace", (base / "trace").string(), "--screens",
                                     (base / "screens").string()};
    if (run_uid >= 0) {
        // A copy the user can reach: the build may lie in a folder only root enters.
        fs::path copy = base / program.filename();
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
        argv[0] = copy.string();
        // Comes after the folders and the copy are made, so that the user owns them all and can
        // write its trace and screens.
        chownall(base, static_cast<uid_t>(run_uid));
        const std::string id = std::to_string(run_uid);
        // The "--" ends setpriv's own options; what follows is the program and its arguments.
        argv.insert(argv.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
    }
    if (!table.empty()) {
        argv.push_back("--table");
        argv.push_back(table.string());
    }
    argv.insert(argv.end(), args.begin(), args.end());
    // spawn applies the pairs in order, so the caller's, put last, win over these two.
    environment all = {{"COMSPEC", ""}, {"PEBBLE_REC", r.rec.string()}};
    all.insert(all.end(), env.begin(), env.end());
    r.code = spawn(argv, dir, {}, base / "stderr", all);
    r.err = slurp(base / "stderr");
    std::istringstream t(slurp(base / "trace"));
    for (std::string line; std::getline(t, line);) r.trace.push_back(line);
    for (const auto& e : fs::directory_iterator(base / "screens")) r.screens.push_back(e.path());
    // A directory is read in no set order; screentext needs the last screen at the end.
    std::sort(r.screens.begin(), r.screens.end());
    return r;
}

// The child changes folder before it opens out and err, so relative paths, argv[0] among them, are
// taken from cwd. Its own failures show as exit codes: 120 for the folder, 122 for a redirection,
// 127 for a program that can't be started. It leaves by _exit, so the parent's exit handlers don't
// run twice.
int spawn(std::vector<std::string> argv, const fs::path& cwd, const fs::path& out, const fs::path& err,
          const std::vector<std::pair<std::string, std::string>>& env) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(120);
        if (!out.empty() && !std::freopen(out.c_str(), "w", stdout)) ::_exit(122);
        if (!err.empty() && !std::freopen(err.c_str(), "w", stderr)) ::_exit(122);
        for (const auto& [name, value] : env) {
            if (value.empty()) ::unsetenv(name.c_str());
            else ::setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        ::execvp(cargv[0], cargv.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs; only that case is tried again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A quote can't stand inside single quotes, so each one closes them, adds an escaped quote and
// opens them again: a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Searches from the end and passes over screens that aren't JSON, so graphics screens written
// later don't matter. Without a text screen the result is empty.
std::string screentext(const run& r) {
    for (auto it = r.screens.rbegin(); it != r.screens.rend(); ++it)
        if (it->extension() == ".json") {
            std::string all;
            for (auto& row : readtext(*it).rows) all += row;
            return all;
        }
    return {};
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<int> runningin(const fs::path& dir, const std::vector<int>& except) {
    std::vector<int> pids;
    std::error_code ec;
    // The cwd links in /proc hold resolved paths, so dir must be resolved too. If that fails want
    // is empty, as is an unreadable link, and the test of e2 below keeps the two from matching.
    const fs::path want = fs::canonical(dir, ec);
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code e2;
        if (fs::read_symlink(e.path() / "cwd", e2) != want || e2) continue;
        std::string stat = slurp(e.path() / "stat");
        // The command name in parentheses may itself hold spaces or a parenthesis, so the last one
        // is sought. In "123 (sh) S" it is at 7 and the state letter at 9.
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z') continue;
        const int pid = std::atoi(name.c_str());
        if (std::find(except.begin(), except.end(), pid) == except.end()) pids.push_back(pid);
    }
    return pids;
}

// Looks at least once, even with a limit of zero, then every 20 ms. The pids returned are those of
// the last look, the ones sent SIGKILL.
std::vector<int> leftrunning(const fs::path& dir, const std::vector<int>& except, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    std::vector<int> left = runningin(dir, except);
    while (!left.empty() && std::chrono::steady_clock::now() < until) {
        ::usleep(20'000);
        left = runningin(dir, except);
    }
    for (int pid : left) ::kill(pid, SIGKILL);
    return left;
}

namespace {

// The byte offsets of each character of a UTF-8 string.
std::vector<size_t> charstarts(const std::string& s) {
    // Bytes of the form 10xxxxxx continue a character and are skipped. For "aéb" the result is 0,
    // 1, 3 and the end, 4, which lets text reach the last character.
    std::vector<size_t> at;
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) at.push_back(i);
    at.push_back(s.size());
    return at;
}

}  // namespace

// Columns count characters, not bytes: in "aéb", column 2 for one character runs from byte 1 to 3.
// A cell outside the row throws, through at.
std::string textscreen::text(int r, int c, int n) const {
    const std::string& s = rows.at(static_cast<size_t>(r - 1));
    auto at = charstarts(s);
    size_t from = at.at(static_cast<size_t>(c - 1));
    size_t to = at.at(static_cast<size_t>(c - 1 + n));
    return s.substr(from, to - from);
}

// Each cell has two hex digits, so column 3 is read from offset 4; "1F" gives 31.
int textscreen::attr(int r, int c) const {
    return std::stoi(attrs.at(static_cast<size_t>(r - 1)).substr(static_cast<size_t>(c - 1) * 2, 2), nullptr, 16);
}

textscreen readtext(const fs::path& p) {
    auto j = nlohmann::json::parse(slurp(p));
    textscreen t;
    // The cursor is stored column first.
    t.col = j["cursor"][0];
    t.row = j["cursor"][1];
    for (auto& r : j["rows"]) t.rows.push_back(r);
    for (auto& a : j["attrs"]) t.attrs.push_back(a);
    return t;
}

// Opens the file twice: libpng's simplified interface checks the size, then the row reader fetches
// the palette indices, which the first would turn into colours.
graphicsscreen readgraphics(const fs::path& p) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, p.c_str())) throw std::runtime_error("bad png " + p.string());
    if (img.width != 640 || img.height != 480) throw std::runtime_error("png not 640x480");
    // Read the indices themselves, not colours.
    png_image_free(&img);
    std::FILE* f = std::fopen(p.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    graphicsscreen g;
    g.px.resize(640 * 480);
    // libpng reports errors by jumping back here. The pixel buffer gets its full size before this
    // point, so no jump crosses its construction.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        throw std::runtime_error("png read failed");
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // Spreads pixels of 1, 2 or 4 bits to a byte each, so that a row fills its 640 bytes.
    if (png_get_bit_depth(png, info) < 8) png_set_packing(png);
    for (int y = 0; y < 480; ++y) png_read_row(png, g.px.data() + static_cast<size_t>(y) * 640, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return g;
}

// On failure *w and *h are left untouched, so the caller must check for an empty result first.
std::vector<uint32_t> readpng(const fs::path& p, int* w, int* h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, p.c_str())) return {};
    // In memory the bytes run blue, green, red, alpha; on a little-endian machine 33 22 11 FF
    // reads as 0xFF112233.
    img.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> px(static_cast<size_t>(img.width) * img.height);
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
    *w = static_cast<int>(img.width);
    *h = static_cast<int>(img.height);
    return px;
}

}  // namespace harness
