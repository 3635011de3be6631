#include "core/updater/pointer.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <span>

#include "core/base/paths.h"
#include "core/http/castore.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/manifest/envelope.h"
#include "core/updater/state.h"
#include "core/updater/updater.h"
#include "platform/file.h"

namespace qv::updater {

namespace {

// At most limit bytes of a file; nothing when it cannot be read. Read in steps, so a limit
// taken from a release does not decide an allocation up front. Opened so that others may still
// replace the file: a reader must never make a newer pointer's save fail.
std::optional<std::string> readFile(const fs::path& p, std::uint64_t limit) {
  auto in = platform::File::openRead(p);
  if (!in) return std::nullopt;
  std::string data;
  char buf[64 * 1024];
  while (data.size() < limit) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit - data.size()));
    auto got = in->readAt(buf, want, data.size());
    if (!got) return std::nullopt;
    data.append(buf, *got);
    if (*got == 0) break;
  }
  return data;
}

// One process saves a new pointer from its run while its first Ready after a self-update reads
// the saved one; on Windows an open that meets the replacing rename can fail for that moment.
std::mutex savedMu;

// Far above what a real memory.json or pointer.json holds; a file beyond it is not ours.
constexpr std::size_t kSmallFileLimit = 1 << 20;

memory loadMemoryLocked(const fs::path& dataDir) {
  if (dataDir.empty()) return {};
  auto data = readFile(dataDir / "memory.json", kSmallFileLimit + 1);
  if (!data || data->size() > kSmallFileLimit) return {};
  auto doc = json::parse(*data);
  memory m;
  if (!doc || json::bind(*doc, m).failed()) return {};
  return m;
}

}  // namespace

memory loadMemoryFrom(const fs::path& dataDir) {
  std::lock_guard lock(savedMu);
  return loadMemoryLocked(dataDir);
}

void saveMemoryTo(const fs::path& dataDir, std::int64_t seq,
                  const std::vector<std::string>& mirrors, std::string_view raw) {
  if (dataDir.empty()) return;
  std::error_code ec;
  fs::create_directories(dataDir, ec);
  std::lock_guard lock(savedMu);
  // Another updater may have trusted a newer release meanwhile; never step back below it.
  memory m{std::max(seq, loadMemoryLocked(dataDir).Seq), mirrors};
  writeAtomic(dataDir / "memory.json", json::write(m));
  writeAtomic(dataDir / "pointer.json", raw);
}

std::string SavedPointer(const fs::path& dataDir) {
  if (dataDir.empty()) return {};
  std::lock_guard lock(savedMu);
  return readFile(dataDir / "pointer.json", kSmallFileLimit).value_or(std::string());
}

fs::path listCacheDir(const fs::path& dataDir, const fs::path& gameDir) {
  if (dataDir.empty()) return gameDir / ".launcher" / "lists";
  return dataDir / "lists";
}

fs::path listCacheFile(const fs::path& cacheDir, std::string_view hash) {
  return cacheDir / (std::string(hash) + ".json");
}

