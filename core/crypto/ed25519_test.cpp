/*
 * Tests Ed25519 against published vectors, then against damaged input, wrong sizes and freshly
 * made keys. The vectors serve twice: first as exact expected results, later as known good triples
 * that are altered one part at a time, so a refusal can only come from that change.
 */
#include "core/crypto/ed25519.h"

#include <gtest/gtest.h>

#include "core/crypto/test_util.h"

namespace qv::crypto {
namespace {

using testing::unhex;

// The fields are hex text; each test turns them into raw bytes with unhex before use.
struct Vector {
  const char* seed;
  const char* pub;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1, TEST 1 to TEST 3.
const Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.pub);
    std::string seed = unhex(v.seed), pub = unhex(v.pub), msg = unhex(v.message),
                sig = unhex(v.signature);
    auto derived = ed25519PublicFromPrivate(seed);
    // Stops this test at once, since the next line reads the value, which is not there on failure.
    ASSERT_TRUE(derived) << derived.error().message();
    EXPECT_EQ(*derived, pub);
    auto made = ed25519Sign(seed, msg);
    ASSERT_TRUE(made) << made.error().message();
    // Ed25519 signatures are deterministic, so the same seed and message must give the very same
    // 64 bytes.
    EXPECT_EQ(*made, sig);
    EXPECT_TRUE(ed25519Verify(pub, msg, sig));
  }
}

TEST(Ed25519, RefusesAnyFlippedBit) {
  // This vector has a two-byte message; the first one's is empty and would leave no byte to alter
  // below.
  const auto& v = kVectors[2];
  std::string pub = unhex(v.pub), msg = unhex(v.message), sig = unhex(v.signature);
  // Takes 14 samples of the 512 bits. As 37 is odd, they touch every bit position within a byte
  // and reach both halves of the signature; bit 37, for instance, is bit 5 of byte 4.
  for (std::size_t bit = 0; bit < sig.size() * 8; bit += 37) {
    std::string bad = sig;
    bad[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    EXPECT_FALSE(ed25519Verify(pub, msg, bad)) << "signature bit " << bit;
  }
  std::string badMsg = msg;
  badMsg[0] ^= 1;
  EXPECT_FALSE(ed25519Verify(pub, badMsg, sig));
  // The altered bytes are either no valid key or a different one; the answer must be false in both
  // cases.
  std::string badPub = pub;
  badPub[5] ^= 0x10;
  EXPECT_FALSE(ed25519Verify(badPub, msg, sig));
  // Another vector's key.
  EXPECT_FALSE(ed25519Verify(unhex(kVectors[0].pub), msg, sig));
}

TEST(Ed25519, RefusesWrongSizes) {
  const auto& v = kVectors[1];
  std::string pub = unhex(v.pub), msg = unhex(v.message), sig = unhex(v.signature);
  // Key and signature are each tried one byte short and one byte long, with the rest valid, so
  // that neither gets cut or padded to fit.
  EXPECT_FALSE(ed25519Verify(pub.substr(0, 31), msg, sig));
  EXPECT_FALSE(ed25519Verify(pub + '\0', msg, sig));
  EXPECT_FALSE(ed25519Verify(pub, msg, sig.substr(0, 63)));
  EXPECT_FALSE(ed25519Verify(pub, msg, sig + '\0'));
  EXPECT_FALSE(ed25519Verify("", msg, ""));
  // Dropping the first byte leaves a 31-byte seed, which has to come back as an error and not as a
  // signature.
  EXPECT_FALSE(ed25519Sign(unhex(v.seed).substr(1), msg));
  EXPECT_FALSE(ed25519PublicFromPrivate(std::string(33, 'x')));
}

TEST(Ed25519, GeneratedKeysSignAndVerify) {
  auto a = ed25519Generate();
  auto b = ed25519Generate();
  // Both results must hold a value before the lines below look inside them.
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->publicKey.size(), kEd25519KeySize);
  ASSERT_EQ(a->privateKey.size(), kEd25519KeySize);
  // Two calls giving the same seed would mean that it isn't random.
  EXPECT_NE(a->privateKey, b->privateKey);
  EXPECT_EQ(*ed25519PublicFromPrivate(a->privateKey), a->publicKey);
  auto sig = ed25519Sign(a->privateKey, "release body");
  ASSERT_TRUE(sig);
  EXPECT_TRUE(ed25519Verify(a->publicKey, "release body", *sig));
  // A valid signature must still fail under another pair's key.
  EXPECT_FALSE(ed25519Verify(b->publicKey, "release body", *sig));
}

}  // namespace
}  // namespace qv::crypto
