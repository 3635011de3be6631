#pragma once

// A file opened for reading at given offsets, for the payload reader: the executable stays open
// for the whole run while several threads read from it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/base/error.h"

namespace qv::platform {

// The system's "file does not exist"; test with is(err, errNotExist()).
const Error& errNotExist();

class File {
 public:
  File() = default;
  ~File();
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file read-only. Others may go on reading, writing, renaming and deleting
  // it while it is open. A failure is "open PATH: message" (disk kind) with the system's error as
  // the cause (errNotExist() when there is no such file).
  static Result<File> openRead(const std::filesystem::path& path);

  bool isOpen() const { return handle_ != -1; }
  Result<std::uint64_t> size() const;
  // Reads up to n bytes at offset; fewer only at the end of the file. Does not move any shared
  // position, so several threads may read at once.
  Result<std::size_t> readAt(char* buf, std::size_t n, std::uint64_t offset) const;
  // Closes now; later reads fail. Not to be called while another thread reads.
  void close();

 private:
  File(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = -1;
  std::string path_;
};

}  // namespace qv::platform
