#pragma once

// Replacing the launcher's own executable: the decision, the memory of builds that recently
// failed to start (selfupdate.json), the renames around the running file and the hand-over to
// the watchdog. Files beside the executable E are E plus a suffix: ".new" (the verified
// download), ".new.part", ".new.gz.part" and ".new.new" (its transfer), ".old" (the previous
// build, which runs the watchdog) and ".bad" (a build being rolled back).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/manifest/blob.h"
#include "launcher/log.h"

namespace qv::app {

namespace fs = std::filesystem;

fs::path besideExe(const fs::path& exe, std::string_view suffix);

// selfupdate.json: hash of a rolled-back launcher file -> Unix seconds when it was recorded.
// An entry is bad while younger than one day. Missing or unreadable counts as empty.
inline constexpr std::int64_t kBadFor = 86400;
std::int64_t nowSeconds();
std::map<std::string, std::int64_t> loadBad(const fs::path& dataDir);
// Drops entries a day old or older, then records hash at now. One process-wide lock covers the
// read and the write; the watchdog writes from another process without one.
void rememberBad(const fs::path& dataDir, const std::string& hash, std::int64_t now = nowSeconds());
bool isBad(const fs::path& dataDir, const std::string& hash, std::int64_t now = nowSeconds());

// Starts oldExe as the watchdog: "--watchdog" PID EXE DATADIR, then `handOn` (the headless
// switches, so the builds it starts run headless too). Does not wait.
Error startWatchdog(const fs::path& oldExe, const fs::path& exe, const fs::path& dataDir,
                    const std::vector<std::string>& handOn = {});

// Deletes E.old: up to 30 tries a second apart, until it is gone. While a process runs from it
// (the watchdog) it stays, unless evenRunning: once the watchdog has the health signal it puts
// nothing back, so its file may go while it ends.
void removeOld(const fs::path& exe, std::stop_token st = {}, bool evenRunning = false,
               Logger* log = nullptr);

// Moves the executable to the program name (plus the system's program suffix) in its folder.
// The same name in another letter case keeps the path; an existing target is an error.
Result<fs::path> renameExe(const fs::path& exe, const std::string& name);

// What selfUpdate needs from the application; tests give it a folder and a fake updater.
struct SelfUpdateEnv {
  std::int64_t build = 0;  // of the running launcher
  bool enabled = true;     // the configuration's "selfUpdate"
  bool dev = false;
  fs::path exe;
  fs::path dataDir;
  Logger* log = nullptr;
  std::function<std::string()> ownHash;
  // Fetches the published launcher into dest, verified (Updater::DownloadSelf).
  std::function<Error(std::stop_token, const manifest::Launcher&, const fs::path& dest)> download;
  std::function<Error(const fs::path& oldExe, const fs::path& exe, const fs::path& dataDir)>
      startWatchdog;
  // Deletes E.old unless a process runs from it; the default is platform::removeUnlessRunning.
  std::function<Error(const fs::path&)> removeUnlessRunning;
  // Renames a file over whatever is at the target; the default is the file system's.
  std::function<Error(const fs::path& from, const fs::path& to)> rename;
  // Asks the shell to quit, on a task of its own.
  std::function<void()> quit;
};

// Puts the published launcher in place of the running one and hands over to the watchdog. True
// only when the new file is in place, the watchdog runs and the quit was requested; every other
// way out leaves a working launcher at E.
bool selfUpdate(std::stop_token st, const std::optional<manifest::Launcher>& published,
                SelfUpdateEnv& env);

}  // namespace qv::app
