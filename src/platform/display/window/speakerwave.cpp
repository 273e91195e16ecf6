#include "platform/display/window/speakerwave.h"

#include "platform/machine.h"

namespace dos {

// A pulse of about a millisecond, then four of rest: a click's pace stays
// within the 100 Hz wave the launcher asks for.
speakerwave::speakerwave(unsigned rate)
    : rate_(rate), pulse_(rate / 1000 ? rate / 1000 : 1), rest_(4 * (rate / 1000 ? rate / 1000 : 1)) {}

void speakerwave::on(unsigned divisor) {
    divisor_.store(divisor ? divisor : 1, std::memory_order_relaxed);
    switch_ons_.fetch_add(1, std::memory_order_release);
    driven_.store(true, std::memory_order_release);
}

void speakerwave::off() { driven_.store(false, std::memory_order_release); }

void speakerwave::drop() {
    driven_.store(false, std::memory_order_release);
    owed_ = 0;
    slot_ = 0;
    busy_.store(false, std::memory_order_relaxed);
    seen_.store(switch_ons_.load(std::memory_order_acquire), std::memory_order_release);
}

bool speakerwave::busy() const {
    // seen_ first: once it shows a switch-on taken, busy_ shows its pulse.
    uint32_t seen = seen_.load(std::memory_order_acquire);
    return switch_ons_.load(std::memory_order_acquire) != seen || busy_.load(std::memory_order_relaxed);
}

void speakerwave::fill(int16_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t ons = switch_ons_.load(std::memory_order_acquire);
        uint32_t seen = seen_.load(std::memory_order_relaxed);
        if (ons != seen) {
            owed_ += ons - seen;
            if (owed_ > MAX_OWED) owed_ = MAX_OWED;
            // Busy before taken, so that busy() never sees neither.
            busy_.store(true, std::memory_order_relaxed);
            seen_.store(ons, std::memory_order_release);
        }
        if (slot_ == 0 && owed_ > 0) {
            --owed_;
            slot_ = pulse_ + rest_;
        }
        if (slot_ > 0) {
            out[i] = slot_ > rest_ ? LEVEL : 0;
            --slot_;
            phase_ = 0;
            continue;
        }
        if (!driven_.load(std::memory_order_acquire)) {
            out[i] = 0;
            phase_ = 0;
            continue;
        }
        // One period of the wave is divisor / 1193181 s, divisor * rate in
        // ticks of 1 / (1193181 * rate) s; each sample is 1193181 of them.
        uint64_t period = static_cast<uint64_t>(divisor_.load(std::memory_order_relaxed)) * rate_;
        phase_ %= period;
        out[i] = phase_ < period / 2 ? LEVEL : static_cast<int16_t>(-LEVEL);
        phase_ += PIT_HZ;
    }
    busy_.store(owed_ > 0 || slot_ > 0, std::memory_order_relaxed);
}

}  // namespace dos
