// The scan of a game folder against a file list, and the plan it gives.

#include "core/updater/plan.h"
#include "core/base/paths.h"
#include "core/base/scope.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/base/strings.h"
#include "core/http/transport.h"
#include "core/manifest/hash.h"
#include "core/manifest/path.h"
#include "core/updater/handoff.h"
#include "core/updater/updater.h"
#include "platform/file.h"
#include "platform/fileinfo.h"
#include "platform/programs.h"
#include "platform/volume.h"

namespace qv::updater {

namespace {

// Turns for reading from a rotating disk. A mutex and a condition variable rather than
// std::counting_semaphore: without futexes (MinGW) libstdc++ 12's semaphore can miss a release.
class diskSlots {
 public:
  explicit diskSlots(int n) : free_(n) {}
  void acquire() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return free_ > 0; });
    --free_;
  }
  void release() {
    {
      std::lock_guard lk(mu_);
      ++free_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

// Reads an open file from its start, adding every byte to a shared counter; gives the
// cancellation error once the token stops, so a large file is abandoned at once.
class countingReader : public manifest::Reader {
 public:
  countingReader(const platform::File& f, std::atomic<std::int64_t>& count, std::stop_token st)
      : f_(f), count_(count), st_(std::move(st)) {}

  Result<std::size_t> read(std::span<char> buf) override {
    if (st_.stop_requested()) return fail(http::errCanceled);
    auto n = f_.readAt(buf.data(), buf.size(), offset_);
    if (!n) return n;
    offset_ += *n;
    count_.fetch_add(static_cast<std::int64_t>(*n), std::memory_order_relaxed);
    return n;
  }

 private:
  const platform::File& f_;
  std::atomic<std::int64_t>& count_;
  std::stop_token st_;
  std::uint64_t offset_ = 0;
};

fs::path absoluteClean(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return (ec ? p : a).lexically_normal();
}

// A release path that the folder's cleaning would leave as it is: segments neither empty, "."
// nor "..", and no backslash or colon that a system could read otherwise.
bool plainPath(std::string_view rel) {
  if (rel.empty() || rel.find_first_of("\\:") != std::string_view::npos) return false;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = rel.find('/', at);
    std::string_view seg = rel.substr(at, end == std::string_view::npos ? rel.npos : end - at);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (end == std::string_view::npos) return true;
    at = end + 1;
  }
}

// equalFold with a lower-case ASCII name, without lower-cased copies for an ASCII text.
bool sameAsciiName(std::string_view s, std::string_view lower) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return equalFold(s, lower);
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

// A real folder, not a link to one: links are the player's and are never removed.
bool realDir(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

}  // namespace

bool SkipPath(std::string_view rel, const std::vector<std::string>& skip) {
  if (skip.empty()) return false;
  const std::string r = toLower(rel);
  for (const auto& d : skip) {
    std::string_view v = d;
    while (!v.empty() && v.front() == '/') v.remove_prefix(1);
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
    if (v.empty()) continue;
    std::string prefix = toLower(v) + "/";
    if (r.starts_with(prefix)) return true;
  }
  return false;
}

bool IsHDD(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return true;
  std::string volume = platform::volumeOf(abs);
  if (volume.empty()) return true;
  static std::mutex cacheMu;
  static std::map<std::string, bool> cache;
  {
    std::lock_guard lk(cacheMu);
    if (auto it = cache.find(volume); it != cache.end()) return it->second;
  }
  bool hdd = platform::seekPenalty(volume);
  std::lock_guard lk(cacheMu);
  cache.emplace(volume, hdd);
  return hdd;
}

bool locked(const fs::path& path) {
  return platform::fileLocked(path);
}

bool GameRunning(const fs::path& root, const std::string& gameExe) {
  if (gameExe.empty()) return false;
  fs::path folder = manifest::Join(root, gameExe).parent_path();
  return platform::programRunningIn(folder, {".exe", ".bin"});
}

bool Updater::isProtected(std::string_view rel) const {
  if (sameAsciiName(rel, "launcher.json")) return true;
  if (opt.Protect.empty()) return false;
  if (manifest::safePath(rel)) {
    // A safe path joins to the clean game folder, "/" and itself, so the comparison of whole
    // paths is one of relative ones: no path work per file of a large list.
    std::call_once(protectOnce, [this] {
      std::string base = toLower(genericUtf8(absoluteClean(toPath(opt.Root))));
      if (!base.ends_with('/')) base += '/';
      for (const auto& e : opt.Protect) {
        std::string x = toLower(genericUtf8(absoluteClean(toPath(e))));
        if (x.starts_with(base) && x.size() > base.size())
          protectRel.push_back(x.substr(base.size()));
      }
    });
    if (protectRel.empty()) return false;
    const std::string low = toLower(rel);
    for (const auto& x : protectRel)
      if (low == x || low == x + ".new" || low == x + ".old") return true;
    return false;
  }
  const std::string p = toLower(pathUtf8(absoluteClean(manifest::Join(toPath(opt.Root), rel))));
  for (const auto& e : opt.Protect) {
    const std::string x = toLower(pathUtf8(absoluteClean(toPath(e))));
    if (p == x || p == x + ".new" || p == x + ".old") return true;
  }
  return false;
}

std::vector<std::string> Updater::managedOf(const manifest::List& list) const {
  std::vector<std::string> out;
  out.reserve(list.Files.size());
  for (const auto& f : list.Files)
    if (f.Mode != "missing" && !isProtected(f.Path)) out.push_back(f.Path);
  return out;
}

std::vector<std::string> Updater::ownedAfter(const updater::Plan& plan) const {
  std::vector<std::string> out = managedOf(plan.List);
  std::unordered_set<std::string> seen;
  seen.reserve(out.size());
  for (const auto& p : out) seen.insert(toLower(p));
  for (const auto& p : plan.owed)
    if (seen.insert(toLower(p)).second) out.push_back(p);
  return out;
}

Updater::clientSet Updater::clientFiles(std::stop_token st, const manifest::Body& body,
                                        bool previous) {
  clientSet c;
  if (!opt.Patch || !previous) return c;
  auto full = fetchList(st, body, body.List);
  if (!full) {
    c.unknown = true;
    return c;
  }
  for (const auto& f : full->Files) c.paths.insert(toLower(f.Path));
  return c;
}

Result<std::vector<manifest::File>> Updater::hashAll(std::stop_token st,
                                                     const std::vector<manifest::File>& files,
                                                     std::int64_t total) {
  std::vector<manifest::File> bad;
  if (files.empty()) return bad;

  std::atomic<std::int64_t> hashed{0};
  std::atomic<int> done{0};
  const int count = static_cast<int>(files.size());
  auto stopTicker = ticker([&] {
    if (opt.Progress)
      opt.Progress(Progress{"check", hashed.load(), total, done.load(), count, 0, {}});
  });
  onExit stopOnce{[&] {
    if (stopTicker) std::exchange(stopTicker, nullptr)();
  }};

  std::mutex badMu;  // guards bad
  auto hashOne = [&](const manifest::File& f) {
    const fs::path p = manifest::Join(toPath(opt.Root), f.Path);
    bool good = false;
    platform::FileInfo info;
    if (auto file = platform::File::openRead(p)) {
      std::error_code ec;
      info = platform::fileInfo(p, ec);
      if (!ec) {
        countingReader in(*file, hashed, st);
        auto h = manifest::HashReader(in);
        good = !h.err && h.hash == f.Hash;
      }
      file->close();
    }
    done.fetch_add(1, std::memory_order_relaxed);
    if (st.stop_requested()) return;  // unfinished work is neither good nor bad
    std::lock_guard lk(badMu);
    if (!good) {
      bad.push_back(f);
      return;
    }
    std::lock_guard slk(mu);
    if (installState) {
      installState->Files[toLower(f.Path)] = fileState{info.size, info.modNs, f.Hash};
      dirty = true;
    }
  };

  // A rotating disk reads one large and two small files at a time; seeking between more would
  // cost more than it gains. A file whose pages are all in memory costs no seek, whatever the
  // disk: it is hashed at once, in parallel, as on a solid-state disk.
  const bool hdd = IsHDD(toPath(opt.Root));
  const int each = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
  diskSlots diskLarge(1), diskSmall(2);
  auto serve = [&](handoff<const manifest::File*>& q, diskSlots& disk) {
    while (auto f = q.receive()) {
      const manifest::File& file = **f;
      if (hdd && !platform::inMemory(manifest::Join(toPath(opt.Root), file.Path))) {
        disk.acquire();
        onExit release{[&disk] { disk.release(); }};
        hashOne(file);
      } else {
        hashOne(file);
      }
    }
  };
  handoff<const manifest::File*> large, small;
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < each; ++i) workers.emplace_back([&] { serve(large, diskLarge); });
    for (int i = 0; i < each; ++i) workers.emplace_back([&] { serve(small, diskSmall); });
    // A feeder per queue: a hand-over waiting for a busy large-file worker must not leave the
    // small-file workers idle.
    auto feed = [&](handoff<const manifest::File*>& q, bool largeFiles) {
      for (const auto& f : files) {
        if (st.stop_requested()) break;
        if ((f.Size >= kLargeHash) != largeFiles) continue;
        if (!q.send(&f, st)) break;
      }
      q.close();
    };
    std::jthread smallFeeder([&] { feed(small, false); });
    feed(large, true);
  }  // the workers and the other feeder end here

  if (st.stop_requested()) return fail(http::errCanceled);
  return bad;
}

