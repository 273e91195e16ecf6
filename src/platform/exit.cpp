// The program's end: the display told, the streams closed, the host's
// terminal or window given back, once however often exit is reached.
#include <cstdlib>

#include "platform/console.h"
#include "platform/dosscreen.h"
#include "platform/internal.h"

namespace dos {

namespace {

constexpr detail::processstate& proc = detail::the_pc.process;

}  // namespace

void exit(int code) {
    if (!proc.exiting) {
        proc.exiting = true;
        detail::disp().notify(event::exit, code, {});
        detail::closeall();
        detail::the_pc.screen.speaker = false;
        detail::disp().shutdown();
        detail::enddosscreen();
    }
    std::exit(code);
}

}  // namespace dos
