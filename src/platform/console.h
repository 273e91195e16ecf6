// The PC services the launcher calls by their DOS names: the text console, the
// keyboard and its break, standard output, file streams, the command processor
// and the program's end. They run on the emulated PC of machine.h; nothing
// here knows which display shows it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

// ---- text console -------------------------------------------------------
// Positions are column, row, counted from 1, 1 at the top left.

// Sets 80x25 colour text with the whole screen as window. The screen is
// cleared only when another mode was in force. The colour in force becomes
// the attribute found under the cursor at program start, blink bit cleared.
void textmode(int mode);

// Foreground from bits 0-3, blink from bit 7; the background in force stays.
void textcolor(int color);

// Fills the screen with spaces in the colour in force; cursor to 1, 1.
void clrscr();

// Moves the cursor; a position off the screen is ignored.
void gotoxy(int x, int y);

// Draws the formatted text at the cursor in the colour in force. LF moves one
// row down in the same column, CR to column 1; wraps after column 80 and
// scrolls below row 25. Returns the number of bytes written.
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- keyboard -----------------------------------------------------------

// Nonzero while a key code waits; takes nothing. Notices a pending break.
int kbhit();

// The next key code 0-255, waited for, not echoed. An extended key gives 0,
// then its scan code. Notices a pending break while it waits.
int getch();

using breakhandler = int (*)();

// Installs h as the break handler. h runs nested in the operation that
// notices a break; a nonzero result resumes that operation, 0 ends the
// program at once with code 0.
void ctrlbrk(breakhandler h);

using closehandler = void (*)();

// Installs h to run when the user closes the screen the program is shown on
// (a window's close box, a request to terminate). h runs nested in the next
// operation that notices breaks, or in system before it starts a program or
// once the program has ended, and should end the program with closecode();
// if it returns, or none is installed, the program ends there with that code.
void ctrlclose(closehandler h);

// The exit code the pending close asks for: 0 for a closed window, 128 plus
// the signal for a request to terminate.
int closecode();

// ---- streams ------------------------------------------------------------

constexpr int EOF_ = -1;

// A stream. The four pointers make a byte through a stream a few
// instructions on its buffer; everything else takes the out-of-line path.
// The bytes are char8_t because a store through it cannot change the
// pointers themselves, so a copy loop keeps them in registers.
struct FILE {
    char8_t* rp;  // next byte read ahead
    char8_t* re;  // end of the bytes read ahead
    char8_t* wp;  // next free byte of the write buffer
    char8_t* we;  // end of the write buffer, or wp when writes go slow
};

int fgetcslow(FILE* f);
int fputcslow(int ch, FILE* f);

// Standard output: shown at the console cursor through the console's ANSI
// driver, unbuffered, LF written as CR LF. Writes to it notice a pending break.
extern FILE* const std_out;

// Opens name in "rb", "wb", "rt" or "wt"; null on failure. w creates or
// empties a regular file of one link and nothing else: never a symbolic
// link, a hard-linked file, a device or a FIFO. An existing file keeps its
// inode and is truncated in place at its first flush. An existing name is found
// without regard to case, as DOS finds it. t reads drop every CR and end at
// Ctrl-Z; t writes turn LF into CR LF; b passes bytes unchanged.
FILE* fopen(const char* name, const char* mode);

// Byte 0-255; EOF_ at the end of the data, on a read error, or for null.
inline int fgetc(FILE* f) {
    if (f && f->rp < f->re) return *f->rp++;
    return fgetcslow(f);
}

// Writes one byte; returns it, or EOF_ when the stream failed (null too).
inline int fputc(int ch, FILE* f) {
    if (f && f->wp < f->we) {
        *f->wp++ = static_cast<char8_t>(ch);
        return static_cast<unsigned char>(ch);
    }
    return fputcslow(ch, f);
}

// Writes s; a non-negative value, or EOF_ when the stream failed.
int fputs(const char* s, FILE* f);

// Reads up to count items of size bytes into p, by the stream's byte rules;
// returns the whole items read, fewer at the end of the data or on a read
// error (a part item's bytes are consumed). 0 for null or a write stream.
size_t fread(void* p, size_t size, size_t count, FILE* f);

