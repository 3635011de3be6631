#include "core/http/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/strings.h"
#include "core/http/castore.h"

namespace qv::http {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr long kBufferSize = 256 * 1024;
// Body bytes held for the reader before curl is paused, so a fast peer cannot fill memory.
constexpr std::size_t kMaxBuffered = 1 << 20;
// The most the held bytes can reach: the cap and one more chunk of curl's.
constexpr std::size_t kBufferCap = kMaxBuffered + kBufferSize;

// "scheme://host:port", the port written out.
std::string originOf(const URLParts& u) {
  std::string_view port = u.port;
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  if (port.empty()) port = u.scheme == "https" ? "443" : u.scheme == "http" ? "80" : "";
  return u.scheme + "://" + u.host + ":" + std::string(port);
}

// A redirect's Location resolved against the address that answered, by curl's own URL parser
// (the rules its redirects follow); "" when it cannot be read.
std::string resolveLocation(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE) != CURLUE_OK)
    return {};
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return {};
  std::unique_ptr<char, CurlFree> owned(out);
  return out;
}

// headers with those of origin put in place of their namesakes.
std::vector<Header> withOrigin(const std::vector<Header>& headers,
                               const std::vector<Header>& origin) {
  std::vector<Header> out;
  for (const auto& h : headers)
    if (std::none_of(origin.begin(), origin.end(),
                     [&](const Header& o) { return equalFold(o.name, h.name); }))
      out.push_back(h);
  out.insert(out.end(), origin.begin(), origin.end());
  return out;
}

}  // namespace

// One connection's worth of curl state: the easy handle runs inside its own multi handle, whose
// connection cache keeps the connection open between requests. Pooling lanes (rather than
// sharing one connection cache between threads, which curl does not support) gives reuse
// without locks inside curl.
struct Lane {
  std::unique_ptr<CURL, EasyFree> easy;
  std::unique_ptr<CURLM, MultiFree> multi;  // destroyed first: it closes the cached connection
  std::string key;
  Clock::time_point idleSince;
  // The body buffer of the lane's last response, kept for the next one: memory touched once
  // instead of grown and mapped again for every response.
  std::string spare;
};

struct Transport::Pool {
  TransportSettings s;
  std::mutex mu;  // guards busy and idle
  std::condition_variable_any cv;
  std::map<std::string, int> busy;  // requests running per host key
  std::vector<std::unique_ptr<Lane>> idle;
  std::atomic<std::int64_t> opened{0};
  bool closing = false;  // under mu: the reaper ends
  // A flag of our own rather than a stop token: when a stop token's callback runs in the
  // stopping thread while the waiter leaves its wait, libstdc++ 12 without futexes (MinGW) can
  // miss the wake-up between them, and the join would never return.
  std::thread reaper;

  explicit Pool(TransportSettings settings) : s(std::move(settings)) {
    reaper = std::thread([this] { reap(); });
  }
  ~Pool() {
    {
      std::lock_guard lk(mu);
      closing = true;
    }
    cv.notify_all();
    reaper.join();
  }

  // Closes connections idle for longer than idleConnTimeout.
  void reap() {
    std::unique_lock lk(mu);
    while (!closing) {
      std::vector<std::unique_ptr<Lane>> old = takeExpired(Clock::now());
      if (!old.empty()) {
        lk.unlock();
        old.clear();
        lk.lock();
        continue;
      }
      if (idle.empty()) {
        cv.wait(lk, [&] { return closing || !idle.empty(); });
      } else {
        auto oldest = std::min_element(
            idle.begin(), idle.end(), [](auto& a, auto& b) { return a->idleSince < b->idleSince; });
        auto until = (*oldest)->idleSince + s.idleConnTimeout;
        cv.wait_until(lk, until, [&] { return closing; });
      }
    }
  }