Result<updater::Plan> Updater::Plan(std::stop_token st, const manifest::Body& body,
                                    const manifest::List& list, bool verify) {
  return Plan(st, body, manifest::List(list), verify);
}

Result<updater::Plan> Updater::Plan(std::stop_token st, const manifest::Body& body,
                                    manifest::List&& moved, bool verify) {
  const fs::path root = toPath(opt.Root);
  updater::Plan plan;
  plan.Body = body;
  plan.List = std::move(moved);
  const manifest::List& list = plan.List;

  // What the folder holds under each listed path does not need the state and is examined while
  // the state loads: for a large unchanged folder these two are nearly all of the plan's time.
  struct examined {
    bool skipped = false;
    platform::FileInfo info;
    std::error_code ec;
  };
  const std::size_t n = list.Files.size();
  std::vector<examined> scan(n);
  std::jthread scanner([&] {
    platform::FolderExaminer examine(root);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& f = list.Files[i];
      if (isProtected(f.Path) || SkipPath(f.Path, opt.SkipDirs)) {
        scan[i].skipped = true;
        continue;
      }
      scan[i].info = plainPath(f.Path)
                         ? examine.info(f.Path, scan[i].ec)
                         : platform::fileInfo(manifest::Join(root, f.Path), scan[i].ec);
    }
  });
  state loaded = loadStateFor(toPath(opt.MemoryDir), root, opt.ServerID);
  bool foreignID = !loaded.ID.empty() && loaded.ID != opt.ServerID;
  if (!foreignID && !opt.MemoryDir.empty()) {
    // A legacy state of another server stays in the game folder; it still marks the folder.
    state legacy = loadState(root / ".launcher");
    foreignID = !legacy.ID.empty() && legacy.ID != opt.ServerID;
  }
  scanner.join();

  const bool noEntries = loaded.Files.empty();
  {
    std::lock_guard lk(mu);
    installState = std::move(loaded);
    dirty = false;
  }
  // Only this thread changes the state during a plan, and the hashing below only adds file
  // entries: the state as loaded is read here without the lock, its entries only before the
  // hashing starts.
  const state& held = *installState;

  // Present size of each existing file that will be replaced, for the space estimate.
  std::unordered_map<std::string, std::int64_t> present;
  std::vector<manifest::File> toHash;
  std::int64_t hashTotal = 0;

  auto hint = held.Files.begin();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& f = list.Files[i];
    const examined& x = scan[i];
    if (x.skipped) continue;
    if (x.ec == std::errc::no_such_file_or_directory) {
      plan.Download.push_back(f);
      continue;
    }
    // Made per file and dropped: the lower-cased paths are never all held at once.
    const std::string key = toLower(f.Path);
    if (x.ec) return fail(classifyLocal(fileErr("stat", manifest::Join(root, f.Path), x.ec)));
    if (x.info.dir) return fail(Error::keyed("err.dir_in_place", {"path", f.Path}));
    if (f.Mode == "missing") continue;
    // A pipe or device under a listed name is not the release's file; reading it could block.
    if (x.info.size != f.Size || !x.info.regular) {
      plan.Download.push_back(f);
      ++plan.Replace;
      present[key] = x.info.size;
      continue;
    }
    if (!verify && !foreignID) {
      // The list is sorted and so, mostly, are its lower-cased paths: the entry after the
      // previous one is nearly always the one wanted.
      auto it = hint != held.Files.end() && hint->first == key ? hint : held.Files.find(key);
      if (it != held.Files.end()) hint = std::next(it);
      if (it != held.Files.end() && it->second.Size == x.info.size &&
          it->second.Mod == x.info.modNs && manifest::ValidHash(it->second.Hash)) {
        if (it->second.Hash == f.Hash) continue;  // unchanged since it was verified
        // The same trust says it is still the version verified before, which this release
        // replaces: no need to read it to learn that (an update reads it once, for its chunks).
        plan.Download.push_back(f);
        ++plan.Replace;
        present[key] = x.info.size;
        continue;
      }
    }
    toHash.push_back(f);
    hashTotal += f.Size;
  }
  scan = {};

  plan.Foreign = foreignID || (noEntries && !toHash.empty());

  auto mismatched = hashAll(st, toHash, hashTotal);
  if (!mismatched) {
    saveState();  // what was verified before the stop is not hashed again
    return fail(mismatched.error());
  }
  for (auto& f : *mismatched) {
    present[toLower(f.Path)] = f.Size;
    plan.Download.push_back(std::move(f));
    ++plan.Replace;
  }
  std::sort(plan.Download.begin(), plan.Download.end(),
            [](const manifest::File& a, const manifest::File& b) { return a.Path < b.Path; });

  // Deletions: what this launcher installed before and the list no longer has, and what the
  // list deletes explicitly. Nothing else is ever deleted.
  static const std::vector<std::string> none;
  const std::vector<std::string>& previous =
      !foreignID && held.Mode == modeName() ? held.Managed : none;
  const bool hadPrevious = !previous.empty();
  clientSet client = clientFiles(st, body, hadPrevious);
  // W: the listed paths lower-cased, made only when a path has to be looked up.
  std::unordered_set<std::string> listed;
  auto isListed = [&](const std::string& q) {
    if (listed.empty())
      for (const auto& f : list.Files) listed.insert(toLower(f.Path));
    return listed.contains(q);
  };
  std::unordered_set<std::string> taken;
  auto consider = [&](const std::string& p, bool managed) {
    std::string q = toLower(p);
    if (isListed(q) || taken.contains(q) || manifest::CheckPath(p) || isProtected(p)) return;
    if (managed && client.unknown) {
      plan.owed.push_back(p);
      return;
    }
    if (managed && client.paths.contains(q)) return;  // the full client's, not the patch's
    taken.insert(q);
    std::error_code ec;
    platform::FileInfo info = platform::fileInfo(manifest::Join(root, p), ec);
    if (!ec && info.regular) plan.Delete.push_back(p);
  };
  // The managed paths are nearly always the list's own, in list order (managedOf leaves out only
  // a few): a path found at the list's next positions is listed, and only the others are looked
  // up, which spares a large unchanged folder a lookup per file.
  constexpr std::size_t kAhead = 8;
  std::size_t next = 0;
  for (const auto& p : previous) {
    std::size_t k = next;
    while (k < n && k < next + kAhead && list.Files[k].Path != p) ++k;
    if (k < n && k < next + kAhead) {
      next = k + 1;
      continue;
    }
    consider(p, true);
  }
  for (const auto& p : list.Delete) consider(p, false);

  const std::size_t limit = std::max<std::size_t>(held.Managed.size() / 2, 100);
  if (plan.Delete.size() > limit && !body.MassDelete) return fail(ErrMassDelete());

  // A large file whose previous version is here may come as the chunks it lacks.
  for (const auto& f : plan.Download) {
    if (f.CI.empty() || f.Mode == "missing" || !present.contains(toLower(f.Path))) continue;
    std::error_code ec;
    if (!fs::is_regular_file(manifest::Join(root, f.Path), ec)) continue;
    auto w = chunkPlan(st, f, verify);
    if (!w) {
      saveState();
      return fail(w.error());
    }
    if (*w) plan.Chunked.emplace(f.Path, std::move(**w));
  }

  std::int64_t largest = 0;
  for (const auto& f : plan.Download) {
    const auto chunked = plan.Chunked.find(f.Path);
    const bool isChunked = chunked != plan.Chunked.end();
    const std::int64_t transfer = isChunked ? chunked->second.bytes : f.Blob().Transfer();
    plan.Bytes += transfer;
    plan.DiskBytes += f.Size;
    const std::string key = toLower(f.Path);
    auto it = present.find(key);
    // A file built from chunks stands whole beside its present version until it is placed;
    // its fetched chunks go straight into it.
    if (isChunked)
      plan.NeedBytes += f.Size;
    else
      plan.NeedBytes +=
          it == present.end() ? f.Size : std::max<std::int64_t>(0, f.Size - it->second);
    if (auto c = held.Fetches.find(key); c != held.Fetches.end() && c->second >= 3)
      plan.Suspicious.push_back(f.Path);
    if (!isChunked) largest = std::max(largest, transfer + f.Size);
  }
  // Deleting needs no room; downloading needs room for one file's partial and decompressed
  // copies side by side, and a margin.
  if (!plan.Download.empty()) plan.NeedBytes += largest + kNeedMargin;

  if (plan.Empty()) {
    {
      std::lock_guard lk(mu);
      state& s = *installState;
      auto set = [this](auto& field, auto value) {
        if (field == value) return;
        field = std::move(value);
        dirty = true;
      };
      // Paths another server's launcher managed are not this one's to delete later.
      const bool sameOwner = s.ID.empty() || s.ID == opt.ServerID;
      set(s.Complete, true);
      set(s.Version, body.Version);
      set(s.ID, opt.ServerID);
      set(s.Seq, body.Seq);
      if (s.Mode == modeName() && sameOwner) {
        if (opt.Patch && hadPrevious) set(s.Managed, ownedAfter(plan));
      } else {
        set(s.Mode, modeName());
        set(s.Managed, managedOf(list));
      }
    }
    dropTmp();
    if (verify && !opt.Patch) pruneEmptyDirs(list);
  }

  // An unchanged state is already on disk; writing it again would cost a large folder more
  // than its whole scan. A failed save costs only the trust in this scan's hashes: the plan
  // still holds, and the apply saves again before it changes anything (and reports a failure
  // there).
  saveIfDirty();
  return plan;
}

