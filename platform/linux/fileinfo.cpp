#include "platform/fileinfo.h"

#include <sys/stat.h>

#include <cerrno>

namespace qv::platform {

FileInfo fileInfo(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int e = errno == ENOTDIR ? ENOENT : errno;
    ec = std::error_code(e, std::generic_category());
    return {};
  }
  FileInfo fi;
  fi.dir = S_ISDIR(st.st_mode);
  fi.regular = S_ISREG(st.st_mode);
  fi.size = static_cast<std::int64_t>(st.st_size);
  fi.modNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return fi;
}

}  // namespace qv::platform
