/*
 * Finds the free space available to the caller at a path that may not exist yet, and compares two
 * path strings by spelling alone, ignoring case and slash direction.
 */
#include "platform/disk.h"

#include "platform/windows/win.h"

namespace qv::platform {

std::int64_t diskFree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return -1;
  for (;;) {
    ULARGE_INTEGER avail{};
    if (::GetDiskFreeSpaceExW(win::longPath(p).c_str(), &avail, nullptr, nullptr))
      return static_cast<std::int64_t>(avail.QuadPart);
    // A folder not created yet fails the query, so the nearest parent that answers is used; at the
    // root nothing is left to try.
    if (!p.has_relative_path()) return -1;
    p = p.parent_path();
  }
}

namespace {
std::wstring folded(const std::string& s) {
  std::wstring w = win::wide(s);
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  if (!w.empty())
    ::CharUpperBuffW(w.data(), static_cast<DWORD>(w.size()));  // NTFS compares upper-cased
  return w;
}
}  // namespace

bool samePath(const std::string& a, const std::string& b) {
  return folded(a) == folded(b);
}

}  // namespace qv::platform
