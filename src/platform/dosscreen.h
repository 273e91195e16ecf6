// The launcher's own X screen for DOS programs: a private Xvfb that DOSBox
// draws on and no user sees, whose frame buffer the launcher maps and hands
// to the display as a picture source, and whose keyboard the launcher types
// on (XTest). Part of the command processor; not for the program.
#pragma once

#include <memory>
#include <string>

#include "platform/machine.h"

namespace dos::detail {

class dosscreen : public picturesource {
public:
    virtual ~dosscreen() = default;
    // The screen's display name for DOSBox's DISPLAY (":N").
    virtual const std::string& name() const = 0;
    // A descriptor of the screen's authorization file, which no name holds
    // any more: DOSBox reads it as /dev/fd/N (XAUTHORITY).
    virtual int cookiefd() const = 0;
    // A program is about to run in a new DOSBox: its picture is the
    // program's once DOSBox's window names a program of the production's in
    // its title (a batch file's names the program it runs) and shows
    // something other than black. Forgets what the last one showed.
    virtual void expect() = 0;
    // Types the PC's key code on the screen's keyboard: a character code, or
    // 0 and the scan code of an extended key; a break as Ctrl-C.
    virtual void type(int code, int scan) = 0;
    virtual void typebreak() = 0;
};

// Starts the private screen in the background where none is started yet and
// the host has Xvfb and DOSBox on PATH, libX11 and libXtst (PEBBLEJOINER_WITHOUT=xvfb
// hides Xvfb); returns at once. The screen ends with the launcher, however
// it ends: its server is a job with a guard, and nothing of it has a name in
// the file system once it is ready.
void startdosscreen();

// The private screen, started if need be and waited for (a second or two at
// most); null where the host cannot give one.
dosscreen* readydosscreen();

// True where startdosscreen would start a server: Xvfb is on PATH and not
// hidden. (libX11 and libXtst are looked for only when it starts.)
bool hasxvfb();

// Ends the screen's server at once (at the program's end).
void enddosscreen();

// The key Debian packages the private screen needs.
constexpr const char* XVFB_PACKAGES = "xvfb and libxtst6";

}  // namespace dos::detail
