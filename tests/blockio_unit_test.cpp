// Block reads and writes on the streams: the same bytes and the same failures
// as a byte at a time, across buffer boundaries, in text and binary.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/checksum.h"
#include "platform/console.h"
#include "platform/host/quietthread.h"
#include "platform/internal.h"
#include "harness.h"

using namespace harness;

namespace {

constexpr size_t BUF = dos::detail::STREAM_BUF;

class Blocks : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        fs::current_path(dir_.path);
    }
    void TearDown() override { fs::current_path(old_); }

    // The whole stream read in pieces of chunk bytes.
    static std::string readchunks(const char* name, const char* mode, size_t chunk) {
        dos::FILE* f = dos::fopen(name, mode);
        EXPECT_NE(f, nullptr) << name;
        std::string all, piece(chunk, '\0');
        for (;;) {
            size_t n = dos::fread(piece.data(), 1, chunk, f);
            all.append(piece, 0, n);
            if (n < chunk) break;
        }
        EXPECT_EQ(dos::fread(piece.data(), 1, chunk, f), 0u) << "more after a short read";
        EXPECT_EQ(dos::fgetc(f), dos::EOF_);
        dos::fclose(f);
        return all;
    }

    static void writechunks(const char* name, const char* mode, const std::string& bytes, size_t chunk) {
        dos::FILE* f = dos::fopen(name, mode);
        ASSERT_NE(f, nullptr) << name;
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            size_t n = std::min(chunk, bytes.size() - at);
            ASSERT_EQ(dos::fwrite(bytes.data() + at, 1, n, f), n) << "at " << at;
        }
        ASSERT_EQ(dos::fclose(f), 0);
    }

    tempdir dir_;
    fs::path old_;
};

// Fails writes past limit bytes of a file as a full disk does, while it lives.
struct filelimit {
    rlimit old{};
    void (*oldsignal)(int);
    explicit filelimit(rlim_t limit) {
        oldsignal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit lim = old;
        lim.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~filelimit() {
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldsignal);
    }
};

}  // namespace

TEST_F(Blocks, ShortReadsAtTheEndGiveTheWholeItemsAndThenNothing) {
    struct {
        size_t stored, size, count, items;
    } cases[] = {
        {10, 1, 20, 10},
        {10, 4, 5, 2},  // the part item's two bytes are consumed all the same
        {10, 10, 1, 1},
        {10, 11, 1, 0},
        {0, 1, 2000, 0},
        {2 * BUF + 5, 1, 3 * BUF, 2 * BUF + 5},  // past the read-ahead, straight into the caller
        {2 * BUF + 5, BUF, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << " bytes, " << c.count << " of " << c.size);
        std::string stored = noise(c.stored, 7);
        spit("f", stored);
        dos::FILE* f = dos::fopen("f", "rb");
        ASSERT_NE(f, nullptr);
        std::string got(c.size * c.count, '\0');
        ASSERT_EQ(dos::fread(got.data(), c.size, c.count, f), c.items);
        EXPECT_EQ(got.substr(0, c.stored), stored.substr(0, c.size * c.count));
        EXPECT_EQ(dos::fread(got.data(), 1, 1, f), 0u);
        EXPECT_EQ(dos::fgetc(f), dos::EOF_);
        dos::fclose(f);
    }
}

TEST_F(Blocks, BlocksOfEverySizeCarryTheSameBytesAcrossBufferBoundaries) {
    std::string bytes = noise(2 * BUF + 777, 11);
    spit("src", bytes);
    for (size_t chunk : {size_t{1}, size_t{2000}, BUF - 1, BUF, BUF + 3, 3 * BUF}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << chunk);
        EXPECT_EQ(readchunks("src", "rb", chunk), bytes);
        writechunks("dst", "wb", bytes, chunk);
        EXPECT_EQ(slurp("dst"), bytes);
    }
}

