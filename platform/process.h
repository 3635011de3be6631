#pragma once

#include <filesystem>

namespace qv::platform {

// The running executable's path with symbolic links resolved; the unresolved path when
// resolving fails, empty when even that is unknown.
std::filesystem::path executablePath(const char* argv0);

}  // namespace qv::platform
