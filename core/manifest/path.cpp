/*
 * Decides which release paths may be used and places them under a root folder. A path is split at
 * "/" and judged segment by segment by rules that also fit Windows names, whatever system runs the
 * code. CheckFiles adds the rules that need the whole list, comparing lower-cased paths so that
 * the result also holds on file systems that ignore case.
 */
#include "core/manifest/path.h"

#include <unordered_set>

#include "core/base/paths.h"
#include "core/base/strings.h"

namespace qv::manifest {

namespace {

// Expects a lower-cased name without its extension. The superscript digits take two bytes in
// UTF-8, so those names are 5 bytes long and need the table; com0 to com9 and lpt0 to lpt9 match
// below, while "com10" passes.
bool reservedName(std::string_view s) {
  static const std::unordered_set<std::string_view> names = {
      "con",         "prn",         "aux",         "nul",         "conin$",      "conout$",
      "com\xC2\xB9", "com\xC2\xB2", "com\xC2\xB3", "lpt\xC2\xB9", "lpt\xC2\xB2", "lpt\xC2\xB3",
  };
  if (names.contains(s)) return true;
  return s.size() == 4 && (s.starts_with("com") || s.starts_with("lpt")) && s[3] >= '0' &&
         s[3] <= '9';
}

}  // namespace

bool safeSegment(std::string_view seg) {
  if (seg.empty() || seg == "." || seg == "..") return false;
  // Counts characters, not bytes: 255 two-byte letters still pass.
  if (runeCount(seg) > 255) return false;
  if (seg.back() == '.' || seg.back() == ' ') return false;
  // With a signed char, the bytes of non-ASCII letters would be negative and fail the test for
  // control characters.
  for (unsigned char c : seg) {
    if (c < 32) return false;
    switch (c) {
      case '<':
      case '>':
      case ':':
      case '|':
      case '?':
      case '*':
      case '\\':
      case '"':
        return false;
      default:
        break;
    }
  }
  std::string base = toLower(seg);
  // Windows reserves device names with an extension too: "con .txt" is cut to "con ", loses its
  // space and matches "con".
  if (auto dot = base.find('.'); dot != std::string::npos) base.resize(dot);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  return !reservedName(base);
}

bool safePath(std::string_view path) {
  if (path.empty() || !validUTF8(path) || path.front() == '/') return false;
  auto segs = split(path, "/");
  // Only the first segment is compared, so "data/.launcher/x" is allowed.
  if (equalFold(segs.front(), ".launcher")) return false;
  // A double or trailing slash leaves an empty segment, which safeSegment refuses.
  for (const auto& s : segs)
    if (!safeSegment(s)) return false;
  return true;
}

Error CheckPath(std::string_view path) {
  if (safePath(path)) return {};
  return Error::keyed("err.bad_path", {"path", path});
}

Error CheckFiles(const std::vector<std::string>& paths) {
  std::unordered_set<std::string> seen;
  seen.reserve(paths.size());
  for (const auto& p : paths) {
    if (Error e = CheckPath(p)) return e;
    if (!seen.insert(toLower(p)).second) return Error::keyed("err.manifest_dup", {"path", p});
  }
  // Needs the full set from the first loop, so the order of the paths does not matter:
  // "Maps/x.bin" conflicts with "maps" even when "maps" comes later.
  for (const auto& p : paths) {
    std::string low = toLower(p);
    // Looks up each parent folder in turn: for "a/b/c" first "a", then "a/b".
    for (std::size_t at = low.find('/'); at != std::string::npos; at = low.find('/', at + 1)) {
      if (seen.contains(low.substr(0, at)))
        return Error::keyed("err.manifest_conflict", {"path", p});
    }
  }
  return {};
}

std::filesystem::path Join(const std::filesystem::path& root, std::string_view path) {
  // std::filesystem uses "/" on POSIX and accepts it on Windows, so the release path is
  // appended as it is and the result cleaned.
  return (root / toPath(path)).lexically_normal();
}

}  // namespace qv::manifest
