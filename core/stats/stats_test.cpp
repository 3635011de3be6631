// The launch counter against a real server on loopback.

#include "core/stats/stats.h"

#include <gtest/gtest.h>

#include <mutex>

#include "testing/loopback.h"

namespace qv::stats {
namespace {

using namespace std::chrono_literals;

// 32 lower-case hex digits, the form Validate accepts. The failing cases below upper-case its
// letters or add a 33rd digit.
const std::string kID = "0123456789abcdef0123456789abcdef";

TEST(Stats, ValidBase) {
  struct Case {
    std::string url;
    bool ok;
  };
  const Case cases[] = {
      {"https://stats.example.net", true},
      {"HTTP://stats.example.net/count/", true},
      {"http://127.0.0.1:8080", true},
      {"https://[::1]:443/x", true},
      {"https://stats.example.net/a b", false},
      {"https://stats.example.net/a\xC2\xA0"
       "b",
       false},  // a no-break space
      {"ftp://stats.example.net", false},
      {"https://", false},
      {"https://:8080/x", false},
      {"stats.example.net", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidBase(c.url), c.ok) << c.url;
}

TEST(Stats, PingValidate) {
  struct Case {
    Ping p;
    bool ok;
  };
  // Builds 1 and 1'000'000'000 pass while 0 and 1'000'000'001 fail; a launcher of 40 characters
  // passes, one of 41 or none at all fails.
  const Case cases[] = {
      {{kID, 1, "ardenfall"}, true},
      {{kID, 1'000'000'000, std::string(40, 'a')}, true},
      {{kID, 0, "ardenfall"}, false},
      {{kID, 1'000'000'001, "ardenfall"}, false},
      {{kID, 5, std::string(41, 'a')}, false},
      {{kID, 5, ""}, false},
      {{kID, 5, "a.b"}, false},
      {{"0123456789ABCDEF0123456789ABCDEF", 5, "x"}, false},
      {{kID + "0", 5, "x"}, false},
  };
  for (const auto& c : cases) {
    Error e = c.p.Validate();
    // An Error converts to true when it holds a failure, so !e means that the ping was accepted.
    EXPECT_EQ(!e, c.ok) << c.p.ID << " " << c.p.Build << " " << c.p.Launcher;
    if (e) {
      EXPECT_TRUE(is(e, errBadPing));
    }
  }
}

class Counter : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pattern takes a post to any path, so a wrongly built address is recorded and shows up in
    // the comparison. The handler runs on the server's threads, hence the lock around the records.
    srv_.svr.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      paths_.push_back(req.path);
      bodies_.push_back(req.body);
      types_.push_back(req.get_header_value("Content-Type"));
      res.status = status_;
      // The failure carries a body of 100'000 bytes, yet StatusDecides expects a message made of
      // the status alone.
      if (status_ == 500) res.set_content(std::string(100'000, 'e'), "text/plain");
    });
    ASSERT_TRUE(srv_.start());
  }
  Error report(const std::string& base, const std::string& id = kID, std::int64_t build = 42,
               const std::string& launcher = "ardenfall") {
    http::Client c{http::NewTransport(3, [](std::string_view) { return std::nullopt; }), 12s};
    // A default stop_token can never be triggered and a default time_point is zero, which means no
    // deadline, so neither of them ends the request.
    return Report({}, {}, c, base, id, build, launcher);
  }
  testing::Loopback srv_;
  std::mutex mu_;
  std::vector<std::string> paths_, bodies_, types_;
  // The status the handler answers with; a test changes it between reports, after the previous one
  // has returned.
  int status_ = 204;
};

TEST_F(Counter, TrailingSlashesPostToTheSameAddress) {
  for (const std::string& base : {srv_.url("/c"), srv_.url("/c/"), srv_.url("/c//")})
    EXPECT_FALSE(report(base)) << base;
  EXPECT_FALSE(report(srv_.url("")));
  std::lock_guard lock(mu_);
  // The order is that of the calls, since each report waits for its answer before the next begins.
  // The last base has no path of its own and gives plain "/ping".
  EXPECT_EQ(paths_, (std::vector<std::string>{"/c/ping", "/c/ping", "/c/ping", "/ping"}));
  // The body is compared as text, so the field order i, b, l set by jsonFields and the lack of
  // spaces count too.
  EXPECT_EQ(bodies_[0], R"({"i":")" + kID + R"(","b":42,"l":"ardenfall"})");
  EXPECT_EQ(types_[0], "application/json");
}

TEST_F(Counter, StatusDecides) {
  EXPECT_FALSE(report(srv_.url()));  // 204
  status_ = 500;
  Error e = report(srv_.url());
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "счётчик ответил HTTP 500");
}

TEST_F(Counter, InvalidDataSendsNothing) {
  Error e = report(srv_.url(), kID, 0);
  EXPECT_TRUE(is(e, errBadPing));
  EXPECT_EQ(e.message(), "неверные данные запуска");
  EXPECT_TRUE(is(report(srv_.url(), kID, 1, std::string(41, 'x')), errBadPing));
  std::lock_guard lock(mu_);
  // An empty list shows that the fields are judged before anything is sent, not by the server's
  // answer.
  EXPECT_TRUE(paths_.empty());
}

TEST_F(Counter, TransportFailureReturned) {
  std::string base = srv_.url();
  // With the server stopped no HTTP status can arrive, so the error has to come from the
  // connection itself, and its text must name the address.
  srv_.stop();
  Error e = report(base);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("127.0.0.1"), std::string::npos) << e.message();
}

}  // namespace
}  // namespace qv::stats