int Updater::Busy(const updater::Plan& plan) {
  const fs::path root = toPath(opt.Root);
  int n = 0;
  for (const auto& f : plan.Download)
    if (!isProtected(f.Path) && locked(manifest::Join(root, f.Path))) ++n;
  for (const auto& p : plan.Delete)
    if (!isProtected(p) && locked(manifest::Join(root, p))) ++n;
  if (!plan.Empty() && GameRunning(root, opt.GameExe)) ++n;
  return n;
}

void Updater::pruneEmptyDirs(const manifest::List& list) {
  std::unordered_set<std::string> used;  // K: every folder the list uses, lower-cased
  std::vector<std::string> tops;         // T: the list's top-level folders, as spelled
  std::unordered_set<std::string> topSeen;
  for (const auto& f : list.Files) {
    const std::string low = toLower(f.Path);
    for (auto at = low.find('/'); at != std::string::npos; at = low.find('/', at + 1))
      used.insert(low.substr(0, at));
    auto first = f.Path.find('/');
    if (first != std::string::npos && first > 0) {
      std::string top = f.Path.substr(0, first);
      if (topSeen.insert(top).second) tops.push_back(top);
    }
  }

  const fs::path root = toPath(opt.Root);
  std::vector<std::string> unused;
  for (const auto& top : tops) {
    const fs::path base = manifest::Join(root, top);
    if (!realDir(base)) continue;
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(base, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
      // The error_code forms: an entry that vanishes during the walk is only skipped.
      std::error_code tec;
      if (it->is_symlink(tec) || tec || !it->is_directory(tec) || tec) continue;
      std::string rel = genericUtf8(it->path().lexically_relative(root));
      std::replace(rel.begin(), rel.end(), '\\', '/');
      if (!used.contains(toLower(rel))) unused.push_back(rel);
    }
  }
  std::stable_sort(unused.begin(), unused.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& rel : unused) {
    std::error_code ec;
    fs::remove(manifest::Join(root, rel), ec);  // fails, as it should, when not empty
  }
}

}  // namespace qv::updater
