#pragma once

// Retargeting the player's shortcuts after the launcher renamed its executable: every shortcut
// whose target names the old file is pointed at the new one, its icon too when the icon came
// from the old file. Runs once, on the task that follows a confirmed update.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::app {

// Replaces each %NAME% by the environment variable's value (empty when unset), left to right;
// an inserted value is not expanded again, and a lone "%" ends the scan.
std::string expandPercent(std::string_view text);

// Both non-empty and naming the same path after expanding a's variables and normalising both
// (redundant separators, "." and ".."): without regard to case on Windows, exactly on Linux.
bool samePath(const std::string& a, const std::string& b);

// The shortcuts changed below start, down to three folders deep.
int retargetShortcutsIn(const std::filesystem::path& start, const std::filesystem::path& oldExe,
                        const std::filesystem::path& newExe);

using FolderList = std::function<std::vector<std::filesystem::path>()>;
// The sum over the folders (the user's shortcut folders unless tests give others).
int retargetShortcuts(const std::filesystem::path& oldExe, const std::filesystem::path& newExe,
                      const FolderList& folders = {});

}  // namespace qv::app
