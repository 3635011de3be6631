#pragma once

// References to content-addressed objects on the mirrors. An object is named by the hash of its
// uncompressed content; a gzip variant adds a 16-hex-digit tag so variants can live side by side:
//   objects/<first two hex digits>/<hash>[-<tag>].bin

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/bind.h"

namespace qv::manifest {

// The object name for content with this hash; a non-empty tag names the gzip variant.
std::string ObjectName(std::string_view hash, std::string_view tag = {});

struct Blob {
  std::string Path;       // object name, relative to a mirror's base URL
  std::int64_t Size = 0;  // uncompressed bytes
  std::string Hash;       // of the uncompressed content
  std::string Enc;        // "" or "gzip"; "zstd" for chunks (chunk.h)
  std::int64_t GZ = 0;    // compressed bytes when Enc is "gzip" or "zstd"

  // Bytes to download.
  std::int64_t Transfer() const { return Enc == "gzip" || Enc == "zstd" ? GZ : Size; }
  // No error, or "err.manifest_entry" with the path.
  Error Validate() const;

  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("path", s.Path);
    f("size", s.Size);
    f("hash", s.Hash);
    f("enc", s.Enc, json::OmitEmpty);
    f("gz", s.GZ, json::OmitEmpty);
  }
};

// A file list; its members sit beside the blob's in one JSON object.
struct ListRef : Blob {
  std::int64_t Format = 0;

  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("format", s.Format);
    Blob::jsonFields(s, f);
  }
};

// A launcher build offered for self-update.
struct Launcher : Blob {
  std::string Name;  // file name of the build
  std::int64_t Build = 0;
  bool Force = false;  // install even when the running build is not older

  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("name", s.Name);
    f("build", s.Build);
    f("force", s.Force, json::OmitEmpty);
    Blob::jsonFields(s, f);
  }
};

}  // namespace qv::manifest