  // Under mu.
  std::vector<std::unique_ptr<Lane>> takeExpired(Clock::time_point now) {
    std::vector<std::unique_ptr<Lane>> out;
    for (auto it = idle.begin(); it != idle.end();) {
      if (now - (*it)->idleSince >= s.idleConnTimeout) {
        out.push_back(std::move(*it));
        it = idle.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }

  Result<std::unique_ptr<Lane>> acquire(const std::string& key, std::stop_token stop) {
    std::unique_lock lk(mu);
    int limit = std::max(1, s.perHost);
    if (!cv.wait(lk, stop, [&] { return busy[key] < limit; })) return fail(errCanceled);
    ++busy[key];
    for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
      if ((*it)->key == key) {
        auto lane = std::move(*it);
        idle.erase(std::next(it).base());
        return lane;
      }
    }
    lk.unlock();
    auto lane = std::make_unique<Lane>();
    lane->easy.reset(curl_easy_init());
    lane->multi.reset(curl_multi_init());
    lane->key = key;
    if (!lane->easy || !lane->multi) {
      done(key);
      return fail(Error::text("cannot create an HTTP handle"));
    }
    curl_multi_setopt(lane->multi.get(), CURLMOPT_MAXCONNECTS, 1L);
    return lane;
  }

  void done(const std::string& key) {
    std::lock_guard lk(mu);
    if (--busy[key] <= 0) busy.erase(key);
    cv.notify_all();
  }

  void release(std::unique_ptr<Lane> lane) {
    std::unique_ptr<Lane> drop;
    {
      std::lock_guard lk(mu);
      if (--busy[lane->key] <= 0) busy.erase(lane->key);
      auto same =
          std::count_if(idle.begin(), idle.end(), [&](auto& l) { return l->key == lane->key; });
      if (same >= std::max(1, s.perHost)) {
        drop = std::move(lane);
      } else {
        lane->idleSince = Clock::now();
        idle.push_back(std::move(lane));
      }
      cv.notify_all();
    }
  }
};

struct Response::Impl {
  std::shared_ptr<Transport::Pool> pool;
  std::unique_ptr<Lane> lane;
  std::unique_ptr<curl_slist, SlistFree> headers;
  std::stop_token stop;
  Clock::time_point deadline{};
  bool https = false;
  bool follow = true;       // curl follows redirects; else a redirect is the final response
  std::string redirectURL;  // without follow: where a redirect leads
  char errbuf[CURL_ERROR_SIZE] = {};

  // Header blocks as they come; the final one is kept.
  int blockStatus = 0;
  std::vector<Header> block;
  bool final = false;
  int status = 0;
  std::vector<Header> finalHeaders;
  // Phase clocks for the handshake and header time-outs; reset on each redirect.
  std::optional<Clock::time_point> tcpAt, sentAt;

  std::string buf;  // received body bytes not yet read
  std::size_t pos = 0;
  // The reader's buffer while a read waits: bytes go straight there, the excess to buf.
  char* out = nullptr;
  std::size_t outCap = 0, outLen = 0;
  bool attached = false;
  bool paused = false;  // the write callback refused a chunk; curl holds it
  bool done = false;
  CURLcode result = CURLE_OK;
  Error err;  // sticky

  struct Wake {
    CURLM* multi;
    void operator()() const noexcept { curl_multi_wakeup(multi); }
  };
  std::optional<std::stop_callback<Wake>> onStop;  // reset first in the destructor

  ~Impl() {
    onStop.reset();
    if (!lane) return;
    buf.clear();
    if (buf.capacity() <= kBufferCap) lane->spare.swap(buf);
    if (attached) {
      long n = 0;
      curl_easy_getinfo(lane->easy.get(), CURLINFO_NUM_CONNECTS, &n);
      pool->opened += n;
      // A transfer removed before its end closes its connection; a finished one stays cached.
      curl_multi_remove_handle(lane->multi.get(), lane->easy.get());
    }
    pool->release(std::move(lane));
  }

