// Carrying out a plan: ownership first, then the downloads, the deletions and completion, each
// step leaving a state from which the next plan and apply continue.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "core/base/paths.h"
#include "core/base/scope.h"
#include "core/base/strings.h"
#include "core/http/transport.h"
#include "core/manifest/path.h"
#include "core/updater/handoff.h"
#include "core/updater/plan.h"
#include "core/updater/updater.h"
#include "platform/fs.h"

namespace qv::updater {

namespace {

bool realDir(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

std::string parentOf(std::string_view rel) {
  auto at = rel.rfind('/');
  return at == std::string_view::npos ? std::string() : std::string(rel.substr(0, at));
}

bool quarantinable(std::string_view path) {
  const std::string ext = toLower(pathUtf8(toPath(path).extension()));
  return ext == ".exe" || ext == ".dll" || ext == ".bin";
}

}  // namespace

Error removeFile(const fs::path& path) {
  if (std::error_code ec = platform::removeFile(path)) return fileErr("remove", path, ec);
  return {};
}

void Updater::removeEmptyDirs(const std::vector<std::string>& paths) {
  std::vector<std::string> dirs;
  std::unordered_set<std::string> seen;
  for (const auto& p : paths) {
    for (std::string d = parentOf(p); !d.empty() && d != "." && d != "/"; d = parentOf(d)) {
      if (!seen.insert(d).second) break;  // its ancestors are collected already
      dirs.push_back(d);
    }
  }
  auto depth = [](const std::string& s) { return std::count(s.begin(), s.end(), '/'); };
  std::stable_sort(dirs.begin(), dirs.end(),
                   [&](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
  const fs::path root = toPath(opt.Root);
  for (const auto& d : dirs) {
    fs::path p = manifest::Join(root, d);
    std::error_code ec;
    if (realDir(p)) fs::remove(p, ec);  // fails, as it should, when not empty
  }
}

Error Updater::downloadAll(std::stop_token st, const updater::Plan& plan) {
  if (plan.Download.empty()) return {};

  std::stop_source child;
  std::stop_callback follow(st, [&child] { child.request_stop(); });
  onExit cancelChild{[&child] { child.request_stop(); }};

  const fs::path root = toPath(opt.Root);
  const fs::path tmp = tmpDir();
  std::error_code ec;
  fs::create_directories(tmp, ec);
  if (ec) return Error::keyed("err.no_write", {"dir", pathUtf8(root)});
  platform::hide(root / ".launcher");

  tracker tr;
  std::atomic<int> filesDone{0};
  // Grows when a file meant to come as chunks falls back to its whole object.
  std::atomic<std::int64_t> totalBytes{plan.Bytes};
  std::mutex currentMu;
  std::string current;  // under currentMu: the file a worker most recently started

  // The speed and save times belong to the ticker's thread alone.
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  double speed = 0;
  std::int64_t lastReceived = 0;
  auto lastSample = start, lastSave = start;
  const int total = static_cast<int>(plan.Download.size());
  auto stopTicker = ticker([&] {
    const auto now = clock::now();
    const std::int64_t received = tr.received.load();
    const double dt = std::chrono::duration<double>(now - lastSample).count();
    if (dt >= 0.5) {
      const double sample = static_cast<double>(received - lastReceived) / dt;
      speed = speed == 0 ? sample : 0.7 * speed + 0.3 * sample;
      lastReceived = received;
      lastSample = now;
    }
    if (opt.Progress) {
      std::string cur;
      {
        std::lock_guard lk(currentMu);
        cur = current;
      }
      opt.Progress(Progress{"download", tr.done.load(), totalBytes.load(), filesDone.load(), total,
                            speed, cur});
    }
    // Placed files keep their entries across an interruption.
    if (now - lastSave >= opt.SaveEvery) {
      lastSave = now;
      saveIfDirty();
    }
  });
  onExit stopOnce{[&] {
    if (stopTicker) std::exchange(stopTicker, nullptr)();
  }};

  const int threads = std::max(opt.Threads, 1);
  std::mutex errMu;
  std::vector<Error> errs;  // under errMu; one per worker at most, first failure first
  errs.reserve(static_cast<std::size_t>(3 * threads));
  const std::string tmpText = pathUtf8(tmp);
  auto serve = [&](handoff<const manifest::File*>& q) {
    while (auto next = q.receive()) {
      const manifest::File& f = **next;
      {
        std::lock_guard lk(currentMu);
        current = f.Path;
      }
      if (auto c = plan.Chunked.find(f.Path); c != plan.Chunked.end()) {
        Error e = fetchChunked(child.get_token(), tr, f, c->second);
        if (!e) {
          filesDone.fetch_add(1);
          continue;
        }
        if (child.stop_requested() || hasKind(e, Kind::Disk) || is(e, ErrBusy()) ||
            is(e, ErrAntivirus()) || is(e, ErrAccessDenied())) {
          {
            std::lock_guard lk(errMu);
            errs.push_back(e);
          }
          child.request_stop();
          return;
        }
        // Chunks that would not do (a mirror without them, wrong bytes): the whole object.
        totalBytes.fetch_add(f.Blob().Transfer());
      }
      job j;
      j.blob = f.Blob();
      j.dest = pathUtf8(manifest::Join(root, f.Path));
      j.key = toLower(f.Path);
      j.label = f.Path;
      j.tmpDir = tmpText;
      if (Error e = fetch(child.get_token(), tr, std::move(j))) {
        {
          std::lock_guard lk(errMu);
          errs.push_back(e);
        }
        child.request_stop();  // the others' transfers end at once
        return;
      }
      keepIndex(child.get_token(), f);
      filesDone.fetch_add(1);
    }
  };

  handoff<const manifest::File*> large, small;
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < threads; ++i) workers.emplace_back([&] { serve(large); });
    for (int i = 0; i < 2 * threads; ++i) workers.emplace_back([&] { serve(small); });
    // Each queue has a feeder of its own, walking the plan in order: with one feeder for both, a
    // hand-over waiting for a busy large-file worker would leave the small-file workers idle.
    const std::stop_token ct = child.get_token();
    auto feed = [&](handoff<const manifest::File*>& q, bool largeFiles) {
      for (const auto& f : plan.Download) {
        auto c = plan.Chunked.find(f.Path);
        const std::int64_t transfer =
            c != plan.Chunked.end() ? c->second.bytes : f.Blob().Transfer();
        if ((transfer >= kLargeTransfer) != largeFiles) continue;
        if (!q.send(&f, ct)) break;
      }
      q.close();
    };
    std::jthread smallFeeder([&] { feed(small, false); });
    feed(large, true);
  }  // every worker and the other feeder have ended

  stopOnce.f();
  if (!errs.empty()) return errs.front();
  if (child.stop_requested()) return http::errCanceled;
  return {};
}

Error Updater::Apply(std::stop_token st, const updater::Plan& plan) {
  if (Error e = Prepare()) return e;
  const fs::path root = toPath(opt.Root);

  bool loaded;
  {
    std::lock_guard lk(mu);
    loaded = installState.has_value();
  }
  if (!loaded) {
    state s = loadStateFor(toPath(opt.MemoryDir), root, opt.ServerID);
    std::lock_guard lk(mu);
    if (!installState) installState = std::move(s);
  }

  // Ownership is on disk before the first byte changes, so a file placed by an interrupted
  // apply is still known as this launcher's and can be deleted later.
  {
    std::lock_guard lk(mu);
    state& s = *installState;
    s.Complete = false;
    if (s.ID != opt.ServerID || s.Mode != modeName()) {
      s.ID = opt.ServerID;
      s.Managed.clear();
    }
    s.Mode = modeName();
    std::unordered_set<std::string> managed;
    for (const auto& p : s.Managed) managed.insert(toLower(p));
    for (const auto& f : plan.List.Files)
      if (f.Mode != "missing" && !isProtected(f.Path) && managed.insert(toLower(f.Path)).second)
        s.Managed.push_back(f.Path);
    dirty = true;
  }
  if (Error e = saveState()) return e;
  onExit saveOnExit{[this] { saveState(); }};

  auto remove = [&](const std::string& p) -> Error {
    if (Error e = removeFile(manifest::Join(root, p)))
      return Error::keyed("err.delete", {"path", p, "err", classifyLocal(e)});
    std::lock_guard lk(mu);
    installState->Files.erase(toLower(p));
    dirty = true;
    return {};
  };

  // A file that the release turns into a folder has to go before anything can be placed
  // below it; every other deletion waits until the downloads are done.
  std::unordered_set<std::string> early;
  {
    std::unordered_set<std::string> folders;
    for (const auto& f : plan.Download) {
      const std::string low = toLower(f.Path);
      for (auto at = low.find('/'); at != std::string::npos; at = low.find('/', at + 1))
        folders.insert(low.substr(0, at));
    }
    for (const auto& p : plan.Delete) {
      if (!folders.contains(toLower(p))) continue;
      if (Error e = remove(p)) return e;
      early.insert(p);
    }
  }

  if (Error e = downloadAll(st, plan)) return e;

  for (const auto& p : plan.Delete) {
    if (early.contains(p)) continue;
    if (Error e = remove(p)) return e;
  }
  removeEmptyDirs(plan.Delete);

  // An antivirus may take a program file away right after it was placed.
  for (const auto& f : plan.Download) {
    if (!quarantinable(f.Path)) continue;
    std::error_code ec;
    if (fs::exists(manifest::Join(root, f.Path), ec) || ec) continue;
    {
      std::lock_guard lk(mu);
      installState->Files.erase(toLower(f.Path));
      dirty = true;
    }
    return Error::keyed("err.delete", {"path", f.Path, "err", ErrAntivirus()});
  }

  {
    std::lock_guard lk(mu);
    state& s = *installState;
    s.Managed = ownedAfter(plan);
    s.Complete = true;
    s.Version = plan.Body.Version;
    s.Seq = plan.Body.Seq;
    dirty = true;
  }
  pruneIndexes();
  dropTmp();
  if (!opt.Patch) pruneEmptyDirs(plan.List);
  return {};
}

}  // namespace qv::updater
