// The application's side of a self-update: handing over to the watchdog, and in the new build
// the health check on the first Ready, the signal, and the tidying that follows.

#include "core/base/paths.h"
#include "core/json/writer.h"
#include "core/manifest/envelope.h"
#include "core/manifest/hash.h"
#include "core/updater/pointer.h"
#include "launcher/app.h"
#include "launcher/loadconfig.h"
#include "launcher/selfupdate.h"
#include "launcher/shortcuts.h"
#include "platform/child.h"
#include "platform/event.h"
#include "platform/fs.h"
#include "platform/shortcut.h"

namespace qv::app {

std::string App::ownHash() {
  std::call_once(hashOnce_, [this] { hash_ = manifest::HashFile(exe()).hash; });
  return hash_;
}

void App::setExe(fs::path p) {
  std::unique_lock lock(exeMu_);
  exe_ = std::move(p);
}

bool App::selfUpdate(std::stop_token st, updater::Updater& u, const manifest::Body& body) {
  SelfUpdateEnv env;
  env.build = cfg_.Build;
  env.enabled = cfg_.SelfUpdate();
  env.dev = dev_;
  env.exe = exe();
  env.dataDir = dataDir_;
  env.log = &log_;
  env.ownHash = [this] { return ownHash(); };
  env.download = [&u](std::stop_token s, const manifest::Launcher& l, const fs::path& dest) {
    return u.DownloadSelf(s, l, dest);
  };
  env.startWatchdog = [this](const fs::path& old, const fs::path& e, const fs::path& data) {
    return startWatchdog(old, e, data, handOn_);
  };
  env.quit = [this] {
    std::shared_ptr<Signal> done;
    {
      std::lock_guard lock(mu_);
      done = done_;
    }
    // The quit waits for the run to end, so the page (or the headless shell) sees "restart"
    // before the window closes.
    quitTask_ = std::jthread([this, done] {
      if (done) done->waitFor(std::chrono::seconds(10));
      if (shell::Shell* s = ctx_.load()) s->quit();
    });
  };
  return app::selfUpdate(st, body.Launcher, env);
}

void App::confirmHealthy() {
  if (signal_.empty()) return;
  auto refuse = [this](const char* reason, const Error& detail) {
    log_.Printf("после самообновления: %s: %v - выхожу, сторож вернёт прежнюю версию", reason,
                detail);
    hooks_.exit(3);
  };
  if (cfgErr_) return refuse("ошибка в настройках", cfgErr_);
  auto body = manifest::OpenBytes(updater::SavedPointer(dataDir_), cfg_.PublicKeys());
  if (!body) return refuse("указатель сервера не проверяется ключами этой версии", body.error());
  if (body->ID != cfg_.ID) {
    std::string quoted;
    json::appendQuoted(quoted, body->ID);
    return refuse("другой id сервера", Error::text(quoted));
  }

  Error unheard = platform::signalHealthy(signal_);
  if (unheard) log_.Printf("после самообновления: сторож не ответил: %v", unheard);
  log_.Printf("после самообновления: сборка %d работает", cfg_.Build);
  // A watchdog that has the signal rolls nothing back; one that missed it may still need its
  // file, so then the file goes only once the watchdog has ended.
  afterTask_ = std::jthread([this, heard = !unheard](std::stop_token st) {
    removeOld(exe(), st, heard, &log_);
    afterSelfUpdate();
  });
}

void App::afterSelfUpdate() {
  if (auto name = programName()) {
    fs::path before = exe();
    auto renamed = renameExe(before, *name);
    std::string wanted = *name + std::string(platform::executableSuffix());
    if (!renamed) {
      log_.Printf("после самообновления: переименовать файл в %s не вышло: %v", wanted,
                  renamed.error());
    } else if (*renamed != before) {
      setExe(*renamed);
      // The watchdog may still run from the previous build's file, which Windows keeps while
      // it runs; under the new name the clean-up of a later start finds it.
      platform::renameReplace(besideExe(before, ".old"), besideExe(*renamed, ".old"));
      log_.Printf("после самообновления: файл теперь %s", pathUtf8(renamed->filename()));
      if (int n = retargetShortcuts(before, *renamed); n > 0)
        log_.Printf("после самообновления: ярлыков исправлено: %d", n);
    }
  }
  platform::notifyIconsChanged();
}

}  // namespace qv::app
