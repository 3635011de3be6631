// One object from the mirrors to its destination: resumable attempts, verification, placing, and
// the retry and failover loop around them.

#include <zlib.h>
#include <zstd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <new>
#include <thread>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/crypto/sha256.h"
#include "core/http/castore.h"
#include "core/manifest/chunk.h"
#include "core/updater/updater.h"
#include "platform/fileinfo.h"
#include "platform/fs.h"
#include "platform/memory.h"

namespace qv::updater {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Copies go through 256 KiB: a piece that size is still in the processor's cache when it is
// hashed, and the kernel takes page-cache writes of that size several times faster than writes
// of 1 MiB.
constexpr std::size_t kBuffer = 256 << 10;
// The largest window a chunk can need: one of kChunkMax bytes.
constexpr int kChunkWindowLog = std::bit_width(manifest::kChunkMax - 1);
static_assert(std::uint64_t{1} << kChunkWindowLog >= manifest::kChunkMax);

// The copy buffers of the calling thread, allocated on its first transfer and kept: a buffer
// made per file is memory the system has to map again for every file.
char* threadBuffer(int which) {
  char* b = platform::threadBuffer(which, kBuffer);  // slots 0 and 1; hashing keeps its own
  if (!b) throw std::bad_alloc();
  return b;
}

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

std::error_code lastError() {
  return {errno, std::generic_category()};
}

// Closes f now; the error of the close, if any.
std::error_code closeNow(File& f) {
  if (!f) return {};
  int rc = std::fclose(f.release());
  return rc == 0 ? std::error_code{} : lastError();
}

std::int64_t sizeOr0(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

void removeQuiet(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Runs f when the scope ends.
template <class F>
struct Finally {
  F f;
  ~Finally() { f(); }
};
template <class F>
Finally(F) -> Finally<F>;

// A stored object's decompressor: gzip for whole objects, zstd for chunks. run consumes from in
// and fills out, advancing both.
class decoder {
 public:
  enum class step { more, end, bad, failed };
  virtual ~decoder() = default;
  virtual step run(const char*& in, std::size_t& inLen, char*& out, std::size_t& outLen) = 0;
  std::string msg;  // why the last step was bad or failed
};

class gunzip final : public decoder {
 public:
  gunzip() { ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK; }
  ~gunzip() override {
    if (ok_) inflateEnd(&zs_);
  }
  gunzip(const gunzip&) = delete;
  gunzip& operator=(const gunzip&) = delete;
  bool ok() const { return ok_; }
  step run(const char*& in, std::size_t& inLen, char*& out, std::size_t& outLen) override {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    zs_.avail_in = static_cast<uInt>(inLen);
    zs_.next_out = reinterpret_cast<Bytef*>(out);
    zs_.avail_out = static_cast<uInt>(outLen);
    int rc = inflate(&zs_, Z_NO_FLUSH);
    in += inLen - zs_.avail_in;
    inLen = zs_.avail_in;
    out += outLen - zs_.avail_out;
    outLen = zs_.avail_out;
    if (rc == Z_STREAM_END) return step::end;
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
      // Header, checksum or deflate data: the bytes are wrong, not the connection.
      msg = std::string("gzip: ") + (zs_.msg ? zs_.msg : "corrupt data");
      return step::bad;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      msg = "gzip: decompression failed";
      return step::failed;
    }
    return step::more;
  }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

class unzstd final : public decoder {
 public:
  // Only chunks come as zstd, and a chunk needs no window larger than itself: a frame that asks
  // for more (up to 128 MiB, before any byte of it is checked) is refused, not allocated.
  unzstd() : d_(ZSTD_createDStream()) {
    if (d_ && ZSTD_isError(ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, kChunkWindowLog))) {
      ZSTD_freeDStream(d_);
      d_ = nullptr;
    }
  }
  ~unzstd() override { ZSTD_freeDStream(d_); }
  unzstd(const unzstd&) = delete;
  unzstd& operator=(const unzstd&) = delete;
  bool ok() const { return d_ != nullptr; }
  step run(const char*& in, std::size_t& inLen, char*& out, std::size_t& outLen) override {
    ZSTD_inBuffer ib{in, inLen, 0};
    ZSTD_outBuffer ob{out, outLen, 0};
    std::size_t rc = ZSTD_decompressStream(d_, &ob, &ib);
    in += ib.pos;
    inLen -= ib.pos;
    out += ob.pos;
    outLen -= ob.pos;
    if (ZSTD_isError(rc)) {
      msg = std::string("zstd: ") + ZSTD_getErrorName(rc);
      return step::bad;
    }
    return rc == 0 ? step::end : step::more;
  }

 private:
  ZSTD_DStream* d_;
};

std::unique_ptr<decoder> makeDecoder(std::string_view enc) {
  if (enc == "gzip") {
    auto d = std::make_unique<gunzip>();
    if (d->ok()) return d;
  } else if (enc == "zstd") {
    auto d = std::make_unique<unzstd>();
    if (d->ok()) return d;
  }
  return nullptr;
}

}  // namespace

// The idle deadlines of every transfer of one Updater, watched by one thread that starts with
// the first transfer: a thread made and joined per transfer cost more than a small file's whole
// download. The thread sleeps until the earliest armed deadline; moving a deadline later wakes
// nobody (the thread wakes at the old one and sleeps again), so a read costs no thread switch.
class idleWatch {
 public:
  using Clock = std::chrono::steady_clock;
  struct entry {
    Clock::time_point deadline{};
    bool armed = false;  // under the watch's mutex
    bool fired = false;  // under the watch's mutex
    std::stop_source* cancel = nullptr;
  };

