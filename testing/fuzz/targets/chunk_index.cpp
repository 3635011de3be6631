// Chunk indexes as fetched (their hash already checked against the signed list): a parsed index
// stays within the bounds the launcher relies on and encodes back to the same bytes.

#include <cstring>

#include "core/manifest/chunk.h"
#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {

void chunk_index(std::string_view data) {
  // The file size the list would give: the one the index claims, so inputs reach the entries.
  std::int64_t size = static_cast<std::int64_t>(data.size());
  if (data.size() >= 28) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(data[20 + i]);
    size = static_cast<std::int64_t>(v & 0x7fffffffffffffffull);
  }
  auto idx = manifest::ParseChunkIndex(data, size);
  if (!idx) {
    (void)idx.error().message();
    return;
  }
  expect(idx->Chunks.size() <= manifest::kMaxChunks, "more chunks than an index may hold");
  std::int64_t sum = 0, stored = 0;
  for (const auto& c : idx->Chunks) {
    expect(c.Size >= 1 && c.Size <= manifest::kChunkMax, "a chunk beyond the format's bounds");
    expect(c.Stored >= 1 && c.Stored <= c.Size, "a stored size beyond the chunk");
    sum += c.Size;
    stored += c.Stored;
    (void)c.Object();
  }
  expect(sum == size, "chunk sizes that do not sum to the file");
  expect(stored <= size, "chunks that cost more than the file");
  expect(static_cast<std::int64_t>(data.size()) <= manifest::MaxChunkIndexSize(size),
         "an index larger than its file allows");
  expect(idx->Encode() == data, "an index that does not encode back to its bytes");
}

}  // namespace qv::fuzz
