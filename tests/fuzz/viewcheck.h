// The viewer's path and the ANSI driver fed arbitrary bytes: what the fuzz
// target runs on every input, and what the replay of its finds runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "frontend/frontend.h"
#include "platform/internal.h"
#include "platform/machine.h"

namespace viewcheck {

// The first byte of an input says what the user does while the file is
// shown: every (b % 32 + 1)th poll brings nothing, a letter (a hold), an
// extended key, or a break, as b / 32 % 4 says; 0x80 and up also leave a
// key for the prompt's wait. Every wait ends at once with a key.
class keyboard final : public dos::display {
public:
    explicit keyboard(uint8_t plan) : every_(plan % 32 + 1), action_(plan / 32 % 4) {}
    void waitinput(bool, unsigned) override { dos::pushkey('k'); }
    void refresh() override {
        if (++polls_ % every_ != 0) return;
        switch (action_) {
        case 1: dos::pushkey('h'); break;
        case 2: dos::pushkey(0); dos::pushkey(80); break;
        case 3: dos::pushbreak(); break;
        default: break;
        }
    }

private:
    unsigned every_, action_, polls_ = 0;
};

inline bool cursoronscreen() {
    const dos::machine& m = dos::pc();
    return m.curx >= 0 && m.curx < dos::TEXT_COLS && m.cury >= 0 && m.cury < dos::TEXT_ROWS;
}

// Shows the input's bytes as the notes file in dir, then writes them raw into
// the ANSI driver, CR and Ctrl-Z included. False when the cursor was found
// off the screen; a write outside the cell grid is for the sanitizers.
inline bool run(const uint8_t* data, size_t size, const std::string& dir) {
    uint8_t plan = size > 0 ? data[0] : 0;
    const uint8_t* body = size > 0 ? data + 1 : data;
    size_t n = size > 0 ? size - 1 : 0;
    std::string path = dir + "/notes";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    if (n > 0) std::fwrite(body, 1, n, f);
    std::fclose(f);

    keyboard keys(plan);
    dos::setdisplay(&keys);
    dos::ctrlbrk(onbreak);
    if (plan & 0x80) dos::pushkey('p');
    viewfile(path.c_str());
    bool ok = cursoronscreen();
    for (size_t k = 0; k < n; ++k) {
        dos::detail::ansiwrite(body[k]);
        if (!cursoronscreen()) ok = false;
    }
    // Leave nothing behind for the next input.
    while (dos::keywaiting()) dos::getch();
    dos::detail::ansireset();
    dos::setdisplay(nullptr);
    return ok;
}

}  // namespace viewcheck