void tidyListCache(const fs::path& cacheDir, const manifest::Body& body) {
  std::string keep = body.List.Hash + ".json";
  std::string keepPatch = body.Patch ? body.Patch->Hash + ".json" : std::string();
  std::error_code ec;
  std::vector<fs::path> drop;
  for (fs::directory_iterator it(cacheDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = pathUtf8(it->path().filename());
    if (name.ends_with(".json") && name != keep && name != keepPatch) drop.push_back(it->path());
  }
  for (const auto& p : drop) fs::remove(p, ec);
}

// The updater's side.

namespace {

constexpr auto kSmallTimeout = std::chrono::seconds(15);
constexpr std::size_t kSmallMax =
    manifest::kMaxManifest + 1;  // one more, so OpenBytes sees "too large"
constexpr std::size_t kDrainMax = 64 * 1024;

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Reads the body until limit bytes or its end; the bytes read so far come with any error.
Error readUpTo(http::Response& r, std::size_t limit, std::string* out) {
  char buf[32 * 1024];
  std::size_t got = 0;
  while (got < limit) {
    auto n = r.read(std::span<char>(buf, std::min(sizeof buf, limit - got)));
    if (!n) return n.error();
    if (*n == 0) break;
    if (out) out->append(buf, *n);
    got += *n;
  }
  return {};
}

// Stops the ticker on every way out, so its thread never outlives the counters it reads.
struct tickerStop {
  std::function<void()> stop;
  ~tickerStop() { stop(); }
};

}  // namespace

Updater::smallGet Updater::getSmall(std::stop_token st, const std::string& url, smallAsk ask) {
  using namespace std::chrono;
  auto now = opt.Now ? opt.Now() : system_clock::now();
  http::Request req;
  req.headers = {{"User-Agent", "QvLauncher/3"}};
  if (ask.poll && opt.PollInterval > seconds::zero()) {
    // Every launcher polling in this interval asks for this address, so a cache in front of
    // the mirror answers all but the first; an answer older than the interval is not wanted.
    req.url = url + "?t=" + cacheBreaker(now, opt.PollInterval);
    req.headers.push_back({"Cache-Control", "max-age=" + std::to_string(opt.PollInterval.count())});
  } else {
    // The time defeats caches between us and the mirror that ignore Cache-Control.
    req.url = url + "?t=" + cacheBreaker(now);
    req.headers.push_back({"Cache-Control", "no-cache"});
  }
  if (ask.since) {
    if (!ask.since->etag.empty()) req.headers.push_back({"If-None-Match", ask.since->etag});
    if (!ask.since->lastModified.empty())
      req.headers.push_back({"If-Modified-Since", ask.since->lastModified});
  }
  req.deadline = steady_clock::now() + kSmallTimeout;
  auto r = client.open(std::move(req), st);
  smallGet out;
  if (!r) {
    out.err = r.error();
    return out;
  }
  http::Response& resp = **r;
  out.status = resp.status();
  out.etag = resp.header("ETag");
  out.lastModified = resp.header("Last-Modified");
  out.date = resp.header("Date");
  if (isChallenge(resp)) {
    out.err = ErrCfChallenge();
    return out;
  }
  if (resp.status() == 200) {
    out.err = readUpTo(resp, kSmallMax, &out.bytes);
    return out;
  }
  // Read a little of the answer so the connection can serve the next request.
  readUpTo(resp, kDrainMax, nullptr);
  return out;
}

Updater::pointerGet Updater::getPointer(std::stop_token st, const std::string& mirror, bool poll) {
  const std::string base = trimSlashes(mirror) + "/";
  std::string address = base + "manifest.json";
  // Only a poll sends validators back: a run asks for the whole document, so a validator that
  // a mirror keeps for two documents (a time of one-second resolution) never hides a release
  // from what a run installs.
  auto remembered = [&] { return poll && opt.Validators ? opt.Validators->get(address) : nullptr; };
  std::shared_ptr<const Validated> since = remembered();
  smallGet g = getSmall(st, address, {poll, since.get()});
  // A mirror caught between two releases may hold only the previous pointer.
  if (!g.err && g.status == 404) {
    address = base + "manifest.json.prev";
    since = remembered();
    g = getSmall(st, address, {poll, since.get()});
  }
  if (g.err) return {{}, {}, g.err};
  bool unchanged = g.status == 304 && since;
  if (g.status != 200 && !unchanged) return {{}, {}, Error::keyed("err.http", {"code", g.status})};
  // A 304 stands for the document remembered from this address, which is verified again like
  // any other: nothing reaches the caller that the keys did not sign.
  if (unchanged) g.bytes = since->raw;
  auto body = manifest::OpenBytes(g.bytes, opt.Keys);
  if (!body) {
    if (opt.Validators) opt.Validators->drop(address);
    Error e = body.error();
    if (is(e, manifest::ErrBadSignature())) e = Error::keyed("err.bad_signature");
    return {{}, std::move(g.bytes), e};
  }
  if (opt.Validators && !unchanged) {
    Validated v{g.etag, g.lastModified, g.bytes};
    if (!settledLastModified(v.lastModified, g.date)) {
      // Too fresh to tell a second document of the same second from this one (see poll.h).
      if (!v.lastModified.empty()) v.etag.clear();
      v.lastModified.clear();
    }
    if (v.etag.empty() && v.lastModified.empty())
      opt.Validators->drop(address);
    else
      opt.Validators->put(address, std::move(v));
  }
  return {std::move(*body), std::move(g.bytes), {}};
}

Result<manifest::Body> Updater::FetchPointer(std::stop_token st) {
  return fetchPointer(st, true);
}

Result<manifest::Body> Updater::Peek(std::stop_token st) {
  return fetchPointer(st, false);
}

Result<manifest::Body> Updater::fetchPointer(std::stop_token st, bool remember) {
  // In list order, not by ranking: the configured mirrors are the operator's first choice.
  std::vector<std::string> list = Mirrors();
  if (list.empty()) return fail(Error::keyed("err.no_mirrors"));
  const std::int64_t known = loadMemory().first;
  std::vector<Error> details;
  bool noCaStore = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    pointerGet p = getPointer(st, list[i], !remember);
    Error err = p.err;
    noCaStore = noCaStore || is(err, http::errNoCaStore());
    // A release signed for another server is as untrusted as a foreign signature.
    if (!err && p.body.ID != opt.ServerID) err = Error::keyed("err.bad_signature");
    if (!err && p.body.Seq < known) err = Error::keyed("err.stale_mirror");
    if (!err) {
      if (remember) {
        {
          std::lock_guard lk(mu);
          mirrors = list;
          primary = i;
        }
        saveMemory(std::max(known, p.body.Seq), p.body.Mirrors, p.raw);
      }
      return std::move(p.body);
    }
    if (st.stop_requested()) return fail(http::errCanceled);
    // Rendered when shown, so the lines follow the language of the moment.
    details.push_back(Error::msg("%s - %v", {list[i], err}));
  }
  // Not offline: the system cannot check any https mirror, now or on a later try.
  if (noCaStore) return fail(http::errNoCaStore());
  return fail(kindErr(Error::keyed("err.manifest_failed", {"details", Error::join(details)}),
                      Kind::Offline));
}

