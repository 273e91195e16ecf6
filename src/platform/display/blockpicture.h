// The graphics screen in a terminal's character cells. The terminal draws
// it through libchafa where the host has that library, and otherwise in
// block symbols of its own, which need nothing from the host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/termscreen.h"
#include "platform/machine.h"

namespace dos {

// How the terminal shows the framebuffer.
class termpicture {
public:
    virtual ~termpicture() = default;
    // The terminal is cols x rows cells of (if known) xpix x ypix pixels.
    virtual void fit(int cols, int rows, int xpix, int ypix) = 0;
    // The terminal shows something else now: the next frame draws everything.
    virtual void forget() = 0;
    // Appends the frame for the framebuffer: in symbols only the rows that
    // changed since the last frame.
    virtual void frame(const machine& m, std::string& out) = 0;
    // What takes the frame's images off the terminal before text is drawn.
    virtual void clear(std::string& out) const = 0;
};

// The framebuffer at 4:3 in the middle of the terminal: with UTF-8 each
// cell shows 2x2 points as a quadrant symbol in two of the 16 colours, the
// nearer of the two standing in for any other; in plain ASCII each cell is
// one point, a blank in its colour. A point takes the colour most of its
// pixels have other than black, so that one-pixel lines and dots stay.
class blockpicture final : public termpicture {
public:
    explicit blockpicture(termstyle style) : style_(style) {}

    void fit(int cols, int rows, int xpix, int ypix) override;
    void forget() override { shown_.clear(); }
    void frame(const machine& m, std::string& out) override;
    void clear(std::string&) const override {}

private:
    uint8_t point(const machine& m, int px, int py) const;

    termstyle style_;
    int w_ = 1, h_ = 1, left_ = 0, top_ = 0;
    std::vector<std::string> shown_;
};

}  // namespace dos
