// What the platform's own files share with each other; not for the program.
#pragma once

#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/machine.h"

namespace dos::detail {

// ---- the emulated PC, whole ---------------------------------------------
// What the PC holds between two calls is in the one pcstate below: the
// machine that displays read, then what each service keeps for itself. The
// initial values are those of power-on. Outside it lives only what a
// program could not see change, or what power-on puts back itself:
// - the streams' buffers (streams.cpp): 5 MiB whose bytes mean nothing
//   beyond a stream's pointers, zeroed storage the program file need not
//   carry, where the PC's power-on values are carried in it;
// - the folder's listing (listing.cpp): a cache of the current folder's
//   names in containers a constant PC cannot hold, which power-on forgets;
// - the name programfile returned last (programfile.cpp), found anew at
//   each call;
// - the host's signal handling (hostsignals.cpp): the handlers, the wake-up
//   pipe and the fault hook belong to the process, which one PC after
//   another shares, and are installed once, before the first display; the
//   keyboard's signals are a program's only while handover runs it. What
//   the handlers set for the PC (a break, a close) is in consolestate.

// The direct console, the keyboard, its break and the close (console.cpp).
// A DOS keyboard buffer holds 15 keys; an extended key takes two of our
// slots, so keep room for more than that.
constexpr unsigned KEY_ROOM = 64;
struct consolestate {
    display* shown = nullptr;  // the installed display; null while none is
    uint8_t keys[KEY_ROOM]{};  // the key queue, a ring
    unsigned key_head = 0, key_count = 0;
    unsigned idle_polls = 0;      // kbhits in a row that found no key
    bool start_seen = false;      // textmode has read the screen of the start
    uint8_t start_attr = 0x07;    // under the cursor when the program began
    // Set from signal handlers too, so of the one type that may be.
    volatile std::sig_atomic_t break_pending = 0;
    volatile std::sig_atomic_t close_pending = 0;
    volatile std::sig_atomic_t close_code = 0;
    breakhandler break_handler = nullptr;
    closehandler close_handler = nullptr;
    bool in_break = false;  // the break handler runs
    bool in_close = false;  // the close handler runs
};

// The console's ANSI driver (ansi.cpp).
constexpr int ARG_ROOM = 16;  // parameters kept; later ones are dropped
enum class ansiparse {
    plain,
    escape,        // after ESC
    escape_inter,  // after ESC and an intermediate byte, waiting for its final
    csi,           // after ESC [
    csi_quote,     // inside a quoted string of a CSI sequence
};
struct ansisequence {
    int args[ARG_ROOM];
    int count;   // parameters begun
    char priv;   // '?', '=', '<' or '>' right after the bracket, else 0
    bool bad;    // seen something that makes it no sequence we know
    int length;  // bytes since ESC
};
// What SGR sets; the attribute is made from it, so that reverse and bold
// can be switched off again without losing the colours.
struct rendition {
    uint8_t fg = 7, bg = 0;
    bool bold = false, blink = false, reverse = false;
};
struct ansistate {
    ansiparse parse = ansiparse::plain;
    ansisequence seq{};
    rendition pen{};
    uint8_t attr = 0x07;  // what pen makes
    int saved_x = 0, saved_y = 0;
    bool wrap = true;
};

// The graphics kernel (graphics.cpp).
struct graphicsstate {
    bool driver_registered = false;
    int status = grOk;  // what graphresult reports
    int colour = 15;
    int thickness = NORM_WIDTH;
    // The draw count when the screen was last all black (at power-on, an
    // initgraph or a cleardevice): a screen found at that count still is.
    uint32_t blank_serial = 0;
};

// The file streams (streams.cpp).
constexpr int STREAM_ROOM = 20;       // FOPEN_MAX of the DOS runtime
// Read-ahead and write buffer per stream: few enough read and write calls
// for a large file; larger buffers gained nothing but memory
// (bench/unpack-vs-tar).
constexpr size_t STREAM_BUF = 262144;
struct stream : FILE {
    int fd = -1;  // -1: the slot is free
    bool text = false;
    bool writing = false;
    bool at_end = false;  // no more data: end of file or a Ctrl-Z seen
    bool failed = false;  // a host read or write failed
    // The slot's buffer of STREAM_BUF bytes, which the pointers run over;
    // outside the PC, as its bytes mean nothing beyond them.
    char8_t* buf = nullptr;
    // The bytes a write stream's file still held when it was opened: the
    // first write empties it (streams.cpp).
    off_t stale = 0;
};
// The files the streams made, each held by an O_PATH descriptor that pins
// its inode, so that an inode number the kernel reuses for a later file
// never passes for one of them (makewritable). Each costs a file
// descriptor; past MADE_ROOM the oldest is let go of.
constexpr unsigned MADE_ROOM = 64;
struct madefile {
    int fd;
    dev_t dev;
    ino_t ino;
};
struct streamstate {
    stream files[STREAM_ROOM]{};
    madefile made[MADE_ROOM]{};
    unsigned made_count = 0;  // made[0..made_count) are held
    // Standard output: its pointers stay null, so every write to it goes
    // the slow way, into the console's ANSI driver.
    FILE out{};
};

// The program's end (exit.cpp) and the claim on the folder (folderlock.cpp).
struct processstate {
    bool exiting = false;  // exit has begun: the host is restored once
    int folder_lock = -1;  // the current folder, held locked by lockfolder
};

// The frame clock (console.cpp). Reading the clock costs more than most
// operations, so it is read only every TICK_CALLS of them.
constexpr unsigned TICK_CALLS = 32;
struct clockstate {
    unsigned calls = 0;   // ticks since the clock was last read
    int64_t due_ns = 0;   // when the next frame is offered
};

struct pcstate {
    machine screen{};
    consolestate console;
    ansistate ansi;
    graphicsstate graphics;
    streamstate streams;
    processstate process;
    clockstate clock;

