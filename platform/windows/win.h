#pragma once
// Helpers shared by the Win32 implementation: UTF-8 and UTF-16 text, paths that may be longer
// than MAX_PATH, and the system's error texts.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace qv::platform::win {

// Not in every SDK's headers: the program asks for administrator rights.
inline constexpr DWORD kErrorElevationRequired = 740;

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view w);

// The path as the wide-character APIs want it: absolute, with "\" separators, and prefixed with
// "\\?\" (or "\\?\UNC\" for a share) so that paths past MAX_PATH work.
std::wstring longPath(const std::filesystem::path& p);

// The system's text for a Windows error number, without the trailing line break.
std::string errorText(DWORD code);

inline std::error_code lastError() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Closes a kernel handle at the end of a scope.
// Runs attempt (0 or the system's error) again with a back-off, about 3.5 s in all, while it
// fails because another program holds path (a sharing or lock violation, or access denied on
// anything but a folder); the last error.
DWORD whileHeld(const std::wstring& path, const std::function<DWORD()>& attempt);

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  ~Handle() {
    if (ok()) ::CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

// Quotes one argument so that CommandLineToArgvW and the C runtime read it back unchanged.
std::wstring quoteArg(std::wstring_view arg);

}  // namespace qv::platform::win
