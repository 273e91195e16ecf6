// A group's program on a pseudo-terminal of its own, for a display that
// shows that terminal itself (the window). Part of the command processor;
// not for the program.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dos::detail {

// Starts path with argv and envp on a new pseudo-terminal of 80x25 cells:
// in a session of its own, whose controlling terminal that is, with it as
// standard input, output and error, and the launcher's ignored signals back
// at their defaults as runprogram has them. 0 with *pid, *master (non-
// blocking) and *slave set, else an errno value. Both ends are closed on
// exec and the caller's to close: the slave once the program has ended, so
// that until then the master never reads as hung up, whatever the program
// does with its own ends.
int startonpty(pid_t* pid, int* master, int* slave, const char* path, char* const argv[], char* const envp[]);

// The environment of a program on that terminal: env, with TERM set to
// term and COLORTERM to truecolor, and without COLUMNS or LINES, which
// would give the launcher's own terminal's size.
std::vector<std::string> ptyenv(char** env, const char* term);

}  // namespace dos::detail
