#pragma once

// The chunk side of a mirror folder (core/manifest/chunk.h): large files cut into
// content-defined chunks, each distinct chunk stored once under chunks/, zstd-compressed when
// that is smaller, and one chunk index per file stored as a plain object under objects/.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/base/error.h"
#include "core/manifest/chunk.h"
#include "core/manifest/list.h"

namespace qv::publish {

// zstd level of chunk objects: measured on a mix of programs, text and pictures in 256 KiB
// pieces it stores 7% less than gzip -9, compresses 5 times and decodes 4 times as fast; level
// 19 stores 2.6% less again at a twelfth of the speed (docs/architecture.md).
constexpr int kChunkZstdLevel = 9;

struct IndexRef {
  std::string Hash;
  std::int64_t Size = 0;
  std::int64_t Chunks = 0;
};

// Not thread-safe; one store per run.
class ChunkStore {
 public:
  explicit ChunkStore(std::filesystem::path root) : root_(std::move(root)) {}

  // Cuts src, stores its chunks and its index. No index (Hash empty) when the file would need
  // more chunks than an index may hold.
  Result<IndexRef> putFile(const std::filesystem::path& src);

  // Distinct chunks referenced by this run's indexes and their stored bytes, with the indexes.
  std::int64_t chunks() const { return static_cast<std::int64_t>(seen_.size()); }
  std::int64_t storedBytes() const { return stored_ + indexBytes_; }
  int indexes() const { return indexes_; }
  int written() const { return written_; }

 private:
  Error putChunk(const manifest::Chunk& c, std::string_view stored);

  std::filesystem::path root_;
  std::map<std::string, std::uint32_t> seen_;  // raw chunk hash to its stored size
  std::int64_t stored_ = 0;
  std::int64_t indexBytes_ = 0;
  int indexes_ = 0;
  int written_ = 0;
};

// The chunk object of c under root: present, of the stored size, its content of c's size and
// hash (decompressed when it is zstd).
Error checkChunkObject(const std::filesystem::path& root, const manifest::Chunk& c);

// Checks one file's chunk index and every chunk it names under root; checked holds the chunk
// objects verified so far and is added to. The error names the object.
Error checkChunks(const std::filesystem::path& root, const manifest::File& f,
                  std::set<std::string>& checked, std::int64_t& chunkCount);

}  // namespace qv::publish
