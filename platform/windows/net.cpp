#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace qv::platform {

// No SO_REUSEADDR: on Windows it lets another socket take over a port that is in use, and a
// listening socket does not need it to bind again after TIME_WAIT.
bool tuneListener(int socket) {
  BOOL on = TRUE;
  return ::setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_NODELAY,
                      reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool widenBacklog(int socket) {
  return ::listen(static_cast<SOCKET>(socket), SOMAXCONN) == 0;
}

}  // namespace qv::platform