  ~idleWatch() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

  void add(entry& e) {
    std::lock_guard lk(m_);
    entries_.push_back(&e);
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token st) { run(st); });
  }
  void remove(entry& e) {
    std::lock_guard lk(m_);
    std::erase(entries_, &e);
  }
  void arm(entry& e, Clock::duration idle) {
    std::lock_guard lk(m_);
    e.deadline = Clock::now() + idle;
    e.armed = true;
    if (e.deadline < wake_) {
      wake_ = e.deadline;  // the thread sleeps longer: it wakes and looks again
      cv_.notify_all();
    }
  }
  void disarm(entry& e) {
    std::lock_guard lk(m_);
    e.armed = false;
  }
  bool fired(const entry& e) {
    std::lock_guard lk(m_);
    return e.fired;
  }

 private:
  void run(std::stop_token st) {
    std::unique_lock lk(m_);
    while (!st.stop_requested()) {
      const auto now = Clock::now();
      wake_ = Clock::time_point::max();
      for (entry* e : entries_) {
        if (!e->armed) continue;
        if (e->deadline <= now) {
          // Under the mutex: the entry's owner cannot leave before this is done.
          e->armed = false;
          e->fired = true;
          e->cancel->request_stop();
        } else {
          wake_ = std::min(wake_, e->deadline);
        }
      }
      const auto until = wake_;  // a copy: the wait reads it with the mutex released
      if (until == Clock::time_point::max())
        cv_.wait(lk, st, [&] { return wake_ != until; });
      else
        cv_.wait_until(lk, st, until, [&] { return wake_ != until; });
    }
  }

  std::mutex m_;  // guards entries_, every entry's armed and fired, and wake_
  std::condition_variable_any cv_;
  std::vector<entry*> entries_;
  Clock::time_point wake_ = Clock::time_point::max();  // when the thread wakes next
  std::jthread thread_;                                // last: stopped and joined first
};

namespace {

// Reads a response body and cancels the attempt when no byte came for `idle`: the first read
// arms the watch, every read that returns bytes re-arms it, a read that ends the body (or fails)
// disarms it. The Updater's idleWatch only sets `fired` and stops the attempt's token, which
// ends the pending read at once.
class IdleReader {
 public:
  IdleReader(idleWatch& watch, http::Response& body, std::stop_source& cancel,
             std::chrono::nanoseconds idle)
      : watch_(watch),
        body_(body),
        idle_(std::chrono::duration_cast<idleWatch::Clock::duration>(idle)) {
    entry_.cancel = &cancel;
    watch_.add(entry_);
  }
  ~IdleReader() { watch_.remove(entry_); }
  IdleReader(const IdleReader&) = delete;
  IdleReader& operator=(const IdleReader&) = delete;

