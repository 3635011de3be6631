/*
 * Clears away the files an update leaves beside the executable. After an update the constructor
 * waits in place for the .old file to go, unless signalled is set; otherwise it removes the
 * partial files at once and leaves .old to a background thread. Both ways retry through
 * removeWithRetries, and the destructor asks the thread to stop before the jthread joins it.
 */
#include "launcher/leftovers.h"

#include <condition_variable>
#include <mutex>

#include "core/base/paths.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace qv::app {

namespace fs = std::filesystem;

namespace {
fs::path with(const fs::path& exe, const char* suffix) {
  fs::path p = exe;
  p += suffix;
  return p;
}
}  // namespace

void logNoLocks(Logger* log, const fs::path& path) {
  if (log)
    log->Printf(
        "самообновление: файловая система не блокирует %s - не видно, работает ли из него "
        "сторож; файл уберётся после проверки новой версии",
        pathUtf8(path));
}

bool removeWithRetries(const fs::path& path, int tries, std::chrono::milliseconds every,
                       std::stop_token st, bool evenRunning, Logger* log) {
  for (int i = 0; i < tries; ++i) {
    std::error_code ec;
    bool removed = false;
    if (evenRunning) {
      removed = !platform::removeFileOnce(path);  // this loop is the back-off
    } else {
      Error e = platform::removeUnlessRunning(path);
      if (is(e, platform::errNoLocks())) {
        logNoLocks(log, path);
        return false;
      }
      removed = !e;
    }
    // symlink_status looks at the name itself, so a link whose target is gone still counts as
    // present.
    if (removed && !fs::exists(fs::symlink_status(path, ec))) return true;
    if (i + 1 == tries) break;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate never holds, so the wait ends by timeout or by a stop request.
    if (cv.wait_for(lock, st, every, [] { return false; }) || st.stop_requested()) return false;
  }
  return false;
}

Leftovers::Leftovers(const fs::path& exe, bool afterUpdate, bool signalled, Logger* log) {
  if (afterUpdate && signalled) return;
  if (afterUpdate) {
    removeWithRetries(with(exe, ".old"), 75, std::chrono::milliseconds(200), {}, false,
                      log);  // 15 s
    return;
  }
  for (const char* s : {".new", ".new.part", ".new.gz.part", ".new.new", ".bad"}) {
    std::error_code ec;
    fs::remove(with(exe, s), ec);
  }
  fs::path old = with(exe, ".old");
  // The path is copied, but log is a bare pointer and must outlive the thread.
  task_ = std::jthread([old, log](std::stop_token st) {
    removeWithRetries(old, 30, std::chrono::seconds(1), st, false, log);
  });
}

Leftovers::~Leftovers() {
  if (task_.joinable()) task_.request_stop();
}

}  // namespace qv::app
