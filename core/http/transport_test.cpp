/*
 * Exercises the HTTP client end to end against real servers on the loopback interface, with
 * handlers that report back what they received. A test registers its handlers, starts the server
 * and only then asks for its address, because the port is known only after binding. Requests go
 * through a transport with the proxy switched off, except where the proxy rule itself is tested.
 * Handlers run on the server's threads, so what they share with the test is either atomic, under a
 * mutex, or read once the response has arrived.
 */
#include "core/http/transport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "platform/net.h"

namespace qv::http {
namespace {

using namespace std::chrono_literals;

// A loopback server on an ephemeral port; handlers that wait end when it stops.
class Loopback {
 public:
  httplib::Server svr;
  // Set by the destructor and polled by handlers on the server's threads, hence atomic.
  std::atomic<bool> stopping{false};

  void start() {
    // httplib closes a kept-alive connection after this many requests; 1000 is well above the 20
    // that ReusesConnections sends over one.
    svr.set_keep_alive_max_count(1000);
    svr.set_socket_options([](socket_t sock) { platform::tuneListener(sock); });
    port_ = svr.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // Listening blocks until stop(), so it needs its own thread. The loop below holds the caller
    // until the server runs: a stop() before that point would have no effect, and the join in the
    // destructor would hang.
    thread_ = std::thread([this] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Loopback() {
    // Must come before stop(): the listening thread ends only after its running handlers do, and a
    // handler inside wait(60s) would hold up the join for that long. With the flag set it returns
    // within about 5 ms.
    stopping = true;
    svr.stop();
    // Not joinable when start() was never called or the bind failed.
    if (thread_.joinable()) thread_.join();
  }
  // The path brings its own leading slash; an empty path gives the bare address, which the proxy
  // test uses as its proxy URL.
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Sleeps up to d, ending early when the server stops.
  void wait(std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    while (!stopping && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  }

 private:
  int port_ = 0;
  std::thread thread_;
};

Request at(std::string url, std::string method = "GET") {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// The rule answers "no proxy" for any URL; the default, SystemProxy, could send loopback requests
// through a proxy set on the machine running the tests.
std::shared_ptr<Transport> direct(int perHost = 3) {
  return NewTransport(perHost, [](std::string_view) { return std::nullopt; });
}

// Returns what arrived before the end or the failure. Without err a broken transfer looks like a
// short body, so callers compare the content or pass err.
std::string readAll(Response& r, Error* err = nullptr) {
  std::string out;
  char buf[1000];
  for (;;) {
    auto n = r.read(buf);
    if (!n) {
      if (err) *err = n.error();
      return out;
    }
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(Transport, GetWithHeadersRangeAndStatus) {
  Loopback s;
  std::map<std::string, std::string> seen;
  s.svr.Get("/obj", [&](const httplib::Request& req, httplib::Response& res) {
    for (const auto& [k, v] : req.headers) seen[k] = v;
    res.set_header("X-Test", "yes");
    res.set_content("0123456789", "application/octet-stream");  // the server applies ranges
  });
  s.svr.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  s.start();
  auto t = direct();

  Request req;
  req.url = s.url("/obj");
  // An open range from offset 4 of ten bytes covers 4 to 9, six bytes, which gives the 206 and the
  // Content-Range checked below.
  req.headers = {{"User-Agent", "QvLauncher/3"}, {"Range", "bytes=4-"}};
  auto r = t->open(req, {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)->status(), 206);
  EXPECT_EQ((*r)->header("content-range"), "bytes 4-9/10");
  EXPECT_EQ((*r)->header("x-TEST"), "yes");
  EXPECT_EQ(readAll(**r), "456789");
  EXPECT_EQ(seen["User-Agent"], "QvLauncher/3");
  EXPECT_EQ(seen.count("Accept-Encoding"), 0u);  // nothing compressed is asked for

  // No timeout given, so the client sets no deadline on the request.
  Client c{t};
  std::string got;
  auto f = c.fetch(at(s.url("/obj")), {}, [&](std::string_view chunk) {
    got += chunk;
    return Error{};
  });
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)->status(), 200);
  EXPECT_EQ(got, "0123456789");

  // An HTTP error status is still a response: open() succeeds and the 404 is read from it.
  auto m = t->open(at(s.url("/missing")), {});
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)->status(), 404);
}

// More than the transport holds ahead of its reader, read in odd sizes: held bytes, direct
// copies and the paused transfer must join up into the same stream.
TEST(Transport, LargeBodyReadInPieces) {
  Loopback s;
  // 5 MiB against a cap of 1 MiB held for the reader.
  std::string body(5 << 20, '\0');
  // The pattern repeats every 251 bytes (0, 131, 11, ...). As 251 is an odd prime, a block lost,
  // doubled or moved by a power of two does not line up with it and shows in the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
  s.svr.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  s.start();
  auto r = direct()->open(at(s.url("/big")), {});
  ASSERT_TRUE(r);
  std::string got;
  std::vector<char> buf(1 << 20);
  // One round asks for at most 1,114,123 bytes, so the body takes at least five rounds. The small
  // sizes leave bytes in the held buffer; the large ones can empty it and have curl write straight
  // into the reader's memory.
  std::size_t sizes[] = {7, 1, 65536, 1 << 20, 3};
  for (int i = 0;; ++i) {
    std::size_t want = sizes[i % 5];
    if (i % 5 == 0) std::this_thread::sleep_for(1ms);  // let curl run ahead of the reader
    // May return fewer bytes than wanted; since want is never 0, a result of 0 means the end of
    // the body.
    auto n = (*r)->read(std::span<char>(buf.data(), want));
    ASSERT_TRUE(n) << n.error().message();
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got.size(), body.size());
  // Compared as a bool, so a mismatch does not print both 5 MiB strings.
  EXPECT_TRUE(got == body);
}

TEST(Transport, PostHeadAndUndecodedBodies) {
  Loopback s;
  s.svr.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    // Sends back body and type in one string, so a single comparison checks both.
    res.set_content(req.body + "|" + req.get_header_value("Content-Type"), "text/plain");
  });
  // A body that claims gzip reaches the caller as the bytes sent.
  s.svr.Get("/gz", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content("not really gzip", "application/octet-stream");
  });
  s.start();
  auto t = direct();
  Request post = at(s.url("/echo"), "POST");
  post.headers = {{"Content-Type", "a/b"}};
  post.body = std::string(5000, 'x');
  auto r = t->open(post, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(readAll(**r), std::string(5000, 'x') + "|a/b");

  auto g = t->open(at(s.url("/gz")), {});
  ASSERT_TRUE(g);
  EXPECT_EQ(readAll(**g), "not really gzip");

  // httplib answers HEAD through the Get handler, with the headers of the 15-byte body but not the
  // body; the read must end at once instead of waiting for those bytes.
  auto h = t->open(at(s.url("/gz"), "HEAD"), {});
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)->status(), 200);
  EXPECT_EQ(readAll(**h), "");
}

