// Data sources fetched from a real server on loopback.

#include "core/launchercfg/api.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/json/writer.h"
#include "testing/loopback.h"

namespace qv::launchercfg {
namespace {

using namespace std::chrono_literals;

// Each row pairs a configured value with the effective one. The rows around 5 and 86400 pin both
// ends of the clamp, and 0 and -3 the two values handled before it.
TEST(API, IntervalAndMethod) {
  struct Case {
    std::int64_t every, seconds;
  };
  for (const auto& c : std::vector<Case>{{-3, 0},
                                         {0, 60},
                                         {1, 5},
                                         {3, 5},
                                         {5, 5},
                                         {100, 100},
                                         {86'400, 86'400},
                                         {100'000, 86'400}}) {
    API a;
    a.Every = c.every;
    EXPECT_EQ(a.Interval().count(), c.seconds) << c.every;
  }
  struct Method {
    std::string given, sent;
  };
  for (const auto& m : std::vector<Method>{
           {"", "GET"}, {"post", "POST"}, {"PoSt", "POST"}, {" POST ", "GET"}, {"PUT", "GET"}}) {
    API a;
    a.Method = m.given;
    EXPECT_EQ(a.HTTPMethod(), m.sent) << "[" << m.given << "]";
  }
}

// What the server saw of one request.
struct Seen {
  // The map compares names with case, unlike HTTP itself, so a lookup for "X-Api-Key" also proves
  // the spelling that was sent.
  std::string method, target, body;
  std::multimap<std::string, std::string> headers;  // names as sent
};

// Runs a loopback server for each test and keeps what /echo received. Handlers run on the server's
// threads while the test body runs on its own, so seen_, status_ and answer_ are touched under
// mu_.
class Source : public ::testing::Test {
 protected:
  // The handlers are registered before start(), so no request can arrive at a server without
  // routes.
  void SetUp() override {
    echoes(srv_);
    redirects(srv_);
    srv_.svr.Get("/answer", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.status = status_;
      res.set_content(answer_, "text/plain");
    });
    srv_.svr.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      // Far longer than the 300 ms timeout given by the test that uses this path.
      srv_.wait(5s);
      res.set_content("late", "text/plain");
    });
    ASSERT_TRUE(srv_.start());
  }

  // /echo records the request it receives.
  void echoes(testing::Loopback& srv) {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The inner block frees the mutex before the answer is composed; only the recording needs
        // it.
        std::lock_guard lock(mu_);
        Seen s{req.method, req.target, req.body, {}};
        for (const auto& [k, v] : req.headers) s.headers.emplace(k, v);
        seen_.push_back(std::move(s));
      }
      res.set_content("{\"fine\": true}", "application/json");
    };
    srv.svr.Get("/echo", record);
    srv.svr.Post("/echo", record);
  }
  // /redirect?code=N&to=URL answers N with Location URL.
  void redirects(testing::Loopback& srv) {
    // Does not record anything, so a redirect hop never shows up in requests() or last().
    auto redirect = [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.get_param_value("code"));
      res.set_header("Location", req.get_param_value("to"));
    };
    srv.svr.Get("/redirect", redirect);
    srv.svr.Post("/redirect", redirect);
  }
  static std::string redirect(const std::string& from, int code, const std::string& to) {
    // The target may have a query of its own, so it is escaped to stay one parameter. Nested calls
    // escape the inner address twice, and each hop undoes one layer.
    return from + "/redirect?code=" + std::to_string(code) + "&to=" + queryEscape(to);
  }

  APIResult fetch(API a, const std::string& lang = "", std::chrono::milliseconds timeout = 10s) {
    // The client's timeout is the only time limit in these tests: FetchAPI gets a zero deadline,
    // meaning none, and a default stop token, which can never be triggered.
    http::Client c{http::NewTransport(3, [](std::string_view) { return std::nullopt; }), timeout};
    return FetchAPI({}, {}, c, lang, "QvLauncher/7", a);
  }
  API source(const std::string& path) {
    API a;
    a.ID = "src";
    a.URL = srv_.url(path);
    return a;
  }
  Seen last() {
    std::lock_guard lock(mu_);
    // An empty Seen stands for no request yet, so that a test fails in its comparison instead of
    // reading past an empty vector.
    return seen_.empty() ? Seen{} : seen_.back();
  }
  std::size_t requests() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }
  static std::string header(const Seen& s, const std::string& name) {
    auto it = s.headers.find(name);
    // "(none)" keeps an absent header apart from one sent with an empty value.
    return it == s.headers.end() ? "(none)" : it->second;
  }

  testing::Loopback srv_;
  std::mutex mu_;
  std::vector<Seen> seen_;
  int status_ = 200;
  std::string answer_;
};