  Result<std::size_t> read(std::span<char> buf) {
    watch_.arm(entry_, idle_);
    auto n = body_.read(buf);
    if (!n || *n == 0)
      watch_.disarm(entry_);
    else
      watch_.arm(entry_, idle_);
    return n;
  }
  bool fired() const { return watch_.fired(entry_); }

 private:
  idleWatch& watch_;
  http::Response& body_;
  idleWatch::Clock::duration idle_;
  idleWatch::entry entry_;
};

struct StopChild {
  std::stop_source* child;
  void operator()() const noexcept { child->request_stop(); }
};

// "Retry-After" as a whole number of seconds greater than zero; 0 otherwise.
std::chrono::nanoseconds retryAfterHeader(std::string_view v) {
  v = trimSpace(v);
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n <= 0 || n > 1'000'000'000) return {};
  return std::chrono::seconds(n);
}

}  // namespace

Result<std::unique_ptr<http::Response>> Updater::request(std::stop_token st, const std::string& url,
                                                         std::int64_t offset) {
  auto u = http::parseURL(url);
  if (!u || (u->scheme != "http" && u->scheme != "https"))
    return fail(Error::text("bad URL " + url));
  http::Request req;
  req.url = url;
  req.headers = {{"User-Agent", "QvLauncher/3"}, {"Accept-Encoding", "identity"}};
  if (offset > 0) req.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});
  auto r = client.open(std::move(req), st);
  if (!r) {
    if (st.stop_requested()) return fail(http::errCanceled);
    // No certificate store: no retry or other mirror can help.
    if (is(r.error(), http::errNoCaStore())) return fail(r.error());
    return fail(network(r.error()));
  }
  return r;
}

