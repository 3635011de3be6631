/*
 * Splits content into chunks, stores each under a name made from its hash below the root folder,
 * and writes an index listing them; it can also check such a store. For one file the calls run
 * begin, feed as often as needed, then finish; putFile makes them all. The cutter hands chunks to
 * onChunk on the feeding thread, which hashes them, skips those met before and queues the rest.
 * Worker threads reuse or write the objects and record the stored sizes in seen_, from which
 * finish completes the index. The pool's mutex guards what both sides touch.
 */
#include "tools/qvpublish/chunks.h"

#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// Keeps references to the stream and the path, so both must outlive the reader. A result of 0
// bytes means the end of the file.
class FileReader : public manifest::Reader {
 public:
  FileReader(std::istream& in, const fs::path& name) : in_(in), name_(name) {}
  Result<std::size_t> read(std::span<char> buf) override {
    in_.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // Reaching the end sets the eof and fail bits but not bad, so a last short block is still
    // returned with its length.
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

// Returns at most limit bytes. A file that cannot be opened gives an empty string, so callers
// compare the result with a size or content they expect.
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
  // Asks for one byte more than expected, so a file that grew after its size was taken compares
  // unequal.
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
  const fs::path tmp =
      p.parent_path() / toPath("." + pathUtf8(p.filename()) + ".tmp-" + hexLower(*r));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, because buffered bytes may reach the disk only now and a full disk
    // would show up here.
    out.close();
    if (!out) {
      fs::remove(tmp, ec);
      return Error::text("cannot write " + pathUtf8(tmp)).withKind(Kind::Disk);
    }
  }
  if (std::error_code rec = platform::renameReplace(tmp, p)) {
    // remove overwrites ec, so the rename's own error is kept apart in rec for the message.
    fs::remove(tmp, ec);
    return platform::fileError("rename", p, rec);
  }
  return {};
}

}  // namespace

// Goes from cheap to costly: presence, size on disk, decompression, plain size, hash. An empty
// Error means the object fits the entry. c.Stored matters twice, since it also decides through
// Object() which file is looked at.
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
    // The spare byte lets content one byte too long be reported by its size: with Size 1000, a
    // frame of 1001 bytes unpacks and fails the size test below, while a longer one ends as a zstd
    // error.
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

// The workers: a bounded queue of chunks to compress and store, the first error kept.
struct ChunkStore::Pool {
  struct Job {
    manifest::Chunk chunk;
    std::string bytes;
  };
  // Also guards seen_, stored_ and written_ of the store, which the workers change.
  std::mutex mu;
  // Shared by workers waiting for jobs and the feeding thread waiting for room, hence notify_all
  // at each change. The _any kind is needed for waiting with a stop token.
  std::condition_variable_any cv;
  std::deque<Job> jobs;  // under mu
  std::size_t busy = 0;  // under mu: jobs taken and not finished
  std::size_t cap = 0;
  // Not cleared by begin, so after one failure later waits on this pool return it at once.
  Error err;  // under mu
  std::vector<std::jthread> threads;

  // Waits until at most `most` jobs are queued or running; the first error, if any.
  Error waitFor(std::size_t most) {
    std::unique_lock lk(mu);
    // Running jobs count as well, so waitFor(0) without an error means that each queued chunk has
    // its size in seen_. With an error it returns early, and other jobs may still be running.
    cv.wait(lk, [&] { return err || jobs.size() + busy <= most; });
    return err;
  }
};

// hardware_concurrency may return 0 when the number is unknown; max still gives one worker.
ChunkStore::ChunkStore(fs::path root, int workers)
    : root_(std::move(root)),
      workers_(workers > 0 ? workers
                           : std::max(1, static_cast<int>(std::thread::hardware_concurrency()))) {}

// Jobs still queued are dropped, those already taken are finished. Clearing the vector joins the
// threads while the store's members, which they use, still exist.
ChunkStore::~ChunkStore() {
  if (!pool_) return;
  for (auto& t : pool_->threads) t.request_stop();
  pool_->cv.notify_all();
  pool_->threads.clear();
}

