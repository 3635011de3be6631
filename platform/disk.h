#pragma once

#include <cstdint>
#include <filesystem>

namespace qv::platform {

// Free bytes for the user on the drive that holds path, measured at its nearest existing
// parent; -1 when unknown.
std::int64_t diskFree(const std::filesystem::path& path);

}  // namespace qv::platform
