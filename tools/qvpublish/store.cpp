/*
 * Stores contents under names built from their hashes and reads them back for checking.
 * ObjectStore hashes a source while compressing it, keeps either the gzip or the plain form, and
 * moves a finished temporary file to its final name, since that name is known only once the hash
 * is. TeeReader carries the bytes of one reading to the hasher, the compressor and the caller's
 * sink. An object whose size and hash already match counts as kept, otherwise as written.
 * checkObject and readObject go the other way, from a manifest entry to the bytes on disk.
 */
#include "tools/qvpublish/store.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <memory>
#include <span>
#include <sstream>
#include <thread>
#include <vector>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/crypto/random.h"
#include "core/crypto/sha256.h"
#include "core/manifest/hash.h"
#include "platform/fs.h"
#include "platform/oserror.h"
#include "tools/qvpublish/gzip.h"

namespace qv::publish {

namespace fs = std::filesystem;

namespace {

// Buffer size for readObject, 1 MiB.
constexpr std::size_t kChunk = 1 << 20;

Error ioError(std::string_view what, const fs::path& path) {
  return Error::text(std::string(what) + " " + pathUtf8(path)).withKind(Kind::Disk);
}

// A temporary file that is removed unless it was renamed into place.
class TmpFile {
 public:
  explicit TmpFile(fs::path p) : path_(std::move(p)) {}
  ~TmpFile() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
  TmpFile(const TmpFile&) = delete;
  TmpFile& operator=(const TmpFile&) = delete;
  const fs::path& path() const { return path_; }
  // To be called once the file has been renamed; the empty path tells the destructor there is
  // nothing left to remove.
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// A temporary name beside final; random so that two runs never share one.
Result<fs::path> tmpBeside(const fs::path& final) {
  auto r = crypto::randomBytes(8);
  if (!r) return fail(r.error());
  // Staying in the same folder keeps the later rename within one file system. For manifest.json
  // the name is ".manifest.json.tmp-" and 16 hex digits from the 8 random bytes.
  return final.parent_path() / toPath("." + pathUtf8(final.filename()) + ".tmp-" + hexLower(*r));
}

// Feeds what it reads to the hasher and on to a compressor and/or a plain copy.
class TeeReader : public manifest::Reader {
 public:
  TeeReader(std::istream& in, const fs::path& name) : in_(in), name_(name) {}

  // Borrowed, not owned. read sets it to null when it gives up, and putFile looks at it afterwards
  // to learn whether the compressed output is complete.
  GzipSink* gz = nullptr;
  std::ostream* plain = nullptr;
  std::int64_t giveUpAt = -1;  // drop the compressor once its output reaches this size
  const ObjectStore::OnRead* onRead = nullptr;
  const ObjectStore::Sink* also = nullptr;

  Result<std::size_t> read(std::span<char> buf) override {
    in_.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in_.bad()) return fail(ioError("cannot read", name_));
    auto n = static_cast<std::size_t>(in_.gcount());
    if (n == 0) return 0;
    std::string_view chunk(buf.data(), n);
    if (gz) {
      if (Error e = gz->write(chunk)) return fail(e);
      // Equal size already counts as no gain: with giveUpAt 1000, compression stops once the
      // output reaches 1000 bytes. Only the compressor is dropped; hashing and the sink go on to
      // the end of the file. The default of -1 never gives up.
      if (giveUpAt >= 0 && gz->size() >= giveUpAt) gz = nullptr;
    }
    if (plain) {
      plain->write(chunk.data(), static_cast<std::streamsize>(n));
      if (!*plain) return fail(Error::text("cannot write a copy of " + pathUtf8(name_)));
    }
    // Both the pointer and the function it points to may be empty, as when putFile is called
    // without alsoTo.
    if (also && *also)
      if (Error e = (*also)(chunk)) return fail(e);
    if (onRead && *onRead) (*onRead)(static_cast<std::int64_t>(n));
    return n;
  }