// Called by a worker without the lock held: seen_ lets a hash be queued once, so two workers do
// not write the same chunk. written_ grows only when an object was really written.
Error ChunkStore::putChunk(const manifest::Chunk& c, std::string_view stored) {
  const fs::path p = root_ / toPath(c.Object());
  if (holds(p, stored)) return {};
  // Another zstd build may have compressed the same content to other bytes of the same size.
  if (!checkChunkObject(root_, c)) return {};
  if (Error e = writeObject(p, stored)) return e;
  std::lock_guard lk(pool_->mu);
  ++written_;
  return {};
}

// The threads are started once and serve later files too. Each call resets just the cutter, the
// index and tooMany_; seen_ stays, so files share their chunks.
void ChunkStore::begin() {
  if (!pool_) {
    pool_ = std::make_unique<Pool>();
    // Bounds the memory held in copies of chunks: 4 workers give a cap of 8, at most 4 in work and
    // the others waiting.
    pool_->cap = 2 * static_cast<std::size_t>(workers_);
    for (int i = 0; i < workers_; ++i)
      pool_->threads.emplace_back([this](std::stop_token st) {
        std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
        if (cctx) {
          ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kChunkZstdLevel);
          // The size is in the index; a frame without it and without a checksum is what a chunk
          // needs.
          ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 0);
        }
        std::string out(ZSTD_compressBound(manifest::kChunkMax), '\0');
        Pool& p = *pool_;
        for (;;) {
          Pool::Job job;
          {
            std::unique_lock lk(p.mu);
            p.cv.wait(lk, st, [&] { return !p.jobs.empty(); });
            // The wait also ends on a stop request, even with jobs left in the queue.
            if (st.stop_requested()) return;
            job = std::move(p.jobs.front());
            p.jobs.pop_front();
            ++p.busy;
          }
          manifest::Chunk& c = job.chunk;
          Error e;
          // A chunk an earlier release stored is taken as it is, once it checks: decoding is a
          // fraction of the cost of compressing, and older indexes name that object's size.
          bool kept = false;
          // 0 stands for the compressed form, whose size must be read from disk; c.Size stands for
          // the plain one. For a chunk of 1000 bytes with a .zst file of 400, the first pass
          // checks it with Stored 400; if that fails, the second looks for a plain object of 1000.
          for (std::uint32_t stored : {std::uint32_t{0}, c.Size}) {
            manifest::Chunk old = c;
            if (stored == 0) {
              old.Stored = c.Size - 1;  // any smaller size names the .zst object
              std::error_code ec;
              auto n = fs::file_size(root_ / toPath(old.Object()), ec);
              if (ec || n == 0 || n >= c.Size) continue;
              old.Stored = static_cast<std::uint32_t>(n);
            }
            if (!checkChunkObject(root_, old)) {
              c.Stored = old.Stored;
              kept = true;
              break;
            }
          }
          // A missing compressor matters only here, since a chunk already stored needs none.
          if (!cctx && !kept) e = Error::text("zstd: cannot start the compressor");
          std::string_view stored = job.bytes;
          if (!e && !kept) {
            std::size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), job.bytes.data(),
                                           job.bytes.size());
            // Without a gain the plain bytes are stored and c.Stored stays c.Size: 1000 bytes that
            // compress to 1003 are kept as 1000. A compression error ends the same way.
            if (!ZSTD_isError(n) && n < job.bytes.size()) {
              stored = std::string_view(out.data(), n);
              c.Stored = static_cast<std::uint32_t>(n);
            }
            e = putChunk(c, stored);
          }
          {
            // The job is counted as done and its size recorded under one lock, so finish cannot
            // see an idle pool with a size still absent.
            std::lock_guard lk(p.mu);
            --p.busy;
            if (e && !p.err) p.err = e;
            if (!e) {
              seen_[std::string(reinterpret_cast<const char*>(c.Hash.data()), c.Hash.size())] =
                  c.Stored;
              // Counts reused chunks too, unlike written_.
              stored_ += c.Stored;
            }
          }
          p.cv.notify_all();
        }
      });
  }
  cutter_ = std::make_unique<manifest::Cutter>(
      [this](std::span<const unsigned char> data) { return onChunk(data); });
  idx_ = {};
  tooMany_ = false;
}

