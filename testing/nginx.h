#pragma once

// A real nginx on a loopback port for tests and benchmarks: an origin serving a mirror folder, or
// a caching proxy in front of one, as a CDN's edge would be. Each runs as a child of this process
// (one process, no daemon, as the current user) with its configuration, logs, temporary files
// and cache in a folder of its own; no system service is involved.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace qv::platform {
class Child;
}

namespace qv::testing {

// One request as the access log has it.
struct Logged {
  double at = 0;  // Unix time in seconds, with milliseconds
  int status = 0;
  std::int64_t bytes = 0;    // sent to the client, headers included
  std::string cache;         // the proxy cache's verdict (HIT, MISS, ...); "-" at an origin
  std::string cacheControl;  // the request's Cache-Control, "" when none
  std::string ifNoneMatch;   // the request's If-None-Match as logged (quotes as \x22), "" when none
  std::string uri;           // path and query as asked
};

class Nginx {
 public:
  // The installed nginx program (on the PATH or in an sbin folder); empty when there is none.
  static std::filesystem::path program();

  // Serves the folder root, as a static HTTP mirror does (ETag and Last-Modified included).
  static Result<std::unique_ptr<Nginx>> origin(const std::filesystem::path& dir,
                                               const std::filesystem::path& root);
  // A proxy_cache in front of upstream: an answer of status 200 is kept for `keep` under its
  // full address (query included), and concurrent misses of one address wait for the first
  // (proxy_cache_lock), as a CDN is set up in front of a mirror.
  static Result<std::unique_ptr<Nginx>> cache(const std::filesystem::path& dir,
                                              const std::string& upstream,
                                              std::chrono::seconds keep);

  ~Nginx();  // kills it
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  std::string url() const;  // "http://127.0.0.1:PORT"
  // The requests answered so far, in order.
  std::vector<Logged> requests() const;

 private:
  Nginx() = default;
  // httpLines go into the http block, location into "location /".
  static Result<std::unique_ptr<Nginx>> start(const std::filesystem::path& dir,
                                              const std::string& httpLines,
                                              const std::string& location);
  std::filesystem::path dir_;
  int port_ = 0;
  std::unique_ptr<platform::Child> child_;
};

}  // namespace qv::testing
