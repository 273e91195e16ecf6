/*
 * Swaps signal actions in and out for a list of signals, pairing saved entries with signals by
 * position.
 */
#include "platform/display/hostsignals.h"

namespace dos {

void catchsignals(std::span<const int> sigs, void (*handler)(int), struct sigaction* saved) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // When given, saved needs room for sigs.size() entries.
    for (size_t i = 0; i < sigs.size(); ++i) sigaction(sigs[i], &sa, saved ? &saved[i] : nullptr);
}

void restoresignals(std::span<const int> sigs, const struct sigaction* saved) {
    for (size_t i = 0; i < sigs.size(); ++i) sigaction(sigs[i], &saved[i], nullptr);
}

}  // namespace dos
