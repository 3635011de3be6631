/*
 * Checks the path rules one path at a time, then the rules across a list, then the joining with a
 * root folder.
 */
#include "core/manifest/path.h"

#include <gtest/gtest.h>

namespace qv::manifest {
namespace {

TEST(Path, SafePathTable) {
  std::string seg255, seg256;
  // The letter takes two bytes, so seg255 is 510 bytes long and passes only if characters are
  // counted; one more letter makes 256 and fails.
  for (int i = 0; i < 255; ++i) seg255 += "ж";
  seg256 = seg255 + "a";
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"system/qv.exe", true},
      {"com10/x", true},
      {"auxiliary.txt", true},
      {"data/.launcher/x", true},
      {seg255, true},
      {"", false},
      {"/etc/passwd", false},
      {"a//b", false},
      {"a/./b", false},
      {"a/../b", false},
      {"a.", false},
      {"a /b", false},
      {"what?", false},
      {"a\\b", false},
      {"CON", false},
      {"con.txt", false},
      {"con .txt", false},
      {"com0", false},
      {"lpt\xC2\xB2", false},
      {"conin$", false},
      {".LAUNCHER/state.json", false},
      {seg256, false},
      {"bad\xFFutf8", false},
      {"tab\there", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safePath(c.path), c.ok) << c.path;
    // CheckPath must agree with safePath on every row, as an error means a refused path.
    EXPECT_EQ(!CheckPath(c.path), c.ok) << c.path;
  }
  Error e = CheckPath("a/../b");
  EXPECT_EQ(e.key(), "err.bad_path");
}

TEST(Path, CheckFilesDuplicatesAndConflicts) {
  Error dup = CheckFiles({"Data/A.pak", "data/a.PAK"});
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup.key(), "err.manifest_dup");
  // The arguments alternate names and values, so index 1 is the path. The later of the two
  // duplicates is reported.
  EXPECT_EQ(dup.args()[1].str(), "data/a.PAK");

  Error conflict = CheckFiles({"Maps/x.bin", "maps"});
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict.key(), "err.manifest_conflict");
  // The file inside the folder is named, not the file that takes the folder's name.
  EXPECT_EQ(conflict.args()[1].str(), "Maps/x.bin");

  // "ab" begins like the folder "a" but is no conflict, because prefixes are cut only at slashes.
  EXPECT_FALSE(CheckFiles({"a/b", "a/c", "ab"}));
  EXPECT_EQ(CheckFiles({"ok", "../x"}).key(), "err.bad_path");
}

TEST(Path, JoinStaysUnderRoot) {
  EXPECT_EQ(Join("/games/qv", "system/qv.exe"), std::filesystem::path("/games/qv/system/qv.exe"));
  // A trailing slash on the root must not double the separator.
  EXPECT_EQ(Join("/games/qv/", "a"), std::filesystem::path("/games/qv/a"));
}

}  // namespace
}  // namespace qv::manifest