    constexpr pcstate() {
        for (auto& row : screen.text)
            for (auto& c : row) c = {' ', 0x07};
    }
};

// The one PC of this process.
extern pcstate the_pc;

// Puts the whole PC back as at power-on: every stream flushed and closed, no
// display, no key, break or handler, the text screen blank, the folder
// neither claimed nor listed. For tests.
void poweron();

// ---- between the services -----------------------------------------------

// The installed display, never null (a display that never delivers keys
// stands in until one is set).
display& disp();

// Reads the clock and offers the display a frame when one is due.
[[gnu::cold]] void frameclock();
// Counts an operation that takes the program's time (drawing, a stream's
// refill or flush) towards the next look at the clock.
inline void tick() {
    if (++the_pc.clock.calls >= TICK_CALLS) [[unlikely]]
        frameclock();
}

// Any operation but an idle kbhit ends a run of idle polls.
inline void touch() { the_pc.console.idle_polls = 0; }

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

// The processors the program may run on (its affinity), at least 1.
unsigned processors();

// The host's page, which the streams' and the check's buffers are aligned to.
constexpr size_t PAGE_BYTES = 4096;

// The name of an existing file found without regard to case, else name;
// with st, what lstat says of it there, or st_mode 0 when nothing is, and
// with err the errno of that lstat then.
std::string resolvename(const char* name, struct stat* st = nullptr, int* err = nullptr);
// The name in the current folder that is base without regard to case
// (base itself where it is there), or empty when there is none
// (listing.cpp). With others, only a name other than base itself, for a
// caller that found base missing.
std::string listedname(const std::string& base, bool others = false);
// True when the listing as last read and followed holds name itself, with
// no look at whether the folder changed since: a guess at whether the name
// is there, for choosing which way to look first, and no more.
bool listedlast(const std::string& name);
// True when name names no folder but the current one.
bool plainname(const char* name);
// For a plain name that is to be made: true when the current folder holds
// no name that is name without regard to case, name itself included, as
// far as its listing knows (the host's refusal to replace an existing name,
// O_EXCL or RENAME_NOREPLACE, answers for the name itself whatever the
// listing says).
bool listedabsent(const char* name);
// The name a write to the plain name goes to: name itself where the
// listing holds it or nothing in another case, with st_mode 0 (the
// exclusive open that makes it finds it if it is there after all); else a
// file there in another case, with what lstat says of it in st.
std::string writename(const char* name, struct stat* st);
// The program removed the name gone and made the name made in the folder
// (either may be empty): the listing follows.
void namechanged(const std::string& gone, const std::string& made);
// Drops the listing, as at power-on: the next look reads the folder.
void forgetlisting();

// The formatted writes' text: at most FORMAT_ROOM - 1 bytes are kept.
constexpr int FORMAT_ROOM = 1024;
int vformat(char (&buf)[FORMAT_ROOM], const char* format, va_list ap);

// Runs a program of the PC's as a job of its own (host/job.h) and waits for
// it: posix_spawn's arguments, with what the launcher ignores of the host's
// signals back at its default in the child. The job has the terminal's
// foreground while it runs, when the launcher had it. A request to end that
// comes meanwhile goes to the whole job (SIGHUP as itself, any other as
// SIGTERM); a job still there a few seconds later is killed, and whatever is
// left of it when its program has ended is killed then. The display's
// whilechild runs meanwhile as often as it asks. If it ran, 0 with its
// wait status in status; else the error.
int runprogram(const char* path, const posix_spawn_file_actions_t* actions, char* const argv[], char* const envp[],
               int* status);
// One way to start a program: the file and its arguments.
struct spawnway {
    const char* path;
    char* const* argv;
};
// The same, started the first of several ways that the host can start: a
// way whose file the host cannot run as a program (ENOEXEC) gives way to
// the next, any other failure to the last, whose error is the result.
// keysto: the program shows on the launcher's own screen, where the keys
// queued meanwhile are typed; the terminal's foreground stays the launcher's.
class dosscreen;
int runprogram(std::span<const spawnway> ways, const posix_spawn_file_actions_t* actions, char* const envp[],
               int* status, dosscreen* keysto = nullptr);

// The same for a host program on a pseudo-terminal of its own (ptyrun.h),
// which the display shows (showterminal) while it runs: a session of its
// own, whose group a guard ends with the launcher as it does a job's,
// started the first way the host can as runprogram does. 0 if it ran, else
// the error.
int runonpty(std::span<const spawnway> ways, char* const envp[]);

// Hands the screen and the keyboard to a child program that run starts and
// waits for, and takes them back: the display hears of it before and after,
// and a close that the display or the host asked for meanwhile is acted on
// on each side of it. Returns run's result, which the display hears too.
// shown: the display keeps the screen and keyboard and shows this picture.
int handover(const char* cmd, const std::function<int()>& run, picturesource* shown = nullptr);

// Flushes every open stream (before a child runs, and at the end).
void flushall();
// Flushes and closes every open stream, and lets go of the files made.
void closeall();
// The name is being removed: a file the streams made under it is let go of.
void forgetmade(const std::string& name);

// Gives up the claim lockfolder took, if any.
void unlockfolder();

// Blanks the text screen in attr and homes the cursor.
void filltext(uint8_t attr);

}  // namespace dos::detail
