// Polls that caches can share and conditional pointer requests: the cache breaker and the poll
// schedule, a loopback mirror that answers 304, and a real nginx with proxy_cache between the
// launcher and its origin.

#include "core/updater/poll.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "core/base/paths.h"
#include "core/i18n/catalog.h"
#include "core/manifest/key.h"
#include "core/updater/updater.h"
#include "testing/loopback.h"
#include "testing/nginx.h"
#include "testing/release_fixture.h"

namespace qv::updater {
namespace {

namespace pt = qv::testing;
using pt::operator+;
using namespace std::chrono;
using namespace std::chrono_literals;

const system_clock::time_point kMoment = system_clock::time_point(1'700'000'003s) + 250ms;

TEST(CacheBreaker, RunsNameTheMomentPollsTheInterval) {
  struct Case {
    system_clock::time_point now;
    seconds interval;
    std::string want;
  } cases[] = {
      {kMoment, 0s, "1700000003250000000"}, {kMoment, 5s, "1700000000"},
      {kMoment + 1750ms, 5s, "1700000005"},  // the next interval
      {kMoment - 3250ms, 5s, "1700000000"},  // its first moment
      {kMoment - 3251ms, 5s, "1699999995"},  // the last of the one before
      {kMoment, 3600s, "1699999200"},       {system_clock::time_point(-7s), 5s, "-10"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cacheBreaker(c.now, c.interval), c.want)
        << c.now.time_since_epoch().count() << " / " << c.interval.count();
}

// Each window of the schedule holds exactly one poll, whatever the random draws, so a release
// published at any moment is seen less than two windows later.
TEST(NextPoll, OnePollInEachWindowAndEveryReleaseSeenWithinTwo) {
  const milliseconds every = 5000ms;
  auto window = [&](system_clock::time_point t) {
    return floor<milliseconds>(t.time_since_epoch()).count() / every.count();
  };
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<system_clock::time_point> polls{kMoment};
  for (int i = 0; i < 20000; ++i) {
    double u = i % 97 == 0 ? 0.0 : i % 89 == 0 ? 0.9999999 : unit(rng);
    polls.push_back(polls.back() + nextPoll(polls.back(), every, u));
    ASSERT_EQ(window(polls.back()), window(polls[polls.size() - 2]) + 1) << i << " u=" << u;
  }
  for (int i = 0; i < 2000; ++i) {
    auto release = kMoment + milliseconds(static_cast<std::int64_t>(unit(rng) * 9.0e7));
    // Seen by the first poll in a window that starts after the release: caches answered the
    // earlier windows' addresses before it.
    auto seen = std::partition_point(polls.begin(), polls.end(),
                                     [&](auto p) { return window(p) <= window(release); });
    ASSERT_NE(seen, polls.end());
    EXPECT_LT(*seen - release, 2 * every);
  }
}

TEST(HTTPDate, ReadsTheFixedFormOnly) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Tue, 14 Nov 2023 22:13:23 GMT", 1700000003},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
      {"Fri, 30 Feb 2024 00:00:00 GMT", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 1994", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 24:49:37 GMT", std::nullopt},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHTTPDate(c.text), c.want) << c.text;

  // A validator of the second the answer was made in could stand for a later document too.
  EXPECT_FALSE(
      settledLastModified("Tue, 14 Nov 2023 22:13:23 GMT", "Tue, 14 Nov 2023 22:13:23 GMT"));
  EXPECT_TRUE(
      settledLastModified("Tue, 14 Nov 2023 22:13:22 GMT", "Tue, 14 Nov 2023 22:13:23 GMT"));
  EXPECT_FALSE(
      settledLastModified("Tue, 14 Nov 2023 22:13:24 GMT", "Tue, 14 Nov 2023 22:13:23 GMT"));
  EXPECT_FALSE(settledLastModified("Tue, 14 Nov 2023 22:13:22 GMT", ""));
  EXPECT_FALSE(settledLastModified("", "Tue, 14 Nov 2023 22:13:23 GMT"));
}

// Two signed pointers of one server, and updaters that poll or run against given mirrors.
class PointerPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::Set("en");
    key_ = pt::makeKey(tmp_, "key");
    auto raw = manifest::ParsePublicKey(key_.publicKey);
    ASSERT_TRUE(raw) << key_.publicKey;
    rawKey_ = *raw;
    game_ = pt::writeGame(tmp_);
  }

