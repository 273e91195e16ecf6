// What the platform's own files share with each other; not for the program.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <cstdarg>
#include <string>

#include "platform/machine.h"

namespace dos::detail {

// The installed display, never null (a display that never delivers keys
// stands in until one is set).
display& disp();

// Any operation but an idle kbhit ends a run of idle polls.
extern unsigned idle_polls;
inline void touch() { idle_polls = 0; }

// True while a close waits to be noticed.
bool closepending();
// Runs the close handler if a close is pending, and ends the program.
void noticeclose();
// Notices a close, then runs the break handler if a break is pending;
// returns once it resumed.
void noticebreak();

// One byte of standard output into the console's ANSI driver.
void ansiwrite(unsigned char ch);
// Forgets any half-read escape sequence and resets the driver's colour.
void ansireset();

// The direct console's cell writer: draws ch at the cursor in attr,
// advancing, wrapping after column 80 and scrolling below row 25.
void putcell(unsigned char ch, uint8_t attr);
// Moves the cursor one row down, scrolling at the bottom.
void linefeed();
// Scrolls rows top..bottom (from 0) up by one, the new row blank in attr.
void scrollup(int top, int bottom, uint8_t attr);

// The name of an existing file found without regard to case, else name.
std::string resolvename(const char* name);

// The formatted writes' text: at most FORMAT_ROOM - 1 bytes are kept.
constexpr int FORMAT_ROOM = 1024;
int vformat(char (&buf)[FORMAT_ROOM], const char* format, va_list ap);

// posix_spawn for a program of the PC's: what the launcher ignores of the
// host's signals goes back to its default in the child. 0, or the error.
int startprogram(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
                 char* const envp[]);
// Waits for the program pid to end. A request to end that comes meanwhile
// is passed on to it (SIGHUP as itself, any other as SIGTERM); a program
// still there a few seconds later is killed.
void waitprogram(pid_t pid);

// Flushes every open stream (before a child runs, and at the end).
void flushall();
// Flushes and closes every open stream.
void closeall();

// Blanks the text screen in attr and homes the cursor.
void filltext(uint8_t attr);

}  // namespace dos::detail
