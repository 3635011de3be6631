#pragma once

// Facts about folders that the game-folder rules need from the system.

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace qv::platform {

enum class KnownFolder { Downloads, Desktop };

// The user's folder of that kind; empty when the system names none.
std::filesystem::path knownFolder(KnownFolder which);

// Folders where a game does not belong: temporary folders, cloud-synced folders and system
// folders, each named by the environment or the system's layout.
std::vector<std::filesystem::path> tempFolders();
std::vector<std::filesystem::path> cloudFolders();
std::vector<std::filesystem::path> systemFolders();

// The root of a file system, or a mount point.
bool isVolumeRoot(const std::filesystem::path& p);

// The folder lies on removable media whose mount is gone (the drive was unplugged).
bool volumeMissing(const std::filesystem::path& p);

// The user's games folder (~/Games).
std::filesystem::path gamesFolder();

// Opens a file-manager window on the folder without waiting for it.
Error openFolder(const std::filesystem::path& p);

}  // namespace qv::platform
