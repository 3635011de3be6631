#pragma once

// The chunk side of a mirror folder (core/manifest/chunk.h): large files cut into
// content-defined chunks, each distinct chunk stored once under chunks/, zstd-compressed when
// that is smaller, and one chunk index per file stored as a plain object under objects/.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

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

// Not thread-safe; one store per run. A file's chunks are cut on the caller's thread as it
// hands the bytes over, and compressed and written by workers, one per processor: zstd is most
// of a release's time, and a file is read once for its object and its chunks.
class ChunkStore {
 public:
  explicit ChunkStore(std::filesystem::path root, int workers = 0);  // 0: one per processor
  ~ChunkStore();
  ChunkStore(const ChunkStore&) = delete;
  ChunkStore& operator=(const ChunkStore&) = delete;

  // Cuts src, stores its chunks and its index. No index (Hash empty) when the file would need
  // more chunks than an index may hold.
  Result<IndexRef> putFile(const std::filesystem::path& src);
  // The same for a file handed over as it is read: begin, feed its bytes in order, finish.
  void begin();
  Error feed(std::string_view bytes);
  Result<IndexRef> finish();

  // Distinct chunks referenced by this run's indexes and their stored bytes, with the indexes.
  std::int64_t chunks() const { return static_cast<std::int64_t>(seen_.size()); }
  std::int64_t storedBytes() const { return stored_ + indexBytes_; }
  int indexes() const { return indexes_; }
  int written() const { return written_; }

 private:
  struct Pool;
  Error onChunk(std::span<const unsigned char> data);
  Error putChunk(const manifest::Chunk& c, std::string_view stored);

  std::filesystem::path root_;
  int workers_;
  std::unique_ptr<Pool> pool_;  // started with the first file
  std::unique_ptr<manifest::Cutter> cutter_;
  manifest::ChunkIndex idx_;  // of the file being cut
  bool tooMany_ = false;
  // Under the pool's mutex while workers run:
  std::map<std::string, std::uint32_t> seen_;  // raw chunk hash to its stored size (0: pending)
  std::int64_t stored_ = 0;
  int written_ = 0;
  std::int64_t indexBytes_ = 0;
  int indexes_ = 0;
  std::set<std::string> made_;  // index hashes of this run
};

// The chunk object of c under root: present, of the stored size, its content of c's size and
// hash (decompressed when it is zstd).
Error checkChunkObject(const std::filesystem::path& root, const manifest::Chunk& c);

// Checks one file's chunk index and every chunk it names under root; checked holds the chunk
// objects verified so far and is added to. The error names the object.
Error checkChunks(const std::filesystem::path& root, const manifest::File& f,
                  std::set<std::string>& checked, std::int64_t& chunkCount);

}  // namespace qv::publish