  // Publishes the game folder into the mirror folder as release seq.
  void publish(const fs::path& mirror, int seq) {
    pt::Result r = pt::qvpublish(pt::releaseArgs(key_, game_, mirror, std::to_string(seq)));
    ASSERT_EQ(r.status, 0) << r.out;
  }

  std::unique_ptr<Updater> updater(std::vector<std::string> mirrors, std::shared_ptr<Validators> v,
                                   bool poll = true) {
    Options o;
    o.Root = pathUtf8(tmp_ / "install");
    o.Mirrors = std::move(mirrors);
    o.Keys = {rawKey_};
    o.ServerID = "ardenfall";
    o.Threads = 1;
    o.Validators = std::move(v);
    if (poll) o.PollInterval = 5s;
    o.Now = [this] {
      std::lock_guard lock(clockMu_);
      return now_;
    };
    return New(std::move(o));
  }

  void advance(system_clock::duration d) {
    std::lock_guard lock(clockMu_);
    now_ += d;
  }

  pt::TempDir tmp_;
  pt::KeyFiles key_;
  std::string rawKey_;
  fs::path game_;
  std::mutex clockMu_;
  system_clock::time_point now_ = kMoment;  // under clockMu_
};

// A mirror of one pointer document that sends the validators it is told to and answers 304 when
// a request's validator matches; it records what each request asked.
struct ConditionalMirror {
  struct Asked {
    std::string breaker, cacheControl, ifNoneMatch, ifModifiedSince;
    int status = 0;
  };
  struct Doc {
    std::string body, etag, lastModified, date;
  };

  explicit ConditionalMirror(bool always304 = false) {
    server.svr.Get(
        "/manifest.json", [this, always304](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mu);
          Asked a{req.get_param_value("t"), req.get_header_value("Cache-Control"),
                  req.get_header_value("If-None-Match"), req.get_header_value("If-Modified-Since")};
          bool same = always304 || (!doc.etag.empty() && a.ifNoneMatch == doc.etag) ||
                      (a.ifNoneMatch.empty() && !doc.lastModified.empty() &&
                       a.ifModifiedSince == doc.lastModified);
          if (!doc.etag.empty()) res.set_header("ETag", doc.etag);
          if (!doc.lastModified.empty()) res.set_header("Last-Modified", doc.lastModified);
          if (!doc.date.empty()) res.set_header("Date", doc.date);
          if (same) {
            res.status = 304;
          } else {
            res.status = 200;
            res.set_content(doc.body, "application/json");
          }
          a.status = res.status;
          asked.push_back(a);
        });
    EXPECT_TRUE(server.start());
  }
  void serve(Doc d) {
    std::lock_guard lock(mu);
    doc = std::move(d);
  }
  Asked last() {
    std::lock_guard lock(mu);
    return asked.empty() ? Asked{} : asked.back();
  }
  std::string url() const { return server.url(); }

  std::mutex mu;  // guards doc and asked
  Doc doc;
  std::vector<Asked> asked;
  pt::Loopback server;
};

constexpr const char* kDate = "Tue, 14 Nov 2023 22:13:23 GMT";
constexpr const char* kEarlier = "Tue, 14 Nov 2023 21:00:00 GMT";

