// The sound of the PC speaker as samples. The program's thread switches the
// cone on and off; the sound device's thread takes samples. A switch-on
// lasting microseconds still gives one pulse, and every switch-on is kept
// until its pulse has sounded, so no click is lost between two buffers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace dos {

class speakerwave {
public:
    static constexpr int16_t LEVEL = 6000;  // the cone pushed out
    static constexpr unsigned MAX_OWED = 200;  // pulses kept at most, a second of them

    explicit speakerwave(unsigned rate);

    // The program's side; a few stores, never a wait.
    void on(unsigned divisor);  // square wave of 1193181 / divisor Hz
    void off();
    // Silence at once: the pulses still owed are dropped, the one sounding
    // too, and the cone is let go. Called with the device locked (no fill
    // running), so that its state can be set from the program's side.
    void drop();

    // The device's side: the next n samples, mono.
    void fill(int16_t* out, size_t n);

    // True while pulses are owed or sounding (either side may ask).
    bool busy() const;

    // Samples in one pulse, and in the rest after it that keeps two pulses
    // apart as two clicks.
    unsigned pulse_samples() const { return pulse_; }
    unsigned rest_samples() const { return rest_; }

private:
    unsigned rate_, pulse_, rest_;
    std::atomic<unsigned> divisor_{0};
    std::atomic<uint32_t> switch_ons_{0};
    std::atomic<bool> driven_{false};
    // The device's own state.
    std::atomic<uint32_t> seen_{0};  // switch-ons taken; written here only
    unsigned owed_ = 0;
    unsigned slot_ = 0;      // samples left of the current pulse and its rest
    uint64_t phase_ = 0;     // position in the wave's period, in 1 / rate ticks
    std::atomic<bool> busy_{false};
};

}  // namespace dos
