#pragma once

// Content-defined chunks of large files, so that an update fetches only the parts of a file that
// changed. A gear-hash chunker in the FastCDC manner (normalised chunking) cuts a file where its
// content says, so an insertion early in a file moves only the cuts near it. The chunks of one
// file are listed, in file order, in a chunk index object; each distinct chunk is stored once on
// the mirror as a content-addressed object, plain or zstd-compressed:
//   chunks/<first two hex digits>/<hash>.bin   plain
//   chunks/<first two hex digits>/<hash>.zst   one zstd frame
//
// Chunk index (all integers little-endian), 32 bytes of header then 40 bytes per chunk:
//   0  "QVCI"          magic
//   4  u8  version     1
//   5  u8[3]           zero
//   8  u32 min, u32 avg, u32 max   the chunker's constants the file was cut with
//   20 u64 file size
//   28 u32 count
//   32 count x { u8[32] SHA-256 of the chunk, u32 size, u32 stored size }
// A stored size equal to the size is a plain object, a smaller one a zstd object; never larger
// (a chunk that does not compress is stored plain).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/manifest/blob.h"
#include "core/manifest/hash.h"

namespace qv::manifest {

// The chunker's constants, part of the format: a launcher cuts its local files with them and
// uses an index only when it was made with the same ones. Chosen by measurement
// (docs/architecture.md): halving the average from 256 KiB halved the bytes a scattered update
// fetched, while every chunk is one request and one object on the mirror.
constexpr std::uint32_t kChunkMin = 32 << 10;
constexpr std::uint32_t kChunkAvg = 128 << 10;
constexpr std::uint32_t kChunkMax = 512 << 10;
// Files from this size on are chunked by default.
constexpr std::int64_t kChunkThreshold = 4ll << 20;
// More chunks than this in one index are refused (10 MiB of index held in memory, files up to
// about 32 GiB); the publisher does not chunk a file that would need more.
constexpr std::uint32_t kMaxChunks = 1u << 18;

constexpr std::size_t kChunkIndexHeader = 32;
constexpr std::size_t kChunkIndexEntry = 40;
constexpr std::uint8_t kChunkIndexVersion = 1;

// The gear table: 256 pseudo-random 64-bit values from SplitMix64 seeded with 0x51564349 ("QVCI"),
// fixed by the format.
const std::array<std::uint64_t, 256>& GearTable();

// The length of the first chunk of data. data holds at least kChunkMax bytes unless it is the
// end of the file; the answer is then at most data.size().
std::size_t CutPoint(std::span<const unsigned char> data);

struct Chunk {
  std::array<unsigned char, 32> Hash{};
  std::uint32_t Size = 0;
  std::uint32_t Stored = 0;  // == Size: plain; smaller: zstd

  std::string HashHex() const;
  bool Compressed() const { return Stored < Size; }
  // chunks/<2>/<hash>.bin or .zst
  std::string Object() const;
  // The object as a transfer: size and hash of the content, "zstd" and GZ = Stored when
  // compressed.
  manifest::Blob Blob() const;
};

struct ChunkIndex {
  std::int64_t FileSize = 0;
  std::vector<Chunk> Chunks;

  std::string Encode() const;
};

// The largest index a file of this size can have.
std::int64_t MaxChunkIndexSize(std::int64_t fileSize);

// Decodes an index and checks it against the file it describes: magic, version, the same
// chunker constants, the file size, a count within what that size allows, every chunk within
// the format's bounds (the last may be shorter than the minimum), sizes that sum to the file
// size, stored sizes from 1 up to the size. A plain error text on any failure.
Result<ChunkIndex> ParseChunkIndex(std::string_view data, std::int64_t fileSize);

// Cuts a stream into chunks, calling onChunk with each in order (the span lives until the call
// returns). Holds 2 x kChunkMax bytes. Errors of the reader or of onChunk end the cut.
Error CutStream(Reader& in, const std::function<Error(std::span<const unsigned char>)>& onChunk);

// CutStream fed instead of reading, for a caller that reads the file for more than its chunks:
// bytes in pieces of any size give the same chunks in the same order. Holds 2 x kChunkMax bytes.
class Cutter {
 public:
  using OnChunk = std::function<Error(std::span<const unsigned char>)>;
  explicit Cutter(OnChunk onChunk);
  Error feed(std::span<const unsigned char> bytes);
  // The end of the file: its last chunks.
  Error finish();

 private:
  OnChunk on_;
  std::unique_ptr<unsigned char[]> buf_;
  std::size_t pos_ = 0, end_ = 0;
};

}  // namespace qv::manifest