TEST_F(Source, BodyAndContentTypeByMethod) {
  struct Case {
    std::string method, body;
    std::string sentMethod, sentBody, contentType;
  };
  // The first row starts with a space: the type is judged by the trimmed body, yet the space must
  // still arrive. An empty POST and anything sent as GET carry neither body nor Content-Type.
  const Case cases[] = {
      {"POST", R"( {"q": 1})", "POST", R"( {"q": 1})", "application/json"},
      {"post", "[1]", "POST", "[1]", "application/json"},
      {"POST", "a=1", "POST", "a=1", "application/x-www-form-urlencoded"},
      {"POST", "", "POST", "", "(none)"},
      {"GET", "a=1", "GET", "", "(none)"},
      {" POST ", "{}", "GET", "", "(none)"},
  };
  for (const auto& c : cases) {
    API a = source("/echo");
    a.Method = c.method;
    a.Body = c.body;
    APIResult r = fetch(a);
    // /echo answers every recorded request with a JSON object, so OK holds whatever was sent.
    EXPECT_TRUE(r.OK) << r.Error;
    Seen s = last();
    EXPECT_EQ(s.method, c.sentMethod) << c.method;
    EXPECT_EQ(s.body, c.sentBody) << c.method << " " << c.body;
    EXPECT_EQ(header(s, "Content-Type"), c.contentType) << c.method << " " << c.body;
  }
}

TEST_F(Source, HeadersAllowedInCanonicalFormForbiddenDropped) {
  API a = source("/echo");
  // Host and connection are on the forbidden list, "Bad Name" fails on its space, and the other
  // three differ from or match the canonical spelling, two of them replacing defaults.
  a.Headers = {{"Host", "evil.example"}, {"connection", "close"}, {"User-Agent", "Custom/1"},
               {"x-api-KEY", "secret"},  {"Bad Name", "x"},       {"accept", "text/csv"}};
  APIResult r = fetch(a);
  ASSERT_TRUE(r.OK) << r.Error;
  Seen s = last();
  // The Host seen is the server's own address, so the configured one was dropped and not merely
  // added second.
  EXPECT_EQ(header(s, "Host"), "127.0.0.1:" + std::to_string(srv_.port()));
  EXPECT_EQ(header(s, "User-Agent"), "Custom/1");
  // The configured value has to replace the default; two User-Agent lines would pass the check
  // above but fail here.
  EXPECT_EQ(s.headers.count("User-Agent"), 1u);
  EXPECT_EQ(header(s, "X-Api-Key"), "secret");
  EXPECT_EQ(header(s, "Accept"), "text/csv");
  EXPECT_EQ(header(s, "Bad Name"), "(none)");

  API plain = source("/echo");
  // Without configured headers the defaults must come through, which shows they were replaced
  // above and not missing altogether.
  fetch(plain);
  s = last();
  EXPECT_EQ(header(s, "User-Agent"), "QvLauncher/7");
  EXPECT_EQ(header(s, "Accept"), "application/json, text/plain, */*");

  // A value that would start a header of its own is refused, not sent.
  API split = source("/echo");
  split.Headers = {{"X-A", "1\r\nX-B: 2"}};
  // The count is compared afterwards to show that the refusal comes before anything reaches the
  // server.
  std::size_t before = requests();
  r = fetch(split);
  EXPECT_FALSE(r.OK);
  // rfind with position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(r.Error.rfind("запрос не составить: ", 0), 0u) << r.Error;
  EXPECT_EQ(requests(), before);
}

