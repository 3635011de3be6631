/*
 * Serves the files under one directory over HTTP and spoils chosen answers on purpose: refusals,
 * wrong ranges, stalls, cut bodies, flipped bytes. For a request, handle() takes the first fault
 * whose glob fits the path and that has uses left, answers at once or finds the file, then streams
 * the body through a callback that applies the byte-level faults. Handlers run on a pool of
 * workers, so faults, counters, hits and the log callback share one mutex, while the byte count
 * and stop flag are atomic. start() serves on its own thread, run() on the caller's.
 */
#include "tools/mirror/mirror.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/strings.h"
#include "platform/file.h"
#include "platform/net.h"

namespace qv::mirror {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Accepts a whole string of decimal digits only: "12x", "-5" and a number beyond 64 bits all give
// false. out may already have been overwritten when this returns false.
bool toInt(std::string_view s, std::int64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out >= 0;
}

// A single "bytes=A-B", "bytes=A-" or "bytes=-N" range; false when there is none or it is not
// one we serve.
bool parseRange(std::string_view h, std::int64_t size, std::int64_t& from, std::int64_t& to) {
  if (!h.starts_with("bytes=")) return false;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return false;
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  std::int64_t x = 0, y = 0;
  // A suffix range counts from the end: "bytes=-4" of 16 bytes gives 12 to 15, and a suffix longer
  // than the file starts at 0.
  if (a.empty()) {
    if (!toInt(b, y) || y == 0) return false;
    from = std::max<std::int64_t>(0, size - y);
    to = size - 1;
    return true;
  }
  if (!toInt(a, x)) return false;
  // from is not checked against size here; "bytes=20-" of 16 bytes returns true with from 20, and
  // handle() turns that into a 416.
  from = x;
  to = size - 1;
  if (!b.empty()) {
    if (!toInt(b, y) || y < x) return false;
    // An end past the file is clamped: "bytes=10-99" of 16 bytes becomes 10 to 15.
    to = std::min(y, size - 1);
  }
  return true;
}

}  // namespace

