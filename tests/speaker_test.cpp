// The speaker's sound: the square wave, a pulse for every switch-on however
// brief, silence after nosound; first from the wave itself, then through
// SDL's audio to a file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/displays.h"
#include "platform/graphics.h"
#include "platform/display/window/speakerwave.h"

namespace {

constexpr unsigned RATE = 48000;
constexpr unsigned DIVISOR_100HZ = 1193181 / 100;  // 11931, what sound(100) sets

std::vector<int16_t> take(dos::speakerwave& w, size_t n) {
    std::vector<int16_t> s(n);
    w.fill(s.data(), n);
    return s;
}

// The samples at which the signal rises above rest.
std::vector<size_t> rises(const std::vector<int16_t>& s) {
    std::vector<size_t> at;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] > 0 && (i == 0 || s[i - 1] <= 0)) at.push_back(i);
    return at;
}

bool silent(const std::vector<int16_t>& s, size_t from = 0) {
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] != 0) return false;
    return true;
}

TEST(SpeakerWave, HeldOnIsASquareWaveOf100Hz) {
    dos::speakerwave w(RATE);
    w.on(DIVISOR_100HZ);
    auto s = take(w, RATE / 2);
    auto up = rises(s);
    // The switch-on's own pulse first, then the wave.
    size_t slot = w.pulse_samples() + w.rest_samples();
    ASSERT_GE(up.size(), 40u);
    EXPECT_EQ(up[0], 0u);
    EXPECT_EQ(up[1], slot);
    // 1193181 / 11931 Hz is a period of 479.97 samples at 48 kHz.
    for (size_t k = 2; k < up.size(); ++k) {
        size_t period = up[k] - up[k - 1];
        EXPECT_TRUE(period == 479 || period == 480) << "period " << k << " is " << period;
    }
    double mean = static_cast<double>(up.back() - up[1]) / static_cast<double>(up.size() - 2);
    EXPECT_NEAR(mean, RATE * static_cast<double>(DIVISOR_100HZ) / 1193181.0, 0.05);
    // Half high, half low, and swinging both ways.
    size_t high = 0;
    for (size_t i = up[1]; i < up[1] + 480; ++i) high += s[i] > 0;
    EXPECT_NEAR(static_cast<double>(high), 240.0, 1.0);
    EXPECT_EQ(*std::min_element(s.begin() + static_cast<long>(slot), s.end()), -dos::speakerwave::LEVEL);
}

TEST(SpeakerWave, EveryBriefSwitchOnGivesOnePulse) {
    for (unsigned n : {1u, 2u, 6u, 49u}) {
        dos::speakerwave w(RATE);
        for (unsigned k = 0; k < n; ++k) {
            w.on(DIVISOR_100HZ);
            w.off();
        }
        EXPECT_TRUE(w.busy());
        auto s = take(w, RATE);  // a second: room for 200 pulses
        auto up = rises(s);
        EXPECT_EQ(up.size(), n);
        // About a millisecond high each, with rest between.
        for (size_t at : up) {
            size_t len = 0;
            while (at + len < s.size() && s[at + len] > 0) ++len;
            EXPECT_EQ(len, RATE / 1000);
        }
        EXPECT_TRUE(silent(s, up.back() + w.pulse_samples()));
        EXPECT_FALSE(w.busy());
    }
}

TEST(SpeakerWave, SwitchOnsBetweenBuffersAreNotLost) {
    dos::speakerwave w(RATE);
    std::vector<int16_t> all;
    // Clicks come in every gap between buffers, faster than they can sound.
    for (int k = 0; k < 30; ++k) {
        w.on(DIVISOR_100HZ);
        w.off();
        auto s = take(w, 64);
        all.insert(all.end(), s.begin(), s.end());
    }
    auto rest = take(w, RATE);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(rises(all).size(), 30u);
}

TEST(SpeakerWave, SilenceAfterNosound) {
    dos::speakerwave w(RATE);
    w.on(DIVISOR_100HZ);
    take(w, RATE / 10);
    w.off();
    EXPECT_TRUE(silent(take(w, RATE / 10)));
    // A flood of switch-ons is kept to a second of pulses, then silence.
    for (unsigned k = 0; k < 1000; ++k) {
        w.on(DIVISOR_100HZ);
        w.off();
    }
    auto s = take(w, 2 * RATE);
    EXPECT_EQ(rises(s).size(), dos::speakerwave::MAX_OWED);
    EXPECT_TRUE(silent(s, RATE + RATE / 10));
}

