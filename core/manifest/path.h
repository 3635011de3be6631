#pragma once

// The one safety rule for paths that come from a release: every list path passes CheckPath
// before it reaches the disk, and reaches it only through Join.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace qv::manifest {

bool safeSegment(std::string_view segment);
bool safePath(std::string_view path);

// No error, or "err.bad_path" with the path.
Error CheckPath(std::string_view path);

// CheckPath for each, then duplicates ("err.manifest_dup") and file/folder conflicts
// ("err.manifest_conflict"), both compared lower-cased. The first failure is returned.
Error CheckFiles(const std::vector<std::string>& paths);

// The folder path of a "/"-separated release path under root, cleaned.
std::filesystem::path Join(const std::filesystem::path& root, std::string_view path);

}  // namespace qv::manifest
