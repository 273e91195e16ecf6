// The graphics kernel and the speaker, by their DOS names, on the emulated
// PC's 640x480 framebuffer of 4-bit colour indices. Integers are 16-bit
// values held in int.
#pragma once

namespace dos {

constexpr int VGA = 9;
constexpr int VGAHI = 2;
constexpr int grOk = 0;
constexpr int grNotDetected = -2;
constexpr int grNoInitGraph = -1;
constexpr int SOLID_LINE = 0;
constexpr int NORM_WIDTH = 1;
constexpr int THICK_WIDTH = 3;

// The driver image linked into the program; registerbgidriver takes its
// address.
extern const unsigned char egavga_driver[];

// Makes the linked driver known so that initgraph reads no file. Returns a
// non-negative driver number, or a negative status for an unknown image.
int registerbgidriver(const void* driver);

// With VGA and VGAHI and the driver registered: 640x480, 16 colours, screen
// cleared, colour 15 and NORM_WIDTH, clipped to the whole screen. Else the
// mode stays, and graphresult says why (no driver registered: -3).
void initgraph(int* driver, int* mode, const char* path);

// Status of the last operation (grOk or negative); reading it resets it.
int graphresult();

// Leaves graphics for the 80x25 text mode, cleared in light grey on black;
// the driver must be registered again before the next initgraph. Nothing
// outside graphics.
void closegraph();

// Whole screen to colour 0, and every caption gone.
void cleardevice();

// 639 and 479.
int getmaxx();
int getmaxy();

// Colour of line and outtextxy; only the low four bits count.
void setcolor(int colour);

// THICK_WIDTH, else NORM_WIDTH; lines are always solid (style and pattern
// are not looked at).
void setlinestyle(int style, unsigned pattern, int thickness);

// A one-pixel line including both end points, clipped; the same end points
// always give the same pixels, in either order. A thick line adds two copies
// shifted by one pixel: up and down when |dx| >= |dy|, else left and right.
void line(int x1, int y1, int x2, int y2);

// One pixel in the colour's low four bits, clipped.
void putpixel(int x, int y, int colour);

// s left to right in 8x8 cells, the first cell's top-left corner at x, y;
// only the set pixels of each glyph are painted.
void outtextxy(int x, int y, const char* s);

// For hz above 18: timer channel 2 to the divisor 1193181 / hz, speaker on.
// Otherwise nothing.
void sound(unsigned hz);

// Speaker off. Notices a pending close (see ctrlclose).
void nosound();

// Not of DOS: a count that moves whenever anything is drawn (or the screen
// cleared or restored). A program that finds it where its own drawing left
// it knows that the screen holds just what it drew.
unsigned drawserial();

}  // namespace dos
