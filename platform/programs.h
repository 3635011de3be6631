#pragma once

// Whether the game is running, so that an update does not replace files under it.

#include <filesystem>
#include <string>
#include <vector>

namespace qv::platform {

// A process other than this one runs a program file that lies directly in folder and whose
// lower-cased extension is one of exts (".exe"). Linux: the process's executable, or, when that
// is Wine, the Windows program it runs (its first or second argument, with drive letters mapped
// through the Wine prefix). Processes that cannot be inspected are passed over.
bool programRunningIn(const std::filesystem::path& folder, const std::vector<std::string>& exts);

// Another process holds the file open in a way that forbids reading and writing it. Linux has
// no mandatory locks, so nothing is ever locked there.
bool fileLocked(const std::filesystem::path& path);

}  // namespace qv::platform
