/*
 * Picks the proxy for a URL. chooseProxy parses the URL and then follows one source, the
 * environment variables or the desktop settings; an unusable or bypassed environment proxy does
 * not fall back to the desktop. Both paths test their bypass list before they build the proxy
 * address, and both end in proxyURL, which adds a missing scheme and refuses an address it cannot
 * use. Bypass entries are lower-cased before comparison, and the host is expected to be lower-case
 * already, as parseURL returns it.
 */
#include "core/http/proxy.h"

#include <cstdint>
#include <cstdlib>
#include <map>

#include "core/base/strings.h"

namespace qv::http {

namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string defaultPort(std::string_view scheme) {
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return {};
}

// A proxy address as a URL curl understands, or nullopt when it is unusable.
std::optional<std::string> proxyURL(std::string_view value, std::string_view defScheme) {
  std::string v(trimSpace(value));
  if (v.empty()) return std::nullopt;
  if (v.find("://") == std::string::npos) v = std::string(defScheme) + "://" + v;
  auto u = parseURL(v);
  if (!u || u->host.empty()) return std::nullopt;
  static const char* const known[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  // The address is returned as written, not rebuilt from its parts, so userinfo that parseURL
  // leaves out is kept.
  for (const char* k : known)
    if (u->scheme == k) return v;
  return std::nullopt;
}

std::optional<std::uint32_t> ipv4(std::string_view s) {
  std::uint32_t out = 0;
  auto parts = split(s, ".");
  if (parts.size() != 4) return std::nullopt;
  for (const auto& p : parts) {
    // The three-digit limit also keeps atoi within range.
    if (!allDigits(p) || p.size() > 3) return std::nullopt;
    int n = std::atoi(p.c_str());
    if (n > 255) return std::nullopt;
    out = out << 8 | static_cast<std::uint32_t>(n);
  }
  return out;
}

// Tests one trimmed, lower-cased entry. It is taken by value because the brackets, the port and a
// leading star are cut off it step by step.
bool noProxyEntry(std::string_view host, std::string_view port, std::string entry) {
  if (entry == "*") return true;
  // An IPv4 network in CIDR notation.
  if (auto slash = entry.find('/'); slash != std::string::npos) {
    auto net = ipv4(std::string_view(entry).substr(0, slash));
    auto bits = std::string_view(entry).substr(slash + 1);
    auto h = ipv4(host);
    if (!net || !h || !allDigits(bits) || bits.size() > 2) return false;
    int n = std::atoi(std::string(bits).c_str());
    if (n > 32) return false;
    std::uint32_t mask = n == 0 ? 0 : ~std::uint32_t{0} << (32 - n);
    return (*net & mask) == (*h & mask);
  }
  // An entry may name a port: "host:port", "[v6]:port".
  std::string ePort;
  if (entry.starts_with("[")) {
    auto close = entry.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < entry.size() && entry[close + 1] == ':') ePort = entry.substr(close + 2);
    entry = entry.substr(1, close - 1);
  } else if (auto colon = entry.rfind(':');
             colon != std::string::npos && entry.find(':') == colon) {
    // Only a sole colon introduces a port; a bare IPv6 address such as "::1" has several and stays
    // whole.
    ePort = entry.substr(colon + 1);
    entry = entry.substr(0, colon);
  }
  // An entry without a port matches the host on whatever port the request uses.
  if (!ePort.empty() && ePort != port) return false;
  if (entry.starts_with("*.")) entry.erase(0, 1);
  // "*.example.com" is ".example.com" by now. The suffix test matches "a.example.com", and the
  // comparison without the dot matches "example.com" itself.
  if (entry.starts_with(".")) return host.ends_with(entry) || host == entry.substr(1);
  // The added dot makes the suffix start at a label, so "example.com" covers "a.example.com" but
  // not "badexample.com".
  return host == entry || host.ends_with("." + entry);
}

std::optional<std::string> fromEnvironment(const URLParts& u, const EnvFunc& env) {
  auto first = [&](const char* a, const char* b) {
    std::string v = env(a);
    // The upper-case name is passed first and wins; an empty value counts as unset.
    return v.empty() ? env(b) : v;
  };
  std::string proxy;
  if (u.scheme == "https")
    proxy = first("HTTPS_PROXY", "https_proxy");
  else if (u.scheme == "http")
    proxy = first("HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return std::nullopt;
  // Filling in the default port lets an entry such as "h:443" match an https URL that names no
  // port.
  std::string port = u.port.empty() ? defaultPort(u.scheme) : u.port;
  if (noProxyMatch(u.host, port, first("NO_PROXY", "no_proxy"))) return std::nullopt;
  return proxyURL(proxy, "http");
}

}  // namespace

std::optional<URLParts> parseURL(std::string_view url) {
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7f) return std::nullopt;
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  URLParts out;
  out.scheme = toLowerASCII(url.substr(0, sep));
  for (char c : out.scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  std::string_view auth = rest.substr(0, rest.find_first_of("/?#"));
  // The last @ ends the userinfo, so "u:p@q@h" yields the host "h".
  if (auto at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
  std::string_view host, port;
  if (auth.starts_with("[")) {
    auto close = auth.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = auth.substr(1, close - 1);
    std::string_view after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    auto colon = auth.find(':');
    host = auth.substr(0, colon);
    if (colon != std::string_view::npos) port = auth.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (!port.empty() && !allDigits(port)) return std::nullopt;
  out.host = toLowerASCII(host);
  out.port = std::string(port);
  return out;
}

bool noProxyMatch(std::string_view host, std::string_view port, std::string_view noProxy) {
  // Spaces separate entries as commas do; the empty pieces that "a, b" then produces are skipped
  // below.
  std::string list = replaceAll(noProxy, " ", ",");
  for (const auto& raw : split(list, ",")) {
    std::string e = toLowerASCII(trimSpace(raw));
    if (!e.empty() && noProxyEntry(host, port, e)) return true;
  }
  return false;
}

bool bypassed(std::string_view host, std::string_view override) {
  for (const auto& raw : split(override, ";")) {
    std::string e = toLowerASCII(trimSpace(raw));
    if (e.empty()) continue;
    if (e == "<local>") {
      if (host.find('.') == std::string_view::npos) return true;
    } else if (e.starts_with("*")) {
      // "*.lan" leaves the suffix ".lan", which "srv.lan" has and "lan" lacks. A lone "*" leaves
      // an empty suffix, which fits every host.
      if (host.ends_with(std::string_view(e).substr(1))) return true;
    } else if (host == e) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> pickServer(std::string_view scheme, std::string_view server) {
  // Keyed by lower-cased scheme, with "" for an entry that has none. A repeated key keeps its last
  // value.
  std::map<std::string, std::string> entries;
  for (const auto& raw : split(server, ";")) {
    std::string_view e = trimSpace(raw);
    if (e.empty()) continue;
    auto eq = e.find('=');
    if (eq == std::string_view::npos)
      entries[""] = std::string(e);
    else
      entries[toLowerASCII(e.substr(0, eq))] = std::string(e.substr(eq + 1));
  }
  auto yield = [&](const std::string& name, std::string_view def) -> std::optional<std::string> {
    auto it = entries.find(name);
    if (it == entries.end()) return std::nullopt;
    return proxyURL(it->second, def);
  };
  std::optional<std::string> p;
  if (scheme == "http" || scheme == "https") p = yield(std::string(scheme), "http");
  if (!p) p = yield("", "http");
  if (!p) p = yield("http", "http");
  if (!p) p = yield("socks", "socks5");
  return p;
}

std::optional<std::string> chooseProxy(std::string_view url, const EnvFunc& env,
                                       const std::function<platform::ProxySettings()>& settings) {
  auto u = parseURL(url);
  if (!u) return std::nullopt;
  // http_proxy alone does not select the environment, though fromEnvironment reads it once one of
  // these three is set. The environment's answer is final: with only HTTP_PROXY set, an https URL
  // goes direct whatever the desktop says.
  if (!env("HTTPS_PROXY").empty() || !env("HTTP_PROXY").empty() || !env("https_proxy").empty())
    return fromEnvironment(*u, env);
  platform::ProxySettings s = settings();
  if (!s.Enable || trimSpace(s.Server).empty()) return std::nullopt;
  if (bypassed(u->host, s.Override)) return std::nullopt;
  return pickServer(u->scheme, s.Server);
}

std::optional<std::string> SystemProxy(std::string_view url) {
  return chooseProxy(
      url,
      [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
      },
      platform::systemProxySettings);
}

}  // namespace qv::http
