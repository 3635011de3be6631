/*
 * Cuts byte data into content-defined chunks, and turns the list of a file's chunks into a binary
 * index and back. CutPoint decides where a chunk ends; CutStream and Cutter only hold bytes for
 * it, one by reading and one by being fed, and pass on the chunks in file order. Both keep at
 * least kChunkMax bytes ahead of a cut until the input ends, which makes their cuts equal. Encode
 * writes the index, and ParseChunkIndex refuses one whose fields do not fit the file.
 */
#include "core/manifest/chunk.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/base/strings.h"

namespace qv::manifest {

namespace {

constexpr std::array<std::uint64_t, 256> makeGear() {
  std::array<std::uint64_t, 256> t{};
  std::uint64_t x = 0x51564349;
  for (auto& v : t) {
    x += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    v = z ^ (z >> 31);
  }
  return t;
}
constexpr std::array<std::uint64_t, 256> kGear = makeGear();

// Normalised chunking: before the average a cut needs two more zero bits than the average
// asks (17 for 128 KiB), after it two fewer, which pulls chunk sizes towards the average. The
// bits are the top ones: after the shifts they depend on the last 64 bytes.
constexpr std::uint64_t topBits(int n) {
  // n must be 1 to 64, as a shift by 64 is undefined. topBits(19) shifts by 45 and gives
  // 0xffffe00000000000.
  return ~0ull << (64 - n);
}
static_assert(kChunkAvg == 1u << 17);
constexpr std::uint64_t kMaskSmall = topBits(19);
constexpr std::uint64_t kMaskLarge = topBits(15);

// Each byte is widened before its shift, since 0x80 or more shifted by 24 does not fit a signed
// int. Any alignment and host byte order will do.
std::uint32_t getU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t getU64(const unsigned char* p) {
  return static_cast<std::uint64_t>(getU32(p)) | static_cast<std::uint64_t>(getU32(p + 4)) << 32;
}
void putU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void putU64(std::string& out, std::uint64_t v) {
  putU32(out, static_cast<std::uint32_t>(v));
  putU32(out, static_cast<std::uint32_t>(v >> 32));
}

Error bad(std::string_view why) {
  return Error::text("chunk index: " + std::string(why));
}

}  // namespace

const std::array<std::uint64_t, 256>& GearTable() {
  return kGear;
}

std::size_t CutPoint(std::span<const unsigned char> d) {
  const std::size_t n = d.size();
  if (n <= kChunkMin) return n;
  const std::size_t normal = std::min<std::size_t>(n, kChunkAvg);
  const std::size_t end = std::min<std::size_t>(n, kChunkMax);
  std::uint64_t h = 0;
  // Bytes below the minimum are neither hashed nor tested: h starts from zero at offset 32768, so
  // the shortest cut the hash can make is 32769 bytes.
  std::size_t i = kChunkMin;
  for (; i < normal; ++i) {
    h = (h << 1) + kGear[d[i]];
    if (!(h & kMaskSmall)) return i + 1;
  }
  for (; i < end; ++i) {
    h = (h << 1) + kGear[d[i]];
    if (!(h & kMaskLarge)) return i + 1;
  }
  // No hash matched: the chunk is the whole rest, or kChunkMax bytes when more are held.
  return end;
}

std::string Chunk::HashHex() const {
  return hexLower(std::string_view(reinterpret_cast<const char*>(Hash.data()), Hash.size()));
}

std::string Chunk::Object() const {
  const std::string h = HashHex();
  return "chunks/" + h.substr(0, 2) + "/" + h + (Compressed() ? ".zst" : ".bin");
}

Blob Chunk::Blob() const {
  // Inside the class the method's name hides the type, hence the qualified name. GZ is set for a
  // compressed chunk alone.
  manifest::Blob b;
  b.Path = Object();
  b.Size = Size;
  b.Hash = HashHex();
  if (Compressed()) {
    b.Enc = "zstd";
    b.GZ = Stored;
  }
  return b;
}

// Writes the fields as they stand, without checking them; the bounds are enforced when an index is
// parsed.
std::string ChunkIndex::Encode() const {
  std::string out = "QVCI";
  out += static_cast<char>(kChunkIndexVersion);
  out.append(3, '\0');
  putU32(out, kChunkMin);
  putU32(out, kChunkAvg);
  putU32(out, kChunkMax);
  putU64(out, static_cast<std::uint64_t>(FileSize));
  putU32(out, static_cast<std::uint32_t>(Chunks.size()));
  out.reserve(out.size() + Chunks.size() * kChunkIndexEntry);
  for (const auto& c : Chunks) {
    out.append(reinterpret_cast<const char*>(c.Hash.data()), c.Hash.size());
    putU32(out, c.Size);
    putU32(out, c.Stored);
  }
  return out;
}

std::int64_t MaxChunkIndexSize(std::int64_t fileSize) {
  if (fileSize <= 0) return kChunkIndexHeader;
  // Counts chunks of the minimum size plus a shorter last one: 5 MiB gives 5242880 / 32768 + 1 =
  // 161 chunks, so 32 + 161 * 40 = 6472 bytes.
  const std::int64_t count =
      std::min<std::int64_t>(fileSize / kChunkMin + 1, static_cast<std::int64_t>(kMaxChunks));
  return static_cast<std::int64_t>(kChunkIndexHeader) +
         count * static_cast<std::int64_t>(kChunkIndexEntry);
}

Result<ChunkIndex> ParseChunkIndex(std::string_view data, std::int64_t fileSize) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  if (data.size() < kChunkIndexHeader) return fail(bad("too short"));
  if (data.substr(0, 4) != "QVCI") return fail(bad("no magic"));
  if (p[4] != kChunkIndexVersion || p[5] || p[6] || p[7]) return fail(bad("unknown version"));
  if (getU32(p + 8) != kChunkMin || getU32(p + 12) != kChunkAvg || getU32(p + 16) != kChunkMax)
    return fail(bad("other chunker constants"));
  const std::uint64_t size = getU64(p + 20);
  if (fileSize < 0 || size != static_cast<std::uint64_t>(fileSize))
    return fail(bad("another file size"));
  const std::uint32_t count = getU32(p + 28);
  // Every chunk but the last holds at least the minimum, and an empty file has no chunks.
  const std::uint64_t most = size == 0 ? 0 : size / kChunkMin + 1;
  // Bounds count before it sizes the vector. For a file of 65546 bytes, most is 65546 / 32768 + 1
  // = 3.
  if (count > kMaxChunks || count > most) return fail(bad("too many chunks"));
  if ((size > 0) != (count > 0)) return fail(bad("no chunks"));
  // The exact match keeps the entry reads in the loop below inside data, and refuses trailing
  // bytes.
  if (data.size() != kChunkIndexHeader + std::size_t{count} * kChunkIndexEntry)
    return fail(bad("wrong length"));

