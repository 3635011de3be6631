#include "platform/fileinfo.h"
#include "platform/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileInfo, AgreesWithTheStandardLibraryToTheNanosecond) {
  fs::path dir =
      fs::temp_directory_path() / ("qv-fileinfo-" + std::to_string(qv::platform::processId()));
  fs::create_directories(dir);
  std::ofstream(dir / "f") << "12345";
  // A time with nanoseconds that a coarse clock would not produce.
  auto t = std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
      std::chrono::nanoseconds(1'700'000'000'123'456'789)));
  fs::last_write_time(dir / "f", t);

  std::error_code ec;
  FileInfo fi = fileInfo(dir / "f", ec);
  ASSERT_FALSE(ec);
  EXPECT_TRUE(fi.regular);
  EXPECT_FALSE(fi.dir);
  EXPECT_EQ(fi.size, 5);
#ifndef _WIN32
  // MinGW's runtime sets and reads file times in whole seconds; the agreement below still holds.
  EXPECT_EQ(fi.modNs, 1'700'000'000'123'456'789);
#endif
  auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(dir / "f"));
  EXPECT_EQ(fi.modNs,
            std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count());

  fi = fileInfo(dir, ec);
  ASSERT_FALSE(ec);
  EXPECT_TRUE(fi.dir);

  fileInfo(dir / "missing", ec);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  fileInfo(dir / "f" / "below", ec);  // a file where a folder should be
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  fs::remove_all(dir);
}

// The examiner looks files up from the folder it holds open; every answer must still be the one
// fileInfo gives for the whole path, whatever the order of the paths and whatever stands in the
// way (missing folders, a file where a folder should be, links, a folder without read right).
TEST(FileInfo, FolderExaminerAnswersAsFileInfo) {
  fs::path root =
      fs::temp_directory_path() / ("qv-examiner-" + std::to_string(qv::platform::processId()));
  fs::remove_all(root);
  fs::create_directories(root / "a" / "b");
  fs::create_directories(root / "lookonly");
  std::ofstream(root / "top.bin") << "1";
  std::ofstream(root / "a" / "one.bin") << "22";
  std::ofstream(root / "a" / "b" / "two.bin") << "333";
  std::ofstream(root / "lookonly" / "x.bin") << "4444";
#ifndef _WIN32
  // Making links takes a privilege on Windows (and MinGW's library has no call for it); there
  // the link names below are missing paths for both.
  fs::create_symlink(root / "a" / "one.bin", root / "a" / "link.bin");
  fs::create_symlink(root / "a" / "gone.bin", root / "a" / "dangling.bin");
  fs::create_directory_symlink(root / "a" / "b", root / "a" / "linkdir");
#endif
  // Entered but not listed: a lookup works, opening it for reading would not.
  fs::permissions(root / "lookonly", fs::perms::owner_exec);

  const std::vector<std::string> paths = {
      "top.bin",
      "a/one.bin",
      "a/b/two.bin",
      "a/one.bin",
      "a/missing.bin",
      "a/b",
      "missing/x.bin",
      "missing/y.bin",
      "top.bin/below",
      "a/one.bin/below",
      "a/link.bin",
      "a/dangling.bin",
      "a/linkdir/two.bin",
      "a/b/two.bin",
      "lookonly/x.bin",
      "lookonly/none.bin",
      "a",
      "top.bin",
  };
  FolderExaminer examine(root);
  for (const auto& rel : paths) {
    SCOPED_TRACE(rel);
    std::error_code want, got;
    FileInfo w = fileInfo(root / rel, want);
    FileInfo g = examine.info(rel, got);
    EXPECT_EQ(got, want);
    EXPECT_EQ(g.dir, w.dir);
    EXPECT_EQ(g.regular, w.regular);
    EXPECT_EQ(g.size, w.size);
    EXPECT_EQ(g.modNs, w.modNs);
  }
  fs::permissions(root / "lookonly", fs::perms::owner_all);
  fs::remove_all(root);
}

}  // namespace
}  // namespace qv::platform
