/*
 * Tells what a path is, its size and its modification time, following symbolic links. fileInfo
 * looks up the whole path; FolderExaminer keeps the last folder open and looks names up inside it,
 * which saves walking the same folders for each neighbour. Failures come back in ec with a default
 * FileInfo. Since info() replaces the kept folder and name, one examiner must not serve two
 * threads at once.
 */
#include "platform/fileinfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qv::platform {

namespace {

FileInfo fromStat(const struct stat& st) {
  FileInfo fi;
  fi.dir = S_ISDIR(st.st_mode);
  fi.regular = S_ISREG(st.st_mode);
  fi.size = static_cast<std::int64_t>(st.st_size);
  fi.modNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return fi;
}

void setError(std::error_code& ec) {
  // ENOTDIR means a parent in the path is no folder, so nothing can exist there: callers see plain
  // "not found".
  int e = errno == ENOTDIR ? ENOENT : errno;
  ec = std::error_code(e, std::generic_category());
}

}  // namespace

FileInfo fileInfo(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    setError(ec);
    return {};
  }
  return fromStat(st);
}

FolderExaminer::FolderExaminer(std::filesystem::path root) : root_(std::move(root)) {}

FolderExaminer::~FolderExaminer() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}

FileInfo FolderExaminer::info(std::string_view rel, std::error_code& ec) {
  const auto slash = rel.rfind('/');
  const std::string_view dir =
      slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  // "a/b/c.txt" splits into "a/b" and "c.txt". Without opened_, a first name directly in the root
  // would match the initially empty dir_ and skip the open.
  if (!opened_ || dir != dir_) {
    if (handle_ != -1) ::close(static_cast<int>(std::exchange(handle_, -1)));
    dir_.assign(dir);
    const std::filesystem::path d = dir.empty() ? root_ : root_ / dir_;
    // A handle only for lookups: no read right on the folder needed, as for stat.
    int fd = ::open(d.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    handle_ = fd < 0 ? -1 : fd;
    opened_ = true;
  }
  // A folder that could not be opened gives the whole path's own answer.
  if (handle_ == -1) return fileInfo(root_ / std::filesystem::path(std::string(rel)), ec);
  ec.clear();
  name_.assign(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  struct stat st {};
  if (::fstatat(static_cast<int>(handle_), name_.c_str(), &st, 0) != 0) {
    setError(ec);
    return {};
  }
  return fromStat(st);
}

}  // namespace qv::platform
