// Windows keeps no menu entry of the launcher's own: the player's Start-menu and taskbar entries
// are shell links, which self-update retargets (shortcut.cpp).

#include "platform/menuentry.h"

namespace qv::platform {

std::filesystem::path menuEntryFile(const std::string&) {
  return {};
}

Result<bool> installMenuEntry(const MenuEntry&) {
  return false;
}

}  // namespace qv::platform