 private:
  std::istream& in_;
  // A reference, so the caller's path must outlive the reader.
  const fs::path& name_;
};

// The file at p has exactly size bytes whose SHA-256 is hash.
bool sameContent(const fs::path& p, std::int64_t size, const std::string& hash) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  auto n = fs::file_size(p, ec);
  // The cheap size comparison comes first, so a file of another length is never read and hashed.
  if (ec || static_cast<std::int64_t>(n) != size) return false;
  auto h = manifest::HashFile(p);
  return !h.err && h.hash == hash;
}

Error openFailed(const fs::path& p) {
  // Tells an absent file from one that is there but cannot be opened, so that the message says
  // which.
  std::error_code ec;
  if (!fs::exists(p, ec)) return Error::text("missing").withKind(Kind::Disk);
  return ioError("cannot open", p);
}

}  // namespace

std::optional<GzipMode> parseGzipMode(std::string_view text) {
  if (text == "auto") return GzipMode::Auto;
  if (text == "always") return GzipMode::Always;
  if (text == "never") return GzipMode::Never;
  return std::nullopt;
}

std::string gzipTag(std::string_view compressedHash) {
  return std::string(compressedHash.substr(0, 16));
}

// Tag decides the form: when it is empty, Enc and GZ keep their defaults and the path has no
// suffix. Size and Hash describe the uncompressed content in both cases.
manifest::Blob Stored::blob() const {
  manifest::Blob b;
  b.Path = manifest::ObjectName(Hash, Tag);
  b.Size = Size;
  b.Hash = Hash;
  if (!Tag.empty()) {
    b.Enc = "gzip";
    b.GZ = GZ;
  }
  return b;
}

// Replaces to with from. On Windows a file that someone reads, as a mirror serving manifest.json
// from the release folder, cannot be replaced until they let go (access denied or a sharing
// violation); a response takes moments, so the rename is tried again for up to five seconds.
std::error_code replaceWaiting(const fs::path& from, const fs::path& to) {
  using namespace std::chrono_literals;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    std::error_code ec = platform::renameReplace(from, to);
    int n = ec ? platform::windowsErrorNumber(ec) : 0;
    // Success gives n = 0 and returns here too, as does any error other than 5 (access denied) and
    // 32 (sharing violation). Once the deadline has passed, the last error goes to the caller.
    if ((n != 5 && n != 32) || std::chrono::steady_clock::now() >= deadline) return ec;
    std::this_thread::sleep_for(50ms);
  }
}

Error writeAtomic(const fs::path& path, std::string_view data) {
  auto tmp = tmpBeside(path);
  if (!tmp) return tmp.error();
  // The guard exists before the first byte is written, so a failed write or rename leaves no
  // temporary file behind.
  TmpFile guard(*tmp);
  if (Error e = platform::writeFileSynced(*tmp, data)) return e;
  if (std::error_code ec = replaceWaiting(*tmp, path))
    return platform::fileError("rename", path, ec);
  guard.release();
  return {};
}

ObjectStore::ObjectStore(fs::path root, GzipMode mode, OnRead onRead)
    : root_(std::move(root)), mode_(mode), onRead_(std::move(onRead)) {}

// Returns true when tmp was moved to final, false when final already held the right bytes and tmp
// is still there. The caller must release its guard only on true; on false the guard has to remove
// the leftover.
Result<bool> ObjectStore::place(const fs::path& tmp, const fs::path& final, std::int64_t size,
                                const std::string& hash) {
  if (sameContent(final, size, hash)) {
    ++kept_;
    return false;
  }
  // Also reached when final exists with wrong content, which is then replaced.
  if (std::error_code ec = replaceWaiting(tmp, final))
    return fail(platform::fileError("rename", final, ec));
  ++written_;
  return true;
}

