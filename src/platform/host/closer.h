// Descriptors closed on a thread of the program's own. The last close of a
// file no name holds any more gives back everything the host kept of it,
// its pages in the cache among them, and the caller waits while that is
// done: a large file just written and then removed costs a close about a
// millisecond for every 12 MiB.
#pragma once

namespace host {

// Closes fd on the closing thread, or at once when the host has no thread
// to give; fd is no longer the caller's either way.
void closelater(int fd);

// Waits until every descriptor given to closelater is closed: what they
// held is then the host's again (room on the disk, memory). False when none
// was left to close.
bool waitclosed();

}  // namespace host
