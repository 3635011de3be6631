#pragma once

// The release description that a signed manifest carries. It names the file lists (and maybe a
// launcher build) by object reference; the files themselves are in the lists.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/bind.h"
#include "core/manifest/blob.h"

namespace qv::manifest {

struct Body {
  std::string ID;  // the server's identifier
  std::int64_t Seq = 0;
  std::string Created;  // RFC 3339 time of publication, as written
  std::string Version;
  std::string Notes;
  std::optional<manifest::Launcher> Launcher;
  std::int64_t MinLauncher = 0;  // lowest launcher build that may install this release
  std::vector<std::string> Mirrors;
  ListRef List;
  std::optional<ListRef> Patch;  // list of the patch install mode
  bool MassDelete = false;       // may delete more than the mass-delete limit allows

  // The first failure, as a keyed error: "err.manifest_broken", "err.manifest_entry" or
  // "err.manifest_launcher".
  Error Validate() const;
  // This build cannot install the release: a newer list format or a higher minimum build.
  bool NeedsNewerLauncher(std::int64_t build) const;

  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("id", s.ID);
    f("seq", s.Seq);
    f("created", s.Created);
    f("version", s.Version);
    f("notes", s.Notes, json::OmitEmpty);
    f("launcher", s.Launcher, json::OmitEmpty);
    f("minLauncher", s.MinLauncher, json::OmitEmpty);
    f("mirrors", s.Mirrors, json::OmitEmpty);
    f("list", s.List);
    f("patch", s.Patch, json::OmitEmpty);
    f("massDelete", s.MassDelete, json::OmitEmpty);
  }
};

// Decodes body bytes as a lenient JSON decoder would (unknown members ignored, names matched
// without regard to case), except that "created" must be an RFC 3339 time. Does not validate.
// Errors: "err.manifest_broken" with err = the syntax, type or time error.
Result<Body> DecodeBody(std::string_view data);

// Compact JSON of the body: the bytes a release signs. An empty Created is written as the zero
// time "0001-01-01T00:00:00Z" so that the text decodes again.
std::string EncodeBody(const Body& body);

// RFC 3339 date and time ("2024-05-01T12:30:00Z", "2024-05-01T15:30:00.25+03:00"): upper-case
// "T" and "Z", a real calendar date, seconds 00-59.
std::optional<std::chrono::sys_seconds> ParseTime(std::string_view text);
// UTC with a "Z", whole seconds.
std::string FormatTime(std::chrono::sys_seconds t);

}  // namespace qv::manifest
