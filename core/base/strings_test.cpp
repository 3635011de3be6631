/*
 * Checks the text helpers on ASCII, on multi-byte letters and on bytes that are not UTF-8, mostly
 * by exact expected output.
 */
#include "core/base/strings.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Strings, TrimSpaceUnicode) {
  EXPECT_EQ(trimSpace("  a b \t\r\n"), "a b");
  EXPECT_EQ(trimSpace("\xC2\xA0x\xE3\x80\x80"), "x");  // NBSP, ideographic space
  EXPECT_EQ(trimSpace("   "), "");
  // The Cyrillic letter ends in a continuation byte, so the backward trim has to find its lead
  // byte before judging it.
  EXPECT_EQ(trimSpace("\xD0\xB0"), "\xD0\xB0");
}

TEST(Strings, LowerCases) {
  EXPECT_EQ(toLower("System/QV.EXE"), "system/qv.exe");
  EXPECT_EQ(toLower("ИГРА Ёж Ї"), "игра ёж ї");
  EXPECT_EQ(toLower("ÀÉ"), "àé");
  EXPECT_TRUE(equalFold("GameExe", "gameexe"));
  // An invalid byte passes through untouched and the letters around it are still lowered.
  EXPECT_EQ(toLower("a\xFFZ"), "a\xFFz");
}

TEST(Strings, Utf8Validation) {
  struct Case {
    std::string s;
    bool ok;
  } cases[] = {
      {"plain", true},
      {"привет", true},
      {"\xEF\xBF\xBD", true},
      {"\xE9t\xE9", false},     // Latin-1 bytes
      {"\xC0\x80", false},      // overlong
      {"\xED\xA0\x80", false},  // surrogate
      {"\xF0\x9F\x98", false},  // cut short
      {"\xF0\x9F\x98\x80", true},
  };
  for (const auto& c : cases) EXPECT_EQ(validUTF8(c.s), c.ok) << c.s;
  // Six bytes, three letters: the count is of code points.
  EXPECT_EQ(runeCount("жук"), 3u);
}

TEST(Strings, SplitJoinReplace) {
  EXPECT_EQ(split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(join({"a", "b"}, ", "), "a, b");
  EXPECT_EQ(replaceAll("a\\b\\c", "\\", "/"), "a/b/c");
  EXPECT_EQ(hexLower("\x01\xAB"), "01ab");
}

}  // namespace
}  // namespace qv
