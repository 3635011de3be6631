/*
 * Validates file lists, writes them in canonical form and reads them back. ParseList compares the
 * raw text with its reference before decoding it, then lets Validate judge the content. Validate,
 * Objects and the object names build on the blobs derived from each file, so a file's hash and
 * compression tag decide which object it is fetched from.
 */
#include "core/manifest/list.h"

#include <algorithm>
#include <limits>

#include "core/json/writer.h"
#include "core/manifest/chunk.h"
#include "core/manifest/decode.h"
#include "core/manifest/hash.h"
#include "core/manifest/path.h"

namespace qv::manifest {

// A single static object, because is() tells errors apart by identity and not by their text.
const Error& ErrNewerListFormat() {
  static const Error e = Error::text("newer list format");
  return e;
}

std::string File::Object() const {
  return ObjectName(Hash, GZH);
}

Blob File::Blob() const {
  manifest::Blob b;
  b.Path = Object();
  b.Size = Size;
  b.Hash = Hash;
  // GZ is copied only with a tag, so a stray size on a plain file has no effect on its blob.
  if (!GZH.empty()) {
    b.Enc = "gzip";
    b.GZ = GZ;
  }
  return b;
}

Blob File::IndexBlob() const {
  manifest::Blob b;
  b.Path = ObjectName(CI);
  b.Size = CS;
  b.Hash = CI;
  return b;
}

Error List::Validate() const {
  // The format is tested before the entries, so a newer list whose entries look invalid here still
  // gives the error that asks for a newer launcher.
  if (Format > kListFormat) return ErrNewerListFormat();
  if (Format != kListFormat) return Error::keyed("err.manifest_format", {"n", Format});
  std::vector<std::string> paths;
  paths.reserve(Files.size());
  for (const auto& f : Files) {
    if (!f.Mode.empty() && f.Mode != "missing")
      return Error::keyed("err.manifest_mode", {"mode", f.Mode, "path", f.Path});
    if (f.Blob().Validate()) return Error::keyed("err.manifest_entry", {"path", f.Path});
    // Either field alone counts as an index and then both must hold: the size has to lie between 1
    // and the limit for a file of this size.
    if ((!f.CI.empty() || f.CS != 0) && (f.CS <= 0 || f.CS > MaxChunkIndexSize(f.Size) ||
                                          f.IndexBlob().Validate()))
      return Error::keyed("err.manifest_entry", {"path", f.Path});
    paths.push_back(f.Path);
  }
  // Paths are checked together after the loop, since duplicates and conflicts need the whole set.
  // A bad entry anywhere is therefore reported before a bad path.
  if (Error e = CheckFiles(paths)) return e;
  for (const auto& p : Delete)
    if (Error e = CheckPath(p)) return e;
  return {};
}

std::string List::Encode() const {
  // Sorting pointers leaves Files in its own order and copies no entries; the stable sort keeps
  // equal paths in their given order.
  std::vector<const File*> files;
  files.reserve(Files.size());
  for (const auto& f : Files) files.push_back(&f);
  std::stable_sort(files.begin(), files.end(),
                   [](const File* a, const File* b) { return a->Path < b->Path; });

  std::string out = "{\"format\":" + std::to_string(Format) + ",\"files\":[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) out += ',';
    out += '\n';
    out += json::write(*files[i]);
  }
  out += "\n]";
  if (!Delete.empty()) {
    auto del = Delete;
    std::sort(del.begin(), del.end());
    out += ",\"delete\":";
    out += json::write(del);
  }
  out += "}\n";
  return out;
}

std::map<std::string, Blob> List::Objects() const {
  std::map<std::string, manifest::Blob> out;
  for (const auto& f : Files) {
    auto b = f.Blob();
    std::string name = b.Path;
    // The name is a separate copy, so the key and the blob can both be moved. For a name already
    // present, the first blob stays.
    out.try_emplace(std::move(name), std::move(b));
  }
  return out;
}

std::int64_t List::Bytes() const {
  // Saturates: a list with absurd sizes must not overflow the sum.
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t n = 0;
  for (const auto& f : Files) {
    // Comparing with max - f.Size avoids the overflowing addition. With two files of the maximum
    // size, the first gives n = max; for the second, max > 0 holds and n stays at max.
    if (f.Size > 0 && n > max - f.Size)
      n = max;
    else if (f.Size < 0 && n < min - f.Size)
      n = min;
    else
      n += f.Size;
  }
  return n;
}

Result<List> ParseList(std::string_view data, const Blob& ref) {
  // The cheap size comparison comes first, so text of the wrong length is refused without being
  // hashed.
  if (static_cast<std::int64_t>(data.size()) != ref.Size || HashBytes(data) != ref.Hash)
    return fail(Error::keyed("err.list_mismatch"));
  auto list = detail::decodeJSON<List>(data);
  if (!list) return list;
  if (Error e = list->Validate()) return fail(e);
  return list;
}

}  // namespace qv::manifest
