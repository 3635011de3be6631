/*
 * Measures the space open to unprivileged users, climbing from the given path to the nearest
 * ancestor that statvfs accepts, so a folder yet to be made still gets an answer. Paths compare
 * byte for byte.
 */
#include "platform/disk.h"

#include <sys/statvfs.h>

namespace qv::platform {

std::int64_t diskFree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return -1;
  for (;;) {
    struct statvfs st {};
    if (::statvfs(p.c_str(), &st) == 0)
      return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
    if (!p.has_relative_path()) return -1;
    p = p.parent_path();
  }
}

}  // namespace qv::platform

namespace qv::platform {

bool samePath(const std::string& a, const std::string& b) {
  return a == b;
}

}  // namespace qv::platform
