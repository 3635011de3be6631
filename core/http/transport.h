#pragma once

// HTTP/1.1 client on libcurl.
//
// A Transport owns a pool of connections and is shared by every request of the clients made on
// it; any thread may call open() at any time. A Response belongs to the thread that opened it,
// except that its stop token may be triggered from anywhere: the pending call then returns
// errCanceled at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/http/proxy.h"

namespace qv::http {

// Fixed errors.
inline const Error errCanceled = Error::text("canceled");
inline const Error errDeadline = Error::text("request deadline exceeded");

struct Header {
  std::string name, value;
};

struct Request {
  std::string method = "GET";  // GET, HEAD, POST
  std::string url;
  std::vector<Header> headers;
  // Sent only while the request stays at the origin of url (scheme, host and port), in place of
  // headers of the same name: a redirect elsewhere leaves them behind for the rest of the way,
  // as browsers leave credentials behind.
  std::vector<Header> originHeaders;
  std::string body;  // POST only
  // Zero: none. Covers the whole exchange, the body included.
  std::chrono::steady_clock::time_point deadline{};
};

class Transport;

class Response {
 public:
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  int status() const { return status_; }
  const std::vector<Header>& headers() const { return headers_; }
  // The first value of a header, the name compared without regard to case; "" when absent.
  std::string header(std::string_view name) const;

  // Up to buf.size() bytes of the body; 0 only at its end. A failed or cancelled transfer gives
  // its error (errCanceled when the token was stopped), and so does every later call.
  Result<std::size_t> read(std::span<char> buf);

 private:
  friend class Transport;
  struct Impl;
  explicit Response(std::unique_ptr<Impl> p);
  std::unique_ptr<Impl> p_;
  int status_ = 0;
  std::vector<Header> headers_;
};

struct TransportSettings {
  int perHost = 3;  // connections per host, in use and idle alike
  ProxyFunc proxy = SystemProxy;
  std::chrono::milliseconds connectTimeout{30'000};
  std::chrono::milliseconds tlsTimeout{15'000};
  std::chrono::milliseconds headerTimeout{30'000};  // from the request sent to the headers
  std::chrono::seconds idleConnTimeout{60};
  int maxRedirects = 10;
};

class Transport {
 public:
  explicit Transport(TransportSettings s);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends the request and returns once the final response headers are in (redirects followed);
  // the body is then read from the response. Waits for a free connection when the host has
  // perHost requests running. Transport failures are plain text errors.
  Result<std::unique_ptr<Response>> open(const Request& req, std::stop_token stop);

  const TransportSettings& settings() const;

  // Connections opened since the transport was made (a reused connection does not count).
  std::int64_t connectionsOpened() const;

  struct Pool;

 private:
  // One exchange; with follow, curl follows the redirects itself.
  Result<std::unique_ptr<Response>> openHop(const Request& req, bool follow, std::stop_token stop);

  std::shared_ptr<Pool> pool_;
};

// Both URLs have the same scheme, host and port (the scheme's default when none is written).
bool sameOrigin(std::string_view a, std::string_view b);

// The transport every engine client uses: HTTP/1.1 only, no transparent compression, header
// time-out 30 s, TLS handshake 15 s, perHost connections per host, idle connections closed after
// 60 s, up to 10 redirects, certificates verified, SystemProxy per request.
std::shared_ptr<Transport> NewTransport(int perHost, ProxyFunc proxy = SystemProxy);

// A transport with an optional overall limit per request.
struct Client {
  std::shared_ptr<Transport> transport;
  std::chrono::nanoseconds timeout{0};  // 0: none

  Result<std::unique_ptr<Response>> open(Request req, std::stop_token stop) const;

  // The whole exchange with the body handed to sink chunk by chunk; a sink error ends the
  // transfer and is returned as it is. Returns the response with its body read.
  using Sink = std::function<Error(std::string_view chunk)>;
  Result<std::unique_ptr<Response>> fetch(Request req, std::stop_token stop,
                                          const Sink& sink) const;
};

}  // namespace qv::http
