/*
 * Checks that asking for zero bytes succeeds with an empty string, and that two 32-byte draws
 * differ.
 */
#include "core/crypto/random.h"

#include <gtest/gtest.h>

namespace qv::crypto {
namespace {

TEST(Random, GivesRequestedSizeAndDiffers) {
  auto none = randomBytes(0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto a = randomBytes(32), b = randomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace qv::crypto
