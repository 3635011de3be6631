#pragma once

// One examination of a file: type, size and modification time together, as the scan of a game
// folder needs them for every file (one system call where portable C++ needs three).

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace qv::platform {

struct FileInfo {
  bool dir = false;
  bool regular = false;
  std::int64_t size = 0;
  std::int64_t modNs = 0;  // modification time in Unix nanoseconds
};

// Follows symbolic links. ec is std::errc::no_such_file_or_directory when path, or a folder on
// the way to it, does not exist (a file standing where a folder is expected counts as that too).
FileInfo fileInfo(const std::filesystem::path& path, std::error_code& ec);

}  // namespace qv::platform
