#pragma once

// File lists: every file of a release with its size and hash, published as an object in a
// canonical text form so that the same list always has the same hash.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/bind.h"
#include "core/manifest/blob.h"

namespace qv::manifest {

// The list format this launcher reads.
constexpr std::int64_t kListFormat = 3;

// The plain error for a list format above the one this launcher reads; callers test it with
// is() and ask the player for a newer launcher.
const Error& ErrNewerListFormat();

struct File {
  std::string Path;  // inside the game folder, "/"-separated
  std::int64_t Size = 0;
  std::string Hash;
  std::int64_t GZ = 0;  // size of the compressed object; ignored without GZH
  std::string GZH;      // tag of the compressed object; empty for a plain object
  std::string Mode;     // "" or "missing" (installed only when absent)
  // The chunk index of a large file (chunk.h): hash and size of a plain object. Optional keys
  // after "m", which launchers that know no chunks ignore.
  std::string CI;
  std::int64_t CS = 0;

  std::string Object() const;
  manifest::Blob Blob() const;

  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("p", s.Path);
    f("s", s.Size);
    f("h", s.Hash);
    f("z", s.GZ, json::OmitEmpty);
    f("zh", s.GZH, json::OmitEmpty);
    f("m", s.Mode, json::OmitEmpty);
    f("ci", s.CI, json::OmitEmpty);
    f("cs", s.CS, json::OmitEmpty);
  }
  // The chunk index object, when the file has one.
  manifest::Blob IndexBlob() const;
};

struct List {
  std::int64_t Format = 0;
  std::vector<File> Files;
  std::vector<std::string> Delete;  // paths the release removes

  // The first failure: ErrNewerListFormat(), "err.manifest_format", "err.manifest_mode",
  // "err.manifest_entry", or a path error of CheckFiles/CheckPath.
  Error Validate() const;
  // The canonical text: files and deletions sorted by byte order, one file per line.
  std::string Encode() const;
  // One blob per distinct object name, so identical contents are downloaded once.
  std::map<std::string, manifest::Blob> Objects() const;
  // Sum of the file sizes.
  std::int64_t Bytes() const;

  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("format", s.Format);
    f("files", s.Files);
    f("delete", s.Delete, json::OmitEmpty);
  }
};

// Checks data (the uncompressed list object) against its reference, then decodes and validates
// it. Errors: "err.list_mismatch", "err.manifest_broken", or those of List::Validate.
Result<List> ParseList(std::string_view data, const manifest::Blob& ref);

}  // namespace qv::manifest