  static std::size_t onWrite(char* p, std::size_t size, std::size_t n, void* ud) {
    auto* r = static_cast<Impl*>(ud);
    std::size_t len = size * n;
    if (r->outLen == r->outCap && r->buf.size() - r->pos >= kMaxBuffered) {
      r->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    std::size_t direct = std::min(len, r->outCap - r->outLen);
    if (direct > 0) {
      std::memcpy(r->out + r->outLen, p, direct);
      r->outLen += direct;
    }
    // At its full size at once: grown by doubling, it would be copied and mapped again on the way.
    if (direct < len && r->buf.capacity() < kBufferCap) r->buf.reserve(kBufferCap);
    r->buf.append(p + direct, len - direct);
    return len;
  }

  static std::size_t onHeader(char* p, std::size_t size, std::size_t n, void* ud) {
    auto* r = static_cast<Impl*>(ud);
    std::string_view line(p, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      r->block.clear();
      r->blockStatus = 0;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
          r->blockStatus = r->blockStatus * 10 + (line[i] - '0');
      }
    } else if (line.empty()) {
      bool info = r->blockStatus >= 100 && r->blockStatus < 200;
      bool redirect = r->blockStatus >= 300 && r->blockStatus < 400 &&
                      std::any_of(r->block.begin(), r->block.end(),
                                  [](auto& h) { return equalFold(h.name, "location"); });
      if (!info && !(redirect && r->follow)) {
        r->final = true;
        r->status = r->blockStatus;
        r->finalHeaders = r->block;
      } else if (redirect) {
        r->tcpAt.reset();
        r->sentAt.reset();
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      r->block.push_back({std::string(trimSpace(line.substr(0, colon))),
                          std::string(trimSpace(line.substr(colon + 1)))});
    }
    return size * n;
  }

  static int onProgress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Impl*>(ud)->stop.stop_requested() ? 1 : 0;
  }

  Error resultError() const {
    if (result == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) return errCanceled;
    std::string text = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(result);
    return Error::text(text);
  }

  // Watches the request deadline and the connection phases; an error ends the request.
  Error checkTimes(Clock::time_point now) {
    if (deadline != Clock::time_point{} && now >= deadline) return errDeadline;
    if (final) return {};
    const auto& s = pool->s;
    curl_off_t connectT = 0, sentT = 0;
    curl_easy_getinfo(lane->easy.get(), CURLINFO_CONNECT_TIME_T, &connectT);
    curl_easy_getinfo(lane->easy.get(), CURLINFO_PRETRANSFER_TIME_T, &sentT);
    if (connectT > 0 && !tcpAt) tcpAt = now;
    if (sentT > 0 && !sentAt) sentAt = now;
    if (https && tcpAt && !sentAt && now - *tcpAt > s.tlsTimeout)
      return Error::text("TLS handshake timeout");
    if (sentAt && now - *sentAt > s.headerTimeout)
      return Error::text("timeout awaiting response headers");
    return {};
  }

  // Runs curl until ready() holds or the transfer ends.
  template <class Ready>
  Error drive(Ready ready) {
    while (!done && !ready()) {
      if (stop.stop_requested()) return errCanceled;
      if (paused) {
        paused = false;
        // May hand the held chunk to the write callback at once.
        if (curl_easy_pause(lane->easy.get(), CURLPAUSE_CONT) != CURLE_OK)
          return Error::text("cannot resume the transfer");
        if (ready()) break;
      }
      if (Error e = checkTimes(Clock::now())) return e;
      int running = 0;
      CURLMcode mc = curl_multi_perform(lane->multi.get(), &running);
      if (mc != CURLM_OK) return Error::text(curl_multi_strerror(mc));
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(lane->multi.get(), &left)) {
        if (m->msg == CURLMSG_DONE) {
          done = true;
          result = m->data.result;
        }
      }
      if (done || ready()) break;
      auto wait = std::chrono::milliseconds(1000);
      if (deadline != Clock::time_point{}) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        wait = std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0), wait);
      }
      mc = curl_multi_poll(lane->multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
      if (mc != CURLM_OK) return Error::text(curl_multi_strerror(mc));
    }
    if (stop.stop_requested()) return errCanceled;
    return {};
  }
};

Response::Response(std::unique_ptr<Impl> p) : p_(std::move(p)) {
  status_ = p_->status;
  headers_ = p_->finalHeaders;
}

Response::~Response() = default;

std::string Response::header(std::string_view name) const {
  for (const auto& h : headers_)
    if (equalFold(h.name, name)) return h.value;
  return {};
}

