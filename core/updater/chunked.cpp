// Large files rebuilt from chunks: the chunks the present version of a file already holds are
// read from it, only the others come from the mirrors, and the new file is assembled in the
// temporary folder, checked whole and placed like a downloaded object.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/crypto/sha256.h"
#include "core/http/transport.h"
#include "core/manifest/hash.h"
#include "core/manifest/path.h"
#include "core/updater/plan.h"
#include "core/updater/updater.h"
#include "platform/file.h"
#include "platform/fileinfo.h"
#include "platform/fs.h"

namespace qv::updater {

namespace {

using RawHash = std::array<unsigned char, 32>;

struct RawHashOf {
  std::size_t operator()(const RawHash& h) const noexcept {
    std::size_t v;
    std::memcpy(&v, h.data(), sizeof v);  // already uniform: a hash
    return v;
  }
};

// A chunk of the present file.
struct localChunk {
  std::int64_t offset = 0;
  std::uint32_t size = 0;
};
using localMap = std::unordered_map<RawHash, localChunk, RawHashOf>;

class fileReader : public manifest::Reader {
 public:
  fileReader(const platform::File& f, std::stop_token st) : f_(f), st_(std::move(st)) {}
  Result<std::size_t> read(std::span<char> buf) override {
    if (st_.stop_requested()) return fail(http::errCanceled);
    auto n = f_.readAt(buf.data(), buf.size(), offset_);
    if (n) offset_ += *n;
    return n;
  }

