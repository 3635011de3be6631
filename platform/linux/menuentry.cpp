// The launcher's desktop entry in $XDG_DATA_HOME/applications and its icon in the user's
// hicolor theme.

#include "platform/menuentry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "platform/fs.h"
#include "platform/linux/entrytext.h"
#include "platform/shortcut.h"

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kCompareLimit = 16 << 20;  // larger files are rewritten unread

std::optional<std::string> readSmall(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec) || fs::file_size(p, ec) > kCompareLimit || ec)
    return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  if (!in) return std::nullopt;
  return ss.str();
}

// Replaces the file at path with data in one step unless it holds data already; a symbolic
// link is followed (and stays a link), one that leads nowhere is left alone. True when written.
Result<bool> writeIfChanged(const fs::path& path, std::string_view data) {
  std::error_code ec;
  fs::path file = path;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    file = fs::canonical(path, ec);
    if (ec) return false;
  }
  if (auto old = readSmall(file); old && *old == data) return false;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(fileError("mkdir", file.parent_path(), ec));
  fs::path tmp = file;
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return fail(fileError("create", tmp, std::error_code(errno, std::generic_category())));
  std::size_t at = 0;
  int err = 0;
  while (at < data.size() && !err) {
    ssize_t n = ::write(fd, data.data() + at, data.size() - at);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) at += static_cast<std::size_t>(n);
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  ::fchmod(fd, 0644);  // not the umask's: menus read it as any user's file
  ::close(fd);
  if (!err && ::rename(tmp.c_str(), file.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return fail(fileError("write", file, std::error_code(err, std::generic_category())));
  }
  return true;
}

std::string entryText(const MenuEntry& e) {
  std::string exec = entry::execArg(e.exe.string(), false);
  std::string name = entry::escapeValue(e.name);
  if (!name.empty() && name.front() == ' ') name = "\\s" + name.substr(1);
  std::string t = "[Desktop Entry]\nType=Application\nVersion=1.4\nName=" + name + "\n";
  t += "Exec=" + entry::escapeValue(exec) + "\n";
  if (!e.icon.empty()) t += "Icon=" + e.id + "\n";
  t += "Terminal=false\nCategories=Game;\nStartupNotify=true\n";
  t += "StartupWMClass=" + e.id + "\n";
  return t;
}

// The entry's icons of other sizes or kinds (a design that changed its picture); never a link.
bool removeOtherIcons(const fs::path& hicolor, const std::string& id, const fs::path& keep) {
  bool removed = false;
  std::error_code ec;
  for (const auto& size : fs::directory_iterator(hicolor, ec)) {
    for (const char* ext : {".png", ".svg"}) {
      fs::path p = size.path() / "apps" / (id + ext);
      if (p == keep || !fs::is_regular_file(fs::symlink_status(p, ec))) continue;
      removed = fs::remove(p, ec) || removed;
    }
  }
  return removed;
}

// A program in a folder that others may write to (a temporary one above all) can be replaced
// by another user once it is gone, and a menu entry would then start their program. Every
// folder above it counts: a folder of the player's inside /tmp can go and come back as theirs.
bool othersCanPlace(const fs::path& exe) {
  if (!exe.is_absolute()) return true;
  fs::path p = exe.lexically_normal();
  for (const char* tmp : {"/tmp", "/var/tmp", "/dev/shm"}) {
    auto rel = p.lexically_relative(tmp);
    if (!rel.empty() && *rel.begin() != "..") return true;
  }
  for (fs::path dir = p.parent_path();; dir = dir.parent_path()) {
    struct stat st {};
    // A folder that is gone (the launcher was deleted) is judged by those above it.
    if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_IWOTH)) return true;
    if (dir == dir.root_path() || dir.empty()) return false;
  }
}

// An entry of ours that starts a program from such a folder goes.
void removeUnsafeEntry(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return;
  std::string target;
  editLink(file, [&](Link& l) {
    target = l.target();
    return false;
  });
  if (!target.empty() && othersCanPlace(target)) fs::remove(file, ec);
}

}  // namespace

fs::path menuEntryFile(const std::string& id) {
  fs::path home = entry::dataHome();
  if (home.empty()) return {};
  return home / "applications" / (id + ".desktop");
}

Result<bool> installMenuEntry(const MenuEntry& e) {
  fs::path home = entry::dataHome();
  if (home.empty() || e.id.empty()) return false;
  if (othersCanPlace(e.exe)) {
    removeUnsafeEntry(menuEntryFile(e.id));
    return fail(Error::msg("%s is in a folder that other users can write to: no menu entry",
                           {e.exe.string()}));
  }
  fs::path hicolor = home / "icons" / "hicolor";
  fs::path icon;
  if (!e.icon.empty()) icon = hicolor / e.iconSize / "apps" / (e.id + "." + e.iconType);
  bool changed = false;
  if (!icon.empty()) {
    auto wrote = writeIfChanged(icon, e.icon);
    if (!wrote) return wrote;
    changed = *wrote;
  }
  if (removeOtherIcons(hicolor, e.id, icon)) changed = true;
  // Icon caches look again when the theme's folder time changes.
  std::error_code ec;
  if (changed) fs::last_write_time(hicolor, fs::file_time_type::clock::now(), ec);
  auto wrote = writeIfChanged(menuEntryFile(e.id), entryText(e));
  if (!wrote) return wrote;
  return changed || *wrote;
}

}  // namespace qv::platform