TEST(Transport, FollowsUpToTenRedirects) {
  Loopback s;
  // Each hop counts down by one, so /r/10 takes exactly ten redirects, the default limit, and
  // /r/11 one too many.
  s.svr.Get(R"(/r/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("arrived", "text/plain");
      return;
    }
    res.status = 302;
    res.set_header("Location", "/r/" + std::to_string(n - 1));
    // A redirect with a body of its own: none of it may show up in front of "arrived".
    res.set_content("redirect body", "text/plain");
  });
  s.start();
  auto t = direct();
  auto ok = t->open(at(s.url("/r/10")), {});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ((*ok)->status(), 200);
  EXPECT_EQ(readAll(**ok), "arrived");
  EXPECT_FALSE(t->open(at(s.url("/r/11")), {}));

  // The same with headers for the origin only, whose redirects the transport follows itself.
  Request keyed = at(s.url("/r/10"));
  keyed.originHeaders = {{"X-Api-Key", "secret"}};
  ok = t->open(keyed, {});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ((*ok)->status(), 200);
  EXPECT_EQ(readAll(**ok), "arrived");
  // In the transport's own loop, /r/1 is the response to the tenth redirect and still points
  // onward; the count of 10 has reached the limit, so the call fails there.
  keyed.url = s.url("/r/11");
  EXPECT_FALSE(t->open(keyed, {}));
}

