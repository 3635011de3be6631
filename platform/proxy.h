#pragma once

// The desktop's own proxy settings, in the shape Windows keeps them in the current user's
// Internet Settings. Each system maps what it has onto these three values; the choice of a proxy
// for a request is made from them by portable code (core/http).

#include <string>

namespace qv::platform {

struct ProxySettings {
  bool Enable = false;   // ProxyEnable
  std::string Server;    // ProxyServer: "host:port" or "http=h:p;https=h:p;socks=h:p"
  std::string Override;  // ProxyOverride: ";"-separated hosts, "*" suffixes, "<local>"
};

// Read anew on every call; Enable is false when the desktop has no manual proxy. Safe to call
// from any thread.
ProxySettings systemProxySettings();

}  // namespace qv::platform
