#include "platform/fileinfo.h"
#include "platform/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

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

}  // namespace
}  // namespace qv::platform
