#include "core/base/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Names with letters outside any one ANSI code page must survive the trip to the disk and back.
TEST(Paths, Utf8NamesReachTheDiskUnchanged) {
  const std::string names[] = {
      "plain.txt",
      "Игры/Сервер",                 // Cyrillic
      "ігри ї є ґ",                  // Ukrainian letters
      "日本語 ελληνικά",             // no single code page has both
      "emoji \xF0\x9F\x8E\xAE.pak",  // outside the basic plane: a surrogate pair on Windows
  };
  fs::path root = fs::temp_directory_path() / "qv-paths-test";
  fs::remove_all(root);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(genericUtf8(toPath(name)), name);
    fs::path file = root / toPath(name) / "f.txt";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << name;
    ASSERT_TRUE(fs::exists(file));
    // The folder listing gives the same text back.
    std::string leaf = name.substr(name.rfind('/') + 1), listed;
    for (const auto& e : fs::directory_iterator(file.parent_path().parent_path()))
      if (genericUtf8(e.path().filename()) == leaf) listed = leaf;
    EXPECT_EQ(listed, leaf);
  }
  fs::remove_all(root);
}

TEST(Paths, SeparatorsAndBrokenText) {
  EXPECT_EQ(genericUtf8(toPath("a") / toPath("б")), "a/б");
  if constexpr (fs::path::preferred_separator == '\\') {
    EXPECT_EQ(pathUtf8(toPath("a") / toPath("б")), "a\\б");
    // Bytes that are not UTF-8 have no UTF-16 form; they become U+FFFD rather than failing.
    EXPECT_EQ(pathUtf8(toPath("x\xFFy")), "x\xEF\xBF\xBDy");
    // An unpaired half of a surrogate pair, which Windows allows in names.
    EXPECT_EQ(pathUtf8(fs::path(std::wstring{L'a', wchar_t(0xD800), L'b'})),
              "a\xEF\xBF\xBD"
              "b");
  } else {
    // Linux names are bytes; they pass through as they are.
    EXPECT_EQ(pathUtf8(toPath("x\xFFy")), "x\xFFy");
  }
}

}  // namespace
}  // namespace qv
