#include "tools/qvpublish/chunks.h"

#include <zstd.h>

#include <fstream>
#include <memory>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/crypto/random.h"
#include "core/crypto/sha256.h"
#include "core/manifest/blob.h"
#include "core/manifest/hash.h"
#include "platform/fs.h"
#include "platform/oserror.h"
#include "tools/qvpublish/store.h"

namespace qv::publish {

namespace fs = std::filesystem;

namespace {

class FileReader : public manifest::Reader {
 public:
  FileReader(std::istream& in, const fs::path& name) : in_(in), name_(name) {}
  Result<std::size_t> read(std::span<char> buf) override {
    in_.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in_.bad()) return fail(Error::text("cannot read " + pathUtf8(name_)));
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::istream& in_;
  const fs::path& name_;
};

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

std::string readAll(const fs::path& p, std::size_t limit) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::string data(limit, '\0');
  in.read(data.data(), static_cast<std::streamsize>(limit));
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

// The file holds exactly these bytes.
bool holds(const fs::path& p, std::string_view bytes) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  if (ec || n != bytes.size()) return false;
  return readAll(p, bytes.size() + 1) == bytes;
}

// A temporary file beside p and a rename: a mirror serving the folder never sees half an object.
// Not synced: a publisher's crash is mended by publishing again, which checks every object.
Error writeObject(const fs::path& p, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) return platform::fileError("create", p.parent_path(), ec);
  auto r = crypto::randomBytes(8);
  if (!r) return r.error();
  const fs::path tmp = p.parent_path() / toPath("." + pathUtf8(p.filename()) + ".tmp-" + hexLower(*r));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      fs::remove(tmp, ec);
      return Error::text("cannot write " + pathUtf8(tmp)).withKind(Kind::Disk);
    }
  }
  if (std::error_code rec = platform::renameReplace(tmp, p)) {
    fs::remove(tmp, ec);
    return platform::fileError("rename", p, rec);
  }
  return {};
}

}  // namespace

Error checkChunkObject(const fs::path& root, const manifest::Chunk& c) {
  const std::string name = c.Object();
  auto named = [&](std::string_view why) { return Error::text(name + ": " + std::string(why)); };
  const fs::path p = root / toPath(name);
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return named("missing");
  auto n = fs::file_size(p, ec);
  if (ec || n != c.Stored)
    return named(std::to_string(ec ? 0 : n) + " bytes, the index says " + std::to_string(c.Stored));
  std::string data = readAll(p, c.Stored);
  std::string plain;
  if (c.Compressed()) {
    std::unique_ptr<ZSTD_DCtx, DCtxFree> d(ZSTD_createDCtx());
    if (!d) return named("zstd: cannot start the decompressor");
    plain.resize(c.Size + 1);
    std::size_t got =
        ZSTD_decompressDCtx(d.get(), plain.data(), plain.size(), data.data(), data.size());
    if (ZSTD_isError(got)) return named(std::string("zstd: ") + ZSTD_getErrorName(got));
    plain.resize(got);
  } else {
    plain = std::move(data);
  }
  if (plain.size() != c.Size)
    return named("content of " + std::to_string(plain.size()) + " bytes, the index says " +
                 std::to_string(c.Size));
  if (crypto::sha256Hex(plain) != c.HashHex()) return named("content does not match its hash");
  return {};
}

Error ChunkStore::putChunk(const manifest::Chunk& c, std::string_view stored) {
  const fs::path p = root_ / toPath(c.Object());
  if (holds(p, stored)) return {};
  // Another zstd build may have compressed the same content to other bytes of the same size.
  if (!checkChunkObject(root_, c)) return {};
  if (Error e = writeObject(p, stored)) return e;
  ++written_;
  return {};
}

Result<IndexRef> ChunkStore::putFile(const fs::path& src) {
  std::ifstream in(src, std::ios::binary);
  if (!in) return fail(Error::text("cannot open " + pathUtf8(src)).withKind(Kind::Disk));
  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx) return fail(Error::text("zstd: cannot start the compressor"));
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kChunkZstdLevel);
  // The size is in the index; a frame without it and without a checksum is what a chunk needs.
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 0);
  std::string out(ZSTD_compressBound(manifest::kChunkMax), '\0');

  manifest::ChunkIndex idx;
  FileReader reader(in, src);
  Error err = manifest::CutStream(reader, [&](std::span<const unsigned char> data) -> Error {
    if (idx.Chunks.size() >= manifest::kMaxChunks) return Error::text("too many chunks");
    manifest::Chunk c;
    const std::string_view plain(reinterpret_cast<const char*>(data.data()), data.size());
    const std::string h = crypto::sha256(plain);
    std::copy(h.begin(), h.end(), c.Hash.begin());
    c.Size = static_cast<std::uint32_t>(data.size());
    c.Stored = c.Size;
    idx.FileSize += static_cast<std::int64_t>(data.size());
    if (auto it = seen_.find(h); it == seen_.end()) {
      std::size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), data.data(), data.size());
      std::string_view stored = plain;
      if (!ZSTD_isError(n) && n < data.size()) {
        stored = std::string_view(out.data(), n);
        c.Stored = static_cast<std::uint32_t>(n);
      }
      if (Error e = putChunk(c, stored)) return e;
      seen_.emplace(h, c.Stored);
      stored_ += c.Stored;
    } else {
      c.Stored = it->second;
    }
    idx.Chunks.push_back(c);
    return {};
  });
  if (err) {
    if (err.message() == "too many chunks") return IndexRef{};
    return fail(err);
  }

  const std::string data = idx.Encode();
  IndexRef ref;
  ref.Hash = manifest::HashBytes(data);
  ref.Size = static_cast<std::int64_t>(data.size());
  ref.Chunks = static_cast<std::int64_t>(idx.Chunks.size());
  const fs::path p = root_ / toPath(manifest::ObjectName(ref.Hash));
  if (!holds(p, data)) {
    if (Error e = writeObject(p, data)) return fail(e);
  }
  ++indexes_;
  indexBytes_ += ref.Size;
  return ref;
}

Error checkChunks(const fs::path& root, const manifest::File& f, std::set<std::string>& checked,
                  std::int64_t& chunkCount) {
  const manifest::Blob ib = f.IndexBlob();
  if (Error e = checkObject(root, ib)) return e;
  auto data = readObject(root, ib);
  if (!data) return data.error();
  auto idx = manifest::ParseChunkIndex(*data, f.Size);
  if (!idx) return Error::text(ib.Path + " (chunk index of " + f.Path + "): " + idx.error().message());
  chunkCount += static_cast<std::int64_t>(idx->Chunks.size());
  for (const auto& c : idx->Chunks) {
    if (!checked.insert(c.Object()).second) continue;
    if (Error e = checkChunkObject(root, c)) return e;
  }
  return {};
}

}  // namespace qv::publish
