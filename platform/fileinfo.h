#pragma once

// One examination of a file: type, size and modification time together, as the scan of a game
// folder needs them for every file (one system call where portable C++ needs three).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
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

// fileInfo for many files of one folder tree, by relative path. The folder of the previous file
// stays open and a file in the same folder is looked up from there, not from the root again: a
// sorted list of a large folder costs one name lookup per file instead of one per path
// component. Windows: fileInfo of the joined path. One thread at a time.
class FolderExaminer {
 public:
  explicit FolderExaminer(std::filesystem::path root);
  ~FolderExaminer();
  FolderExaminer(const FolderExaminer&) = delete;
  FolderExaminer& operator=(const FolderExaminer&) = delete;

  // rel: "/"-separated and relative, no segment empty, "." or "..". The answer of
  // fileInfo(root / rel, ec).
  FileInfo info(std::string_view rel, std::error_code& ec);

 private:
  std::filesystem::path root_;
  std::string dir_;  // rel of the open folder
  std::intptr_t handle_ = -1;
  bool opened_ = false;  // dir_ was tried (handle_ -1: it could not be opened)
  std::string name_;     // scratch for the file name
};

}  // namespace qv::platform
