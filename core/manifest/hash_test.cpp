/*
 * Checks that hashing a reader, a stream or a file agrees with hashing the same bytes in one call,
 * and that a source that fails gives an error instead of a digest. Two fakes feed the failure
 * paths: a reader that records the buffers it is handed and can end in a chosen error, and a
 * stream buffer that throws once its bytes run out.
 */
#include "core/manifest/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <streambuf>

namespace qv::manifest {
namespace {

const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Without i / 7 the bytes would repeat every 256 and the full buffers would look alike. With it, a
// byte and the one 262144 places later differ by 73 or 74 modulo 256, so a repeated or swapped
// buffer changes the hash.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + i / 7);
  return s;
}

// Serves data in chunks of at most the asked size, then an error; records every buffer asked.
class ChunkReader : public Reader {
 public:
  ChunkReader(std::string data, Error failAtEnd) : data_(std::move(data)), err_(failAtEnd) {}
  Result<std::size_t> read(std::span<char> buf) override {
    bufs.insert(buf.data());
    sizes.insert(buf.size());
    // An empty err_ makes the end a normal 0; a set one is returned only after the data has been
    // served.
    if (at_ == data_.size()) {
      if (err_) return fail(err_);
      return 0;
    }
    // The 300000 lies above the 262144 bytes HashReader asks for, so there the buffer size is the
    // limit until the last piece.
    std::size_t n = std::min({buf.size(), data_.size() - at_, std::size_t{300000}});
    std::copy_n(data_.data() + at_, n, buf.data());
    at_ += n;
    return n;
  }
  std::set<char*> bufs;
  std::set<std::size_t> sizes;

 private:
  std::string data_;
  std::size_t at_ = 0;
  Error err_;
};

// A stream buffer whose device fails after some bytes, as a file on a bad disk does.
class FailingBuf : public std::streambuf {
 public:
  // The get area points into data_, so these bytes are served without a call to underflow().
  explicit FailingBuf(std::string data) : data_(std::move(data)) {
    setg(data_.data(), data_.data(), data_.data() + data_.size());
  }

 protected:
  // std::istream catches this exception and sets its bad bit, because its exception mask is left
  // at the default.
  int_type underflow() override { throw std::ios_base::failure("device error"); }

 private:
  std::string data_;
};

TEST(Hash, ReaderStreamsLargeInputsThroughOneBuffer) {
  const std::string data = pattern(3 * kHashBuffer + 17);
  std::istringstream in(data);
  HashResult r = HashReader(in);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.hash, HashBytes(data));
  EXPECT_EQ(r.count, static_cast<std::int64_t>(data.size()));

  ChunkReader chunks(data, {});
  r = HashReader(chunks);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.hash, HashBytes(data));
  EXPECT_EQ(chunks.bufs.size(), 1u);  // the same buffer every time
  EXPECT_EQ(chunks.sizes, std::set<std::size_t>{kHashBuffer});

  std::istringstream empty;
  r = HashReader(empty);
  EXPECT_EQ(r.hash, kEmptyHash);
  EXPECT_EQ(r.count, 0);
}

TEST(Hash, ReadErrorGivesTheErrorAndTheCountSoFar) {
  const Error cancelled = Error::text("cancelled");
  // Served as 262144 and then 5 bytes; the third read gives the error, so both pieces are in the
  // count.
  ChunkReader chunks(pattern(kHashBuffer + 5), cancelled);
  HashResult r = HashReader(chunks);
  EXPECT_TRUE(is(r.err, cancelled));
  EXPECT_EQ(r.count, static_cast<std::int64_t>(kHashBuffer + 5));
  EXPECT_TRUE(r.hash.empty());

  FailingBuf buf(pattern(1000));
  std::istream in(&buf);
  r = HashReader(in);
  EXPECT_TRUE(r.err);
  EXPECT_TRUE(r.hash.empty());
}

TEST(Hash, FileHashesRealFilesAndReportsUnreadableOnes) {
  auto dir = std::filesystem::temp_directory_path() /
             ("qv_hash_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const std::string data = pattern(kHashBuffer + 1);
  {
    // The block closes the stream, so the bytes are written out before HashFile opens the file.
    std::ofstream f(dir / "game.pak", std::ios::binary);
    f << data;
  }
  HashResult r = HashFile(dir / "game.pak");
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.hash, HashBytes(data));
  EXPECT_EQ(r.count, static_cast<std::int64_t>(data.size()));

  EXPECT_TRUE(HashFile(dir / "missing.pak").err);
  // A folder opens on some systems but cannot be read: never the hash of an empty file.
  r = HashFile(dir);
  EXPECT_TRUE(r.err);
  EXPECT_NE(r.hash, kEmptyHash);
  std::filesystem::remove_all(dir);
}

TEST(Hash, ValidHash) {
  EXPECT_TRUE(ValidHash(kEmptyHash));
  EXPECT_FALSE(ValidHash(""));
  EXPECT_FALSE(ValidHash(kEmptyHash.substr(1)));
  EXPECT_FALSE(ValidHash(kEmptyHash + "0"));
  std::string upper = kEmptyHash;
  upper[0] = 'E';
  EXPECT_FALSE(ValidHash(upper));
  std::string notHex = kEmptyHash;
  notHex[5] = 'g';
  EXPECT_FALSE(ValidHash(notHex));
}

}  // namespace
}  // namespace qv::manifest
