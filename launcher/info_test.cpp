// News, server status and data sources of an App against real servers on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>

#include "core/http/proxy.h"
#include "core/i18n/catalog.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "launcher/app.h"
#include "launcher/test_env.h"
#include "shell/headless.h"
#include "testing/loopback.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using test::EnvGuard;
using test::TempDir;

// Covers the three rules of shortRate: a thousands group, zeros at the end of a fraction, and
// three zeros at the end of a whole number. "x1.000" and "x1234.000" lie just outside the first
// rule, which wants two or three digits before the point.
TEST(Info, ShortRate) {
  struct Case {
    std::string in, out;
  };
  // The literals with the multiplication sign are split after \x97 because a hex escape takes in
  // all hex digits that follow, so "\x9750" would be read as one character value.
  const Case cases[] = {
      {"1000", "1K"},
      {"x1000", "x1K"},
      {"x1.000", "x1"},
      {"x100.000", "x100K"},
      {"x50.000", "x50K"},
      {"\xC3\x97"
       "50.000",
       "\xC3\x97"
       "50K"},
      {"1.50", "1.5"},
      {"x5", "x5"},
      {" x50000 ", "x50K"},
      {"1000000", "1000K"},
      {"2.0", "2"},
      {"1.05", "1.05"},
      {"x1.500 / x2.0", "x1.5 / x2"},
      {"X10.000", "X10K"},
      {"x1234.000", "x1234"},
      {"exp 1.500x", "exp 1.5x"},
      {"", ""},
      {"x000", "x000"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortRate(c.in), c.out) << c.in;
  // Texts from the site may be long; each is one pass, nothing recurses per character.
  EXPECT_EQ(shortRate("1." + std::string(1'000'000, '0')), "1");
  EXPECT_EQ(shortRate("x" + std::string(1'000'000, '7') + "000"),
            "x" + std::string(1'000'000, '7') + "K");
  // The last zero stays, because the point before it was copied along with the first fraction and
  // so starts none of its own.
  EXPECT_EQ(shortRate("1.0.0"), "1.0");
}

// A status document read as GetStatus reads it: the record written back, or an error.
std::string readStatus(const std::string& doc) {
  auto v = json::parse(doc);
  if (!v) return "syntax";
  ServerStatus st;
  json::Binder b = json::bind(*v, st);
  // An error about the document as a whole has an empty field, so a list at the top gives "error "
  // with nothing after it.
  if (b.failed()) return "error " + b.error()->field;
  // Absent players and an empty rate or start are left out of the written record, so the wanted
  // texts show what was set. A count of 0 is still written, since the optional holds a value.
  return json::write(st);
}

TEST(Info, StatusShapes) {
  struct Case {
    std::string doc, want;
  };
  // The first rows set the names for online state and player count against each other, later ones
  // do so for rate and start, and the last ones hold wrong types. "online" accepts other types
  // without an error, while "isOnline", "players", "onlineCount" and the two start names do not.
  // The row in capitals shows that member names match whatever their case.
  const Case cases[] = {
      {R"({"online": 0})", R"({"online":true,"players":0})"},
      {R"({"online": true, "onlineCount": 12})", R"({"online":true,"players":12})"},
      {R"({"online": true, "onlineCount": 12, "players": 7})", R"({"online":true,"players":7})"},
      {R"({"online": 40, "players": 7})", R"({"online":true,"players":7})"},
      {R"({"online": "yes"})", R"({"online":false})"},
      {R"({"online": 1.5})", R"({"online":false})"},
      {R"({"isOnline": true})", R"({"online":true})"},
      {R"({"online": false, "isOnline": true})", R"({"online":false})"},
      {R"({"online": 3, "isOnline": false})", R"({"online":false,"players":3})"},
      {R"({"ONLINE": true, "Players": 5})", R"({"online":true,"players":5})"},
      {R"({"rate": 1000})", R"({"online":false,"rate":"1K"})"},
      {R"({"rate": 1.5})", R"({"online":false,"rate":"1.5"})"},
      {R"({"rate": "x1.000"})", R"({"online":false,"rate":"x1"})"},
      {R"({"rate": true})", R"({"online":false,"rate":"true"})"},
      {R"({"serverRate": "x100.000"})", R"({"online":false,"rate":"x100K"})"},
      {R"({"rate": "x5", "serverRate": "x7"})", R"({"online":false,"rate":"x5"})"},
      {R"({"start_date": " 2024-01-02 "})", R"({"online":false,"start":"2024-01-02"})"},
      {R"({"start_date": "  ", "startDate": "1 May "})", R"({"online":false,"start":"1 May"})"},
      {R"({"startDate": "June", "start_date": "May"})", R"({"online":false,"start":"May"})"},
      {R"({"players": null, "onlineCount": 4})", R"({"online":false,"players":4})"},
      {R"({"other": [1], "online": true})", R"({"online":true})"},
      {"null", R"({"online":false})"},
      {R"({"players": "7"})", "error players"},
      {R"({"players": 7.5})", "error players"},
      {R"({"onlineCount": true})", "error onlineCount"},
      {R"({"isOnline": 1})", "error isOnline"},
      {R"({"start_date": 2024})", "error start_date"},
      {R"({"startDate": {}})", "error startDate"},
      {R"([{"online": true}])", "error "},
  };
  for (const auto& c : cases) EXPECT_EQ(readStatus(c.doc), c.want) << c.doc;
}

// What a server saw of one request.
struct Seen {
  std::string path, target, agent;
};

// Gives the tests a local server that answers from a table keyed by path, and an App built from a
// configuration that can point at it. Requests are handled on the server's own threads, so mu_
// guards both the table and the record of requests.
class InfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The language is global state, so it is reset before and after each test.
    i18n::resetForTest();
    env_.set("APPDATA", (tmp_.path() / "appdata").string());
    auto answer = [this](const httplib::Request& req, httplib::Response& res) {
      std::string body;
      {
        std::lock_guard lock(mu_);
        // Recorded before the lookup, so a request that ends in 404 also counts in hits().
        seen_.push_back({req.path, req.target, req.get_header_value("User-Agent")});
        auto it = answers_.find(req.path);
        if (it == answers_.end()) {
          res.status = 404;
          return;
        }
        res.status = it->second.first;
        body = it->second.second;
      }
      res.set_content(body, "application/json");
    };
    srv_.svr.Get(".*", answer);
    srv_.svr.Post(".*", answer);
    ASSERT_TRUE(srv_.start());
  }
  void TearDown() override {
    // The App goes first, while the server it talks to is still running.
    app_.reset();
    i18n::resetForTest();
  }

  void serve(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mu_);
    answers_[path] = {status, std::move(body)};
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::size_t hits(const std::string& path) {
    std::size_t n = 0;
    for (const auto& s : seen()) n += s.path == path;
    return n;
  }

  // Builds an App from a fixed configuration with extra spliced in before the closing brace, so
  // extra must be empty or begin with a comma. The App of an earlier call is destroyed first,
  // which leaves references to it dangling. The build of 7 is what the User-Agent of the requests
  // shows.
  App& start(const std::string& extra, Hooks hooks = {}) {
    app_.reset();
    std::string doc = R"({"qvlauncher": 3, "id": "ardenfall", "build": 7,
      "languages": ["en", "uk"], "mirrors": ["https://m.example.net/"])" +
                      extra + "}";
    auto p = launchercfg::Parse(doc);
    EXPECT_FALSE(p.error) << p.error.message();
    app_ = std::make_unique<App>(tmp_.path() / "launcher.bin", p.config, Error(),
                                 std::vector<Error>{}, std::move(hooks));
    i18n::Set("en");
    return *app_;
  }

  TempDir tmp_;
  EnvGuard env_;
  testing::Loopback srv_;
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::vector<Seen> seen_;
  std::unique_ptr<App> app_;
};

