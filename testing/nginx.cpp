/*
 * Runs nginx as a child process on a loopback port, either serving a folder or caching in front of
 * another server. origin() and cache() only write their part of the configuration; start() merges
 * it into the shared text, launches the program and asks it for a random token until the right
 * answer shows that this instance owns the port. requests() later reads back the access log, whose
 * format is set here too, so the two must change together. Destroying the object ends the child.
 */
#include "testing/nginx.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/http/transport.h"
#include "platform/child.h"
#include "platform/process.h"

namespace qv::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Quoted so that a path with spaces stays one argument in the configuration.
std::string q(const fs::path& p) {
  return "\"" + pathUtf8(p) + "\"";
}

// What both kinds share: one process, no daemon, everything in dir. The instance answer tells
// this nginx from any other program that may hold the port.
std::string config(const fs::path& dir, int port, const std::string& token,
                   const std::string& body) {
  std::ostringstream c;
  // The location block gets a marker that start() replaces. The seven log fields stand in the
  // order in which requests() extracts them, with the address last.
  c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
    << "pid " << q(dir / "nginx.pid") << ";\n"
    << "error_log " << q(dir / "error.log") << " warn;\n"
    << "events { worker_connections 4096; }\n"
    << "http {\n"
    << "  log_format qv '$msec $status $bytes_sent $upstream_cache_status $http_cache_control '\n"
    << "                '$http_if_none_match $request_uri';\n"
    << "  access_log " << q(dir / "access.log") << " qv;\n"
    << "  client_body_temp_path " << q(dir / "tmp-body") << ";\n"
    << "  proxy_temp_path " << q(dir / "tmp-proxy") << ";\n"
    << "  fastcgi_temp_path " << q(dir / "tmp-fastcgi") << ";\n"
    << "  uwsgi_temp_path " << q(dir / "tmp-uwsgi") << ";\n"
    << "  scgi_temp_path " << q(dir / "tmp-scgi") << ";\n"
    << "  keepalive_requests 100000;\n"
    << body << "  server {\n"
    << "    listen 127.0.0.1:" << port << ";\n"
    << "    location = /__qv_instance { access_log off; return 200 \"" << token << "\"; }\n"
    << "    location / {\n"
    << "__LOCATION__"
    << "    }\n"
    << "  }\n"
    << "}\n";
  return c.str();
}

