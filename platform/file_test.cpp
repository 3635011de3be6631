/*
 * Checks File on real files in a throwaway folder: reads at offsets up to and past the end, four
 * threads writing one file together, resizing, and the errors of failed opens. Each test makes its
 * own Scratch first, whose destructor deletes the folder afterwards. A true Error or a false
 * Result stands for failure.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace qv::platform {
namespace {

struct Scratch {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("qv-file-test-" + std::to_string(std::random_device{}()));
  Scratch() { std::filesystem::create_directories(dir); }
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::filesystem::path operator/(const std::string& name) const { return dir / name; }
};

TEST(File, ReadsAtOffsetsAndStopsAtTheEnd) {
  Scratch d;
  auto p = d / "data.bin";
  std::ofstream(p, std::ios::binary) << "0123456789";
  auto f = File::openRead(p);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->size().value(), 10u);
  char buf[8];
  EXPECT_EQ(f->readAt(buf, 4, 3).value(), 4u);
  EXPECT_EQ(std::string(buf, 4), "3456");
  // Only bytes 7 to 9 are left of the 10, so 3 come back for the 8 asked.
  EXPECT_EQ(f->readAt(buf, 8, 7).value(), 3u);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(f->readAt(buf, 8, 50).value(), 0u);

  // Deleting the file while it is open does not disturb the reader.
  std::filesystem::remove(p);
  EXPECT_EQ(f->readAt(buf, 2, 0).value(), 2u);
  f->close();
  EXPECT_FALSE(f->readAt(buf, 2, 0));
}

TEST(File, WritesAtOffsetsFromSeveralThreadsAndKeepsItsBytes) {
  Scratch d;
  auto p = d / "built.bin";
  {
    auto f = File::openWrite(p);
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_FALSE(f->resize(1 << 20));
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([&f, t] {
        // Thread t owns the 64 KiB pieces t, t+4, t+8 and t+12, so the 16 pieces fill the 1 MiB
        // without overlap and piece k holds the letter 'a' + k % 4.
        const std::string piece(1 << 16, static_cast<char>('a' + t));
        for (int k = t; k < 16; k += 4)
          ASSERT_FALSE(f->writeAt(piece.data(), piece.size(), k << 16));
      });
    for (auto& w : writers) w.join();
  }
  // Opened again for writing: nothing is cut; resize cuts and extends with zeros.
  auto f = File::openWrite(p);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size().value(), 1u << 20);
  std::string all(1 << 20, '\0');
  ASSERT_EQ(f->readAt(all.data(), all.size(), 0).value(), all.size());
  for (int k = 0; k < 16; ++k)
    EXPECT_EQ(all.substr(k << 16, 1 << 16), std::string(1 << 16, static_cast<char>('a' + k % 4)));
  // The cut to 10 drops the old bytes for good, so growing to 12 must show zeros at 10 and 11
  // rather than the former letters.
  ASSERT_FALSE(f->resize(10));
  ASSERT_FALSE(f->resize(12));
  char buf[16];
  ASSERT_EQ(f->readAt(buf, sizeof buf, 0).value(), 12u);
  EXPECT_EQ(std::string(buf, 12), std::string("aaaaaaaaaa\0\0", 12));
  f->close();
  EXPECT_TRUE(f->writeAt("x", 1, 0));
}

TEST(File, OpenFailuresCarryTheSystemError) {
  Scratch d;
  auto missing = d / "missing.bin";
  auto f = File::openRead(missing);
  ASSERT_FALSE(f);
  EXPECT_TRUE(is(f.error(), errNotExist()));
  EXPECT_TRUE(hasKind(f.error(), Kind::Disk));
  EXPECT_EQ(f.error().message(), "open " + missing.string() + ": " + errNotExist().message());

  // Opening a folder must fail too, but not as a missing file, since the path exists.
  auto dir = File::openRead(missing.parent_path());
  ASSERT_FALSE(dir);
  EXPECT_FALSE(is(dir.error(), errNotExist()));
}

}  // namespace
}  // namespace qv::platform
