#include "platform/volume.h"

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

TEST(Volume, OnePathsVolumeWhetherOrNotItExists) {
  fs::path dir = fs::temp_directory_path() / ("qv-volume-" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  std::string v = volumeOf(dir);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(volumeOf(dir / "sub"), v);
  EXPECT_EQ(volumeOf(dir / "not" / "yet" / "there"), v);
  EXPECT_EQ(volumeOf("relative/not/there"), volumeOf(fs::current_path()));
  fs::remove_all(dir);
}

TEST(Volume, SeekPenaltyAnswersTrueWhenItCannotAsk) {
  EXPECT_TRUE(seekPenalty(""));
  EXPECT_TRUE(seekPenalty("no such device"));
  EXPECT_TRUE(seekPenalty("../../etc"));
  EXPECT_TRUE(seekPenalty("4095:1048575"));
  EXPECT_FALSE(seekPenalty("memory"));
}

// Memory file systems never seek, and they have no block device to ask.
TEST(Volume, MemoryFileSystemHasNoSeekPenalty) {
  struct statfs sf {};
  if (::statfs("/dev/shm", &sf) != 0 || sf.f_type != TMPFS_MAGIC) GTEST_SKIP() << "no tmpfs";
  EXPECT_EQ(volumeOf("/dev/shm/not-there"), "memory");
  EXPECT_FALSE(seekPenalty(volumeOf("/dev/shm")));
}

}  // namespace
}  // namespace qv::platform
