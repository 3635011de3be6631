/*
 * Builds object names and checks that a blob's fields agree with its name. ObjectName joins its
 * arguments unchecked; splitName takes a name apart again so that Validate can compare the pieces
 * with Hash, Enc and GZ.
 */
#include "core/manifest/blob.h"

#include <optional>

#include "core/manifest/hash.h"

namespace qv::manifest {

namespace {

bool lowerHex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

struct NameParts {
  std::string_view prefix, hash, tag;
};

// Splits an object name by its pattern; nothing when it does not match.
std::optional<NameParts> splitName(std::string_view name) {
  constexpr std::string_view head = "objects/", tail = ".bin";
  if (!name.starts_with(head) || !name.ends_with(tail)) return std::nullopt;
  // Head ends in "/" and tail starts with ".", so they cannot overlap and the subtraction cannot
  // wrap.
  name = name.substr(head.size(), name.size() - head.size() - tail.size());
  // "xx/" + 64 digits, then optionally "-" + 16 digits
  if (name.size() != 2 + 1 + 64 && name.size() != 2 + 1 + 64 + 1 + 16) return std::nullopt;
  // The length is now 67 or 84, so the fixed positions below are in range.
  if (name[2] != '/') return std::nullopt;
  NameParts p{name.substr(0, 2), name.substr(3, 64), {}};
  if (name.size() > 67) {
    if (name[67] != '-') return std::nullopt;
    p.tag = name.substr(68);
  }
  if (!lowerHex(p.prefix) || !lowerHex(p.hash) || !lowerHex(p.tag)) return std::nullopt;
  return p;
}

}  // namespace

std::string ObjectName(std::string_view hash, std::string_view tag) {
  std::string out = "objects/";
  out += hash.substr(0, 2);
  out += '/';
  out += hash;
  if (!tag.empty()) {
    out += '-';
    out += tag;
  }
  out += ".bin";
  return out;
}

Error Blob::Validate() const {
  auto bad = [&] { return Error::keyed("err.manifest_entry", {"path", Path}); };
  auto parts = splitName(Path);
  if (!parts || !ValidHash(Hash) || parts->hash != Hash || parts->prefix != Hash.substr(0, 2))
    return bad();
  if (Size < 0) return bad();
  // Enc decides the form of the name: plain content has no tag and GZ 0, gzip has a tag and a
  // positive GZ. "zstd" is refused here although Transfer handles it.
  if (Enc.empty()) {
    if (!parts->tag.empty() || GZ != 0) return bad();
  } else if (Enc == "gzip") {
    if (parts->tag.empty() || GZ <= 0) return bad();
  } else {
    return bad();
  }
  return {};
}

}  // namespace qv::manifest
