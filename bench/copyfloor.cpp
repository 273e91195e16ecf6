// The floor for unpacking: copies stored files out of a distribution file with
// plain 256 KiB read and write calls into the current directory, then removes
// them, as tar -xf and rm do with an uncompressed tar.
//
//   copyfloor DIST OFFSET NAME SIZE [NAME SIZE ...]
//
// The files lie back to back in DIST from byte OFFSET on.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t CHUNK = 256 * 1024;

[[noreturn]] void fail(const std::string& what) {
    std::perror(what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 != 1) {
        std::fprintf(stderr, "usage: copyfloor DIST OFFSET NAME SIZE [NAME SIZE ...]\n");
        return 2;
    }
    int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0) fail(argv[1]);
    if (::lseek(in, std::strtoll(argv[2], nullptr, 10), SEEK_SET) < 0) fail("lseek");
    static char buffer[CHUNK];
    std::vector<const char*> made;
    for (int a = 3; a < argc; a += 2) {
        const char* name = argv[a];
        unsigned long long left = std::strtoull(argv[a + 1], nullptr, 10);
        int out = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0) fail(name);
        made.push_back(name);
        while (left > 0) {
            size_t want = left < CHUNK ? static_cast<size_t>(left) : CHUNK;
            ssize_t n = ::read(in, buffer, want);
            if (n <= 0) fail("read");
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
                if (w < 0) fail(name);
                done += w;
            }
            left -= static_cast<unsigned long long>(n);
        }
        if (::close(out) != 0) fail(name);
    }
    ::close(in);
    for (const char* name : made)
        if (::unlink(name) != 0) fail(name);
    return 0;
}
