/*
 * Runs the proxy rule through tables of cases, from URL parsing and the bypass lists up to
 * chooseProxy as a whole. The last test gives chooseProxy a map for the environment and a fixed
 * desktop setting, so the results depend on neither the machine's variables nor its real proxy
 * settings. SCOPED_TRACE names the failing row in each table.
 */
#include "core/http/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace qv::http {
namespace {

TEST(Proxy, ParsesURLParts) {
  struct Case {
    const char* url;
    bool ok;
    // The defaults let a row that must be refused give just its URL and false.
    const char* scheme = "";
    const char* host = "";
    const char* port = "";
  };
  // The accepted rows show the scheme and host lower-cased, and userinfo and IPv6 brackets
  // removed. The refused ones have an empty host, a port that is not a number, no "://", a blank
  // inside, or nothing before the "://".
  const Case cases[] = {
      {"https://Mirror.Example.com/objects/a", true, "https", "mirror.example.com", ""},
      {"HTTP://user:pw@h:8080/x?y#z", true, "http", "h", "8080"},
      {"http://[::1]:81/", true, "http", "::1", "81"},
      {"socks5://s:1080", true, "socks5", "s", "1080"},
      {"http://:8080", false},
      {"http://h:port", false},
      {"h:8080", false},
      {"http://a b/", false},
      {"://h", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = parseURL(c.url);
    // A mismatch ends the whole test here, so the checks below do not read an empty result.
    ASSERT_EQ(u.has_value(), c.ok);
    if (!u) continue;
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
  }
}

TEST(Proxy, OverrideBypassesHosts) {
  struct Case {
    const char* host;
    const char* override;
    bool bypass;
  };
  // " FILES.example.com ;; " shows that case, outer blanks and empty pieces do not matter.
  // "xfiles.example.com" shows that an entry without a star must equal the whole host.
  const Case cases[] = {
      {"srv.lan", "*.lan;<local>", true},
      {"myhost", "*.lan;<local>", true},
      {"example.com", "*.lan;<local>", false},
      {"anything.example", "*", true},
      {"files.example.com", " FILES.example.com ;; ", true},
      {"xfiles.example.com", "files.example.com", false},
      {"lan", "*.lan", false},
      {"myhost", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.override);
    EXPECT_EQ(bypassed(c.host, c.override), c.bypass);
  }
}

TEST(Proxy, ServerEntryChoice) {
  struct Case {
    const char* scheme;
    const char* server;
    // nullopt stands for a direct connection.
    std::optional<std::string> want;
  };
  // Fallback works one way: an http entry also serves https, but "https=p2:3129" alone leaves http
  // without a proxy. A socks entry gets the socks5 scheme, and a value that brings its own scheme
  // keeps it.
  const Case cases[] = {
      {"https", "http=p1:3128;https=p2:3129", "http://p2:3129"},
      {"http", "http=p1:3128;https=p2:3129", "http://p1:3128"},
      {"http", "socks=s:1080", "socks5://s:1080"},
      {"https", "socks=s:1080", "socks5://s:1080"},
      {"http", "one:8080", "http://one:8080"},
      {"https", "one:8080", "http://one:8080"},
      {"https", "http=p1:3128", "http://p1:3128"},  // the http entry serves https too
      {"http", "https=p2:3129", std::nullopt},
      {"http", "ftp=f:21", std::nullopt},
      {"http", "http=:80;socks=s:1080", "socks5://s:1080"},  // unusable entry skipped
      {"http", "HTTP=old:1;http=new:2", "http://new:2"},     // later entry wins
      {"https", "https=https://sec:443", "https://sec:443"},
      {"http", " ; ;", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + " / " + c.server);
    EXPECT_EQ(pickServer(c.scheme, c.server), c.want);
  }
}

TEST(Proxy, NoProxyEntries) {
  struct Case {
    const char* host;
    const char* port;
    const char* list;
    bool match;
  };
  // The rows pair near misses: "example.com" covers its subdomains but not "badexample.com", and
  // "h:8080" applies on port 8080 but not on 80. "a, b ,other" mixes both separators and must
  // still reach its last entry.
  const Case cases[] = {
      {"a.example.com", "443", "example.com", true},
      {"example.com", "443", "example.com", true},
      {"badexample.com", "443", "example.com", false},
      {"a.example.com", "443", ".example.com", true},
      {"a.example.com", "443", "*.example.com", true},
      {"anything", "80", "*", true},
      {"h", "8080", "h:8080", true},
      {"h", "80", "h:8080", false},
      {"10.1.2.3", "80", "10.0.0.0/8", true},
      {"11.1.2.3", "80", "10.0.0.0/8", false},
      {"::1", "80", "[::1]", true},
      {"other", "80", "a, b ,other", true},
      {"other", "80", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.list);
    EXPECT_EQ(noProxyMatch(c.host, c.port, c.list), c.match);
  }
}

TEST(Proxy, EnvironmentFirstThenDesktop) {
  using Env = std::map<std::string, std::string>;
  // Serves both outcomes: "m.example" has a dot and goes through desk:3128, while "myhost" has
  // none and is bypassed by "<local>".
  platform::ProxySettings desk{true, "desk:3128", "<local>"};
  struct Case {
    const char* name;
    Env env;
    platform::ProxySettings settings;
    const char* url;
    std::optional<std::string> want;
    // Whether the settings callback must run. A nullopt result looks the same from either source,
    // so this flag is what shows which one decided.
    bool asksDesktop;
  };
  // The desktop proxy is usable in the environment rows too, so a nullopt there proves that the
  // rule did not fall back to it. The NO_PROXY row lists "example", which covers "m.example" as
  // its parent domain.
  const Case cases[] = {
      {"desktop proxy", {}, desk, "https://m.example/x", "http://desk:3128", true},
      {"HTTPS_PROXY wins",
       {{"HTTPS_PROXY", "env:8080"}},
       desk,
       "https://m.example/x",
       "http://env:8080",
       false},
      {"https_proxy wins",
       {{"https_proxy", "http://low:1"}},
       desk,
       "https://m.example/x",
       "http://low:1",
       false},
      {"HTTP_PROXY alone leaves https direct",
       {{"HTTP_PROXY", "env:8080"}},
       desk,
       "https://m.example/x",
       std::nullopt,
       false},
      {"HTTP_PROXY for http",
       {{"HTTP_PROXY", "env:8080"}},
       desk,
       "http://m.example/x",
       "http://env:8080",
       false},
      {"lower-case http_proxy is read once switched on",
       {{"HTTPS_PROXY", "s:1"}, {"http_proxy", "h:2"}},
       desk,
       "http://m.example/x",
       "http://h:2",
       false},
      {"lower-case http_proxy alone does not switch it on",
       {{"http_proxy", "h:2"}},
       desk,
       "http://m.example/x",
       "http://desk:3128",
       true},
      {"NO_PROXY",
       {{"HTTPS_PROXY", "env:8080"}, {"NO_PROXY", "example"}},
       desk,
       "https://m.example/x",
       std::nullopt,
       false},
      {"no_proxy",
       {{"HTTPS_PROXY", "env:8080"}, {"no_proxy", "m.example"}},
       desk,
       "https://m.example/x",
       std::nullopt,
       false},
      {"unusable env proxy is direct",
       {{"HTTPS_PROXY", "http://:1"}},
       desk,
       "https://m.example/x",
       std::nullopt,
       false},
      {"ProxyEnable 0", {}, {false, "desk:3128", ""}, "https://m.example/x", std::nullopt, true},
      {"blank ProxyServer", {}, {true, "  ", ""}, "https://m.example/x", std::nullopt, true},
      {"<local> bypass", {}, desk, "http://myhost/x", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set afresh for each row, so that one row's desktop lookup does not count for the next.
    bool asked = false;
    auto got = chooseProxy(
        c.url,
        [&](const char* n) {
          auto it = c.env.find(n);
          // An absent variable must read as an empty string, which is how EnvFunc reports one that
          // is unset.
          return it == c.env.end() ? std::string() : it->second;
        },
        [&] {
          asked = true;
          return c.settings;
        });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(asked, c.asksDesktop);
  }
}

}  // namespace
}  // namespace qv::http
