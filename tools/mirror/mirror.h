#pragma once

// A loopback HTTP/1.1 mirror of a folder: GET and HEAD with byte ranges (206 with
// Content-Range, 416 past the end), and faults injected per path pattern, so the updater can be
// tested, and an operator can check a release, against the failures real mirrors show.
//
// Thread use: start/stop from one thread; faults and the hit log may be read and changed from any
// thread while the server runs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace qv::mirror {

struct Fault {
  std::string pattern;           // glob on the path without its leading "/"; "*" spans "/"
  int status = 0;                // answer this status with a short body
  int retryAfter = 0;            // seconds, sent as Retry-After with the status
  std::int64_t stallAfter = -1;  // send this many body bytes, then send nothing
  int stallMs = 0;               // ... for this long, then close (0: until the server stops)
  std::int64_t cutAfter = -1;    // send this many body bytes, then close the connection
  bool ignoreRange = false;      // 200 with the whole file whatever the Range asked
  bool wrongRange = false;       // 206 whose Content-Range does not start where asked
  std::int64_t flipAt = -1;      // invert the byte at this offset of the file
  bool challenge = false;        // an anti-bot challenge page (403)
  int times = 0;                 // apply to the first N matching requests only; 0: always
};

// "PATTERN:KEY[=VALUE],..." with the keys status, retry-after, stall, stall-ms, cut, norange,
// badrange, flip, challenge, times. For example "objects/*:status=503,retry-after=120,times=3".
Result<Fault> parseFault(std::string_view spec);

bool globMatch(std::string_view pattern, std::string_view path);

struct Hit {
  std::string method, path, range;  // range: the Range header as sent, "" when none
  int status = 0;                   // as answered (before a stall or cut)
};

class Server {
 public:
  explicit Server(std::filesystem::path root, std::vector<Fault> faults = {});
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port (port 0: an ephemeral one) and serves on a thread of its own.
  Error start(const std::string& host = "127.0.0.1", int port = 0);
  // Serves until stop() from another thread; for the command line.
  Error run(const std::string& host, int port,
            const std::function<void(const std::string&)>& onListening);
  void stop();

  std::string url() const;  // "http://127.0.0.1:PORT"
  int port() const;

  void setFaults(std::vector<Fault> faults);
  std::vector<Hit> hits() const;
  void clearHits();  // also sets bytesSent back to 0
  // Body bytes of files sent since the start or the last clearHits: what clients downloaded.
  std::int64_t bytesSent() const;
  void logTo(std::function<void(const Hit&)> log);  // each request as it is answered

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace qv::mirror
