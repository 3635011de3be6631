/*
 * Wraps a Win32 file handle in a movable owner whose reads and writes each carry their own offset.
 * Opening retries through win::whileHeld, then keeps the handle as an integer in which -1 means
 * closed; size, read, write and resize check for that before calling the system. Failures become
 * Disk errors naming the operation and path, and the codes for a missing path all share one error
 * value.
 */
#include "platform/file.h"

#include <utility>

#include "core/base/paths.h"
#include "platform/windows/win.h"

namespace qv::platform {

namespace {

bool notExist(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH;
}

Error sysError(DWORD code) {
  if (notExist(code)) return errNotExist();
  return Error::text(win::errorText(code));
}

Error opError(const char* op, const std::string& path, DWORD code) {
  return Error::msg("%s %s: %w", {op, path, sysError(code)}).withKind(Kind::Disk);
}

HANDLE native(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid for
// callers that hold it.
const Error& errNotExist() {
  static const Error e = Error::text(win::errorText(ERROR_FILE_NOT_FOUND));
  return e;
}

File::~File() {
  close();
}

// The source is left at -1, so its destructor closes nothing and the handle keeps a single owner.
File::File(File&& o) noexcept : handle_(std::exchange(o.handle_, -1)), path_(std::move(o.path_)) {}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    // The old handle would leak if it were overwritten; the self check above stops an object from
    // closing the handle it is about to take.
    close();
    handle_ = std::exchange(o.handle_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

// Read, write and delete sharing: the running launcher keeps its own executable open, and the
// self-update must still be able to rename it.
Result<File> File::openRead(const std::filesystem::path& path) {
  std::wstring p = win::longPath(path);
  HANDLE h = INVALID_HANDLE_VALUE;
  // A game file that a scanner holds for a moment is waited for.
  DWORD code = win::whileHeld(p, [&]() -> DWORD {
    h = ::CreateFileW(p.c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
  });
  if (h == INVALID_HANDLE_VALUE) {
    // A folder cannot be opened this way; say so rather than "access denied".
    DWORD a = ::GetFileAttributesW(p.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
      return fail(Error::msg("%s %s: %w", {"open", pathUtf8(path), Error::text("is a directory")})
                      .withKind(Kind::Disk));
    return fail(opError("open", pathUtf8(path), code));
  }
  return File(reinterpret_cast<std::intptr_t>(h), pathUtf8(path));
}

Result<File> File::openWrite(const std::filesystem::path& path) {
  std::wstring p = win::longPath(path);
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD code = win::whileHeld(p, [&]() -> DWORD {
    // Write sharing is left out, so a second openWrite of the same file spends its waits and fails
    // while this one is open. OPEN_ALWAYS creates a missing file and keeps the contents of an
    // existing one.
    h = ::CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
  });
  if (h == INVALID_HANDLE_VALUE) return fail(opError("open", pathUtf8(path), code));
  return File(reinterpret_cast<std::intptr_t>(h), pathUtf8(path));
}

Result<std::uint64_t> File::size() const {
  if (handle_ == -1) return fail(opError("stat", path_, ERROR_INVALID_HANDLE));
  LARGE_INTEGER s{};
  if (!::GetFileSizeEx(native(handle_), &s)) return fail(opError("stat", path_, ::GetLastError()));
  return static_cast<std::uint64_t>(s.QuadPart);
}

// Returns fewer than n bytes only when the file ends first: 10 bytes asked for at offset 95 of a
// 100-byte file give 5, which is no error.
Result<std::size_t> File::readAt(char* buf, std::size_t n, std::uint64_t offset) const {
  if (handle_ == -1) return fail(opError("read", path_, ERROR_INVALID_HANDLE));
  std::size_t done = 0;
  while (done < n) {
    // The offset goes with each call, so threads reading at once do not disturb each other.
    OVERLAPPED ov{};
    std::uint64_t at = offset + done;
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    // ReadFile counts in 32 bits, so large requests go in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three calls.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(native(handle_), buf + done, want, &got, &ov)) {
      DWORD code = ::GetLastError();
      // With an OVERLAPPED offset, a read starting at the end of the file fails with this code
      // instead of succeeding with zero bytes.
      if (code == ERROR_HANDLE_EOF) break;
      return fail(opError("read", path_, code));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

// Writing past the end extends the file. After a failure the pieces already written stay in it, so
// an error does not mean the file is unchanged.
Error File::writeAt(const char* buf, std::size_t n, std::uint64_t offset) const {
  if (handle_ == -1) return opError("write", path_, ERROR_INVALID_HANDLE);
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED ov{};
    std::uint64_t at = offset + done;
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(native(handle_), buf + done, want, &put, &ov))
      return opError("write", path_, ::GetLastError());
    done += put;
  }
  return {};
}

Error File::resize(std::uint64_t size) const {
  if (handle_ == -1) return opError("resize", path_, ERROR_INVALID_HANDLE);
  // Sets the length by handle, with no seek, so it does not depend on the file position. A smaller
  // size cuts off the tail.
  FILE_END_OF_FILE_INFO eof{};
  eof.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(native(handle_), FileEndOfFileInfo, &eof, sizeof eof))
    return opError("resize", path_, ::GetLastError());
  return {};
}

void File::close() {
  // The member becomes -1 as the handle is taken out, so the destructor can run after an explicit
  // close without closing twice.
  if (handle_ != -1) ::CloseHandle(native(std::exchange(handle_, -1)));
}

}  // namespace qv::platform
