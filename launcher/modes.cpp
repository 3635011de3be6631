// Install modes: the full client, or a patch laid over a client the player already has.

#include "core/updater/state.h"
#include "launcher/app.h"

namespace qv::app {

// A mode noted by a run or picked by the player wins; until there is one, the saved setting
// answers, and it may be empty. mu_ is released before settings_ is read.
std::string App::curMode() {
  {
    std::lock_guard lock(mu_);
    if (!modes_.mode.empty()) return modes_.mode;
  }
  return settings_->get().Mode;
}

// The first source with an answer decides: the configuration's fixed mode, the remembered choice,
// the folder's own record, then "full". A fixed "patch" turns into "full" when the release carries
// no patch.
std::string App::effectiveMode(const manifest::Body& body, const fs::path& folder) {
  std::string fixed = cfg_.FixedMode();
  if (!fixed.empty()) return fixed == "patch" && !body.Patch ? "full" : fixed;
  std::string remembered = settings_->get().Mode;
  if (remembered == "full" || remembered == "patch") return remembered;
  if (body.Patch) {
    // With a patch published, a folder without a record gets "patch"; one whose record names
    // another mode falls through to "full".
    if (!updater::HasState(dataDir_, folder, cfg_.ID)) return "patch";
    if (updater::StateMode(dataDir_, folder, cfg_.ID) == "patch") return "patch";
  }
  return "full";
}

// An unknown name or an unchanged mode writes nothing; a failed save is logged and not reported to
// the caller.
void App::rememberMode(const std::string& mode) {
  if ((mode != "full" && mode != "patch") || settings_->get().Mode == mode) return;
  if (Error e = settings_->update([&](Settings& s) { s.Mode = mode; }))
    log_.Printf("не удалось запомнить режим: %v", e);
}

// Returns the bytes to transfer, then the bytes on disk. Entries marked "missing" and paths
// skipped for the current language count in neither.
std::pair<std::int64_t, std::int64_t> App::sizeOf(const manifest::List& list) {
  auto skip = cfg_.SkipDirs(i18n::Current());
  std::int64_t bytes = 0, disk = 0;
  for (const auto& f : list.Files) {
    if (f.Mode == "missing" || updater::SkipPath(f.Path, skip)) continue;
    bytes += f.Blob().Transfer();
    disk += f.Size;
  }
  return {bytes, disk};
}

// list belongs to mode and may be null. The other list is fetched just for its sizes, so a failure
// is logged and those sizes keep their defaults.
void App::noteModes(std::stop_token st, updater::Updater& u, const manifest::Body& body,
                    const std::string& mode, const manifest::List* list) {
  modeInfo m;
  m.mode = mode;
  m.hasPatch = body.Patch.has_value();
  std::optional<manifest::List> other;
  if (body.Patch && list) {
    auto r = mode == "patch" ? u.FetchList(st, body) : u.FetchPatch(st, body);
    if (r)
      other = std::move(*r);
    else
      log_.Printf("второй список для выбора режима: %v", r.error());
  }
  const manifest::List* full = mode == "patch" ? (other ? &*other : nullptr) : list;
  const manifest::List* patch = mode == "patch" ? list : (other ? &*other : nullptr);
  if (full) std::tie(m.fullSize, m.fullDisk) = sizeOf(*full);
  if (patch) std::tie(m.patchSize, m.patchDisk) = sizeOf(*patch);
  // Locked only here, so that the fetch above does not hold mu_.
  std::lock_guard lock(mu_);
  modes_ = m;
}

// A background run does not block the change, as SetMode and InstallAs cancel it afterwards; a
// foreground run does.
Error App::checkMode(const std::string& mode) {
  if ((mode != "full" && mode != "patch") || !cfg_.ModeOffered(mode))
    return Error::keyed("err.bad_mode");
  std::lock_guard lock(mu_);
  if (busy_ && !quiet_) return Error::keyed("err.stop_first");
  return {};
}

void App::useMode(const std::string& mode, const char* logFormat) {
  {
    std::lock_guard lock(mu_);
    modes_.mode = mode;
  }
  log_.Printf(logFormat, mode);
}

// The setting is saved before useMode, so a failed save leaves modes_ unchanged, though the
// running check is already cancelled by then.
Error App::SetMode(const std::string& mode) {
  if (Error e = checkMode(mode)) return e;
  Cancel();
  if (Error e = settings_->update([&](Settings& s) { s.Mode = mode; }))
    return Error::keyed("err.save_settings", {"err", e});
  useMode(mode, "режим: %s");
  runWith(false, false, false, true);
  return {};
}

// An empty folder keeps the current one. A folder that is refused returns before Cancel and before
// the mode is saved.
Error App::InstallAs(const std::string& mode, const std::string& folder) {
  if (Error e = checkMode(mode)) return e;
  if (!folder.empty()) {
    auto [changed, err] = setFolder(folder);
    if (err) return err;
  }
  Cancel();
  if (Error e = settings_->update([&](Settings& s) { s.Mode = mode; }))
    return Error::keyed("err.save_settings", {"err", e});
  useMode(mode, "режим установки: %s");
  runWith(false, true, false, false);
  return {};
}

Error App::SwitchToFull() {
  if (curMode() == "patch") return InstallAs("full", "");
  return {};
}

}  // namespace qv::app