// A source's own headers (an API key) go to the source's origin only: a redirect to another
// host, port or scheme must not carry them on, while the request's own headers still go.
TEST_F(Source, ConfiguredHeadersStayWithTheOrigin) {
  // A second server on its own port is a second origin. Its /echo writes to the same seen_, so
  // requests() counts both servers. Being local to the body, it is destroyed before the fixture
  // members its handlers use.
  testing::Loopback other;
  echoes(other);
  redirects(other);
  ASSERT_TRUE(other.start());
  const std::string self = srv_.url(), away = other.url();
  const std::string port = std::to_string(srv_.port());
  const std::string named = "http://localhost:" + port;  // the same server under another name

  struct Case {
    std::string name, url, method;
    std::string host;  // where the request ended
    bool keeps;
    std::string sentMethod, sentBody;
  };
  const Case cases[] = {
      {"no redirect", self + "/echo", "GET", "127.0.0.1:" + port, true, "GET", ""},
      {"same origin, relative", redirect(self, 302, "/echo"), "GET", "127.0.0.1:" + port, true,
       "GET", ""},
      {"same origin, absolute", redirect(self, 301, self + "/echo"), "GET", "127.0.0.1:" + port,
       true, "GET", ""},
      {"another port", redirect(self, 302, away + "/echo"), "GET",
       "127.0.0.1:" + std::to_string(other.port()), false, "GET", ""},
      {"another host name", redirect(self, 302, named + "/echo"), "GET", "localhost:" + port, false,
       "GET", ""},
      {"307 keeps the POST", redirect(self, 307, away + "/echo"), "POST",
       "127.0.0.1:" + std::to_string(other.port()), false, "POST", "{\"q\": 1}"},
      {"303 turns a POST into a GET", redirect(self, 303, self + "/echo"), "POST",
       "127.0.0.1:" + port, true, "GET", ""},
      // Once away, the headers stay behind, even when the way leads back.
      {"away and back", redirect(self, 302, redirect(away, 302, self + "/echo")), "GET",
       "127.0.0.1:" + port, false, "GET", ""},
  };
  for (const auto& c : cases) {
    API a = source("/echo");
    // Replaces the plain /echo address, since most rows start at a /redirect.
    a.URL = c.url;
    a.Method = c.method;
    // Set for the GET rows too, where it must not be sent; their expected body is empty.
    a.Body = "{\"q\": 1}";
    a.Headers = {{"X-Api-Key", "secret"}, {"Authorization", "Bearer token"}, {"Cookie", "s=1"}};
    std::size_t before = requests();
    APIResult r = fetch(a);
    EXPECT_TRUE(r.OK) << c.name << ": " << r.Error;
    EXPECT_EQ(r.Status, 200) << c.name;
    // Only the final /echo is recorded, so even the row with two redirects adds exactly one. The
    // assertion stops here because last() would otherwise return the previous row's request.
    ASSERT_EQ(requests(), before + 1) << c.name;
    Seen s = last();
    // Tells both servers apart by port, and the two names of the first server by host.
    EXPECT_EQ(header(s, "Host"), c.host) << c.name;
    EXPECT_EQ(s.method, c.sentMethod) << c.name;
    EXPECT_EQ(s.body, c.sentBody) << c.name;
    const std::string gone = "(none)";
    // The value itself is compared, so a header that is kept must also arrive unchanged.
    EXPECT_EQ(header(s, "X-Api-Key"), c.keeps ? "secret" : gone) << c.name;
    EXPECT_EQ(header(s, "Authorization"), c.keeps ? "Bearer token" : gone) << c.name;
    EXPECT_EQ(header(s, "Cookie"), c.keeps ? "s=1" : gone) << c.name;
    // The request's own headers are expected in each row, including those that left the origin.
    EXPECT_EQ(header(s, "User-Agent"), "QvLauncher/7") << c.name;
    EXPECT_EQ(header(s, "Accept"), "application/json, text/plain, */*") << c.name;
  }
}

TEST_F(Source, LanguageParameter) {
  struct Case {
    std::string path;
    bool lang;
    std::string code, target;
  };
  // The parameter joins with "?" or, when a query exists, with "&"; an empty code adds nothing
  // even if the source asks for it. In the last row the space becomes "+" and "&" becomes %26, so
  // the value can't break into a second parameter.
  const Case cases[] = {
      {"/echo", true, "uk", "/echo?lang=uk"},
      {"/echo?x=1", true, "uk", "/echo?x=1&lang=uk"},
      {"/echo?x=1", false, "uk", "/echo?x=1"},
      {"/echo", true, "", "/echo"},
      {"/echo", true, "a b&c", "/echo?lang=a+b%26c"},
  };
  for (const auto& c : cases) {
    API a = source(c.path);
    a.Lang = c.lang;
    APIResult r = fetch(a, c.code);
    EXPECT_TRUE(r.OK) << r.Error;
    // The target is compared in its raw form, before any decoding, so the escaping is visible.
    EXPECT_EQ(last().target, c.target);
  }
}