// Titles run from prefix0 to prefix(n-1). The spaces around the date are there to show that
// fetched items are not trimmed.
std::string newsList(int n, const std::string& prefix) {
  std::string out = "[";
  for (int i = 0; i < n; ++i)
    out += (i ? "," : "") + std::string(R"({"title": ")") + prefix + std::to_string(i) +
           R"(", "date": " d ", "url": "https://x/)" + std::to_string(i) + R"("})";
  return out + "]";
}

// In English the second and third configured items have blank titles, so one configured item is
// left, followed by the fetched one. Title, date and address of configured items are trimmed but
// the text is not; fetched items keep their spaces.
TEST_F(InfoTest, NewsConfiguredThenFetched) {
  serve("/news", R"([{"title": " Patch ", "date": "today", "text": "t", "url": "https://a/"}])");
  App& a = start(R"(, "newsUrl": ")" + srv_.url("/news") + R"(", "news": [
      {"title": {"en": " Opening ", "uk": "Відкриття"}, "date": " 1 May ", "text": " body ",
       "url": " https://s/ "},
      {"title": {"en": "  ", "uk": "Лише українською"}},
      {"title": "  "}])");
  auto [items, err] = a.GetNews();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(json::write(items),
            R"([{"title":"Opening","date":"1 May","text":" body ","url":"https://s/"},)"
            R"({"title":" Patch ","date":"today","text":"t","url":"https://a/"}])");
  auto s = seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].agent, "QvLauncher/7");
  EXPECT_EQ(s[0].target.rfind("/news?lang=en&t=", 0), 0u) << s[0].target;
  std::int64_t t = std::stoll(s[0].target.substr(s[0].target.find("&t=") + 3));
  EXPECT_NEAR(static_cast<double>(t),
              static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()),
              60);

  // The language is read at each call, so the same App now keeps the second item: two configured
  // and one fetched make 3.
  i18n::Set("uk");
  auto [uk, ukErr] = a.GetNews();
  ASSERT_EQ(uk.size(), 3u);
  EXPECT_EQ(uk[1].Title, "Лише українською");
  EXPECT_EQ(seen().back().target.rfind("/news?lang=uk&t=", 0), 0u);
}