// The body of an answer to a plain GET, or "" when there is none.
std::string get(const std::string& url) {
  static auto transport = http::NewTransport(
      2, [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
  http::Request req;
  req.url = url;
  // Bounds the wait on a foreign program that holds the port but does not answer.
  req.deadline = std::chrono::steady_clock::now() + 2s;
  auto r = transport->open(req, {});
  // A failure gives an empty text, which cannot equal a token, since a token has at least its
  // hyphen.
  if (!r || (*r)->status() != 200) return {};
  std::string out;
  char buf[256];
  for (;;) {
    auto n = (*r)->read(std::span<char>(buf, sizeof buf));
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

}  // namespace

fs::path Nginx::program() {
  std::vector<fs::path> dirs;
  if (const char* path = std::getenv("PATH"))
    for (const auto& d : split(path, fs::path::preferred_separator == '/' ? ":" : ";"))
      if (!d.empty()) dirs.push_back(toPath(d));
  // Debian puts it in /usr/sbin, which is not on an ordinary user's PATH.
  dirs.push_back("/usr/sbin");
  dirs.push_back("/usr/local/sbin");
  std::string name = "nginx" + std::string(platform::executableSuffix());
  for (const auto& d : dirs) {
    // With an error code, a folder that cannot be examined counts as having no nginx; without one
    // the call would throw.
    std::error_code ec;
    if (fs::is_regular_file(d / name, ec)) return d / name;
  }
  return {};
}

Result<std::unique_ptr<Nginx>> Nginx::origin(const fs::path& dir, const fs::path& root) {
  return start(dir, "", "      root " + q(root) + ";\n");
}

Result<std::unique_ptr<Nginx>> Nginx::cache(const fs::path& dir, const std::string& upstream,
                                            std::chrono::seconds keep) {
  // The upstream block takes a host and port alone: a scheme followed by "host:8080/" becomes
  // "host:8080". The address must have a scheme, and a path after the port would not be removed.
  std::string host = upstream.substr(upstream.find("://") + 3);
  while (!host.empty() && host.back() == '/') host.pop_back();
  // HTTP/1.1 with an emptied Connection header lets the idle connections kept by the upstream
  // block be reused. The cache name here must match the keys_zone below.
  std::string server =
      "      proxy_pass http://qv_upstream;\n"
      "      proxy_http_version 1.1;\n"
      "      proxy_set_header Connection \"\";\n"
      "      proxy_cache qv;\n"
      "      proxy_cache_valid 200 " +
      std::to_string(keep.count()) +
      "s;\n"
      "      proxy_cache_lock on;\n"
      "      proxy_cache_lock_timeout 10s;\n"
      "      add_header X-Cache $upstream_cache_status;\n";
  std::string http = "  proxy_cache_path " + q(dir / "cache") +
                     " levels=1:2 keys_zone=qv:4m max_size=64m inactive=10m use_temp_path=off;\n"
                     "  upstream qv_upstream { server " +
                     host + "; keepalive 32; }\n";
  return start(dir, http, server);
}

Result<std::unique_ptr<Nginx>> Nginx::start(const fs::path& dir, const std::string& httpLines,
                                            const std::string& location) {
  fs::path exe = program();
  if (exe.empty()) return fail(Error::text("nginx is not installed"));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error::text("nginx folder " + pathUtf8(dir) + ": " + ec.message()));
  std::mt19937 rng(std::random_device{}());
  // Below the ephemeral range, so outgoing connections rarely take the port first.
  std::uniform_int_distribution<int> ports(20000, 32000);
  Error last;
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto n = std::unique_ptr<Nginx>(new Nginx);
    n->dir_ = dir;
    n->port_ = ports(rng);
    std::string token = std::to_string(rng()) + "-" + std::to_string(n->port_);
    std::string conf = config(dir, n->port_, token, httpLines);
    // 12 is the length of the marker, so exactly the marker gives way to the caller's lines.
    conf.replace(conf.find("__LOCATION__"), 12, location);
    // nginx appends to its log, so one left from an earlier run would add old entries to
    // requests().
    fs::remove(dir / "access.log", ec);
    {
      std::ofstream out(dir / "nginx.conf", std::ios::binary | std::ios::trunc);
      out << conf;
      if (!out) return fail(Error::text("cannot write " + pathUtf8(dir / "nginx.conf")));
    }
    auto child = platform::Child::start(exe,
                                        {"-p", pathUtf8(dir), "-c", pathUtf8(dir / "nginx.conf"),
                                         "-e", pathUtf8(dir / "error.log")},
                                        dir);
    if (!child) return fail(child.error());
    n->child_ = std::move(*child);
    // The stop is requested up front so that wait() below serves as a poll instead of blocking
    // until nginx ends.
    std::stop_source now;
    now.request_stop();
    // 100 rounds with 50 ms between them give about 5 seconds when each request returns at once.
    // After that, or when the child ends early, n is destroyed with its child before the next
    // attempt draws another port.
    for (int i = 0; i < 100; ++i) {
      if (get(n->url() + "/__qv_instance") == token) return n;
      if (n->child_->wait(now.get_token())) break;  // it ended: the port was taken, most likely
      std::this_thread::sleep_for(50ms);
    }
    last = Error::text("nginx did not start; see " + pathUtf8(dir / "error.log"));
  }
  return fail(last);
}

Nginx::~Nginx() {
  if (child_) {
    child_->kill();
    // The kill comes first, since nginx runs in the foreground and would not end by itself.
    child_->wait({});
  }
}

std::string Nginx::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<Logged> Nginx::requests() const {
  std::vector<Logged> out;
  std::ifstream in(dir_ / "access.log", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    Logged l;
    // A line that does not yield all seven fields is skipped. For example, "12.345 200 512 HIT - -
    // /list" gives status 200, 512 bytes and a HIT, and the two dashes become empty strings below.
    if (!(ls >> l.at >> l.status >> l.bytes >> l.cache >> l.cacheControl >> l.ifNoneMatch >> l.uri))
      continue;
    if (l.cacheControl == "-") l.cacheControl.clear();
    if (l.ifNoneMatch == "-") l.ifNoneMatch.clear();
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace qv::testing