// Writes count items of size bytes from p, by the stream's byte rules;
// returns the whole items taken, fewer once the stream failed (null too).
//
// Writes go to the host each time the buffer is full (a buffer's worth and
// more straight from p) and at fclose: the host's refusal of a write fails
// the stream at that flush.
// From then on every write fails, and the file holds what the host took.
size_t fwrite(const void* p, size_t size, size_t count, FILE* f);

// Flushes and closes; 0, or EOF_ when data could not be written. Null is
// ignored (0).
int fclose(FILE* f);

// The size in bytes of the file behind f (0 for a write stream's file not
// yet truncated), or -1.
long long filesize(FILE* f);

// A mark of the file behind f as it stands, its size and when it was last
// written, which a write to the file changes; 0 when the host cannot say.
uint64_t filestamp(FILE* f);

// Moves a read stream to byte offset from the start of its file, dropping
// what was read ahead; 0, or -1 (a write stream, a failed stream, null).
int fseekstart(FILE* f, long long offset);

// The CRC-32 of each of count stretches of the file behind the read stream
// f (stretch k: n[k] bytes from byte offset at[k]) into crcs[k], taken
// straight from the file and spread over the host's processors; the stream
// itself does not move. -1 when every stretch was summed, else the index of
// the first one the file ends before or that cannot be read.
int filecrcs(FILE* f, int count, const long long* at, const uint64_t* n, uint32_t* crcs);

// Formatted text to standard output. Returns the number of bytes written.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- files and processes ------------------------------------------------

// The name the running program's own file opens by, as DOS gives a program
// its path after the environment; null when the host cannot tell. The file
// named holds, where the program was loaded from, the n bytes at mapped: data
// of the program's own that it has not changed since it started.
const char* programfile(const void* mapped, size_t n);

// 0; -1 with nothing changed when newname exists or oldname is missing.
int rename(const char* oldname, const char* newname);

// 0; -1 when missing. Never follows a symbolic link.
int unlink(const char* name);

// Gives the owner's write permission back to the file under name (found
// without regard to case) when it is the very file an fopen of this
// program's made (one of the last 64), whatever was done to its mode since:
// 0, or -1 for any other file, a missing name, or a mode the host would not
// change.
int makewritable(const char* name);

// What an existing name (found without regard to case) is to a program that
// would write it. KIND_FILE: a regular file of one link, so writing it
// changes nothing under any other name; KIND_OTHER: anything else there (a
// symbolic link, a directory, a device, a FIFO, a file of several links).
enum filekind_t { KIND_NONE, KIND_FILE, KIND_OTHER };
filekind_t filekind(const char* name);

// Copies into out (room bytes, cut short to fit) the name an existing file
// has on disk, found without regard to case as DOS finds it; name itself
// when nothing is there.
void diskname(const char* name, char* out, size_t room);

// Claims the current folder for this program: 0 when it holds the claim, or
// when the folder cannot be claimed at all; -1 when another program holds it.
// The claim ends with the program and is never passed to the programs it runs.
int lockfolder();

// Flushes the streams and runs COMSPEC with the tail "/c cmd" (unset COMSPEC:
// a DOS program, an MZ executable or a .COM or .BAT that cmd names alone,
// in DOSBox with the current directory as C:, anything else through /bin/sh
// with -c), the display handed over while it runs. A program named in the
// current directory is found there and started although it carries no
// execute permission. 0 if it ran; -1 if cmd exceeds 123 characters or the
// start failed (where DOSBox or a desktop is missing, the user has been told
// so). The program's own exit code is not returned. A request to terminate
// while it runs is passed on to it, and a program still there a few seconds
// later is killed, before the close handler runs. Whatever the program
// started ends when it does, in whatever session or group it runs by then;
// only if this program is killed outright (SIGKILL) does what left the
// program's group live on.
int system(const char* cmd);

// Flushes and closes every stream, restores the host and ends the program.
[[noreturn]] void exit(int code);

}  // namespace dos
