#include "platform/fs.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/base/paths.h"
#include "platform/windows/win.h"

namespace qv::platform {

namespace win {

// Antivirus scanners, indexers and backup tools open new and changed files without sharing for
// a moment: a rename, replace, delete or open for writing then fails with a sharing or lock
// violation, or access denied. Waited for with a back-off, about 3.5 s in all.
constexpr DWORD kHeldWaitsMs[] = {50, 100, 200, 400, 800, 1000, 1000};

bool heldByAnother(DWORD code, const std::wstring& path) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return true;
  if (code != ERROR_ACCESS_DENIED) return false;
  // A folder in the file's place is refused as access denied too, and stays.
  DWORD a = ::GetFileAttributesW(path.c_str());
  return a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Runs attempt (0 or the system's error) until it succeeds, fails otherwise, or the waits are
// spent; the last error.
DWORD whileHeld(const std::wstring& path, const std::function<DWORD()>& attempt) {
  DWORD code = attempt();
  for (DWORD wait : kHeldWaitsMs) {
    if (code == 0 || !heldByAnother(code, path)) return code;
    ::Sleep(wait);
    code = attempt();
  }
  return code;
}

}  // namespace win

namespace {

using win::whileHeld;

std::error_code systemError(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

}  // namespace

Error fileError(std::string_view op, const std::filesystem::path& path, std::error_code ec) {
  std::string text = ec.category() == std::system_category()
                         ? win::errorText(static_cast<DWORD>(ec.value()))
                         : ec.message();
  return Error::text(std::string(op) + " " + pathUtf8(path) + ": " + text).withKind(Kind::Disk);
}

// CreateFileW rather than _wfopen: the C runtime opens without delete sharing and reports every
// refusal as EACCES, where the callers need the system's number.
std::FILE* openStream(const std::filesystem::path& path, const char* mode, std::error_code& ec) {
  DWORD access = GENERIC_READ, disposition = OPEN_EXISTING;
  int flags = _O_BINARY | _O_RDONLY;
  if (std::strcmp(mode, "ab") == 0) {
    access = GENERIC_WRITE, disposition = OPEN_ALWAYS, flags = _O_BINARY | _O_APPEND | _O_WRONLY;
  } else if (std::strcmp(mode, "w+b") == 0) {
    access = GENERIC_READ | GENERIC_WRITE, disposition = CREATE_ALWAYS;
    flags = _O_BINARY | _O_RDWR;
  } else if (std::strcmp(mode, "rb") != 0) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  const std::wstring p = win::longPath(path);
  HANDLE h = INVALID_HANDLE_VALUE;
  auto open = [&]() -> DWORD {
    h = ::CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
  };
  // Reading a game file that is being replaced waits as writing does.
  DWORD code = whileHeld(p, open);
  if (h == INVALID_HANDLE_VALUE) {
    ec = systemError(code);
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    ec = std::make_error_code(std::errc::too_many_files_open);
    ::CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, mode);
  if (!f) {
    ec = std::make_error_code(std::errc::too_many_files_open);
    _close(fd);
    return nullptr;
  }
  ec = {};
  return f;
}

Error writeFileSynced(const std::filesystem::path& path, std::string_view data) {
  const std::wstring name = win::longPath(path);
  win::Handle f;
  DWORD code = whileHeld(name, [&]() -> DWORD {
    f.h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return f.ok() ? 0 : ::GetLastError();
  });
  if (!f.ok()) return fileError("open", path, systemError(code));
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(f.h, p, chunk, &n, nullptr)) return fileError("write", path, win::lastError());
    p += n;
    left -= n;
  }
  if (!::FlushFileBuffers(f.h)) return fileError("sync", path, win::lastError());
  HANDLE h = std::exchange(f.h, INVALID_HANDLE_VALUE);
  if (!::CloseHandle(h)) return fileError("close", path, win::lastError());
  return {};
}

// Windows has no permission bits to give; the mode is for the other systems.
Error createEmpty(const std::filesystem::path& path, unsigned) {
  win::Handle f(::CreateFileW(win::longPath(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.ok()) return fileError("open", path, win::lastError());
  return {};
}

std::error_code renameReplaceOnce(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
  if (::MoveFileExW(win::longPath(from).c_str(), win::longPath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING))
    return {};
  return win::lastError();
}

std::error_code renameReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::wstring f = win::longPath(from), t = win::longPath(to);
  DWORD code = whileHeld(t, [&]() -> DWORD {
    return ::MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : ::GetLastError();
  });
  return code ? systemError(code) : std::error_code();
}

// The file inherits the access rules of its folder, which in the user profile are the owner's
// (and the system's); there are no mode bits to set.
Error writePrivateFile(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  if (Error e = writeFileSynced(tmp, data)) return e;
  if (std::error_code ec = renameReplace(tmp, path)) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return fileError("rename", path, ec);
  }
  return {};
}

namespace {

std::error_code remove(const std::filesystem::path& path, bool wait) {
  std::wstring p = win::longPath(path);
  DWORD a = ::GetFileAttributesW(p.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
    ::SetFileAttributesW(p.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
  auto attempt = [&]() -> DWORD { return ::DeleteFileW(p.c_str()) ? 0 : ::GetLastError(); };
  DWORD code = wait ? whileHeld(p, attempt) : attempt();
  if (code == 0 || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return systemError(code);
}

}  // namespace

std::error_code removeFile(const std::filesystem::path& path) {
  return remove(path, true);
}

std::error_code removeFileOnce(const std::filesystem::path& path) {
  return remove(path, false);
}

bool ignoresCase(const std::filesystem::path&) {
  return true;
}

void hide(const std::filesystem::path& path) {
  std::wstring p = win::longPath(path);
  DWORD a = ::GetFileAttributesW(p.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(p.c_str(), a | FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace qv::platform
