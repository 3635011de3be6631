#pragma once

// Fixtures shared by this module's tests: real objects, real keys, real signatures.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/crypto/base64.h"
#include "core/crypto/ed25519.h"
#include "core/manifest/body.h"
#include "core/manifest/hash.h"

namespace qv::manifest::testing {

// A plain object reference for content.
inline Blob blobOf(std::string_view content) {
  Blob b;
  b.Hash = HashBytes(content);
  b.Path = ObjectName(b.Hash);
  b.Size = static_cast<std::int64_t>(content.size());
  return b;
}

inline ListRef listRefOf(std::string_view content, std::int64_t format = 3) {
  ListRef r;
  static_cast<Blob&>(r) = blobOf(content);
  r.Format = format;
  return r;
}

inline Body validBody() {
  Body b;
  b.ID = "srv";
  b.Seq = 7;
  b.Created = "2024-05-01T12:30:00Z";
  b.Version = "1.2";
  b.List = listRefOf("list");
  return b;
}

inline crypto::KeyPair newKey() {
  auto k = crypto::ed25519Generate();
  EXPECT_TRUE(k);
  return *k;
}

// Base64 of the signature of message by seed.
inline std::string signB64(const crypto::KeyPair& k, std::string_view message) {
  auto s = crypto::ed25519Sign(k.privateKey, message);
  EXPECT_TRUE(s);
  return crypto::base64Encode(*s);
}

// Expects err to be keyed with key and, when given, a first argument value.
inline void expectKeyed(const Error& err, std::string_view key, std::string_view arg = {}) {
  ASSERT_TRUE(err) << "no error, wanted " << key;
  EXPECT_EQ(err.key(), key) << err.message();
  if (!arg.empty()) {
    ASSERT_GE(err.args().size(), 2u) << err.message();
    EXPECT_EQ(err.args()[1].str(), arg);
  }
}

}  // namespace qv::manifest::testing
