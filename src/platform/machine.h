// The emulated PC behind console.h and graphics.h, and the seam to the
// display that shows it. The program changes the machine; a display reads it,
// presents it and feeds keys and breaks back in. Launcher code never
// includes this header.
#pragma once

#include <cstdint>
#include <string>

namespace dos {

constexpr int TEXT_COLS = 80;
constexpr int TEXT_ROWS = 25;
constexpr int GFX_W = 640;
constexpr int GFX_H = 480;
constexpr unsigned PIT_HZ = 1193181;
constexpr int FRAME_HZ = 60;  // the most frames a second the PC offers
// Empty kbhit polls in a row after which the program is taken to be only
// waiting for a key, and the display may let the host sleep.
constexpr unsigned IDLE_POLLS = 100;

struct cell {
    uint8_t ch;    // code page 437
    uint8_t attr;  // background in bits 4-6, foreground in 0-3, blink in 7
};

// Text that outtextxy wrote on the graphics screen, kept beside its pixels
// for displays that show text better than pixels. A caption goes when one
// drawn later covers any of its cells, and all go when the screen is cleared
// or graphics starts or ends; other drawing over one leaves it, so a display
// sees from the pixels whether each glyph is still there.
constexpr int CAPTION_ROOM = 32;   // captions kept; the oldest give way
constexpr int CAPTION_CHARS = 80;  // characters kept of each, a screen's width
struct caption {
    int x, y;                    // the first glyph's top-left pixel
    uint8_t colour;              // 0-15
    uint8_t length;              // characters in text
    char text[CAPTION_CHARS];    // code page 437, not terminated
};

// The whole visible state of the machine. Backends read it through pc(),
// which gives it const; what they send back goes through pushkey, pushbreak
// and pushclose.
struct machine {
    cell text[TEXT_ROWS][TEXT_COLS];
    int curx = 0, cury = 0;        // cursor, from 0
    uint8_t attr = 0x07;           // the direct console's colour in force
    bool graphics = false;         // the 640x480 mode is shown
    uint8_t fb[GFX_H][GFX_W];      // colour indices 0-15
    bool speaker = false;          // the speaker's cone is driven
    unsigned divisor = 0;          // timer channel 2
    uint32_t text_serial = 0;      // grows whenever the text screen changes
    uint32_t gfx_serial = 0;       // grows whenever the framebuffer changes
    caption captions[CAPTION_ROOM];  // in the order they were drawn
    int caption_count = 0;
};

// The one machine of this process, to be read; what the harness and the
// tests set on it goes through presets.h.
const machine& pc();

// A platform event, in the order it happens; displays and the trace see them.
enum class event {
    textmode,       // value: the mode
    initgraph,      // value: grOk or the failure status
    closegraph,     // before graphics is left
    systemstart,    // text: the command; before the display is handed over
    systemend,      // after the child has ended
    sound,          // value: hz
    nosound,
    exit,           // value: the exit code; before the host is restored
};

// Where a program that opens a desktop window of its own (DOSBox) is seen.
enum class desktop_view {
    none,    // nowhere: it is not started, and the user is told why
    shown,   // on the desktop the user sees
    unseen,  // nowhere, yet it runs, on SDL's dummy video and audio (the harness)
};

// Where a desktop program's own window (DOSBox's) should show: its
// pictures scaled by scale (0: as the program chooses), on the full screen
// or not, its top-left corner at x, y of the desktop (-1: wherever the
// desktop puts it).
struct desktop_place {
    int x = -1, y = -1;
    int scale = 0;
    bool fullscreen = false;
};

// A program's own picture, which a display shows in the PC's place while the
// program runs (a DOS program on the launcher's own X screen).
struct picture {
    int w = 0, h = 0;               // pixels, at most 720x480
    const uint32_t* px = nullptr;   // 0xFFRRGGBB, row by row, w a row
    uint32_t serial = 0;            // grows whenever the picture changes
};

class picturesource {
public:
    virtual ~picturesource() = default;
    // The program's picture as it is now, valid until the next call; false
    // while the program has shown none of its own yet: the display keeps
    // what it showed last (the loading screen's last frame).
    virtual bool take(picture& out) = 0;
};

// What shows the machine. Every hook is called on the program's own thread.
class display {
public:
    virtual ~display() = default;
    // The program polls for a key and none waits. blocking: it is in getch
    // and cannot go on without a key or a break. Otherwise it has polled
    // kbhit idle_polls times in a row with nothing else between, at least
    // IDLE_POLLS times: a program that only waits for a key.
    virtual void waitinput(bool blocking, unsigned idle_polls) = 0;
    // A cheap chance to present a frame and take input; never waits. What
    // kbhit offers while fewer than IDLE_POLLS empty polls ran in a row.
    virtual void refresh() {}
    // The PC offers a frame: about FRAME_HZ times a second at most, from
    // whatever the program is doing. Shows the machine if that costs no wait,
    // else drops it; never makes the program wait.
    virtual void frame() {}
    virtual void notify(event e, int value, const std::string& text) {
        (void)e; (void)value; (void)text;
    }
    // True when graphics cannot start now (a fault a test may inject).
    virtual bool graphicsfault() { return false; }
    // Around a child program: give the screen and keyboard away (after
    // taking the input that waits, a close among it), take them back.
    virtual void suspend() {}
    virtual void resume() {}
    // Where a desktop program started now would be seen, and how.
    virtual desktop_view desktopview() { return desktop_view::none; }
    virtual desktop_place desktopplace() { return {}; }
    // The TERM of a text program's own terminal of 80x25 where the display
    // shows one itself: a host program then runs on a pseudo-terminal, whose
    // master the display is given (showterminal) until it ends (-1). Null
    // where it shows none: the program has the terminal the launcher was
    // started from.
    virtual const char* terminaltype() { return nullptr; }
    virtual void showterminal(int master) { (void)master; }
    // In place of suspend and resume, around a program whose picture the
    // display draws itself: source while it runs, null once it has ended.
    // The display keeps its screen and keyboard meanwhile, draws source's
    // picture from whilechild, and queues the keys typed as ever (pushkey,
    // pushbreak), which the command processor passes on to the program.
    virtual void showpicture(picturesource* source) { (void)source; }
    // Between suspend and resume, while the program runs: a chance to show
    // and take input (the program's output on its terminal among it). The
    // longest the wait may sleep before it comes again, in milliseconds;
    // -1 when it need not come.
    virtual int whilechild() { return -1; }
    // Between suspend and resume: tells the user, where they look while a
    // child program runs, why it did not, and waits for a key.
    virtual void tell(const std::string& message) { (void)message; }
    // Puts the host back as it was; called once on every way out.
    virtual void shutdown() {}
};

// Installs the display (the machine starts with none: keys never come).
void setdisplay(display* d);

// Queues a key code; an extended key is two calls, 0 then the scan code.
void pushkey(int code);
// Sets the pending break (Ctrl-C, Ctrl-Break).
void pushbreak();
// Asks the program to end as the user closed its screen (code 0) or as the
// host asked it to terminate (128 + the signal); noticed where a break is.
// The first request's code stands. Only sets flags, so a signal handler may
// call it.
void pushclose(int code = 0);
// True while a close waits to be noticed.
bool closepending();
// True while a break or a close waits to be noticed: a display's wait for
// input should end at once.
bool breakorclosepending();
// True while a key code waits.
bool keywaiting();
// Takes the next waiting key code; keywaiting() must be true.
int popkey();

}  // namespace dos
