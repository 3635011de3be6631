#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qv::platform {

// Free bytes for the user on the drive that holds path, measured at its nearest existing
// parent; -1 when unknown.
std::int64_t diskFree(const std::filesystem::path& path);

}  // namespace qv::platform

namespace qv::platform {

// Two folder paths name the same folder: compared exactly where the file system tells letter
// case apart (Linux), without regard to case where it does not (Windows).
bool samePath(const std::string& a, const std::string& b);

}  // namespace qv::platform
