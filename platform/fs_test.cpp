#include "platform/fs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <unistd.h>

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

TEST(Fs, WriteFileSyncedReplacesContent) {
  fs::path dir = fs::temp_directory_path() / ("qv-platform-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path p = dir / "a.txt";
  ASSERT_FALSE(writeFileSynced(p, "first, longer"));
  ASSERT_FALSE(writeFileSynced(p, "second"));
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "second");

  Error e = writeFileSynced(dir / "missing" / "b.txt", "x");
  ASSERT_TRUE(e);
  EXPECT_TRUE(hasKind(e, Kind::Disk));
  EXPECT_NE(e.message().find("open "), std::string::npos);
  EXPECT_TRUE(createEmpty(dir / "missing" / "c", 0644));
  EXPECT_FALSE(createEmpty(dir / "c", 0644));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::platform