TEST_F(InfoTest, NewsAddressFailure) {
  // Failing with configured news: those are shown and the failure is logged.
  App& a = start(R"(, "newsUrl": ")" + srv_.url("/missing?x=1") +
                 R"(", "news": [{"title": "a"}, {"title": "b"}, {"title": "c"}])");
  auto [items, err] = a.GetNews();
  EXPECT_FALSE(err);
  EXPECT_EQ(items.size(), 3u);
  EXPECT_EQ(seen().back().target.rfind("/missing?x=1&lang=en&t=", 0), 0u);
  std::string log = a.log().tail(20);
  EXPECT_NE(log.find("новости по адресу: HTTP 404"), std::string::npos) << log;

  // Without any: the failure is the answer.
  App& b = start(R"(, "newsUrl": ")" + srv_.url("/missing") + R"(")");
  auto [none, noneErr] = b.GetNews();
  EXPECT_TRUE(none.empty());
  ASSERT_TRUE(noneErr);
  EXPECT_EQ(noneErr.message(), "HTTP 404");

  // A title that is a number is a type error, and with no configured news it comes back as the
  // error of GetNews.
  serve("/bad", R"([{"title": 5}])");
  App& c = start(R"(, "newsUrl": ")" + srv_.url("/bad") + R"(")");
  EXPECT_TRUE(c.GetNews().second);
}

// The 3 configured and 22 fetched items make 25; the cut at 20 leaves web0 to web16.
TEST_F(InfoTest, NewsCutToTwenty) {
  serve("/news", newsList(22, "web"));
  std::string configured;
  for (int i = 0; i < 3; ++i)
    configured += std::string(i ? "," : "") + R"({"title": "cfg)" + std::to_string(i) + "\"}";
  App& a = start(R"(, "newsUrl": ")" + srv_.url("/news") + R"(", "news": [)" + configured + "]");
  auto [items, err] = a.GetNews();
  ASSERT_FALSE(err);
  ASSERT_EQ(items.size(), 20u);
  EXPECT_EQ(items[0].Title, "cfg0");
  EXPECT_EQ(items[2].Title, "cfg2");
  EXPECT_EQ(items[3].Title, "web0");
  EXPECT_EQ(items[19].Title, "web16");
  EXPECT_EQ(items[3].Date, " d ");  // fetched items stay as they came
}

TEST_F(InfoTest, StatusFetched) {
  struct Case {
    std::string body;
    int status;
    std::string want;  // the written record, or "error: " and the message
  };
  // 5 MiB of padding puts the end of the document past the 4 MiB limit.
  std::string huge = R"({"online": true, "pad": ")" + std::string(5 * 1024 * 1024, 'p') + "\"}";
  // A wanted text of just "error: " accepts any message. The second row shows that text after the
  // first JSON value is ignored, and 201 is refused because 200 is the one status accepted.
  const Case cases[] = {
      {R"({"online": true, "players": 12, "rate": "x50.000", "start_date": "May"})", 200,
       R"({"online":true,"players":12,"rate":"x50K","start":"May"})"},
      {R"({"online": 1} and then anything {)", 200, R"({"online":true,"players":1})"},
      {R"({"online": true})", 404, "error: HTTP 404"},
      {R"({"online": true})", 201, "error: HTTP 201"},
      {R"({"players": "many"})", 200, "error: "},
      {R"({"online": tru)", 200, "error: "},
      {huge, 200, "error: "},
  };
  App& a = start(R"(, "statusUrl": ")" + srv_.url("/status") + R"(")");
  for (const auto& c : cases) {
    // The same App asks again for each case, so a status kept from an earlier answer would fail
    // the next one.
    serve("/status", c.body, c.status);
    auto [st, err] = a.GetStatus();
    std::string got = err ? "error: " + err.message() : json::write(*st);
    if (c.want == "error: ")
      EXPECT_TRUE(err) << c.body.substr(0, 80) << " gave " << got;
    else
      EXPECT_EQ(got, c.want) << c.body.substr(0, 80);
    EXPECT_EQ(st.has_value(), !err);
  }
  // Without a statusUrl no request is made, and the empty address is the error. This start() also
  // destroys the App that a refers to.
  App& none = start("");
  auto [st, err] = none.GetStatus();
  EXPECT_FALSE(st);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "no url");
}

