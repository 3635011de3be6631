#include "platform/event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace qv::platform {

namespace {

// The abstract name lives in the kernel only: it disappears with the last descriptor.
bool address(const std::string& name, sockaddr_un& a, socklen_t& len) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (name.empty() || name.size() + 1 > sizeof a.sun_path) return false;
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

Error sysError(const std::string& what, int err) {
  return Error::text(what + ": " + std::strerror(err));
}

// Anyone on the machine can reach an abstract name; only the same user may speak.
bool sameUser(int fd) {
  ucred c{};
  socklen_t n = sizeof c;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &n) == 0 && c.uid == ::getuid();
}

class SocketEvent final : public HealthEvent {
 public:
  // A thread of the event takes connections as they come, as a kernel event would be set at
  // once, whoever waits.
  SocketEvent(int listen, int wake) : listen_(listen), wake_(wake) {
    acceptor_ = std::thread([this] { accept(); });
  }
  ~SocketEvent() override {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    acceptor_.join();
    ::close(listen_);
    ::close(wake_);
  }

  bool isSet() override {
    std::lock_guard lock(mu_);
    return set_;
  }

  bool wait(std::stop_token st) override {
    std::unique_lock lock(mu_);
    return cv_.wait(lock, st, [this] { return set_; });
  }

 private:
  void accept() {
    for (;;) {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      drain();
    }
  }

  // Takes every waiting connection; a same-user peer that sends its byte sets the event and
  // gets one back, so it knows the signal arrived.
  void drain() {
    for (;;) {
      int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (sameUser(c)) {
        timeval tv{2, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char b = 0;
        if (::recv(c, &b, 1, 0) == 1 && b == 'S') {
          {
            std::lock_guard lock(mu_);
            set_ = true;
          }
          cv_.notify_all();
          ::send(c, "K", 1, MSG_NOSIGNAL);
        }
      }
      ::close(c);
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  bool set_ = false;  // guarded by mu_; never unset again
  const int listen_;  // non-blocking
  const int wake_;    // eventfd that ends the acceptor
  std::thread acceptor_;
};

}  // namespace

Result<std::unique_ptr<HealthEvent>> HealthEvent::create(const std::string& name) {
  sockaddr_un a;
  socklen_t len;
  if (!address(name, a, len)) return fail(Error::text("event name too long: " + name));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(sysError("socket", errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 8) != 0) {
    int e = errno;
    ::close(fd);
    return fail(sysError("event " + name, e));
  }
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int e = errno;
    ::close(fd);
    return fail(sysError("eventfd", e));
  }
  return std::unique_ptr<HealthEvent>(new SocketEvent(fd, wake));
}

Error signalHealthy(const std::string& name) {
  sockaddr_un a;
  socklen_t len;
  if (!address(name, a, len)) return Error::text("event name too long: " + name);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return sysError("socket", errno);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0)
    return sysError("event " + name, errno);
  // Whoever holds the name must be this user, or the signal would go to a stranger.
  if (!sameUser(fd)) return Error::text("event " + name + ": held by another user");
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::send(fd, "S", 1, MSG_NOSIGNAL) != 1) return sysError("event " + name, errno);
  char b = 0;
  ssize_t n = ::recv(fd, &b, 1, 0);
  if (n != 1 || b != 'K')
    return n < 0 ? sysError("event " + name, errno)
                 : Error::text("event " + name + ": the signal was not taken");
  return {};
}

}  // namespace qv::platform
