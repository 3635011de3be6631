#pragma once

// A cpp-httplib server on 127.0.0.1 and an ephemeral port, for tests that need a real peer:
// register handlers on `svr`, then start(). Handlers that wait end when it stops.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "platform/net.h"

namespace qv::testing {

class Loopback {
 public:
  httplib::Server svr;
  std::atomic<bool> stopping{false};

  Loopback() = default;
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;
  ~Loopback() { stop(); }

  // False when no port could be bound.
  bool start() {
    svr.set_keep_alive_max_count(1000);
    svr.set_socket_options([](socket_t sock) { platform::tuneListener(sock); });
    port_ = svr.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  void stop() {
    stopping = true;
    svr.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int port() const { return port_; }
  // Sleeps up to d, ending early when the server stops.
  void wait(std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    while (!stopping && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace qv::testing
