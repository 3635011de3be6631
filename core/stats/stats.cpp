/*
 * Posts a small JSON ping with an id, a build number and a launcher name to /ping under a base
 * URL. Report validates the values before it sends anything. ValidBase is a separate check that
 * Report does not call, so the caller has to apply it to the base.
 */
#include "core/stats/stats.h"

#include <regex>

#include "core/base/strings.h"
#include "core/json/writer.h"

namespace qv::stats {

namespace {

// Any Unicode white space: the ASCII blanks and the characters trimSpace removes.
bool hasSpace(std::string_view s) {
  // decodeRune moves i past the character it reads, which is why the loop has no step of its own.
  for (std::size_t i = 0; i < s.size();) {
    std::string one;
    appendRune(one, decodeRune(s, i));
    if (trimSpace(one).empty()) return true;
  }
  return false;
}

}  // namespace

bool ValidBase(std::string_view url) {
  if (url.empty() || hasSpace(url)) return false;
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  std::string scheme = toLowerASCII(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  auto u = http::parseURL(url);
  return u && !u->host.empty();
}

Error Ping::Validate() const {
  static const std::regex idRe("^[0-9a-f]{32}$");
  static const std::regex launcherRe("^[A-Za-z0-9_-]{1,40}$");
  if (!std::regex_match(ID, idRe) || !std::regex_match(Launcher, launcherRe) || Build < 1 ||
      Build > 1'000'000'000)
    return errBadPing;
  return {};
}

Error Report(std::stop_token stop, std::chrono::steady_clock::time_point deadline,
             const http::Client& client, std::string_view base, const std::string& id,
             std::int64_t build, const std::string& launcher) {
  Ping p{id, build, launcher};
  if (Error e = p.Validate()) return e;
  while (base.ends_with('/')) base.remove_suffix(1);
  http::Request req;
  req.method = "POST";
  req.url = std::string(base) + "/ping";
  req.body = json::write(p);
  req.headers = {{"Content-Type", "application/json"}};
  req.deadline = deadline;
  auto resp = client.open(req, stop);
  if (!resp) return resp.error();
  char buf[1024];
  std::size_t got = 0;
  // The body is read up to 1024 bytes and ignored. A read error only ends the loop, as the status
  // alone decides the result.
  while (got < sizeof buf) {
    auto n = (*resp)->read(std::span<char>(buf, sizeof buf - got));
    if (!n || *n == 0) break;
    got += *n;
  }
  int status = (*resp)->status();
  if (status < 200 || status > 299) return Error::msg("счётчик ответил HTTP %d", {status});
  return {};
}

}  // namespace qv::stats
