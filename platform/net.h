#pragma once

// Socket options that portable code cannot set.

namespace qv::platform {

// Turns Nagle's algorithm off on a listening socket, so the connections it accepts send small
// writes (a response's headers, then its body) without waiting for the peer's delayed ACK.
// Also allows the address to be reused at once. False when an option cannot be set.
bool tuneListener(int socket);

// Lets a listening socket queue as many pending connections as the system allows; libraries
// that listen with a short backlog drop the SYNs of a burst of parallel connects, which then
// wait a second for their retransmission.
bool widenBacklog(int socket);

}  // namespace qv::platform
