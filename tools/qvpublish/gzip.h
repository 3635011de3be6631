#pragma once

// gzip as the mirror stores it. Writing is reproducible: one member, level 9, no name, time 0
// and system "unknown", so the bytes depend only on the content and the zlib version. Reading
// accepts exactly one member and nothing after it. Both hash the compressed bytes on the way,
// which gives the tag of a compressed object.

#include <zlib.h>

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/crypto/sha256.h"
#include "core/manifest/hash.h"

namespace qv::publish {

// Compresses into a stream. zlib keeps pointers into this object, so it never moves.
class GzipSink {
 public:
  explicit GzipSink(std::ostream& out);
  ~GzipSink();
  GzipSink(const GzipSink&) = delete;
  GzipSink& operator=(const GzipSink&) = delete;

  Error write(std::string_view data);
  Error finish();
  // Compressed bytes written so far.
  std::int64_t size() const { return size_; }
  // Hash of the compressed bytes; call once, after finish.
  std::string hash() { return sha_.hexDigest(); }

 private:
  Error run(std::string_view data, int flush);

  std::ostream& out_;
  z_stream z_{};
  gz_header head_{};
  bool ok_ = false;
  crypto::Sha256 sha_;
  std::int64_t size_ = 0;
};

// The decompressed content of a gzip stream, for HashReader. zlib keeps pointers into this
// object, so it never moves.
class GunzipReader : public manifest::Reader {
 public:
  explicit GunzipReader(std::istream& in);
  ~GunzipReader() override;
  GunzipReader(const GunzipReader&) = delete;
  GunzipReader& operator=(const GunzipReader&) = delete;

  Result<std::size_t> read(std::span<char> buf) override;

  // Compressed bytes read so far, and their hash (call once, at the end).
  std::int64_t compressedSize() const { return csize_; }
  std::string compressedHash() { return sha_.hexDigest(); }

 private:
  Error refill();

  std::istream& in_;
  std::vector<char> inbuf_;
  z_stream z_{};
  bool ok_ = false;
  bool done_ = false;
  crypto::Sha256 sha_;
  std::int64_t csize_ = 0;
};

}  // namespace qv::publish
