/*
 * Turns a folder into a sorted list of release paths and tests those paths against the launcher's
 * rules. walk produces the entries that checkFolderPaths takes, and whyRefused puts a refused path
 * into words. plainFileBelow applies walk's rule against links to a single path without listing
 * the folder, and within compares two folders once links are resolved. No state is kept between
 * calls.
 */
#include "tools/qvpublish/gamedir.h"

#include <algorithm>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/manifest/path.h"

namespace qv::publish {

namespace fs = std::filesystem;

namespace {

// Why safePath refused a path, in words an operator can act on.
std::string whyRefused(std::string_view path) {
  if (!validUTF8(path)) return "the name is not valid UTF-8";
  auto segs = split(path, "/");
  // Tested on the first segment only, so data/.launcher does not fail here.
  if (!segs.empty() && equalFold(segs[0], ".launcher"))
    return "the top folder .launcher is the launcher's own";
  for (const auto& seg : segs) {
    // safeSegment makes the decision; the tests after it only find words for it, so a refusal that
    // none of them explains is reported as a device name.
    if (manifest::safeSegment(seg)) continue;
    if (runeCount(seg) > 255) return "\"" + seg + "\" is longer than 255 characters";
    if (seg.ends_with('.') || seg.ends_with(' '))
      return "Windows cannot keep the name \"" + seg + "\": it ends in a dot or a space";
    for (unsigned char c : seg)
      if (c < 32 ||
          std::string_view("<>:|?*\\\"").find(static_cast<char>(c)) != std::string_view::npos)
        return "\"" + seg + "\" holds a character that Windows does not allow in file names";
    return "\"" + seg + "\" is a device name reserved by Windows";
  }
  return {};
}

}  // namespace

Result<std::vector<Walked>> walk(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail(Error::text(pathUtf8(dir) + ": not a folder"));
  std::vector<Walked> out;
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    // symlink_status does not follow a link, so a link shows up as one instead of as its target.
    auto st = e.symlink_status(ec);
    if (ec) break;
    std::string rel = genericUtf8(e.path().lexically_relative(dir));
    if (fs::is_symlink(st))
      return fail(Error::text(pathUtf8(e.path()) +
                              ": is a symbolic link; qvpublish does not follow links - put the "
                              "file or folder itself there"));
    // Folders are entered but not listed, so an empty folder leaves no trace in the result.
    if (fs::is_directory(st)) continue;
    if (!fs::is_regular_file(st))
      return fail(Error::text(pathUtf8(e.path()) + ": not a regular file"));
    auto size = e.file_size(ec);
    if (ec) break;
    out.push_back({rel, e.path(), static_cast<std::int64_t>(size)});
  }
  if (ec) return fail(Error::text(pathUtf8(dir) + ": cannot read the folder: " + ec.message()));
  // Directory order is unspecified; comparing the path strings makes it repeatable and puts "B"
  // before "a".
  std::sort(out.begin(), out.end(),
            [](const Walked& a, const Walked& b) { return a.path < b.path; });
  return out;
}

bool plainFileBelow(const fs::path& dir, const fs::path& rel) {
  // has_root_name catches a Windows path like C:name, which is relative and yet picks its own
  // drive.
  if (rel.empty() || rel.is_absolute() || rel.has_root_name()) return false;
  std::error_code ec;
  fs::path at = dir;
  fs::file_status st;
  for (const auto& part : rel) {
    if (part.empty() || part == "." || part == "..") return false;
    at /= part;
    // Every prefix is tested, because a link in the middle of the path would lead out of dir just
    // as one at its end would.
    st = fs::symlink_status(at, ec);
    if (ec || fs::is_symlink(st)) return false;
  }
  return fs::is_regular_file(st);
}

Error checkFolderPaths(const fs::path& dir, const std::vector<Walked>& files) {
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  Error e = manifest::CheckFiles(paths);
  if (!e) return {};
  std::string text = pathUtf8(dir) + ": " + e.message();
  if (Error bad = findKey(e, "err.bad_path")) {
    const auto& args = bad.args();
    if (args.size() >= 2) {
      std::string why = whyRefused(args[1].str());
      if (!why.empty()) text += " (" + why + ")";
    }
  }
  return Error::text(text);
}

bool within(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // The weak form also takes paths whose last parts do not exist yet.
  fs::path ca = fs::weakly_canonical(a, ec), cb = fs::weakly_canonical(b, ec);
  // Compares whole path elements: /srv/game contains /srv/game/data, but not /srv/game2, where the
  // elements game and game2 differ before a is used up.
  auto [ai, bi] = std::mismatch(ca.begin(), ca.end(), cb.begin(), cb.end());
  // A trailing empty element comes from a trailing separator.
  return ai == ca.end() || (std::next(ai) == ca.end() && ai->empty());
}

}  // namespace qv::publish