// A status whose connection stays open after the document: the first value is all that is
// read, so the answer comes before the client's 10-second limit ends the request.
TEST_F(InfoTest, StatusReadUpToItsFirstValue) {
  testing::Loopback slow;
  slow.svr.Get("/status", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
      sink.write(R"({"online": true})", 16);
      // Holds the response open for longer than the client's limit, so reading on to the end of
      // the body would end in an error.
      slow.wait(30s);
      sink.done();
      return true;
    });
  });
  ASSERT_TRUE(slow.start());
  App& a = start(R"(, "statusUrl": ")" + slow.url("/status") + R"(")");
  auto [st, err] = a.GetStatus();
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(st->Online);
  slow.stop();
}

// The information client asks the system proxy rule for every request.
TEST_F(InfoTest, GoesThroughTheSystemProxy) {
  serve("/status", R"({"online": true})");
  testing::Loopback proxy;
  std::vector<std::string> targets;
  std::mutex pmu;
  // Plays the proxy: it notes the target, which is a full address here, and passes the request on
  // to the server named in it.
  proxy.svr.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(pmu);
      targets.push_back(req.target);
    }
    auto u = http::parseURL(req.target);
    if (!u) {
      res.status = 400;
      return;
    }
    httplib::Client up(u->host, std::stoi(u->port));
    auto path = req.target.substr(req.target.find('/', req.target.find("//") + 2));
    auto got = up.Get(path);
    if (!got) {
      res.status = 502;
      return;
    }
    res.status = got->status;
    res.set_content(got->body, "application/json");
  });
  ASSERT_TRUE(proxy.start());
  std::string proxyURL = proxy.url();
  Hooks h;
  // This environment has just HTTP_PROXY set and the platform's settings are empty, so the choice
  // does not depend on the machine. The hook holds its own copy of proxyURL.
  h.proxy = [proxyURL](std::string_view url) {
    return http::chooseProxy(
        url, [&](const char* n) { return std::string(n) == "HTTP_PROXY" ? proxyURL : ""; },
        [] { return platform::ProxySettings{}; });
  };
  App& a = start(R"(, "statusUrl": ")" + srv_.url("/status") + R"(", "apis": [{"id": "srv",
      "url": ")" + srv_.url("/status") +
                     R"("}])",
                 std::move(h));
  auto [st, err] = a.GetStatus();
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(st->Online);
  EXPECT_TRUE(a.FetchAPI("srv").OK);
  app_.reset();  // its idle connection to the proxy closes before the proxy stops
  std::lock_guard lock(pmu);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].rfind(srv_.url("/status?lang=en&t="), 0), 0u) << targets[0];
  // The source does not set "lang", so FetchAPI leaves its address as configured, while GetStatus
  // added its parameters.
  EXPECT_EQ(targets[1], srv_.url("/status"));
}

