#pragma once

// The user's shortcuts to the launcher. Windows: shell links (.lnk) on the desktops, in the
// Start menu and among the pinned items. Linux: desktop entries (.desktop) in the user's
// applications folder and on the XDG desktop, whose Exec= program, TryExec= and Icon= stand for
// the link's target and icon.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::platform {

// A loaded shortcut. Getters answer empty on failure; setters report success.
class Link {
 public:
  virtual ~Link() = default;
  // The target as stored, environment variables unexpanded.
  virtual std::string target() = 0;
  virtual bool setTarget(const std::string& path) = 0;
  // A second copy of the target some systems keep (TryExec=); empty where there is none.
  virtual std::string tryTarget() = 0;
  virtual bool setTryTarget(const std::string& path) = 0;
  // Icon file and index.
  virtual std::pair<std::string, int> icon() = 0;
  virtual bool setIcon(const std::string& path, int index) = 0;
};

// The extension of shortcut files, compared without regard to case.
std::string_view linkExtension();

// Loads the shortcut, calls edit with it, and saves it to the same file only when edit returns
// true; whether it was changed and saved. A shortcut edit never saves is left byte for byte.
bool editLink(const std::filesystem::path& file, const std::function<bool(Link&)>& edit);

// The folders that hold the user's shortcuts, in search order; folders the system does not name
// are left out.
std::vector<std::filesystem::path> shortcutFolders();

// Tells the desktop that icons and file associations may have changed, so menus reload.
void notifyIconsChanged();

}  // namespace qv::platform