TEST_F(Source, AnswersLimitedAndParsed) {
  const std::int64_t mib2 = 2 * 1024 * 1024;
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool ok;
    std::int64_t bytes;
    // Written back compactly, so the spaces of the original body don't matter.
    std::string data;  // the JSON written back, "" when absent
    std::size_t textSize;
    std::string error;
  };
  // 100013 bytes: Bytes must give that full size while the kept text is cut to 65536.
  std::string html = "<html>" + std::string(100'000, 'x') + "</html>";
  std::string big3 = std::string(3 * 1024 * 1024, 'a');
  std::string exact2 = std::string(mib2, 'b');
  // Bytes counts the body as received and textSize what is kept: "  hello " is 8 bytes and 5 after
  // trimming, and the byte order mark adds 3 to the 3 of "[1]". The last two rows sit on both
  // sides of the 2 MiB limit, where exactly 2 MiB is still accepted.
  const Case cases[] = {
      {"json", 200, R"( {"a": [1, 2]} )", true, 15, R"({"a":[1,2]})", 0, ""},
      {"bom", 200, "\xEF\xBB\xBF[1]", true, 6, "[1]", 0, ""},
      {"text", 201, "  hello ", true, 8, "", 5, ""},
      {"null", 200, "null", false, 4, "", 0, "ответ пустой"},
      {"blank", 200, " \n\t ", false, 4, "", 0, "ответ пустой"},
      {"empty", 204, "", false, 0, "", 0, "ответ пустой"},
      {"html 500", 500, html, false, static_cast<std::int64_t>(html.size()), "", 65'536,
       "сайт ответил HTTP 500"},
      {"json 404", 404, R"({"e": 1})", false, 8, R"({"e":1})", 0, "сайт ответил HTTP 404"},
      {"3 MiB", 200, big3, false, mib2, "", 0, "ответ больше 2 МБ - лаунчер такое не читает"},
      {"exactly 2 MiB", 200, exact2, true, mib2, "", 65'536, ""},
  };
  for (const auto& c : cases) {
    {
      // Released before the fetch: the /answer handler takes the same mutex, and holding it here
      // would block the answer until the client timed out.
      std::lock_guard lock(mu_);
      status_ = c.status;
      answer_ = c.body;
    }
    APIResult r = fetch(source("/answer"));
    EXPECT_EQ(r.OK, c.ok) << c.name;
    EXPECT_EQ(r.Status, c.status) << c.name;
    EXPECT_EQ(r.Bytes, c.bytes) << c.name;
    EXPECT_EQ(r.Data ? json::write(*r.Data) : "", c.data) << c.name;
    EXPECT_EQ(r.Text.size(), c.textSize) << c.name;
    EXPECT_EQ(r.Error, c.error) << c.name;
    // At is filled on entry in Unix seconds, so failed results carry it too.
    EXPECT_GT(r.At, 1'700'000'000) << c.name;
  }
}

TEST_F(Source, FailuresBecomeTexts) {
  API bad = source("/echo");
  // Refused by the address check before any connection, which is why Status stays 0.
  bad.URL = "ftp://127.0.0.1/x";
  APIResult r = fetch(bad);
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Error, "адрес «ftp://127.0.0.1/x» не годится: нужен http:// или https://");

  r = fetch(source("/slow"), "", 300ms);
  EXPECT_EQ(r.Error, "сервер не ответил вовремя");
  // Slightly under the 300 ms timeout, to leave room for timer rounding.
  EXPECT_GE(r.Millis, 250);

  // Taken while the server runs; it then replaces the address that source() builds after the stop,
  // so the request goes to a port nobody serves.
  std::string gone = srv_.url("/echo");
  srv_.stop();
  API closed = source("/echo");
  closed.URL = gone;
  r = fetch(closed);
  // Only the prefix is fixed, as the rest is the transport's own error text.
  EXPECT_EQ(r.Error.rfind("не удалось подключиться: ", 0), 0u) << r.Error;
  // The result reaches the page as JSON with its keys.
  EXPECT_EQ(json::write(r).find("\"ok\":false,\"status\":0,\"ms\":"), 1u) << json::write(r);
}

}  // namespace
}  // namespace qv::launchercfg