attempt Updater::fetchFrom(std::stop_token st, const std::string& mirror, tracker& tr,
                           const job& j) {
  std::int64_t credited = 0;
  auto credit = [&](std::int64_t to) {
    tr.done.fetch_add(to - credited);
    credited = to;
  };
  bool ok = false;
  // On every way out but success the credit goes back; a later attempt credits the download
  // file again when it finds it.
  Finally withdraw{[&] {
    if (!ok) credit(0);
  }};

  std::error_code ec;
  const fs::path tmpDir = toPath(j.tmpDir);
  fs::create_directories(tmpDir, ec);
  if (ec || !fs::is_directory(tmpDir, ec))
    return {0, Error::keyed("err.no_write", {"dir", j.tmpDir})};

  const manifest::Blob& b = j.blob;
  const bool gz = !b.Enc.empty();  // compressed: gzip, or zstd for a chunk
  const std::int64_t T = b.Transfer();
  const std::string base = j.part.empty() ? pathUtf8(tmpDir / toPath(partID(j))) : j.part;
  const fs::path D = toPath(base + (b.Enc == "zstd" ? ".zst.part" : gz ? ".gz.part" : ".part"));
  const fs::path V = gz ? toPath(base + ".new") : D;

  const bool into = j.into != nullptr;
  std::int64_t O = into ? 0 : sizeOr0(D);
  if (O > T) {
    removeQuiet(D);
    O = 0;
  }
  credit(O);

  std::stop_source child;
  std::optional<std::stop_callback<StopChild>> link;
  std::unique_ptr<http::Response> resp;  // closed on every way out
  if (O < T) {
    link.emplace(st, StopChild{&child});
    std::string url = mirror;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/" + b.Path;
    auto r = request(child.get_token(), url, O);
    if (!r) return {0, r.error()};
    resp = std::move(*r);
    int status = resp->status();
    if (status == 200) {
      // The mirror ignored the range: the whole object comes again.
      credit(0);
      if (!into) removeQuiet(D);
      O = 0;
    } else if (status == 206) {
      if (!resp->header("Content-Range").starts_with("bytes " + std::to_string(O) + "-"))
        return {0, network(Error::keyed("err.bad_range"))};
    } else if (status == 404) {
      return {0, ErrNotFound()};
    } else if (status == 416) {
      removeQuiet(D);
      return {0, ErrBadData()};
    } else {
      if (isChallenge(*resp)) return {0, ErrCfChallenge()};
      Error e = Error::keyed("err.http", {"code", status});
      if (status == 429 || status >= 500)
        return {0, network(e, retryAfterHeader(resp->header("Retry-After")))};
      return {0, e};
    }
  }
  std::optional<IdleReader> idle;
  if (resp) {
    std::call_once(idleOnce, [this] { idleWatcher = std::make_shared<idleWatch>(); });
    idle.emplace(*idleWatcher, *resp, child, opt.IdleTimeout);
  }

  std::error_code openEc;
  File d;
  if (!into) {
    d.reset(platform::openStream(D, "ab", openEc));
    if (!d) return {0, diskErr(fileErr("open", D, openEc))};
  }
  File rd;  // the bytes already there, read back for the hash; opened only when there are some
  if (O > 0) {
    rd.reset(platform::openStream(D, "rb", openEc));
    if (!rd) {
      Error e = diskErr(fileErr("open", D, openEc));
      d.reset();
      return {sizeOr0(D), e};
    }
  }
  std::int64_t dSize = O;
  bool tooLong = false;  // the body went on past the transfer size

  // The content: the first O bytes of D, then the body, each chunk of which is appended to D.
  std::int64_t fileLeft = O;
  auto readContent = [&](char* buf, std::size_t cap) -> Result<std::size_t> {
    while (fileLeft > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(fileLeft, cap));
      std::size_t n = std::fread(buf, 1, want, rd.get());
      if (n > 0) {
        fileLeft -= static_cast<std::int64_t>(n);
        return n;
      }
      if (std::ferror(rd.get())) return fail(diskErr(fileErr("read", D, lastError())));
      fileLeft = 0;  // shorter than it was: verification decides
    }
    if (!idle) return 0;
    // Never more than the object and the one byte that proves a longer body: a mirror that
    // streams without end must not fill the disk, and bytes keep the idle watch quiet.
    std::int64_t room = T + 1 - dSize;
    if (room <= 0) {
      tooLong = true;
      return fail(ErrBadData());
    }
    auto n = idle->read({buf, static_cast<std::size_t>(std::min<std::int64_t>(room, cap))});
    if (!n || *n == 0) return n;
    if (d && std::fwrite(buf, 1, *n, d.get()) != *n)
      return fail(diskErr(fileErr("write", D, lastError())));
    dSize += static_cast<std::int64_t>(*n);
    tr.received.fetch_add(static_cast<std::int64_t>(*n));
    credit(std::min(dSize, T));
    if (dSize > T) {
      tooLong = true;
      return fail(ErrBadData());
    }
    return n;
  };

  crypto::Sha256 hash;
  std::int64_t count = 0;
  Error copyErr;
  bool gzipBad = false;
  char* const inbuf = threadBuffer(0);

  if (!gz) {
    for (;;) {
      auto n = readContent(inbuf, kBuffer);
      if (!n) {
        copyErr = n.error();
        break;
      }
      if (*n == 0) break;
      // Never past the chunk's own bytes: the next chunk's place follows.
      if (into && count < b.Size) {
        const auto put = static_cast<std::size_t>(std::min<std::int64_t>(*n, b.Size - count));
        if (Error e = j.into->writeAt(inbuf, put, static_cast<std::uint64_t>(j.at + count))) {
          copyErr = diskErr(e);
          break;
        }
      }
      hash.update(inbuf, *n);
      count += static_cast<std::int64_t>(*n);
    }
  } else {
    File v;
    if (!into) v.reset(platform::openStream(V, "w+b", openEc));
    if (!v && !into) {
      copyErr = diskErr(fileErr("create", V, openEc));
    } else {
      auto dec = makeDecoder(b.Enc);
      if (!dec) {
        copyErr = Error::text("cannot start the decompressor for " + b.Enc);
      } else {
        char* const outbuf = threadBuffer(1);
        const std::int64_t limit = b.Size + 1;  // one byte more shows an oversized object
        bool streamEnd = false;
        const char* in = nullptr;
        std::size_t inLen = 0;
        while (!streamEnd && count < limit) {
          if (inLen == 0) {
            auto n = readContent(inbuf, kBuffer);
            if (!n) {
              copyErr = n.error();
              break;
            }
            if (*n == 0) {
              // The whole object is here and its stream still ends early: wrong bytes, which
              // no resume can mend. A shorter file is a cut body and resumes.
              gzipBad = dSize >= T;
              copyErr = Error::text("unexpected EOF");
              break;
            }
            in = inbuf;
            inLen = *n;
          }
          const std::size_t room =
              static_cast<std::size_t>(std::min<std::int64_t>(limit - count, kBuffer));
          char* out = outbuf;
          std::size_t outLen = room;
          const decoder::step rc = dec->run(in, inLen, out, outLen);
          const std::size_t produced = room - outLen;
          if (produced > 0) {
            if (into && count + static_cast<std::int64_t>(produced) <= b.Size) {
              if (Error e =
                      j.into->writeAt(outbuf, produced, static_cast<std::uint64_t>(j.at + count))) {
                copyErr = diskErr(e);
                break;
              }
            } else if (!into && std::fwrite(outbuf, 1, produced, v.get()) != produced) {
              copyErr = diskErr(fileErr("write", V, lastError()));
              break;
            }
            hash.update(outbuf, produced);
            count += static_cast<std::int64_t>(produced);
          }
          if (rc == decoder::step::end) {
            streamEnd = true;
          } else if (rc == decoder::step::bad) {
            gzipBad = true;
            copyErr = Error::text(dec->msg);
            break;
          } else if (rc == decoder::step::failed) {
            copyErr = Error::text(dec->msg);
            break;
          }
        }
      }
      std::error_code cec = closeNow(v);
      if (cec && !copyErr) copyErr = diskErr(fileErr("close", V, cec));
    }
    // The rest of the body still belongs in D, so its size can be checked.
    if (!copyErr && idle) {
      for (;;) {
        fileLeft = 0;
        auto n = readContent(inbuf, kBuffer);
        if (!n) {
          copyErr = n.error();
          break;
        }
        if (*n == 0) break;
      }
    }
  }

  rd.reset();
  std::error_code dec = closeNow(d);
  if (dec && !copyErr) copyErr = diskErr(fileErr("close", D, dec));
  const bool fired = idle && idle->fired();
  idle.reset();
  resp.reset();

  if (copyErr) {
    if (st.stop_requested()) return {sizeOr0(D), http::errCanceled};
    if (fired && !tooLong) return {sizeOr0(D), ErrTimeout()};
    if (hasKind(copyErr, Kind::Disk)) return {sizeOr0(D), copyErr};
    if (gzipBad || tooLong) {
      removeQuiet(D);
      removeQuiet(V);
      return {0, ErrBadData()};
    }
    return {sizeOr0(D), network(copyErr)};
  }

  if ((into ? dSize : sizeOr0(D)) != T || hash.hexDigest() != b.Hash || count != b.Size) {
    if (!into) {
      removeQuiet(D);
      removeQuiet(V);
    }
    return {0, ErrBadData()};
  }
  if (into) {
    credit(T);
    ok = true;
    return {T, {}};
  }

  if (Error e = place(pathUtf8(V), j.dest, opt.Sleep)) return {sizeOr0(D), e};
  if (gz) removeQuiet(D);

  if (!j.key.empty()) {
    // The same examination as the plan's, so that the entry is trusted next time (MinGW's
    // standard library reads file times in whole seconds only).
    platform::FileInfo info = platform::fileInfo(toPath(j.dest), ec);
    if (!ec) {
      std::lock_guard lk(mu);
      // A state that was never loaded is not made up here: saving it would lose the real one.
      if (installState) {
        installState->Files[j.key] = fileState{info.size, info.modNs, b.Hash};
        ++installState->Fetches[j.key];
        dirty = true;
      }
    }
  }
  credit(T);
  ok = true;
  return {T, {}};
}