Result<std::size_t> Response::read(std::span<char> out) {
  Impl& r = *p_;
  if (r.stop.stop_requested()) r.err = errCanceled;  // at once, even with bytes held
  if (r.err) return fail(r.err);
  if (out.empty()) return 0;
  if (r.pos < r.buf.size()) {
    std::size_t n = std::min(out.size(), r.buf.size() - r.pos);
    std::memcpy(out.data(), r.buf.data() + r.pos, n);
    r.pos += n;
    return n;
  }
  r.buf.clear();
  r.pos = 0;
  r.out = out.data();
  r.outCap = out.size();
  r.outLen = 0;
  Error e = r.drive([&] { return r.outLen > 0; });
  std::size_t n = r.outLen;
  r.out = nullptr;
  r.outCap = r.outLen = 0;
  if (e) {
    r.err = e;
    if (n == 0) return fail(e);
  }
  if (n > 0) return n;  // a failure after these bytes shows on the next read
  if (r.result == CURLE_OK) return 0;
  r.err = r.resultError();
  return fail(r.err);
}

Transport::Transport(TransportSettings s) {
  globalInit();
  pool_ = std::make_shared<Pool>(std::move(s));
}

Transport::~Transport() = default;

const TransportSettings& Transport::settings() const {
  return pool_->s;
}

std::int64_t Transport::connectionsOpened() const {
  return pool_->opened.load();
}

Result<std::unique_ptr<Response>> Transport::open(const Request& req, std::stop_token stop) {
  if (req.originHeaders.empty()) return openHop(req, true, stop);
  // curl sends the headers it is given on every hop of a redirect: requests with headers for
  // their origin alone follow redirects here, one exchange at a time.
  std::vector<Header> plain = req.headers, origin = req.originHeaders;
  Request hop = req;
  hop.originHeaders.clear();
  bool atOrigin = true;
  for (int redirects = 0;; ++redirects) {
    hop.headers = atOrigin ? withOrigin(plain, origin) : plain;
    auto resp = openHop(hop, false, stop);
    if (!resp || (*resp)->p_->redirectURL.empty()) return resp;
    if (redirects >= pool_->s.maxRedirects)
      return fail(Error::text("Maximum (" + std::to_string(pool_->s.maxRedirects) +
                              ") redirects followed"));
    std::string next = std::move((*resp)->p_->redirectURL);
    const int status = (*resp)->status();
    resp->reset();  // its connection goes back before the next hop waits for one
    // As curl does: 301, 302 and 303 turn a POST into a GET without the body.
    if (hop.method == "POST" && (status == 301 || status == 302 || status == 303)) {
      hop.method = "GET";
      hop.body.clear();
      auto typed = [](const Header& h) { return equalFold(h.name, "Content-Type"); };
      std::erase_if(plain, typed);
      std::erase_if(origin, typed);
    }
    // Once away, never back: the next address was chosen by another server.
    atOrigin = atOrigin && sameOrigin(req.url, next);
    hop.url = std::move(next);
  }
}

Result<std::unique_ptr<Response>> Transport::openHop(const Request& req, bool follow,
                                                     std::stop_token stop) {
  if (stop.stop_requested()) return fail(errCanceled);
  auto u = parseURL(req.url);
  if (!u || (u->scheme != "http" && u->scheme != "https"))
    return fail(Error::text("unsupported URL " + req.url));
  std::optional<std::string> proxy = pool_->s.proxy ? pool_->s.proxy(req.url) : std::nullopt;
  // SOCKS5 proxies resolve the host themselves, as the Windows settings mean it.
  if (proxy && proxy->starts_with("socks5://")) proxy = "socks5h://" + proxy->substr(9);
#ifndef _WIN32
  // Without a store every certificate would fail to verify, at every mirror and every retry.
  const std::optional<CaStore>& ca = systemCaStore();
  if (!ca && (u->scheme == "https" || (proxy && proxy->starts_with("https://"))))
    return fail(errNoCaStore());
#endif
  std::string key = originOf(*u) + "|" + proxy.value_or("");

  auto lane = pool_->acquire(key, stop);
  if (!lane) return fail(lane.error());

  auto r = std::make_unique<Response::Impl>();
  r->pool = pool_;
  r->lane = std::move(*lane);
  r->buf.swap(r->lane->spare);
  r->stop = stop;
  r->deadline = req.deadline;
  r->https = u->scheme == "https";
  r->follow = follow;

  const auto& s = pool_->s;
  CURL* h = r->lane->easy.get();
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(s.maxRedirects));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(s.idleConnTimeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#ifndef _WIN32
  if (ca) {
    if (!ca->file.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, ca->file.c_str());
      curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, ca->file.c_str());
    }
    if (!ca->dir.empty()) {
      curl_easy_setopt(h, CURLOPT_CAPATH, ca->dir.c_str());
      curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, ca->dir.c_str());
    }
  }
