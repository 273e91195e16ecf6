// The console's ANSI driver: standard output lands in the cell grid through
// here, so escape sequences move the cursor and change colours and never
// reach the host.
#include "internal.h"

namespace dos::detail {

namespace {

uint8_t ansi_attr = 0x07;
enum class state { plain, escape, csi } parse = state::plain;

}  // namespace

void ansireset() {
    parse = state::plain;
    ansi_attr = 0x07;
}

void ansiwrite(unsigned char ch) {
    machine& m = pc();
    switch (parse) {
    case state::escape:
        parse = ch == '[' ? state::csi : state::plain;
        return;
    case state::csi:
        if (ch >= 0x40 && ch <= 0x7E) parse = state::plain;
        return;
    case state::plain:
        break;
    }
    switch (ch) {
    case 0x1B: parse = state::escape; return;
    case '\r': m.curx = 0; ++m.text_serial; return;
    case '\n': linefeed(); ++m.text_serial; return;
    case '\a': return;
    case '\b': if (m.curx > 0) --m.curx; ++m.text_serial; return;
    default: putcell(ch, ansi_attr); return;
    }
}

}  // namespace dos::detail
