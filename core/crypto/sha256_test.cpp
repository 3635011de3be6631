/*
 * Checks the one-shot functions against known digests, then holds the streaming hasher to them
 * across uneven chunks, a move and a restart.
 */
#include "core/crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/strings.h"

namespace qv::crypto {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexLower(sha256("abc")), sha256Hex("abc"));
  EXPECT_EQ(sha256("abc").size(), kSha256Size);
}

TEST(Sha256, StreamedInOddChunksEqualsOneShot) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 131 % 251);
  Sha256 h;
  std::size_t pos = 0;
  // Sizes below, at and above SHA-256's 64-byte block, with 0 for an empty update. They add up to
  // 5422 bytes; the rest goes in as one call.
  for (std::size_t chunk : {0, 1, 3, 63, 64, 65, 127, 1000, 4099}) {
    h.update(data.substr(pos, chunk));
    pos += chunk;
  }
  h.update(data.data() + pos, data.size() - pos);
  EXPECT_EQ(h.hexDigest(), sha256Hex(data));
}

TEST(Sha256, FinishStartsOverAndMoveKeepsState) {
  Sha256 h;
  h.update("ab");
  Sha256 moved = std::move(h);
  moved.update("c");
  EXPECT_EQ(moved.hexDigest(), sha256Hex("abc"));
  // The first hexDigest reset the hasher, so this is the digest of no input.
  EXPECT_EQ(moved.hexDigest(), sha256Hex(""));
}

}  // namespace
}  // namespace qv::crypto
