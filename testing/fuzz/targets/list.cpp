// File lists as fetched (checked against a reference that matches them): decoding, validation,
// the objects they name, and the canonical text, which must read back byte for byte.

#include "core/manifest/list.h"
#include "core/manifest/hash.h"
#include "core/manifest/path.h"
#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {

namespace {

manifest::Blob refOf(std::string_view data) {
  manifest::Blob ref;
  ref.Path = "objects/list";
  ref.Size = static_cast<std::int64_t>(data.size());
  ref.Hash = manifest::HashBytes(data);
  return ref;
}

}  // namespace

void list(std::string_view data) {
  auto l = manifest::ParseList(data, refOf(data));
  if (!l) {
    (void)l.error().message();
    return;
  }
  for (const auto& f : l->Files) {
    expect(!manifest::CheckPath(f.Path), "a listed path that fails the path rule");
    (void)manifest::Join("/game", f.Path);
  }
  for (const auto& d : l->Delete) expect(!manifest::CheckPath(d), "a deletion outside the rule");
  (void)l->Objects();
  (void)l->Bytes();
  std::string canon = l->Encode();
  auto again = manifest::ParseList(canon, refOf(canon));
  expect(again.has_value(), "the canonical text of a list does not read back");
  if (again) expect(again->Encode() == canon, "the canonical text of a list is not stable");
}

}  // namespace qv::fuzz
