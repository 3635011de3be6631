/*
 * Keeps a POSIX descriptor together with its path text and closes it when the File goes. Reads and
 * writes pass their own offset to the kernel, so calls share no file position. The open functions
 * create a File; afterwards -1 marks one that is closed or moved from, and size, read, write and
 * resize answer EBADF for it. Opening, reading, writing and resizing start again when a signal
 * interrupts them. Failures become disk errors that name the operation and the path.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace qv::platform {

namespace {

Error sysError(int err) {
  if (err == ENOENT) return errNotExist();
  return Error::text(std::error_code(err, std::generic_category()).message());
}

Error opError(const char* op, const std::string& path, int err) {
  return Error::msg("%s %s: %w", {op, path, sysError(err)}).withKind(Kind::Disk);
}

}  // namespace

const Error& errNotExist() {
  static const Error e = Error::text(std::error_code(ENOENT, std::generic_category()).message());
  return e;
}

File::~File() {
  close();
}

// The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
File::File(File&& o) noexcept : handle_(std::exchange(o.handle_, -1)), path_(std::move(o.path_)) {}

File& File::operator=(File&& o) noexcept {
  // Without this test a self-move would close the descriptor and leave the File empty.
  if (this != &o) {
    close();
    handle_ = std::exchange(o.handle_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

Result<File> File::openRead(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(opError("open", path.string(), errno));
  struct stat st {};
  // Opening a folder read-only succeeds on Linux, so the type is checked here, before a caller
  // meets the error at its first read.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(opError("open", path.string(), EISDIR));
  }
  return File(fd, path.string());
}

Result<File> File::openWrite(const std::filesystem::path& path) {
  int fd;
  do {
    // Without O_TRUNC existing content stays; resize() is what shortens a file. O_RDWR lets readAt
    // work on the same File.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(opError("open", path.string(), errno));
  return File(fd, path.string());
}

Result<std::uint64_t> File::size() const {
  struct stat st {};
  if (handle_ == -1) return fail(opError("stat", path_, EBADF));
  if (::fstat(static_cast<int>(handle_), &st) != 0) return fail(opError("stat", path_, errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// A short count is no error: 100 bytes asked at offset 50 of a 120-byte file give 70, then pread
// returns 0 and the loop ends.
Result<std::size_t> File::readAt(char* buf, std::size_t n, std::uint64_t offset) const {
  if (handle_ == -1) return fail(opError("read", path_, EBADF));
  std::size_t done = 0;
  while (done < n) {
    ssize_t r =
        ::pread(static_cast<int>(handle_), buf + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(opError("read", path_, errno));
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

Error File::writeAt(const char* buf, std::size_t n, std::uint64_t offset) const {
  if (handle_ == -1) return opError("write", path_, EBADF);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(static_cast<int>(handle_), buf + done, n - done,
                         static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return opError("write", path_, errno);
    }
    done += static_cast<std::size_t>(r);
  }
  return {};
}

Error File::resize(std::uint64_t size) const {
  if (handle_ == -1) return opError("resize", path_, EBADF);
  int rc;
  do {
    rc = ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? Error{} : opError("resize", path_, errno);
}

void File::close() {
  // The handle becomes -1 before the close, so a second call cannot close a number the process has
  // since reused.
  if (handle_ != -1) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

}  // namespace qv::platform
