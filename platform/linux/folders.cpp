/*
 * Finds the user's, temporary, cloud and system folders, recognises volume roots and absent
 * removable media, and opens a folder on the desktop. The folder lists come from the environment
 * and fixed paths, with no check that the folders exist. Volume questions rest on device numbers:
 * a mounted file system normally has another one than the folder above its mount point.
 * Environment values are read anew at each call.
 */
#include "platform/folders.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

std::string envOf(const char* name) {
  // An unset variable reads as an empty one, and the callers treat both as absent.
  const char* v = std::getenv(name);
  return v ? v : "";
}

fs::path home() {
  return envOf("HOME");
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" from ~/.config/user-dirs.dirs.
fs::path userDir(std::string_view key, const char* fallback) {
  fs::path h = home();
  if (h.empty()) return {};
  std::string config = envOf("XDG_CONFIG_HOME");
  fs::path file = (config.empty() ? h / ".config" : fs::path(config)) / "user-dirs.dirs";
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // The '=' must follow the key directly, so a longer name with the same beginning does not
    // match. The first matching line decides.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string v = line.substr(key.size() + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With HOME=/home/u, "$HOME/Downloads" loses its quotes above, then its first five characters,
    // and becomes /home/u/Downloads. Other variables stay as text.
    if (v.starts_with("$HOME")) v = h.string() + v.substr(5);
    if (v.empty() || v == h.string() || v == h.string() + "/") return {};  // disabled
    return v;
  }
  return h / fallback;
}

bool sameDevice(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  // A path that cannot be examined counts as the same device, so isVolumeRoot does not take it for
  // a mount.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return true;
  return sa.st_dev == sb.st_dev;
}

}  // namespace

fs::path knownFolder(KnownFolder which) {
  return which == KnownFolder::Downloads ? userDir("XDG_DOWNLOAD_DIR", "Downloads")
                                         : userDir("XDG_DESKTOP_DIR", "Desktop");
}

std::vector<fs::path> tempFolders() {
  std::vector<fs::path> out;
  for (const char* v : {"TEMP", "TMP", "TMPDIR"})
    if (auto s = envOf(v); !s.empty()) out.emplace_back(s);
  // The system's own: /tmp is emptied at boot or is memory, /var/tmp is cleaned by age, and the
  // runtime folder goes when the user logs out.
  out.emplace_back("/tmp");
  out.emplace_back("/var/tmp");
  if (auto s = envOf("XDG_RUNTIME_DIR"); !s.empty()) out.emplace_back(s);
  return out;
}

std::vector<fs::path> cloudFolders() {
  std::vector<fs::path> out;
  for (const char* v : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"})
    if (auto s = envOf(v); !s.empty()) out.emplace_back(s);
  return out;
}

std::vector<fs::path> systemFolders() {
  return {"/usr", "/opt", "/etc", "/var", "/bin", "/sbin", "/lib", "/lib64", "/boot"};
}

bool isVolumeRoot(const fs::path& p) {
  fs::path clean = p.lexically_normal();
  // The root is its own parent, so comparing devices could never recognise it.
  if (clean == clean.root_path()) return true;
  std::error_code ec;
  if (!fs::is_directory(clean, ec)) return false;
  return !sameDevice(clean, clean.parent_path());
}

// The mount point of a path on removable media: /media/X, /run/media/USER/X or /mnt/X.
static fs::path removableMount(const fs::path& p) {
  // "/media/disk/a" gives "/", "media", "disk", "a" and so the mount /media/disk; "/media" alone
  // has too few parts and gives an empty path.
  std::vector<std::string> parts;
  for (const auto& s : p.lexically_normal()) parts.push_back(s.string());
  // parts[0] is "/"
  if (parts.size() >= 3 && (parts[1] == "media" || parts[1] == "mnt"))
    return fs::path("/") / parts[1] / parts[2];
  if (parts.size() >= 5 && parts[1] == "run" && parts[2] == "media")
    return fs::path("/run/media") / parts[3] / parts[4];
  return {};
}

bool volumeMissing(const fs::path& p) {
  fs::path mount = removableMount(p);
  // Paths outside the removable places are never reported as missing.
  if (mount.empty()) return false;
  std::error_code ec;
  if (!fs::exists(mount, ec)) return true;
  // An unmounted mount point left behind is an empty folder on the parent's device.
  return sameDevice(mount, mount.parent_path()) && fs::is_empty(mount, ec);
}

fs::path gamesFolder() {
  fs::path h = home();
  return h.empty() ? fs::path("/opt/games") : h / "Games";
}

Error openFolder(const fs::path& p) {
  // A named copy, because argv needs writable characters that live until the spawn returns. As one
  // argument without a shell, spaces need no quoting.
  std::string path = p.string();
  char prog[] = "xdg-open";
  char* argv[] = {prog, path.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  // posix_spawnp returns the error number itself rather than setting errno. Success means only
  // that xdg-open was started, not that the folder opened.
  if (rc != 0) return Error::text(std::string("xdg-open: ") + std::strerror(rc));
  // Reap it in the background so no zombie stays.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace qv::platform
