#pragma once

// The one proxy rule of the program: the proxy environment variables when any of them is set,
// else the desktop's proxy settings. Nothing here fails: an unusable setting means a direct
// connection. Stateless; any thread may call it at any time.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/proxy.h"

namespace qv::http {

// The parts of a URL the proxy rule looks at.
struct URLParts {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased, without port and IPv6 brackets
  std::string port;    // as written, empty when absent
};
// A URL of the form scheme://[userinfo@]host[:port][/...]; nullopt when it has no scheme, an
// empty host, a port that is not a number, or blanks or control characters in it.
std::optional<URLParts> parseURL(std::string_view url);

// The proxy URL for one request ("http://h:p", "socks5://h:p"), or nullopt for a direct
// connection.
using ProxyFunc = std::function<std::optional<std::string>(std::string_view url)>;

// SystemProxy with the environment and the desktop read now.
std::optional<std::string> SystemProxy(std::string_view url);

// The rule itself. env returns a variable's value ("" when unset); settings is asked only when
// the environment leaves the choice to the desktop.
using EnvFunc = std::function<std::string(const char* name)>;
std::optional<std::string> chooseProxy(std::string_view url, const EnvFunc& env,
                                       const std::function<platform::ProxySettings()>& settings);

// The pieces of the rule, for tests.
bool bypassed(std::string_view host, std::string_view override);  // ProxyOverride test
std::optional<std::string> pickServer(std::string_view scheme, std::string_view server);
bool noProxyMatch(std::string_view host, std::string_view port, std::string_view noProxy);

}  // namespace qv::http
