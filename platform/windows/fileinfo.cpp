/*
 * Reads a path's kind, size and modification time with one attribute query, without opening the
 * file. The result counts only when ec is clear: a failure returns a default FileInfo, with the
 * various missing-path codes merged into no_such_file_or_directory. FolderExaminer joins a
 * relative name to its root and takes the same route.
 */
#include "platform/fileinfo.h"

#include "platform/windows/win.h"

namespace qv::platform {

namespace {
// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochTicks = 116444736000000000LL;
}  // namespace

FileInfo fileInfo(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!::GetFileAttributesExW(win::longPath(path).c_str(), GetFileExInfoStandard, &d)) {
    DWORD code = ::GetLastError();
    // A file where a folder is expected reads as a missing path too (ERROR_DIRECTORY).
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
        code == ERROR_INVALID_NAME || code == ERROR_DIRECTORY || code == ERROR_BAD_NETPATH)
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    else
      ec = std::error_code(static_cast<int>(code), std::system_category());
    return {};
  }
  FileInfo fi;
  fi.dir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  fi.regular = !fi.dir && (d.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  // The size arrives in two 32-bit halves: high 1 and low 0 make 4294967296 bytes.
  fi.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) |
                                      d.nFileSizeLow);
  std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
      d.ftLastWriteTime.dwLowDateTime);
  // One second after the start of 1970 is 10000000 ticks past the epoch, giving 1000000000 ns;
  // earlier times come out negative.
  fi.modNs = (ticks - kEpochTicks) * 100;
  return fi;
}

FolderExaminer::FolderExaminer(std::filesystem::path root) : root_(std::move(root)) {}

FolderExaminer::~FolderExaminer() = default;

FileInfo FolderExaminer::info(std::string_view rel, std::error_code& ec) {
  return fileInfo(root_ / std::filesystem::path(win::wide(rel)), ec);
}

}  // namespace qv::platform