TEST_F(PointerPollTest, PollsSendValidatorsBackAndTakeA304AsTheVerifiedPointer) {
  fs::path dir = tmp_ / "m";
  publish(dir, 1);
  const std::string first = pt::readFile(dir / "manifest.json");
  publish(dir, 2);
  const std::string second = pt::readFile(dir / "manifest.json");

  struct Case {
    const char* name;
    const char* etag;
    const char* lastModified;
    const char* date;
    bool conditional;  // the second poll asks with a validator, and gets 304
  } cases[] = {
      {"ETag", "\"a1\"", "", kDate, true},
      {"Last-Modified", "", kEarlier, kDate, true},
      {"both", "\"a1\"", kEarlier, kDate, true},
      {"no validators", "", "", kDate, false},
      // Made in the second of its answer: it might stand for a later document too.
      {"too fresh", "\"a1\"", kDate, kDate, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConditionalMirror m;
    m.serve({first, c.etag, c.lastModified, c.date});
    auto u = updater({m.url()}, std::make_shared<Validators>());

    auto one = u->Peek({});
    ASSERT_TRUE(one) << one.error().message();
    EXPECT_EQ(one->Seq, 1);
    EXPECT_EQ(m.last().ifNoneMatch, "");
    EXPECT_EQ(m.last().cacheControl, "max-age=5");
    EXPECT_EQ(m.last().breaker, "1700000000");

    auto two = u->Peek({});
    ASSERT_TRUE(two) << two.error().message();
    EXPECT_EQ(two->Seq, 1);
    EXPECT_EQ(two->List.Hash, one->List.Hash);
    EXPECT_EQ(m.last().status, c.conditional ? 304 : 200);
    EXPECT_EQ(m.last().ifNoneMatch, c.conditional ? c.etag : "");
    EXPECT_EQ(m.last().ifModifiedSince, c.conditional && *c.lastModified ? c.lastModified : "");

    // A new document with new validators: the old validator no longer matches.
    bool fresh = std::string_view(c.lastModified) == c.date;
    m.serve({second, *c.etag ? "\"b2\"" : "", *c.lastModified ? kDate : "",
             fresh ? kDate : "Tue, 14 Nov 2023 22:13:30 GMT"});
    auto three = u->Peek({});
    ASSERT_TRUE(three) << three.error().message();
    EXPECT_EQ(three->Seq, 2);
    EXPECT_EQ(m.last().status, 200);
    auto four = u->Peek({});
    ASSERT_TRUE(four) << four.error().message();
    EXPECT_EQ(four->Seq, 2);
    EXPECT_EQ(m.last().status, c.conditional ? 304 : 200);
  }
}

// An update run asks for the whole pointer past every cache: no validator, no-cache, and the
// breaker of the moment; what it learns serves the polls that follow.
TEST_F(PointerPollTest, RunsBypassCachesAndValidators) {
  fs::path dir = tmp_ / "m";
  publish(dir, 1);
  ConditionalMirror m;
  m.serve({pt::readFile(dir / "manifest.json"), "\"a1\"", kEarlier, kDate});
  auto shared = std::make_shared<Validators>();
  auto run = updater({m.url()}, shared, false);
  auto poll = updater({m.url()}, shared);

  for (int i = 0; i < 2; ++i) {
    auto body = run->FetchPointer({});
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(m.last().status, 200);
    EXPECT_EQ(m.last().cacheControl, "no-cache");
    EXPECT_EQ(m.last().ifNoneMatch, "");
    EXPECT_EQ(m.last().ifModifiedSince, "");
    EXPECT_EQ(m.last().breaker, "1700000003250000000");
  }
  // The poll that follows sends the run's validator back.
  auto peek = poll->Peek({});
  ASSERT_TRUE(peek) << peek.error().message();
  EXPECT_EQ(m.last().ifNoneMatch, "\"a1\"");
  EXPECT_EQ(m.last().status, 304);

  // A poll of an updater without an interval breaks caches as before.
  auto old = updater({m.url()}, nullptr, false);
  ASSERT_TRUE(old->Peek({}));
  EXPECT_EQ(m.last().cacheControl, "no-cache");
  EXPECT_EQ(m.last().breaker, "1700000003250000000");
  EXPECT_EQ(m.last().ifNoneMatch, "");
}

// A 304 stands only for a document this launcher verified from that same address.
TEST_F(PointerPollTest, A304NeverStandsForUnverifiedBytes) {
  fs::path dir = tmp_ / "m";
  publish(dir, 1);
  const std::string doc = pt::readFile(dir / "manifest.json");
  ConditionalMirror a;
  a.serve({doc, "\"a1\"", kEarlier, kDate});
  ConditionalMirror liar(true);  // 304 to anything
  liar.serve({doc, "\"a1\"", kEarlier, kDate});
  auto shared = std::make_shared<Validators>();
  ASSERT_TRUE(updater({a.url()}, shared)->Peek({}));

  // Nothing was fetched from the liar: its 304 stands for nothing, and a's validator is not
  // sent there.
  auto r = updater({liar.url()}, shared)->Peek({});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find(i18n::T("err.http", {"code", 304})), std::string::npos)
      << r.error().message();
  EXPECT_EQ(liar.last().ifNoneMatch, "");

  // Bytes put under a's address that the keys did not sign are refused after a 304, and
  // forgotten: the next poll asks without a validator.
  std::string tampered = doc;
  tampered[tampered.size() / 2] ^= 1;
  shared->put(a.url() + "/manifest.json", {"\"a1\"", "", tampered});
  auto bad = updater({a.url()}, shared)->Peek({});
  ASSERT_FALSE(bad);
  EXPECT_EQ(a.last().status, 304);
  EXPECT_EQ(shared->get(a.url() + "/manifest.json"), nullptr);
  ASSERT_TRUE(updater({a.url()}, shared)->Peek({}));
  EXPECT_EQ(a.last().ifNoneMatch, "");
  EXPECT_EQ(a.last().status, 200);
}