Result<Stored> ObjectStore::putFile(const fs::path& src, std::int64_t sizeHint,
                                    const Sink& alsoTo) {
  std::error_code ec;
  // Needed before any hash is known, because the compressed temporary file is written directly in
  // this folder.
  fs::create_directories(root_ / "objects", ec);
  if (ec) return fail(platform::fileError("create", root_ / "objects", ec));

  std::ifstream in(src, std::ios::binary);
  if (!in) return fail(ioError("cannot open", src));

  // The compressed variant is written while the file is hashed; gzip of nothing is never
  // smaller than nothing.
  std::optional<TmpFile> gzTmp;
  // Declaration order matters on early returns: gz is destroyed first, then the stream it writes
  // to, and gzTmp last, so the file is closed before it is removed.
  std::ofstream gzOut;
  std::unique_ptr<GzipSink> gz;
  if (mode_ == GzipMode::Always || (mode_ == GzipMode::Auto && sizeHint > 0)) {
    auto t = tmpBeside(root_ / "objects" / "gz");
    if (!t) return fail(t.error());
    gzTmp.emplace(*t);
    gzOut.open(*t, std::ios::binary | std::ios::trunc);
    if (!gzOut) return fail(ioError("cannot create", *t));
    gz = std::make_unique<GzipSink>(gzOut);
  }

  TeeReader tee(in, src);
  tee.gz = gz.get();
  // Set for Auto only; Always keeps the compressor whatever the output size.
  if (mode_ == GzipMode::Auto) tee.giveUpAt = sizeHint;
  tee.onRead = &onRead_;
  tee.also = &alsoTo;
  // This one call drives the whole first pass: the hasher pulls through tee, which feeds the
  // compressor and alsoTo on the way.
  manifest::HashResult h = manifest::HashReader(tee);
  if (h.err) return fail(h.err);
  in.close();

  Stored s{h.hash, h.count, "", 0};
  // Tests tee.gz rather than gz, which still points to a sink when compression was abandoned and
  // its output is incomplete.
  if (tee.gz) {
    if (Error e = gz->finish()) return fail(e);
    gzOut.close();
    if (!gzOut) return fail(ioError("cannot write", gzTmp->path()));
    // Compared again after finish, which may add bytes, and against the size really read instead
    // of the hint. If 1000 bytes had given 990 before finish and 1005 after it, the plain form
    // would be stored.
    if (mode_ == GzipMode::Always || gz->size() < s.Size) {
      std::string chash = gz->hash();
      s.Tag = gzipTag(chash);
      s.GZ = gz->size();
      fs::path final = root_ / manifest::ObjectName(s.Hash, s.Tag);
      fs::create_directories(final.parent_path(), ec);
      if (ec) return fail(platform::fileError("create", final.parent_path(), ec));
      auto placed = place(gzTmp->path(), final, s.GZ, chash);
      if (!placed) return fail(placed.error());
      if (*placed) gzTmp->release();
      return s;
    }
  }
  // From here on the object is stored plain, so the compressor goes first, then its stream, then
  // the unused temporary file.
  gz.reset();
  gzOut.close();
  gzTmp.reset();

  fs::path final = root_ / manifest::ObjectName(s.Hash);
  // Checked before copying to spare the second reading of the source when the object is already
  // there.
  if (sameContent(final, s.Size, s.Hash)) {
    ++kept_;
    return s;
  }
  fs::create_directories(final.parent_path(), ec);
  if (ec) return fail(platform::fileError("create", final.parent_path(), ec));
  auto t = tmpBeside(final);
  if (!t) return fail(t.error());
  TmpFile plainTmp(*t);
  {
    // The inner block closes both streams before place renames the file.
    std::ifstream again(src, std::ios::binary);
    if (!again) return fail(ioError("cannot open", src));
    std::ofstream out(*t, std::ios::binary | std::ios::trunc);
    if (!out) return fail(ioError("cannot create", *t));
    TeeReader copy(again, src);
    copy.plain = &out;
    manifest::HashResult c = manifest::HashReader(copy);
    if (c.err) return fail(c.err);
    out.close();
    if (!out) return fail(ioError("cannot write", *t));
    // The copy must be the content that was hashed, or the list would lie about it.
    if (c.hash != s.Hash || c.count != s.Size)
      return fail(Error::text(pathUtf8(src) + " changed while it was being published"));
  }
  auto placed = place(*t, final, s.Size, s.Hash);
  if (!placed) return fail(placed.error());
  if (*placed) plainTmp.release();
  return s;
}

