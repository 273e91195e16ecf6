// The graphics screen drawn into a terminal through libchafa: symbols in any
// terminal, sixels or kitty images where the terminal is known to show them;
// on a host without libchafa (it is opened at run time), in block symbols of
// the program's own. Over symbols of either kind the screen's captions are
// the terminal's own text. libchafa's headers stay inside termpicture.cpp
// and chafaapi.h.
#pragma once

#include <memory>
#include <string>

#include "platform/display/terminal/termscreen.h"
#include "platform/machine.h"

namespace dos {

class blockpicture;

// A program's picture as the graphics screen a terminal draws: stretched to
// 640x480 as a VGA monitor stretches any mode, each pixel the nearest of the
// 16 colours. The rest of m is a graphics screen with no captions, whose
// gfx_serial is the picture's.
void indexpicture(const picture& p, machine& m);

class termpicture {
public:
    // truecolor: the terminal takes 24-bit colour; utf8: it shows UTF-8, so
    // block and border symbols may be used, else ASCII only.
    termpicture(bool truecolor, bool utf8);
    ~termpicture();
    termpicture(const termpicture&) = delete;
    termpicture& operator=(const termpicture&) = delete;

    // True when frames are images rather than symbols.
    bool images() const;

    // The terminal is cols x rows cells of (if known) xpix x ypix pixels;
    // the picture is centred in it with the screen's proportions.
    void fit(int cols, int rows, int xpix, int ypix);

    // The terminal shows something else now: the next frame draws everything.
    void forget();

    // Appends the frame for the framebuffer: in symbols only the rows that
    // changed since the last frame.
    void frame(const machine& m, std::string& out);

    // Appends what takes the frame's images off the terminal before text
    // is drawn.
    void clear(std::string& out) const;

private:
    struct state;
    std::unique_ptr<state> s_;            // through libchafa
    std::unique_ptr<blockpicture> own_;   // or without it
    termstyle style_;
    std::unique_ptr<machine> masked_;  // the screen without the captions' glyphs
    std::string shown_captions_;       // the captions as last drawn
};

}  // namespace dos
