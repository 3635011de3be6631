// The game folder: where the player installs, and what the launcher thinks of the place.

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/updater/state.h"
#include "launcher/app.h"
#include "platform/disk.h"
#include "platform/folders.h"
#include "platform/session.h"

namespace qv::app {

namespace {

// Spaces are trimmed both outside and inside the quotes, so a pasted path in quotes with stray
// blanks comes out bare.
std::string trimQuotes(std::string_view s) {
  s = trimSpace(s);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(trimSpace(s));
}

// Normalizing resolves ".." but may leave a trailing separator; dropping it gives each folder one
// spelling to compare.
std::string cleaned(const fs::path& p) {
  std::string s = pathUtf8(p.lexically_normal());
  const char sep = platform::pathSeparator();
  // A root ("/", "C:\") keeps its separator.
  while (s.size() > 1 && s.back() == sep && !(s.size() == 3 && s[1] == ':')) s.pop_back();
  return s;
}

}  // namespace

bool writable(const fs::path& folder) {
  return !updater::prepareFolder(folder);
}

// Returns whether the folder changed, and an error. False with an empty error means the folder was
// already the chosen one. The setting is changed in memory only; InstallTo saves it.
std::pair<bool, Error> App::setFolder(const std::string& given) {
  std::string dir = trimQuotes(given);
  fs::path exeDir = exe().parent_path();
  if (!dir.empty()) {
    if (!toPath(dir).is_absolute()) return {false, Error::keyed("err.abs_path")};
    dir = cleaned(toPath(dir));
    // The launcher's own folder is kept as an empty setting, which target below turns back into
    // exeDir.
    if (platform::samePath(dir, cleaned(exeDir))) dir.clear();
  }
  // Tested before the busy check, so choosing the current folder again neither fails nor cancels
  // running work.
  if (platform::samePath(dir, settings_->get().InstallDir)) return {false, Error()};
  {
    std::lock_guard lock(mu_);
    // Quiet work does not block the change; it is cancelled below, after the lock is released.
    if (busy_ && !quiet_) return {false, Error::keyed("err.stop_first")};
  }
  Cancel();
  fs::path target = dir.empty() ? exeDir : toPath(dir);
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec || !writable(target))
    return {false, Error::keyed("err.no_write", {"dir", pathUtf8(target)})};
  // Reached only once the folder exists and is writable, so a failed choice leaves the old setting
  // in place.
  settings_->change([&](Settings& s) { s.InstallDir = dir; });
  log_.Printf("папка игры: %s", pathUtf8(target));
  return {true, Error()};
}

Error App::InstallTo(const std::string& folder) {
  // An unchanged folder is no error, so the run still starts.
  if (auto [changed, err] = setFolder(folder); err) return err;
  if (Error e = settings_->save()) return Error::keyed("err.save_settings", {"err", e});
  runWith(false, true, false, false);
  return {};
}

}  // namespace qv::app

namespace qv::app {

namespace {

// base contains p (p itself included); both cleaned, compared as the system compares paths.
bool inside(const fs::path& p, const fs::path& base) {
  // An empty base matches nothing, so a place the system does not name is no rule.
  if (base.empty()) return false;
  std::string b = cleaned(base), s = cleaned(p);
  if (platform::samePath(s, b)) return true;
  // The closing separator keeps "/tmpfiles" from counting as inside "/tmp"; a root already ends
  // with one.
  std::string prefix = b.ends_with(platform::pathSeparator()) ? b : b + platform::pathSeparator();
  return s.size() > prefix.size() && platform::samePath(s.substr(0, prefix.size()), prefix);
}

bool insideAny(const fs::path& p, const std::vector<fs::path>& bases) {
  for (const auto& b : bases)
    if (inside(p, b)) return true;
  return false;
}

}  // namespace

// Returns the key of the first reason that fits, or an empty string. Order matters: "/var/tmp"
// must be reported as temporary before the system folders are tried.
std::string badFolder(const fs::path& folder) {
  fs::path p = toPath(cleaned(folder));
  if (platform::isVolumeRoot(p)) return "folder.root";
  if (insideAny(p, platform::tempFolders())) return "folder.temp";
  if (insideAny(p, platform::cloudFolders())) return "folder.onedrive";
  if (inside(p, platform::knownFolder(platform::KnownFolder::Downloads))) return "folder.downloads";
  if (inside(p, platform::knownFolder(platform::KnownFolder::Desktop))) return "folder.desktop";
  if (insideAny(p, platform::systemFolders())) return "folder.protected";
  for (unsigned char c : pathUtf8(p))
    if (c >= 128) return "folder.nonascii";
  return {};
}

std::string suggestFolder(std::string_view serverName) {
  std::string name;
  for (unsigned char c : serverName)
    if (c >= 32 && c <= 127 &&
        std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) == std::string_view::npos)
      name += static_cast<char>(c);
  // " ..x.. " becomes "x". A name wholly in Cyrillic has lost every byte by now and takes the
  // fallback.
  std::string_view n = trimSpace(name);
  while (!n.empty() && n.front() == '.') n.remove_prefix(1);
  while (!n.empty() && n.back() == '.') n.remove_suffix(1);
  return pathUtf8(platform::gamesFolder() / (n.empty() ? toPath("Ardenfall") : toPath(n)));
}

Error App::OpenGameFolder() {
  fs::path r = root();
  std::error_code ec;
  if (!fs::is_directory(r, ec)) return Error::keyed("err.folder_unavailable", {"dir", pathUtf8(r)});
  return platform::openFolder(r);
}

}  // namespace qv::app