#endif
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, r->errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Response::Impl::onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, r.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Response::Impl::onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, r.get());
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Response::Impl::onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, r.get());
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  // The proxy rule is ours alone: no proxy variables read behind its back.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    curl_slist* n = curl_slist_append(list, line.c_str());
    if (n) list = n;
    return n != nullptr;
  };
  bool ok = true;
  for (const auto& hd : req.headers) ok = ok && add(hd.name + ": " + hd.value);
  if (req.method == "POST") {
    ok = ok && add("Expect:");
    // curl would label a POST form data; the type is the caller's to give.
    bool typed = std::any_of(req.headers.begin(), req.headers.end(),
                             [](const Header& hd) { return equalFold(hd.name, "Content-Type"); });
    if (!typed) ok = ok && add("Content-Type:");
  }
  r->headers.reset(list);
  if (!ok) return fail(Error::text("cannot build the request headers"));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, req.body.c_str());
  } else {
    return fail(Error::text("unsupported method " + req.method));
  }

  if (curl_multi_add_handle(r->lane->multi.get(), h) != CURLM_OK)
    return fail(Error::text("cannot start the request"));
  r->attached = true;
  r->onStop.emplace(stop, Response::Impl::Wake{r->lane->multi.get()});

  if (Error e = r->drive([&] { return r->final; })) return fail(e);
  if (!r->final) {
    if (r->result != CURLE_OK) return fail(r->resultError());
    // A response curl chose not to follow further.
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    r->final = true;
    r->status = static_cast<int>(code);
    r->finalHeaders = r->block;
  }
  // curl reports the address it would have gone to only once the body is through; the
  // redirect's body is of no use, so the address is resolved here.
  if (!follow && r->status >= 300 && r->status < 400 && r->status != 304) {
    for (const auto& hd : r->finalHeaders)
      if (equalFold(hd.name, "Location")) {
        r->redirectURL = resolveLocation(req.url, hd.value);
        break;
      }
  }
  return std::unique_ptr<Response>(new Response(std::move(r)));
}

bool sameOrigin(std::string_view a, std::string_view b) {
  auto x = parseURL(a), y = parseURL(b);
  return x && y && originOf(*x) == originOf(*y);
}

std::shared_ptr<Transport> NewTransport(int perHost, ProxyFunc proxy) {
  TransportSettings s;
  s.perHost = perHost;
  s.proxy = std::move(proxy);
  return std::make_shared<Transport>(std::move(s));
}

Result<std::unique_ptr<Response>> Client::open(Request req, std::stop_token stop) const {
  if (timeout > std::chrono::nanoseconds::zero()) {
    auto d = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    if (req.deadline == Clock::time_point{} || d < req.deadline) req.deadline = d;
  }
  return transport->open(req, std::move(stop));
}

Result<std::unique_ptr<Response>> Client::fetch(Request req, std::stop_token stop,
                                                const Sink& sink) const {
  auto resp = open(std::move(req), std::move(stop));
  if (!resp) return resp;
  std::vector<char> buf(kBufferSize);
  for (;;) {
    auto n = (*resp)->read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (Error e = sink(std::string_view(buf.data(), *n))) return fail(e);
  }
  return resp;
}

}  // namespace qv::http
