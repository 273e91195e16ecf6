// The host's reads and writes that a signal never cuts short: a pipe kept
// full while signals rain on both ends still carries every byte, in order.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "platform/host/fdio.h"

namespace {

std::atomic<int> interruptions{0};
void counted(int) { interruptions.fetch_add(1, std::memory_order_relaxed); }

// SIGUSR2 taken by counted, with interrupted calls left interrupted, while
// it lives.
struct interrupting {
    struct sigaction saved {};
    interrupting() {
        struct sigaction sa {};
        sa.sa_handler = counted;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: a blocked read or write answers EINTR
        sigaction(SIGUSR2, &sa, &saved);
    }
    ~interrupting() { sigaction(SIGUSR2, &saved, nullptr); }
};

TEST(HostIo, APipeCarriesEveryByteWhileSignalsInterruptBothEnds) {
    interrupting on;
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // Many times the pipe's room, so that the writer blocks again and again.
    std::string bytes(4u << 20, '\0');
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 131 + k / 7);
    size_t written = 0;
    std::thread writer([&] {
        written = host::writeall(p[1], bytes.data(), bytes.size());
        ::close(p[1]);  // the reader's next read sees the end
    });
    pthread_t reader = pthread_self();
    std::atomic<bool> done{false};
    std::thread pester([&] {
        while (!done.load()) {
            pthread_kill(writer.native_handle(), SIGUSR2);
            pthread_kill(reader, SIGUSR2);
            std::this_thread::yield();
        }
    });
    std::string got;
    char chunk[4096];
    int given_up = 0;  // reads that answered EINTR: drained on, so the writer never waits for ever
    for (;;) {
        ssize_t n = host::readsome(p[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            ++given_up;
            continue;
        }
        if (n <= 0) break;
        got.append(chunk, static_cast<size_t>(n));
    }
    done.store(true);
    pester.join();
    writer.join();
    ::close(p[0]);
    EXPECT_EQ(given_up, 0) << "reads gave up on a signal";
    EXPECT_EQ(written, bytes.size());
    EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes came through";
    EXPECT_GT(interruptions.load(), 0);
}

}  // namespace