Result<Stored> ObjectStore::putBytes(std::string_view data) {
  Stored s{manifest::HashBytes(data), static_cast<std::int64_t>(data.size()), "", 0};
  std::string bytes(data);
  // Hash of the bytes that will be on disk. It differs from s.Hash, which stays that of the
  // uncompressed content, once the gzip form is chosen below.
  std::string objectHash = s.Hash;
  if (mode_ == GzipMode::Always || (mode_ == GzipMode::Auto && !data.empty())) {
    std::ostringstream out;
    GzipSink gz(out);
    if (Error e = gz.write(data)) return fail(e);
    if (Error e = gz.finish()) return fail(e);
    // Auto needs a real gain: 20 bytes that compress to 20 or more are stored plain, and bytes
    // keeps the original data.
    if (mode_ == GzipMode::Always || gz.size() < s.Size) {
      objectHash = gz.hash();
      s.Tag = gzipTag(objectHash);
      s.GZ = gz.size();
      bytes = std::move(out).str();
    }
  }
  fs::path final = root_ / manifest::ObjectName(s.Hash, s.Tag);
  if (sameContent(final, static_cast<std::int64_t>(bytes.size()), objectHash)) {
    ++kept_;
    return s;
  }
  std::error_code ec;
  fs::create_directories(final.parent_path(), ec);
  if (ec) return fail(platform::fileError("create", final.parent_path(), ec));
  if (Error e = writeAtomic(final, bytes)) return fail(e);
  ++written_;
  return s;
}

// Goes from cheap to costly: the entry itself, the file's presence, its size on disk, and only
// then a full reading for the content's length and hash. The first mismatch is the one reported.
Error checkObject(const fs::path& root, const manifest::Blob& b) {
  auto named = [&](Error cause) { return Error::text(b.Path + ": " + cause.message()); };
  // Validated before b.Path is joined to root and before the tag is cut out of it.
  if (Error e = b.Validate()) return e;
  fs::path p = root / b.Path;
  std::ifstream in(p, std::ios::binary);
  if (!in) return named(openFailed(p));
  std::error_code ec;
  auto onDisk = static_cast<std::int64_t>(fs::file_size(p, ec));
  if (ec) return named(ioError("cannot read", p));
  if (onDisk != b.Transfer())
    return named(Error::text(std::to_string(onDisk) + " bytes, the reference says " +
                             std::to_string(b.Transfer())));

  manifest::HashResult h;
  // Both stay empty for a plain object, so the comparison at the end passes.
  std::string tag, ctag;
  if (b.Enc == "gzip") {
    GunzipReader gz(in);
    h = manifest::HashReader(gz);
    if (!h.err) {
      ctag = gzipTag(gz.compressedHash());
      // The tag follows the last dash: a name ending in "-0123456789abcdef.bin" yields
      // "0123456789abcdef".
      auto dash = b.Path.rfind('-');
      tag = b.Path.substr(dash + 1, 16);
    }
  } else {
    h = manifest::HashReader(in);
  }
  if (h.err) return named(h.err);
  if (h.count != b.Size)
    return named(Error::text("content of " + std::to_string(h.count) +
                             " bytes, the reference says " + std::to_string(b.Size)));
  if (h.hash != b.Hash)
    return named(Error::text("content hash " + h.hash + ", the reference says " + b.Hash));
  if (tag != ctag)
    return named(Error::text("compressed bytes do not match the tag " + tag + " in the name"));
  return {};
}

Result<std::string> readObject(const fs::path& root, const manifest::Blob& b) {
  auto named = [&](Error cause) { return Error::text(b.Path + ": " + cause.message()); };
  fs::path p = root / b.Path;
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail(named(openFailed(p)));
  // The extra byte makes an oversized object visible: with b.Size 10 the limit is 11, so a 15-byte
  // content comes back as 11 bytes and fails the caller's size check. The clamp turns a negative
  // size into 0 and caps the limit at 4 GiB plus one.
  const std::size_t limit =
      static_cast<std::size_t>(std::clamp<std::int64_t>(b.Size, 0, 1ll << 32)) + 1;
  std::string out;
  std::vector<char> buf(kChunk);
  std::unique_ptr<GunzipReader> gz;
  if (b.Enc == "gzip") gz = std::make_unique<GunzipReader>(in);
  while (out.size() < limit) {
    std::size_t n = 0;
    if (gz) {
      auto r = gz->read(std::span<char>(buf.data(), std::min(buf.size(), limit - out.size())));
      if (!r) return fail(named(r.error()));
      n = *r;
    } else {
      // A short last read sets eof and fail but not bad, so its bytes still count; the next round
      // gets 0 and ends the loop.
      in.read(buf.data(), static_cast<std::streamsize>(std::min(buf.size(), limit - out.size())));
      if (in.bad()) return fail(named(ioError("cannot read", p)));
      n = static_cast<std::size_t>(in.gcount());
    }
    if (n == 0) break;
    out.append(buf.data(), n);
  }
  return out;
}

}  // namespace qv::publish