TEST_F(InfoTest, DataSourcesListedAndCached) {
  auto source = [&](const std::string& id, const std::string& path, int every) {
    return R"({"id": ")" + id + R"(", "url": ")" + srv_.url(path) + R"(", "every": )" +
           std::to_string(every) + "}";
  };
  // Bad-Code, s0, s1, s0 again, s2 ... s20: the first 20 end with s17.
  std::string extra = R"(, "apis": [{"id": "Bad-Code", "url": ")" + srv_.url("/bad") +
                      R"(", "lang": true}, )" + source("s0", "/s0", -1) + "," +
                      source("s1", "/s1", 0) + "," + source("s0", "/dup", 9);
  // s2 to s20 get an interval of i - 1, so s2 has 1 and s17 has 16, the values checked below.
  for (int i = 2; i <= 20; ++i)
    extra += "," + source("s" + std::to_string(i), "/s" + std::to_string(i), i - 1);
  extra += "]";
  auto t0 = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offsetMs{0};
  Hooks h;
  // The cache's clock moves with offsetMs, so the test crosses the 2-second limit without
  // sleeping.
  h.now = [&] { return t0 + std::chrono::milliseconds(offsetMs.load()); };
  App& a = start(extra, std::move(h));
  auto list = a.apiList();
  ASSERT_EQ(list.size(), 18u);  // of the first 20, Bad-Code and the repeated s0 left out
  EXPECT_EQ(list[0].ID, "s0");
  EXPECT_EQ(list[0].Every, 0);  // every -1: once
  EXPECT_EQ(list[1].ID, "s1");
  EXPECT_EQ(list[1].Every, 60);  // every 0
  EXPECT_EQ(list[2].Every, 5);   // every 1
  EXPECT_EQ(list[17].ID, "s17");
  EXPECT_EQ(list[17].Every, 16);
  EXPECT_EQ(json::write(a.GetInfo().Apis), json::write(list));

  // A code the page may not list is still fetched; one beyond the first 20 is not configured.
  serve("/bad", R"({"v": 1})");
  i18n::Set("uk");
  auto bad = a.FetchAPI("Bad-Code");
  EXPECT_TRUE(bad.OK) << bad.Error;
  EXPECT_EQ(seen().back().target, "/bad?lang=uk");
  auto late = a.FetchAPI("s18");  // the 21st source
  a.FetchAPI("s0");               // the first source of that code
  // FetchAPI takes the first entry with the code, so the address of the repeated one gets no
  // request.
  EXPECT_EQ(hits("/s0"), 1u);
  EXPECT_EQ(hits("/dup"), 0u);
  EXPECT_FALSE(late.OK);
  EXPECT_EQ(late.Error, "источника данных «s18» нет в настройках лаунчера");
  EXPECT_EQ(hits("/s18"), 0u);
  EXPECT_GT(late.At, 0);

  // Cached for 2 seconds of the injected clock.
  serve("/s3", R"([1, 2])");
  auto first = a.FetchAPI("s3");
  EXPECT_TRUE(first.OK);
  // One second after the first fetch is within the limit; at 3 seconds the entry is too old and
  // the server is asked again.
  offsetMs = 1000;
  auto again = a.FetchAPI("s3");
  EXPECT_EQ(json::write(again), json::write(first));
  EXPECT_EQ(hits("/s3"), 1u);
  offsetMs = 3000;
  a.FetchAPI("s3");
  EXPECT_EQ(hits("/s3"), 2u);

  // A failing source is cached too, and logged.
  a.FetchAPI("s4");
  // No answer is set for /s4, so the first call gets a 404; the second comes at the same clock
  // time and gets the stored failure.
  a.FetchAPI("s4");
  EXPECT_EQ(hits("/s4"), 1u);
  EXPECT_NE(a.log().tail(5).find("источник данных s4: сайт ответил HTTP 404"), std::string::npos);
}

// The page's calls through the bound operations.
TEST_F(InfoTest, BoundOperations) {
  serve("/status", R"({"online": true, "onlineCount": 3})");
  serve("/src", R"({"a": 1})");
  App& a = start(R"(, "statusUrl": ")" + srv_.url("/status") + R"(", "news": [{"title": "n"}],
      "apis": [{"id": "src", "url": ")" +
                 srv_.url("/src") + R"("}])");
  std::ostringstream out;
  shell::HeadlessShell sh(shell::HeadlessPlan{}, out);
  a.bind(sh);
  // Arguments are passed as the text of a JSON array, and results come back as JSON text.
  EXPECT_EQ(sh.call("GetNews", "[]").value_or("?"),
            R"([{"title":"n","date":"","text":"","url":""}])");
  EXPECT_EQ(sh.call("GetStatus", "[]").value_or("?"), R"({"online":true,"players":3})");
  auto api = json::parse(sh.call("FetchAPI", R"(["src"])").value_or("?"));
  ASSERT_TRUE(api);
  EXPECT_TRUE(api->get("ok")->boolean);
  EXPECT_EQ(json::write(*api->get("data")), R"({"a":1})");
  EXPECT_EQ(api->get("status")->text, "200");

  // An operation's error makes the call itself fail rather than return a value.
  serve("/status", "{}", 404);
  auto failed = sh.call("GetStatus", "[]");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "HTTP 404");
}

}  // namespace
}  // namespace qv::app