Error ChunkStore::onChunk(std::span<const unsigned char> data) {
  // Content past kMaxChunks is swallowed without an error, and finish then answers with an empty
  // IndexRef.
  if (tooMany_) return {};
  if (idx_.Chunks.size() >= manifest::kMaxChunks) {
    tooMany_ = true;
    return {};
  }
  manifest::Chunk c;
  const std::string_view plain(reinterpret_cast<const char*>(data.data()), data.size());
  const std::string h = crypto::sha256(plain);
  std::copy(h.begin(), h.end(), c.Hash.begin());
  c.Size = static_cast<std::uint32_t>(data.size());
  c.Stored = c.Size;
  idx_.FileSize += static_cast<std::int64_t>(data.size());
  // Stored is provisional here; finish replaces it once the workers know the real size. Only the
  // feeding thread touches idx_, so it needs no lock.
  idx_.Chunks.push_back(c);
  {
    std::lock_guard lk(pool_->mu);
    // The first sight of a hash claims it with size 0; a repeat stays in the index but is not
    // queued again.
    if (!seen_.try_emplace(h, 0).second) return {};
  }
  // Only the feeding thread adds jobs, so the room found here is still there when the lock is
  // taken again below.
  if (Error e = pool_->waitFor(pool_->cap - 1)) return e;
  {
    std::lock_guard lk(pool_->mu);
    pool_->jobs.push_back({c, std::string(plain)});
  }
  pool_->cv.notify_all();
  return {};
}

Error ChunkStore::feed(std::string_view bytes) {
  return cutter_->feed({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

Result<IndexRef> ChunkStore::finish() {
  Error err = cutter_->finish();
  cutter_.reset();
  // Waited for after the cutter, whose finish may still queue chunks. An error of the cutter comes
  // first and is not replaced.
  if (Error e = pool_->waitFor(0); e && !err) err = e;
  if (err) return fail(err);
  // Not a failure: the caller must tell this empty reference from a real one.
  if (tooMany_) return IndexRef{};
  {
    std::lock_guard lk(pool_->mu);
    // Sizes are filled in before encoding, because the index's own hash and name depend on them. A
    // chunk that occurs twice gets the same size in both entries.
    for (auto& c : idx_.Chunks)
      c.Stored = seen_.at(std::string(reinterpret_cast<const char*>(c.Hash.data()), c.Hash.size()));
  }

  const std::string data = idx_.Encode();
  IndexRef ref;
  ref.Hash = manifest::HashBytes(data);
  ref.Size = static_cast<std::int64_t>(data.size());
  ref.Chunks = static_cast<std::int64_t>(idx_.Chunks.size());
  const fs::path p = root_ / toPath(manifest::ObjectName(ref.Hash));
  if (!holds(p, data)) {
    if (Error e = writeObject(p, data)) return fail(e);
  }
  // A file met twice is one index.
  if (made_.insert(ref.Hash).second) {
    ++indexes_;
    indexBytes_ += ref.Size;
  }
  return ref;
}

Result<IndexRef> ChunkStore::putFile(const fs::path& src) {
  std::ifstream in(src, std::ios::binary);
  if (!in) return fail(Error::text("cannot open " + pathUtf8(src)).withKind(Kind::Disk));
  begin();
  FileReader reader(in, src);
  std::string buf(1 << 20, '\0');
  for (;;) {
    auto n = reader.read(buf);
    // On failure finish is still called to end the cutter and wait for the pool; its result is
    // dropped in favour of the first error.
    if (!n) {
      (void)finish();
      return fail(n.error());
    }
    if (*n == 0) break;
    if (Error e = feed({buf.data(), *n})) {
      (void)finish();
      return fail(e);
    }
  }
  return finish();
}

// checked is shared between calls, so an object used by several files is read once, while
// chunkCount adds up index entries. Two files of 5 chunks with 3 in common count 10 but check 7.
Error checkChunks(const fs::path& root, const manifest::File& f, std::set<std::string>& checked,
                  std::int64_t& chunkCount) {
  const manifest::Blob ib = f.IndexBlob();
  if (Error e = checkObject(root, ib)) return e;
  auto data = readObject(root, ib);
  if (!data) return data.error();
  auto idx = manifest::ParseChunkIndex(*data, f.Size);
  if (!idx)
    return Error::text(ib.Path + " (chunk index of " + f.Path + "): " + idx.error().message());
  chunkCount += static_cast<std::int64_t>(idx->Chunks.size());
  for (const auto& c : idx->Chunks) {
    if (!checked.insert(c.Object()).second) continue;
    if (Error e = checkChunkObject(root, c)) return e;
  }
  return {};
}

}  // namespace qv::publish