// A hush drops the clicks still owed, the one sounding too, and the held
// tone; what comes after it sounds again.
TEST(SpeakerWave, AHushDropsWhatIsOwed) {
    dos::speakerwave w(RATE);
    for (int k = 0; k < 50; ++k) {
        w.on(DIVISOR_100HZ);
        w.off();
    }
    EXPECT_EQ(rises(take(w, 100)).size(), 1u);
    w.on(DIVISOR_100HZ);
    w.drop();
    EXPECT_TRUE(silent(take(w, RATE)));
    EXPECT_FALSE(w.busy());
    w.on(DIVISOR_100HZ);
    w.off();
    EXPECT_EQ(rises(take(w, RATE / 10)).size(), 1u);
}

// Through SDL's audio, with its driver that writes the samples to a file.
class record : public dos::display {
public:
    std::vector<std::string> seen;
    void waitinput(bool, unsigned) override {}
    void notify(dos::event e, int, const std::string&) override {
        seen.push_back(e == dos::event::sound ? "sound" : e == dos::event::nosound ? "nosound" : "other");
    }
    void shutdown() override { seen.push_back("shutdown"); }
};

std::vector<int16_t> readsamples(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

TEST(SpeakerDevice, ClicksAndToneReachTheSoundDevice) {
    auto file = std::filesystem::temp_directory_path() / ("pebble-speaker-" + std::to_string(::getpid()) + ".raw");
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    record inner;
    dos::display* d = dos::withspeaker(&inner);
    if (d == &inner) GTEST_SKIP() << "SDL has no disk audio driver here";
    dos::setdisplay(d);
    // The five clicks and the tone's switch-on are made while the device is
    // paused (as while a group's program runs), so that one fetch takes them
    // all: a fetch between two, on a loaded machine, would sound the later
    // ones a buffer late and no spacing could be asked for.
    d->suspend();
    for (int k = 0; k < 5; ++k) {
        dos::sound(100);
        dos::nosound();
    }
    dos::sound(100);
    d->resume();
    // Held on, and then off, until the device has written 150 ms and 60 ms
    // of samples, not for a fixed time: a busy machine starves the audio
    // thread. The file may lag what the device has taken, never lead it: by
    // the device's buffer and SDL's disk driver's stdio buffer (BUFSIZ).
    auto written = [&] {
        std::error_code e;
        auto n = std::filesystem::file_size(file, e);
        return e ? size_t{0} : static_cast<size_t>(n / 2);
    };
    auto waitwritten = [&](unsigned ms) {
        const size_t until = written() + size_t{RATE} * ms / 1000;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (written() < until && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    waitwritten(150);
    // Every sample up to held_to was taken while the tone was on; none from
    // off_by on, however long this thread was kept from the switch-off.
    constexpr size_t LAG = 512 + BUFSIZ / 2;  // samples: the speaker's buffer and stdio's
    const size_t held_to = written();
    dos::nosound();
    const size_t off_by = written() + LAG;
    waitwritten(60);
    d->shutdown();
    dos::setdisplay(nullptr);
    delete d;
    auto s = readsamples(file);
    std::filesystem::remove(file);

    // The wrapper passes every event on, and the end too.
    ASSERT_EQ(inner.seen.size(), 13u);
    EXPECT_EQ(inner.seen.front(), "sound");
    EXPECT_EQ(inner.seen.back(), "shutdown");

    auto up = rises(s);
    ASSERT_GE(up.size(), 6u + 5u);
    // Five pulses a slot apart, the sixth switch-on's pulse, then 100 Hz.
    size_t slot = (RATE / 1000) * 5;
    for (size_t k = 1; k < 6; ++k) EXPECT_EQ(up[k] - up[k - 1], slot) << k;
    for (size_t k = 7; k < up.size(); ++k) EXPECT_NEAR(static_cast<double>(up[k] - up[k - 1]), 480.0, 1.0) << k;
    // The tone lasted as long as the speaker was held on: at least 150 ms
    // less the six pulses and what the file lagged, and into no sample
    // taken after the switch-off.
    EXPECT_GE(up.size() - 6, 8u);
    EXPECT_GE(up.back() + 481, held_to);
    EXPECT_LT(up.back(), off_by);
    // And the file ends in silence.
    EXPECT_TRUE(silent(s, std::min(up.back() + 480, off_by)));
}

}  // namespace
