#include "platform/volume.h"

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <fstream>
#include <string>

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

// A file read a moment ago is in memory; the same file after the system was told to drop its
// pages is not (where a disk backs it), and reading it brings it back.
TEST(Volume, InMemoryFollowsThePageCache) {
  fs::path dir = fs::temp_directory_path() / ("qv-inmemory-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  const fs::path file = dir / "data.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, 'q');
    for (int i = 0; i < 4; ++i) out << block;
  }
  std::ofstream(dir / "empty.bin").close();
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  struct Case {
    fs::path path;
    bool want;
  };
  for (const Case& c : {Case{dir / "empty.bin", true}, Case{dir / "missing.bin", false},
                        Case{dir / "folder", false}, Case{dir / "pipe", false}})
    EXPECT_EQ(inMemory(c.path), c.want) << c.path;

  auto readAll = [&] {
    std::ifstream in(file, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(all.size(), 4u << 20);
  };
  readAll();
  EXPECT_TRUE(inMemory(file));

  struct statfs sf {};
  const bool memoryOnly =
      ::statfs(dir.c_str(), &sf) == 0 && (sf.f_type == TMPFS_MAGIC || sf.f_type == RAMFS_MAGIC);
  if (!memoryOnly) {
    ASSERT_TRUE(dropFromMemory(file));
    EXPECT_FALSE(inMemory(file));
    readAll();
    EXPECT_TRUE(inMemory(file));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::platform