Error Updater::fetch(std::stop_token st, tracker& tr, job j) {
  std::vector<std::string> list = mirrorList();
  if (list.empty()) return Error::keyed("err.no_mirrors");
  std::vector<int> order = mirrorOrder();
  const int n = static_cast<int>(order.size());
  int fails = 0;
  std::size_t turn = 0;
  std::int64_t best = 0;
  bool retriedBadData = false;
  Error last;
  while (fails < 3 * n) {
    int m = order[turn % order.size()];
    attempt a = fetchFrom(st, list[static_cast<std::size_t>(m)], tr, j);
    if (!a.err) return {};
    if (st.stop_requested()) return http::errCanceled;
    last = a.err;
    if (is(a.err, ErrBusy()) || is(a.err, ErrAntivirus()) || is(a.err, ErrAccessDenied()) ||
        hasKind(a.err, Kind::Disk))
      return labelled(j.label, a.err);
    if (is(a.err, ErrBadData()) && j.once) return labelled(j.label, a.err);
    if (is(a.err, ErrBadData()) && !retriedBadData) {
      // Corrupt bytes may be a passing fault: once more from the same mirror, uncounted.
      retriedBadData = true;
      best = 0;
      continue;
    }
    bool progressed = a.bytes > best;
    if (progressed) best = a.bytes;
    if (is(a.err, ErrTimeout())) {
      noteMirror(static_cast<std::size_t>(m), true);
      if (!progressed) ++fails;
      ++turn;
      continue;
    }
    noteMirror(static_cast<std::size_t>(m), false);
    bool net = hasKind(a.err, Kind::Network);
    if (progressed && net) {
      ++turn;
      continue;
    }
    ++fails;
    if (net && fails % n == 0) {
      int round = fails / n;
      std::chrono::nanoseconds delay = std::chrono::seconds(1LL << std::min(round - 1, 4));
      delay = std::max(delay, retryAfterOf(a.err));
      delay = std::min<std::chrono::nanoseconds>(delay, 60s);
      if (!opt.Sleep(jitter(delay), st)) return http::errCanceled;
    }
    ++turn;
  }
  if (is(last, ErrNotFound())) return network(labelled(j.label, last));
  return labelled(j.label, last);
}

