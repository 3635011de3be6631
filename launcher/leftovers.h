#pragma once

// Files a self-update leaves beside the executable: the executable's full path with a suffix.
// Removing them never fails the start; the ".old" file may still be locked by the process that
// just ended, so it is retried in the background.

#include <filesystem>
#include <thread>

namespace qv::app {

class Leftovers {
 public:
  // With afterUpdate and no signal: waits (at most 15 s) until ".old" is gone. Without
  // afterUpdate: deletes the other leftovers once and keeps removing ".old" in the background
  // (30 tries a second apart). With afterUpdate and a signal: nothing, the watchdog does it.
  Leftovers(const std::filesystem::path& exe, bool afterUpdate, bool signalled);
  ~Leftovers();  // stops the background removal

 private:
  std::jthread task_;
};

// Deletes path, retrying every `every` until it is gone or `tries` are used; true when gone.
bool removeWithRetries(const std::filesystem::path& path, int tries,
                       std::chrono::milliseconds every, std::stop_token st = {});

}  // namespace qv::app