TEST_F(Blocks, TextStreamsKeepTheirByteRules) {
    // A CR at the end of the first read-ahead, a Ctrl-Z well into the second.
    std::string lines = std::string(BUF - 1, 'a') + "\r\nb\r\n" + std::string(3000, 'c');
    struct {
        std::string stored, text;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"one\x1Atwo", "one"},
        {"\r\r\r", ""},
        {lines, std::string(BUF - 1, 'a') + "\nb\n" + std::string(3000, 'c')},
        {lines + "\x1A" + "after", std::string(BUF - 1, 'a') + "\nb\n" + std::string(3000, 'c')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored.size() << " bytes stored");
        spit("f", c.stored);
        for (size_t chunk : {size_t{1}, size_t{2000}, 2 * BUF}) EXPECT_EQ(readchunks("f", "rt", chunk), c.text);
        EXPECT_EQ(readchunks("f", "rb", 2000), c.stored);
    }
    // Every LF written becomes CR LF, a buffer's worth of them too.
    std::string text = std::string(BUF, '\n') + "x\ny";
    std::string stored = std::string(2 * BUF, '\0');
    for (size_t k = 0; k < BUF; ++k) stored[2 * k] = '\r', stored[2 * k + 1] = '\n';
    stored += "x\r\ny";
    for (size_t chunk : {size_t{1}, size_t{2000}, 2 * BUF}) {
        writechunks("t", "wt", text, chunk);
        EXPECT_EQ(slurp("t"), stored) << "pieces of " << chunk;
    }
}

TEST_F(Blocks, ByteAndBlockCallsMixOnOneStream) {
    std::string bytes = noise(BUF + 5000, 5);
    spit("src", bytes);
    dos::FILE* in = dos::fopen("src", "rb");
    dos::FILE* out = dos::fopen("dst", "wb");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    std::string got;
    std::string block(BUF, '\0');
    auto byte = [&] {
        int c = dos::fgetc(in);
        ASSERT_NE(c, dos::EOF_);
        got += static_cast<char>(c);
        ASSERT_EQ(dos::fputc(c, out), c);
    };
    auto blockof = [&](size_t n) {
        ASSERT_EQ(dos::fread(block.data(), 1, n, in), n);
        got.append(block, 0, n);
        ASSERT_EQ(dos::fwrite(block.data(), 1, n, out), n);
    };
    byte();
    byte();
    blockof(2000);
    byte();
    blockof(BUF - 2003);  // up to the end of the first read-ahead
    byte();
    blockof(2000);
    while (got.size() < bytes.size()) byte();
    EXPECT_EQ(dos::fgetc(in), dos::EOF_);
    EXPECT_EQ(got, bytes);
    dos::fclose(in);
    ASSERT_EQ(dos::fclose(out), 0);
    EXPECT_EQ(slurp("dst"), bytes);
}

TEST_F(Blocks, AWriteErrorInsideABlockStopsItWhereBytesWouldStop) {
    // One buffer cannot be written whole: the flush that meets the refusal
    // fails the stream, when that buffer is full. A byte at a time, the
    // first refused is the byte after it, and the block holding it takes
    // only the bytes before. The file holds what the host took, late in a
    // file as early.
    struct {
        const char* name;
        size_t failing;  // the buffer the host refuses, from 0
    } ways[] = {
        {"the second buffer", 1},
        {"a later buffer", 6},
    };
    for (const auto& way : ways) {
        const size_t limit = way.failing * BUF + 1000;
        const size_t stop = (way.failing + 1) * BUF;
        size_t stop_block = stop / 2000;
        size_t taken = stop - stop_block * 2000;
        struct {
            size_t size, count, items;
        } cases[] = {
            {1, 2000, taken},
            {16, 125, taken / 16},
            {2000, 1, 0},
        };
        std::string block = noise(2000, 3);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.count << " of " << c.size << ", " << way.name);
            filelimit limited(limit);
            dos::FILE* f = dos::fopen("full", "wb");
            ASSERT_NE(f, nullptr);
            for (size_t k = 0; k < stop_block; ++k)
                ASSERT_EQ(dos::fwrite(block.data(), c.size, c.count, f), c.count);
            EXPECT_EQ(dos::fwrite(block.data(), c.size, c.count, f), c.items);
            EXPECT_EQ(dos::fwrite(block.data(), c.size, c.count, f), 0u);
            EXPECT_EQ(dos::fputc('x', f), dos::EOF_);
            EXPECT_EQ(dos::fclose(f), dos::EOF_);
            std::string expect;
            while (expect.size() < limit) expect += block;
            EXPECT_EQ(slurp("full"), expect.substr(0, limit));
        }
    }
    // A block larger than the buffer goes straight out, and says what went.
    filelimit limit(BUF + 1000);
    std::string big = noise(3 * BUF, 4);
    dos::FILE* f = dos::fopen("big", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos::fwrite(big.data(), 1, big.size(), f), BUF + 1000);
    EXPECT_EQ(dos::fclose(f), dos::EOF_);
    EXPECT_EQ(slurp("big"), big.substr(0, BUF + 1000));
}