TEST(Transport, SameOrigin) {
  struct Case {
    const char *a, *b;
    bool same;
  };
  const Case cases[] = {
      {"https://api.example/v1", "https://api.example/v2?x=1", true},
      {"https://api.example/", "https://API.Example:443/", true},
      {"http://api.example/", "http://api.example:80/x", true},
      {"http://user@api.example/", "http://api.example/", true},
      {"https://api.example/", "http://api.example/", false},
      {"http://api.example/", "https://api.example/", false},
      {"http://api.example/", "http://api.example:8080/", false},
      {"http://api.example/", "http://cdn.example/", false},
      {"http://api.example/", "http://api.example.evil/", false},
      {"http://api.example/", "/relative", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sameOrigin(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(Transport, ReusesConnections) {
  Loopback s;
  std::mutex mu;
  // The client's port as the server sees it; a new connection would normally show up as a new
  // port.
  std::set<int> ports;
  s.svr.Get("/small", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(mu);
    ports.insert(req.remote_port);
    res.set_content("tiny", "text/plain");
  });
  s.start();
  auto t = direct();
  for (int i = 0; i < 20; ++i) {
    auto r = t->open(at(s.url("/small")), {});
    ASSERT_TRUE(r);
    // Read to the end, so that the connection is kept: a response dropped in mid-transfer closes
    // it. The lane returns to the pool when r goes out of scope, before the next turn asks for
    // one.
    EXPECT_EQ(readAll(**r), "tiny");
  }
  EXPECT_EQ(ports.size(), 1u);
  // The count is added when a response is destroyed, and by now all twenty are.
  EXPECT_EQ(t->connectionsOpened(), 1);
}

TEST(Transport, LimitsConnectionsPerHost) {
  Loopback s;
  std::atomic<int> running{0}, peak{0};
  s.svr.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    int now = ++running;
    int p = peak.load();
    // Raises peak to now unless another handler has already stored more; a failed exchange reloads
    // p, and the comparison is made again.
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    s.wait(50ms);
    // Lowered before the response goes out: the client can start its next request only after this
    // one ends, so a finished request is never counted beside its successor.
    --running;
    res.set_content("done", "text/plain");
  });
  s.start();
  auto t = direct(2);
  std::vector<std::jthread> workers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i)
    workers.emplace_back([&] {
      auto r = t->open(at(s.url("/slow")), {});
      if (r && readAll(**r) == "done") ++ok;
    });
  // Destroying the jthreads joins them, so the checks below see the final counts.
  workers.clear();
  EXPECT_EQ(ok, 6);
  EXPECT_LE(peak, 2);
  EXPECT_LE(t->connectionsOpened(), 2);
}

TEST(Transport, CancelEndsWaitsAtOnce) {
  Loopback s;
  s.svr.Get("/stall-body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "application/octet-stream",
                             [&](size_t off, size_t, httplib::DataSink& sink) {
                               // The first call supplies 10 of the 100 promised bytes; the next,
                               // at offset 10, stalls, leaving the reader waiting for the rest.
                               if (off == 0) {
                                 sink.write("0123456789", 10);
                                 return true;
                               }
                               s.wait(60s);
                               return false;
                             });
  });
  s.svr.Get("/stall-head", [&](const httplib::Request&, httplib::Response& res) {
    s.wait(60s);
    res.set_content("late", "text/plain");
  });
  s.start();
  auto t = direct();

  // Stopped while the body is being read.
  std::stop_source src;
  auto r = t->open(at(s.url("/stall-body")), src.get_token());
  ASSERT_TRUE(r);
  char buf[64];
  auto first = (*r)->read(buf);
  ASSERT_TRUE(first);
  // Declared after src, so it is joined before src is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    src.request_stop();
  });
  Error err;
  readAll(**r, &err);
  EXPECT_TRUE(is(err, errCanceled)) << err.message();

  // Stopped while waiting for the headers.
  std::stop_source src2;
  std::jthread stopper2([&] {
    std::this_thread::sleep_for(100ms);
    src2.request_stop();
  });
  auto h = t->open(at(s.url("/stall-head")), src2.get_token());
  ASSERT_FALSE(h);
  EXPECT_TRUE(is(h.error(), errCanceled));

  // Already stopped: nothing is sent.
  EXPECT_TRUE(is(t->open(at(s.url("/stall-head")), src2.get_token()).error(), errCanceled));
}

