#pragma once

// A file opened for reading (and writing) at given offsets: the payload reader keeps the
// executable open for the whole run while several threads read from it, and a file rebuilt from
// chunks is written by several streams at once, each at its own offsets.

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
  // Opens a file for reading and writing, creating it when missing; its bytes are kept.
  static Result<File> openWrite(const std::filesystem::path& path);

  bool isOpen() const { return handle_ != -1; }
  Result<std::uint64_t> size() const;
  // Reads up to n bytes at offset; fewer only at the end of the file. Does not move any shared
  // position, so several threads may read at once.
  Result<std::size_t> readAt(char* buf, std::size_t n, std::uint64_t offset) const;
  // Writes all n bytes at offset; like readAt, threads may write at once at other offsets.
  Error writeAt(const char* buf, std::size_t n, std::uint64_t offset) const;
  // Cuts or extends (with zeros) the file to size bytes.
  Error resize(std::uint64_t size) const;
  // Closes now; later reads fail. Not to be called while another thread reads.
  void close();

 private:
  File(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = -1;
  std::string path_;
};

}  // namespace qv::platform
