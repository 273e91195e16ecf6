// DOS programs among a production's files: told apart from the host's own
// programs, and run in DOSBox. Part of the command processor; not for the
// program.
#pragma once

#include <string>
#include <vector>

#include "platform/machine.h"

namespace dos::detail {

// The host name of the DOS program that cmd names: cmd is one word, the DOS
// name of a regular file in the current folder (found without regard to
// case) that begins with "MZ" or "ZM" or whose name ends in .COM or .BAT.
// Empty when cmd names no such program.
std::string dosprogram(const char* cmd);

// Runs the DOS program name (as dosprogram found it) in DOSBox, the way
// system runs any program: on the private X screen, whose picture the
// display shows in the PC's place, where one can be had; else in DOSBox's
// own window, the display stepping aside. Where the display can show no
// desktop, or DOSBox is not installed, the user is told so instead. 0 if
// DOSBox ran, -1 otherwise.
int rundos(const std::string& name, const char* cmd);

// program on PATH, by its full name; empty when it is not there. Only
// PATH's absolute folders are looked in.
std::string findonpath(const char* program);

// The folder under which the private folder is made: TMPDIR when it is an
// absolute path without control characters, else /tmp.
std::string privatebase(const char* tmpdir);

// The configuration DOSBox runs name with: drive C: the current folder,
// captures and the key map in the private folder dir, DOSBox ending when
// name, started by its full path on C:, returns, its pictures scaled and on
// the full screen as place says. Empty when name is no DOS name
// (dosprogram's) or dir holds a control character, which would change the
// configuration's lines.
std::string dosboxconfig(const std::string& name, const std::string& dir, const desktop_place& place = {});

// The environment DOSBox starts with: env without the variables DOSBox
// would read as lines of its configuration (DOSBOX_..., in any case), and,
// unseen, with SDL's dummy video and audio drivers in place of any others;
// its window at place's corner when place has one.
// On the private screen (screen, its display name, not empty): its video
// there, on X11 with the screen's cookie (/dev/fd/3), the desktop's
// variables gone, and its sound dummy only when unseen.
std::vector<std::string> dosboxenv(char** env, bool unseen, const desktop_place& place = {},
                                   const std::string& screen = {});

// What the user is told when name cannot run: it needs a desktop or the
// private screen's Xvfb (neither is there) and DOSBox from the Debian
// package dosbox (not installed).
std::string needsmessage(const std::string& name, bool desktop, bool dosbox);

}  // namespace dos::detail
