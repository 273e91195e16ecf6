// The host's signals as the displays take them: a handler that only sets
// flags, installed for a list of signals and put back on the way out.
#pragma once

#include <signal.h>

#include <span>

namespace dos {

// Installs handler (or SIG_DFL, SIG_IGN) for each of sigs, with no signal
// blocked while it runs and interrupted calls restarted. The actions it
// replaces go to saved, one a signal in the same order, when saved is given.
void catchsignals(std::span<const int> sigs, void (*handler)(int), struct sigaction* saved = nullptr);

// Puts back the actions catchsignals saved for the same sigs.
void restoresignals(std::span<const int> sigs, const struct sigaction* saved);

}  // namespace dos
