#include "launcher/selfupdate.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/updater/pointer.h"
#include "core/updater/state.h"
#include "launcher/app.h"
#include "launcher/leftovers.h"
#include "platform/child.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/session.h"

namespace qv::app {

namespace {

std::mutex& badMu() {
  static std::mutex m;
  return m;
}

fs::path badFile(const fs::path& dataDir) {
  return dataDir / "selfupdate.json";
}

void writeBad(const fs::path& dataDir, const std::map<std::string, std::int64_t>& bad) {
  std::error_code ec;
  fs::create_directories(dataDir, ec);
  json::Writer w(2);
  w.beginObject();
  for (const auto& [hash, at] : bad) {
    w.key(hash);
    w.integer(at);
  }
  w.endObject();
  updater::writeAtomic(badFile(dataDir), w.take() + "\n");
}

std::string short12(const std::string& hash) {
  return hash.substr(0, 12);
}

// Through the platform: on Windows a file that a scanner holds for a moment is waited for.
Error renameFile(const fs::path& from, const fs::path& to) {
  if (std::error_code ec = platform::renameReplace(from, to))
    return platform::fileError("rename", from, ec);
  return {};
}

void removeQuietly(const fs::path& p) {
  platform::removeFile(p);
}

}  // namespace

fs::path besideExe(const fs::path& exe, std::string_view suffix) {
  fs::path p = exe;
  p += std::string(suffix);
  return p;
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::map<std::string, std::int64_t> loadBad(const fs::path& dataDir) {
  std::map<std::string, std::int64_t> out;
  std::ifstream in(badFile(dataDir), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  auto doc = json::parse(text);
  if (!doc || !doc->isObject()) return out;
  for (const auto& [hash, at] : doc->members)
    if (auto n = at.asInt64()) out[hash] = *n;
  return out;
}

void rememberBad(const fs::path& dataDir, const std::string& hash, std::int64_t now) {
  std::lock_guard lock(badMu());
  auto bad = loadBad(dataDir);
  std::erase_if(bad, [&](const auto& e) { return now - e.second >= kBadFor; });
  bad[hash] = now;
  writeBad(dataDir, bad);
}

bool isBad(const fs::path& dataDir, const std::string& hash, std::int64_t now) {
  std::lock_guard lock(badMu());
  auto bad = loadBad(dataDir);
  auto it = bad.find(hash);
  return it != bad.end() && now - it->second < kBadFor;
}

Error startWatchdog(const fs::path& oldExe, const fs::path& exe, const fs::path& dataDir,
                    const std::vector<std::string>& handOn) {
  std::vector<std::string> args{"--watchdog", std::to_string(platform::processId()), pathUtf8(exe),
                                pathUtf8(dataDir)};
  args.insert(args.end(), handOn.begin(), handOn.end());
  // The watchdog runs from oldExe, which this process holds: the hold passes to it, so no start
  // in between (this process may end first) takes the file it rolls back with.
  return platform::startDetached(oldExe, args, exe.parent_path(), true);
}

void removeOld(const fs::path& exe, std::stop_token st, bool evenRunning, Logger* log) {
  removeWithRetries(besideExe(exe, ".old"), 30, std::chrono::seconds(1), st, evenRunning, log);
}

Result<fs::path> renameExe(const fs::path& exe, const std::string& name) {
  fs::path target = exe.parent_path() / toPath(name + std::string(platform::executableSuffix()));
  if (equalFold(pathUtf8(exe.filename()), pathUtf8(target.filename()))) return exe;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec)))
    return fail(Error::msg("файл %s уже есть", {pathUtf8(target.filename())}));
  if ((ec = platform::renameReplace(exe, target)))
    return fail(platform::fileError("rename", exe, ec));
  return target;
}

bool selfUpdate(std::stop_token st, const std::optional<manifest::Launcher>& published,
                SelfUpdateEnv& env) {
  Logger none;
  Logger& log = env.log ? *env.log : none;
  if (!env.rename) env.rename = renameFile;
  if (!env.removeUnlessRunning) env.removeUnlessRunning = platform::removeUnlessRunning;
  if (!published || !env.enabled || env.dev) return false;
  const manifest::Launcher& l = *published;
  if (!l.Force && env.build >= l.Build) return false;
  if (env.ownHash() == l.Hash) return false;
  if (isBad(env.dataDir, l.Hash)) {
    log.Printf("самообновление: сборка %d (%s) недавно не запустилась - пропускаю", l.Build,
               short12(l.Hash));
    return false;
  }
  if (updater::SavedPointer(env.dataDir).empty()) return false;
  const fs::path& e = env.exe;
  fs::path folder = e.parent_path();
  if (!writable(folder)) {
    log.Printf("самообновление: нет прав на запись в %s", pathUtf8(folder));
    return false;
  }
  fs::path old = besideExe(e, ".old"), fresh = besideExe(e, ".new");
  std::error_code ec;
  // A watchdog of an earlier update may still run from it (and still need it).
  if (Error err = env.removeUnlessRunning(old)) {
    // Where nothing can be known the update goes on, or it would never run again: the rename
    // below replaces the file, and the new build's health check removes it.
    if (is(err, platform::errNoLocks())) {
      logNoLocks(&log, old);
    } else {
      log.Printf("самообновление: %s занят: %v", pathUtf8(old), err);
      return false;
    }
  }
  log.Printf("самообновление: сборка %d > %d", env.build, l.Build);

  if (Error err = env.download(st, l, fresh)) {
    log.Printf("самообновление: не скачалось: %v", err);
    for (const char* s : {".new", ".new.part", ".new.gz.part", ".new.new", ".bad"})
      removeQuietly(besideExe(e, s));
    return false;
  }
  // The download carries no modes; the new build needs the running one's (execute bit).
  fs::permissions(fresh, fs::status(e, ec).permissions(), ec);

  if (Error err = env.rename(e, old)) {
    log.Printf("самообновление: %v", err);
    removeQuietly(fresh);
    return false;
  }
  if (Error err = env.rename(fresh, e)) {
    log.Printf("самообновление: %v", err);
    if (Error back = env.rename(old, e)) log.Printf("самообновление: %v", back);
    // Nothing needs the verified file any more; a later start would delete it anyway.
    removeQuietly(fresh);
    return false;
  }
  if (Error err = env.startWatchdog(old, e, env.dataDir)) {
    log.Printf("самообновление: сторож не запустился: %v", err);
    Error aside = env.rename(e, fresh);
    if (aside) log.Printf("самообновление: %v", aside);
    if (Error back = env.rename(old, e)) {
      log.Printf("самообновление: %v", back);
      // Rather the new build than no launcher at all.
      if (!aside) env.rename(fresh, e);
      return false;
    }
    removeQuietly(fresh);
    return false;
  }
  env.quit();
  return true;
}

}  // namespace qv::app
