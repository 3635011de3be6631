#pragma once

// SHA-256 as 64 lower-case hex digits: the one hash of every release file, object and list.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace qv::manifest {

// Hashing streams through one buffer of this size per thread, so memory stays constant for any
// file; a piece this size is still in the processor's cache when the hash reads it.
constexpr std::size_t kHashBuffer = 256 << 10;

// A source of bytes to hash. The updater wraps its files in readers that count progress and
// stop on cancellation; the error a reader returns comes back unchanged from HashReader.
class Reader {
 public:
  virtual ~Reader() = default;
  // Up to buf.size() bytes into buf; 0 only at the end of the stream.
  virtual Result<std::size_t> read(std::span<char> buf) = 0;
};

struct HashResult {
  std::string hash;        // empty when err is set
  std::int64_t count = 0;  // bytes read, also those before an error
  Error err;
};

HashResult HashReader(Reader& in);
// A stream that ends with its bad bit set (a failed read) gives an error; the count then
// leaves out the bytes of the read that failed.
HashResult HashReader(std::istream& in);

// Opens, hashes and closes the file (on every exit).
HashResult HashFile(const std::filesystem::path& path);

std::string HashBytes(std::string_view data);

// Exactly 64 characters, all lower-case hex digits.
bool ValidHash(std::string_view text);

}  // namespace qv::manifest
