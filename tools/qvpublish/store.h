#pragma once

// The object tree of a mirror folder, as the release command writes it and inspect checks it:
//   objects/<first two hex digits>/<hash>[-<tag>].bin
// A gzip variant's tag is the first 16 hex digits of the SHA-256 of its compressed bytes, so the
// same content compressed the same way always gets the same name. Compression uses fixed header
// fields (no name, time 0, system "unknown"), so the bytes depend only on the content and the
// zlib version.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/manifest/blob.h"

namespace qv::publish {

enum class GzipMode { Auto, Always, Never };

// "auto", "always" or "never".
std::optional<GzipMode> parseGzipMode(std::string_view text);

// The tag of a compressed variant from the hash of its compressed bytes.
std::string gzipTag(std::string_view compressedHash);

// Writes data to path through a fresh temporary file beside it and a rename, so a reader sees
// either the old file or the new one, never a part.
Error writeAtomic(const std::filesystem::path& path, std::string_view data);

// Where one content went.
struct Stored {
  std::string Hash;  // of the uncompressed content
  std::int64_t Size = 0;
  std::string Tag;      // empty for a plain object
  std::int64_t GZ = 0;  // compressed size when Tag is set

  manifest::Blob blob() const;
};

// Puts contents into root/objects. An object that is already there with the right bytes is
// left alone. Not thread-safe; one store per run.
class ObjectStore {
 public:
  // Told the bytes read from a source file as they are read (for progress).
  using OnRead = std::function<void(std::int64_t bytes)>;

  ObjectStore(std::filesystem::path root, GzipMode mode, OnRead onRead = {});

  // Reads src as a stream (once to hash and compress, once more only to copy a plain object);
  // sizeHint is the size seen when the folder was walked, used to stop compressing early when
  // gzip cannot win. The bytes of the first reading also go to alsoTo, when given (the chunks).
  using Sink = std::function<Error(std::string_view bytes)>;
  Result<Stored> putFile(const std::filesystem::path& src, std::int64_t sizeHint,
                         const Sink& alsoTo = {});
  Result<Stored> putBytes(std::string_view data);

  int written() const { return written_; }
  int kept() const { return kept_; }

 private:
  Result<bool> place(const std::filesystem::path& tmp, const std::filesystem::path& final,
                     std::int64_t size, const std::string& hash);

  std::filesystem::path root_;
  GzipMode mode_;
  OnRead onRead_;
  int written_ = 0;
  int kept_ = 0;
};

// Checks the object of b under root: present, of the transfer size, its content of b's size and
// hash (decompressed for gzip) and, for gzip, the tag in its name. The error names the object.
Error checkObject(const std::filesystem::path& root, const manifest::Blob& b);

// The content of the object of b under root, decompressed; at most b.Size + 1 bytes are kept, so
// a wrong object cannot grow without bound. The caller checks size and hash (ParseList does).
Result<std::string> readObject(const std::filesystem::path& root, const manifest::Blob& b);

}  // namespace qv::publish