// Greedy match that goes back only to the latest star. For "a*c" against "abcc" the star first
// takes nothing, then "b", then "bc", until the final "c" lines up with the end. A slash is an
// ordinary character, so a star also spans directories.
bool globMatch(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      // The star swallows one more character, and the rest of the pattern is tried again from
      // there.
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

Result<Fault> parseFault(std::string_view spec) {
  auto colon = spec.rfind(':');
  if (colon == std::string_view::npos || colon == 0)
    return fail(Error::text("fault " + std::string(spec) + ": want PATTERN:KEY[=VALUE],..."));
  Fault f;
  f.pattern = std::string(spec.substr(0, colon));
  // handle() matches paths without their leading slash, so the pattern must lose its own.
  if (f.pattern.starts_with("/")) f.pattern.erase(0, 1);
  for (const auto& item : split(spec.substr(colon + 1), ",")) {
    auto eq = item.find('=');
    std::string key = item.substr(0, eq);
    std::string val = eq == std::string::npos ? "" : item.substr(eq + 1);
    std::int64_t n = 0;
    bool hasN = toInt(val, n);
    auto bad = [&] { return fail(Error::text("fault " + std::string(spec) + ": bad " + item)); };
    if (key == "norange") {
      f.ignoreRange = true;
    } else if (key == "badrange") {
      f.wrongRange = true;
    } else if (key == "challenge") {
      // The three switches above need no value and ignore one if given; the keys below require a
      // non-negative number.
      f.challenge = true;
    } else if (!hasN) {
      return bad();
    } else if (key == "status" && n >= 100 && n <= 599) {
      f.status = static_cast<int>(n);
    } else if (key == "retry-after") {
      f.retryAfter = static_cast<int>(n);
    } else if (key == "stall") {
      f.stallAfter = n;
    } else if (key == "stall-ms") {
      f.stallMs = static_cast<int>(n);
    } else if (key == "cut") {
      f.cutAfter = n;
    } else if (key == "flip") {
      f.flipAt = n;
    } else if (key == "times") {
      f.times = static_cast<int>(n);
    } else {
      return bad();
    }
  }
  return f;
}

struct Server::Impl {
  fs::path root;
  httplib::Server svr;
  std::thread thread;
  std::atomic<bool> stopping{false};
  int port = 0;
  std::string host;
  int listener = -1;  // the listening socket, once bound

  mutable std::mutex mu;  // guards faults, used, hits and log
  std::vector<Fault> faults;
  // Runs parallel to faults, index for index; setFaults() replaces both under one lock.
  std::vector<int> used;  // requests each fault has applied to
  std::vector<Hit> hits;
  std::atomic<std::int64_t> sent{0};
  std::function<void(const Hit&)> log;

  // The fault for this path, counted as used; none when no fault applies.
  std::optional<Fault> take(const std::string& path) {
    std::lock_guard lk(mu);
    for (std::size_t i = 0; i < faults.size(); ++i) {
      // List order decides. With a 503 limited by times=2 ahead of a cut on the same path, two
      // requests get the 503 and the third gets the cut. A times of 0 sets no limit.
      const Fault& f = faults[i];
      if (!globMatch(f.pattern, path)) continue;
      if (f.times > 0 && used[i] >= f.times) continue;
      ++used[i];
      // Returned as a copy, so setFaults() may replace the list while this answer is still being
      // sent.
      return f;
    }
    return std::nullopt;
  }

  void record(Hit h) {
    std::function<void(const Hit&)> l;
    {
      std::lock_guard lk(mu);
      hits.push_back(h);
      l = log;
    }
    // Called outside the lock, so the callback may itself call hits() or setFaults(). Several
    // workers can be in it at once.
    if (l) l(h);
  }

  // Sleeps up to d (forever for 0), ending when the server stops.
  void pause(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Polls in short steps so that a stall, even an endless one, lets go of its worker soon after
    // stop() sets the flag.
    while (!stopping && (ms == 0 || std::chrono::steady_clock::now() < until))
      std::this_thread::sleep_for(5ms);
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    // Ranges are ours to apply (and to get wrong on purpose); the library must not apply them
    // a second time.
    const_cast<httplib::Request&>(req).ranges.clear();
    std::string path = req.path.starts_with("/") ? req.path.substr(1) : req.path;
    Hit hit{req.method, path, req.get_header_value("Range"), 0};
    std::optional<Fault> fault = take(path);

    auto answer = [&](int status, std::string body, const char* type = "text/plain") {
      res.status = status;
      res.set_content(std::move(body), type);
      hit.status = status;
      record(hit);
    };
    // These two faults answer before the file is looked up, so they also work for paths that do
    // not exist. A challenge wins over a status.
    if (fault && fault->challenge) {
      res.set_header("Server", "cloudflare");
      res.set_header("cf-mitigated", "challenge");
      return answer(403, "<!DOCTYPE html><html><title>Just a moment...</title></html>",
                    "text/html; charset=UTF-8");
    }
    if (fault && fault->status) {
      if (fault->retryAfter > 0) res.set_header("Retry-After", std::to_string(fault->retryAfter));
      return answer(fault->status, "fault\n");
    }

    bool unsafe = path.empty() || !validUTF8(path);
    // An empty segment, as in "a//b", is refused along with the dot segments, before the path is
    // joined to root.
    for (const auto& seg : split(path, "/"))
      if (seg.empty() || seg == "." || seg == "..") unsafe = true;
    std::error_code ec;
    fs::path file = root / fs::path(path);
    if (unsafe || !fs::is_regular_file(file, ec)) return answer(404, "not found\n");
    auto sizeU = fs::file_size(file, ec);
    if (ec) return answer(404, "not found\n");
    auto size = static_cast<std::int64_t>(sizeU);

    std::int64_t from = 0, to = size - 1;
    int status = 200;
    std::string range = req.get_header_value("Range");
    // A range that parseRange() rejects, or that the fault ignores, leaves status 200 and the
    // whole file.
    if (!range.empty() && !(fault && fault->ignoreRange)) {
      std::int64_t a = 0, b = 0;
      if (parseRange(range, size, a, b)) {
        if (a >= size) {
          res.set_header("Content-Range", "bytes */" + std::to_string(size));
          return answer(416, "");
        }
        from = a;
        to = b;
        status = 206;
        std::int64_t label = from;
        // Only the label lies. For bytes 2-5 of 16 the header says "bytes 0-5/16" while the body
        // still starts at byte 2; a range from 0 is labelled 1.
        if (fault && fault->wrongRange) label = from == 0 ? 1 : 0;
        res.set_header("Content-Range", "bytes " + std::to_string(label) + "-" +
                                            std::to_string(to) + "/" + std::to_string(size));
      }
    }
    res.status = status;
    res.set_header("Accept-Ranges", "bytes");
    hit.status = status;
    // Recorded before the body goes out, so a transfer that is later cut still shows 200 or 206
    // here.
    record(hit);

    std::int64_t length = to - from + 1;
    // An empty file has to = -1 and so length 0; it gets a plain empty answer instead of a
    // provider.
    if (length <= 0) {
      res.set_content("", "application/octet-stream");
      return;
    }
    // Opened so that a publisher may replace or delete the file while it is being served (on
    // Windows a plain stream would refuse the rename over manifest.json).
    std::shared_ptr<platform::File> in;
    if (auto opened = platform::File::openRead(file))
      in = std::make_shared<platform::File>(std::move(*opened));
    Fault f = fault.value_or(Fault{});
    // httplib calls the provider after handle() has returned, hence the captures by value. The
    // announced length stays complete even when a fault ends the body early, so the client can
    // notice the shortfall.
    res.set_content_provider(
        static_cast<std::size_t>(length), "application/octet-stream",
        [this, in, from, f](std::size_t off, std::size_t len, httplib::DataSink& sink) {
          auto sent = static_cast<std::int64_t>(off);
          // Bytes that may go out before the fault strikes.
          std::int64_t limit = static_cast<std::int64_t>(off + len);
          // Stall and cut count bytes of this body, not of the file, and a negative value means
          // none. With cut=2 on a four-byte range, the first call sends 2 bytes and the next one
          // closes. When both are set, the smaller acts first.
          if (f.stallAfter >= 0) limit = std::min(limit, f.stallAfter);
          if (f.cutAfter >= 0) limit = std::min(limit, f.cutAfter);
          if (sent >= limit) {
            if (f.stallAfter >= 0 && sent >= f.stallAfter) pause(f.stallMs);
            return false;  // closes the connection
          }
          std::size_t n =
              static_cast<std::size_t>(std::min<std::int64_t>(limit - sent, 256 * 1024));
          std::string buf(n, '\0');
          if (!in) return false;
          auto got = in->readAt(buf.data(), n, static_cast<std::uint64_t>(from + sent));
          if (!got || *got != n) return false;
          // flipAt is a position in the file: with a range from 100 and flip=150, the first chunk
          // has its byte 50 inverted. A range that does not cover the position arrives intact.
          if (f.flipAt >= from + sent && f.flipAt < from + sent + static_cast<std::int64_t>(n))
            buf[static_cast<std::size_t>(f.flipAt - from - sent)] ^= 0xff;
          if (!sink.write(buf.data(), n)) return false;
          // this-> is needed because the local sent, the offset in this body, hides the counter.
          // Bytes count only once the write succeeded.
          this->sent.fetch_add(static_cast<std::int64_t>(n));
          return true;
        });
  }
};

Server::Server(fs::path root, std::vector<Fault> faults) : p_(std::make_unique<Impl>()) {
  p_->root = std::move(root);
  setFaults(std::move(faults));
  auto h = [this](const httplib::Request& req, httplib::Response& res) { p_->handle(req, res); };
  p_->svr.Get(".*", h);
  p_->svr.set_keep_alive_max_count(100000);
  // httplib calls this while binding, which is how the listening socket is known by the time
  // start() and run() pass it to widenBacklog().
  p_->svr.set_socket_options([this](socket_t s) {
    platform::tuneListener(static_cast<int>(s));
    p_->listener = static_cast<int>(s);
  });
  // Stalled answers hold a worker each; keep plenty for the others.
  p_->svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
}

Server::~Server() {
  stop();
}

Error Server::start(const std::string& host, int port) {
  p_->host = host;
  if (port == 0)
    p_->port = p_->svr.bind_to_any_port(host);
  else
    p_->port = p_->svr.bind_to_port(host, port) ? port : -1;
  if (p_->port <= 0) return Error::text("cannot listen on " + host + ":" + std::to_string(port));
  platform::widenBacklog(p_->listener);
  // Waits for the accept loop to run before returning, so a stop() that follows at once has a
  // running server to stop.
  p_->thread = std::thread([this] { p_->svr.listen_after_bind(); });
  while (!p_->svr.is_running()) std::this_thread::sleep_for(1ms);
  return {};
}

// Blocks until the server is stopped from elsewhere. onListening gets the URL after binding, so
// with port 0 it already holds the port that was picked.
Error Server::run(const std::string& host, int port,
                  const std::function<void(const std::string&)>& onListening) {
  p_->host = host;
  p_->port =
      port == 0 ? p_->svr.bind_to_any_port(host) : (p_->svr.bind_to_port(host, port) ? port : -1);
  if (p_->port <= 0) return Error::text("cannot listen on " + host + ":" + std::to_string(port));
  platform::widenBacklog(p_->listener);
  if (onListening) onListening(url());
  if (!p_->svr.listen_after_bind()) return Error::text("the server stopped with an error");
  return {};
}

// The flag goes first: stalled workers must leave pause() before the listening thread can finish
// and be joined. Calling it again is harmless, as the destructor does after an explicit stop.
void Server::stop() {
  p_->stopping = true;
  p_->svr.stop();
  if (p_->thread.joinable()) p_->thread.join();
}

std::string Server::url() const {
  return "http://" + p_->host + ":" + std::to_string(p_->port);
}

int Server::port() const {
  return p_->port;
}

void Server::setFaults(std::vector<Fault> faults) {
  std::lock_guard lk(p_->mu);
  // Sized before the move below empties faults. The counts start again from 0.
  p_->used.assign(faults.size(), 0);
  p_->faults = std::move(faults);
}

std::vector<Hit> Server::hits() const {
  std::lock_guard lk(p_->mu);
  return p_->hits;
}

std::int64_t Server::bytesSent() const {
  return p_->sent.load();
}

// A transfer still under way goes on adding its bytes after the reset.
void Server::clearHits() {
  p_->sent = 0;
  std::lock_guard lk(p_->mu);
  p_->hits.clear();
}

void Server::logTo(std::function<void(const Hit&)> log) {
  std::lock_guard lk(p_->mu);
  p_->log = std::move(log);
}

}  // namespace qv::mirror