Error place(const std::string& src, const std::string& dest, const SleepFunc& sleep) {
  const fs::path s = toPath(src), d = toPath(dest);
  std::error_code ec;
  if (d.has_parent_path()) {
    fs::create_directories(d.parent_path(), ec);
    if (ec) return classifyLocal(fileErr("mkdir", d.parent_path(), ec));
  }
  Error last;
  for (int k = 0; k < 20; ++k) {
    std::error_code ignored;
    fs::permissions(d, fs::perms::owner_write, fs::perm_options::add, ignored);
    // The first try waits the platform's few seconds for a scanner's hold; after that this
    // loop is the back-off, one try each turn.
    ec = k == 0 ? platform::renameReplace(s, d) : platform::renameReplaceOnce(s, d);
    if (!ec) return {};
    last = fileErr("rename", d, ec);
    std::error_code xec;
    bool gone = !fs::exists(s, xec) && !xec;
    // A verified file that vanished was taken by an antivirus; waiting will not bring it back.
    if (gone || isAntivirus(last)) return ErrAntivirus();
    auto pause = std::chrono::milliseconds(std::min(200 * (k + 1), 1000));
    if (sleep)
      sleep(pause, {});
    else
      realSleep(pause, {});
  }
  return classifyLocal(last);
}

}  // namespace qv::updater
