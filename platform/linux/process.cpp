#include "platform/process.h"

namespace qv::platform {

std::filesystem::path executablePath(const char* argv0) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return p;
  if (!argv0) return {};
  std::filesystem::path given = std::filesystem::absolute(argv0, ec);
  if (ec) return argv0;
  auto resolved = std::filesystem::canonical(given, ec);
  return ec ? given : resolved;
}

}  // namespace qv::platform
