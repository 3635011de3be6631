#pragma once

// The watchdog: the previous launcher build, run from its ".old" file after a self-update. It
// waits for the old process to end, starts the new build with a health event, and puts the old
// build back when the new one exits with an error or stays silent past the limit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/log.h"

namespace qv::app {

struct WatchOptions {
  std::chrono::milliseconds oldWait = std::chrono::seconds(30);  // for the old process
  int renameTries = 50;                                          // moving the rejected build away
  std::chrono::milliseconds renameEvery = std::chrono::milliseconds(200);
  // Switches handed on to every build the watchdog starts (a headless run stays headless).
  std::vector<std::string> handOn;
};

inline constexpr std::chrono::milliseconds kHealthLimit = std::chrono::minutes(2);

// The arguments after "--watchdog": PID EXE DATADIR, then the switches to hand on. The exit
// status: 0 healthy (or closed cleanly, or no event), 1 rolled back, 2 too few arguments.
int runWatchdog(const std::vector<std::string>& args);

int watch(std::int64_t pid, const std::filesystem::path& exe, const std::filesystem::path& dataDir,
          std::chrono::milliseconds limit, Logger& log, const WatchOptions& o = {});

// Puts E.old back at E, remembers the rejected build as bad for a day, and starts the old build
// with "--rolled-back".
void rollback(const std::filesystem::path& exe, const std::filesystem::path& dataDir, Logger& log,
              const WatchOptions& o = {});

// The healthy event's name for this watchdog.
std::string healthEventName();

// A limit written as minutes and seconds ("2m0s"), milliseconds below a second ("300ms").
std::string durationText(std::chrono::milliseconds d);

}  // namespace qv::app