std::pair<std::int64_t, std::vector<std::string>> Updater::loadMemory() const {
  memory m = loadMemoryFrom(toPath(opt.MemoryDir));
  return {m.Seq, std::move(m.Mirrors)};
}

void Updater::saveMemory(std::int64_t seq, const std::vector<std::string>& list,
                         std::string_view raw) const {
  saveMemoryTo(toPath(opt.MemoryDir), seq, list, raw);
}

Result<manifest::List> Updater::FetchList(std::stop_token st, const manifest::Body& body) {
  return fetchList(st, body, body.List);
}

Result<manifest::List> Updater::FetchPatch(std::stop_token st, const manifest::Body& body) {
  if (!body.Patch) return fail(ErrNoPatch());
  return fetchList(st, body, *body.Patch);
}

Result<manifest::List> Updater::fetchList(std::stop_token st, const manifest::Body& body,
                                          const manifest::ListRef& ref) {
  if (ref.Format > manifest::kListFormat) return fail(manifest::ErrNewerListFormat());
  const fs::path folder = listCacheDir(toPath(opt.MemoryDir), toPath(opt.Root));
  const fs::path file = listCacheFile(folder, ref.Hash);
  std::error_code ec;
  // One byte more than the list, so a longer file fails the size check instead of passing cut.
  const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(ref.Size, 0)) + 1;
  if (auto data = readFile(file, limit)) {
    if (auto list = manifest::ParseList(*data, ref)) return list;
    fs::remove(file, ec);
  }
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec))
    return fail(Error::keyed("err.no_write", {"dir", pathUtf8(folder)}));

  tracker tr;  // lists report no progress
  job j;
  j.blob = ref;
  j.dest = pathUtf8(file);
  j.label = "manifest";
  j.tmpDir = pathUtf8(folder);
  if (Error e = fetch(st, tr, j)) return fail(e);
  auto data = readFile(file, limit);
  if (!data) return fail(diskErr(fileErr("read", file, std::make_error_code(std::errc::io_error))));
  auto list = manifest::ParseList(*data, ref);
  if (!list) {
    fs::remove(file, ec);
    return fail(list.error());
  }
  tidyListCache(folder, body);
  return list;
}

Error Updater::DownloadSelf(std::stop_token st, const manifest::Launcher& launcher,
                            const fs::path& dest) {
  tracker tr;
  const std::int64_t total = launcher.Transfer();
  tickerStop stop{ticker([this, &tr, total] {
    opt.Progress(Progress{"self", tr.done.load(), total, 0, 1, 0, {}});
  })};
  job j;
  j.blob = launcher;
  j.dest = pathUtf8(dest);
  j.label = launcher.Name;
  fs::path dir = dest.parent_path();
  j.tmpDir = dir.empty() ? std::string(".") : pathUtf8(dir);
  j.part = pathUtf8(dest);
  return fetch(st, tr, std::move(j));
}

}  // namespace qv::updater
