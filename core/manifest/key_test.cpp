/*
 * Checks the key text in both directions, the two distinct refusals of the parser and the shape of
 * the key identifier.
 */
#include "core/manifest/key.h"

#include <gtest/gtest.h>

#include "core/crypto/base64.h"

namespace qv::manifest {
namespace {

const std::string kZeroKey(32, '\0');

std::string keyText(std::string_view bytes) {
  return "ed25519:" + crypto::base64Encode(bytes);
}

TEST(PublicKey, ParsesWithSpaceAroundAndRoundTrips) {
  std::string key;
  // The values run from 200 and wrap to 0 at i = 8, so the key holds high bytes and a zero byte,
  // which text handling could damage.
  for (int i = 0; i < 32; ++i) key += static_cast<char>(i * 7 + 200);
  ASSERT_EQ(FormatPublicKey(key), keyText(key));
  auto parsed = ParsePublicKey(" \t" + FormatPublicKey(key) + "\r\n ");
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(*parsed, key);
}

TEST(PublicKey, RefusesWithTheRightText) {
  const std::string prefix = "ключ должен начинаться с ed25519:";
  const std::string invalid = "неверный открытый ключ";
  const std::string zero = crypto::base64Encode(kZeroKey);  // 43 letters and one "="
  std::string unusedBitsSet = zero;
  // The 43rd letter carries the last 4 of the 256 key bits and 2 unused ones. 'B' sets an unused
  // bit, so a lenient decoder would accept a second text for the same key.
  unusedBitsSet[42] = 'B';
  // The first three texts fail at the prefix, the others after it. The space behind the colon
  // stays, because only the ends of the whole text are trimmed.
  const std::pair<std::string, std::string> cases[] = {
      {"ED25519:" + crypto::base64Encode(kZeroKey), prefix},
      {crypto::base64Encode(kZeroKey), prefix},
      {"", prefix},
      {"ed25519:" + crypto::base64Encode(std::string(31, 'k')), invalid},
      {"ed25519:" + crypto::base64Encode(std::string(33, 'k')), invalid},
      {"ed25519:", invalid},
      {"ed25519: " + crypto::base64Encode(kZeroKey), invalid},
      {"ed25519:" + unusedBitsSet, invalid},
      {"ed25519:" + zero.substr(0, 43), invalid},  // padding left off
  };
  for (const auto& [text, want] : cases) {
    auto r = ParsePublicKey(text);
    ASSERT_FALSE(r) << text;
    EXPECT_FALSE(r.error().isKeyed());
    EXPECT_EQ(r.error().key(), want) << text;  // the untranslated source text
    EXPECT_EQ(r.error().message(), want) << text;
  }
}

TEST(KeyID, IsFirstEightDigestBytesInHex) {
  EXPECT_EQ(KeyID(kZeroKey), "66687aadf862bd77");
  EXPECT_EQ(KeyID(std::string(32, '\1')).size(), 16u);
  EXPECT_NE(KeyID(std::string(32, '\1')), KeyID(kZeroKey));
}

}  // namespace
}  // namespace qv::manifest
