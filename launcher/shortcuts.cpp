/*
 * Searches the shortcut folders and rewrites links that point at the old executable.
 * retargetShortcuts goes through the folders, walk finds the link files, and platform::editLink is
 * given the retarget callback for each; the links it reports true for are counted and summed on
 * the way back. Paths from a link are expanded and normalised before they are compared.
 */
#include "launcher/shortcuts.h"

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "platform/disk.h"
#include "platform/session.h"
#include "platform/shortcut.h"

namespace qv::app {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 3;

std::string normal(const std::string& p) {
  return pathUtf8(toPath(p).lexically_normal());
}

bool isLink(const fs::path& p) {
  std::string ext = pathUtf8(p.extension());
  return !ext.empty() && equalFold(ext, platform::linkExtension());
}

// The start folder has depth 0 and kMaxDepth is 3, so start/a/b/c is still read but start/a/b/c/d
// is not. Symlinked folders are not entered, which keeps a loop of links from being followed.
int walk(const fs::path& dir, int depth, const fs::path& oldExe, const fs::path& newExe,
         const std::function<bool(platform::Link&)>& retarget) {
  int n = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  // A folder that cannot be opened or read further ends the loop through ec instead of throwing,
  // and the count so far is kept.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    const fs::path& p = it->path();
    if (it->is_directory(e2)) {
      if (depth < kMaxDepth && !it->is_symlink(e2))
        n += walk(p, depth + 1, oldExe, newExe, retarget);
    } else if (isLink(p) && platform::editLink(p, retarget)) {
      ++n;
    }
  }
  return n;
}

}  // namespace

std::string expandPercent(std::string_view text) {
  std::string out(text);
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = out.find('%', pos);
    if (open == std::string::npos) break;
    std::size_t close = out.find('%', open + 1);
    if (close == std::string::npos) break;
    std::string value = platform::env(out.substr(open + 1, close - open - 1));
    out.replace(open, close - open + 1, value);
    pos = open + value.size();
  }
  return out;
}

bool samePath(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  // Letter case counts where the file system tells it apart (Linux), not on Windows.
  return platform::samePath(normal(expandPercent(a)), normal(b));
}

int retargetShortcutsIn(const fs::path& start, const fs::path& oldExe, const fs::path& newExe) {
  const std::string o = pathUtf8(oldExe), nw = pathUtf8(newExe);
  auto retarget = [&](platform::Link& l) {
    bool changed = false;
    // The target decides: a link with another target stays as it is, even if its icon comes from
    // the old file.
    if (samePath(l.target(), o)) changed = l.setTarget(nw);
    if (!changed) return false;
    if (samePath(l.tryTarget(), o)) l.setTryTarget(nw);
    auto [icon, index] = l.icon();
    if (samePath(icon, o)) l.setIcon(nw, index);
    return true;
  };
  return walk(start, 0, oldExe, newExe, retarget);
}

int retargetShortcuts(const fs::path& oldExe, const fs::path& newExe, const FolderList& folders) {
  int n = 0;
  for (const auto& f : folders ? folders() : platform::shortcutFolders())
    if (!f.empty()) n += retargetShortcutsIn(f, oldExe, newExe);
  return n;
}

}  // namespace qv::app
