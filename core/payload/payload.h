#pragma once

// The payload: the zip archive attached to a launcher executable (config.json, program.json and
// the design's files under "public/"), found either as a PE resource RT_RCDATA "QVDATA" or
// behind a 16-byte "QVPAYLD1" trailer, and read with libzip straight from the executable.
//
// Threads: a Reader is a cheap shared handle; Open, ReadFile, Seeker and the accessors may be
// called from any number of threads at once. libzip's archive handle is not thread-safe, so every
// call into it (opening a member, each read) takes the reader's one mutex; reading a member is a
// short critical section, not the whole transfer. Each stream has its own position and belongs to
// one thread at a time. Streams keep the archive alive after the Reader handle is dropped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace qv::payload {

constexpr std::int64_t kDefaultLimit = 64 * 1024 * 1024;   // ReadFile with limit <= 0
constexpr std::uint64_t kMaxArchive = 1024 * 1024 * 1024;  // either placement

// "в файле нет хвоста с настройками": neither placement is present.
const Error& errNoPayload();

enum class Placement { Resource, Trailer };

// Where the archive lies in the executable.
struct Location {
  Placement placement = Placement::Trailer;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Member names that may be reached: 1..200 bytes, "/"-separated, relative, no "\", no empty,
// "." or ".." segments (so lexical cleaning leaves them unchanged).
bool validName(std::string_view name);

struct Member {
  std::string name;
  std::uint64_t size = 0;            // uncompressed
  std::uint64_t compressedSize = 0;  // as stored in the archive
  bool stored = false;               // kept without compression (and unencrypted)
};

// A member's content, read in order.
class Stream {
 public:
  virtual ~Stream() = default;
  // Up to n bytes; 0 at the end.
  virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;
};

enum class Whence { Set, Current, End };

// A member's content with random access.
class SeekStream : public Stream {
 public:
  virtual std::uint64_t size() const = 0;
  // Up to n bytes at offset, not moving the position; fewer only at the end.
  virtual Result<std::size_t> readAt(char* buf, std::size_t n, std::uint64_t offset) = 0;

  Result<std::size_t> read(char* buf, std::size_t n) final;
  // A position past the end is allowed (reads there give 0); one before the start is an error.
  Result<std::uint64_t> seek(std::int64_t offset, Whence whence);

 private:
  std::uint64_t pos_ = 0;
};

// Bytes [offset, offset + length) of s, as a stream of its own (clamped to s's size).
std::unique_ptr<SeekStream> Section(std::unique_ptr<SeekStream> s, std::uint64_t offset,
                                    std::uint64_t length);

struct Opened {
  std::unique_ptr<Stream> stream;
  std::uint64_t size = 0;
};

struct Seekable {
  std::unique_ptr<SeekStream> stream;
  std::uint64_t size = 0;
};

class Reader {
 public:
  // The member's uncompressed content, checked against its CRC at the end. An unknown or
  // unreachable name is "open NAME: <errNotExist>".
  Result<Opened> Open(std::string_view name) const;
  // The whole content. limit <= 0 means kDefaultLimit. A member declared or found larger than
  // the limit is "%s: слишком большой файл" and nothing more is read.
  Result<std::string> ReadFile(std::string_view name, std::int64_t limit) const;
  // For serving: a stored member is a view of its bytes in the source (nothing is copied); a
  // compressed one is read whole with ReadFile under the default limit and served from memory.
  Result<Seekable> Seeker(std::string_view name) const;
  // Closes the executable file when the reader owns one; later reads fail.
  void Close() const;

  const Location& location() const;
  // Reachable members, sorted by name; and the names left out because they fail validName.
  std::vector<Member> members() const;
  const std::vector<std::string>& unreachable() const;

  struct Impl;
  // Opens the archive of a located source (OpenFile and FromBytes).
  static Result<Reader> openArchive(std::shared_ptr<Impl> impl);

 private:
  explicit Reader(std::shared_ptr<Impl> p) : p_(std::move(p)) {}
  std::shared_ptr<Impl> p_;
};

// Opens the executable (read-only, others may read, write and delete it meanwhile), finds the
// payload (resource first, then trailer) and opens the archive. Errors: the system's open error;
// errNoPayload(); "хвост лаунчера испорчен: %w" when the range is not a readable zip.
Result<Reader> OpenFile(const std::filesystem::path& path);
// The same over bytes in memory; the reader keeps them.
Result<Reader> FromBytes(std::string data);

// Finding the placement alone, without opening the archive.
Result<Location> Locate(const std::filesystem::path& path);
std::optional<Location> LocateBytes(std::string_view data);

}  // namespace qv::payload