// The pointer requests that reached an nginx, in order.
std::vector<pt::Logged> pointerRequests(const pt::Nginx& n) {
  std::vector<pt::Logged> out;
  for (auto& l : n.requests())
    if (l.uri.starts_with("/manifest.json")) out.push_back(l);
  return out;
}

// Launchers polling within one interval ask for one address, which a CDN's cache answers from
// one origin request; a run goes past it; a release is seen in the next interval.
TEST_F(PointerPollTest, PollsShareACachedAnswerBehindNginx) {
  if (pt::Nginx::program().empty())
    GTEST_SKIP() << "nginx is not installed (scripts/setup installs the Debian package nginx)";
  fs::path dir = tmp_ / "mirror";
  publish(dir, 1);
  // Published an hour ago, so the origin's validators are settled.
  fs::last_write_time(dir / "manifest.json", fs::file_time_type::clock::now() - 1h);
  auto origin = pt::Nginx::origin(tmp_ / "origin", dir);
  ASSERT_TRUE(origin) << origin.error().message();
  auto cdn = pt::Nginx::cache(tmp_ / "cdn", (*origin)->url(), 60s);
  ASSERT_TRUE(cdn) << cdn.error().message();

  // Two launchers, each with its own memory of validators.
  auto a = updater({(*cdn)->url()}, std::make_shared<Validators>());
  auto b = updater({(*cdn)->url()}, std::make_shared<Validators>());
  for (auto* u : {a.get(), b.get(), a.get()}) {
    auto body = u->Peek({});
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(body->Seq, 1);
  }
  auto seen = pointerRequests(**origin);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].uri, "/manifest.json?t=1700000000");
  auto edge = pointerRequests(**cdn);
  ASSERT_EQ(edge.size(), 3u);
  EXPECT_EQ(edge[0].cache, "MISS");
  EXPECT_EQ(edge[1].cache, "HIT");
  // a's second poll carried the origin's ETag, and the cache answered it with 304.
  EXPECT_NE(edge[2].ifNoneMatch, "");
  EXPECT_EQ(edge[2].status, 304);

  publish(dir, 2);
  fs::last_write_time(dir / "manifest.json", fs::file_time_type::clock::now() - 30min);
  // Within the same interval the cache still answers with the first release...
  auto stale = b->Peek({});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->Seq, 1);
  // ...but never to a run, which reaches the origin at once.
  auto run = updater({(*cdn)->url()}, std::make_shared<Validators>(), false);
  auto fresh = run->FetchPointer({});
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(fresh->Seq, 2);
  seen = pointerRequests(**origin);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].uri, "/manifest.json?t=1700000003250000000");
  EXPECT_EQ(seen[1].cacheControl, "no-cache");
  EXPECT_EQ(seen[1].ifNoneMatch, "");

  // The next interval is a new address: one origin request, and both launchers see release 2.
  advance(5s);
  for (auto* u : {a.get(), b.get()}) {
    auto body = u->Peek({});
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(body->Seq, 2);
  }
  seen = pointerRequests(**origin);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].uri, "/manifest.json?t=1700000005");
}

}  // namespace
}  // namespace qv::updater