  ChunkIndex idx;
  idx.FileSize = fileSize;
  idx.Chunks.resize(count);
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* e = p + kChunkIndexHeader + std::size_t{i} * kChunkIndexEntry;
    Chunk& c = idx.Chunks[i];
    std::memcpy(c.Hash.data(), e, c.Hash.size());
    c.Size = getU32(e + 32);
    c.Stored = getU32(e + 36);
    const bool last = i + 1 == count;
    if (c.Size > kChunkMax || c.Size == 0 || (!last && c.Size < kChunkMin))
      return fail(bad("chunk size out of bounds"));
    if (c.Stored == 0 || c.Stored > c.Size) return fail(bad("stored size out of bounds"));
    // At most 2^18 chunks of 2^19 bytes get here, so the sum stays within 2^37 and cannot wrap.
    sum += c.Size;
    if (sum > size) return fail(bad("sizes exceed the file"));
  }
  if (sum != size) return fail(bad("sizes do not sum to the file"));
  return idx;
}

Error CutStream(Reader& in, const std::function<Error(std::span<const unsigned char>)>& onChunk) {
  const std::size_t cap = 2 * std::size_t{kChunkMax};
  auto buf = std::make_unique<unsigned char[]>(cap);
  std::size_t pos = 0, end = 0;
  bool eof = false;
  for (;;) {
    // Refills only when a cut could need bytes not yet held. Less than kChunkMax moves to the
    // front, so more than kChunkMax is free behind it.
    if (!eof && end - pos < kChunkMax) {
      std::memmove(buf.get(), buf.get() + pos, end - pos);
      end -= pos;
      pos = 0;
      while (!eof && end < cap) {
        auto n = in.read({reinterpret_cast<char*>(buf.get()) + end, cap - end});
        if (!n) return n.error();
        if (*n == 0) eof = true;
        end += *n;
      }
    }
    // True only after the end of the stream, since before it kChunkMax bytes are held. An empty
    // stream returns here without calling onChunk.
    if (pos == end) return {};
    const std::size_t cut = CutPoint({buf.get() + pos, end - pos});
    if (Error e = onChunk({buf.get() + pos, cut})) return e;
    pos += cut;
  }
}

Cutter::Cutter(OnChunk onChunk)
    : on_(std::move(onChunk)),
      buf_(std::make_unique<unsigned char[]>(2 * std::size_t{kChunkMax})) {}

Error Cutter::feed(std::span<const unsigned char> bytes) {
  const std::size_t cap = 2 * std::size_t{kChunkMax};
  while (!bytes.empty()) {
    // After a feed that succeeded, less than kChunkMax is still uncut, so this move frees more
    // than half of the buffer and n below is not zero.
    if (end_ == cap) {
      std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    const std::size_t n = std::min(cap - end_, bytes.size());
    std::memcpy(buf_.get() + end_, bytes.data(), n);
    end_ += n;
    bytes = bytes.subspan(n);
    // A cut looks at most kChunkMax bytes ahead: with that much held it is the cut CutStream
    // makes.
    while (end_ - pos_ >= kChunkMax) {
      const std::size_t cut = CutPoint({buf_.get() + pos_, end_ - pos_});
      if (Error e = on_({buf_.get() + pos_, cut})) return e;
      pos_ += cut;
    }
  }
  return {};
}

// To be called after the last feed. What is left is shorter than kChunkMax but can still hold
// several chunks, so the cut repeats.
Error Cutter::finish() {
  while (pos_ < end_) {
    const std::size_t cut = CutPoint({buf_.get() + pos_, end_ - pos_});
    if (Error e = on_({buf_.get() + pos_, cut})) return e;
    pos_ += cut;
  }
  return {};
}

}  // namespace qv::manifest
