#include "platform/net.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace qv::platform {

bool tuneListener(int socket) {
  int on = 1;
  bool ok = ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
  return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 && ok;
}

bool widenBacklog(int socket) {
  return ::listen(socket, SOMAXCONN) == 0;  // again on a listening socket: a new backlog
}

}  // namespace qv::platform