 private:
  const platform::File& f_;
  std::stop_token st_;
  std::uint64_t offset_ = 0;
};

RawHash rawOf(std::string_view bytes) {
  RawHash h{};
  std::memcpy(h.data(), bytes.data(), std::min(bytes.size(), h.size()));
  return h;
}

// The chunks of the file at p, cut with the format's chunker.
Result<localMap> cutFile(const fs::path& p, std::stop_token st) {
  auto file = platform::File::openRead(p);
  if (!file) return fail(file.error());
  localMap out;
  std::int64_t at = 0;
  fileReader in(*file, st);
  Error e = manifest::CutStream(in, [&](std::span<const unsigned char> c) -> Error {
    const std::string h =
        crypto::sha256(std::string_view(reinterpret_cast<const char*>(c.data()), c.size()));
    out.try_emplace(rawOf(h), localChunk{at, static_cast<std::uint32_t>(c.size())});
    at += static_cast<std::int64_t>(c.size());
    return {};
  });
  if (e) return fail(e);
  return out;
}

localMap mapOf(const manifest::ChunkIndex& idx) {
  localMap out;
  std::int64_t at = 0;
  for (const auto& c : idx.Chunks) {
    out.try_emplace(c.Hash, localChunk{at, c.Size});
    at += c.Size;
  }
  return out;
}

// Reads at most limit bytes of a small file; nothing when it is larger.
std::optional<std::string> readSmallFile(const fs::path& p, std::int64_t limit) {
  auto f = platform::File::openRead(p);
  if (!f) return std::nullopt;
  auto size = f->size();
  if (!size || static_cast<std::int64_t>(*size) > limit) return std::nullopt;
  std::string data(static_cast<std::size_t>(*size), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    auto n = f->readAt(data.data() + got, data.size() - got, got);
    if (!n || *n == 0) return std::nullopt;
    got += *n;
  }
  return data;
}

std::int64_t sizeOf(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? -1 : static_cast<std::int64_t>(n);
}

// The file at p holds f's content: its size and hash as read back from the disk.
Error checkOnDisk(const fs::path& p, const manifest::File& f, std::stop_token st) {
  auto file = platform::File::openRead(p);
  if (!file) return diskErr(file.error());
  auto size = file->size();
  if (!size) return diskErr(size.error());
  if (static_cast<std::int64_t>(*size) != f.Size) return ErrBadData();
  fileReader in(*file, st);
  manifest::HashResult h = manifest::HashReader(in);
  if (h.err) return st.stop_requested() ? http::errCanceled : diskErr(h.err);
  if (h.count != f.Size || h.hash != f.Hash) return ErrBadData();
  return {};
}

// The job that fetches f's chunk index into a temporary named for f's own destination as well
// as the index: two files of one content fetch their index at once without sharing a file.
job indexJob(const manifest::File& f, const fs::path& root, const fs::path& tmp) {
  job named;
  named.blob.Hash = f.CI;
  named.dest = pathUtf8(manifest::Join(root, f.Path));
  job j;
  j.blob = f.IndexBlob();
  j.dest = pathUtf8(tmp / toPath("index-" + partID(named)));
  j.label = f.Path;
  j.tmpDir = pathUtf8(tmp);
  j.once = true;
  return j;
}

// The file a chunked file is built in: named for its destination as well as its content, so
// two files of one content never write into each other's, and a later run finds it again.
fs::path buildPath(const manifest::File& f, const fs::path& root, const fs::path& tmp) {
  job named;
  named.blob.Hash = f.Hash;
  named.dest = pathUtf8(manifest::Join(root, f.Path));
  return tmp / toPath(partID(named) + ".build");
}

// Whether bytes [at, at + c.Size) of file are chunk c.
bool holds(const platform::File& file, std::int64_t at, const manifest::Chunk& c, char* buf) {
  auto n = file.readAt(buf, c.Size, static_cast<std::uint64_t>(at));
  if (!n || *n != c.Size) return false;
  return crypto::sha256(std::string_view(buf, c.Size)) ==
         std::string_view(reinterpret_cast<const char*>(c.Hash.data()), c.Hash.size());
}

}  // namespace

fs::path Updater::indexDir() const {
  return toPath(opt.Root) / ".launcher" / "index";
}

void Updater::keepIndex(std::stop_token st, const manifest::File& f) {
  if (f.CI.empty()) return;
  const job j = indexJob(f, toPath(opt.Root), tmpDir());
  const fs::path idxFile = toPath(j.dest);
  tracker tr;  // not part of the plan's bytes
  if (fetch(st, tr, j)) return;
  auto data = readSmallFile(idxFile, f.CS);
  std::error_code ec;
  fs::remove(idxFile, ec);
  if (!data || !manifest::ParseChunkIndex(*data, f.Size)) return;
  fs::create_directories(indexDir(), ec);
  writeAtomic(indexDir() / toPath(f.Hash), *data);
}

Result<std::optional<chunkWork>> Updater::chunkPlan(std::stop_token st, const manifest::File& f,
                                                    bool verify) {
  const fs::path root = toPath(opt.Root);
  const fs::path dest = manifest::Join(root, f.Path);
  std::optional<chunkWork> none;

  // The index, verified by its hash from the signed list, then checked against the file.
  const fs::path tmp = tmpDir();
  const job j = indexJob(f, root, tmp);
  const fs::path idxFile = toPath(j.dest);
  tracker tr;
  if (Error e = fetch(st, tr, j)) {
    if (st.stop_requested()) return fail(http::errCanceled);
    return none;
  }
  auto data = readSmallFile(idxFile, f.CS);
  std::error_code ec;
  fs::remove(idxFile, ec);
  if (!data) return none;
  auto idx = manifest::ParseChunkIndex(*data, f.Size);
  if (!idx) return none;

  // The present version's chunks: from its kept index when the state vouches for the file,
  // else cut from the file itself.
  std::optional<localMap> local;
  if (!verify) {
    platform::FileInfo info = platform::fileInfo(dest, ec);
    std::string hash;
    {
      std::lock_guard lk(mu);
      if (installState)
        if (auto it = installState->Files.find(toLower(f.Path)); it != installState->Files.end())
          if (!ec && it->second.Size == info.size && it->second.Mod == info.modNs)
            hash = it->second.Hash;
    }
    if (manifest::ValidHash(hash)) {
      auto kept = readSmallFile(indexDir() / toPath(hash), manifest::MaxChunkIndexSize(info.size));
      if (kept)
        if (auto old = manifest::ParseChunkIndex(*kept, info.size)) local = mapOf(*old);
    }
  }
  if (!local) {
    auto cut = cutFile(dest, st);
    if (!cut) {
      if (st.stop_requested()) return fail(http::errCanceled);
      return none;
    }
    local = std::move(*cut);
  }

  // A build an interrupted run left: the new chunks already in their places are not fetched
  // again (only those are read).
  std::optional<platform::File> built;
  if (auto b = platform::File::openRead(buildPath(f, root, tmp)))
    if (auto n = b->size(); n && static_cast<std::int64_t>(*n) == f.Size) built = std::move(*b);
  std::unique_ptr<char[]> buf;
  if (built) buf = std::make_unique<char[]>(manifest::kChunkMax);

  chunkWork w;
  w.from.resize(idx->Chunks.size(), -1);
  std::unordered_set<RawHash, RawHashOf> wanted;
  std::int64_t at = 0;
  for (std::size_t i = 0; i < idx->Chunks.size(); at += idx->Chunks[i].Size, ++i) {
    const manifest::Chunk& c = idx->Chunks[i];
    if (auto it = local->find(c.Hash); it != local->end() && it->second.size == c.Size) {
      w.from[i] = it->second.offset;
      continue;
    }
    if (!wanted.insert(c.Hash).second) continue;
    if (built && holds(*built, at, c, buf.get())) continue;
    w.fetch.push_back(static_cast<std::uint32_t>(i));
    w.bytes += c.Stored;
  }
  // Chunks that cost as much as the object are no saving.
  if (w.bytes >= f.Blob().Transfer()) return none;
  w.index = std::move(*idx);
  return std::optional<chunkWork>(std::move(w));
}

Error Updater::fetchChunked(std::stop_token st, tracker& tr, const manifest::File& f,
                            const chunkWork& w) {
  const fs::path root = toPath(opt.Root);
  const fs::path tmp = tmpDir();
  const fs::path dest = manifest::Join(root, f.Path);
  const fs::path out = buildPath(f, root, tmp);
  std::error_code ec;
  fs::create_directories(tmp, ec);
  if (ec) return Error::keyed("err.no_write", {"dir", pathUtf8(root)});

  // Every chunk's place in the new file.
  std::vector<std::int64_t> at(w.index.Chunks.size());
  for (std::size_t i = 1; i < at.size(); ++i) at[i] = at[i - 1] + w.index.Chunks[i - 1].Size;

  // Kept from an earlier run: its fetched chunks are what the plan found there.
  auto built = platform::File::openWrite(out);
  if (!built) return diskErr(built.error());
  if (Error e = built->resize(static_cast<std::uint64_t>(f.Size))) return diskErr(e);

  // A chunk straight into its place: written once, checked as it comes.
  auto chunkJob = [&](std::size_t i) {
    const manifest::Chunk& c = w.index.Chunks[i];
    job j;
    j.blob = c.Blob();
    j.dest = pathUtf8(out);
    j.label = f.Path;
    j.tmpDir = pathUtf8(tmp);
    j.once = true;
    j.into = &*built;
    j.at = at[i];
    return j;
  };

  std::optional<platform::File> present;
  if (std::any_of(w.from.begin(), w.from.end(), [](std::int64_t v) { return v >= 0; })) {
    auto p = platform::File::openRead(dest);
    if (!p) return p.error();
    present = std::move(*p);
  }
  auto buf = std::make_unique<char[]>(manifest::kChunkMax);

  {
    // The missing chunks, a few at once while this thread copies the present file's; the first
    // failure stops the others.
    std::stop_source stop;
    std::stop_callback follow(st, [&stop] { stop.request_stop(); });
    std::atomic<std::size_t> next{0};
    std::mutex errMu;
    Error first;  // under errMu
    auto fail = [&](Error e) {
      std::lock_guard lk(errMu);
      if (!first) first = std::move(e);
      stop.request_stop();
    };
    auto worker = [&] {
      for (;;) {
        std::size_t k = next.fetch_add(1);
        if (k >= w.fetch.size() || stop.stop_requested()) return;
        if (Error e = fetch(stop.get_token(), tr, chunkJob(w.fetch[k]))) return fail(e);
      }
    };
    std::vector<std::jthread> streams;
    const int n = std::min<int>(kChunkStreams, static_cast<int>(w.fetch.size()));
    for (int i = 0; i < n; ++i) streams.emplace_back(worker);

    // The present file's chunks, a run of neighbours at a time. Each is read once and not
    // hashed here: the check of the whole file below finds any that changed since the plan.
    for (std::size_t i = 0; i < w.from.size() && !stop.stop_requested();) {
      if (w.from[i] < 0) {
        ++i;
        continue;
      }
      std::size_t e = i + 1;
      std::int64_t len = w.index.Chunks[i].Size;
      while (e < w.from.size() && w.from[e] == w.from[i] + len) len += w.index.Chunks[e++].Size;
      for (std::int64_t done = 0; done < len;) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(len - done, static_cast<std::int64_t>(manifest::kChunkMax)));
        auto got = present->readAt(buf.get(), want, static_cast<std::uint64_t>(w.from[i] + done));
        if (!got || *got == 0) break;  // shorter than planned: the check finds the gap
        if (Error err = built->writeAt(buf.get(), *got, static_cast<std::uint64_t>(at[i] + done))) {
          fail(diskErr(err));
          break;
        }
        done += static_cast<std::int64_t>(*got);
      }
      i = e;
    }
    streams.clear();
    if (st.stop_requested()) return http::errCanceled;
    if (first) {
      if (is(first, ErrBadData())) {
        built->close();
        fs::remove(out, ec);
      }
      return first;
    }
  }
  present.reset();

  // A chunk the new file holds more than once comes once; its other places are copied from the
  // first.
  {
    std::unordered_map<RawHash, std::size_t, RawHashOf> firstAt;
    for (std::size_t i = 0; i < w.from.size(); ++i) {
      if (w.from[i] >= 0) continue;
      const manifest::Chunk& c = w.index.Chunks[i];
      auto [it, fresh] = firstAt.try_emplace(c.Hash, i);
      if (fresh) continue;
      auto got = built->readAt(buf.get(), c.Size, static_cast<std::uint64_t>(at[it->second]));
      if (!got || *got != c.Size) break;  // the check below says so
      if (Error e = built->writeAt(buf.get(), c.Size, static_cast<std::uint64_t>(at[i])))
        return diskErr(e);
    }
  }

  // What is placed is what the disk holds, not what was handed to it.
  Error checked = checkOnDisk(out, f, st);
  if (is(checked, ErrBadData())) {
    // The present file changed since the plan (or a kept build went bad): its chunks are
    // checked one by one, the wrong ones fetched into place, as long as all chunks together
    // still cost less than the object.
    std::int64_t cost = w.bytes;
    for (std::size_t i = 0; i < at.size(); ++i) {
      if (st.stop_requested()) return http::errCanceled;
      const manifest::Chunk& c = w.index.Chunks[i];
      if (holds(*built, at[i], c, buf.get())) continue;
      cost += c.Stored;
      if (cost >= f.Blob().Transfer()) break;
      if (Error e = fetch(st, tr, chunkJob(i))) {
        if (st.stop_requested()) return http::errCanceled;
        if (!is(e, ErrBadData())) return e;
        break;
      }
    }
    checked = checkOnDisk(out, f, st);
  }
  built->close();
  if (checked) {
    if (st.stop_requested()) return http::errCanceled;
    if (is(checked, ErrBadData())) fs::remove(out, ec);
    return checked;
  }

  std::string previous;
  {
    std::lock_guard lk(mu);
    if (installState)
      if (auto it = installState->Files.find(toLower(f.Path)); it != installState->Files.end())
        previous = it->second.Hash;
  }
  if (Error e = place(pathUtf8(out), pathUtf8(dest), opt.Sleep)) return labelled(f.Path, e);

  platform::FileInfo info = platform::fileInfo(dest, ec);
  if (!ec) {
    std::lock_guard lk(mu);
    if (installState) {
      installState->Files[toLower(f.Path)] = fileState{info.size, info.modNs, f.Hash};
      ++installState->Fetches[toLower(f.Path)];
      dirty = true;
    }
  }
  // The next update knows this file's chunks without reading it.
  fs::create_directories(indexDir(), ec);
  writeAtomic(indexDir() / toPath(f.Hash), w.index.Encode());
  if (manifest::ValidHash(previous) && previous != f.Hash)
    fs::remove(indexDir() / toPath(previous), ec);
  return {};
}

void Updater::pruneIndexes() {
  std::unordered_set<std::string> hashes;
  {
    std::lock_guard lk(mu);
    if (!installState) return;
    for (const auto& [key, fst] : installState->Files) hashes.insert(fst.Hash);
  }
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(indexDir(), ec), end; !ec && it != end; it.increment(ec))
    if (!hashes.contains(pathUtf8(it->path().filename()))) stale.push_back(it->path());
  for (const auto& p : stale) fs::remove(p, ec);
  fs::remove(indexDir(), ec);  // only when empty
}

}  // namespace qv::updater
