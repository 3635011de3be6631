#pragma once

// Positioned-read sources under the payload reader: the executable file or bytes in memory.

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/error.h"
#include "core/payload/payload.h"
#include "platform/file.h"

namespace qv::payload::detail {

class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Up to n bytes at offset; fewer only at the end.
  virtual Result<std::size_t> readAt(char* buf, std::size_t n, std::uint64_t offset) const = 0;
  virtual void close() {}
};

class FileSource final : public Source {
 public:
  FileSource(platform::File f, std::uint64_t size) : f_(std::move(f)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Result<std::size_t> readAt(char* buf, std::size_t n, std::uint64_t offset) const override {
    return f_.readAt(buf, n, offset);
  }
  void close() override { f_.close(); }

 private:
  platform::File f_;
  std::uint64_t size_;
};

class BytesSource final : public Source {
 public:
  explicit BytesSource(std::string data) : data_(std::move(data)) {}
  std::uint64_t size() const override { return data_.size(); }
  Result<std::size_t> readAt(char* buf, std::size_t n, std::uint64_t offset) const override;

 private:
  std::string data_;
};

// The two placements, each tried on its own; nullopt when it is not there.
std::optional<Location> findResource(const Source& src);
std::optional<Location> findTrailer(const Source& src);
// Resource first, then trailer.
std::optional<Location> locate(const Source& src);

}  // namespace qv::payload::detail