TEST_F(Blocks, EdgeCases) {
    char buf[16] = {};
    EXPECT_EQ(dos::fread(buf, 1, 16, nullptr), 0u);
    EXPECT_EQ(dos::fwrite(buf, 1, 16, nullptr), 0u);
    EXPECT_EQ(dos::fread(buf, 1, 16, dos::std_out), 0u);
    spit("f", "hello");
    dos::FILE* r = dos::fopen("f", "rb");
    dos::FILE* w = dos::fopen("g", "wb");
    EXPECT_EQ(dos::fread(buf, 0, 16, r), 0u);
    EXPECT_EQ(dos::fwrite(buf, 1, 5, r), 0u);
    EXPECT_EQ(dos::fread(buf, 1, 5, w), 0u);
    EXPECT_EQ(dos::fwrite(buf, 0, 5, w), 0u);
    EXPECT_EQ(dos::fread(buf, 1, 0, r), 0u);
    EXPECT_EQ(dos::fgetc(r), 'h');  // nothing consumed by the empty reads
    dos::fclose(r);
    dos::fclose(w);
    EXPECT_EQ(slurp("g"), "");
    // Standard output shows the bytes at the cursor, LF as CR LF.
    dos::textmode(3);
    dos::clrscr();
    dos::gotoxy(10, 1);
    EXPECT_EQ(dos::fwrite("a\nbc", 2, 2, dos::std_out), 2u);
    EXPECT_EQ(dos::pc().text[0][9].ch, 'a');
    EXPECT_EQ(dos::pc().text[1][0].ch, 'b');
    EXPECT_EQ(dos::pc().text[1][1].ch, 'c');
}

namespace {

// The program's own threads (the whole check's) take no signal: each one
// the program gets must reach its own thread, where the handlers expect it.
TEST(QuietThreads, TakeNoSignal) {
    sigset_t seen;
    sigemptyset(&seen);
    std::thread t;
    ASSERT_TRUE(host::startquiet(t, [&] { ::pthread_sigmask(SIG_SETMASK, nullptr, &seen); }));
    t.join();
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGWINCH, SIGUSR1, SIGALRM})
        EXPECT_EQ(sigismember(&seen, sig), 1) << sig;
    sigset_t now;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGINT), 0) << "the program's own mask changed";
}

// The CRC-32 of stretches of a file, straight from the file and side by
// side: the same values as the bytes' own wherever a stretch begins and
// however long it is, the stream left where it was, and the first stretch
// past the end named.
TEST_F(Blocks, FileCrcsOfStretchesMatchTheBytesAndLeaveTheStream) {
    std::string bytes(5u << 20, '\0');
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 2654435761u) >> 13);
    writechunks("big", "wb", bytes, 1u << 20);
    dos::FILE* f = dos::fopen("big", "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(dos::fgetc(f), static_cast<unsigned char>(bytes[0]));
    // Page-aligned and not, inside one 2 MiB piece and across two or three,
    // whole pieces, empty (at the end too), and up to the file's last byte.
    auto size = static_cast<long long>(bytes.size());
    std::vector<long long> at{0, 0, 0, 4096, 4095, (2 << 20) - 7, 123457, size - 1, 0, 3, size};
    std::vector<uint64_t> n{0, 1, bytes.size(), 8192, 3, 14, (4u << 20) + 11, 1, 4u << 20, 2u << 20, 0};
    std::vector<uint32_t> crcs(at.size());
    ASSERT_EQ(dos::filecrcs(f, static_cast<int>(at.size()), at.data(), n.data(), crcs.data()), -1);
    for (size_t k = 0; k < at.size(); ++k)
        EXPECT_EQ(crcs[k], dos::crc32(0, reinterpret_cast<const unsigned char*>(bytes.data()) + at[k], n[k]))
            << at[k] << "+" << n[k];

    // The first stretch the file cannot give is named, whichever thread took it.
    at = {0, static_cast<long long>(bytes.size()) - 2, -1, 5};
    n = {10, 3, 1, 10};
    crcs.assign(at.size(), 0);
    EXPECT_EQ(dos::filecrcs(f, 4, at.data(), n.data(), crcs.data()), 1);
    EXPECT_EQ(dos::fgetc(f), static_cast<unsigned char>(bytes[1])) << "the stream moved";
    dos::fclose(f);
}

}  // namespace
