#include "platform/fs.h"

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv::platform {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

std::error_code lastError() {
  return {errno, std::generic_category()};
}

}  // namespace

std::FILE* openStream(const std::filesystem::path& path, const char* mode, std::error_code& ec) {
  // "e": close-on-exec, so no child started meanwhile holds the file open (a new build it held
  // for writing could not be started: "Text file busy").
  const std::string m = std::string(mode) + "e";
  std::FILE* f = std::fopen(path.c_str(), m.c_str());
  ec = f ? std::error_code{} : lastError();
  return f;
}

std::error_code removeFile(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_write,
      std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
  if (std::filesystem::remove(path, ec) || !ec) return {};
  if (ec == std::errc::no_such_file_or_directory) return {};
  return ec;
}

std::error_code removeFileOnce(const std::filesystem::path& path) {
  return removeFile(path);
}

Error fileError(std::string_view op, const std::filesystem::path& path, std::error_code ec) {
  return Error::text(std::string(op) + " " + path.string() + ": " + ec.message())
      .withKind(Kind::Disk);
}

namespace {

Error writeSynced(const std::filesystem::path& path, std::string_view data, int flags,
                  mode_t mode) {
  Fd f{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | flags, mode)};
  if (f.fd < 0) return fileError("open", path, lastError());
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(f.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("write", path, lastError());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(f.fd) != 0) return fileError("sync", path, lastError());
  if (::close(f.release()) != 0) return fileError("close", path, lastError());
  return {};
}

}  // namespace

Error writeFileSynced(const std::filesystem::path& path, std::string_view data) {
  return writeSynced(path, data, O_TRUNC, 0666);
}

Error writePrivateFile(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  // A file of our own from the start: whatever held the name (a link above all) goes first.
  std::error_code ec;
  std::filesystem::remove(tmp, ec);
  if (Error e = writeSynced(tmp, data, O_EXCL | O_NOFOLLOW, 0600)) return e;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return fileError("rename", path, ec);
  }
  return {};
}

Error createEmpty(const std::filesystem::path& path, unsigned mode) {
  // Only a file of our own: an existing entry, a link above all, is never opened or emptied.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fileError("open", path, lastError());
  ::close(fd);
  return {};
}

void hide(const std::filesystem::path&) {}

std::error_code renameReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return ec;
}

// No other program can hold a file against a rename here: the same single call.
std::error_code renameReplaceOnce(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
  return renameReplace(from, to);
}

bool ignoresCase(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(dir, ec).lexically_normal();
  if (ec) return false;
  while (p.has_relative_path() && (p.filename().empty() || !fs::exists(p, ec))) p = p.parent_path();
  // The same folder under its name with the letters' case swapped: lookups there ignore case.
  for (; p.has_relative_path(); p = p.parent_path()) {
    std::string name = p.filename().string(), swapped = name;
    for (char& c : swapped) {
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
      else if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    if (swapped == name) continue;
    struct stat a {
    }, b{};
    if (::stat(p.c_str(), &a) != 0) return false;
    if (::stat((p.parent_path() / swapped).c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
  return false;
}

}  // namespace qv::platform
