#include "core/manifest/hash.h"

#include <fstream>
#include <istream>
#include <memory>
#include <new>

#include "core/base/paths.h"
#include "core/crypto/sha256.h"
#include "platform/memory.h"

namespace qv::manifest {

namespace {

class StreamReader : public Reader {
 public:
  explicit StreamReader(std::istream& in) : in_(in) {}
  Result<std::size_t> read(std::span<char> buf) override {
    if (bad_) return fail(Error::text("read error"));
    if (in_.eof()) return 0;
    if (!in_.good()) return fail(Error::text("stream not readable"));
    in_.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = static_cast<std::size_t>(in_.gcount());
    // A failed read of the file sets the bad bit; the end of the stream only eof and fail.
    if (in_.bad()) {
      bad_ = true;
      if (n == 0) return fail(Error::text("read error"));
    }
    return n;
  }

 private:
  std::istream& in_;
  bool bad_ = false;
};

}  // namespace

// The thread's hashing buffer; the transfer keeps slots 0 and 1 for its copies.
constexpr int kHashSlot = 2;

HashResult HashReader(Reader& in) {
  HashResult out;
  crypto::Sha256 h;
  // Kept by the thread for its next file: memory mapped once, not again for every file.
  char* const buf = platform::threadBuffer(kHashSlot, kHashBuffer);
  if (!buf) throw std::bad_alloc();
  for (;;) {
    auto n = in.read({buf, kHashBuffer});
    if (!n) {
      out.err = n.error();
      return out;
    }
    if (*n == 0) break;
    h.update(buf, *n);
    out.count += static_cast<std::int64_t>(*n);
  }
  out.hash = h.hexDigest();
  return out;
}

HashResult HashReader(std::istream& in) {
  StreamReader r(in);
  return HashReader(r);
}

HashResult HashFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    HashResult out;
    out.err = Error::text("cannot open " + pathUtf8(path));
    return out;
  }
  HashResult out = HashReader(f);
  if (out.err) out.err = Error::text("cannot read " + pathUtf8(path));
  return out;
}

std::string HashBytes(std::string_view data) {
  return crypto::sha256Hex(data);
}

bool ValidHash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace qv::manifest
