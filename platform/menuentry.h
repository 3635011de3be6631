#pragma once

// The launcher's own entry in the desktop's application menu, with its icon. Linux: a desktop
// entry in the user's applications folder, named after the window's application id so the
// desktop (a Wayland dock above all) matches the window to it, and the icon in the user's
// hicolor theme. Windows: nothing; a player's Start-menu entry there is a shell link of the
// player's own, which self-update retargets (shortcut.h).

#include <filesystem>
#include <string>

#include "core/base/error.h"

namespace qv::platform {

struct MenuEntry {
  std::string id;  // the window's application id: the file name and the window class
  std::string name;
  std::filesystem::path exe;
  std::string icon;      // the picture's bytes; empty for none
  std::string iconSize;  // "48x48" for a bitmap, "scalable" for a drawing
  std::string iconType;  // its file extension: "png" or "svg"
};

// Writes the entry and its icon when they differ from what is there; true when a file changed.
// Each file is replaced whole in one step. An entry that is a symbolic link is written where
// it points (it stays a link); a link that leads nowhere is left alone. A program in a folder
// other users may write to (/tmp, /var/tmp, /dev/shm, or below any world-writable folder) gets
// no entry, since another user could put a program at its path once it is gone: an error, and
// an entry there already that starts a program from such a place is removed.
Result<bool> installMenuEntry(const MenuEntry& entry);

// Where the entry lies; empty where the system keeps none.
std::filesystem::path menuEntryFile(const std::string& id);

}  // namespace qv::platform
