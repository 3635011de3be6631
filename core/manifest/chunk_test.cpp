/*
 * Tests the chunker on seeded pseudo-random data and the index format on indexes built by hand.
 * The chunker tests compare whole lists of chunks: against the size bounds, between the reading
 * and the fed cutter, and between an old file and edited copies of it. The index tests encode a
 * valid index, then damage one property at a time and expect a refusal. The last two tests cover
 * the index reference inside a file list, its validation and its parsing next to unknown keys.
 */
#include "core/manifest/chunk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "core/crypto/sha256.h"
#include "core/manifest/list.h"

namespace qv::manifest {
namespace {

// The output of mt19937_64 is fixed by the standard, so a size and seed give the same bytes, and
// thus the same cuts, on each run.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Returns 0 once the text is used up, which CutStream takes as the end of the stream. The viewed
// text must outlive the reader.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string_view s) : s_(s) {}
  Result<std::size_t> read(std::span<char> buf) override {
    // Short reads on purpose: the cut must not depend on how the stream arrives.
    std::size_t n = std::min({buf.size(), s_.size() - at_, std::size_t{70001}});
    std::memcpy(buf.data(), s_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string_view s_;
  std::size_t at_ = 0;
};

std::vector<std::string> cut(std::string_view data) {
  std::vector<std::string> out;
  StringReader r(data);
  Error e = CutStream(r, [&](std::span<const unsigned char> c) {
    // The span points into CutStream's buffer, which later reads overwrite, so the chunk is
    // copied.
    out.emplace_back(reinterpret_cast<const char*>(c.data()), c.size());
    return Error{};
  });
  EXPECT_FALSE(e);
  return out;
}

TEST(Chunker, CutsWithinBoundsAndJoinsBackToTheFile) {
  const std::string data = noise(9 << 20, 1);
  auto chunks = cut(data);
  std::string joined;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_LE(chunks[i].size(), kChunkMax);
    if (i + 1 < chunks.size()) {
      EXPECT_GE(chunks[i].size(), kChunkMin);
    }
    joined += chunks[i];
  }
  EXPECT_EQ(joined, data);
  // Normalised chunking keeps the count near size / average.
  EXPECT_GT(chunks.size(), (9u << 20) / (2 * kChunkAvg));
  // 9 MiB is 72 chunks of the average size; the two limits are 36 and 144.
  EXPECT_LT(chunks.size(), (9u << 20) / (kChunkAvg / 2));
}

// The fed cutter (the publisher reads a file once for its object and its chunks) cuts where the
// launcher's reading cutter does, however the bytes are handed to it.
TEST(Chunker, FedCutterCutsAsTheStreamDoes) {
  // Long runs of one byte reach the maximum size; the tail is shorter than the minimum.
  const std::string data = noise(3 << 20, 2) + std::string(3 * kChunkMax + 17, 'z') +
                           noise(kChunkMax + 5, 3) + noise(1000, 4);
  const auto want = cut(data);
  // The sizes take different paths through feed: 1 KiB needs many calls for one cut, 65537 does
  // not line up with the chunk constants, kChunkMax is half of the buffer, and the last two are
  // larger than the buffer, so a single call must move and refill it.
  for (std::size_t piece : {std::size_t{1} << 10, std::size_t{65537}, std::size_t{kChunkMax},
                            std::size_t{3 * kChunkMax}, data.size()}) {
    SCOPED_TRACE(piece);
    std::vector<std::string> got;
    Cutter c([&](std::span<const unsigned char> ch) {
      got.emplace_back(reinterpret_cast<const char*>(ch.data()), ch.size());
      return Error{};
    });
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t at = 0; at < data.size(); at += piece)
      ASSERT_FALSE(c.feed({p + at, std::min(piece, data.size() - at)}));
    // Without this call the bytes after the last cut made by feed would be missing from got.
    ASSERT_FALSE(c.finish());
    EXPECT_EQ(got, want);
  }
}

// An edit moves only the cuts near it: most chunks of the new file are chunks of the old one.
TEST(Chunker, AnEditChangesOnlyTheChunksNearIt) {
  const std::string old = noise(12 << 20, 2);
  struct Case {
    const char* name;
    std::string changed;
  };
  std::string inPlace = old;
  // Overwrites 1000 bytes in the middle and keeps the length, so the cuts behind the change can
  // stay where they were.
  std::memset(inPlace.data() + (6 << 20), 'x', 1000);
  const std::vector<Case> cases = {
      {"inserted early", old.substr(0, 1000) + noise(5000, 3) + old.substr(1000)},
      {"changed in place", inPlace},
      {"appended", old + noise(3 << 20, 4)},
      {"cut at the front", old.substr(300000)},
  };
  std::set<std::string> have;
  // Chunks are compared by hash, without regard to their offsets, because an insertion shifts the
  // later ones.
  for (const auto& c : cut(old)) have.insert(crypto::sha256(c));
  for (const auto& c : cases) {
    std::size_t fresh = 0, all = 0;
    for (const auto& ch : cut(c.changed)) {
      ++all;
      if (!have.contains(crypto::sha256(ch))) fresh += ch.size();
    }
    // New bytes are bound to be fresh, so they are allowed on top of three maximum chunks. The
    // early insertion may cost 5000 + 1572864 bytes; a shorter or equally long file gets no extra.
    const std::size_t grown = c.changed.size() > old.size() ? c.changed.size() - old.size() : 0;
    EXPECT_LE(fresh, grown + 3 * kChunkMax) << c.name << " (" << all << " chunks)";
  }
}

// Builds an index from pairs of size and stored size. Encode checks nothing, so this can also
// write indexes that must be refused.
std::string indexOf(std::int64_t fileSize,
                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes) {
  ChunkIndex idx;
  idx.FileSize = fileSize;
  for (auto [size, stored] : sizes) {
    Chunk c;
    // Equal hash bytes of 7 make the hex text start with "07", the directory the object paths
    // below expect.
    c.Hash.fill(7);
    c.Size = size;
    c.Stored = stored;
    idx.Chunks.push_back(c);
  }
  return idx.Encode();
}

TEST(ChunkIndex, ParsesWhatItEncodes) {
  const std::string data =
      indexOf(kChunkMax + kChunkMin + 5, {{kChunkMax, 1000}, {kChunkMin, kChunkMin}, {5, 5}});
  auto idx = ParseChunkIndex(data, kChunkMax + kChunkMin + 5);
  ASSERT_TRUE(idx) << idx.error().message();
  ASSERT_EQ(idx->Chunks.size(), 3u);
  EXPECT_TRUE(idx->Chunks[0].Compressed());
  EXPECT_EQ(idx->Chunks[0].Blob().Enc, "zstd");
  EXPECT_EQ(idx->Chunks[0].Blob().Transfer(), 1000);
  EXPECT_FALSE(idx->Chunks[1].Compressed());
  EXPECT_EQ(idx->Chunks[1].Object(), "chunks/07/" + idx->Chunks[1].HashHex() + ".bin");
  EXPECT_EQ(idx->Chunks[0].Object(), "chunks/07/" + idx->Chunks[0].HashHex() + ".zst");
  EXPECT_EQ(idx->Encode(), data);
  // The file has 557061 bytes, so up to 557061 / 32768 + 1 = 18 chunks and 752 bytes of index are
  // allowed; this one takes 32 + 3 * 40 = 152.
  EXPECT_LE(static_cast<std::int64_t>(data.size()), MaxChunkIndexSize(kChunkMax + kChunkMin + 5));
}

TEST(ChunkIndex, RefusesBrokenOrHostileIndexes) {
  // 65546 bytes allow at most three chunks, so the good index is already at the limit and a count
  // of 4 is one too many.
  const std::int64_t size = 2 * kChunkMin + 10;
  const std::string good = indexOf(size, {{kChunkMin, kChunkMin}, {kChunkMin, 10}, {10, 10}});
  ASSERT_TRUE(ParseChunkIndex(good, size));
  // Overwrites bytes in place and keeps the length, so a case fails for the field it changes and
  // not for a wrong total. Values with zero bytes are passed with an explicit length, as a plain
  // literal would end at the first zero.
  auto with = [&](std::size_t at, std::string_view bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* name;
    std::string data;
    std::int64_t fileSize;
  };
  const std::vector<Case> cases = {
      {"empty", "", size},
      {"no magic", with(0, "QVCX"), size},
      {"newer version", with(4, "\x02"), size},
      {"other constants", with(12, std::string("\x00\x00\x08\x00", 4)), size},
      {"another file size", good, size + 1},
      {"cut short", good.substr(0, good.size() - 1), size},
      {"trailing bytes", good + "x", size},
      {"sizes not summing", indexOf(size, {{kChunkMin, kChunkMin}, {kChunkMin, kChunkMin}, {9, 9}}),
       size},
      {"sizes beyond the file",
       indexOf(size, {{kChunkMin, kChunkMin}, {kChunkMin, kChunkMin}, {11, 11}}), size},
      {"chunk below the minimum",
       indexOf(size, {{10, 10}, {kChunkMin, kChunkMin}, {kChunkMin, kChunkMin}}), size},
      {"chunk above the maximum", indexOf(kChunkMax + 1, {{kChunkMax + 1, 5}}), kChunkMax + 1},
      {"stored larger than the chunk",
       indexOf(size, {{kChunkMin, kChunkMin + 1}, {kChunkMin, 1}, {10, 10}}), size},
      {"stored zero", indexOf(size, {{kChunkMin, 0}, {kChunkMin, 1}, {10, 10}}), size},
      {"too many chunks for the size", with(28, std::string("\x04\x00\x00\x00", 4)), size},
      {"count near 2^32", with(28, "\xff\xff\xff\xff"), size},
      {"chunks for an empty file", good, 0},
  };
  for (const auto& c : cases) EXPECT_FALSE(ParseChunkIndex(c.data, c.fileSize)) << c.name;
}

TEST(ChunkIndex, ListKeysComeAfterTheModeAndAreValidated) {
  File f;
  f.Path = "big.pak";
  f.Size = 5 << 20;
  f.Hash = std::string(64, 'a');
  f.Mode = "missing";
  f.CI = std::string(64, 'b');
  f.CS = 32 + 40 * 20;
  List l{kListFormat, {f}, {}};
  // Validate returns an Error, which is true on failure, so false means that the list is accepted.
  EXPECT_FALSE(l.Validate());
  EXPECT_NE(l.Encode().find("\"m\":\"missing\",\"ci\":\"" + f.CI + "\",\"cs\":832}"),
            std::string::npos)
      << l.Encode();
  // One byte past the limit: 5 MiB allows 6472 bytes, so 6473 is refused.
  l.Files[0].CS = MaxChunkIndexSize(f.Size) + 1;
  EXPECT_TRUE(l.Validate());
  l.Files[0].CS = 832;
  // Still 64 characters long, so the upper-case digit is the one thing wrong.
  l.Files[0].CI = "B" + std::string(63, 'b');
  EXPECT_TRUE(l.Validate());
}

// A launcher that knows no chunks decodes the list with the same binder: unknown keys pass.
TEST(ChunkIndex, ListWithChunkKeysParsesAsBefore) {
  File f;
  f.Path = "big.pak";
  f.Size = 5 << 20;
  f.Hash = std::string(64, 'a');
  f.CI = std::string(64, 'b');
  f.CS = 832;
  List l{kListFormat, {f}, {}};
  std::string text = l.Encode();
  // The same text with keys this launcher does not know either.
  std::string extra = text;
  // Puts the unknown key right before a known one, to show that the binder goes on reading after
  // it.
  extra.replace(extra.find("\"ci\""), 4, "\"cx\":1,\"ci\"");
  for (const std::string& t : {text, extra}) {
    Blob ref;
    // The two texts differ in length and hash, so each gets a reference of its own.
    ref.Size = static_cast<std::int64_t>(t.size());
    ref.Hash = HashBytes(t);
    auto got = ParseList(t, ref);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Files[0].Hash, f.Hash);
    EXPECT_EQ(got->Files[0].CI, f.CI);
  }
}

}  // namespace
}  // namespace qv::manifest
