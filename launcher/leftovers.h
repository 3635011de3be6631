#pragma once

// Files a self-update leaves beside the executable: the executable's full path with a suffix.
// Removing them never fails the start; the ".old" file may still be in use by the process that
// just ended, or by a watchdog that runs from it during a new build's health check (which a
// second start may overlap), so it is retried in the background and never taken from a
// running process.

#include <filesystem>
#include <thread>

#include "launcher/log.h"

namespace qv::app {

class Leftovers {
 public:
  // With afterUpdate and no signal: waits (at most 15 s) until ".old" is gone. Without
  // afterUpdate: deletes the other leftovers once and keeps removing ".old" in the background
  // (30 tries a second apart). With afterUpdate and a signal: nothing, the watchdog does it.
  Leftovers(const std::filesystem::path& exe, bool afterUpdate, bool signalled,
            Logger* log = nullptr);
  ~Leftovers();  // stops the background removal

 private:
  std::jthread task_;
};

// Deletes path, retrying every `every` until it is gone or `tries` are used; true when gone.
// A file some process runs from (a watchdog running from the previous build) counts as not
// deleted, unless evenRunning: Linux would let it go, and the watchdog could not roll back.
// Where the file system cannot tell (no locks, NFS) the file stays, without further tries, and
// the log says so once: it goes after a new build's health check (removeOld with evenRunning).
bool removeWithRetries(const std::filesystem::path& path, int tries,
                       std::chrono::milliseconds every, std::stop_token st = {},
                       bool evenRunning = false, Logger* log = nullptr);

// The log line for a program file whose file system cannot lock it.
void logNoLocks(Logger* log, const std::filesystem::path& path);

}  // namespace qv::app
