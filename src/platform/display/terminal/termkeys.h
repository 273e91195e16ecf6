// The keys a terminal sends, turned into the codes a PC keyboard gives: one
// code for an ordinary key, 0 and the scan code for an extended one.
#pragma once

#include <string>
#include <vector>

#include "platform/keycodes.h"

namespace dos {

// Reads the bytes of a terminal's keyboard one at a time. An Escape may start
// a sequence, so a lone one is held until more bytes come or the caller says
// that none came in time.
class keydecoder {
public:
    // utf8: the terminal sends UTF-8; otherwise single bytes of Latin-1.
    explicit keydecoder(bool utf8) : utf8_(utf8) {}

    // Appends the codes of every key completed by b to out.
    void feed(unsigned char b, std::vector<int>& out);

    // True while bytes are held for a sequence that has not ended.
    bool holding() const { return !held_.empty() || utf8_need_ > 0; }

    // No more bytes came in time: a held Escape is the Escape key, and what
    // followed it counts as typed.
    void expire(std::vector<int>& out);

private:
    void plain(unsigned char b, std::vector<int>& out);
    void escaped(std::vector<int>& out);
    void finishcsi(std::vector<int>& out);
    void finishss3(std::vector<int>& out);

    bool utf8_;
    std::string held_;  // an unfinished escape sequence, from its ESC
    char32_t utf8_cp_ = 0;
    int utf8_need_ = 0;
};

}  // namespace dos
