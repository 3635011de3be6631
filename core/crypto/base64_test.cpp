#include "core/crypto/base64.h"

#include <gtest/gtest.h>

namespace qv::crypto {
namespace {

TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, coded] : cases) {
    EXPECT_EQ(base64Encode(plain), coded);
    EXPECT_EQ(base64Decode(coded), plain);
  }
  // Every byte value and both high-alphabet letters.
  EXPECT_EQ(base64Encode("\xfb\xff\xbf"), "+/+/");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t n = 0; n <= all.size(); n += 17)
    EXPECT_EQ(base64Decode(base64Encode(all.substr(0, n))), all.substr(0, n));
}

TEST(Base64, StrictDecodingRefuses) {
  const char* bad[] = {
      "Zg",      // no padding
      "Zg=",     // short padding
      "Zm9vY",   // length not a multiple of 4
      "Zm9v\n",  // line break
      "Zm9v\r\nYmFy",
      " Zm9v",  // white space
      "Zm 9v",        "Zm9v\t",
      "-_-_",  // URL-safe alphabet
      "Zm9v_w==",     "Zm9vYg-=",
      "Zg==Zm9v",  // padding in the middle
      "Z=g=",         "=Zm9",     "Zm=v",
      "Z===",  // three "="
      "====",
      "Zh==",  // unused bits set (one byte)
      "Zm9=",  // unused bits set (two bytes)
      "Zm8=Zm8=",
      "Zm9v\xd0\xb0",  // non-ASCII
  };
  for (const char* s : bad) EXPECT_EQ(base64Decode(s), std::nullopt) << s;
  EXPECT_EQ(base64Decode(std::string_view("Zm\0v", 4)), std::nullopt);
  EXPECT_EQ(base64Decode(""), std::string());
}

}  // namespace
}  // namespace qv::crypto