TEST(Transport, DeadlineAndHeaderTimeout) {
  Loopback s;
  s.svr.Get("/stall-head", [&](const httplib::Request&, httplib::Response& res) {
    s.wait(60s);
    res.set_content("late", "text/plain");
  });
  s.start();
  // The 200 ms become the request's deadline, which falls long before the default header time-out
  // of 30 s.
  Client c{direct(), 200ms};
  auto r = c.open(at(s.url("/stall-head")), {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), errDeadline)) << r.error().message();

  TransportSettings set;
  // An empty proxy function is allowed: the transport checks it before calling and connects
  // directly.
  set.proxy = nullptr;
  // Checked between polls, and without a deadline a poll may last 1000 ms, so the error can take
  // about a second to appear.
  set.headerTimeout = 300ms;
  Transport t(set);
  auto h = t.open(at(s.url("/stall-head")), {});
  ASSERT_FALSE(h);
  EXPECT_NE(h.error().message().find("response headers"), std::string::npos);
}

// A plain forward proxy: it takes absolute-URI requests and fetches them itself.
TEST(Transport, GoesThroughTheChosenProxy) {
  Loopback origin, proxy;
  origin.svr.Get("/file", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("from origin, agent " + req.get_header_value("User-Agent"), "text/plain");
  });
  origin.start();
  std::vector<std::string> targets;
  proxy.svr.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    targets.push_back(req.target);
    auto u = parseURL(req.target);
    if (!u) {
      res.status = 400;
      return;
    }
    httplib::Client up(u->host, std::stoi(u->port));
    auto path = req.target.substr(req.target.find('/', req.target.find("//") + 2));
    // The agent is passed on because the origin repeats it in its body, which shows that the
    // caller's header survived both hops.
    auto got = up.Get(path, httplib::Headers{{"User-Agent", req.get_header_value("User-Agent")}});
    if (!got) {
      res.status = 502;
      return;
    }
    res.status = got->status;
    res.set_content(got->body + " via proxy", "text/plain");
  });
  proxy.start();

  // The rule, fed an environment that names the proxy.
  std::string proxyURL = proxy.url("");
  auto rule = [&](std::string_view url) {
    return chooseProxy(
        url, [&](const char* n) { return std::string(n) == "HTTP_PROXY" ? proxyURL : ""; },
        [] { return platform::ProxySettings{}; });
  };
  auto t = NewTransport(3, rule);
  Request req = at(origin.url("/file"));
  req.headers = {{"User-Agent", "QvLauncher/3"}};
  auto r = t->open(req, {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(readAll(**r), "from origin, agent QvLauncher/3 via proxy");
  // Exactly one entry: the request neither bypassed the proxy nor was sent twice.
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0], origin.url("/file"));
}

TEST(Transport, ConnectionFailureIsAnError) {
  std::string url;
  {
    // The server lives only long enough to be given a port; after this block nothing of the test
    // listens there, and the connection is refused.
    Loopback s;
    s.start();
    url = s.url("/x");
  }
  auto r = direct()->open(at(url), {});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message().empty());
  // Rejected by its scheme before a connection is tried.
  EXPECT_FALSE(direct()->open(at("ftp://example.com/x"), {}));
}

}  // namespace
}  // namespace qv::http
